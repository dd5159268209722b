#version 400
// packDouble2x32 and unpackDouble2x32 fold bit for bit: x is the low word.
const double d = packDouble2x32(uvec2(0u, 0x3ff00000u));
const uvec2 u = unpackDouble2x32(-2.0lf);
float a[d == 1.0lf ? 1 : -1];
float b[u.y == 0xc0000000u && u.x == 0u ? 1 : -1];
void main() { gl_Position = vec4(float(d), float(a.length() + b.length()), 0.0, 1.0); }
