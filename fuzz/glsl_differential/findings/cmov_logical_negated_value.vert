#version 330
// Open: the negation folds into a cmov_logical value operand (v0_neg), the IL
// reader keeps it on IrCndEInt, and the machine code carries a negate on a
// CNDE_INT source, which the VLIW executor refuses (counted as a tool
// failure, so the bounded run hides it). The IL evaluator reads that negate
// as an integer one, the front end meant a float one.
in vec4 in0;
uniform bvec4 b;
void main()
{
  gl_Position = mix(fract(in0), -in0, b);
}
