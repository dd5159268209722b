#version 130
// A NaN (sqrt of a negative constant) compares false everywhere; min, max
// and clamp give the other operand, sign gives 0, as the generated code does.
void main() {
  const float nan = sqrt(-1.0);
  float a[(!(nan <= 1.0) && !(nan >= 1.0) && !(1.0 >= nan) && !(nan < 1.0)) ? 1 : -1];
  float b[(min(nan, 2.0) == 2.0 && max(3.0, nan) == 3.0 && clamp(nan, 0.0, 1.0) == 0.0) ? 1 : -1];
  float c[(sign(nan) == 0.0 && -0.0 <= 0.0 && 0.0 >= -0.0 && !(-0.0 < 0.0)) ? 1 : -1];
  gl_Position = vec4(float(a.length() + b.length() + c.length()));
}
