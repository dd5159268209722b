#version 130
// An array constructor element that picks a matrix column at run time, then
// two more elements: they were stored from the pick's temporaries (one of
// them never written) instead of their own registers.
in vec4 in0;
uniform bool u6;
uniform vec3 u5;
void main()
{
  mat2x3 m = mat2x3(0.5);
  int k = u6 ? 1 : 0;
  vec3 a[5] = vec3[5](m[0], u5, m[k & 1], u5 * 2.0, u5 + 1.0);
  gl_Position = vec4(a[4], 1.0);
}
