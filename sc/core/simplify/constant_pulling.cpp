// Constant pulling: (x op c1) op c2 becomes (c2 op c1) op x, so that the two
// constants meet under one instruction for later folding.
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Instructions of class A (opcode flag byte 18 bit 4) and constant definitions.
bool IsClassA(const IRInst* inst) { return inst && (inst->info->FlagByte(18) & 0x10); }

// Which of d's operands stays when both read replicated channels; 0: give up.
uint32_t StayingOperand(const IRInst* d, const IRInst* q, const CFG* cfg) {
  const IRInst* s1 = d->GetSourceInst(1);
  const IRInst* s2 = d->GetSourceInst(2);
  const bool a1 = IsClassA(s1), a2 = IsClassA(s2);
  if (a1 != a2) return a1 ? 1 : 2;
  if (!IsClassA(q)) return 0;
  if (!a1) {
    const bool b1 = IsConstDef(s1), b2 = IsConstDef(s2);
    return b1 == b2 ? 0 : (b1 ? 1 : 2);
  }
  const bool u1 = s1->HasSingleUse(cfg), u2 = s2->HasSingleUse(cfg);
  if (!q->HasSingleUse(cfg) || u1 == u2) return 0;
  return u1 ? 1 : 2;
}

uint32_t AtX(int32_t selector) { return PackChannels(static_cast<uint32_t>(selector), 4, 4, 4); }

}  // namespace

bool PullConstantAcross(IRInst* o, uint32_t f, bool absAllowed, bool negPushed, Compiler* compiler) {
  const CFG* cfg = RuleCfg(compiler);
  const uint32_t h = 3 - f;
  IRInst* d = o->GetSourceInst(f);
  IRInst* q = o->GetSourceInst(h);
  if (!compiler->IsOption(Option::ReassociateConstants) || !d || !q || !d->HasSingleUse(cfg) || HasSideLinks(d) ||
      (o->GetOperandAbs(f) && !absAllowed) || !IsReplicateSwizzle(o->GetOperandSwizzle(h)) ||
      !ReadsOnlyWrittenChannels(o, f, d) || !(IsConstDef(q) || IsClassA(q)))
    return false;
  const bool rep1 = IsReplicateSwizzle(d->GetOperandSwizzle(1)), rep2 = IsReplicateSwizzle(d->GetOperandSwizzle(2));
  if (!rep1 && !rep2) return false;
  const uint32_t stay = rep1 != rep2 ? (rep1 ? 1 : 2) : StayingOperand(d, q, cfg);
  if (!stay) return false;
  const uint32_t move = 3 - stay;
  IROperand m = *d->GetOperand(move);
  IROperand qr = *o->GetOperand(h);
  HwLimits* chip = compiler->chip;
  if (!chip->CanPropagateThrough(o, static_cast<int32_t>(h), m.source, m.number, static_cast<int32_t>(m.kind),
                                 compiler) ||
      !chip->CanPropagateThrough(d, static_cast<int32_t>(move), qr.source, qr.number, static_cast<int32_t>(qr.kind),
                                 compiler))
    return false;

  // |d| moves onto both of d's operands; for a sum, so does -d.
  if (o->GetOperandAbs(f)) {
    for (uint32_t i = 1; i <= 2; ++i) d->GetOperand(i)->modifiers = kModAbs;
    o->SetOperandAbs(f, false);
  }
  if (negPushed && o->GetOperandNeg(f)) {
    for (uint32_t i = 1; i <= 2; ++i) d->SetOperandNeg(i, !d->GetOperandNeg(i));
    o->SetOperandNeg(f, false);
  }
  m = *d->GetOperand(move);
  const uint32_t written = WrittenChannelFlags(o->GetWriteMask());
  const int32_t stayed = ReplicatedSelector(d->GetOperandSwizzle(stay));
  const int32_t constant = ReplicatedSelector(qr.swizzle);
  m.swizzle = SwizzleKeepFlagged(SwizzleCompose(m.swizzle, o->GetOperandSwizzle(f)), written);
  CopyOperandRecord(o, h, m, compiler);
  o->SetOperandSwizzle(f, SwizzleKeepFlagged(0, written));
  qr.swizzle = AtX(constant);
  CopyOperandRecord(d, move, qr, compiler);
  d->SetOperandSwizzle(stay, AtX(stayed));
  d->SetOperandSwizzle(0, kWriteX);
  // d now reads q, which may be made after d's old place.
  DListNode* node = d;
  node->Unlink();
  node->InsertBefore(o);
  d->block = o->block;
  CountRule(compiler, RuleCounter::ConstantPull);
  return true;
}

}  // namespace orv::sc
