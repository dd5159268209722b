#version 130
// Unsigned division and remainder by constants of every form: a power of
// two, a multiply-high alone, multiply-high with shifts, the 33-bit
// multiplier and a pre-shift.
uniform uint x;
out vec4 q;
out vec4 r;
void main() {
  q = vec4(float(x / 8u), float(x / 641u), float(x / 3u), float(x / 7u));
  r = vec4(float(x % 8u), float(x % 641u), float(x % 3u), float(x / 14u));
  gl_Position = vec4(0.0);
}
