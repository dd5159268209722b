#version 330
// The float copy of a negated input folded back into the integer select's
// source: the machine code carried a negate on a CNDE_INT source.
in vec4 v;
uniform vec4 u;
uniform bvec4 b;
out vec4 c;
void main()
{
  c = mix(-v, u, b);
}
