#version 150
#extension all : disable
// uint needs no extension from 1.30 on.
uniform uint mask;
out vec4 c;
void main() {
  unsigned int m = min(mask, 3u) + (mask >> 2);
  c = vec4(float(m & 0xffu), float(uvec2(m, 1u).y), 0.0, 1.0);
}
