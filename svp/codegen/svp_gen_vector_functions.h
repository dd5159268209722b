// The per-component vector functions (rsq_vec, sqrt_vec, sin_vec, cos_vec,
// exp_vec), div, reflect (opcode 82), and the double exponent operations
// frexp and ldexp.
//
// Contract:
// - rsq_vec is the bare hardware estimate (relative 1.5 x 2^-12); sqrt_vec
//   gives 0x7FC00000 below 0; exp_vec is the expp polynomial per component
//   (2^-127 and below give 0).
// - div: a divisor of 0.0 gives the zero rule's value (0x7F7FFFFF, 0.0,
//   +infinity) whatever the dividend's sign; under pipeline flag 0x10,
//   0/0 gives NaN.
// - reflect: a (b.b) - 2 (a.b) b with control bit 0, else a - 2 (a.b) b.
// - frexp: x 0, y the biased exponent minus 1022, z and w the mantissa as
//   a double in [0.5, 1). ldexp: exponents 1-2046 scale, 0 or less give a
//   signed zero, above 2046 the sign with 0x7FF80000.
// - Every component is computed before any is stored.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenRsqVec(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSqrtVec(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSinVec(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCosVec(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenExpVec(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDiv(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenReflect(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFrexp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLdexp(SvpJitContext* context, const SvpDecodedInst* inst);

}  // namespace orv::svp
