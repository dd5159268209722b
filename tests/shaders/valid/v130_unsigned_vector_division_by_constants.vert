#version 130
// Vectors divided by constants whose sequences shift around the
// multiply-high (3, 7, 14) and remainders by them, each component its own
// value; the chips with a scalar unit for shifts and multiplies compute
// them one component at a time.
uniform uvec4 u;
uniform uvec2 w;
out vec4 q;
out vec4 r;
void main() {
  uvec4 a = u / 3u;
  uvec2 b = w / 7u;
  uvec2 c = u.zw / 14u;
  q = vec4(a.xy + b, a.zw + c);
  r = vec4(u.xy % 7u, w % 3u);
  gl_Position = vec4(0.0);
}
