/*
 * Computes dominance data for the blocks of a CFG, using working memory from arena 2. The base
 * class finds the immediate dominators, and the overrides here store the orders in the CFG and the
 * tree links on the blocks. Frontiers and the tour both read that tree, so Compute has to run
 * first. For the queries, BuildLCAData walks the tree into a tour with numbers and sizes, and
 * BuildLCATable then indexes the tour by depth.
 */
#include "sc/core/cfg/dominator.h"

#include <bit>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"

namespace orv::sc {

namespace {

Arena* PassArena(CFG* cfg) {
  cfg->compiler->EnsureArena(2);
  return cfg->compiler->arenas[2];
}

// Per-id and per-position words; reads past the size answer 0.
int32_t Get(const ArenaVector* v, uint32_t i) { return i < v->size ? static_cast<int32_t>(v->data[i]) : 0; }
void Put(ArenaVector* v, uint32_t i, int32_t value) { *VectorSlotAt(v, i) = static_cast<uint32_t>(value); }

// Empties (or creates) the vector and sizes it once for the walk.
void Reset(ArenaVector*& v, Arena* arena, uint32_t size) {
  if (!v) v = ArenaVectorNew(arena);
  // Subtree sizes are summed in place during the walk, so counts left by an earlier build must be
  // cleared.
  for (uint32_t i = 0; i < v->size; ++i) v->data[i] = 0;
  v->size = 0;
  if (size) VectorSlotAt(v, size - 1);
}

// Needs a nonzero x, since 0 would wrap around to the largest value. For example, 5 has a bit
// width of 3 and gives 2.
uint32_t FloorLog2(uint32_t x) { return static_cast<uint32_t>(std::bit_width(x)) - 1; }

}  // namespace

Dominator::Dominator(CFG* graph) : DominatorBase<Block>(PassArena(graph), graph->NumBlocks()), cfg(graph) {}

// Publishes the finished orders to the CFG; SecondOrder reads the post order back from there, so
// it depends on this having run.
void Dominator::Number() {
  DominatorBase<Block>::Number();
  cfg->SetDfsOrder(vertex, static_cast<int32_t>(visitedCount));
  cfg->SetPostOrder(postorder, static_cast<int32_t>(visitedCount));
}

Block** Dominator::SecondOrder() { return cfg->PostOrder(); }

void Dominator::SetIdom(Block* idom, Block* b, bool skip) {
  if (skip) return;
  b->idom = idom;
  if (idom) idom->AppendDomChild(b);
}

Block* Dominator::Root() { return cfg->entry; }
void Dominator::NewVisitEpoch() { ++cfg->visitEpoch; }
int32_t Dominator::VisitEpoch() const { return cfg->visitEpoch; }

// Taking blocks in post order means the frontiers of a block's dominator children are complete
// before it merges them. In a diamond where A branches to B and C and both reach D, B and C each
// get D, while A drops it because A is D's immediate dominator.
void Dominator::ComputeFrontiers() {
  Block** order = SecondOrder();
  const int32_t n = cfg->OrderCount();
  for (int32_t i = 1; i <= n; ++i) {
    Block* q = order[i];
    for (uint32_t k = 0; k < q->NumSuccessors(); ++k) {
      Block* r = q->Successor(k);
      if (r && r->idom != q) AppendBlock(q, r);
    }
    for (uint32_t c = 0; c < q->NumDomChildren(); ++c) {
      Block* child = q->DomChild(c);
      for (uint32_t k = 0; k < child->FrontierSize(); ++k) {
        Block* s = child->FrontierAt(k);
        if (s->idom != q) AppendBlock(q, s);
      }
    }
  }
}

// Walks the dominator tree with its own stack, visiting a block once on arrival and again when its
// children are done. For a root R with children B and C the tour is R B R C R, at relative depths
// 0 1 0 1 0. That is 2n - 1 entries for n blocks, within the size reserved above the walk.
void Dominator::BuildLCAData() {
  Arena* a = arena();
  const auto ids = static_cast<uint32_t>(cfg->NumBlockIds());
  for (ArenaVector** v : {&preorderNumber, &subtreeSize, &firstVisit}) Reset(*v, a, ids);
  for (ArenaVector** v : {&tour, &tourDepth}) Reset(*v, a, 2 * visitedCount);
  // A new epoch makes the old visit stamps stale at once, without clearing them block by block.
  NewVisitEpoch();
  const int32_t epoch = VisitEpoch();
  counter = 0;
  int64_t t = -1;
  Block* root = Root();
  Block* head = root;
  tourLength = 0;
  if (!root) return;
  ArenaVector stack;
  ArenaVectorInit(&stack, a);
  ArenaVectorPush(&stack, reinterpret_cast<Slot>(root));
  while (stack.size) {
    Block* v = reinterpret_cast<Block*>(stack.data[stack.size - 1]);
    const auto id = static_cast<uint32_t>(v->id);
    ++t;
    *VectorSlotAt(tour, static_cast<uint32_t>(t)) = reinterpret_cast<Slot>(v);
    Put(tourDepth, static_cast<uint32_t>(t), v->treeDepth);
    if (v->visitStamp != epoch) {
      Put(firstVisit, id, static_cast<int32_t>(t));
      v->visitStamp = epoch;
      Put(preorderNumber, id, counter++);
      if (v->IsSubrEntry()) {
        v->treeDepth = 0;
        // The entry is numbered 0 inside its subroutine; its blocks follow from 1.
        counter = 1;
        head = v;
      } else if (!v->subroutineEntry) {
        v->subroutineEntry = head;
      }
    }
    const uint32_t before = stack.size;
    // Children are pushed last to first so that the first is visited first. On the return visit
    // they already carry the stamp, and their sizes are added instead.
    for (uint32_t c = v->NumDomChildren(); c-- > 0;) {
      Block* child = v->DomChild(c);
      if (child->visitStamp == epoch) {
        Put(subtreeSize, id, Get(subtreeSize, id) + Get(subtreeSize, static_cast<uint32_t>(child->id)));
      } else {
        child->treeDepth = v->treeDepth + 1;
        ArenaVectorPush(&stack, reinterpret_cast<Slot>(child));
      }
    }
    if (stack.size != before) continue;
    // Sizes count descendants without the block itself: the children's totals plus the number of
    // children, so a leaf has 0.
    Put(subtreeSize, id, Get(subtreeSize, id) + static_cast<int32_t>(v->NumDomChildren()));
    if (v->IsSubrEntry()) {
      // Numbering outside resumes from the number the entry first received. An entry that arrived
      // as 5 becomes 0, and the next block after its subtree gets 5.
      counter = Get(preorderNumber, id);
      Put(preorderNumber, id, 0);
      head = root;
    } else if (v->IsSubrExit() || v->IsExit()) {
      Put(subtreeSize, id, 0);
    }
    ArenaVectorPop(&stack);
    Block* top = stack.size ? reinterpret_cast<Block*>(stack.data[stack.size - 1]) : nullptr;
    // If a sibling is next on the stack, the parent must be entered in the tour here. If the
    // parent itself is on top, the next round of the loop records it.
    if (v->idom && v->idom != top) {
      ++t;
      *VectorSlotAt(tour, static_cast<uint32_t>(t)) = reinterpret_cast<Slot>(v->idom);
      Put(tourDepth, static_cast<uint32_t>(t), v->idom->treeDepth);
    }
  }
  tourLength = static_cast<uint32_t>(t + 1);
}

// Entry (k, i) holds the position of the shallowest block among the 2^i tour positions starting at
// k, built from two halves of the level below. A tour of length 5 gets three levels, for windows
// of 1, 2 and 4. Must follow BuildLCAData, which supplies the depths and the length.
void Dominator::BuildLCATable() {
  const uint32_t length = tourLength;
  if (length == 0) return;
  // At least one level: a tour of one block still has its row.
  tableLevels = length > 1 ? FloorLog2(length - 1) + 1 : 1;
  table = static_cast<uint32_t*>(ArenaCalloc(arena(), static_cast<std::size_t>(length) * tableLevels, sizeof(uint32_t)));
  auto row = [&](uint32_t k, uint32_t level) -> uint32_t& { return table[static_cast<std::size_t>(k) * tableLevels + level]; };
  for (uint32_t i = 0; i < length; ++i) row(i, 0) = i;
  const Slot* depth = tourDepth->data;  // the walk wrote every position below length
  for (uint32_t i = 1; i < tableLevels && (1u << i) < length; ++i) {
    const uint32_t half = 1u << (i - 1);
    for (uint32_t k = 0; k + (1u << i) <= length; ++k) {
      const uint32_t a = row(k, i - 1);
      const uint32_t b = row(k + half, i - 1);
      row(k, i) = static_cast<int32_t>(depth[a]) < static_cast<int32_t>(depth[b]) ? a : b;
    }
  }
}

// Searches from the smaller position up to, but not including, the larger one. Two windows of the
// largest fitting power of two cover that range and may overlap, which does no harm to a minimum.
// A range of 5 uses windows of 4 starting at s and s + 1.
uint32_t Dominator::RangeMinimum(uint32_t i, uint32_t j) const {
  const uint32_t s = i < j ? i : j;
  const uint32_t e = i < j ? j : i;
  const uint32_t len = e - s;
  // Without the table (not built yet) or outside the tour there is nothing to search.
  if (len <= 1 || !table || e > tourLength) return s;
  const uint32_t level = FloorLog2(len);
  const auto at = [&](uint32_t k) { return table[static_cast<std::size_t>(k) * tableLevels + level]; };
  const uint32_t left = at(s);
  const uint32_t right = at(e - (1u << level));
  return Get(tourDepth, right) < Get(tourDepth, left) ? right : left;
}

// A block's subtree occupies consecutive numbers, so a dominates b when b's number lies between
// a's and a's plus its subtree size. A block numbered 3 with 2 descendants covers 3 to 5, itself
// included. Numbers restart in each subroutine, so blocks with different entries are rejected
// first.
bool Dominator::DominatesByNumbering(const Block* a, const Block* b) const {
  if (a->subroutineEntry != b->subroutineEntry) return false;
  const int32_t na = Get(preorderNumber, static_cast<uint32_t>(a->id));
  const int32_t nb = Get(preorderNumber, static_cast<uint32_t>(b->id));
  return na <= nb && nb <= na + Get(subtreeSize, static_cast<uint32_t>(a->id));
}

// A null argument yields the other block, so a caller can start a running result from null.
// Otherwise the shallowest block between the two first visits is the answer: in the tour R B R C
// R, B is at 1 and C at 3, and position 2 gives R.
Block* Dominator::NearestCommonDominator(const Block* a, Block* b) const {
  if (!a || a == b) return b;
  if (!b) return const_cast<Block*>(a);
  const auto fa = static_cast<uint32_t>(Get(firstVisit, static_cast<uint32_t>(a->id)));
  const auto fb = static_cast<uint32_t>(Get(firstVisit, static_cast<uint32_t>(b->id)));
  const uint32_t pos = RangeMinimum(fa, fb);
  return pos < tour->size ? reinterpret_cast<Block*>(tour->data[pos]) : nullptr;
}

// The results stay on the blocks, so the Dominator can end here. It was built with placement new
// in the arena, hence the explicit destructor call in place of delete.
void ComputeDominanceFrontiers(CFG* cfg) {
  Arena* arena = PassArena(cfg);
  auto* dom = new (ArenaAlloc(arena, sizeof(Dominator))) Dominator(cfg);
  dom->Compute(false);
  dom->ComputeFrontiers();
  dom->~Dominator();
}

}  // namespace orv::sc
