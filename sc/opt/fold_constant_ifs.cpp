#include "sc/opt/fold_constant_ifs.h"

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/const_sources.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/removed_if_parents.h"

namespace orv::sc {

namespace {

// Instruction flags a phi carries that a move must not.
constexpr uint32_t kPhiOnlyFlags = 0x8000 | 0x10000;
constexpr uint32_t kSignBit = 0x80000000u;

struct CodeRow {
  uint32_t code;
  bool takesThenOnZero;
  bool floatCompare;
};
constexpr CodeRow kDecidableCodes[] = {
    {0, true, true},   {1, false, true},  {6, true, false},
    {7, false, false}, {8, true, false},  {9, false, false},
};

bool IsFooterKind(const Block* b) { return b->IsIfFooter() || b->IsLoopFooter() || b->IsPostLoopFooter(); }

bool IsLive(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

// What a run takes out, at its end: instructions (each source's use list
// edited once) and tracked-set entries (looked up back to back).
struct Removal {
  explicit Removal(CFG* cfg) : insts(cfg), tracked(cfg) {}
  void Remove(IRInst* inst, bool full) { insts.Remove(inst, full); }
  void Untrack(IRInst* inst) { tracked.Untrack(inst); }
  void Flush() {
    tracked.Flush();
    insts.Flush();
  }
  RemovalBatch insts;
  UntrackBatch tracked;
};

// The operand of every phi of `target` that came in from `from` goes (its use
// is released) and the edge with it.
void UnhookEdge(CFG* cfg, Block* from, Block* target) {
  const int32_t k = target->PredecessorIndex(from);
  if (k >= 0) {
    for (IRInst* inst = target->FirstInst(); inst; inst = target->NextInst(inst)) {
      if (!IsLive(inst) || inst->Opcode() != IrOp::IrPhi) continue;
      if (static_cast<int32_t>(inst->sourceCount) <= k) continue;
      inst->UnlinkOperand(static_cast<uint32_t>(k + 1), cfg->compiler);
      inst->RemoveOperand(static_cast<uint32_t>(k + 1));
    }
  }
  RemoveEdge(from, target);
}

// Every block reached from z without entering `footer` (the first block of
// a dead branch and its nested constructs); breaks and continues are met
// but not passed.
std::vector<Block*> CollectBranch(CFG* cfg, Block* z, Block* footer) {
  std::vector<Block*> out;
  if (!z || z == footer) return out;
  const int32_t epoch = ++cfg->visitEpoch;
  std::vector<Block*> work = {z};
  z->visitStamp = epoch;
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    out.push_back(b);
    if (b->IsBreak() || b->IsContinue()) continue;
    // A nested construct's footers belong to the branch even when only its
    // breaks lead there.
    Block* extra[2] = {};
    if (b->IsIfHeader()) extra[0] = static_cast<IfHeader*>(b)->footer;
    if (b->IsLoopHeader()) {
      extra[0] = static_cast<LoopHeader*>(b)->footer;
      extra[1] = static_cast<LoopHeader*>(b)->postFooter;
    }
    for (uint32_t i = 0; i < b->NumSuccessors() + 2; ++i) {
      Block* s = i < b->NumSuccessors() ? b->Successor(i) : extra[i - b->NumSuccessors()];
      if (!s || s == footer || s->visitStamp == epoch || s->IsExit()) continue;
      s->visitStamp = epoch;
      work.push_back(s);
    }
  }
  return out;
}

Block* ForwardWithin(Block* s, bool* viaJump, uint32_t limit);

struct Decision {
  IfHeader* header;
  bool thenSurvives;
};

bool HasRemovablePhis(IfFooter* f) {
  for (IRInst* inst = f->FirstInst(); inst; inst = f->NextInst(inst))
    if (IsLive(inst) && inst->Opcode() == IrOp::IrPhi && !HasPlainRegisterResult(inst)) return false;
  return true;
}

// Moves inst to the front of n, after its phis and after `after` when set.
void MoveToFront(IRInst* inst, Block* n, IRInst* after) {
  inst->DListNode::Unlink();
  if (after) {
    inst->DListNode::InsertAfter(after);
  } else {
    IRInst* first = n->FirstNonPhi();
    if (first) inst->DListNode::InsertBefore(first);
    else inst->DListNode::InsertBefore(n->exitMarker);
  }
  inst->block = n;
}

// Blocks this run removed (their storage is gone).
using RemovedSet = std::unordered_set<const Block*>;

// An if header lies in h's branches (nested loops included).
bool HoldsAnIf(CFG* cfg, IfHeader* h, uint32_t limit) {
  const int32_t epoch = ++cfg->visitEpoch;
  h->visitStamp = epoch;
  std::vector<Block*> work;
  for (uint32_t i = 0; i < h->NumSuccessors(); ++i) work.push_back(h->Successor(i));
  for (uint32_t steps = 0; !work.empty() && steps <= limit; ++steps) {
    Block* b = work.back();
    work.pop_back();
    if (!b || b == h->footer || b->visitStamp == epoch || b->IsExit()) continue;
    b->visitStamp = epoch;
    if (b->IsIfHeader()) return true;
    if (b->IsBreak() || b->IsContinue()) continue;
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) work.push_back(b->Successor(i));
  }
  return false;
}

// The ifs on the surviving path a ... last (nested constructs stepped
// over) now sit where the folded h was: they take its parent and, when h
// was top-level, the top-level flag. True when there was such an if.
bool TakeOverPlace(IfHeader* h, Block* a, Block* last, uint32_t limit) {
  bool anyIf = false;
  Block* b = a;
  for (uint32_t steps = 0; b && steps <= limit; ++steps) {
    Block* at = b;
    if (b->IsIfHeader()) {
      auto* inner = static_cast<IfHeader*>(b);
      if (h->topLevel) inner->topLevel = 1;
      inner->parentIf = h->parentIf;
      anyIf = true;
      at = inner->footer;
    } else if (b->IsLoopHeader()) {
      at = static_cast<LoopHeader*>(b)->postFooter;
    }
    if (!at || b == last || at == last) break;
    b = at->Successor(0);
  }
  return anyIf;
}

// Once the folded if has left the graph, its parent may hold no if any more.
// Passes that delete an if leave its children's parent links behind, so the
// link is trusted only when it names an if still in the graph.
void RecomputeNestedIfFlag(CFG* cfg, IfHeader* parent, const RemovedSet& removed, const RemovedSet& liveIfs,
                           uint32_t limit) {
  if (parent && liveIfs.count(parent) && !removed.count(parent))
    parent->noNestedIf = HoldsAnIf(cfg, parent, limit) ? 0 : 1;
}

// A removed break or continue leaves its loop's counts and lists.
void ForgetJump(CFG* cfg, Block* jump) {
  auto* target = static_cast<BreakOrContinueBlock*>(jump)->target;
  if (!target || !target->IsLoopHeader()) return;
  auto* loop = static_cast<LoopHeader*>(target);
  if (jump->IsBreak()) {
    if (loop->breakCount > 0) --loop->breakCount;
    if (ArenaVector* list = loop->breakList) {
      uint32_t w = 0;
      for (uint32_t r = 0; r < list->size; ++r)
        if (reinterpret_cast<Block*>(list->data[r]) != jump) list->data[w++] = list->data[r];
      list->size = w;
    }
  } else {
    if (loop->continueCount > 0) --loop->continueCount;
    auto& list = cfg->continueBlocks;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == jump) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i--));
  }
}

// Takes the folded if's header out of the graph: its edges, then its
// instructions. The condition is gone already; what else the header
// computes runs whichever side is taken and may be read past the if, so it
// moves to the end of the header's predecessor p (which now leads where
// the header did).
void DetachHeader(CFG* cfg, IfHeader* h, Block* p, Removal& batch) {
  while (h->HasSuccessors()) RemoveEdge(h, h->Successor(0));
  while (h->HasPredecessors()) RemoveEdge(h->Predecessor(0), h);
  for (IRInst* inst = h->FirstInst(); inst;) {
    IRInst* next = h->NextInst(inst);
    if (IsLive(inst)) {
      inst->DListNode::Unlink();
      inst->DListNode::InsertBefore(p->exitMarker);
      inst->block = p;
    } else {
      batch.Untrack(inst);
    }
    inst = next;
  }
}

// Drops the blocks of `dead` once their outside edges are settled: their
// instructions go through the batch, their edges and the blocks themselves.
void DropBlocks(CFG* cfg, const std::vector<Block*>& dead, RemovedSet& removed, Removal& batch) {
  for (Block* b : dead) {
    if (b->IsIfHeader()) {
      auto* inner = static_cast<IfHeader*>(b);
      if (IRInst* cond = inner->condition) {
        batch.Untrack(cond);
        if (IsLive(cond)) batch.Remove(cond, true);
        inner->condition = nullptr;
      }
    }
    for (IRInst* inst = b->FirstInst(); inst;) {
      IRInst* next = b->NextInst(inst);
      // Removal reads the links, flags, opcode and sources: a record's
      // first 200 bytes.
      PrefetchListAhead(inst, next, 4, 4);
      batch.Untrack(inst);
      if (IsLive(inst)) batch.Remove(inst, true);
      inst = next;
    }
  }
  for (Block* b : dead) {
    while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
    while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
  }
  for (Block* b : dead) {
    removed.insert(b);
    b->Remove();
  }
}

// Takes the blocks of `dead` out of the graph: edges leaving the set lose
// their phi operands at the target, instructions go through the batch.
void RemoveBlockSet(CFG* cfg, const std::vector<Block*>& dead, RemovedSet& removed, Removal& batch) {
  for (Block* b : dead) {
    for (uint32_t i = b->NumSuccessors(); i-- > 0;) {
      Block* s = b->Successor(i);
      if (s && s->visitStamp != cfg->visitEpoch) UnhookEdge(cfg, b, s);
    }
    if (b->IsBreak() || b->IsContinue()) ForgetJump(cfg, b);
  }
  DropBlocks(cfg, dead, removed, batch);
}

// The surviving side a ... `jump` of h ends in a break or continue, so the
// footer f and the code after it up to the end of the enclosing region can
// no longer run: they go with the dead side z, and their edges out of that
// code leave their targets' phis. A loop footer left without predecessors
// (the loop cannot come round again) gives up its back edge and the
// header's phi operands for it. Any other block outside the removed code
// that would be left without predecessors keeps the if whole.
bool FoldToJump(CFG* cfg, IfHeader* h, Block* a, Block* z, Block* jump, RemovedSet& removed,
                const RemovedSet& liveIfs, uint32_t limit, Removal& batch, RemovedIfParents& gone) {
  IfFooter* f = h->footer;
  Block* p = h->FirstSimpleOrEntryPredecessor();
  if (!p) return false;
  // The end of the code after f: x is the footer its fall-through reaches
  // (none when it ends in a jump of its own, or f never falls through).
  Block* x = nullptr;
  if (Block* n = f->Successor(0)) {
    if (IsFooterKind(n)) {
      x = n;
    } else {
      bool viaJump = false;
      Block* end = ForwardWithin(n, &viaJump, limit);
      if (!end) return false;
      if (!viaJump) {
        x = end->Successor(0);
        if (!x || !IsFooterKind(x)) return false;
      }
    }
  }
  std::vector<Block*> dead = CollectBranch(cfg, z, f);
  const std::vector<Block*> after = CollectBranch(cfg, f, x);
  dead.insert(dead.end(), after.begin(), after.end());
  // One stamp for the whole set (the walks above used their own).
  const int32_t epoch = ++cfg->visitEpoch;
  h->visitStamp = epoch;
  for (Block* b : dead) {
    if (b == a || b == jump || b->IsExit() || b->IsEntry()) return false;
    b->visitStamp = epoch;
  }
  // Predecessors each block outside the set keeps.
  std::unordered_map<Block*, uint32_t> kept;
  for (Block* b : dead) {
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) {
      Block* s = b->Successor(i);
      if (!s || s->visitStamp == epoch) continue;
      auto [it, fresh] = kept.try_emplace(s, s->NumPredecessors());
      --it->second;
    }
  }
  std::vector<Block*> loopFooters;
  for (const auto& [s, left] : kept) {
    if (left > 0) continue;
    if (!s->IsLoopFooter() || s->NumSuccessors() != 1) return false;
    if (s->Successor(0)->visitStamp == epoch) return false;
    loopFooters.push_back(s);
  }

  RemoveBlockSet(cfg, dead, removed, batch);
  for (Block* lf : loopFooters) {
    lf->ClearDomChildren();
    lf->idom = nullptr;
    UnhookEdge(cfg, lf, lf->Successor(0));
  }
  if (IRInst* cond = h->condition) {
    batch.Untrack(cond);
    if (IsLive(cond)) batch.Remove(cond, true);
    h->condition = nullptr;
  }
  const bool childIfs = TakeOverPlace(h, a, jump, limit);
  // Splice: p -> a ... jump.
  p->ReplaceSuccessor(h, a);
  a->ReplacePredecessor(h, p);
  a->idom = p;
  DetachHeader(cfg, h, p, batch);
  removed.insert(h);
  IfHeader* parent = h->parentIf;
  gone.Note(h);
  h->Remove();
  cfg->InvalidateOrders();
  if (!childIfs) RecomputeNestedIfFlag(cfg, parent, removed, liveIfs, limit);
  return true;
}

// `limit`: the block count plus one, taken once per run (counting the
// block list is linear).
// `batch`: one for the run (nothing here reads the use lists or the tracked
// set it edits).
bool Fold(CFG* cfg, const Decision& d, RemovedSet& removed, const RemovedSet& liveIfs, uint32_t limit,
          Removal& batch, RemovedIfParents& gone) {
  IfHeader* h = d.header;
  if (removed.count(h)) return false;
  IfFooter* f = h->footer;
  if (!f || removed.count(f) || f->header != h) return false;
  Block* thenFirst = h->Successor(0);
  Block* elseFirst = h->NumSuccessors() > 1 ? h->Successor(1) : nullptr;
  if (!thenFirst || !elseFirst) return false;
  Block* a = d.thenSurvives ? thenFirst : elseFirst;
  Block* z = d.thenSurvives ? elseFirst : thenFirst;

  // The surviving side must reach the footer, or end in a break or continue.
  Block* survivingEnd = h;
  if (a != f) {
    bool viaJump = false;
    survivingEnd = ForwardWithin(a, &viaJump, limit);
    if (!survivingEnd) return false;
    if (viaJump) return FoldToJump(cfg, h, a, z, survivingEnd, removed, liveIfs, limit, batch, gone);
    if (survivingEnd->Successor(0) != f) return false;
  }
  Block* p = h->FirstSimpleOrEntryPredecessor();
  Block* n = f->FirstSimpleOrExitSuccessor();
  if (!p || !n || n == f || !HasRemovablePhis(f)) return false;
  const int32_t survivingSlot = f->PredecessorIndex(survivingEnd);
  if (survivingSlot < 0) return false;

  Compiler* c = cfg->compiler;
  // The footer's phis keep only the surviving side's value and become moves.
  std::vector<IRInst*> moved;
  for (IRInst* inst = f->FirstInst(); inst; inst = f->NextInst(inst)) {
    if (!IsLive(inst)) continue;
    if (inst->Opcode() == IrOp::IrPhi) {
      for (int32_t k = inst->sourceCount; k >= 1; --k) {
        if (k == survivingSlot + 1) continue;
        inst->UnlinkOperand(static_cast<uint32_t>(k), c);
        inst->RemoveOperand(static_cast<uint32_t>(k));
      }
      inst->SetOpcodeInfo(IrOp::IrMovFloat, c);
      inst->flags[0] &= ~kPhiOnlyFlags;
    }
    moved.push_back(inst);
  }
  IRInst* after = nullptr;
  for (IRInst* inst : moved) {
    MoveToFront(inst, n, after);
    after = inst;
  }

  // The dead branch: its jumps leave their targets, then its blocks go.
  const std::vector<Block*> dead = CollectBranch(cfg, z, f);
  for (Block* b : dead) {
    if (b->IsBreak() || b->IsContinue()) {
      while (b->HasSuccessors()) UnhookEdge(cfg, b, b->Successor(0));
    }
  }
  DropBlocks(cfg, dead, removed, batch);

  // The condition goes with its use links.
  if (IRInst* cond = h->condition) {
    batch.Untrack(cond);
    if (IsLive(cond)) batch.Remove(cond, true);
    h->condition = nullptr;
  }
  // Ifs on the surviving path now sit where h was. The walk steps over
  // nested ifs and loops (a loop's first successor leads back to its
  // header) and is bounded by the block count.
  const bool childIfs = a != f && TakeOverPlace(h, a, survivingEnd, limit);

  // Splice: p -> a ... end -> n, or p -> n when the surviving side is empty.
  if (a == f) {
    p->ReplaceSuccessor(h, n);
    n->ReplacePredecessor(f, p);
    n->idom = p;
  } else {
    p->ReplaceSuccessor(h, a);
    a->ReplacePredecessor(h, p);
    a->idom = p;
    survivingEnd->ReplaceSuccessor(f, n);
    n->ReplacePredecessor(f, survivingEnd);
    n->idom = survivingEnd;
  }
  DetachHeader(cfg, h, p, batch);
  while (f->HasSuccessors()) RemoveEdge(f, f->Successor(0));
  while (f->HasPredecessors()) RemoveEdge(f->Predecessor(0), f);
  removed.insert(h);
  removed.insert(f);
  IfHeader* parent = h->parentIf;
  gone.Note(h);
  h->Remove();
  f->Remove();
  cfg->InvalidateOrders();
  if (!childIfs) RecomputeNestedIfFlag(cfg, parent, removed, liveIfs, limit);
  return true;
}

}  // namespace

int32_t ConstantIfTakesThen(uint32_t code, uint32_t bits) {
  for (const CodeRow& row : kDecidableCodes) {
    if (row.code != code) continue;
    // Floats compare as floats: -0.0 is zero, a NaN is not.
    const bool zero = row.floatCompare ? (bits & ~kSignBit) == 0 : bits == 0;
    return zero == row.takesThenOnZero ? 1 : 0;
  }
  return -1;
}

Block* ForwardToRegionEnd(CFG* cfg, Block* s, bool* viaJump) { return ForwardWithin(s, viaJump, cfg->NumBlocks() + 1); }

namespace {

Block* ForwardWithin(Block* s, bool* viaJump, uint32_t limit) {
  *viaJump = false;
  Block* b = s;
  for (uint32_t steps = 0; b && steps <= limit; ++steps) {
    if (b->IsExit()) return b;
    if (b->IsBreak() || b->IsContinue()) {
      *viaJump = true;
      return b;
    }
    Block* at = b;
    if (b->IsIfHeader()) at = static_cast<IfHeader*>(b)->footer;
    else if (b->IsLoopHeader()) at = static_cast<LoopHeader*>(b)->postFooter;
    if (!at) return nullptr;
    Block* next = at->Successor(0);
    if (!next) return nullptr;
    if (IsFooterKind(next)) return at;
    b = next;
  }
  return nullptr;
}

}  // namespace

FoldConstantIfsResult FoldConstantIfs(CFG* cfg) {
  FoldConstantIfsResult result;
  std::vector<Decision> decisions;
  // The scan counts the blocks too (the walks' bound) unless it stops.
  uint32_t blocks = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    ++blocks;
    if (!b->IsIfHeader()) continue;
    auto* h = static_cast<IfHeader*>(b);
    IRInst* cond = h->condition;
    if (!cond || cond->Opcode() != IrOp::IrCmp1D) continue;
    const int32_t known = ConstantIfTakesThen(CompareConditionCode(cond), 0);
    if (known < 0) {
      result.stopped = true;
      break;
    }
    TypedValue v;
    if (!GetSourceConstScalar(cond, 1, nullptr, &v)) continue;
    decisions.push_back({h, ConstantIfTakesThen(CompareConditionCode(cond), v.value) == 1});
  }
  result.decided = static_cast<int32_t>(decisions.size());
  if (decisions.empty()) return result;
  RemovedSet removed;
  RemovedSet liveIfs;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsIfHeader()) liveIfs.insert(b);
  const uint32_t limit = (result.stopped ? cfg->NumBlocks() : blocks) + 1;
  Removal batch(cfg);
  // Ifs inside loops on a surviving path are not on the walk that hands
  // the folded if's place over; they take its parent here.
  RemovedIfParents gone;
  for (const Decision& d : decisions)
    if (Fold(cfg, d, removed, liveIfs, limit, batch, gone)) ++result.folded;
  batch.Flush();
  gone.Relink(cfg);
  cfg->InvalidateOrders();
  RemoveUnusedInstructions(cfg, false);
  return result;
}

}  // namespace orv::sc
