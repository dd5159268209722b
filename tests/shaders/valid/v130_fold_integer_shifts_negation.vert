#version 130
// Shifts of ivecN by uvecN or uint keep the left operand's type (arithmetic
// right shift); counts use their low five bits; unsigned negation and
// arithmetic wrap modulo 2^32.
void main() {
  const ivec4 l = ivec4(1, 2, 3, -4) << uvec4(1u, 2u, 3u, 4u);
  float a[(l == ivec4(2, 8, 24, -64)) ? 1 : -1];
  const ivec2 r = ivec2(-16, 64) >> uvec2(2u, 3u);
  float b[(r == ivec2(-4, 8)) ? 1 : -1];
  const ivec4 m = ivec4(1, 2, 3, -4) << 2u;
  float c[(m == ivec4(4, 8, 12, -16)) ? 1 : -1];
  const int big = (1 << 33) + (-8 >> -1);
  float d[(big == 1) ? 1 : -1];
  const uvec3 n = -uvec3(1u, 2u, 3u) | uvec3(0u, 1u, 0u);
  float e[(n == uvec3(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFDu)) ? 1 : -1];
  const uint x = (-5u ^ 3u) & ~0u;
  float f[(x == 0xFFFFFFF8u && 0u - 1u == 4294967295u && 0x10000u * 0x10001u == 0x10000u) ? 1 : -1];
  gl_Position = vec4(float(l.x + r.x + m.x + big), float(n.z), float(x),
                     float(a.length() + b.length() + c.length() + d.length() + e.length() + f.length()));
}
