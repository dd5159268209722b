/*
 * Turns an if construct into straight-line code by emptying its blocks into the block ahead of the
 * header and rewriting the footer's phis as selects. `OneSourceZeroTest` fills in the zero sense
 * and type that `CollapseIfIntoSelects` takes as its condition, and `SelectTargetBlock` names the
 * receiving block or refuses it. Instructions move first and the region is deleted last, so only
 * what was left behind goes with it.
 */
#include "sc/opt/if_selects.h"

#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/peephole/rewrite_services.h"
#include "sc/opt/simplify_ifs.h"

namespace orv::sc {

namespace {

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock); }

struct ZeroTest {
  uint32_t code;
  bool thenOnZero;
  bool integer;
};
// Even codes take the then side on zero and odd ones on non-zero; 0 and 1 test floats, 6 to 9
// integers.
constexpr ZeroTest kZeroTests[] = {
    {0, true, false}, {1, false, false}, {6, true, true}, {7, false, true}, {8, true, true}, {9, false, true},
};

// Moving an instruction relinks its list node, so the collapse walks this copy rather than the
// block's own list.
std::vector<IRInst*> LiveInsts(const Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (Live(i)) out.push_back(i);
  return out;
}

// Appending stamps the current IL position; the moved code keeps its own.
void MoveToEnd(IRInst* i, Block* p) {
  const int32_t position = i->ilPosition;
  if (i->flags[0] & kInstInBlock) i->DListNode::Unlink();
  p->Append(i);
  i->flags[0] |= kInstInBlock;
  i->ilPosition = position;
}

void Untrack(CFG* cfg, IRInst* i) {
  if (cfg->IsTracked(i)) cfg->UntrackInstruction(i);
  i->flags[0] &= ~kInstTracked;
}

}  // namespace

// Leaves `out` untouched for a code outside the table, and never writes `negatedAbsolute`.
bool OneSourceZeroTest(uint32_t code, IfSelectCondition* out) {
  for (const ZeroTest& t : kZeroTests)
    if (t.code == code) {
      out->thenOnZero = t.thenOnZero;
      out->integer = t.integer;
      return true;
    }
  return false;
}

Block* SelectTargetBlock(const IfHeader* h) {
  if (h->NumPredecessors() != 1) return nullptr;
  Block* p = h->Predecessor(0);
  if (!p || p->NumSuccessors() != 1 || p->IsIfHeader() || p->IsLoopHeader() || p->IsJumpTableHeader() ||
      p->IsExit() || p->IsBreak() || p->IsContinue())
    return nullptr;
  return p;
}

bool CollapseIfIntoSelects(CFG* cfg, IfHeader* h, const IfSelectCondition& condition) {
  Compiler* c = cfg->compiler;
  IRInst* cond = h->condition;
  IfFooter* f = h->footer;
  Block* t = h->thenBlock;
  Block* e = h->elseBlock;
  Block* p = SelectTargetBlock(h);
  if (!p || !cond || !f) return false;
  const bool twoSources = cond->Opcode() == IrOp::IrCmp2;
  if (twoSources && CompareConditionCode(cond) >= kSetCompareCodeCount) return false;
  const uint32_t thenOperand = f->Predecessor(0) == t ? 1 : 2;
  const std::vector<IRInst*> footer = LiveInsts(f);

  // The header's other results go first, since the condition and the branch code may read them.
  for (IRInst* i : LiveInsts(h))
    if (i != cond) MoveToEnd(i, p);
  IRInst* select;
  uint32_t swizzle;
  Untrack(cfg, cond);
  if (twoSources) {
    if (!ConvertToSetCompare(cond, c)) return false;
    MoveToEnd(cond, p);
    select = cond;
    swizzle = 0;  // the set-compare writes x
  } else {
    // The condition goes with the region; its source stays for the selects.
    select = cond->GetSourceInst(1);
    const uint32_t channel = ChannelByte(cond->GetOperandSwizzle(1), 0);
    // One channel is repeated in all four bytes: channel 2 gives 0x02020202, and a selector above
    // 3 falls back to channel 0.
    swizzle = (channel > 3 ? 0u : channel) * 0x01010101u;
  }
  const bool thenOnZero = !twoSources && condition.thenOnZero;
  const bool integer = !twoSources && condition.integer;
  for (Block* side : {t, e})
    for (IRInst* i : LiveInsts(side)) MoveToEnd(i, p);
  for (IRInst* i : footer) {
    if (i->Opcode() != IrOp::IrPhi) {
      MoveToEnd(i, p);
      continue;
    }
    // Source 1 is the value where the condition is non-zero.
    const uint32_t nonZeroOperand = thenOnZero ? 3 - thenOperand : thenOperand;
    // With the then-block as predecessor 0, `thenOperand` is 1; if the then side is taken on zero,
    // the non-zero value is operand 2 and the two are swapped.
    if (nonZeroOperand != 1) std::swap(i->ops[1], i->ops[2]);
    if (!MakeConditionalSelect(i, select, swizzle, c, integer)) continue;
    if (condition.negatedAbsolute && !integer && i->Opcode() == IrOp::IrCndEFloat) {
      // -|v| >= 0 holds exactly where v is zero (and not for NaN either).
      i->SetOpcodeInfo(IrOp::IrCndGEFloat, c);
      i->SetOperandNeg(1, true);
      i->SetOperandAbs(1, true);
    }
    MoveToEnd(i, p);
  }
  DeleteRegionInstructions(cfg, h, f);
  RemoveRegion(cfg, h, f);
  return true;
}

}  // namespace orv::sc
