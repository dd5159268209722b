// Float add rules: sums of scaled compares, multiplies fused into
// multiply-adds, and an add of a dot product turned into dp3-add.
#include <array>
#include <bit>
#include <cmath>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/reassociation.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Bit pattern of 0.25f. Anding it with an all-ones compare result gives 0.25, and with zero gives
// 0.
constexpr uint32_t kQuarter = 0x3e800000;
// Indexed by CompareConditionCode, so the order of entries must follow those codes.
// MatchScaledCompare refuses codes past the end before FoldScaledCompareSum does the lookup.
constexpr std::array<uint16_t, 4> kFloatSetByCondition{
    {IrOp::IrSetEFloat, IrOp::IrSetNEFloat, IrOp::IrSetGTFloat, IrOp::IrSetGEFloat}};

// Accepts null, so callers can pass an operand that has no defining instruction.
bool IsSRWriter(IRInst* inst) { return inst && FindEqualSRWriter(inst) != nullptr; }

// One term of a sum of scaled compares: the compare it reads and whether it
// is an integer compare masked with 0.25 (else a halving move of a float set).
struct ScaledCompare {
  IRInst* term;
  IRInst* compare;
  bool masked;
};

// Recognises operand k of the sum in either of the two shapes and fills out only on success.
// Nothing in the IR changes here, so the caller can test both operands before it commits to the
// rewrite.
bool MatchScaledCompare(IRInst* inst, uint32_t k, const Compiler* compiler, ScaledCompare* out) {
  IRInst* t = inst->GetSourceInst(k);
  if (!t) return false;
  IRInst* c = t->GetSourceInst(1);
  if (!c || t->HasOperandModifier(1) || !ReadsOnlyWrittenChannels(inst, k, t)) return false;
  if (t->Opcode() == IrOp::IrAndInt) {
    const uint32_t code = CompareConditionCode(c);
    // The compare will change its opcode and its result, so the and must be its only reader. The
    // range test on code guards the later table lookup.
    if (!SourceIsConstant(t, 2, kQuarter) || (inst->GetOperandAbs(k) && inst->Opcode() != IrOp::IrPhi) ||
        !c->info->IsIntCompare() || OpcodeCapFlag(compiler, c->Opcode(), 0x4000) ||
        !c->HasSingleUse(RuleCfg(compiler)) || code >= kFloatSetByCondition.size())
      return false;
    *out = {t, c, true};
    return true;
  }
  // An output shift of -1 halves the float set. The compare itself is left as it is, so it may
  // have other readers.
  if (t->Opcode() == IrOp::IrMovFloat && t->outputShift == -1 && c->info->IsFloatCompare()) {
    *out = {t, c, false};
    return true;
  }
  return false;
}

// (c1 & 0.25) + (c2 & 0.25): each compare gives 0.5 instead and the sum is
// halved. The add must have no shift of its own to keep the value.
bool FoldScaledCompareSum(IRInst* inst, Compiler* compiler) {
  // A sum that reads one term twice is refused: the first round would rewrite, and perhaps remove,
  // the term that the second round still needs.
  ScaledCompare terms[2];
  if (inst->outputShift != 0 || !MatchScaledCompare(inst, 1, compiler, &terms[0]) ||
      !MatchScaledCompare(inst, 2, compiler, &terms[1]) || terms[0].term == terms[1].term)
    return false;
  CountRule(compiler, RuleCounter::ScaledCompareSum);
  for (uint32_t k = 0; k < 2; ++k) {
    const ScaledCompare& t = terms[k];
    if (t.masked) {
      // The float set gives 1.0 and the shift makes it 0.5. The condition code is read from the
      // old integer opcode, before the change takes effect.
      t.compare->ChangeOpcode(kFloatSetByCondition[CompareConditionCode(t.compare)], compiler);
      t.compare->outputShift = -1;
    }
    // The term reads its compare plainly; the sum's own negate (or absolute
    // value) on the term stays with the compare.
    const uint32_t modifiers = inst->GetOperand(k + 1)->modifiers & (kModNegate | kModAbs);
    TakeOperandOf(inst, k + 1, t.term, 1, compiler);
    inst->GetOperand(k + 1)->modifiers = modifiers;
    if (t.masked) {
      // Other readers of the and still see 0.25 or 0.
      t.term->SetSource(2, nullptr, true, compiler);
      t.term->ChangeOpcode(IrOp::IrMovFloat, compiler);
      t.term->outputShift = -1;
    }
    // Only now has the sum stopped reading the term, so this is the earliest point at which it can
    // be dead.
    RemoveIfDead(t.term, compiler);
  }
  // Makes up for the doubled inputs. Two true masked compares gave 0.25 + 0.25 = 0.5; now they
  // give (0.5 + 0.5) / 2 = 0.5. A float set read past its halving move gives 1.0, which this
  // halves to the same 0.5.
  inst->outputShift = -1;
  return true;
}

// Channels that operand i of inst reads, as a flag per channel.
uint32_t ChannelsRead(const IRInst* inst, uint32_t i) {
  uint32_t read = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, c);
    // Selectors on channels that inst does not write are ignored, and so are values above 3, which
    // name no channel. If inst writes x and y and reads .zz, the result is 1 << 2 = 4.
    if (IsWrittenChannel(inst, c) && sel <= 3) read |= 1u << sel;
  }
  return read;
}

// Uses the same bit layout as ChannelsRead, so the two results can be compared directly: writing x
// and z gives 5.
uint32_t ChannelsWritten(const IRInst* inst) {
  uint32_t written = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (IsWrittenChannel(inst, c)) written |= 1u << c;
  return written;
}

// Readers beyond the defining instruction itself: the use count.
int32_t ExtraUses(const IRInst* inst, const CFG* cfg) { return inst->UseCount(cfg); }

// inst becomes mul-add (m.1, m.2, other) in place; m sits at operand k.
bool RebuildAsMulAdd(IRInst* inst, uint32_t k, IRInst* m, uint32_t mulAdd, Compiler* compiler) {
  // Copies are needed because the slots of inst are overwritten one by one; with k = 2, the addend
  // o sits in slot 1, where a goes.
  const IROperand a = *m->GetOperand(1), b = *m->GetOperand(2), o = *inst->GetOperand(3 - k);
  const uint32_t through = inst->GetOperandSwizzle(k);
  const bool abs = inst->GetOperandAbs(k), neg = inst->GetOperandNeg(k);
  HwLimits* chip = compiler->chip;
  // All three operands are checked before the first change, so a false return leaves inst as it
  // was and the caller can try another rule.
  if (!chip->CanPropagateThrough(inst, 1, a.source, a.number, static_cast<int32_t>(a.kind), compiler) ||
      !chip->CanPropagateThrough(inst, 2, b.source, b.number, static_cast<int32_t>(b.kind), compiler) ||
      !chip->CanPropagateThrough(inst, 3, o.source, o.number, static_cast<int32_t>(o.kind), compiler))
    return false;
  inst->ChangeOpcode(mulAdd, compiler);
  CopyOperandRecord(inst, 3, o, compiler);
  CopyOperandRecord(inst, 1, a, compiler);
  CopyOperandRecord(inst, 2, b, compiler);
  // inst read the product through its own swizzle, so each factor is now read through both. If
  // inst reads m.yyyy and m reads a.xzww, a is read as .zzzz.
  inst->SetOperandSwizzle(1, SwizzleCompose(a.swizzle, through));
  inst->SetOperandSwizzle(2, SwizzleCompose(b.swizzle, through));
  if (abs) {
    // |a * b| = |a| * |b|
    inst->GetOperand(1)->modifiers = kModAbs | (neg ? kModNegate : 0);
    inst->GetOperand(2)->modifiers = kModAbs;
  } else {
    // -(a * b) = (-a) * b, so one factor takes the negate. If a is already negated, the two
    // cancel.
    inst->SetOperandNeg(1, inst->GetOperandNeg(1) != neg);
  }
  // The product stays when another instruction still reads it, which FuseMulIntoAdd allows in some
  // cases.
  RemoveIfDead(m, compiler);
  return true;
}

// Chooses which multiply to fuse, then leaves the rewrite to RebuildAsMulAdd. Plain float
// multiplies are preferred, and the IEEE pair is tried only if neither operand is one. When both
// operands are multiplies, use counts decide between them.
bool FuseMulIntoAdd(IRInst* inst, Compiler* compiler) {
  const CFG* cfg = RuleCfg(compiler);
  const bool ieee =
      compiler->chip->AllowsOperandCombination(inst->outputShift, !compiler->IsOption(Option::IeeeFloatMode));
  uint32_t mul = IrOp::IrMulFloat, mulAdd = IrOp::IrMulAddFloat;
  // Captures mul by reference, so the same test looks for IEEE multiplies once mul is reassigned
  // below.
  auto isMul = [&](uint32_t k) {
    const IRInst* s = inst->GetSourceInst(k);
    return s && s->Opcode() == mul;
  };
  if (!isMul(1) && !isMul(2)) {
    if (!ieee) return false;
    mul = IrOp::IrMulIEEE, mulAdd = IrOp::IrMulAddIEEE;
    if (!isMul(1) && !isMul(2)) return false;
  }
  uint32_t k = isMul(1) ? 1 : 2;
  IRInst* m = inst->GetSourceInst(k);
  IRInst* o = inst->GetSourceInst(3 - k);
  const bool hasAlternative = k == 1 && isMul(2);
  if (IsSRWriter(m) || IsSRWriter(o)) return false;
  // Fusing a product that has other readers keeps the multiply alive beside the mul-add. With
  // three uses of m and one of o, o is fused instead and m becomes the addend.
  if (hasAlternative && ExtraUses(m, cfg) > 1 && ExtraUses(o, cfg) < ExtraUses(m, cfg)) {
    std::swap(m, o);
    k = 3 - k;
  }
  // The sum must read exactly the channels the multiply writes, no more and no fewer. A product
  // with several uses passes only if the sum has a single use and the addend has a plain register
  // result.
  auto usable = [&](IRInst* mm, IRInst* other, uint32_t kk) {
    return ChannelsRead(inst, kk) == ChannelsWritten(mm) && !HasSideLinks(mm) &&
           (ExtraUses(mm, cfg) <= 1 ||
            (!mm->TestFlag(17) && inst->HasSingleUse(cfg) && other && HasPlainRegisterResult(other)));
  };
  if (!usable(m, o, k)) {
    // The alternative must be usable in its own right.
    if (!hasAlternative || ExtraUses(o, cfg) != 1 || !usable(o, m, 3 - k)) return false;
    std::swap(m, o);
    k = 3 - k;
  }
  // Even when a shared product is usable, the multiply or the addend must have a single use by the
  // checked count. o can be null here, hence the guard.
  if (!m->HasSingleUseChecked(cfg) && !(o && o->HasSingleUseChecked(cfg))) return false;
  if (!RebuildAsMulAdd(inst, k, m, mulAdd, compiler)) return false;
  CountRule(compiler, RuleCounter::MulIntoAdd);
  return true;
}

// Second attempt after FuseMulIntoAdd has declined. It insists on a single use of the product but
// accepts a sum that reads just some of the channels the multiply writes. The IEEE choice is made
// per operand, not for the pair.
bool FuseMulIntoAddInPlace(IRInst* inst, Compiler* compiler) {
  const CFG* cfg = RuleCfg(compiler);
  const bool ieee =
      compiler->chip->AllowsOperandCombination(inst->outputShift, !compiler->IsOption(Option::IeeeFloatMode));
  for (uint32_t k = 1; k <= 2; ++k) {
    IRInst* m = inst->GetSourceInst(k);
    if (!m || (m->Opcode() != IrOp::IrMulFloat && !(ieee && m->Opcode() == IrOp::IrMulIEEE))) continue;
    if (!m->HasSingleUse(cfg) || !ReadsOnlyWrittenChannels(inst, k, m) || HasSideLinks(m) || IsSRWriter(m) ||
        (inst->GetOperandAbs(k) && inst->Opcode() != IrOp::IrPhi))
      continue;
    // The result is returned directly, so if the target refuses this operand the other one is not
    // tried.
    return RebuildAsMulAdd(inst, k, m, m->Opcode() == IrOp::IrMulFloat ? IrOp::IrMulAddFloat : IrOp::IrMulAddIEEE,
                           compiler);
  }
  return false;
}

// The orders in which the three selectors of x.a + x.b + x.c are offered.
constexpr std::array<std::array<uint8_t, 3>, 6> kSelectorOrders{{
    {{0, 1, 2}}, {{0, 2, 1}}, {{2, 1, 0}}, {{2, 0, 1}}, {{1, 2, 0}}, {{1, 0, 2}},
}};

// (x.a + x.b) + x.c becomes dot3(x.abc, 1.0). The channel-use bytes are
// taken as the instructions' written channels.
bool SumOfChannelsToDot3(IRInst* inst, Compiler* compiler) {
  // A dot product yields one scalar, so the sum must write a single channel.
  const int32_t ci = WriteMaskSingleChannel(inst->GetWriteMask());
  if (ci < 0) return false;
  for (uint32_t k = 1; k <= 2; ++k) {
    IRInst* a = inst->GetSourceInst(k);
    IRInst* x = inst->GetSourceInst(3 - k);
    const int32_t ca = a ? WriteMaskSingleChannel(a->GetWriteMask()) : -1;
    // The inner add must read x twice and pass its value on unchanged: a clamp or shift between
    // the two adds could not be expressed in one dot product. Its single use means it can go away
    // afterwards.
    if (!a || a->Opcode() != IrOp::IrAddFloat || ca < 0 || !a->HasSingleUse(RuleCfg(compiler)) || IsSRWriter(a) || !x ||
        a->GetSourceInst(1) != x || a->GetSourceInst(2) != x || a->clamp || a->outputShift || a->GetOperandAbs(1) ||
        a->GetOperandAbs(2) || inst->GetOperandAbs(3 - k) || inst->HasOperandModifier(k) ||
        !ReadsOnlyWrittenChannels(inst, k, a))
      continue;
    // One negate on the vector covers all three terms: -x.a - x.b - x.c = dot3(-x.abc, 1.0). Mixed
    // signs would need a literal other than plain 1.0, so they are skipped.
    const bool neg = inst->GetOperandNeg(3 - k);
    if (a->GetOperandNeg(1) != neg || a->GetOperandNeg(2) != neg) continue;
    const auto cau = static_cast<uint32_t>(ca), ciu = static_cast<uint32_t>(ci);
    // Each selector is taken at the channel its own add writes. For a.y = x.x + x.y and inst.x =
    // a.y + x.z this gives 0, 1, 2.
    const std::array<uint32_t, 3> sel{a->GetOperandSwizzleByte(1, cau), a->GetOperandSwizzleByte(2, cau),
                                      inst->GetOperandSwizzleByte(3 - k, ciu)};
    if (sel[0] > 3 || sel[1] > 3 || sel[2] > 3) continue;
    uint32_t accepted = 0;
    // The order of the terms does not matter to the sum, so any permutation the chip accepts will
    // do. All six are offered to QueryTrueF before any goes to QueryTrueE. For selectors 2, 0, 1
    // the order {1, 2, 0} yields x, y, z.
    for (int pass = 0; pass < 2 && !accepted; ++pass) {
      for (const auto& order : kSelectorOrders) {
        const uint32_t s = PackChannels(sel[order[0]], sel[order[1]], sel[order[2]], kSelectorUnused);
        if (pass == 0 ? compiler->chip->QueryTrueF(s) : compiler->chip->QueryTrueE(s)) {
          accepted = s;
          break;
        }
      }
    }
    if (!accepted) return false;
    // Copied from the outer add before slot 1 is overwritten; the accepted swizzle then replaces
    // its single selector.
    IROperand xs = *inst->GetOperand(3 - k);
    xs.swizzle = accepted;
    xs.modifiers = neg ? kModNegate : 0;
    CopyOperandRecord(inst, 1, xs, compiler);
    // The literal is read plainly at every position the dot product reads.
    inst->SetSource(2, nullptr, true, compiler);
    inst->ResetOperand(2, compiler);
    inst->SetOperandSwizzle(2, kIdentitySwizzle);
    inst->ChangeOpcode(IrOp::IrDot3, compiler);
    SetSourceLiteralFloat(inst, RuleCfg(compiler), 2, 1.0f, 1.0f, 1.0f, 1.0f);
    RemoveIfDead(a, compiler);
    return true;
  }
  return false;
}

// add(mov(x) << k, y) becomes x * 2^k + y.
bool ShiftedMoveIntoMulAdd(IRInst* inst, Compiler* compiler) {
  if (inst->outputShift) return false;
  const uint32_t mask = inst->GetWriteMask();
  for (uint32_t i = 1; i <= 2; ++i) {
    IRInst* mv = inst->GetSourceInst(i);
    // A channel the move leaves unwritten holds an older value, not its source's.
    if (!mv || !(mv->info->FlagByte(19) & 0x20) || mv->clamp || HasPredicateOperand(mv) || !mv->outputShift ||
        IsSRWriter(mv) || !ReadsOnlyWrittenChannels(inst, i, mv))
      continue;
    KnownValueRecord scale{};
    // The shift as a factor, in float bits: a shift of -1 gives 0.5 and a shift of 2 gives 4.0.
    for (uint32_t c = 0; c < 4; ++c) scale.values[c] = std::bit_cast<uint32_t>(std::ldexp(1.0f, mv->outputShift));
    IRInst* literal = compiler->chip->FindReplicatedSource(RuleCfg(compiler), reinterpret_cast<const uint32_t*>(&scale),
                                                           IdentitySwizzleForMask(mask));
    // Without an instruction to supply the factor, this move cannot be folded, but the other
    // operand may still match.
    if (!literal) continue;
    const IROperand x = *mv->GetOperand(1), y = *inst->GetOperand(3 - i);
    HwLimits* chip = compiler->chip;
    if (!chip->CanPropagateThrough(inst, 1, x.source, x.number, static_cast<int32_t>(x.kind), compiler) ||
        !chip->CanPropagateThrough(inst, 2, literal, literal->ops[0].number,
                                   static_cast<int32_t>(literal->ops[0].kind), compiler) ||
        !chip->CanPropagateThrough(inst, 3, y.source, y.number, static_cast<int32_t>(y.kind), compiler))
      return false;
    const uint32_t through = inst->GetOperandSwizzle(i);
    // Under the add's absolute value the move's own negate disappears.
    const bool neg = inst->GetOperandAbs(i) ? inst->GetOperandNeg(i)
                                            : inst->GetOperandNeg(i) != ((x.modifiers & kModNegate) != 0);
    // An absolute value from either the add or the move ends up on x. The scale is a positive
    // power of two, so |x * 2^k| = |x| * 2^k and the literal needs no modifier.
    const bool abs = inst->GetOperandAbs(i) || (x.modifiers & kModAbs) != 0;
    inst->ChangeOpcode(IrOp::IrMulAddFloat, compiler);
    CopyOperandRecord(inst, 3, y, compiler);
    TakeOperandThrough(inst, 1, mv, 1, through, compiler);
    // Replaces whatever modifiers came with the operand, since neg and abs already combine those
    // of the move and the add.
    inst->GetOperand(1)->modifiers = (neg ? kModNegate : 0) | (abs ? kModAbs : 0);
    const IROperand lit{nullptr, literal, literal->ops[0].number, literal->ops[0].kind,
                        IdentitySwizzleForMask(mask), 0};
    CopyOperandRecord(inst, 2, lit, compiler);
    // The literal now provides every channel the multiply-add reads.
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t sel = ChannelByte(lit.swizzle, c);
      if (sel <= 3) literal->SetWriteMaskByte(sel, kMaskWrite);
    }
    RemoveIfDead(mv, compiler);
    return true;
  }
  return false;
}

// (a * b + c * d) + e becomes a * b + (c * d + e): the add moves into the
// inner multiply, and the outer add becomes a move.
bool NestMulAddChain(IRInst* inst, Compiler* compiler) {
  const CFG* cfg = RuleCfg(compiler);
  if (inst->clamp) return false;
  for (uint32_t k = 1; k <= 2; ++k) {
    IRInst* p = inst->GetSourceInst(k);
    IRInst* e = inst->GetSourceInst(3 - k);
    // p will deliver the whole sum, so inst must be its only reader. An absolute value on r is
    // refused because |c * d| + e is not |c * d + e|.
    if (!p || !e || p->Opcode() != IrOp::IrMulAddFloat || inst->HasOperandModifier(k) ||
        !ReadsOnlyWrittenChannels(inst, k, p) || !p->HasSingleUse(cfg) || IsSRWriter(p) || HasSideLinks(p) ||
        p->GetOperandAbs(3))
      continue;
    IRInst* r = p->GetSourceInst(3);
    // r will take e as its addend, so e must be computed before r. A clamp or shift on r would act
    // on c * d + e instead of on c * d.
    if (!r || r->Opcode() != IrOp::IrMulFloat || !r->HasSingleUse(cfg) || r->clamp || r->outputShift ||
        !ReadsOnlyWrittenChannels(p, 3, r) || !e->IsBefore(r))
      continue;
    // Each channel of r must be reached from exactly one channel of inst.
    uint32_t eSwizzle = kSwizzleNone, reached = 0;
    bool ok = true;
    for (uint32_t c = 0; c < 4 && ok; ++c) {
      if (!IsWrittenChannel(inst, c)) continue;
      // Follows channel c of inst through p to the channel of r that feeds it, and puts e's
      // selector there. If inst.x reads p.y and e.w, and p.y reads r.z, then r.z must add e.w. The
      // value 4 marks a broken path.
      const uint32_t sp = inst->GetOperandSwizzleByte(k, c);
      const uint32_t sr = sp <= 3 ? p->GetOperandSwizzleByte(3, sp) : 4;
      // Two channels of inst that share a channel of r could need different channels of e, and r
      // has room for one.
      ok = sr <= 3 && !(reached & (1u << sr));
      if (ok) {
        reached |= 1u << sr;
        eSwizzle = WithChannelByte(eSwizzle, sr, inst->GetOperandSwizzleByte(3 - k, c));
      }
    }
    // A written channel of r that was not reached would have no selector for e.
    if (!ok || reached != ChannelsWritten(r)) continue;
    IROperand er = *inst->GetOperand(3 - k);
    er.swizzle = eSwizzle;
    // p subtracts r: then r must subtract e.
    if (p->GetOperandNeg(3)) er.modifiers ^= kModNegate;
    r->ChangeOpcode(IrOp::IrMulAddFloat, compiler);
    CopyOperandRecord(r, 3, er, compiler);
    // Saved before the sources are detached. The move reads its value from slot 1, so when p sat
    // in slot 2 its operand, swizzle included, has to be carried over.
    const IROperand keep = *inst->GetOperand(k);
    inst->SetSource(3 - k, nullptr, true, compiler);
    if (k != 1) {
      CopyOperandRecord(inst, 1, keep, compiler);
      inst->SetSource(2, nullptr, true, compiler);
    }
    inst->ChangeOpcode(IrOp::IrMovFloat, compiler);
    return true;
  }
  return false;
}

bool AddOfDot3ToDp3Add(IRInst* inst, Compiler* compiler) {
  // A dot product gives one scalar, so both the dot and the addend must be read as a single
  // replicated channel.
  if (!IsReplicateSwizzle(inst->GetOperandSwizzle(1)) || !IsReplicateSwizzle(inst->GetOperandSwizzle(2)))
    return false;
  for (uint32_t k = 1; k <= 2; ++k) {
    IRInst* d = inst->GetSourceInst(k);
    IRInst* other = inst->GetSourceInst(3 - k);
    if (!d || d->Opcode() != IrOp::IrDot3 || !ChainLinkAllowed(inst, k, d, compiler) || IsSRWriter(d) ||
        IsSRWriter(other) || !ReadsOnlyWrittenChannels(inst, k, d))
      continue;
    const IROperand a = *d->GetOperand(1), b = *d->GetOperand(2);
    IROperand c = *inst->GetOperand(3 - k);
    c.swizzle = SwizzleFillUnused(c.swizzle);
    inst->ChangeOpcode(IrOp::IrDp3Add, compiler);
    // The vectors a and b keep their own swizzles, unlike in RebuildAsMulAdd: the dot product
    // reads three channels of each whatever channel inst writes. The addend is written first
    // because a or b may take its old slot.
    CopyOperandRecord(inst, 3, c, compiler);
    CopyOperandRecord(inst, 1, a, compiler);
    CopyOperandRecord(inst, 2, b, compiler);
    RemoveIfDead(d, compiler);
    return true;
  }
  return false;
}

}  // namespace

// Tries the rules in a fixed order. Returns 1 for a folded compare sum or a reassociated chain, 2
// or 3 for a nested multiply-add chain, and 0 otherwise, including when one of the other rules
// changed inst in place.
uint32_t RewriteAddFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  const uint32_t result =
      compiler->IsOption(Option::CompareResultRewrites) && FoldScaledCompareSum(inst, compiler) ? 1 : 0;
  if (!compiler->IsOption(Option::FloatAddMulRewrites) || inst->TestFlag(kFlagNoRewrite) || result) return result;
  if (!compiler->UseHwDenormHandlingFor(inst) && operand <= inst->NumSources()) {
    // A chain reached from a user of its own opcode is that user's to reassociate.
    if (!(user && user->Opcode() == inst->Opcode()) && ReassociateChain(user, operand, inst, compiler)) return 1;
    for (uint32_t f = 1; f <= 2; ++f) {
      const IRInst* s = inst->GetSourceInst(f);
      // Absolute values are not allowed through, as |a + b| is not |a| + |b|, but a negate is: -(a
      // + b) = -a + -b. The pull leaves inst an add, so the rules below still apply to it.
      if (s && s->Opcode() == inst->Opcode()) PullConstantAcross(inst, f, false, true, compiler);
    }
  }
  // The first success must end the chain: each of these rules gives inst another opcode, and the
  // later ones take for granted that it is still a two-operand add.
  if (FuseMulIntoAdd(inst, compiler) ||
      (compiler->IsOption(Option::FuseMulIntoAddInPlace) && FuseMulIntoAddInPlace(inst, compiler)) ||
      (compiler->IsOption(Option::SumOfChannelsToDot3) && SumOfChannelsToDot3(inst, compiler)) ||
      ShiftedMoveIntoMulAdd(inst, compiler))
    return result;
  // Regrouping a float sum can change its rounding, so the general reassociation option must be on
  // as well.
  if (compiler->IsOption(Option::NestMulAddChain) && compiler->IsOption(Option::FloatReassociation) &&
      NestMulAddChain(inst, compiler))
    return HasPredicateOperand(inst) ? 2 : 3;
  if (compiler->IsOption(Option::AddOfDot3ToDp3Add)) AddOfDot3ToDp3Add(inst, compiler);
  return result;
}

}  // namespace orv::sc
