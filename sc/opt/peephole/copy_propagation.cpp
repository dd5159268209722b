#include "sc/opt/peephole/copy_propagation.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

bool IsMoveOp(const IRInst* q) { return q && q->info && q->info->Has(OpProp::IsMove); }
bool Writes(uint32_t mask, uint32_t c) { return ChannelByte(mask, c) == kMaskWrite; }
bool Reads(uint32_t swizzle, uint32_t c) {
  for (uint32_t p = 0; p < 4; ++p)
    if (ChannelByte(swizzle, p) == c) return true;
  return false;
}

bool Disjoint(uint32_t a, uint32_t b) {
  for (uint32_t c = 0; c < 4; ++c)
    if (Writes(a, c) && Writes(b, c)) return false;
  return true;
}

// A move with nothing of its own: no clamp, shift, side links, operand
// modifier, constant channels or register class.
bool IsBareMove(const IRInst* m) {
  return !HasSideLinks(m) && !m->HasOperandModifier(1) && !HasPartialWrite(m) && GetSourceKindClass(m, 0) == 0;
}

bool UnderLimit(const CFG* cfg) { return cfg->copyPropagations < cfg->compiler->copyPropagationLimit; }

void DropIfDead(IRInst* m, CFG* cfg) {
  if (!(m->flags[0] & kInstTracked)) RemoveIfDead(m, cfg->compiler);
}

// m is predicated by p, which writes other channels and keeps m's source in
// the rest: m's value is p's.
bool ShortcutChain(IRInst* user, uint32_t i, IRInst* m, CFG* cfg) {
  IRInst* s = m->GetSourceInst(1);
  IRInst* p = m->GetPredicateSource();
  if (!s || !p || p == m || !IsBareMove(m) || FixedSources(m) != 1 ||
      !IsIdentitySwizzle(m->GetOperandSwizzle(1)) || !Disjoint(p->GetWriteMask(), m->GetWriteMask()) ||
      !HasPredicateOperand(p) || p->GetPredicateSource() != s)
    return false;
  // p keeps s unswizzled in the channels m writes, and m keeps p in place
  // (or not at all) in the rest: then m and p agree in every channel.
  const uint32_t pz = p->GetOperandSwizzle(static_cast<uint32_t>(p->sourceCount));
  const uint32_t mz = m->GetOperandSwizzle(static_cast<uint32_t>(m->sourceCount));
  for (uint32_t c = 0; c < 4; ++c) {
    if (Writes(m->GetWriteMask(), c) ? ChannelByte(pz, c) != c
                                     : ChannelByte(mz, c) != c && ChannelByte(mz, c) != kSelectorUnused)
      return false;
  }
  RelinkSource(user, i, p, cfg);
  ++cfg->copyPropagations;
  DropIfDead(m, cfg);
  return true;
}

// The user's predicate operand is m, a plain copy of s: it keeps s itself.
bool PropagateIntoPredicate(IRInst* user, uint32_t i, IRInst* m, CFG* cfg) {
  IRInst* s = m->GetSourceInst(1);
  if (!s || HasPredicateOperand(m) || !IsBareMove(m) || FixedSources(m) != 1 || !HasPlainRegisterResult(s) ||
      !IsIdentitySwizzle(m->GetOperandSwizzle(1)))
    return false;
  Compiler* compiler = cfg->compiler;
  const uint32_t keptZ = user->GetOperandSwizzle(i);
  bool keptInPlace = true;
  for (uint32_t c = 0; c < 4; ++c)
    keptInPlace = keptInPlace && (ChannelByte(keptZ, c) == c || ChannelByte(keptZ, c) == kSelectorUnused);
  if (m->HasSingleUse(cfg) && keptInPlace && IsMoveOp(user) && FixedSources(user) == 1 && user->GetSourceInst(1) == s &&
      user->clamp == m->clamp && user->outputShift == m->outputShift &&
      user->GetOperand(1)->modifiers == m->GetOperand(1)->modifiers) {
    // Both write channels of s: one move writes them all.
    // The channels m wrote read m's selectors, whatever the user's swizzle
    // held there.
    uint32_t z = user->GetOperandSwizzle(1);
    FillUnusedSelectors(&z, m->GetOperandSwizzle(1));
    for (uint32_t c = 0; c < 4; ++c)
      if (Writes(m->GetWriteMask(), c) && !Writes(user->GetWriteMask(), c))
        z = WithChannelByte(z, c, m->GetOperandSwizzleByte(1, c));
    user->ops[0].swizzle = WriteMaskUnion(user->GetWriteMask(), m->GetWriteMask());
    user->SetOperandSwizzle(1, z);
    ReleaseSource(user, i, cfg);
    --user->sourceCount;
    user->flags[0] &= ~kInstPredicateLast;
  } else {
    RelinkSource(user, i, s, cfg);
  }
  ++cfg->copyPropagations;
  DropIfDead(m, cfg);
  (void)compiler;
  return true;
}

constexpr uint32_t kIntegerSelects[] = {IrOp::IrCndEInt, IrOp::IrCndGTInt, IrOp::IrCndGEInt};

bool IsIntegerSelect(const IRInst* inst) {
  for (uint32_t op : kIntegerSelects)
    if (inst->Opcode() == op) return true;
  return false;
}

}  // namespace

bool PropagateCopySource(IRInst* user, uint32_t i, IRInst* m, uint32_t y, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  HwLimits* chip = compiler->chip;
  IRInst* s = m->GetSourceInst(1);
  if (!s || !chip || (m->flags[0] & kInstTracked) || (user->info->FlagByte(19) & 0x10)) return false;
  // Ordering sources of m would have to follow it into the user.
  if (FixedSources(m) != 1 || (HasPredicateOperand(m) && m->sourceCount != 2)) return false;
  // An index register is read in its own block only.
  if (WritesIndexReg(s) && s->block != user->block) return false;
  const uint32_t z = SwizzleCompose(y, user->GetOperandSwizzle(i));
  if (!chip->CanFoldIntoSource(user, static_cast<int32_t>(i), z, 0)) return false;
  const bool userAbs = user->GetOperandAbs(i);
  const bool abs = userAbs || m->GetOperandAbs(1);
  const bool neg = (!userAbs && m->GetOperandNeg(1)) != user->GetOperandNeg(i);
  if (!chip->CanPropagateThrough(user, static_cast<int32_t>(i), s, abs, neg, compiler)) return false;
  // An integer select moves its sources as bit patterns: a float negate or
  // absolute value cannot ride along as a source modifier.
  if ((abs || neg) && IsIntegerSelect(user)) return false;
  RelinkSource(user, i, s, cfg);
  user->SetOperandSwizzle(i, z);
  user->SetOperandAbs(i, abs);
  user->SetOperandNeg(i, neg);
  ++cfg->copyPropagations;
  DropIfDead(m, cfg);
  return true;
}

bool PropagateMoveIntoUse(IRInst* user, uint32_t i, IRInst* m, CFG* cfg, bool* propagated) {
  if (!user || !m || !IsMoveOp(m) || !RegKindFlagBit0(ResultKind(m)) || !UnderLimit(cfg) || i == 0 ||
      i > static_cast<uint32_t>(user->sourceCount) || user->GetSourceInst(i) != m || user == m)
    return false;
  const bool predicateOperand = HasPredicateOperand(user) && i == static_cast<uint32_t>(user->sourceCount);
  if (HasPredicateOperand(m) && ShortcutChain(user, i, m, cfg)) return true;
  if (predicateOperand) return PropagateIntoPredicate(user, i, m, cfg);
  IRInst* s = m->GetSourceInst(1);
  if (!s || HasSideLinks(m) || HasPartialWrite(m) || GetSourceKindClass(m, 0) != 0 || FixedSources(m) != 1)
    return false;
  const bool phiUser = user->Opcode() == IrOp::IrPhi;
  if (phiUser &&
      (!IsIdentitySwizzle(m->GetOperandSwizzle(1)) || !HasPlainRegisterResult(s) || m->HasOperandModifier(1)))
    return false;
  const uint8_t b16 = user->info->FlagByte(16), b19 = user->info->FlagByte(19);
  if (!((b19 & 0x0a) && i == 2) && (b16 & 0x20) && RegKindFlagBit7(ResultKind(s))) return false;
  uint32_t y = m->GetOperandSwizzle(1);
  const uint32_t mask = m->GetWriteMask();
  const uint32_t read = user->GetOperandSwizzle(i);
  if (HasPredicateOperand(m)) {
    IRInst* h = m->GetPredicateSource();
    const bool keepsSource = h == s && !m->HasOperandModifier(1);
    if (!keepsSource && (!IsMoveOp(h) || FixedSources(h) != 1 || h->GetSourceInst(1) != s ||
                         h->GetOperand(1)->modifiers != m->GetOperand(1)->modifiers || HasSideLinks(h)))
      return false;
    const uint32_t keptZ = m->GetOperandSwizzle(static_cast<uint32_t>(m->sourceCount));
    for (uint32_t c = 0; c < 4; ++c) {
      if (Writes(mask, c) || !Reads(read, c)) continue;
      // m keeps h's own channel there.
      if (ChannelByte(keptZ, c) != c && ChannelByte(keptZ, c) != kSelectorUnused) return false;
      if (keepsSource) {
        y = WithChannelByte(y, c, c);
        continue;
      }
      if (!Writes(h->GetWriteMask(), c)) return false;
      y = WithChannelByte(y, c, h->GetOperandSwizzleByte(1, c));
    }
    if (phiUser && !IsIdentitySwizzle(y)) return false;
  }
  // Channels the user reads that m leaves unwritten carry nothing: a user
  // with an output of its own stops writing the channels that read them,
  // keeping the rest (it never gains a channel).
  uint32_t narrowed = user->GetWriteMask();
  if (!HasPredicateOperand(m) && (user->flags[0] & 0x2)) {
    bool unwritten = false;
    for (uint32_t c = 0; c < 4; ++c) unwritten |= Reads(read, c) && !Writes(mask, c);
    if (unwritten) narrowed = WriteMaskIntersect(narrowed, mask);
    if (WriteMaskFirstChannel(narrowed) < 0) return false;
  }
  const uint32_t before = user->GetWriteMask();
  user->ops[0].swizzle = narrowed;
  if (!PropagateCopySource(user, i, m, y, cfg)) {
    user->ops[0].swizzle = before;
    return false;
  }
  if (propagated) *propagated = true;
  return true;
}

}  // namespace orv::sc
