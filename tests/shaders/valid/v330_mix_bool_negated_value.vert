#version 330
// A negated value selected by a bool vector: the select moves bits, the
// negation is a float one (-0.0 and the sign of NaN included).
in vec4 in0;
in vec4 in1;
uniform bvec4 b;
void main()
{
  gl_Position = mix(fract(in0), -in0, b) + mix(-in1.wzyx, in1, b.yxwz);
}
