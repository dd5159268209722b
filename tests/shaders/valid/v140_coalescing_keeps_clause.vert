#version 140
// Chip 32 only: a copy-coalescing check of a group's read ports marked the
// group as a clause start, so it lost the previous group's results it read
// and ran out of read ports (the compile was refused).
in float in0;
uniform float u3;
uniform vec4 u5;
uniform vec4 u6;
uniform vec4 u7;
out vec2 o8;
out vec3 o9;
void main()
{
  uint v12 = 16u & uint(clamp(u6, 0.0, 4096.0));
  v12 *= min(((v12 + v12) >> (v12 & 31u)), ((v12 * 0u) & (v12 * 11u)));
  gl_Position = u5 + vec4(float(v12)) + vec4(u3);
  o8 = vec2(in0) + vec2(float(v12)) + vec2(u3);
  o9 = asinh(u7.yxw) + vec3(u3) + vec3(float(v12));
}
