#version 130
#extension GL_EXT_gpu_shader4 : disable
// uint and its vectors are the language's own from 1.30.
uniform uint base;
out vec4 c;
void main() {
  const uint k = 0xffffffffu >> 28;
  float a[int(min(k, 3u))];
  uvec2 v = uvec2(base + 3u, 7u) & uvec2(0xf0u, k);
  c = vec4(float(v.x), float(v.y % 3u), float(a.length()), 1.0);
  gl_Position = vec4(0.0);
}
