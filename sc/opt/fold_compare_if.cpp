#include "sc/opt/fold_compare_if.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/classify_ifs.h"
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
constexpr ZeroTest kZeroTests[] = {
    {0, true, false}, {1, false, false}, {6, true, true}, {7, false, true}, {8, true, true}, {9, false, true},
};

const ZeroTest* FindZeroTest(uint32_t code) {
  for (const ZeroTest& t : kZeroTests)
    if (t.code == code) return &t;
  return nullptr;
}

bool IsUnmodifiedMove(const IRInst* i) {
  return i->Opcode() == IrOp::IrMovFloat && !i->HasOperandModifier(1) && !HasSideLinks(i) &&
         !(i->flags[0] & kInstPredicateLast) && !HasPartialWrite(i);
}

std::vector<IRInst*> LiveInsts(const Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (Live(i)) out.push_back(i);
  return out;
}

// Keeps the instruction's IL position (appending stamps the current one).
void MoveToEnd(IRInst* i, Block* p) {
  const int32_t position = i->ilPosition;
  if (i->flags[0] & kInstInBlock) i->DListNode::Unlink();
  p->Append(i);
  i->flags[0] |= kInstInBlock;
  i->ilPosition = position;
}

}  // namespace

void FoldCompareIf(CFG* cfg, Block* block) {
  if (!block || !block->IsIfHeader() || block->IsStatic()) return;
  auto* h = static_cast<IfHeader*>(block);
  IfFooter* f = h->footer;
  Block* t = h->thenBlock;
  Block* e = h->elseBlock;
  IRInst* cond = h->condition;
  if (!f || !cond || !Live(cond) || !h->HasSingleBlockBranches() || (h->flags & kBlockIfStaysBranch)) return;
  if (cond->Opcode() != IrOp::IrCmp2 && cond->Opcode() != IrOp::IrCmp1D) return;
  if (f->NumPredecessors() != 2 || h->NumPredecessors() < 1) return;
  const ZeroTest* zero = nullptr;
  if (cond->Opcode() == IrOp::IrCmp1D) {
    zero = FindZeroTest(CompareConditionCode(cond));
    if (!zero || !cond->GetSourceInst(1)) return;
  } else if (!cond->GetSourceInst(1) || !cond->GetSourceInst(2)) {
    return;
  }
  const std::vector<IRInst*> footer = LiveInsts(f);
  for (IRInst* i : footer)
    if (!HasPlainRegisterResult(i)) return;
  // Phi operand k comes in through the footer's predecessor k - 1.
  const uint32_t thenOperand = f->Predecessor(0) == t ? 1 : 2;
  if (f->Predecessor(thenOperand - 1) != t || f->Predecessor(2 - thenOperand) != e) return;
  uint32_t phis = 0, copiesT = 0, copiesE = 0;
  for (IRInst* i : footer) {
    if (i->Opcode() != IrOp::IrPhi) continue;
    if (i->sourceCount != 2 || (i->flags[0] & kInstPredicateLast)) return;
    ++phis;
    for (uint32_t k = 1; k <= 2; ++k) {
      Block* side = k == thenOperand ? t : e;
      IRInst* s = i->GetSourceInst(k);
      if (!s) return;
      if (s->block == side && IsUnmodifiedMove(s) && s->UseCount(cfg) == 1) {
        ++(side == t ? copiesT : copiesE);
      } else if (s->block == t || s->block == e || s->block == h) {
        return;
      }
    }
  }
  if (phis == 0) return;
  if (LiveInsts(t).size() != copiesT || LiveInsts(e).size() != copiesE) return;

  Compiler* c = cfg->compiler;
  Block* p = h->Predecessor(0);
  // What the header computes besides its condition reaches p first.
  for (IRInst* i : LiveInsts(h))
    if (i != cond) MoveToEnd(i, p);
  IRInst* select;
  uint32_t swizzle;
  bool integer, thenOnZero;
  if (zero) {
    select = cond->GetSourceInst(1);
    const uint32_t channel = ChannelByte(cond->GetOperandSwizzle(1), 0);
    swizzle = (channel > 3 ? 0u : channel) * 0x01010101u;
    integer = zero->integer;
    thenOnZero = zero->thenOnZero;
    // The condition goes with the region; its source stays for the selects.
    if (cfg->IsTracked(cond)) cfg->UntrackInstruction(cond);
    cond->flags[0] &= ~kInstTracked;
  } else {
    if (cfg->IsTracked(cond)) cfg->UntrackInstruction(cond);
    cond->flags[0] &= ~kInstTracked;
    if (!ConvertToSetCompare(cond, c)) return;
    MoveToEnd(cond, p);
    select = cond;
    swizzle = 0;
    integer = false;
    thenOnZero = false;
  }
  for (Block* side : {t, e})
    for (IRInst* i : LiveInsts(side)) MoveToEnd(i, p);
  for (IRInst* i : footer) {
    if (i->Opcode() != IrOp::IrPhi) {
      MoveToEnd(i, p);
      continue;
    }
    // Source 1 is the value where the condition is non-zero.
    const uint32_t nonZeroOperand = thenOnZero ? 3 - thenOperand : thenOperand;
    if (nonZeroOperand != 1) std::swap(i->ops[1], i->ops[2]);
    if (MakeConditionalSelect(i, select, swizzle, c, integer)) MoveToEnd(i, p);
  }
  DeleteRegionInstructions(cfg, h, f);
  RemoveRegion(cfg, h, f);
}

}  // namespace orv::sc
