// The exponential, logarithm and trigonometric generators: expp, logp, ln,
// log_vec, sincos, dxsincos and pireduce.
//
// Contract:
// - expp and logp read source 0's w: expp gives 2^floor x, x - floor x,
//   2^x (polynomial) and 1; logp the exponent and mantissa of |x|, log2 |x|
//   and 1 (zero rule 0: -0x7F7FFFFF for a zero input, else -infinity;
//   under pipeline flag 0x10 negative, infinite and NaN inputs give NaN).
// - ln writes ln |w| to every component; log_vec log2 of each component
//   (0 gives -infinity). They work in the reserved scratch temporaries.
// - sincos gives cos x in x (range reduced) and sin x in y (the polynomial
//   on x as it is: accurate for |x| <= pi); z and w in mode 1 stay
//   unwritten.
// - pireduce brings each component into [-pi, pi) through the floor of
//   x / 2 pi + 1/2, negative inputs included.
// - Every component is computed before any is stored.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenExpp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLogp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLn(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLogVec(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSinCos(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDxSinCos(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenPiReduce(SvpJitContext* context, const SvpDecodedInst* inst);

}  // namespace orv::svp
