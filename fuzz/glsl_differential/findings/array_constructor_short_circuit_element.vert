#version 130
// An array constructor element made by a short-circuit && whose right side
// folds to a constant, after two constant elements: the constants were merged
// into one argument and the last element was copied from a register nothing
// wrote.
uniform float u;
void main()
{
  bool a[3] = bool[3](true, false, u > 0.5 && (5u != 25u));
  gl_Position = vec4(float(a[2]));
}
