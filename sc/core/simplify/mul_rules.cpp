// Float multiply and multiply-add rules: multiplies of increments become
// multiply-adds, and multiply-adds by 1.0 or by a power of two become adds.
#include <array>
#include <bit>
#include <cmath>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/output_shift_push.h"
#include "sc/core/simplify/reassociation.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kOne = 0x3f800000, kHalf = 0x3f000000;

uint32_t Modified(uint32_t v, const IRInst* inst, uint32_t i) {
  if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
  if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
  return v;
}

// Every channel inst reads from source k of inst is, in a's operand j, the
// constant +1.0 or -1.0 (all the same); answers -1, +1 or 0.
int IncrementSign(const IRInst* inst, uint32_t k, const IRInst* a, uint32_t j) {
  int sign = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    const uint32_t sel = inst->GetOperandSwizzleByte(k, c);
    if (sel > 3) continue;
    uint32_t v = 0;
    if (!SourceConstAt(a, j, sel, &v)) return 0;
    v = Modified(v, a, j);
    const int s = v == kOne ? 1 : v == (kOne | 0x80000000u) ? -1 : 0;
    if (!s || (sign && s != sign)) return 0;
    sign = s;
  }
  return sign;
}

// (x + 1) * y becomes x * y + y; (x - 1) * y becomes x * y - y.
bool MulOfIncrementToMulAdd(IRInst* inst, Compiler* compiler) {
  for (uint32_t k = 1; k <= 2; ++k) {
    IRInst* a = inst->GetSourceInst(k);
    if (!a || a->Opcode() != IrOp::IrAddFloat || HasSideLinks(a) || HasPredicateOperand(a) || inst->GetOperandAbs(k) ||
        !ReadsOnlyWrittenChannels(inst, k, a))
      continue;
    for (uint32_t j = 1; j <= 2; ++j) {
      const int sign = IncrementSign(inst, k, a, j);
      if (!sign) continue;
      const IROperand x = *a->GetOperand(3 - j), y = *inst->GetOperand(3 - k);
      HwLimits* chip = compiler->chip;
      if (!chip->CanPropagateThrough(inst, static_cast<int32_t>(k), x.source, x.number,
                                     static_cast<int32_t>(x.kind), compiler) ||
          !chip->CanPropagateThrough(inst, 3, y.source, y.number, static_cast<int32_t>(y.kind), compiler))
        return false;
      const bool negK = inst->GetOperandNeg(k), negY = inst->GetOperandNeg(3 - k);
      inst->ChangeOpcode(IrOp::IrMulAddFloat, compiler);
      CopyOperandRecord(inst, 3, y, compiler);
      inst->SetOperandNeg(3, (negK != negY) != (sign < 0));
      TakeOperandOf(inst, k, a, 3 - j, compiler);
      inst->SetOperandNeg(k, negK != ((x.modifiers & kModNegate) != 0));
      RemoveIfDead(a, compiler);
      CountRule(compiler, RuleCounter::IncrementToMulAdd);
      return true;
    }
  }
  return false;
}

// Source i of inst is the same scalar constant v in every channel read,
// after its modifiers.
bool ReadsScalar(const IRInst* inst, uint32_t i, uint32_t* v) {
  return SourceScalarConstant(inst, i, v) && ((*v = Modified(*v, inst, i)), true);
}

// The power-of-two scales an output shift can hold (1.0 excluded).
bool ScaleToShift(uint32_t bits, int32_t* shift) {
  const float f = std::fabs(std::bit_cast<float>(bits));
  for (int32_t s = -3; s <= 3; ++s) {
    if (s != 0 && f == std::ldexp(1.0f, s)) {
      *shift = s;
      return true;
    }
  }
  return false;
}

// The ALU instruction that makes operand i's value, through plain
// single-use moves; null when another kind of instruction is met.
IRInst* ShiftTarget(IRInst* inst, uint32_t i, const CFG* cfg) {
  IRInst* def = inst->GetSourceInst(i);
  for (int steps = 0; def && steps < 64; ++steps) {
    if (!def->HasSingleUse(cfg)) return nullptr;
    if (def->info->Has(OpProp::IsMove) && def->Opcode() == IrOp::IrMovFloat && !def->clamp && !def->outputShift &&
        !def->HasOperandModifier(1) && !HasPredicateOperand(def)) {
      def = def->GetSourceInst(1);
      continue;
    }
    return def->info->Has(OpProp::IsAlu) ? def : nullptr;
  }
  return nullptr;
}

// The definition behind operand i that can scale its own result by a
// further 2^shift; null when there is none. It must be read by this
// instruction only, else its other readers would see the scaled value.
IRInst* OutputShiftTaker(IRInst* inst, uint32_t i, int32_t shift, Compiler* compiler) {
  IRInst* def = ShiftTarget(inst, i, RuleCfg(compiler));
  if (!def || def->clamp || !compiler->chip->CanApplyOutputShift(def->outputShift + shift, def->Opcode(), compiler))
    return nullptr;
  return def;
}

// mad(x, 2^s, y): x's definition doubles (or halves) its own result, and the
// multiply-add becomes an add.
bool MulAddByPowerOfTwo(IRInst* inst, Compiler* compiler) {
  uint32_t k = 0;
  int32_t shift = 0;
  if (!ReadsScalar(inst, 2, &k) || !ScaleToShift(k, &shift)) return false;
  IRInst* def = OutputShiftTaker(inst, 1, shift, compiler);
  if (!def) return false;
  CountRule(compiler, RuleCounter::MulAddByPowerOfTwo);
  def->outputShift += shift;
  PushOutputShiftIntoSources(def, compiler);
  const bool negative = (k & 0x80000000u) != 0;
  const IROperand y = *inst->GetOperand(3);
  CopyOperandRecord(inst, 2, y, compiler);
  inst->SetSource(3, nullptr, true, compiler);
  inst->ChangeOpcode(IrOp::IrAddFloat, compiler);
  if (negative) inst->SetOperandNeg(1, !inst->GetOperandNeg(1));
  return true;
}

bool MulAddByOneToAdd(IRInst* inst, Compiler* compiler) {
  uint32_t half = 0;
  if (!SourceIsConstant(inst, 2, kOne) ||
      (inst->outputShift == 1 && SourceScalarConstant(inst, 3, &half) && half == kHalf))
    return false;
  CountRule(compiler, RuleCounter::MulAddByOne);
  const bool neg = inst->GetOperandNeg(1) != inst->GetOperandNeg(2);
  const IROperand y = *inst->GetOperand(3);
  CopyOperandRecord(inst, 2, y, compiler);
  inst->SetSource(3, nullptr, true, compiler);
  inst->ChangeOpcode(IrOp::IrAddFloat, compiler);
  inst->SetOperandNeg(1, neg);
  return true;
}

// k * dot(1, v) becomes dot(v, k). A modifier on the multiply's operand to
// the dot product would be lost, so there must be none.
bool MulOfDotByScalar(IRInst* inst, Compiler* compiler) {
  if (HasSideLinks(inst)) return false;
  for (uint32_t k = 1; k <= 2; ++k) {
    IRInst* d = inst->GetSourceInst(k);
    if (!d || (d->Opcode() != IrOp::IrDot3 && d->Opcode() != IrOp::IrDot4) || d->clamp ||
        !d->HasSingleUse(RuleCfg(compiler)) || inst->HasOperandModifier(k) || !ReadsOnlyWrittenChannels(inst, k, d) ||
        !IsReplicateSwizzle(inst->GetOperandSwizzle(3 - k)))
      continue;
    for (uint32_t j = 1; j <= 2; ++j) {
      bool ones = true;
      for (uint32_t c = 0; c < (d->Opcode() == IrOp::IrDot3 ? 3u : 4u) && ones; ++c) {
        uint32_t v = 0;
        ones = SourceConstAt(d, j, c, &v) && Modified(v, d, j) == kOne;
      }
      if (!ones || d->HasOperandModifier(3 - j)) continue;
      uint32_t scalar = SwizzleFillUnused(inst->GetOperandSwizzle(3 - k));
      if (d->Opcode() == IrOp::IrDot3) scalar = WithChannelByte(scalar, 3, kSelectorUnused);
      inst->SetOperandSwizzle(3 - k, scalar);
      inst->clamp = d->clamp;
      inst->outputShift = d->outputShift;
      inst->ChangeOpcode(d->Opcode(), compiler);
      CopyOperandRecord(inst, k, *d->GetOperand(3 - j), compiler);
      RemoveIfDead(d, compiler);
      return true;
    }
  }
  return false;
}

// exp(a) * exp(b) becomes exp(a + b); a sign difference stays on a move.
bool MulOfExpsToExpOfSum(IRInst* inst, Compiler* compiler) {
  IRInst* e1 = inst->GetSourceInst(1);
  IRInst* e2 = inst->GetSourceInst(2);
  const CFG* cfg = RuleCfg(compiler);
  for (IRInst* e : {e1, e2}) {
    if (!e || e->Opcode() != IrOp::IrExp || !e->HasSingleUse(cfg) || HasPredicateOperand(e) || e->clamp ||
        e->outputShift || ReplicatedSelector(e->GetOperandSwizzle(1)) < 0)
      return false;
  }
  if (e1 == e2 || !ReadsOnlyWrittenChannels(inst, 1, e1) || !ReadsOnlyWrittenChannels(inst, 2, e2)) return false;
  IRInst* sum = NewIRInst(IrOp::IrAddFloat, compiler);
  sum->ops[0].number = sum->id;
  sum->ops[0].kind = 0;
  sum->SetOperandSwizzle(0, kWriteW);
  for (uint32_t j = 1; j <= 2; ++j) {
    IRInst* e = j == 1 ? e1 : e2;
    IROperand a = *e->GetOperand(1);
    const auto sel = static_cast<uint32_t>(ReplicatedSelector(a.swizzle));
    a.swizzle = PackChannels(sel, sel, sel, sel);
    CopyOperandRecord(sum, j, a, compiler);
  }
  if (inst->block) inst->block->InsertBefore(inst, sum);
  const bool negative = inst->GetOperandNeg(1) != inst->GetOperandNeg(2);
  const IROperand readSum{nullptr, sum, sum->ops[0].number, 0, 0x03030303, 0};
  inst->SetSource(2, nullptr, true, compiler);
  if (!negative) {
    CopyOperandRecord(inst, 1, readSum, compiler);
    inst->ChangeOpcode(IrOp::IrExp, compiler);
  } else {
    IRInst* e = NewIRInst(IrOp::IrExp, compiler);
    e->ops[0].number = e->id;
    e->ops[0].kind = 0;
    e->SetOperandSwizzle(0, kWriteW);
    IROperand atW = readSum;
    atW.swizzle = 0x03040404;
    CopyOperandRecord(e, 1, atW, compiler);
    if (inst->block) inst->block->InsertBefore(inst, e);
    CopyOperandRecord(inst, 1, IROperand{nullptr, e, e->ops[0].number, 0, 0x03030303, kModNegate}, compiler);
    inst->ChangeOpcode(IrOp::IrMovFloat, compiler);
  }
  RemoveIfDead(e1, compiler);
  RemoveIfDead(e2, compiler);
  return true;
}

constexpr uint32_t kTwo = 0x40000000;
// A dot2-add reads its addend at position z.
constexpr uint32_t kDot2AddAddendPosition = 2;

// What (x ± n) * ±k ± n becomes, indexed by six bits: 5 the scale is 2.0,
// 4 x's negate in the add, 3 n's negate there, 2 the multiply-add's operand-3
// negate, 1 its operand-i negate, 0 its constant's negate. The new add reads
// n (carrying the operand-3 negate) and x; a "negate" sets that operand's
// negate. Entry 27 (a flip of bits 0 and 1 of entry 24, which cancel) takes
// entry 24's action: it computes n - x.
enum class HalfSum : uint8_t { None, KeepNegateSecond, Exchange, ExchangeNegateSecond, ExchangeNegateBoth };

constexpr std::array<HalfSum, 64> kHalfSumActions = [] {
  std::array<HalfSum, 64> t{};
  for (int i : {1, 2, 13, 14, 24, 27}) t[i] = HalfSum::KeepNegateSecond;
  for (int i : {4, 7}) t[i] = HalfSum::ExchangeNegateSecond;
  for (int i : {8, 11, 17, 18, 29, 30}) t[i] = HalfSum::Exchange;
  for (int i : {20, 23}) t[i] = HalfSum::ExchangeNegateBoth;
  return t;
}();

// (x + y) * -0.5 + y and its sign variants become one add with the result halved.
bool HalfSumMulAddToAdd(IRInst* inst, Compiler* compiler) {
  const CFG* cfg = RuleCfg(compiler);
  for (uint32_t i = 1; i <= 2; ++i) {
    IRInst* a = inst->GetSourceInst(i);
    if (!a || a->Opcode() != IrOp::IrAddFloat || !a->HasSingleUse(cfg) || HasPredicateOperand(a) ||
        a->GetOperandAbs(1) || a->GetOperandAbs(2) || HasSideLinks(a) || inst->GetOperandAbs(i) ||
        GetOperandRegInfoWord(inst, i) != 0 || !SwizzlesCompatible(inst->GetOperandSwizzle(i), kIdentitySwizzle) ||
        !ReadsOnlyWrittenChannels(inst, i, a))
      continue;
    bool exact = true;
    for (uint32_t c = 0; c < 4; ++c)
      exact = exact && (IsWrittenChannel(a, c) == IsWrittenChannel(inst, c));
    uint32_t k = 0;
    if (!exact || !SourceScalarConstant(inst, 3 - i, &k) || (k != kHalf && k != kTwo)) continue;
    const int32_t shift = inst->outputShift + (k == kHalf ? -1 : 1);
    if (!compiler->chip->CanApplyOutputShift(shift, inst->Opcode(), compiler)) continue;
    for (uint32_t n : {2u, 1u}) {
      if (a->GetSourceInst(n) != inst->GetSourceInst(3) ||
          !SwizzlesCompatible(a->GetOperandSwizzle(n), inst->GetOperandSwizzle(3)) ||
          GetOperandRegInfoWord(a, n) != GetOperandRegInfoWord(inst, 3))
        continue;
      const uint32_t x = 3 - n;
      const uint32_t index = (k == kTwo ? 32u : 0u) | (a->GetOperandNeg(x) ? 16u : 0u) | (a->GetOperandNeg(n) ? 8u : 0u) |
                             (inst->GetOperandNeg(3) ? 4u : 0u) | (inst->GetOperandNeg(i) ? 2u : 0u) |
                             (inst->GetOperandNeg(3 - i) ? 1u : 0u);
      const HalfSum action = kHalfSumActions[index];
      if (action == HalfSum::None) continue;
      IROperand nr = *inst->GetOperand(3);
      nr.modifiers &= kModNegate;
      IROperand xr = *a->GetOperand(x);
      xr.swizzle = SwizzleCompose(xr.swizzle, inst->GetOperandSwizzle(i));
      xr.modifiers = 0;
      const bool exchange = action != HalfSum::KeepNegateSecond;
      IROperand& first = exchange ? xr : nr;
      IROperand& second = exchange ? nr : xr;
      if (action != HalfSum::Exchange) second.modifiers |= kModNegate;
      if (action == HalfSum::ExchangeNegateBoth) first.modifiers |= kModNegate;
      inst->SetSource(3, nullptr, true, compiler);
      inst->ChangeOpcode(IrOp::IrAddFloat, compiler);
      CopyOperandRecord(inst, 1, first, compiler);
      CopyOperandRecord(inst, 2, second, compiler);
      inst->outputShift = shift;
      RemoveIfDead(a, compiler);
      CountRule(compiler, RuleCounter::HalfSumMulAdd);
      return true;
    }
  }
  return false;
}

// The multiplied operands of a (read at channel ca) and of b (read at
// channel cb, or at positions x and y when b is a two-channel dot product)
// are the same values in the same or exchanged order: the combined
// swizzles, b's selectors first, as the chip model accepts them.
bool MatchCommutedSources(const IRInst* a, uint32_t ca, const IRInst* b, int32_t cb, Compiler* compiler,
                          uint32_t out[2]) {
  const uint32_t used = cb < 0 ? 2 : 1;
  for (uint32_t order = 0; order < 2; ++order) {
    bool same = true;
    for (uint32_t i = 1; i <= 2 && same; ++i) {
      const uint32_t j = order ? 3 - i : i;
      same = a->GetSourceInst(i) && a->GetSourceInst(i) == b->GetSourceInst(j) &&
             a->GetOperand(i)->modifiers == b->GetOperand(j)->modifiers;
    }
    if (!same) continue;
    bool accepted = true;
    for (uint32_t i = 1; i <= 2 && accepted; ++i) {
      const uint32_t j = order ? 3 - i : i;
      uint32_t s = kSwizzleNone;
      for (uint32_t p = 0; p < used; ++p)
        s = WithChannelByte(s, p, b->GetOperandSwizzleByte(j, cb < 0 ? p : static_cast<uint32_t>(cb)));
      s = WithChannelByte(s, used, a->GetOperandSwizzleByte(i, ca));
      out[i - 1] = s;
      accepted = ChannelByte(s, 0) <= 3 && ChannelByte(s, used) <= 3 && compiler->chip->QueryTrueE(s);
    }
    if (accepted) return true;
  }
  return false;
}

// a.x * b.x + a.y * b.y becomes dot2add(a.xy, b.xy, 0), and
// a.z * b.z + dot2add(a.xy, b.xy, 0) becomes dot3(a.xyz, b.xyz).
bool MulAddOfProductToDot(IRInst* inst, Compiler* compiler) {
  const int32_t ci = WriteMaskSingleChannel(inst->GetWriteMask());
  IRInst* m = inst->GetSourceInst(3);
  const int32_t cm = m ? WriteMaskSingleChannel(m->GetWriteMask()) : -1;
  if (ci < 0 || cm < 0 || inst->HasOperandModifier(3) || HasExtraSource(inst) || HasSideLinks(m) ||
      inst->GetOperandSwizzleByte(3, static_cast<uint32_t>(ci)) != static_cast<uint32_t>(cm))
    return false;
  const auto c = static_cast<uint32_t>(ci);
  uint32_t swizzles[2] = {};
  const bool product = m->Opcode() == IrOp::IrMulFloat || m->Opcode() == IrOp::IrMul;
  uint32_t zero = 0;
  if (product) {
    if (!MatchCommutedSources(inst, c, m, cm, compiler, swizzles)) return false;
  } else if (m->Opcode() != IrOp::IrDot2Add || !SourceConstAt(m, 3, kDot2AddAddendPosition, &zero) ||
             (zero & 0x7fffffffu) != 0 || !MatchCommutedSources(inst, c, m, -1, compiler, swizzles)) {
    return false;
  }
  inst->SetSource(3, nullptr, true, compiler);
  // The zero addend is read at whichever position the dot2-add reads it.
  inst->SetOperandSwizzle(3, kIdentitySwizzle);
  inst->ChangeOpcode(product ? IrOp::IrDot2Add : IrOp::IrDot3, compiler);
  inst->SetOperandSwizzle(1, swizzles[0]);
  inst->SetOperandSwizzle(2, swizzles[1]);
  if (product) SetSourceLiteralFloat(inst, RuleCfg(compiler), 3, 0.0f, 0.0f, 0.0f, 0.0f);
  RemoveIfDead(m, compiler);
  CountRule(compiler, RuleCounter::MulAddToDot);
  return true;
}

// a * b + c: the multiply part is reassociated as a multiply chain, and the
// addend is put back afterwards.
bool ReassociateMulAdd(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  const uint8_t clamp = inst->clamp;
  const int32_t shift = inst->outputShift;
  const IROperand addend = *inst->GetOperand(3);
  inst->SetSource(3, nullptr, true, compiler);
  inst->ChangeOpcode(IrOp::IrMulFloat, compiler);
  inst->clamp = 0;
  inst->outputShift = 0;
  const bool becameMove = ReassociateChain(user, operand, inst, compiler);
  inst->clamp = clamp;
  inst->outputShift = shift;
  if (becameMove) {
    inst->ChangeOpcode(IrOp::IrAddFloat, compiler);
    CopyOperandRecord(inst, 2, addend, compiler);
  } else {
    inst->ChangeOpcode(IrOp::IrMulAddFloat, compiler);
    CopyOperandRecord(inst, 3, addend, compiler);
  }
  return becameMove;
}

}  // namespace

uint32_t RewriteMulFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  if (!compiler->IsOption(Option::FloatAddMulRewrites) || inst->TestFlag(kFlagNoRewrite)) return 0;
  if (!compiler->UseHwDenormHandlingFor(inst) && operand <= inst->NumSources()) {
    const bool userChains = user && (user->Opcode() == inst->Opcode() || user->Opcode() == IrOp::IrMulAddFloat);
    if (!userChains && ReassociateChain(user, operand, inst, compiler)) return 0;
    for (uint32_t f = 1; f <= 2; ++f) {
      const IRInst* s = inst->GetSourceInst(f);
      if (s && s->Opcode() == inst->Opcode()) PullConstantAcross(inst, f, true, false, compiler);
    }
  }
  if (!compiler->UseHwDenormHandling() && compiler->IsOption(Option::FloatDistribution) &&
      MulOfIncrementToMulAdd(inst, compiler))
    return 1;
  if (compiler->IsOption(Option::MulOfDotByScalar) && MulOfDotByScalar(inst, compiler)) return 1;
  return compiler->IsOption(Option::MulOfExpsToExpOfSum) && MulOfExpsToExpOfSum(inst, compiler) ? 1 : 0;
}

uint32_t RewriteMulAddFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  if (!compiler->IsOption(Option::FloatAddMulRewrites) || inst->TestFlag(kFlagNoRewrite)) return 0;
  if (!compiler->UseHwDenormHandlingFor(inst) && operand <= inst->NumSources()) {
    if (MulAddByPowerOfTwo(inst, compiler)) return 3;
    uint32_t k = 0;
    if (!SourceScalarConstant(inst, 2, &k) && ReassociateMulAdd(user, operand, inst, compiler)) return 1;
    for (uint32_t f = 1; f <= 2; ++f) {
      const IRInst* s = inst->GetSourceInst(f);
      if (s && s->Opcode() == IrOp::IrMulFloat) PullConstantAcross(inst, f, true, false, compiler);
    }
  }
  if (HalfSumMulAddToAdd(inst, compiler) || MulAddByOneToAdd(inst, compiler)) return 1;
  return compiler->IsOption(Option::MulAddToDot) && MulAddOfProductToDot(inst, compiler) ? 1 : 0;
}

}  // namespace orv::sc
