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

// The same shader as a pixel stage's IL, as the translation would hand it
// to the hardware compiler: light i's position and colour in cb0[2i] and
// cb0[2i + 1], the eye in cb0[40], the constants (0.0001, 0, 32, 1) in
// cb0[41] and the attenuation's (0.09, 0.032, 1, 0) in cb0[42].
inline std::string LightingShaderIl() {
  std::string s =
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_input_generic_interp(linear) v2\n"
      "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "dcl_cb cb0[43]\ndcl_output_generic o0\n"
      "dp3 r0.x___, v1, v1\nrsq r0.x___, r0.x\nmul r1, v1, r0.xxxx\n"
      "sub r2, cb0[40], v0\ndp3 r0._y__, r2, r2\nrsq r0._y__, r0.y\nmul r2, r2, r0.yyyy\n"
      "mov r7, cb0[41].yyyy\n";
  constexpr int kLights = 20;
  for (int i = 0; i < kLights; ++i) {
    const std::string p = "cb0[" + std::to_string(2 * i) + "]", c = "cb0[" + std::to_string(2 * i + 1) + "]";
    s += "mul r3, v0, " + p + ".wwww\nsub r3, " + p + ", r3\n";
    s += "dp3 r4.x___, r3, r3\nsqrt r4.x___, r4.x\nmax r4._y__, r4.x, cb0[41].x\ndiv r3, r3, r4.yyyy\n";
    s += "dp3 r5.x___, r1, r3\nmax r5.x___, r5.x, cb0[41].y\n";
    s += "add r6, r3, r2\ndp3 r6.___w, r6, r6\nrsq r6.___w, r6.w\nmul r6, r6, r6.wwww\n";
    s += "dp3 r5._y__, r1, r6\nmax r5._y__, r5.y, cb0[41].y\npow r5._y__, r5.y, cb0[41].z\n";
    s += "mul r4.__z_, r4.x, r4.x\nmad r4.___w, r4.x, cb0[42].x, cb0[42].z\n";
    s += "mad r4.___w, r4.z, cb0[42].y, r4.w\nrcp r4.___w, r4.w\n";
    s += "add r5.x___, r5.x, r5.y\nmul r5.x___, r5.x, r4.w\nmad r7, r5.xxxx, " + c + ", r7\n";
  }
  s += "sample_resource(0)_sampler(0) r8, v2\nmul r7, r7, r8\nmov r7.___w, cb0[41].w\nmov o0, r7\nend\n";
  return s;
}

}  // namespace orv::bench
