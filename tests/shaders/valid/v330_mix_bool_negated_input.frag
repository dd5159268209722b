#version 330
// A negated input selected by a bool vector: the float copy that carries the
// negation stays a copy, the integer select reads it without a modifier.
in vec4 v;
uniform vec4 u;
uniform bvec4 b;
out vec4 c;
void main()
{
  c = mix(-v, u, b) + mix(v.wzyx, -abs(v), b.yxwz);
}
