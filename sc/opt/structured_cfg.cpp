#include "sc/opt/structured_cfg.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/remove_unused.h"

namespace orv::sc {

namespace {

bool IsPlainOrExit(const Block* b) { return b->IsSimple() || b->IsExit(); }
bool IsPlainOrEntry(const Block* b) { return b->IsSimple() || b->IsEntry(); }

Block* NewPlainBlock(CFG* cfg, int32_t level) {
  Block* n = NewBlock<Block>(cfg->compiler);
  n->nestingLevel = level;
  return n;
}

// A block that lost its dominator: its children lose theirs, its out-edges go.
// A header about to go: its footers stop naming it.
void ForgetHeader(Block* b, std::unordered_set<const Block*>& footers) {
  const auto forget = [&](auto* footer) {
    if (!footer || footer->header != b) return;
    footer->header = nullptr;
    footers.insert(footer);
  };
  if (b->IsIfHeader()) forget(static_cast<IfHeader*>(b)->footer);
  if (b->IsLoopHeader()) {
    forget(static_cast<LoopHeader*>(b)->footer);
    forget(static_cast<LoopHeader*>(b)->postFooter);
  }
}

void DropDeadBlock(Block* b) {
  for (uint32_t i = 0; i < b->NumDomChildren(); ++i)
    if (Block* child = b->DomChild(i)) child->idom = nullptr;
  b->ClearDomChildren();
  while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
}

// Exact inverses only: equal/not-equal and the integer orders. The float
// orders (2-5) are not inverted by swapping (NaN compares false both ways).
constexpr int8_t kInverse[18] = {1, 0, -1, -1, -1, -1, 7, 6, 9, 8, 13, 12, 11, 10, 17, 16, 15, 14};
constexpr uint32_t kInstStoresCondition = 0x2000000;

bool StoresCode(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  return op == IrOp::IrCmp2 || op == IrOp::IrCmp1D || op == IrOp::IrCmp1S;
}

// Moves c's instructions to the end of b as they are (the IL position and
// flags stay the instruction's). A well-formed run moves whole: one walk
// sets the block pointers and checks the links, then only the run's ends
// are relinked, so a record's links are not written and the next record
// is not written before it is read. Any other shape moves node by node.
void MoveInstructions(Block* c, Block* b) {
  IRInst* first = c->FirstInst();
  if (!first) return;
  DListNode* exit = b->exitMarker;
  DListNode* tail = exit->previous;
  bool whole = tail && first->previous == c->entryMarker;
  IRInst* last = first;
  for (IRInst* inst = first; inst;) {
    IRInst* next = c->NextInst(inst);
    // The links and the block pointer: a record's first 64 bytes.
    PrefetchListAhead(inst, next, 16, 2);
    inst->block = b;
    whole = whole && inst != exit && inst != tail && (!next || next->previous == inst);
    last = inst;
    inst = next;
  }
  if (whole) {
    DListNode* before = first->previous;
    DListNode* after = last->next;
    before->next = after;
    if (after) after->previous = before;
    first->previous = tail;
    tail->next = first;
    last->next = exit;
    exit->previous = last;
    return;
  }
  for (IRInst* inst = first; inst;) {
    IRInst* next = c->NextInst(inst);
    inst->DListNode::Unlink();
    inst->DListNode::InsertBefore(exit);
    inst->block = b;
    inst = next;
  }
}

}  // namespace

void ClearBlockInstructions(CFG* cfg, Block* b, RemovalBatch* batch) {
  for (IRInst* inst = b->FirstInst(); inst;) {
    IRInst* next = b->NextInst(inst);
    if ((inst->flags[0] & kInstTracked) || cfg->IsTracked(inst)) {
      cfg->UntrackInstruction(inst);
      inst->flags[0] &= ~kInstTracked;
    }
    if (batch) batch->Remove(inst, true);
    else inst->RemoveWithUses(cfg->compiler);
    inst = next;
  }
}

void RemoveBlockBetween(CFG* cfg, Block* b, Block* predecessor, Block* successor) {
  // Bypassing may drop an edge into the exit on one side only; here the
  // edge is kept like any other, in its position (phis read by position).
  const uint32_t saved = cfg->flags[0] & kCfgKeepExitEdges;
  cfg->flags[0] |= kCfgKeepExitEdges;
  b->RemoveBetween(predecessor, successor);
  cfg->flags[0] = (cfg->flags[0] & ~kCfgKeepExitEdges) | saved;
}

int32_t ExactInverseCondition(uint32_t code) { return code < 18 ? kInverse[code] : -1; }

bool SwapBranches(CFG* cfg, IfHeader* h) { return SwapBranches(cfg, h, cfg->NumBlocks()); }

bool SwapBranches(CFG* cfg, IfHeader* h, uint32_t limit) {
  IRInst* cond = h->condition;
  Block* oldThen = h->thenBlock;
  Block* oldElse = h->elseBlock;
  Block* footer = h->footer;
  if (!cond || !oldThen || !oldElse || !footer || !StoresCode(cond)) return false;
  const int32_t inverse = ExactInverseCondition(ConditionWord(cond));
  if (inverse < 0) return false;
  IRInst* source = cond->GetSourceInst(1);
  const bool both = source && (source->flags[0] & kInstStoresCondition);
  int32_t sourceInverse = 0;
  if (both) {
    if (!StoresCode(source)) return false;
    sourceInverse = ExactInverseCondition(ConditionWord(source));
    if (sourceInverse < 0) return false;
  }
  const int32_t t = h->SuccessorIndex(oldThen);
  const int32_t e = h->SuccessorIndex(oldElse);
  if (t < 0 || e < 0) return false;
  ConditionWord(cond) = static_cast<uint32_t>(inverse);
  if (both) ConditionWord(source) = static_cast<uint32_t>(sourceInverse);
  std::swap(h->successors.data[t], h->successors.data[e]);
  h->thenBlock = oldElse;
  h->elseBlock = oldThen;
  // The old then-path's blocks, in list order, go to just before the footer.
  uint32_t steps = limit;
  for (Block* b = oldThen; b && b != oldElse && b != footer && steps > 0; --steps) {
    Block* next = cfg->NextBlock(b);
    b->DListNode::Unlink();
    cfg->InsertBlockBefore(footer, b);
    b = next;
  }
  cfg->InvalidateOrders();
  return true;
}

void RemoveDomChild(Block* parent, Block* child) {
  if (!parent) return;
  ArenaVectorRemoveMatch(&parent->domChildren, reinterpret_cast<Slot>(child), CompareWordBytes);
}

bool HasDominators(const CFG* cfg) { return cfg->LinkedMode() && cfg->entry && cfg->entry->HasDomChildren(); }

bool TryMergeWithSuccessor(CFG* cfg, Block* b, Block* c) {
  if (!b || !c || b == c || !b->IsSimple() || !c->IsSimple()) return false;
  if (b->NumSuccessors() != 1 || b->Successor(0) != c) return false;
  if (c->NumPredecessors() != 1 || !c->HasSuccessors()) return false;
  MoveInstructions(c, b);
  RemoveDomChild(b, c);
  for (uint32_t i = 0; i < c->NumDomChildren(); ++i) {
    Block* child = c->DomChild(i);
    if (!child) continue;
    child->idom = b;
    b->AppendDomChild(child);
  }
  c->ClearDomChildren();
  RemoveBlockBetween(cfg, c, b, c->Successor(0));
  cfg->InvalidateOrders();
  return true;
}

Block* EnsureEmptySuccessor(CFG* cfg, Block* b) {
  Block* s = b->Successor(0);
  if (s && s->IsSimple() && !s->FirstInst()) return s;
  Block* n = NewPlainBlock(cfg, b->nestingLevel);
  cfg->InsertBlockAfter(b, n);
  if (s) b->InsertOnEdge(s, n);
  else AddEdge(b, n);
  return n;
}

void NormalizeBlockRange(CFG* cfg, Block* first, Block* end) {
  const bool ssa = HasDominators(cfg);
  // Each step either moves on or removes a block; inserted blocks are
  // stepped over, so the walk ends within a bounded number of steps.
  // Footers whose dead header went in this walk (a footer comes after its
  // header): they go too, and none is left naming a removed header.
  std::unordered_set<const Block*> headerGone;
  for (Block* b = first; b && b != end;) {
    Block* next = cfg->NextBlock(b);
    if (ssa && b != cfg->entry && !b->idom) {
      DropDeadBlock(b);
      while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
      if ((!b->IsLoopFooter() && !b->IsIfFooter()) || headerGone.contains(b)) {
        ForgetHeader(b, headerGone);
        ClearBlockInstructions(cfg, b);
        b->Remove();
      }
      b = next;
      continue;
    }
    if ((b->IsIfFooter() || b->IsPostLoopFooter()) && b->HasSuccessors()) {
      bool plain = false;
      for (uint32_t i = 0; i < b->NumSuccessors(); ++i) plain = plain || IsPlainOrExit(b->Successor(i));
      if (!plain) {
        Block* s = b->Successor(0);
        Block* n = NewPlainBlock(cfg, b->nestingLevel);
        cfg->InsertBlockAfter(b, n);
        b->InsertOnEdge(s, n);
        if (ssa) {
          RemoveDomChild(b, s);
          s->idom = n;
          n->idom = b;
          n->AppendDomChild(s);
          b->AppendDomChild(n);
        }
        n->flags |= s->flags & 0x40u;
        next = cfg->NextBlock(n);
      }
    }
    if ((b->IsIfHeader() || b->IsLoopHeader()) && b->HasPredecessors()) {
      bool plain = false;
      for (uint32_t i = 0; i < b->NumPredecessors(); ++i) plain = plain || IsPlainOrEntry(b->Predecessor(i));
      if (!plain) {
        Block* p = b->Predecessor(0);
        Block* n = NewPlainBlock(cfg, b->nestingLevel);
        cfg->InsertBlockBefore(b, n);
        p->InsertOnEdge(b, n);
        if (ssa) {
          RemoveDomChild(b->idom, b);
          if (b->idom) b->idom->AppendDomChild(n);
          n->idom = p;
          b->idom = n;
          n->AppendDomChild(b);
        }
        n->flags |= b->flags & 0x40u;
        if (p->IsIfHeader()) {
          auto* h = static_cast<IfHeader*>(p);
          if (h->thenBlock == b) h->thenBlock = n;
          if (h->elseBlock == b) h->elseBlock = n;
        }
      }
    }
    bool reachedEnd = false;
    while (b->HasSuccessors()) {
      Block* s = b->Successor(0);
      if (!TryMergeWithSuccessor(cfg, b, s)) break;
      if (s == end) {
        reachedEnd = true;
        break;
      }
      next = cfg->NextBlock(b);
    }
    if (reachedEnd) break;
    b = next;
  }
  cfg->InvalidateOrders();
}

Block* StepOverConstruct(Block* b) {
  if (b->IsIfFooter()) return static_cast<IfFooter*>(b)->header;
  if (b->IsPostLoopFooter()) return static_cast<PostLoopFooter*>(b)->header;
  if (b->IsLoopFooter()) return static_cast<LoopFooter*>(b)->header;
  if (b->IsJumpTableFooter()) return static_cast<JumpTableFooter*>(b)->header;
  return b;
}

namespace {

// The backward walks stop past the block count (a malformed graph may
// cycle). Counting the block list costs its length, so it is counted only
// once a walk gets that far: walks are short, and the calls are per block.
// Any bound of at least the count gives the same answer.
constexpr uint32_t kUncountedSteps = 64;
uint32_t StepLimit(CFG* cfg) { return std::max(cfg->NumBlocks() + 1, kUncountedSteps); }

class StepBound {
 public:
  explicit StepBound(CFG* cfg) : cfg_(cfg) {}
  bool Allows(uint32_t steps) {
    if (steps < kUncountedSteps) return true;
    if (limit_ == 0) limit_ = StepLimit(cfg_);
    return steps <= limit_;
  }

 private:
  CFG* cfg_;
  uint32_t limit_ = 0;
};

}  // namespace

IfHeader* EnclosingIfHeaderSide(CFG* cfg, Block* b, bool* onThen) {
  *onThen = false;
  Block* from = b;
  Block* at = b->IsIfHeader() ? b->Predecessor(0) : b;
  StepBound bound(cfg);
  for (uint32_t steps = 0; at && bound.Allows(steps); ++steps) {
    if (at->IsEntry() || at->IsSubrEntry()) return nullptr;
    if (at->IsIfHeader()) {
      *onThen = at->Successor(0) == from;
      return static_cast<IfHeader*>(at);
    }
    // A nested construct is stepped over to its header.
    at = StepOverConstruct(at);
    if (!at) return nullptr;
    from = at;
    at = at->Predecessor(0);
  }
  return nullptr;
}

IfHeader* EnclosingIfHeader(CFG* cfg, Block* b) {
  bool onThen = false;
  return EnclosingIfHeaderSide(cfg, b, &onThen);
}

namespace {

// Walks back from b over nested constructs (a footer steps to its header,
// headers of other kinds are passed through) until `stop` accepts a block
// (returned with the block the walk came from), the entry or a subroutine
// entry (`stopAtSubr`), or the block count runs out.
template <class Stop>
Block* WalkBack(CFG* cfg, Block* b, bool startBefore, bool stopAtSubr, Stop stop, Block** from) {
  *from = b;
  Block* at = startBefore ? b->Predecessor(0) : b;
  StepBound bound(cfg);
  for (uint32_t steps = 0; at && bound.Allows(steps); ++steps) {
    if (stop(at)) return at;
    if (at->IsEntry() || (stopAtSubr && at->IsSubrEntry())) return nullptr;
    at = StepOverConstruct(at);
    if (!at) return nullptr;
    *from = at;
    at = at->Predecessor(0);
  }
  return nullptr;
}

}  // namespace

JumpTableHeader* EnclosingJumpTable(CFG* cfg, Block* b, int32_t* caseIndex) {
  *caseIndex = -1;
  Block* from = nullptr;
  Block* h = WalkBack(cfg, b, b->IsJumpTableHeader(), true, [](Block* x) { return x->IsJumpTableHeader(); }, &from);
  if (!h) return nullptr;
  *caseIndex = h->SuccessorIndex(from);
  return static_cast<JumpTableHeader*>(h);
}

SubrEntryBlock* EnclosingSubrEntry(CFG* cfg, Block* b) {
  Block* from = nullptr;
  Block* e = WalkBack(cfg, b, false, false, [](Block* x) { return x->IsSubrEntry(); }, &from);
  return e ? static_cast<SubrEntryBlock*>(e) : nullptr;
}

namespace {

enum class WalkEnd { kGoOn, kHeader, kNone };

// What the walk does at a block, in the order the walks above test it.
WalkEnd EndAt(bool ifWalk, const Block* at) {
  if (ifWalk) {
    if (at->IsEntry() || at->IsSubrEntry()) return WalkEnd::kNone;
    return at->IsIfHeader() ? WalkEnd::kHeader : WalkEnd::kGoOn;
  }
  if (at->IsJumpTableHeader()) return WalkEnd::kHeader;
  return at->IsEntry() || at->IsSubrEntry() ? WalkEnd::kNone : WalkEnd::kGoOn;
}

}  // namespace

EnclosingConstructs::EnclosingConstructs(CFG* cfg) : limit_(StepLimit(cfg)) {}

// From a block the walk goes on from, up to the first block already known
// (or the walk's end); every block passed learns the same end, one step
// further. A block met again is a cycle, which ends with no header.
EnclosingConstructs::Found EnclosingConstructs::Resolve(Walk walk, Block* at) {
  auto& known = found_[static_cast<int>(walk)];
  if (auto it = known.find(at); it != known.end()) return it->second;
  std::vector<Block*> path;
  Found end;
  for (;;) {
    known.emplace(at, Found{});
    path.push_back(at);
    Block* over = StepOverConstruct(at);
    Block* next = over ? over->Predecessor(0) : nullptr;
    if (!next) break;
    const WalkEnd e = EndAt(walk == Walk::kIf, next);
    if (e == WalkEnd::kNone) break;
    if (e == WalkEnd::kHeader) {
      end = {next, over, 0};
      break;
    }
    if (auto it = known.find(next); it != known.end()) {
      end = it->second;
      break;
    }
    at = next;
  }
  for (size_t i = path.size(); i-- > 0;) {
    if (end.header) ++end.steps;
    known[path[i]] = end;
  }
  return end;
}

EnclosingConstructs::Found EnclosingConstructs::Start(Walk walk, Block* b) {
  const bool ifWalk = walk == Walk::kIf;
  const bool isHeader = ifWalk ? b->IsIfHeader() : b->IsJumpTableHeader();
  Block* at = isHeader ? b->Predecessor(0) : b;
  if (!at) return {};
  switch (EndAt(ifWalk, at)) {
    case WalkEnd::kNone:
      return {};
    case WalkEnd::kHeader:
      return {at, b, 0};
    case WalkEnd::kGoOn:
      break;
  }
  const Found f = Resolve(walk, at);
  return f.steps <= limit_ ? f : Found{};
}

IfHeader* EnclosingConstructs::IfHeaderSide(Block* b, bool* onThen) {
  const Found f = Start(Walk::kIf, b);
  *onThen = f.header && f.header->Successor(0) == f.from;
  return static_cast<IfHeader*>(f.header);
}

IfHeader* EnclosingConstructs::EnclosingIf(Block* b) { return static_cast<IfHeader*>(Start(Walk::kIf, b).header); }

JumpTableHeader* EnclosingConstructs::JumpTable(Block* b, int32_t* caseIndex) {
  const Found f = Start(Walk::kJumpTable, b);
  *caseIndex = f.header ? f.header->SuccessorIndex(f.from) : -1;
  return static_cast<JumpTableHeader*>(f.header);
}

bool ContainsBreakOrContinue(CFG* cfg, IfHeader* h) {
  Block* footer = h->footer;
  const int32_t epoch = ++cfg->visitEpoch;
  h->visitStamp = epoch;
  std::vector<Block*> work;
  for (uint32_t i = 0; i < h->NumSuccessors(); ++i) work.push_back(h->Successor(i));
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    if (!b || b == footer || b->visitStamp == epoch) continue;
    b->visitStamp = epoch;
    if (b->IsBreak() || b->IsContinue()) return true;
    if (b->IsLoopHeader()) {
      // The loop's own breaks and continues stay inside it.
      work.push_back(static_cast<LoopHeader*>(b)->postFooter);
      continue;
    }
    if (b->IsExit()) continue;
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) work.push_back(b->Successor(i));
  }
  return false;
}

bool AdjustCompareForInversion(uint32_t kind, IRInst* compare, Compiler* compiler) {
  (void)compiler;
  const bool negate2 = kind == 0 || kind == 1;
  const bool toggle1 = kind == 0 || kind == 1 || kind == 2 || kind == 5;
  const bool exchange = kind == 1 || kind == 2 || kind == 4;
  const int32_t needed = exchange ? 3 : negate2 ? 2 : toggle1 ? 1 : 0;
  if (compare->sourceCount < needed) return false;
  if (negate2) compare->SetOperandNeg(2, !compare->GetOperandNeg(2));
  if (toggle1) compare->SetOperandNeg(1, !compare->GetOperandNeg(1));
  if (exchange) std::swap(compare->ops[2], compare->ops[3]);
  return true;
}

Block* RedirectToIfFooter(CFG* cfg, Block* b) {
  Block* p = b->Predecessor(0);
  bool onThen = false;
  IfHeader* h = EnclosingIfHeaderSide(cfg, b, &onThen);
  if (!p || !h || !h->footer) return nullptr;
  Block* footer = h->footer;
  Block* n = NewPlainBlock(cfg, b->nestingLevel);
  cfg->InsertBlockAfter(p, n);
  p->ReplaceSuccessor(b, n);
  b->RemovePredecessor(p);
  n->AppendPredecessor(p);
  n->AppendSuccessor(footer);
  if (onThen) {
    *ArenaVectorInsertAt(&footer->predecessors, 0) = reinterpret_cast<Slot>(n);
  } else {
    footer->AppendPredecessor(n);
  }
  while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
  while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
  ClearBlockInstructions(cfg, b);
  if (p->IsIfHeader()) {
    auto* ph = static_cast<IfHeader*>(p);
    if (ph->thenBlock == b) ph->thenBlock = n;
    if (ph->elseBlock == b) ph->elseBlock = n;
  }
  b->Remove();
  cfg->InvalidateOrders();
  return n;
}

bool MoveBreakAfter(CFG* cfg, Block* b, Block* c) {
  if (!b || !c || !b->IsBreak() || b->NumPredecessors() != 1 || b->NumSuccessors() != 1) return false;
  Block* p = b->Predecessor(0);
  Block* s = b->Successor(0);
  if (c->HasPredecessors()) {
    Block* copy = b->Clone();
    static_cast<BreakBlock*>(copy)->value -= 1;
    cfg->InsertBlockAfter(c, copy);
    // p joins c's first in-edge, in front of it.
    p->ReplaceSuccessor(b, c);
    *ArenaVectorInsertAt(&c->predecessors, 0) = reinterpret_cast<Slot>(p);
    c->AppendSuccessor(copy);
    copy->AppendPredecessor(c);
    copy->AppendSuccessor(s);
    s->ReplacePredecessor(b, copy);
  } else {
    p->ReplaceSuccessor(b, c);
    c->AppendPredecessor(p);
    s->RemovePredecessor(b);
  }
  b->successors.size = 0;
  b->predecessors.size = 0;
  ClearBlockInstructions(cfg, b);
  b->Remove();
  cfg->InvalidateOrders();
  return true;
}

void NumberBlocks(CFG* cfg, Block* first, Block* last) {
  int32_t n = 0;
  for (Block* b = first ? cfg->NextBlock(first) : nullptr; b; b = cfg->NextBlock(b)) {
    b->layoutNumber = n++;
    if (b == last) break;
  }
}

}  // namespace orv::sc
