/*
 * Emits the SSE code of float functions that work on four vertices at once and give one value for
 * all destination components. A generator loads source components, brings what it will overwrite
 * into a register of its own, computes in place and stores the result before it releases the
 * register. The sine and square-root sequences rewrite their operand too, so a caller that still
 * needs the input copies it first. Reciprocals run through stage generators of the context.
 */
#include "svp/codegen/svp_gen_functions.h"

#include <utility>

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_support.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/codegen/svp_stage_functions.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Usable;
using gen::Temp;
using gen::Load;
using gen::Alone;
using gen::Release;

constexpr uint32_t kAllComponents = 15, kScalarComponent = 3;
// Component k's selector is the three bits from bit 2 + 4k and its negate flag is bit 5 + 4k: for
// k = 3, bits 14-16 and bit 17.
constexpr uint32_t kSelectorShift = 2, kSelectorStride = 4, kSelectorBits = 7, kNegateShift = 5;
constexpr uint32_t kRegisterIdentityBits = 0x3FFFFF;
constexpr uint32_t kZeroRuleBits = 3;
// Value of a 0.0 input by zero rule: the largest float, 0.0, +infinity.
constexpr uint32_t kZeroRuleRows[4] = {kRowFloatMax, kRowZero, kRowInfinity, kRowInfinity};

const uint32_t* Generic(SvpJitContext* c) { return c->emitContext->genericOps; }
uint32_t Selector(const SvpSourceRecord& s, uint32_t k) {
  return (s.modifiers >> (kSelectorShift + kSelectorStride * k)) & kSelectorBits;
}
bool NegateBit(const SvpSourceRecord& s, uint32_t k) {
  return ((s.modifiers >> (kNegateShift + kSelectorStride * k)) & 1) != 0;
}

// Also drops the known-value bits, since the register now holds a product or a value with a folded
// sign that they no longer describe.
void SetNegate(SvpOperand* o, bool negate) {
  o->state = (o->state & ~(kSvpOperandNegate | kSvpKnownMask)) | (negate ? uint32_t{kSvpOperandNegate} : 0u);
}

void Stage(SvpJitContext* c, uint32_t slot, const X86Operand& x) {
  SvpValueArgs args{x};
  c->stageGenerators[slot](c, &args);
}

// Stores the one value to every component and ends the generator.
void Finish(SvpJitContext* c, const SvpDecodedInst& inst, const X86Operand& value) {
  svpStoreResult(c, inst, value, kAllComponents);
  svpReleaseRegister(c->allocator, value);
  svpClearUseCounts(c);
}

// Source 0's w-selected component in a register of its own.
SvpOperand ScalarSource(SvpJitContext* c, const SvpDecodedInst& inst) {
  return Alone(c, Load(c, inst.src[0], kScalarComponent));
}

// A with B over pending negations: sub when they differ, else add; the
// result keeps A's negation and B is released.
void Combine(SvpJitContext* c, SvpOperand* a, const SvpOperand& b) {
  // With A = -a and B = b the sum is -a + b = -(a - b): sub under A's pending sign is right, and
  // no sign has to be emitted here.
  svpEmitOp(c, Generic(c)[SvpNegated(*a) == SvpNegated(b) ? kGenAdd : kGenSub], a->x86, b.x86);
  Release(c, b);
}

// The product of component i of dp4, or false when it is known to be 0.
bool Product(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t i, SvpOperand* out) {
  const SvpSourceRecord &s0 = inst.src[0], &s1 = inst.src[1];
  const uint32_t a = Selector(s0, i), b = Selector(s1, i);
  if (a == kSvpSelectZero || b == kSvpSelectZero) return false;
  if (a == kSvpSelectOne || b == kSvpSelectOne) {
    // A factor of +-1: the other alone, its sign folded in.
    const bool oneIsFirst = a == kSvpSelectOne;
    SvpOperand v = Load(c, oneIsFirst ? s1 : s0, i);
    if (SvpKnown(v) == kSvpKnownZero) return false;
    const bool negate = SvpNegated(v) != NegateBit(oneIsFirst ? s0 : s1, i);
    *out = Alone(c, v);
    SetNegate(out, negate);
    return !Failed(c);
  }
  SvpOperand x = Load(c, s0, i), y = Load(c, s1, i);
  if (SvpKnown(x) == kSvpKnownZero || SvpKnown(y) == kSvpKnownZero) {
    Release(c, x);
    Release(c, y);
    return false;
  }
  // Signs are read before the operands are prepared, which may swap them; the registers are
  // multiplied without them, as (-x) * y = -(x * y).
  const bool negate = SvpNegated(x) != SvpNegated(y);
  SvpOperand r, s;
  svpPrepareBinaryOperands(c, &x, &y, &r, &s, kSvpPrepareCommutative);
  svpEmitOp(c, Generic(c)[kGenMul], r.x86, s.x86);
  Release(c, s);
  SetNegate(&r, negate);
  *out = r;
  return !Failed(c);
}

// Shared by rcp and rsq, which differ in the stage slot alone. A known zero becomes the rule's row
// at generation time, an infinity rule runs the bare stage, and the other rules add a run-time
// select between the stage's result and the row.
void GenReciprocal(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t slot) {
  const uint32_t rule = SvpControl(inst) & kZeroRuleBits;
  X86Operand z;
  if (!svpRowOperand(c, kZeroRuleRows[rule], &z)) return;
  SvpOperand in = Load(c, inst.src[0], kScalarComponent);
  const bool knownZero = SvpKnown(in) == kSvpKnownZero;
  SvpOperand x = Alone(c, in);
  if (Failed(c)) return svpClearUseCounts(c);
  if (knownZero) {
    svpEmitOp(c, Generic(c)[kGenMove], x.x86, z);
  } else if (kZeroRuleRows[rule] == kRowInfinity) {
    Stage(c, slot, x.x86);
  } else {
    // The stage's result where the input is not 0.0, Z where it is.
    const X86Operand t = Temp(c);
    X86Operand zero;
    svpRowOperand(c, kRowZero, &zero);
    svpEmitOp(c, Generic(c)[kGenMove], t, x.x86);
    Stage(c, slot, x.x86);
    SvpCompareArgs args{t, zero, kRelNe};
    c->stageGenerators[kSvpStageCompare](c, &args);
    // The compare has turned t into a mask, all ones where the input was not 0.0. For inputs 2 and
    // 0 under rule 0, rcp keeps about 0.5 in the first lane and clears the second; the inverted
    // mask then lets 0x7F7FFFFF into the second alone.
    svpEmitOp(c, Generic(c)[kGenAnd], x.x86, t);
    svpEmitRowOp(c, Generic(c)[kGenXor], t, kRowAllOnes);
    svpEmitOp(c, Generic(c)[kGenAnd], t, z);
    svpEmitOp(c, Generic(c)[kGenOr], x.x86, t);
    svpReleaseRegister(c->allocator, t);
  }
  Finish(c, inst, x.x86);
}

}  // namespace

// The half added before the fraction and the pi taken off after it cancel, so the angle moves by
// whole turns only. For 3 pi / 2: 0.75 + 0.5 = 1.25, fraction 0.25, times 2 pi is pi / 2, less pi
// is -pi / 2, which has the same sine.
void svpEmitSinCore(SvpJitContext* c, const X86Operand& x) {
  // x / 2 pi + 1/2 to its fraction, back to an angle in [-pi, pi).
  svpEmitRowOp(c, kOpMulps, x, kRowInverseTwoPi);
  svpEmitRowOp(c, kOpAddps, x, kRowHalf);
  SvpFractionArgs fraction{x};
  c->stageGenerators[kSvpStageFraction](c, &fraction);
  svpEmitRowOp(c, kOpMulps, x, kRowTwoPi);
  svpEmitRowOp(c, kOpSubps, x, kRowPi);
  svpEmitSinePolynomial(c, x);
}

// Holds four temporaries at once besides x. The angle must already be reduced, as nothing here
// wraps it.
void svpEmitSinePolynomial(SvpJitContext* c, const X86Operand& x) {
  // K151 x (s^2 + K152 s + K153)(s^2 + K154 s + K155)(s^2 + K156 s + K157),
  // s = x^2, in this order: another changes the low bits.
  const X86Operand s = Temp(c);
  svpEmitOp(c, kOpMovaps, s, x);
  svpEmitOp(c, kOpMulps, s, s);
  X86Operand t[3];
  for (uint32_t f = 0; f < 3; ++f) {
    t[f] = Temp(c);
    // One quadratic factor as (K + s) s + K'; f = 2 reads rows kRowSine + 5 and + 6.
    svpEmitRowOp(c, kOpMovaps, t[f], kRowSine + 1 + 2 * f);
    svpEmitOp(c, kOpAddps, t[f], s);
    svpEmitOp(c, kOpMulps, t[f], s);
    svpEmitRowOp(c, kOpAddps, t[f], kRowSine + 2 + 2 * f);
  }
  svpEmitRowOp(c, kOpMulps, x, kRowSine);
  for (const X86Operand& factor : t) svpEmitOp(c, kOpMulps, x, factor);
  svpReleaseRegister(c->allocator, s);
  for (const X86Operand& factor : t) svpReleaseRegister(c->allocator, factor);
}

void svpEmitSqrt(SvpJitContext* c, const X86Operand& x) {
  // Negative lanes are cleared before sqrtps and get the NaN row afterwards, because sqrtps itself
  // would answer 0xFFC00000 there. For lanes 4 and -1: below is 0 and all ones, kept is 4 and 0,
  // the roots are 2 and 0, and the final or gives 2 and NaN.
  const X86Operand below = Temp(c), kept = Temp(c);
  svpEmitOp(c, kOpMovaps, below, x);
  svpEmitRowOp(c, kOpCmpps, below, kRowZero, kCmpLt);
  svpEmitOp(c, kOpMovaps, kept, below);
  svpEmitOp(c, kOpAndnps, kept, x);
  svpEmitOp(c, kOpSqrtps, x, kept);
  svpEmitRowOp(c, kOpAndps, below, kRowNaN);
  svpEmitOp(c, kOpOrps, x, below);
  svpReleaseRegister(c->allocator, below);
  svpReleaseRegister(c->allocator, kept);
}

// Sums the squared differences from x to w into a cleared register: (3, 4, 0, 0) against zero
// gives 9 + 16 and the root 5. No square is negative, so plain sqrtps serves in place of
// svpEmitSqrt.
void svpGenDist(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const X86Operand sum = Temp(c);
  svpEmitOp(c, kOpXorps, sum, sum);
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    SvpOperand a = Load(c, inst->src[0], k), b = Load(c, inst->src[1], k), x, y;
    svpPrepareBinaryOperands(c, &a, &b, &x, &y, 0);
    if (Failed(c)) break;
    svpEmitOp(c, Generic(c)[kGenSub], x.x86, y.x86);
    svpEmitOp(c, Generic(c)[kGenMul], x.x86, x.x86);
    svpEmitOp(c, Generic(c)[kGenAdd], sum, x.x86);
    Release(c, x);
    Release(c, y);
  }
  svpEmitOp(c, kOpSqrtps, sum, sum);
  Finish(c, *inst, sum);
}

void svpGenLen(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // dist(v, 0): source 1 names temporary 0 with every selector 0.0.
  SvpDecodedInst copy = *inst;
  // Only a copy is changed, so the decoded instruction stays as it was. The relative fields are
  // cleared so that temporary 0 is named without relative addressing.
  SvpSourceRecord& s = copy.src[1];
  s.reg = (s.reg & ~kRegisterIdentityBits) | SvpMakeWord(kSvpTypeTemp, 0);
  s.relative = 0;
  s.relativeRegister = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t shift = kSelectorShift + kSelectorStride * k;
    s.modifiers = (s.modifiers & ~(kSelectorBits << shift)) | (uint32_t{kSvpSelectZero} << shift);
  }
  svpGenDist(c, &copy);
}

void svpGenDp4(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // Set while signs travel in the operands' state instead of the registers. It is cleared below on
  // the failure path as well, so it does not leak into the next instruction.
  c->jitFlags |= kSvpJitNegatePending;
  SvpOperand p[4];
  bool have[4] = {};
  for (uint32_t i = 0; i < 4 && !Failed(c); ++i) have[i] = Product(c, *inst, i, &p[i]);
  if (!Failed(c)) {
    // (P0 + P1) + (P2 + P3): the pairing fixes the sum's rounding.
    for (uint32_t i : {0u, 2u}) {
      // A lone survivor moves to the left slot, so the result always ends in p[0]: with only P1
      // and P2 present, P1 moves to p[0] and P2 is then combined into it.
      if (have[i] && have[i + 1]) Combine(c, &p[i], p[i + 1]);
      else if (have[i + 1]) p[i] = p[i + 1], have[i] = true;
    }
    if (have[0] && have[2]) Combine(c, &p[0], p[2]);
    else if (have[2]) p[0] = p[2], have[0] = true;
    if (!have[0]) {
      p[0] = SvpOperand{};
      p[0].x86 = Temp(c);
      svpEmitOp(c, kOpXorps, p[0].x86, p[0].x86);
    }
    svpApplyNegate(c, &p[0], kSvpLoadFloat);
    svpStoreResult(c, *inst, p[0].x86, kAllComponents);
    svpReleaseRegister(c->allocator, p[0].x86);
  }
  c->jitFlags &= ~kSvpJitNegatePending;
  svpClearUseCounts(c);
}

void svpGenRcp(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (Usable(c, inst)) GenReciprocal(c, *inst, kSvpStageReciprocal);
}

void svpGenRsq(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (Usable(c, inst)) GenReciprocal(c, *inst, kSvpStageReciprocalSqrt);
}

void svpGenSqrt(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const SvpOperand x = ScalarSource(c, *inst);
  if (!Failed(c)) svpEmitSqrt(c, x.x86);
  Finish(c, *inst, x.x86);
}

void svpGenSin(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const SvpOperand x = ScalarSource(c, *inst);
  if (!Failed(c)) svpEmitSinCore(c, x.x86);
  Finish(c, *inst, x.x86);
}

void svpGenCos(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // cos x = sin(x + pi/2).
  const SvpOperand x = ScalarSource(c, *inst);
  if (!Failed(c)) {
    svpEmitRowOp(c, kOpAddps, x.x86, kRowHalfPi);
    svpEmitSinCore(c, x.x86);
  }
  Finish(c, *inst, x.x86);
}

void svpGenTan(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const SvpOperand x = ScalarSource(c, *inst);
  if (!Failed(c)) {
    // The sine core overwrites its register, so the cosine is worked out in a copy before x itself
    // becomes the sine and is divided by it.
    const X86Operand cosine = Temp(c);
    svpEmitOp(c, kOpMovaps, cosine, x.x86);
    svpEmitRowOp(c, kOpAddps, cosine, kRowHalfPi);
    svpEmitSinCore(c, cosine);
    svpEmitSinCore(c, x.x86);
    svpEmitOp(c, kOpDivps, x.x86, cosine);
    svpReleaseRegister(c->allocator, cosine);
  }
  Finish(c, *inst, x.x86);
}

}  // namespace orv::svp
