// The 32-bit integer generators (inot, inegate, ior, ixor, and, iadd, imad,
// umad, imul, imul_high, umul, umul_high, ishl, ishr, ushr, imax, imin,
// umax, umin, udiv, umod and the integer compares) and the unsigned
// multiply they share.
//
// Contract:
// - Sources load as integers (a pending negation is the two's complement).
// - Shifts take every lane's count from source 1's component 0 selector,
//   modulo 32. udiv and umod give 0xFFFFFFFF for a divisor of 0; they run
//   branch-free (a zero divisor divides by 1 and the lane is then set).
// - Every component is computed before any is stored.
// - svpEmitUMul32: a becomes the low (kSvpProductLow) or high
//   (kSvpProductHigh) 32 bits of the unsigned 64-bit product per lane.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenINot(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenINegate(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenBitwise(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIAdd(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIMad(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenUMad(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIMul(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIMulHigh(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenUMul(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenUMulHigh(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenShift(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIntMinMax(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenUDivMod(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIntCompare(SvpJitContext* context, const SvpDecodedInst* inst);

void svpEmitUMul32(SvpJitContext* context, const X86Operand& a, const X86Operand& b, uint32_t form);

}  // namespace orv::svp
