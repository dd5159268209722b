/*
 * Decides whether an if on a compare does nothing but choose between values for the phis in its
 * footer, and if so has CollapseIfIntoSelects turn it into selects. FoldCompareIf checks the
 * condition first, then the footer, then both branches, and gives up at the first mismatch.
 */
#include "sc/opt/fold_compare_if.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/classify_ifs.h"
#include "sc/opt/if_selects.h"

namespace orv::sc {

namespace {

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock); }

// Accepts only a move that passes its source on unchanged and in full, with no modifier,
// predicate, side link or partial write.
bool IsUnmodifiedMove(const IRInst* i) {
  return i->Opcode() == IrOp::IrMovFloat && !i->HasOperandModifier(1) && !HasSideLinks(i) &&
         !(i->flags[0] & kInstPredicateLast) && !HasPartialWrite(i);
}

uint32_t CountLive(const Block* b) {
  uint32_t n = 0;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) n += Live(i) ? 1 : 0;
  return n;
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
  // Filled in by OneSourceZeroTest for a one-source compare; a two-source compare passes it on as
  // constructed.
  IfSelectCondition select;
  if (cond->Opcode() == IrOp::IrCmp1D) {
    if (!OneSourceZeroTest(CompareConditionCode(cond), &select) || !cond->GetSourceInst(1)) return;
  } else if (!cond->GetSourceInst(1) || !cond->GetSourceInst(2) ||
             CompareConditionCode(cond) >= kSetCompareCodeCount) {
    return;
  }
  if (!SelectTargetBlock(h)) return;
  std::vector<IRInst*> footer;
  for (IRInst* i = f->FirstInst(); i; i = f->NextInst(i))
    if (Live(i)) footer.push_back(i);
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
      // A move read elsewhere too has a use count above 1 and fails here, then ends the fold below
      // because it lies in a branch.
      if (s->block == side && IsUnmodifiedMove(s) && s->UseCount(cfg) == 1) {
        ++(side == t ? copiesT : copiesE);
      } else if (s->block == t || s->block == e || s->block == h) {
        return;
      }
    }
  }
  if (phis == 0) return;
  // Two phis with a then-side move each give copiesT 2; a third live instruction there makes the
  // count 3 and stops the fold, since its work would not be covered by the selects.
  if (CountLive(t) != copiesT || CountLive(e) != copiesE) return;
  CollapseIfIntoSelects(cfg, h, select);
}

}  // namespace orv::sc
