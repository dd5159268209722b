/*
 * Emits SSE code for the componentwise functions, division, reflection and the splitting and
 * scaling of doubles by powers of two. The generators walk the components in mode 1, compute each
 * in a register and collect them in SvpGenResults; Finish at the end does the storing, so later
 * components still read unmodified sources. Special inputs are handled without branches, by
 * compare masks that are combined with AND, ANDN and OR. Reflection first puts its dot products
 * into scratch temporaries by running other generators on instructions made up for the purpose.
 */
#include "svp/codegen/svp_gen_vector_functions.h"

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_functions.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_results.h"
#include "svp/codegen/svp_gen_support.h"
#include "svp/codegen/svp_gen_vectors.h"
#include "svp/codegen/svp_stage_functions.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Usable;
using gen::Temp;

constexpr uint32_t kZeroRuleBits = 3, kReflectScaled = 1;
// Indexed by the two rule bits of the control value: rule 0 replaces a division by zero with the
// largest float, rule 1 with 0, and rules 2 and 3 with infinity.
constexpr uint32_t kZeroRuleRows[4] = {kRowFloatMax, kRowZero, kRowInfinity, kRowInfinity};
constexpr uint32_t kDp4 = il::IlOpcodeByName("dp4");
constexpr uint32_t kOpcodeShift = 10;
// Rows of the double exponent operations.
enum ExponentRow : uint32_t {
  kRowTwo = 79,
  kRowExponentOffset = 112,  // 1022
  kRowExponentLimit = 113,   // 2046
  kRowHalfHigh = 114,        // 1.75f: 0x3FE00000, the high word of 0.5
  kRowHighNaN = 117,         // 0x7FF80000
  kRowSignMantissa = 116,    // 0x800FFFFF
};
// In the high word of a double, the exponent takes bits 20 to 30 below the sign. For 1.0 that word
// is 0x3FF00000, and shifting it by 20 gives 1023.
constexpr uint32_t kDoubleExponentShift = 20;

void Release(SvpJitContext* c, const X86Operand& t) { svpReleaseRegister(c->allocator, t); }

// The kind matters for doubles: their halves are loaded as integers so that float handling does
// not touch the bits.
SvpOperand Alone(SvpJitContext* c, const SvpSourceRecord& s, uint32_t k, uint32_t kind) {
  SvpOperand a, r;
  svpLoadSourceComponent(c, s, k, &a, kind);
  svpPrepareBinaryOperands(c, &a, nullptr, &r, nullptr, 0);
  return r;
}

// sequence(X) on each computed component of source 0.
template <typename Sequence>
void PerComponent(SvpJitContext* c, const SvpDecodedInst* inst, Sequence sequence) {
  if (!Usable(c, inst)) return;
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpOperand x = Alone(c, inst->src[0], k, kSvpLoadFloat);
    if (Failed(c)) break;
    // The sequence must leave its result in the register it was given, and release any others it
    // takes.
    sequence(x.x86);
    x.state = 0;
    out.Set(k, x);
  }
  out.Finish(c, *inst);
}

}  // namespace

void svpGenRsqVec(SvpJitContext* c, const SvpDecodedInst* inst) {
  // rsqrtps is an approximation with a relative error of up to 1.5 * 2^-12, not a correctly
  // rounded result; a zero input gives infinity.
  PerComponent(c, inst, [&](const X86Operand& x) { svpEmitOp(c, kOpRsqrtps, x, x); });
}

void svpGenSqrtVec(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, inst, [&](const X86Operand& x) { svpEmitSqrt(c, x); });
}

void svpGenSinVec(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, inst, [&](const X86Operand& x) { svpEmitSinCore(c, x); });
}

void svpGenCosVec(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, inst, [&](const X86Operand& x) {
    svpEmitRowOp(c, kOpAddps, x, kRowHalfPi);
    svpEmitSinCore(c, x);
  });
}

// For x = -1.5 the split gives 0.25 and 0.5, and the product 0.25 * 2^0.5 is about 0.354. The
// power is multiplied straight into x, since 2^floor x is not a result of its own here.
void svpGenExpVec(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, inst, [&](const X86Operand& x) {
    svpEmitRowOp(c, kOpMinps, x, kRowTwoPow24);
    svpEmitRowOp(c, kOpMaxps, x, kRowMinusTwoPow24);
    const X86Operand f = Temp(c);
    SvpExp2SplitArgs split{x, f};
    c->stageGenerators[kSvpStageExp2Split](c, &split);
    // 2^f = K135 (f^2 + K137 f + K136)(f^2 + K139 f + K138)(f^2 + K141 f + K140)
    X86Operand t[3];
    // These three registers and f are released inside the sequence, so the next component can use
    // them again.
    for (uint32_t i = 0; i < 3; ++i) {
      t[i] = Temp(c);
      svpEmitRowOp(c, kOpMovaps, t[i], kRowExpp + 2 + 2 * i);
      svpEmitOp(c, kOpAddps, t[i], f);
      svpEmitOp(c, kOpMulps, t[i], f);
      svpEmitRowOp(c, kOpAddps, t[i], kRowExpp + 1 + 2 * i);
    }
    svpEmitRowOp(c, kOpMulps, t[0], kRowExpp);
    svpEmitOp(c, kOpMulps, t[1], t[2]);
    svpEmitOp(c, kOpMulps, t[0], t[1]);
    svpEmitOp(c, kOpMulps, x, t[0]);
    for (const X86Operand& r : t) Release(c, r);
    Release(c, f);
  });
}

// Divides as usual and then swaps in a replacement wherever the divisor is zero. With rule 1, 6 /
// 0 gives 0, while 6 / 3 stays 2.
void svpGenDiv(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  X86Operand z;
  if (!svpRowOperand(c, kZeroRuleRows[SvpControl(*inst) & kZeroRuleBits], &z)) return;
  const bool exactNaN = (c->pipeline->flags & kSvpFlagConstantBuffer) != 0;
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpOperand a, b, d, s;
    svpLoadSourceComponent(c, inst->src[0], k, &a, kSvpLoadFloat);
    svpLoadSourceComponent(c, inst->src[1], k, &b, kSvpLoadFloat);
    svpPrepareBinaryOperands(c, &a, &b, &d, &s, 0);
    if (Failed(c)) break;
    // T5 = Z where the divisor is 0.0, T6 the lanes where it is not.
    const X86Operand t5 = Temp(c), t6 = Temp(c);
    svpEmitOp(c, kOpMovaps, t5, s.x86);
    // The comparison is true for a NaN divisor, so that lane keeps its NaN quotient; -0.0 compares
    // equal to zero and takes the replacement.
    svpEmitRowOp(c, kOpCmpps, t5, kRowZero, kCmpNe);
    svpEmitOp(c, kOpMovaps, t6, t5);
    svpEmitOp(c, kOpAndnps, t5, z);
    if (exactNaN) {
      // 0/0: NaN.
      const X86Operand t12 = Temp(c);
      svpEmitOp(c, kOpMovaps, t12, s.x86);
      // The OR of both operands compares equal to zero only if each of them is +0 or -0. In those
      // lanes the replacement is cleared and NaN is put in its place.
      svpEmitOp(c, kOpOrps, t12, d.x86);
      svpEmitRowOp(c, kOpCmpps, t12, kRowZero, kCmpNe);
      svpEmitOp(c, kOpAndps, t5, t12);
      svpEmitRowOp(c, kOpAndnps, t12, kRowNaN);
      svpEmitOp(c, kOpOrps, t5, t12);
      Release(c, t12);
    }
    // Has to come after the masks are built, because it overwrites the dividend that the 0/0 test
    // reads.
    svpEmitOp(c, kOpDivps, d.x86, s.x86);
    // Removes the infinity or NaN that dividing by zero produced, so that the OR after it inserts
    // the replacement cleanly.
    svpEmitOp(c, kOpAndps, d.x86, t6);
    svpEmitOp(c, kOpOrps, d.x86, t5);
    Release(c, t5);
    Release(c, t6);
    Release(c, s.x86);
    d.state = 0;
    out.Set(k, d);
  }
  out.Finish(c, *inst);
}

// Computes s a - 2 (a.b) b, where s is b.b if control bit 0 is set and 1 otherwise. For a = (1,
// -1), b = (0, 2) and the bit set, a.b is -2 and b.b is 4, so the result is (4, -4) + (0, 8) = (4,
// 4).
void svpGenReflect(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const uint32_t dotAt = SvpMakeWord(kSvpTypeTemp, svpScratchTemporary(c, 0));
  const uint32_t scaleAt = SvpMakeWord(kSvpTypeTemp, svpScratchTemporary(c, 1));
  // a.b, and b.b (or 1.0), into the scratch temporaries' x.
  SvpDecodedInst dot{};
  dot.destination = dotAt;
  dot.modes = (kDp4 << kOpcodeShift) | kSvpModeCompute;
  dot.src[0] = inst->src[0];
  dot.src[1] = inst->src[1];
  svpGenDp4(c, &dot);
  SvpDecodedInst scale = dot;
  scale.destination = scaleAt;
  if (SvpControl(*inst) & kReflectScaled) {
    // The copy already has b as its second source, so replacing the first one makes the product
    // b.b.
    scale.src[0] = inst->src[1];
    svpGenDp4(c, &scale);
  } else {
    // 1.0: every selector of the one constant.
    scale.src[0] = SvpSourceRecord{dotAt, 0x15554, 0, 0};
    scale.src[1] = SvpSourceRecord{};
    scale.modes = (il::IlOpcodeByName("mov") << kOpcodeShift) | kSvpModeCompute;
    c->opcodeGenerators[il::IlOpcodeByName("mov")](c, &scale);
  }
  if (Failed(c)) return svpClearUseCounts(c);
  SvpOperand d = Alone(c, SvpSourceRecord{dotAt, 0, 0, 0}, 0, kSvpLoadFloat);
  SvpOperand s = Alone(c, SvpSourceRecord{scaleAt, 0, 0, 0}, 0, kSvpLoadFloat);
  // Doubled once before the loop, as the factor is the same for each component.
  svpEmitRowOp(c, kOpMulps, d.x86, kRowTwo);
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpOperand a, b, ak, bk;
    svpLoadSourceComponent(c, inst->src[0], k, &a, kSvpLoadFloat);
    svpLoadSourceComponent(c, inst->src[1], k, &b, kSvpLoadFloat);
    svpPrepareBinaryOperands(c, &a, &b, &ak, &bk, kSvpPrepareBothRegisters);
    if (Failed(c)) break;
    // b is multiplied in place, and its register may be shared, so it must be made writable first.
    svpMakeRegisterWritable(c->allocator, &bk.x86);
    svpEmitOp(c, kOpMulps, ak.x86, s.x86);
    svpEmitOp(c, kOpMulps, bk.x86, d.x86);
    svpEmitOp(c, kOpSubps, ak.x86, bk.x86);
    Release(c, bk.x86);
    ak.state = 0;
    out.Set(k, ak);
  }
  Release(c, d.x86);
  Release(c, s.x86);
  out.Finish(c, *inst);
}

// Splits the double in source 0, whose low word is in x and high word in y. The result is 0 in x,
// the exponent in y and the fraction's low and high words in z and w. For 8.0 the high word
// 0x40200000 holds 1026, so y is 4 and the fraction is 0.5.
void svpGenFrexp(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpOperand r;
    if (k == 0) {
      r.x86 = Temp(c);
      svpEmitOp(c, kOpXorps, r.x86, r.x86);
    } else if (k == 2) {
      r = Alone(c, inst->src[0], 0, kSvpLoadInteger);
    } else {
      r = Alone(c, inst->src[0], 1, kSvpLoadInteger);
      if (k == 1) {
        // The sign is cleared first, or the shift would leave it as bit 11 of the exponent.
        svpEmitRowOp(c, kOpPand, r.x86, kRowAbsMask);
        svpEmitOp(c, kOpPsrld, r.x86, r.x86, kDoubleExponentShift);
        svpEmitRowOp(c, kOpPsubd, r.x86, kRowExponentOffset);
      } else {
        // The old exponent bits must be cleared before the OR, which can only set bits; the sign
        // and mantissa pass through.
        svpEmitRowOp(c, kOpPand, r.x86, kRowSignMantissa);
        svpEmitRowOp(c, kOpPor, r.x86, kRowHalfHigh);
      }
    }
    r.state = 0;
    out.Set(k, r);
  }
  out.Finish(c, *inst);
}

// Multiplies a double by 2^n by adding n to its exponent field. For 1.0 and n = 3, E is 1023 + 3 =
// 1026, which shifted back gives the high word 0x40200000, that is 8.0.
void svpGenLdexp(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // E = n + the biased exponent.
  SvpOperand p = Alone(c, inst->src[0], 1, kSvpLoadInteger);
  SvpOperand e = Alone(c, inst->src[1], 0, kSvpLoadInteger);
  if (Failed(c)) return svpClearUseCounts(c);
  svpEmitRowOp(c, kOpPand, p.x86, kRowAbsMask);
  svpEmitOp(c, kOpPsrld, p.x86, p.x86, kDoubleExponentShift);
  svpEmitOp(c, kOpPaddd, e.x86, p.x86);
  // valid: E in 1..2046; over: E > 2046.
  const X86Operand valid = Temp(c), over = Temp(c);
  svpEmitOp(c, kOpMovaps, valid, e.x86);
  // The comparison is signed, so a sum that a large negative n drives below zero also counts as
  // not valid.
  svpEmitRowOp(c, kOpPcmpgtd, valid, kRowZero);
  {
    // valid = (E > 0) and not (E > 2046); over = E > 2046.
    const X86Operand t = Temp(c);
    svpEmitOp(c, kOpMovaps, t, e.x86);
    svpEmitRowOp(c, kOpPcmpgtd, t, kRowExponentLimit);
    svpEmitOp(c, kOpMovaps, over, t);
    svpEmitOp(c, kOpAndnps, t, valid);
    svpEmitOp(c, kOpMovaps, valid, t);
    Release(c, t);
  }
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    const bool high = k == 1 || k == 3;
    SvpOperand r = Alone(c, inst->src[0], high ? 1 : 0, kSvpLoadInteger);
    if (Failed(c)) break;
    if (high) {
      // The new exponent field with the sign and high mantissa bits; a
      // signed zero below, the sign with 0x7FF80000 above.
      const X86Operand sign = Temp(c), field = Temp(c);
      // Saved before r is masked, because the valid mask clears the whole word; the sign is put
      // back last, so an underflow gives zero with the input's sign.
      svpEmitOp(c, kOpMovaps, sign, r.x86);
      svpEmitRowOp(c, kOpPand, sign, kRowSignMask);
      svpEmitOp(c, kOpMovaps, field, e.x86);
      svpEmitOp(c, kOpPslld, field, field, kDoubleExponentShift);
      svpEmitRowOp(c, kOpPand, field, kRowAbsMask);
      svpEmitRowOp(c, kOpPand, r.x86, kRowSignMantissa);
      svpEmitOp(c, kOpPor, r.x86, field);
      svpEmitOp(c, kOpPand, r.x86, valid);
      svpEmitRowOp(c, kOpMovaps, field, kRowHighNaN);
      svpEmitOp(c, kOpPand, field, over);
      svpEmitOp(c, kOpPor, r.x86, field);
      svpEmitOp(c, kOpPor, r.x86, sign);
      Release(c, sign);
      Release(c, field);
    } else {
      // Outside the valid range the low word becomes 0, which matches both the signed zero and the
      // 0x7FF80000 pattern in the high word.
      svpEmitOp(c, kOpPand, r.x86, valid);
    }
    r.state = 0;
    out.Set(k, r);
  }
  // The masks and E are shared by the four components, so they are released only after the loop.
  Release(c, valid);
  Release(c, over);
  Release(c, p.x86);
  Release(c, e.x86);
  out.Finish(c, *inst);
}

}  // namespace orv::svp
