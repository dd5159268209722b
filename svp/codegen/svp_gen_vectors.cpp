/*
 * Emits x86 for instructions whose results mix several components: cross product, short dot
 * products, dst, normalize and face-forward. The generators load source components as SvpOperand
 * values, combine them in registers, collect the results in an SvpGenResults and hand that to
 * Finish after the last load; the short dot products instead pass a rewritten instruction to
 * svpGenDp4. While kSvpJitNegatePending is set in jitFlags, a load may leave its negation as a
 * state bit that the generator must settle itself, so the flag has to be cleared before loads that
 * expect signed values.
 */
#include "svp/codegen/svp_gen_vectors.h"

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_float.h"
#include "svp/codegen/svp_gen_functions.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_results.h"
#include "svp/codegen/svp_gen_support.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/codegen/svp_stage_functions.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Usable;
using gen::Load;
using gen::Alone;
using gen::Release;

// Component k's selector takes three bits from bit 2 + 4k: component 3 has bits 14 to 16.
constexpr uint32_t kSelectorShift = 2, kSelectorStride = 4, kSelectorBits = 7;
constexpr uint32_t kZeroRuleBits = 3, kNrmWithW = 4;
constexpr uint32_t kReservedTemporaries = 32;
constexpr uint32_t kDp4 = il::IlOpcodeByName("dp4");
// Cross product terms: component c is src0.j src1.k - src1.j src0.k.
constexpr uint32_t kCrossTerms[3][2] = {{1, 2}, {2, 0}, {0, 1}};

const uint32_t* Generic(SvpJitContext* c) { return c->emitContext->genericOps; }
// The known-value bits go as well: r starts as one of the factors, and a factor known to be 1 says
// nothing about the product.
void SetNegate(SvpOperand* o, bool negate) {
  o->state = (o->state & ~(kSvpOperandNegate | kSvpKnownMask)) | (negate ? uint32_t{kSvpOperandNegate} : 0u);
}

// x * y with the product's pending negation the xor of both.
SvpOperand Product(SvpJitContext* c, SvpOperand x, SvpOperand y) {
  const bool negate = SvpNegated(x) != SvpNegated(y);
  SvpOperand r, s;
  // Multiplication commutes, so a factor already in a register can become r, the one overwritten;
  // the other may stay in memory as s.
  svpPrepareBinaryOperands(c, &x, &y, &r, &s, kSvpPrepareCommutative);
  svpEmitOp(c, Generic(c)[kGenMul], r.x86, s.x86);
  Release(c, s);
  SetNegate(&r, negate);
  return r;
}

bool Computes(const SvpDecodedInst& inst, uint32_t k) { return SvpComponentMode(inst, k) == kSvpModeCompute; }

// A copy whose sources 0 and 1 read 0.0 in the components from `from` on.
SvpDecodedInst ShortDot(const SvpDecodedInst& inst, uint32_t from) {
  SvpDecodedInst copy = inst;
  for (uint32_t s = 0; s < 2; ++s)
    for (uint32_t k = from; k < 4; ++k) {
      const uint32_t shift = kSelectorShift + kSelectorStride * k;
      copy.src[s].modifiers = (copy.src[s].modifiers & ~(kSelectorBits << shift)) | (uint32_t{kSvpSelectZero} << shift);
    }
  // Bits 10 to 23 hold the opcode; the other bits of modes carry over unchanged.
  copy.modes = (copy.modes & ~(0x3FFFu << 10)) | (kDp4 << 10);
  return copy;
}

}  // namespace

// n must stay below 32 and the limit must be at least 32, as the arithmetic is unsigned. With a
// limit of 48, n 0 gives temporary 16 and n 31 gives 47.
uint32_t svpScratchTemporary(const SvpJitContext* c, uint32_t n) {
  return uint32_t(c->pipeline->limits[kSvpLimitTemps]) - kReservedTemporaries + n;
}

void svpGenCrs(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // With negations left pending, the four signs of one component fold into the choice of add or
  // subtract and at most one sign flip.
  c->jitFlags |= kSvpJitNegatePending;
  SvpGenResults out;
  for (uint32_t k = 0; k < 3 && !Failed(c); ++k) {
    if (!Computes(*inst, k)) continue;
    const uint32_t j = kCrossTerms[k][0], m = kCrossTerms[k][1];
    SvpOperand p = Product(c, Load(c, inst->src[0], j), Load(c, inst->src[1], m));
    if (Failed(c)) break;
    SvpOperand u = Product(c, Load(c, inst->src[1], j), Load(c, inst->src[0], m));
    if (Failed(c)) break;
    // p - u over the pending negations.
    svpEmitOp(c, Generic(c)[SvpNegated(p) == SvpNegated(u) ? kGenSub : kGenAdd], p.x86, u.x86);
    Release(c, u);
    // p's own sign is still outstanding here. With p negated and u not, -p - u was emitted as p +
    // u, and this flips the sum.
    svpApplyNegate(c, &p, kSvpLoadFloat);
    out.Set(k, p);
  }
  out.Finish(c, *inst);
}

void svpGenDp3(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const SvpDecodedInst copy = ShortDot(*inst, 3);
  svpGenDp4(c, &copy);
}

void svpGenDp2(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const SvpDecodedInst copy = ShortDot(*inst, 2);
  svpGenDp4(c, &copy);
}

// Gives 1.0, src0.y * src1.y, src0.z and src1.w.
void svpGenDst(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  SvpGenResults out;
  if (Computes(*inst, 0)) {
    SvpOperand one;
    one.token = SvpMakeWord(kSvpTypeInternal, kRowOne);
    one.state = kSvpKnownOne << kSvpKnownShift;
    if (svpRowOperand(c, kRowOne, &one.x86)) out.value[0] = Alone(c, one), out.have[0] = true;
  }
  if (Computes(*inst, 1) && !Failed(c)) {
    c->jitFlags |= kSvpJitNegatePending;
    SvpOperand a = Load(c, inst->src[0], 1), b = Load(c, inst->src[1], 1);
    const bool equal = SvpNegated(a) == SvpNegated(b);
    // True when o, with both pending signs counted, multiplies the other operand by exactly +1: a
    // known 1 under equal signs, or a known -1 under differing ones. The other operand's bare
    // value is then the product.
    auto neutral = [&](const SvpOperand& o) {
      return (SvpKnown(o) == kSvpKnownOne && equal) || (SvpKnown(o) == kSvpKnownMinusOne && !equal);
    };
    SvpOperand r;
    // A known zero gives 0.0 without a multiplication, whatever the other operand holds at run
    // time.
    if (SvpKnown(a) == kSvpKnownZero || neutral(b)) {
      r = Alone(c, a), SetNegate(&r, false), Release(c, b);
    } else if (SvpKnown(b) == kSvpKnownZero || neutral(a)) {
      r = Alone(c, b), SetNegate(&r, false), Release(c, a);
    } else {
      r = Product(c, a, b);
      svpApplyNegate(c, &r, kSvpLoadFloat);
    }
    // z and w are plain copies, so their loads must apply negations themselves.
    c->jitFlags &= ~kSvpJitNegatePending;
    out.value[1] = r, out.have[1] = true;
  }
  if (Computes(*inst, 2) && !Failed(c)) out.value[2] = Alone(c, Load(c, inst->src[0], 2)), out.have[2] = true;
  if (Computes(*inst, 3) && !Failed(c)) out.value[3] = Alone(c, Load(c, inst->src[1], 3)), out.have[3] = true;
  out.Finish(c, *inst);
}

void svpGenNrm(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const uint32_t rule = SvpControl(*inst) & kZeroRuleBits;
  // The squares make the loaded components' negations irrelevant.
  c->jitFlags |= kSvpJitNegatePending;
  // The sum starts with z squared and adds y, x and then w. Float addition rounds at each step, so
  // another order can change the last bits.
  SvpOperand s = Alone(c, Load(c, inst->src[0], 2));
  svpEmitOp(c, Generic(c)[kGenMul], s.x86, s.x86);
  const uint32_t terms[] = {1, 0, 3};
  const uint32_t count = (SvpControl(*inst) & kNrmWithW) ? 3 : 2;
  for (uint32_t i = 0; i < count && !Failed(c); ++i) {
    SvpOperand t = Alone(c, Load(c, inst->src[0], terms[i]));
    svpEmitOp(c, Generic(c)[kGenMul], t.x86, t.x86);
    svpEmitOp(c, Generic(c)[kGenAdd], s.x86, t.x86);
    Release(c, t);
  }
  if (!Failed(c)) {
    SvpValueArgs scale{s.x86};
    if (rule >= 2) {
      c->stageGenerators[kSvpStageReciprocalSqrt](c, &scale);
    } else {
      // A zero sum scales by the rule's constant.
      X86Operand t, zero, z;
      // t keeps the sum for the zero test, because the stage overwrites s with the reciprocal
      // root.
      svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
      svpRowOperand(c, kRowZero, &zero);
      svpRowOperand(c, rule == 0 ? kRowFloatMax : kRowZero, &z);
      svpEmitOp(c, Generic(c)[kGenMove], t, s.x86);
      c->stageGenerators[kSvpStageReciprocalSqrt](c, &scale);
      SvpCompareArgs nonZero{t, zero, kRelNe};
      c->stageGenerators[kSvpStageCompare](c, &nonZero);
      // A branchless select per lane. Under rule 0 a zero sum has mask 0: s becomes 0, the
      // inverted mask lets 0x7F7FFFFF through, and the or puts it in s. A sum of 4.0 has mask all
      // ones, so s keeps about 0.5 and t becomes 0.
      svpEmitOp(c, Generic(c)[kGenAnd], s.x86, t);
      svpEmitRowOp(c, Generic(c)[kGenXor], t, kRowAllOnes);
      svpEmitOp(c, Generic(c)[kGenAnd], t, z);
      svpEmitOp(c, Generic(c)[kGenOr], s.x86, t);
      svpReleaseRegister(c->allocator, t);
    }
  }
  // From here signs matter again: the components are reloaded with their negations applied, then
  // scaled.
  c->jitFlags &= ~kSvpJitNegatePending;
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (!Computes(*inst, k)) continue;
    SvpOperand a = Alone(c, Load(c, inst->src[0], k));
    svpEmitOp(c, Generic(c)[kGenMul], a.x86, s.x86);
    out.value[k] = a, out.have[k] = true;
  }
  Release(c, s);
  out.Finish(c, *inst);
}

void svpGenFaceForward(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // The dot product into the scratch temporary's x.
  const uint32_t scratch = SvpMakeWord(kSvpTypeTemp, svpScratchTemporary(c, 0));
  SvpDecodedInst dot{};
  dot.destination = scratch;
  dot.modes = (kDp4 << 10) | kSvpModeCompute;
  dot.src[0] = inst->src[0];
  dot.src[1] = inst->src[1];
  svpGenDp4(c, &dot);
  // This exit skips out.Finish, so the use counts are brought back to 0 here.
  if (Failed(c)) return svpClearUseCounts(c);
  // A = 0x80000000 where the dot's sign bit is clear, 0 where it is set.
  const SvpSourceRecord xOnly{scratch, 0, 0, 0};  // every selector x
  SvpOperand a = Alone(c, Load(c, xOnly, 0));
  // A dot of 2.0 has its sign bit clear: the and gives 0, the xor 0x80000000, and src2 is flipped
  // below. A dot of -1.0 gives 0x80000000, then 0, and src2 passes unchanged.
  svpEmitRowOp(c, kOpAndps, a.x86, kRowSignMask);
  svpEmitRowOp(c, kOpXorps, a.x86, kRowSignMask);
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (!Computes(*inst, k)) continue;
    SvpOperand r = Alone(c, Load(c, inst->src[2], k));
    svpEmitOp(c, kOpXorps, r.x86, a.x86);
    out.value[k] = r, out.have[k] = true;
  }
  Release(c, a);
  out.Finish(c, *inst);
}

}  // namespace orv::svp
