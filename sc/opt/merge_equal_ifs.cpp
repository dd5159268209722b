#include "sc/opt/merge_equal_ifs.h"

#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

// Instruction flag bit 3: code after it in its block stays.
constexpr uint32_t kInstEndsScan = 0x08;

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock); }

constexpr OpProp kPinned[] = {OpProp::IsKill,   OpProp::IsKill1,     OpProp::IsKill2,   OpProp::IsExport,
                              OpProp::IsExportRing, OpProp::IsMemInit, OpProp::IsAlloc, OpProp::IsFenceOrTimer};

bool Movable(const IRInst* i, const CFG* cfg) {
  if (!i->info || (i->flags[0] & kInstTracked) || cfg->IsTracked(i) || WritesMemory(i) || IsNeverRemoved(i))
    return false;
  for (OpProp p : kPinned)
    if (i->info->Has(p)) return false;
  return true;
}

bool EqualConditions(const IRInst* a, const IRInst* b) {
  if (!a || !b || a->Opcode() != b->Opcode() || CompareConditionCode(a) != CompareConditionCode(b)) return false;
  if (a->sourceCount != b->sourceCount) return false;
  for (int32_t n = 1; n <= a->sourceCount; ++n) {
    const auto k = static_cast<uint32_t>(n);
    if (!a->GetSourceInst(k) || a->GetSourceInst(k) != b->GetSourceInst(k)) return false;
    if (a->GetOperandSwizzle(k) != b->GetOperandSwizzle(k) || a->GetOperandNeg(k) != b->GetOperandNeg(k) ||
        a->GetOperandAbs(k) != b->GetOperandAbs(k))
      return false;
  }
  return true;
}

// Every use of i lies in a block g strictly dominates, or is code that
// moves there.
bool UsedOnlyBelow(const IRInst* i, const Block* g, const std::vector<IRInst*>& moving = {}) {
  for (const IRInst* user : UsersOf(i)) {
    if (!Live(user) || std::find(moving.begin(), moving.end(), user) != moving.end()) continue;
    if (user->block == g || !g->Dominates(user->block)) return false;
  }
  return true;
}

std::vector<IRInst*> LiveCode(const Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (Live(i)) out.push_back(i);
  return out;
}

// Moves i into b after `after` (null: ahead of b's first non-phi), keeping
// its IL position.
IRInst* Place(IRInst* i, Block* b, IRInst* after) {
  const int32_t position = i->ilPosition;
  i->DListNode::Unlink();
  if (after) b->InsertAfter(after, i);
  else if (IRInst* first = b->FirstNonPhi()) b->InsertBefore(first, i);
  else b->Append(i);
  i->ilPosition = position;
  return i;
}

void AppendAll(Block* from, Block* to) {
  for (IRInst* i : LiveCode(from)) {
    const int32_t position = i->ilPosition;
    i->DListNode::Unlink();
    to->Append(i);
    i->ilPosition = position;
  }
}

enum class Outcome { Merged, Skipped, StopPass };

// Moves h1's code into s's if; h1 and s have single-block branches and
// equal conditions, `between` holds the blocks after h1's footer up to s.
Outcome Merge(CFG* cfg, IfHeader* h1, IfHeader* s, const std::vector<Block*>& between) {
  IfFooter* f1 = h1->footer;
  IfFooter* g = s->footer;
  Block* after = g ? g->Successor(0) : nullptr;
  if (!f1 || !g || !after || f1->NumPredecessors() != 2 || g->NumPredecessors() != 2) return Outcome::Skipped;
  std::vector<IRInst*> moving;
  for (Block* b : between)
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (!Live(i)) continue;
      if (i->flags[0] & kInstEndsScan) break;
      if (i->Opcode() == IrOp::IrPhi) continue;
      if (!Movable(i, cfg) || !UsedOnlyBelow(i, g)) return Outcome::StopPass;
      moving.push_back(i);
    }
  const std::vector<IRInst*> footer = LiveCode(f1);
  for (IRInst* i : footer)
    if (!Movable(i, cfg) || !UsedOnlyBelow(i, g, moving) || (i->Opcode() == IrOp::IrPhi && i->sourceCount != 2))
      return Outcome::Skipped;
  for (Block* side : {h1->thenBlock, h1->elseBlock})
    for (IRInst* i : LiveCode(side))
      if (!Movable(i, cfg) || i->Opcode() == IrOp::IrPhi) return Outcome::Skipped;
  // The code between goes below the later if, in its order.
  IRInst* last = nullptr;
  for (IRInst* i : moving) last = Place(i, after, last);
  // The earlier footer's code heads the later footer; each phi operand
  // follows its side.
  const bool thenFirst1 = f1->Predecessor(0) == h1->thenBlock;
  const bool thenFirstG = g->Predecessor(0) == s->thenBlock;
  last = nullptr;
  for (IRInst* i : footer) {
    if (i->Opcode() == IrOp::IrPhi && thenFirst1 != thenFirstG) std::swap(i->ops[1], i->ops[2]);
    last = Place(i, g, last);
  }
  AppendAll(h1->thenBlock, s->thenBlock);
  AppendAll(h1->elseBlock, s->elseBlock);
  return Outcome::Merged;
}

}  // namespace

void MergeEqualIfs(CFG* cfg) {
  if (!HasDominators(cfg) || !cfg->KeepsUseLists()) return;
  const int32_t epoch = ++cfg->visitEpoch;
  std::vector<IfHeader*> headers;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsIfHeader() && !b->IsStatic()) headers.push_back(static_cast<IfHeader*>(b));
  const uint32_t limit = cfg->NumBlocks() + 1;
  bool changed = false;
  for (IfHeader* s : headers) {
    if (s->visitStamp == epoch || !s->HasSingleBlockBranches() || !s->footer) continue;
    // Plain blocks up to the nearest earlier if's footer; any other
    // construct on the way ends the search.
    std::vector<Block*> between;
    Block* b = s->idom;
    for (uint32_t steps = 0; b && steps < limit && b->IsSimple(); ++steps) {
      between.push_back(b);
      b = b->idom;
    }
    if (!b || !b->IsIfFooter()) continue;
    IfHeader* h1 = static_cast<IfFooter*>(b)->header;
    if (!h1 || h1->visitStamp == epoch || !h1->HasSingleBlockBranches() ||
        !EqualConditions(h1->condition, s->condition))
      continue;
    const std::vector<Block*> order(between.rbegin(), between.rend());
    const Outcome o = Merge(cfg, h1, s, order);
    if (o == Outcome::StopPass) break;
    if (o == Outcome::Merged) {
      changed = true;
      h1->visitStamp = epoch;
    }
  }
  if (changed) cfg->InvalidateOrders();
}

}  // namespace orv::sc
