#version 130
// An int literal whose bits fit in 32 is its bit pattern.
void main() {
  const int a = 2147483648;
  const int b = 0x80000000;
  const int c = 4294967295;
  const int d = 020000000000;
  float x[(a == b && b == d && c == -1 && a == -2147483647 - 1) ? 1 : -1];
  gl_Position = vec4(float(x.length()));
}
