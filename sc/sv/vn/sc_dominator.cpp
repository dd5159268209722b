/*
 * Computes immediate dominators for a control-flow graph and indexes the finished tree so that
 * dominance, depth and common dominator queries need no tree walk. SCBuildDominatorTree clears the
 * links and runs the base class algorithm, which reaches the graph through the SCDominator
 * overrides. SCDomTreeQuery then reads those links: Build must come first, BuildSparseTable
 * second, and both again once the tree changes. Both classes mark visited blocks in visitMark, so
 * a traversal needs a new epoch from cfg->visitEpoch.
 */
#include "sc/sv/vn/sc_dominator.h"

#include <bit>

#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

uint32_t CountBlocks(const SCCFG* cfg) {
  uint32_t n = 0;
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) ++n;
  return n;
}

// Per-id and per-position words; reads past the size answer 0.
int32_t Get(const ArenaVector* v, int64_t i) {
  return v && i >= 0 && i < v->size ? static_cast<int32_t>(static_cast<uint32_t>(v->data[i])) : 0;
}
void Put(ArenaVector* v, uint32_t i, int32_t value) { *VectorSlotAt(v, i) = static_cast<uint32_t>(value); }

void Reset(ArenaVector*& v, Arena* arena) {
  if (!v) {
    v = ArenaVectorNew(arena);
    return;
  }
  // The words are zeroed before the size drops, so a later build that grows over them does not
  // find numbers of the previous one.
  for (uint32_t i = 0; i < v->size; ++i) v->data[i] = 0;
  v->size = 0;
}

FuncRegion* AsFunction(DListNode* node) {
  auto* region = static_cast<CFRegion*>(node);
  return region->IsFunction() ? static_cast<FuncRegion*>(region) : nullptr;
}

uint32_t FloorLog2(uint32_t x) { return static_cast<uint32_t>(std::bit_width(x)) - 1; }

}  // namespace

// ---- SCDominator ----

SCDominator::SCDominator(SCCFG* cfg) : DominatorBase<SCBlock>(cfg->PassArena(), CountBlocks(cfg)), cfg_(cfg) {
  ArenaVectorInit(&dfsNumbers_, arena());
}

int32_t SCDominator::GetDfsNumber(const SCBlock* block) const { return Get(&dfsNumbers_, block->id); }

void SCDominator::SetDfsNumber(SCBlock* block, int32_t n) {
  if (block->id >= 0) Put(&dfsNumbers_, static_cast<uint32_t>(block->id), n);
}

void SCDominator::SetIdom(SCBlock* idom, SCBlock* block, bool keep) {
  if (!keep) SCBlockSetImmediateDominator(idom, block);
}

SCBlock* SCDominator::Root() {
  for (DListNode* x = cfg_->regions.head.next; x != cfg_->regions.End(); x = x->next) {
    if (FuncRegion* f = AsFunction(x); f && f->entry) return f->entry;
  }
  return nullptr;
}

// Finds root again by comparing entries and returns the next function entry after it; a root that
// matches no entry gives null.
SCBlock* SCDominator::NextRoot(SCBlock* root) {
  bool past = false;
  for (DListNode* x = cfg_->regions.head.next; x != cfg_->regions.End(); x = x->next) {
    FuncRegion* f = AsFunction(x);
    if (!f || !f->entry) continue;
    if (past) return f->entry;
    if (f->entry == root) past = true;
  }
  return nullptr;
}

SCBlock* SCDominator::Successor(const SCBlock* block, uint32_t i) const {
  return SCBlockSuccessor(block, static_cast<int32_t>(i));
}

SCBlock* SCDominator::Predecessor(const SCBlock* block, uint32_t i) const {
  return SCBlockPredecessor(block, static_cast<int32_t>(i));
}

SCBlock* SCDominator::FirstUnvisitedSuccessor(const SCBlock* block, int32_t epoch) const {
  for (uint32_t i = 0; i < block->SuccCount(); ++i) {
    SCBlock* s = SCBlockSuccessor(block, static_cast<int32_t>(i));
    if (s && s->visitMark != epoch) return s;
  }
  return nullptr;
}

SCDominator* SCBuildDominatorTree(SCCFG* cfg) {
  for (DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) {
    auto* b = static_cast<SCBlock*>(x);
    // Setting an immediate dominator appends to a child chain, so links left from an earlier tree
    // would mix with the new ones.
    b->idom = b->firstChild = b->nextSibling = b->lastChild = nullptr;
  }
  auto* dom = ArenaMake<SCDominator>(cfg->PassArena(), cfg);
  dom->Compute(false);
  return dom;
}

// ---- SCDomTreeQuery ----

SCDomTreeQuery::SCDomTreeQuery(SCCFG* cfg) : arena_(cfg->PassArena()), cfg_(cfg) {}

void SCDomTreeQuery::Build() {
  Reset(preorder_, arena_);
  Reset(descendants_, arena_);
  Reset(tour_, arena_);
  Reset(tourDepth_, arena_);
  Reset(first_, arena_);
  Reset(numbered_, arena_);
  // Roots are never written to depth_; they depend on a new vector reading 0 for their depth.
  depth_ = ArenaVectorNew(arena_);
  table_ = nullptr;
  tableRows_ = tableLevels_ = 0;
  counter_ = 0;
  ++cfg_->visitEpoch;
  const int32_t epoch = cfg_->visitEpoch;
  ArenaVector stack;
  ArenaVectorInit(&stack, arena_);
  auto top = [&stack] { return reinterpret_cast<SCBlock*>(stack.data[stack.size - 1]); };
  auto tourAdd = [this](SCBlock* b) {
    ArenaVectorPush(tour_, reinterpret_cast<Slot>(b));
    ArenaVectorPush(tourDepth_, static_cast<uint32_t>(Get(depth_, b->id)));
  };
  for (DListNode* x = cfg_->regions.head.next; x != cfg_->regions.End(); x = x->next) {
    FuncRegion* f = AsFunction(x);
    // Ids index the vectors as unsigned, so a negative one must be refused here. An entry already
    // marked would be toured twice.
    if (!f || !f->entry || f->entry->id < 0 || f->entry->visitMark == epoch) continue;
    ArenaVectorPush(&stack, reinterpret_cast<Slot>(f->entry));
    // A block with children comes to the top twice: first to be numbered and push them, then to
    // total them and be popped. For root A with children B and C, C goes first: the tour is A C A
    // B A with depths 0 1 0 1 0, preorder is A 0, C 1, B 2, and A ends with 2 descendants.
    while (stack.size) {
      SCBlock* w = top();
      const auto id = static_cast<uint32_t>(w->id);
      tourAdd(w);
      if (w->visitMark != epoch) {
        Put(first_, id, static_cast<int32_t>(tour_->size - 1));
        w->visitMark = epoch;
        Put(numbered_, id, 1);
        Put(preorder_, id, counter_++);
      }
      int32_t children = 0;
      for (SCBlock* c = w->firstChild; c; c = c->nextSibling) {
        if (c->id < 0) continue;
        ++children;
        if (c->visitMark == epoch) {
          Put(descendants_, id, Get(descendants_, id) + Get(descendants_, c->id));
        } else {
          Put(depth_, static_cast<uint32_t>(c->id), Get(depth_, id) + 1);
          ArenaVectorPush(&stack, reinterpret_cast<Slot>(c));
        }
      }
      if (top() != w) continue;
      Put(descendants_, id, Get(descendants_, id) + children);
      ArenaVectorPop(&stack);
      SCBlock* u = w->idom;
      // The tour needs the parent again between two siblings. When the parent is itself next on
      // the stack, the loop adds it, and adding it here too would duplicate the position.
      if (u && (stack.size == 0 || top() != u)) tourAdd(u);
    }
  }
}

// Entry k of row p holds the position of least depth among the 2^k positions from p on, chosen
// from two halves of level k - 1. The tour A C A B A has n = 5 and so 3 levels; level 1 of row 1
// compares positions 1 and 2, depths 1 and 0, and keeps 2.
void SCDomTreeQuery::BuildSparseTable() {
  const uint32_t n = TourLength();
  table_ = nullptr;
  tableRows_ = tableLevels_ = 0;
  if (n == 0) return;
  // Integer log, at least one level: a one-position tour still has row 0.
  tableLevels_ = n > 1 ? FloorLog2(n - 1) + 1 : 1;
  tableRows_ = n;
  table_ = static_cast<uint32_t*>(ArenaCalloc(arena_, static_cast<std::size_t>(n) * tableLevels_, sizeof(uint32_t)));
  for (uint32_t p = 0; p < n; ++p) table_[p * tableLevels_] = p;
  for (uint32_t k = 1; k < tableLevels_; ++k) {
    const uint32_t half = 1u << (k - 1);
    for (uint32_t p = 0; p + (1u << k) <= n; ++p) {
      const uint32_t a = table_[p * tableLevels_ + k - 1];
      const uint32_t b = table_[(p + half) * tableLevels_ + k - 1];
      table_[p * tableLevels_ + k] = Get(tourDepth_, a) > Get(tourDepth_, b) ? b : a;
    }
  }
}

// A separate flag is needed because 0 is a valid preorder number and also what Get answers for an
// unknown id.
bool SCDomTreeQuery::IsNumbered(const SCBlock* block) const { return block && Get(numbered_, block->id) != 0; }
int32_t SCDomTreeQuery::Preorder(const SCBlock* block) const { return Get(preorder_, block->id); }
int32_t SCDomTreeQuery::Descendants(const SCBlock* block) const { return Get(descendants_, block->id); }
int32_t SCDomTreeQuery::FirstPosition(const SCBlock* block) const { return Get(first_, block->id); }

SCBlock* SCDomTreeQuery::TourBlock(int32_t p) const {
  return tour_ && p >= 0 && static_cast<uint32_t>(p) < tour_->size ? reinterpret_cast<SCBlock*>(tour_->data[p])
                                                                    : nullptr;
}

// Descendants hold the preorder numbers right after their ancestor, so one range test is enough:
// number 0 with 2 descendants covers 0 to 2. A numbered block dominates itself.
bool SCDomTreeQuery::Dominates(const SCBlock* a, const SCBlock* b) const {
  if (!IsNumbered(a) || !IsNumbered(b)) return false;
  const int32_t pa = Preorder(a);
  const int32_t pb = Preorder(b);
  return pa <= pb && pb <= pa + Descendants(a);
}

int32_t SCDomTreeQuery::Depth(const SCBlock* block) const {
  return IsNumbered(block) ? Get(depth_, block->id) : -1;
}

SCBlock* SCDomTreeQuery::NearestCommonDominator(const SCBlock* a, SCBlock* b) const {
  if (!a || a == b) return b;
  if (!IsNumbered(a) || !IsNumbered(b) || !table_) return nullptr;
  return TourBlock(MinDepthPosition(FirstPosition(a), FirstPosition(b)));
}

// Two windows of 2^k positions, which may overlap, cover s up to but not including e. For first
// positions e can be left out, as a block first met later is no ancestor of the earlier one. In
// the tour A C A B A, s = 1 and e = 3 give k = 1, and position 2, the root, is the answer.
int32_t SCDomTreeQuery::MinDepthPosition(int32_t s, int32_t e) const {
  if (s > e) std::swap(s, e);
  if (!table_ || s < 0 || static_cast<uint32_t>(e) >= tableRows_ || s == e) return s;
  const uint32_t k = FloorLog2(static_cast<uint32_t>(e - s));
  if (k == 0) return s;
  const uint32_t x = table_[static_cast<uint32_t>(s) * tableLevels_ + k];
  const uint32_t y = table_[(static_cast<uint32_t>(e) - (1u << k)) * tableLevels_ + k];
  return Get(tourDepth_, x) > Get(tourDepth_, y) ? static_cast<int32_t>(y) : static_cast<int32_t>(x);
}

}  // namespace orv::sc
