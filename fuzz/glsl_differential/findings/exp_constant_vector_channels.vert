#version 120
// exp of a clamped constant vector: value numbering took the four per-channel
// products by log2(e) for one, so every channel got exp of x's.
attribute vec4 in0;
void main()
{
  mat3x4 m = mat3x4(20.0);
  gl_Position = pow(abs(in0) + 0.125, clamp(exp(clamp(m[2], -8.0, 8.0)), -8.0, 8.0));
}
