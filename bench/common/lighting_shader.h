// The lighting shader the front-end and translation benchmarks share.
#pragma once

#include <string>

namespace orv::bench {

// Twenty light functions of a dozen lines each, their uniforms and a main
// that sums them: about 300 lines.
inline std::string LightingShader() {
  std::string s = "#version 330\nin vec3 worldPos;\nin vec3 worldNormal;\nin vec2 uv;\n"
                  "uniform sampler2D albedoMap;\nuniform vec3 eye;\nlayout(location = 0) out vec4 color;\n";
  constexpr int kLights = 20;
  for (int i = 0; i < kLights; ++i) {
    const std::string n = std::to_string(i);
    s += "uniform vec4 light" + n + "Position;\nuniform vec3 light" + n + "Color;\n";
    s += "vec3 shade" + n + "(vec3 p, vec3 nrm, vec3 v)\n{\n";
    s += "    vec3 l = light" + n + "Position.xyz - p * light" + n + "Position.w;\n";
    s += "    float d = length(l);\n    l = l / max(d, 0.0001);\n";
    s += "    float ndl = max(dot(nrm, l), 0.0);\n";
    s += "    vec3 h = normalize(l + v);\n";
    s += "    float specular = pow(max(dot(nrm, h), 0.0), 32.0);\n";
    s += "    float atten = 1.0 / (1.0 + 0.09 * d + 0.032 * d * d);\n";
    s += "    return (ndl + specular) * atten * light" + n + "Color;\n}\n";
  }
  s += "void main()\n{\n    vec3 nrm = normalize(worldNormal);\n    vec3 v = normalize(eye - worldPos);\n"
       "    vec3 sum = vec3(0.0);\n";
  for (int i = 0; i < kLights; ++i) s += "    sum += shade" + std::to_string(i) + "(worldPos, nrm, v);\n";
  s += "    color = vec4(sum * texture(albedoMap, uv).rgb, 1.0);\n}\n";
  return s;
}

}  // namespace orv::bench
