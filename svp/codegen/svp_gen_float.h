// The float arithmetic and selection generators, the moves, and the
// per-component skeleton they share.
//
// Contract:
// - Components are generated x, y, z, w, each through svpStoreResult with
//   its own mask; write modes 2 and 3 go through svpGenWriteConstant.
// - After any generator every slot's use count is 0 and jitFlags bit 0
//   (negation left pending) is clear, also when it failed.
// - cmov keeps the destination's old value exactly where src0 equals 0.0
//   (-0.0 keeps, NaN takes src1), as the interpreter does.
// - A cmp comparison value of 5-7 names no constant: it compares with 0.0.
// - mov to an address register is the address-register load (without its
//   rounding).
#pragma once

#include <cstdint>

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenWriteConstant(SvpJitContext* context, const SvpDecodedInst& inst, uint32_t component, uint32_t value);

void svpGenAbs(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenAdd(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSub(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenMul(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenMad(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLrp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenMin(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenMax(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenClamp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCmp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCmov(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCmovLogical(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSet(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSgn(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFloatCompareEq(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFloatCompareGe(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFloatCompareLt(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFloatCompareNe(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenMod(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFrc(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenMov(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenInvariantMove(SvpJitContext* context, const SvpDecodedInst* inst);

// R = max(R, S) or min(R, S); under the pipeline flag 0x10 a lane where
// exactly one side is NaN takes the other.
void svpEmitMinMax(SvpJitContext* context, const X86Operand& r, const X86Operand& s, bool isMax);
// R truncated toward zero, keeping its sign (magnitudes from 2^31 become
// -2^31).
void svpEmitTruncate(SvpJitContext* context, const X86Operand& r);

}  // namespace orv::svp
