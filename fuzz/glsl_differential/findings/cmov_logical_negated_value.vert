#version 330
// The negation folds into a cmov_logical value operand (v0_neg); the select
// moves bits, so the negate must be a float one on both sides.
in vec4 in0;
uniform bvec4 b;
void main()
{
  gl_Position = mix(fract(in0), -in0, b);
}
