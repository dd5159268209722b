/*
 * Emits the component-wise float instructions, four vertices to a component. PerComponent drives
 * nearly all of them: it refuses overlaps it cannot compute, runs a generator's lambda for each
 * computed component from x to w, and writes constant components itself. Inside a lambda, Load
 * fetches a source, svpPrepareBinaryOperands or Alone provides the register that takes the result,
 * and svpStoreResult writes that one component. Generators that ask for pending negation get a
 * source's minus sign as a state bit; they fold it into the choice between add and subtract and
 * apply what is left just before the store.
 */
#include "svp/codegen/svp_gen_float.h"

#include "svp/codegen/svp_gen_mova.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_support.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Alone;
using gen::Release;

// mova, and its rounding bit (a mov never rounds).
constexpr uint32_t kAddressLoadOpcode = 72, kAddressRoundBit = 1;

// A source reading x, y, z, w in order without negation.
constexpr uint32_t kIdentitySwizzle = 0xC840;
// A cmp control of 0x42 means relation 2 against value 1, which the table below maps to 0.5. The
// set instruction takes its relation from a wider field.
constexpr uint32_t kRelationBits = 0x7, kCmpValueShift = 6, kCmpValueBits = 0x1C0, kSetRelationBits = 0x3FFF;
constexpr uint32_t kDestinationRegisterBits = 0x7FFFFF & ~(3u << 23);

// The constant cmp compares with, by its comparison value; 5-7 name none
// and compare with 0.0.
constexpr uint32_t kCmpValueRows[8] = {kRowZero, kRowHalf, kRowOne, kRowMinusHalf, kRowMinusOne,
                                       kRowZero, kRowZero, kRowZero};

const uint32_t* Generic(SvpJitContext* c) { return c->emitContext->genericOps; }
// Register index and type of a destination or source word.
constexpr uint32_t kRegisterIdentityBits = 0x3FFFFF;
// The selector of component k is three bits at 2 + 4k, so 0xC840 reads as 0, 1, 2, 3 for x, y, z,
// w.
constexpr uint32_t kSelectorShift = 2, kSelectorStride = 4, kSelectorBits = 7;

// Components are stored as they are computed, x to w, while an instruction
// reads every source before it writes: a direct source naming the
// destination register that reads, for a later component, one an earlier
// component has already written (add r0, r0.yxzw, ...) would see the new
// value. Such instructions are refused rather than computed wrongly.
bool ReadsAnEarlierWrite(const SvpDecodedInst& inst) {
  if (inst.destRelative != 0) return false;
  for (const SvpSourceRecord& src : inst.src) {
    if ((src.relative & 3) != 0) continue;
    if ((src.reg & kRegisterIdentityBits) != (inst.destination & kRegisterIdentityBits)) continue;
    // Starts at y because x is stored first. With r0.yxzw going to r0, y selects x, which is
    // already overwritten, so the instruction is refused; had x been skipped, it would still hold
    // its old value and could be read.
    for (uint32_t k = 1; k < 4; ++k) {
      // Components that receive a constant read no source and cannot clash.
      if (SvpComponentMode(inst, k) != kSvpModeCompute) continue;
      const uint32_t read = (src.modifiers >> (kSelectorShift + kSelectorStride * k)) & kSelectorBits;
      if (read < k && SvpComponentMode(inst, read) != kSvpModeSkip) return true;
    }
  }
  return false;
}

// The skeleton: compute(component) for mode 1, constants for modes 2 and 3.
template <typename Compute>
void PerComponent(SvpJitContext* c, const SvpDecodedInst& inst, bool negationPending, Compute compute) {
  if (ReadsAnEarlierWrite(inst)) {
    c->emitContext->error = 1;
    return;
  }
  // Must be off again after the loop, or the loads of the next instruction could leave signs
  // pending that its generator never applies.
  if (negationPending) c->jitFlags |= kSvpJitNegatePending;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    const uint32_t mode = SvpComponentMode(inst, k);
    if (mode == kSvpModeCompute) compute(k);
    else if (mode != kSvpModeSkip) svpGenWriteConstant(c, inst, k, mode == kSvpModeOne);
  }
  c->jitFlags &= ~kSvpJitNegatePending;
  svpClearUseCounts(c);
}

SvpOperand Load(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t source, uint32_t k) {
  SvpOperand o;
  svpLoadSourceComponent(c, inst.src[source], k, &o, kSvpLoadFloat);
  return o;
}

void SetNegate(SvpOperand* o, bool negate) {
  o->state = (o->state & ~kSvpOperandNegate) | (negate ? uint32_t{kSvpOperandNegate} : 0u);
}

// After arithmetic the register no longer holds the constant its operand was known to hold. A
// stale mark would let svpGenMad drop a product or a sum that matters.
void ClearKnown(SvpOperand* o) { o->state &= ~kSvpKnownMask; }

// R = a + b over pending negations: addps when they agree (R keeps it),
// else subps with the negated one second. Answers R; S is released.
SvpOperand AddPending(SvpJitContext* c, SvpOperand a, SvpOperand b) {
  SvpOperand r, s;
  if (SvpNegated(a) == SvpNegated(b)) {
    // Read before the prepare, which may put either operand into r; the two signs agree, so one
    // flag serves both. (-a) + (-b) is left as a + b with the minus still pending.
    const bool negate = SvpNegated(a);
    svpPrepareBinaryOperands(c, &a, &b, &r, &s, kSvpPrepareCommutative);
    svpEmitOp(c, Generic(c)[kGenAdd], r.x86, s.x86);
    SetNegate(&r, negate);
  } else {
    // -3 + 5 becomes 5 - 3. subps depends on the order, so the negated operand goes second and the
    // prepare does not get the commutative flag.
    if (SvpNegated(a)) std::swap(a, b);
    svpPrepareBinaryOperands(c, &a, &b, &r, &s, 0);
    svpEmitOp(c, Generic(c)[kGenSub], r.x86, s.x86);
    SetNegate(&r, false);
  }
  ClearKnown(&r);
  Release(c, s);
  return r;
}

// b is a factor that leaves the other as it is: a known one whose sign
// agrees, or a known minus one whose sign differs.
bool IsNeutralFactor(const SvpOperand& b, bool equal) {
  // The known value is that of the register, apart from its pending sign. (-x) * -(1) has a known
  // one and equal signs, (-x) * (-1) a known minus one and unequal signs, and both leave plain x
  // in the other register.
  return (SvpKnown(b) == kSvpKnownOne && equal) || (SvpKnown(b) == kSvpKnownMinusOne && !equal);
}

void Compare(SvpJitContext* c, const X86Operand& a, const X86Operand& b, uint32_t relation) {
  // The result replaces a as a mask, all ones in the lanes where the relation holds, which callers
  // use in ANDs and ORs.
  SvpCompareArgs args{a, b, relation};
  c->stageGenerators[kSvpStageCompare](c, &args);
}

void GenCmpOn(SvpJitContext* c, const SvpDecodedInst& inst) {
  // Selects src1 where src0 stands in the relation to the value and src2 elsewhere, as (m AND
  // src1) OR (NOT m AND src2), without a branch.
  const uint32_t relation = inst.control & kRelationBits;
  X86Operand value;
  if (!svpRowOperand(c, kCmpValueRows[(inst.control & kCmpValueBits) >> kCmpValueShift], &value)) return;
  PerComponent(c, inst, false, [&](uint32_t k) {
    SvpOperand m = Alone(c, Load(c, inst, 0, k));
    Compare(c, m.x86, value, relation);
    SvpOperand x = Alone(c, Load(c, inst, 1, k));
    X86Operand t;
    svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
    // The complement is taken while m is still the plain mask, since the AND with src1 destroys
    // it. Releasing src1 before src2 is loaded keeps fewer registers in use at once.
    svpEmitOp(c, Generic(c)[kGenMove], t, m.x86);
    svpEmitRowOp(c, Generic(c)[kGenXor], t, kRowAllOnes);
    svpEmitOp(c, Generic(c)[kGenAnd], m.x86, x.x86);
    Release(c, x);
    SvpOperand y = Alone(c, Load(c, inst, 2, k));
    svpEmitOp(c, Generic(c)[kGenAnd], t, y.x86);
    svpEmitOp(c, Generic(c)[kGenOr], m.x86, t);
    Release(c, y);
    svpReleaseRegister(c->allocator, t);
    svpStoreResult(c, inst, m.x86, 1u << k);
  });
}

// Stores the bare mask, all ones or zero, where svpGenSet turns it into 1.0 or 0.0.
void GenFloatCompare(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t relation) {
  PerComponent(c, inst, false, [&](uint32_t k) {
    SvpOperand a = Load(c, inst, 0, k), b = Load(c, inst, 1, k), r, s;
    svpPrepareBinaryOperands(c, &a, &b, &r, &s, 0);
    Compare(c, r.x86, s.x86, relation);
    Release(c, s);
    svpStoreResult(c, inst, r.x86, 1u << k);
  });
}

void GenMinMax(SvpJitContext* c, const SvpDecodedInst& inst, bool isMax) {
  PerComponent(c, inst, false, [&](uint32_t k) {
    SvpOperand a = Load(c, inst, 0, k), b = Load(c, inst, 1, k), r, s;
    // No commutative flag: SSE minimum and maximum answer the second operand when either is NaN,
    // so swapping the operands could change the result.
    svpPrepareBinaryOperands(c, &a, &b, &r, &s, 0);
    svpEmitMinMax(c, r.x86, s.x86, isMax);
    Release(c, s);
    svpStoreResult(c, inst, r.x86, 1u << k);
  });
}

}  // namespace

// Any value other than 0 writes 1.0. Relative destinations take the longer way through a temporary
// and the general store.
void svpGenWriteConstant(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t k, uint32_t value) {
  if ((inst.destRelative & 3) == 0) return svpStoreConstantComponent(k, c, inst, value != 0);
  // The store writes the constant its write mode names.
  X86Operand t;
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  svpStoreResult(c, inst, t, 1u << k);
}

void svpEmitMinMax(SvpJitContext* c, const X86Operand& r, const X86Operand& s, bool isMax) {
  const uint32_t op = Generic(c)[isMax ? kGenMax : kGenMin];
  // Without the flag the bare SSE operation is enough, with its rule that NaN in either operand
  // answers s.
  if (!(c->pipeline->flags & kSvpFlagConstantBuffer)) {
    svpEmitOp(c, op, r, s);
    return;
  }
  // Here a NaN gives way to the other operand. For r = NaN and s = 2, a ends up as 2, b as 0 and
  // both as 0, so the ORs give 2. With two numbers a and b end up as 0 and the plain result
  // stands; two NaNs stay NaN.
  const uint32_t* g = Generic(c);
  X86Operand a, b, both;
  svpAllocTempRegister(c->allocator, &a, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &b, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &both, kSvpNoKey);
  svpEmitOp(c, g[kGenMove], a, r);
  svpEmitOp(c, g[kGenMove], b, s);
  svpEmitOp(c, kOpCmpps, a, a, kCmpEq);
  svpEmitOp(c, kOpCmpps, b, b, kCmpEq);
  svpEmitOp(c, g[kGenMove], both, a);
  // Has to be formed before a and b change from masks into the replacement values, and b has to
  // pick up r before the operation overwrites it.
  svpEmitOp(c, g[kGenAnd], both, b);
  svpEmitOp(c, kOpAndnps, a, s);
  svpEmitOp(c, kOpAndnps, b, r);
  svpEmitOp(c, op, r, s);
  svpEmitOp(c, g[kGenAnd], r, both);
  svpEmitOp(c, g[kGenOr], r, a);
  svpEmitOp(c, g[kGenOr], r, b);
  for (const X86Operand& t : {a, b, both}) svpReleaseRegister(c->allocator, t);
}

void svpEmitTruncate(SvpJitContext* c, const X86Operand& r) {
  X86Operand t;
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  // The sign is kept aside because an integer has no negative zero: -0.5 truncates to 0, and ORing
  // the sign back makes it -0.0. The integer step covers magnitudes below 2^31; outside that
  // cvttps2dq answers 0x80000000.
  svpEmitOp(c, Generic(c)[kGenMove], t, r);
  svpEmitRowOp(c, Generic(c)[kGenAnd], t, kRowSignMask);
  svpEmitOp(c, kOpCvttps2dq, r, r);
  svpEmitOp(c, kOpCvtdq2ps, r, r);
  svpEmitOp(c, Generic(c)[kGenOr], r, t);
  svpReleaseRegister(c->allocator, t);
}

void svpGenAbs(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, true, [&](uint32_t k) {
    SvpOperand r = Alone(c, Load(c, *inst, 0, k));
    // A negation still pending on the operand can be ignored, as clearing the sign bit gives the
    // same result either way.
    svpEmitRowOp(c, Generic(c)[kGenAnd], r.x86, kRowAbsMask);
    svpStoreResult(c, *inst, r.x86, 1u << k);
  });
}

void svpGenAdd(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, true, [&](uint32_t k) {
    SvpOperand a = Load(c, *inst, 0, k), b = Load(c, *inst, 1, k);
    SvpOperand r = AddPending(c, a, b);
    svpApplyNegate(c, &r, kSvpLoadFloat);
    svpStoreResult(c, *inst, r.x86, 1u << k);
  });
}

void svpGenSub(SvpJitContext* c, const SvpDecodedInst* inst) {
  // a - b as a + (-b): the negation goes on b as loaded, so a clamped b is
  // clamped before it is negated, as sub reads it.
  PerComponent(c, *inst, true, [&](uint32_t k) {
    SvpOperand a = Load(c, *inst, 0, k), b = Load(c, *inst, 1, k);
    b.state ^= kSvpOperandNegate;
    SvpOperand r = AddPending(c, a, b);
    svpApplyNegate(c, &r, kSvpLoadFloat);
    svpStoreResult(c, *inst, r.x86, 1u << k);
  });
}

void svpGenMul(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, true, [&](uint32_t k) {
    SvpOperand a = Load(c, *inst, 0, k), b = Load(c, *inst, 1, k), r, s;
    const bool equal = SvpNegated(a) == SvpNegated(b);
    // With a factor of one or minus one no multiplication is emitted. The operand may still have
    // its negation bit set, and this path leaves out svpApplyNegate because the other sign has
    // cancelled it.
    if (IsNeutralFactor(b, equal)) {
      // The signs cancel: the register holds the product as it is.
      r = Alone(c, a);
    } else if (IsNeutralFactor(a, equal)) {
      r = Alone(c, b);
    } else {
      svpPrepareBinaryOperands(c, &a, &b, &r, &s, kSvpPrepareCommutative);
      svpEmitOp(c, Generic(c)[kGenMul], r.x86, s.x86);
      // Two pending signs cancel without any code; a single one is applied once to the product, as
      // (-a) * b = -(a * b).
      SetNegate(&r, !equal);
      svpApplyNegate(c, &r, kSvpLoadFloat);
      Release(c, s);
    }
    svpStoreResult(c, *inst, r.x86, 1u << k);
  });
}

void svpGenMad(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, true, [&](uint32_t k) {
    SvpOperand a = Load(c, *inst, 0, k), b = Load(c, *inst, 1, k), p;
    const bool equal = SvpNegated(a) == SvpNegated(b);
    // A known zero makes the product zero whatever the other factor holds, and the addition below
    // then falls away too. The neutral cases pass the other factor on as the product and keep what
    // is known about it.
    if (SvpKnown(a) == kSvpKnownZero) {
      p = a, SetNegate(&p, false), Release(c, b);
    } else if (SvpKnown(b) == kSvpKnownZero) {
      p = b, SetNegate(&p, false), Release(c, a);
    } else if (IsNeutralFactor(b, equal)) {
      p = a, SetNegate(&p, false), Release(c, b);
    } else if (IsNeutralFactor(a, equal)) {
      p = b, SetNegate(&p, false), Release(c, a);
    } else {
      SvpOperand s;
      svpPrepareBinaryOperands(c, &a, &b, &p, &s, kSvpPrepareCommutative);
      // With -2 * 3 + 5 the register gets 6 with its minus pending, and AddPending turns that into
      // 5 - 6 = -1, so the sign costs no instruction of its own.
      svpEmitOp(c, Generic(c)[kGenMul], p.x86, s.x86);
      SetNegate(&p, !equal);
      ClearKnown(&p);
      Release(c, s);
    }
    SvpOperand d = Load(c, *inst, 2, k), r;
    // Adding a known zero is left out, and the remaining operand keeps its pending sign until
    // svpApplyNegate.
    if (SvpKnown(p) == kSvpKnownZero) {
      r = Alone(c, d);
    } else if (SvpKnown(d) == kSvpKnownZero) {
      r = Alone(c, p);
    } else {
      r = AddPending(c, p, d);
    }
    svpApplyNegate(c, &r, kSvpLoadFloat);
    svpStoreResult(c, *inst, r.x86, 1u << k);
  });
}

void svpGenLrp(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, true, [&](uint32_t k) {
    // Computes src0 * (src1 - src2) + src2: 0.25, 8 and 4 give 0.25 * 4 + 4 = 5. src2 sits in e
    // and is needed twice, so it must stay unchanged until the final addition.
    SvpOperand b = Load(c, *inst, 1, k), d = Load(c, *inst, 2, k), dd, e;
    svpPrepareBinaryOperands(c, &b, &d, &dd, &e, 0);
    const bool dNeg = SvpNegated(dd);
    // The sign of src1 is taken outside the difference. With -4 and 1 the signs differ, so the
    // registers add to 5 and the minus stays pending: -4 - 1 = -5.
    svpEmitOp(c, Generic(c)[SvpNegated(dd) == SvpNegated(e) ? kGenSub : kGenAdd], dd.x86, e.x86);
    SetNegate(&dd, dNeg);
    ClearKnown(&dd);
    SvpOperand a = Load(c, *inst, 0, k), p, q;
    // Worked out before the prepare, which is free to swap the two factors.
    const bool pNeg = SvpNegated(dd) != SvpNegated(a);
    svpPrepareBinaryOperands(c, &dd, &a, &p, &q, kSvpPrepareCommutative);
    svpEmitOp(c, Generic(c)[kGenMul], p.x86, q.x86);
    SetNegate(&p, pNeg);
    Release(c, q);
    // The sign of p is outside here as well, so the order never has to change: -(10) + 1 becomes
    // 10 - 1 with the minus pending, which is -9.
    svpEmitOp(c, Generic(c)[SvpNegated(p) == SvpNegated(e) ? kGenAdd : kGenSub], p.x86, e.x86);
    svpApplyNegate(c, &p, kSvpLoadFloat);
    Release(c, e);
    svpStoreResult(c, *inst, p.x86, 1u << k);
  });
}

void svpGenMin(SvpJitContext* c, const SvpDecodedInst* inst) { GenMinMax(c, *inst, false); }
void svpGenMax(SvpJitContext* c, const SvpDecodedInst* inst) { GenMinMax(c, *inst, true); }

void svpGenClamp(SvpJitContext* c, const SvpDecodedInst* inst) {
  // max(lo, a) and then min(hi, r) in this order: where a is NaN the SSE
  // operations give a, then hi, as the interpreter's comparisons do, not a
  // result that depends on which operand sat in a register.
  PerComponent(c, *inst, false, [&](uint32_t k) {
    // If lo lies above hi, hi wins: a = 3, lo = 5 and hi = 2 give 5 and then 2.
    SvpOperand a = Load(c, *inst, 0, k), lo = Load(c, *inst, 1, k), r, s;
    svpPrepareBinaryOperands(c, &lo, &a, &r, &s, 0);
    svpEmitOp(c, kOpMaxps, r.x86, s.x86);
    Release(c, s);
    SvpOperand hi = Alone(c, Load(c, *inst, 2, k));
    svpEmitOp(c, kOpMinps, hi.x86, r.x86);
    Release(c, r);
    svpStoreResult(c, *inst, hi.x86, 1u << k);
  });
}

void svpGenCmp(SvpJitContext* c, const SvpDecodedInst* inst) { GenCmpOn(c, *inst); }

void svpGenCmov(SvpJitContext* c, const SvpDecodedInst* inst) {
  // dst = src0 == 0.0 ? dst : src1, through cmp with the old value as src1.
  SvpDecodedInst copy = *inst;
  copy.src[2] = inst->src[1];
  // The identity swizzle makes each component read its own old value, so ReadsAnEarlierWrite finds
  // no clash between this source and the destination.
  copy.src[1] = SvpSourceRecord{inst->destination & kDestinationRegisterBits, kIdentitySwizzle, 0, 0};
  // Clearing the value bits selects the first entry of kCmpValueRows, 0.0, as the constant
  // compared with.
  copy.control = (copy.control & ~(kRelationBits | kCmpValueBits)) | kRelEq;
  GenCmpOn(c, copy);
}

void svpGenCmovLogical(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, false, [&](uint32_t k) {
    SvpOperand cond = Load(c, *inst, 0, k), x = Load(c, *inst, 1, k), y = Load(c, *inst, 2, k), m, s;
    svpPrepareBinaryOperands(c, &cond, &x, &m, &s, kSvpPrepareBothRegisters);
    if (!SvpIsPlaced(y)) return;
    // src1 is masked in place below, so its register must not be one that something else still
    // relies on.
    svpMakeRegisterWritable(c->allocator, &s.x86);
    // Lanes where src0 is not 0.0 take src1, the others src2. NaN counts as not zero, because the
    // SSE not-equal comparison is true for it.
    svpEmitRowOp(c, kOpCmpps, m.x86, kRowZero, kCmpNe);
    svpEmitOp(c, Generic(c)[kGenAnd], s.x86, m.x86);
    // andnps inverts and overwrites the mask, so src1 must already have been ANDed with it.
    svpEmitOp(c, kOpAndnps, m.x86, y.x86);
    svpEmitOp(c, Generic(c)[kGenOr], m.x86, s.x86);
    Release(c, y);
    svpStoreResult(c, *inst, m.x86, 1u << k);
    Release(c, s);
  });
}

void svpGenSet(SvpJitContext* c, const SvpDecodedInst* inst) {
  const uint32_t relation = inst->control & kSetRelationBits;
  const SvpSourceRecord &a = inst->src[0], &b = inst->src[1];
  const bool same = a.reg == b.reg && a.modifiers == b.modifiers && a.relative == b.relative &&
                    a.relativeRegister == b.relativeRegister;
  // Only relations up to kRelLt are decided here; larger values go to the compare generator even
  // when both sources are the same.
  if (same && relation <= kRelLt) {
    // x relation x: eq, ge and le hold, ne, gt and lt do not.
    const bool holds = relation == kRelEq || relation == kRelGe || relation == kRelLe;
    for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
      const uint32_t mode = SvpComponentMode(*inst, k);
      if (mode == kSvpModeSkip) continue;
      svpGenWriteConstant(c, *inst, k, mode == kSvpModeOne || (mode == kSvpModeCompute && holds));
    }
    svpClearUseCounts(c);
    return;
  }
  PerComponent(c, *inst, false, [&](uint32_t k) {
    SvpOperand x = Load(c, *inst, 0, k), y = Load(c, *inst, 1, k), r, s;
    svpPrepareBinaryOperands(c, &x, &y, &r, &s, 0);
    Compare(c, r.x86, s.x86, relation);
    // All ones AND the bits of 1.0, 0x3F800000, is 1.0, and a zero mask stays 0.0.
    svpEmitRowOp(c, Generic(c)[kGenAnd], r.x86, kRowOne);
    Release(c, s);
    svpStoreResult(c, *inst, r.x86, 1u << k);
  });
}

void svpGenSgn(SvpJitContext* c, const SvpDecodedInst* inst) {
  X86Operand z;
  svpAllocTempRegister(c->allocator, &z, kSvpNoKey);
  svpEmitOp(c, kOpXorps, z, z);
  PerComponent(c, *inst, false, [&](uint32_t k) {
    SvpOperand a = Alone(c, Load(c, *inst, 0, k));
    // One temporary serves all components and holds the mask of the previous one, so it has to be
    // zero again before each compare.
    svpEmitOp(c, kOpXorps, z, z);
    // The mask goes into z, not into a, whose sign is still needed.
    Compare(c, z, a.x86, kRelNe);
    svpEmitRowOp(c, Generic(c)[kGenAnd], a.x86, kRowSignMask);
    // For -7 the sign bit 0x80000000 OR 0x3F800000 is 0xBF800000, or -1.0. For either zero the
    // mask in z is empty and the result is +0.0.
    svpEmitRowOp(c, Generic(c)[kGenOr], a.x86, kRowOne);
    svpEmitOp(c, Generic(c)[kGenAnd], a.x86, z);
    svpStoreResult(c, *inst, a.x86, 1u << k);
  });
}

void svpGenFloatCompareEq(SvpJitContext* c, const SvpDecodedInst* inst) { GenFloatCompare(c, *inst, kRelEq); }
void svpGenFloatCompareGe(SvpJitContext* c, const SvpDecodedInst* inst) { GenFloatCompare(c, *inst, kRelGe); }
void svpGenFloatCompareLt(SvpJitContext* c, const SvpDecodedInst* inst) { GenFloatCompare(c, *inst, kRelLt); }
void svpGenFloatCompareNe(SvpJitContext* c, const SvpDecodedInst* inst) { GenFloatCompare(c, *inst, kRelNe); }

void svpGenMod(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, false, [&](uint32_t k) {
    SvpOperand a = Load(c, *inst, 0, k), b = Load(c, *inst, 1, k), r, s;
    svpPrepareBinaryOperands(c, &a, &b, &r, &s, kSvpPrepareBothRegisters);
    // The divisor turns into a mask below: never in a register another key shares.
    svpMakeRegisterWritable(c->allocator, &s.x86);
    X86Operand t;
    svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
    // Computes a - trunc(a / b) * b, so the result takes the sign of the dividend: -7 and 3 give
    // -2.33, then -2, then -6, and -7 + 6 = -1.
    svpEmitOp(c, Generic(c)[kGenMove], t, r.x86);
    svpEmitOp(c, kOpDivps, t, s.x86);
    svpEmitTruncate(c, t);
    svpEmitOp(c, Generic(c)[kGenMul], t, s.x86);
    // The divisor has done its work in the division and the product, so its register can become
    // the mask. Where it was 0.0 the product is cleared, and the result is a itself.
    svpEmitRowOp(c, kOpCmpps, s.x86, kRowZero, kCmpNe);
    svpEmitOp(c, Generic(c)[kGenAnd], t, s.x86);
    svpEmitOp(c, Generic(c)[kGenSub], r.x86, t);
    svpReleaseRegister(c->allocator, t);
    Release(c, s);
    svpStoreResult(c, *inst, r.x86, 1u << k);
  });
}

void svpGenFrc(SvpJitContext* c, const SvpDecodedInst* inst) {
  PerComponent(c, *inst, false, [&](uint32_t k) {
    SvpOperand x = Alone(c, Load(c, *inst, 0, k));
    // From 2^24 on every float is whole, so limiting the input to +-2^24 does not change a
    // fraction of 0, and it keeps the value in a range an integer conversion can take.
    svpEmitRowOp(c, Generic(c)[kGenMin], x.x86, kRowTwoPow24);
    svpEmitRowOp(c, Generic(c)[kGenMax], x.x86, kRowMinusTwoPow24);
    SvpFractionArgs args{x.x86};
    c->stageGenerators[kSvpStageFraction](c, &args);
    svpStoreResult(c, *inst, x.x86, 1u << k);
  });
}

void svpGenMov(SvpJitContext* c, const SvpDecodedInst* inst) {
  // Address-register destinations belong to the address-register load.
  if (SvpWordType(inst->destination) == kSvpTypeAddress) {
    SvpDecodedInst load = *inst;
    // The opcode is the 14 bits from bit 10 of modes. The change is made on a copy, so the
    // caller's instruction stays a mov.
    load.modes = (load.modes & ~(0x3FFFu << 10)) | (kAddressLoadOpcode << 10);
    load.control &= ~kAddressRoundBit;
    return svpGenMova(c, &load);
  }
  // This slot may be empty. If it is filled, the hook runs first and the ordinary move still
  // follows, unless the hook failed.
  if (c->stageGenerators[kSvpStageMovHook]) {
    c->stageGenerators[kSvpStageMovHook](c, inst);
    if (Failed(c)) return;
  }
  PerComponent(c, *inst, false, [&](uint32_t k) {
    SvpOperand x = Alone(c, Load(c, *inst, 0, k));
    svpStoreResult(c, *inst, x.x86, 1u << k);
  });
}

// Generates the same code as mov, including the hook and the address-register case.
void svpGenInvariantMove(SvpJitContext* c, const SvpDecodedInst* inst) { svpGenMov(c, inst); }

}  // namespace orv::svp
