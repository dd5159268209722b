/*
 * Emits the SSE and SSE2 sequences behind the exp2 split, log2 split, reciprocal, reciprocal
 * square root and lane mask stages. svpFillFunctionStages enters the generators in the context's
 * stage table, and each receives its argument struct as an untyped pointer. Except for the lane
 * mask, which goes to eax, results replace the value register, with the fraction or mantissa in a
 * second one. The SSE splits do their integer work in MMX registers and cross between register
 * sets through scratch rows in memory.
 */
#include "svp/codegen/svp_stage_functions.h"

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum FunctionOp : uint32_t {
  kOpMovmskps = 81,
  kOpMovqMm = 93,
  kOpPsubdMm = 111,
  kOpPadddMm = 112,
  kOpPslldMm = 114,
  kOpPsrldMm = 115,
};

// Rows of these sequences.
enum FunctionRow : uint32_t {
  // Scratch rows are written by the emitted code, so their contents last only within one sequence:
  // row 0 carries data between XMM and MMX, rows 2 and 3 belong to the log2 splits.
  kRowScratch0 = 0,
  kRowScratch2 = 2,
  kRowScratch3 = 3,
  kRowTwo = 79,
  kRowThree = 80,
  kRowExponentMax = 82,
  kRowExponentMin = 83,
  kRowMantissaMask = 93,
  kRowExponentBias = 98,
};
constexpr uint32_t kExponentShift = 23;
// With this bit in jitFlags the two reciprocal generators add a Newton step; without it they emit
// the bare hardware estimate.
constexpr uint32_t kRefined = kSvpJitTablesSelected;

// MMX registers are used by fixed number, without the allocator. The SSE splits overwrite mm0 and
// mm1, plus mm6 for exp2 or mm7 for log2.
constexpr X86Operand Mmx(int32_t n) { return {kX86Mm0 + n, kX86Register, 0}; }
constexpr X86Operand Eax() { return {kX86Eax, kX86Register, 0}; }

// An offset of 8 addresses lanes 2 and 3, the half that a second movq transfers.
X86Operand Row(SvpJitContext* c, uint32_t row, int32_t offset = 0) {
  X86Operand o;
  svpRowOperand(c, row, &o);
  o.disp += offset;
  return o;
}

// Holds up to four temporary registers for the length of a scope. The destructor releases them, so
// a copy of this object would release them twice.
struct Temps {
  SvpJitContext* c;
  X86Operand t[4];
  uint32_t n;
  Temps(SvpJitContext* context, uint32_t count) : c(context), n(count) {
    for (uint32_t i = 0; i < n; ++i) svpAllocTempRegister(c->allocator, &t[i], kSvpNoKey);
  }
  ~Temps() {
    for (uint32_t i = 0; i < n; ++i) svpReleaseRegister(c->allocator, t[i]);
  }
};

void E(SvpJitContext* c, uint32_t op, const X86Operand& d, const X86Operand& s, uint32_t imm = 0) {
  svpEmitOp(c, op, d, s, imm);
}

// The four lanes of v truncated into mm0 (lanes 0, 1) and mm1 (lanes 2,
// 3); v is left with its high pair in both halves.
void TruncateToMmx(SvpJitContext* c, const X86Operand& v) {
  // cvttps2pi converts only the two low lanes, so the high pair has to be moved down for the
  // second conversion.
  E(c, kOpCvttps2pi, Mmx(0), v);
  E(c, kOpMovhlps, v, v);
  E(c, kOpCvttps2pi, Mmx(1), v);
}

// v = the floats of mm0 (lanes 0, 1) and mm1 (lanes 2, 3).
void FloatsFromMmx(SvpJitContext* c, const X86Operand& v) {
  // cvtpi2ps writes only the low pair. The mm1 floats must therefore be converted first and moved
  // up before mm0 fills the low half.
  E(c, kOpCvtpi2ps, v, Mmx(1));
  E(c, kOpMovlhps, v, v);
  E(c, kOpCvtpi2ps, v, Mmx(0));
}

// t0 = floor(trunc), given t0 = trunc(x) and t1 = x: trunc - (x < trunc).
void FloorFromTruncate(SvpJitContext* c, const X86Operand& t0, const X86Operand& t1) {
  // For x = -1.25, trunc is -1 and x is below it, so the mask keeps 1.0 and the result is -2. For
  // x = 1.25 the mask is empty and 1 stays.
  E(c, kOpCmpps, t1, t0, kCmpLt);
  E(c, kOpAndps, t1, Row(c, kRowOne));
  E(c, kOpSubps, t0, t1);
}

// On null arguments the error is set and the generator returns before it allocates or emits
// anything.
const void* Checked(SvpJitContext* c, const void* args) {
  if (!args) svpSetError(c);
  return args;
}

}  // namespace

void svpGenExp2SplitSse2(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const SvpExp2SplitArgs*>(Checked(c, in));
  if (!a) return;
  Temps t(c, 2);
  const X86Operand &x = a->value, &t0 = t.t[0], &t1 = t.t[1];
  E(c, kOpMovaps, t0, x);
  E(c, kOpMovaps, t1, x);
  E(c, kOpCvttps2dq, t0, t0);
  E(c, kOpCvtdq2ps, t0, t0);
  FloorFromTruncate(c, t0, t1);
  E(c, kOpMovaps, t1, t0);
  // Limits only the copy that becomes the exponent; t0 keeps the unclamped floor for the fraction.
  E(c, kOpMinps, t1, Row(c, kRowExponentMax));
  E(c, kOpMaxps, t1, Row(c, kRowExponentMin));
  E(c, kOpCvttps2dq, t1, t1);
  E(c, kOpSubps, x, t0);
  // The fraction is saved before x is overwritten with the power, so fraction and value must be
  // different registers.
  E(c, kOpMovaps, a->fraction, x);
  E(c, kOpPaddd, t1, Row(c, kRowExponentBias));
  // Builds 2^floor directly as float bits. With a bias of 127, floor -2 gives 125, and 125 << 23
  // is the float 0.25.
  E(c, kOpPslld, t1, t1, kExponentShift);
  E(c, kOpMovaps, x, t1);
}

void svpGenExp2SplitSse(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const SvpExp2SplitArgs*>(Checked(c, in));
  if (!a) return;
  Temps t(c, 2);
  const X86Operand &x = a->value, &t0 = t.t[0], &t1 = t.t[1];
  E(c, kOpMovaps, t0, x);
  E(c, kOpMovaps, t1, x);
  TruncateToMmx(c, t0);
  // TruncateToMmx left t0 with its high pair twice; this rebuilds all four lanes from mm0 and mm1.
  FloatsFromMmx(c, t0);
  FloorFromTruncate(c, t0, t1);
  E(c, kOpMovaps, t1, t0);
  E(c, kOpMinps, t1, Row(c, kRowExponentMax));
  E(c, kOpMaxps, t1, Row(c, kRowExponentMin));
  // From here mm0 and mm1 hold the clamped exponents and must survive until they are stored to the
  // scratch row.
  TruncateToMmx(c, t1);
  E(c, kOpSubps, x, t0);
  E(c, kOpMovaps, a->fraction, x);
  E(c, kOpMovqMm, Mmx(6), Row(c, kRowExponentBias));
  E(c, kOpPadddMm, Mmx(1), Mmx(6));
  E(c, kOpPadddMm, Mmx(0), Mmx(6));
  E(c, kOpPslldMm, Mmx(0), Mmx(0), kExponentShift);
  E(c, kOpPslldMm, Mmx(1), Mmx(1), kExponentShift);
  // SSE alone has no direct move from an MMX to an XMM register for raw bits, so both halves meet
  // in memory.
  E(c, kOpMovqMm, Row(c, kRowScratch0), Mmx(0));
  E(c, kOpMovqMm, Row(c, kRowScratch0, 8), Mmx(1));
  E(c, kOpMovaps, x, Row(c, kRowScratch0));
}

namespace {

// Step 1 of both log2 splits: M = the mantissa bits, T = Z where x is 0,
// scratch row 2 = the lanes where x is not 0.
void LogMasks(SvpJitContext* c, const SvpLog2SplitArgs* a, const X86Operand& t) {
  E(c, kOpXorps, t, t);
  // The mantissa register is written before value is read, so the two must be different registers.
  E(c, kOpMovaps, a->mantissa, Row(c, kRowMantissaMask));
  E(c, kOpCmpps, t, a->value, kCmpNe);
  E(c, kOpAndps, a->mantissa, a->value);
  // The mask is saved now because the callers overwrite value with the exponent before LogSelect
  // needs it.
  E(c, kOpMovaps, Row(c, kRowScratch2), t);
  E(c, kOpAndnps, t, a->zeroCase);
}

// Step 3: the exponent where x is not 0, Z where it is.
void LogSelect(SvpJitContext* c, const SvpLog2SplitArgs* a, const X86Operand& t) {
  E(c, kOpMovaps, Row(c, kRowScratch3), t);
  E(c, kOpAndps, a->value, Row(c, kRowScratch2));
  E(c, kOpOrps, a->value, t);
}

}  // namespace

void svpGenLog2SplitSse2(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const SvpLog2SplitArgs*>(Checked(c, in));
  if (!a) return;
  Temps t(c, 1);
  LogMasks(c, a, t.t[0]);
  // For 10.0 the shift yields 130, and subtracting a bias of 127 leaves 3; the mantissa becomes
  // 1.25. The sign bit is shifted down too, so value must not be negative.
  E(c, kOpPsrld, a->value, a->value, kExponentShift);
  // Adds the exponent bits of 1.0, which puts the mantissa in the range from 1 up to 2.
  E(c, kOpOrps, a->mantissa, Row(c, kRowOne));
  E(c, kOpPsubd, a->value, Row(c, kRowExponentBias));
  E(c, kOpCvtdq2ps, a->value, a->value);
  LogSelect(c, a, t.t[0]);
}

void svpGenLog2SplitSse(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const SvpLog2SplitArgs*>(Checked(c, in));
  if (!a) return;
  Temps t(c, 1);
  LogMasks(c, a, t.t[0]);
  E(c, kOpMovaps, Row(c, kRowScratch0), a->value);
  E(c, kOpMovqMm, Mmx(0), Row(c, kRowScratch0));
  E(c, kOpMovqMm, Mmx(1), Row(c, kRowScratch0, 8));
  E(c, kOpPsrldMm, Mmx(0), Mmx(0), kExponentShift);
  E(c, kOpPsrldMm, Mmx(1), Mmx(1), kExponentShift);
  E(c, kOpMovqMm, Mmx(7), Row(c, kRowExponentBias));
  E(c, kOpPsubdMm, Mmx(0), Mmx(7));
  E(c, kOpPsubdMm, Mmx(1), Mmx(7));
  E(c, kOpOrps, a->mantissa, Row(c, kRowOne));
  // Replaces all four lanes of value, whose original bits already went through scratch row 0.
  FloatsFromMmx(c, a->value);
  LogSelect(c, a, t.t[0]);
}

void svpGenReciprocal(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const SvpValueArgs*>(Checked(c, in));
  if (!a) return;
  const X86Operand& x = a->value;
  if (!(c->jitFlags & kRefined)) return E(c, kOpRcpps, x, x);
  Temps t(c, 4);
  E(c, kOpMovaps, t.t[0], Row(c, kRowTwo));
  E(c, kOpMovaps, t.t[1], x);
  E(c, kOpMovaps, t.t[2], x);
  E(c, kOpRcpps, x, x);
  E(c, kOpMovaps, t.t[3], x);
  // r' = r (2 - x r)
  E(c, kOpMulps, t.t[1], x);
  E(c, kOpSubps, t.t[0], t.t[1]);
  E(c, kOpMulps, x, t.t[0]);
  // Where x r is no number (x is 0 or infinite) the step would give NaN;
  // the estimate itself is exact there (+-infinity, +-0).
  E(c, kOpCmpps, t.t[1], t.t[1], kCmpUnord);
  // The mask takes the saved estimate where x r is NaN and the refined value everywhere else.
  E(c, kOpAndps, t.t[3], t.t[1]);
  E(c, kOpAndnps, t.t[1], x);
  E(c, kOpOrps, t.t[1], t.t[3]);
  E(c, kOpMovaps, x, t.t[1]);
  // 0 where x is +infinity.
  E(c, kOpCmpps, t.t[2], Row(c, kRowInfinity), kCmpEq);
  // Xor with all ones inverts the mask, so the next line clears just the lanes that matched.
  E(c, kOpXorps, t.t[2], Row(c, kRowAllOnes));
  E(c, kOpAndps, x, t.t[2]);
}

void svpGenReciprocalSqrt(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const SvpValueArgs*>(Checked(c, in));
  if (!a) return;
  const X86Operand& x = a->value;
  if (!(c->jitFlags & kRefined)) return E(c, kOpRsqrtps, x, x);
  Temps t(c, 4);
  E(c, kOpMovaps, t.t[0], Row(c, kRowThree));
  E(c, kOpMovaps, t.t[1], x);
  E(c, kOpRsqrtps, x, x);
  // Lanes whose estimate is finite (x not 0).
  E(c, kOpMovaps, t.t[2], x);
  E(c, kOpCmpps, t.t[2], Row(c, kRowInfinity), kCmpEq);
  E(c, kOpXorps, t.t[2], Row(c, kRowAllOnes));
  // r' = 0.5 r (3 - x r r)
  E(c, kOpMovaps, t.t[3], x);
  E(c, kOpMulps, t.t[3], t.t[3]);
  E(c, kOpMulps, x, Row(c, kRowHalf));
  E(c, kOpMulps, t.t[3], t.t[1]);
  // Where x r r is no number (x is 0 or +infinity) the step would give
  // NaN; 0.5 r is exact there (+infinity, 0).
  E(c, kOpMovaps, t.t[1], t.t[3]);
  E(c, kOpCmpps, t.t[1], t.t[1], kCmpUnord);
  E(c, kOpSubps, t.t[0], t.t[3]);
  // With x = 4 and an estimate of 0.4999, x r r is 0.99960004 and 2.00039996 * 0.24995 gives
  // 0.49999997.
  E(c, kOpMulps, t.t[0], x);
  E(c, kOpAndps, x, t.t[1]);
  E(c, kOpAndnps, t.t[1], t.t[0]);
  E(c, kOpOrps, x, t.t[1]);
  // +infinity where x is 0.
  E(c, kOpAndps, x, t.t[2]);
  E(c, kOpMovaps, t.t[1], Row(c, kRowInfinity));
  E(c, kOpXorps, t.t[2], Row(c, kRowAllOnes));
  E(c, kOpAndps, t.t[1], t.t[2]);
  E(c, kOpOrps, x, t.t[1]);
}

void svpGenLaneMask(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const SvpValueArgs*>(Checked(c, in));
  if (!a) return;
  // Bit k of eax receives the sign bit of lane k: lanes 0 and 2 set give 5. The value register is
  // unchanged.
  E(c, kOpMovmskps, Eax(), a->value);
}

// Only the splits need integer lane arithmetic and so have two forms; the other generators use SSE
// float operations alone.
void svpFillFunctionStages(SvpJitContext* c, bool sse2) {
  c->stageGenerators[kSvpStageExp2Split] = sse2 ? svpGenExp2SplitSse2 : svpGenExp2SplitSse;
  c->stageGenerators[kSvpStageLog2Split] = sse2 ? svpGenLog2SplitSse2 : svpGenLog2SplitSse;
  c->stageGenerators[kSvpStageReciprocal] = svpGenReciprocal;
  c->stageGenerators[kSvpStageReciprocalSqrt] = svpGenReciprocalSqrt;
  c->stageGenerators[kSvpStageLaneMask] = svpGenLaneMask;
}

}  // namespace orv::svp
