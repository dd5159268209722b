// The float function generators: dist, dp4, len, rcp, rsq, sqrt, sin, cos
// and tan, and the sine and square-root sequences other families share.
//
// Contract:
// - Each writes one value to every enabled destination component (the
//   store's mask 15) and leaves every slot's use count at 0 and jitFlags
//   bit 0 clear, also when it failed.
// - rcp, rsq, sqrt, sin, cos and tan read source 0 through w's selector.
// - dp4 sums its products pairwise, (x + y) + (z + w); a product with a
//   known zero factor is left out, one with a known one is not multiplied.
// - len(v) is dist(v, 0): the second source is never read from the file.
// - rcp and rsq: the zero rule (control bits 0-1) names the value of an
//   input that is 0.0 (0x7F7FFFFF, 0.0, +infinity); under rules 2 and 3 it
//   serves only an input known to be zero, a run-time zero keeps the
//   stage's own result.
// - svpEmitSinCore: X becomes sin X, the angle reduced into [-pi, pi)
//   first (|X| below 2^31 * 2 pi).
// - svpEmitSqrt: X becomes sqrt X, 0x7FC00000 where X < 0 (-0.0 stays).
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenDist(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLen(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDp4(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRcp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRsq(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSqrt(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenSin(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCos(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenTan(SvpJitContext* context, const SvpDecodedInst* inst);

void svpEmitSinCore(SvpJitContext* context, const X86Operand& x);
// The sine polynomial alone, accurate for X in [-pi, pi].
void svpEmitSinePolynomial(SvpJitContext* context, const X86Operand& x);
void svpEmitSqrt(SvpJitContext* context, const X86Operand& x);

}  // namespace orv::svp
