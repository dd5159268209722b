// Chain mode: chains renamed on the interference graph, and the node order
// the register-aware schedule starts from.
#include <algorithm>

#include "sc/core/sorting.h"
#include "sc/sv/regalloc/sc_interference_graph.h"
#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/sched/sched_kinds.h"

namespace orv::sc {

namespace {

// Gives chains of nodes shared register numbers and then derives the node order for chain mode.
// RenameRegisters colours an interference graph with one node per chain, writes the colours back
// as registers and calls PrepareOrder. That pass computes heights, drops chain edges that would
// tie the same chains together twice, and numbers the nodes depth first. AssignFreshRegister
// continues from the register counts left by the colouring, so it belongs after RenameRegisters.
enum class ChainClass { kVector, kScalar, kOther };

ChainClass ClassOf(const SCOperand* r) {
  if (SCOperand::IsKind1Or7(r)) return ChainClass::kVector;
  if (SCOperand::IsKind2Or8Or9(r)) return ChainClass::kScalar;
  return ChainClass::kOther;
}

bool Physical(const SCOperand* r) { return r && (r->kind == SCOperandKind::Vgpr || r->kind == SCOperandKind::Sgpr); }

SCSchedNode* AsNode(Slot s) { return reinterpret_cast<SCSchedNode*>(s); }

// Meaningful only until the end of PrepareOrder, which overwrites level with the final node
// number.
int32_t Priority(const SCSchedNode* g) { return g->depth + g->level; }

// Ascending depth + level.
int CompareByPriority(Slot a, Slot b) { return Priority(AsNode(a)) > Priority(AsNode(b)) ? 1 : -1; }

}  // namespace

void SCSchedBlock::RenameRegisters() {
  const auto w = static_cast<int32_t>(chains.size());
  SCInterferenceGraph graph(w);
  auto first = [&](int32_t i) { return chains[static_cast<size_t>(i)].front(); };
  auto last = [&](int32_t i) { return chains[static_cast<size_t>(i)].back(); };
  // Chains of fewer than two nodes take no part. This test must come before first and last, which
  // may not be called on an empty chain.
  auto counted = [&](int32_t i) { return chains[static_cast<size_t>(i)].size() >= 2; };
  for (int32_t i = 0; i < w; ++i) {
    if (!counted(i)) continue;
    const SCOperand* d = first(i)->firstDst;
    SCInterferenceNode& node = graph.Node(i);
    // A chain of class kOther is entered as scalar, but it gets no interference edges below and
    // raises neither register count.
    node.regClass = static_cast<int32_t>(ClassOf(d) == ChainClass::kVector ? SCGraphClass::kVector : SCGraphClass::kScalar);
    node.size = 1;
    // Physical chains keep their number when the colouring can hold it.
    node.colour = Physical(d) && d->number >= 0 && d->number < kSCChainColours ? d->number : kSCNoColour;
  }
  for (int32_t i = 0; i < w; ++i) {
    if (!counted(i)) continue;
    const ChainClass ci = ClassOf(first(i)->firstDst);
    for (int32_t j = i + 1; j < w; ++j) {
      if (!counted(j) || ClassOf(first(j)->firstDst) != ci || ci == ChainClass::kOther) continue;
      const SCSchedNode* di = first(i);
      const SCSchedNode* dj = first(j);
      const SCSchedNode* ei = last(i);
      const SCSchedNode* ej = last(j);
      // Two chains overlap when each one's start reaches the other's end. If j ends before i
      // begins, i's start does not reach j's end and they may share a register. A chain that
      // starts at the very node where the other ends does not conflict either.
      if (ej != di && ei != dj && Reaches(di, ej) && Reaches(dj, ei)) graph.AddEdge(i, j);
    }
    const auto& list = chains[static_cast<size_t>(i)];
    for (size_t k = 1; k < list.size(); ++k) {
      // A node can be listed in a chain that is not its own; the step from such a node carries no
      // value of chain i and is skipped.
      if (list[k - 1]->chain != i) continue;
      for (const SCSchedEdge& e : list[k]->succs) {
        if (e.kind != SCSchedEdgeKind::kTrue || e.node->chain < 0) continue;
        if (ClassOf(e.node->firstDst) == ci && ci != ChainClass::kOther) graph.AddEdge(i, e.node->chain);
      }
    }
  }
  const int32_t files[kSCGraphClassCount] = {kSCChainColours, kSCChainColours};
  graph.Colour(files);
  vectorRegisters = scalarRegisters = 0;
  for (int32_t i = 0; i < w; ++i) {
    if (!counted(i)) continue;
    const int32_t c = graph.Node(i).colour;
    const ChainClass ci = ClassOf(first(i)->firstDst);
    // The counts are the highest colour plus one: colour 5 makes 6, and 6 is then the next fresh
    // number.
    if (ci == ChainClass::kVector) vectorRegisters = std::max(vectorRegisters, c + 1);
    if (ci == ChainClass::kScalar) scalarRegisters = std::max(scalarRegisters, c + 1);
    const auto& list = chains[static_cast<size_t>(i)];
    // The last node of a chain gets no register from this chain, nor does a node whose own chain
    // is another one.
    for (size_t k = 0; k + 1 < list.size(); ++k) {
      if (list[k]->chain == i) list[k]->reg = c;
    }
  }
  PrepareOrder();
}

// Moves a whole chain to a number above the ones in use, by raising the count of its class.
// Indices out of range and chains of fewer than two nodes are ignored; class kOther gets -1.
void SCSchedBlock::AssignFreshRegister(int32_t chain) {
  if (chain < 0 || static_cast<size_t>(chain) >= chains.size()) return;
  const auto& list = chains[static_cast<size_t>(chain)];
  if (list.size() < 2) return;
  int32_t r = -1;
  switch (ClassOf(list.front()->firstDst)) {
    case ChainClass::kVector:
      r = vectorRegisters++;
      break;
    case ChainClass::kScalar:
      r = scalarRegisters++;
      break;
    case ChainClass::kOther:
      break;
  }
  for (size_t k = 0; k + 1 < list.size(); ++k) {
    if (list[k]->chain == chain) list[k]->reg = r;
  }
}

void SCSchedBlock::PrepareOrder() {
  const auto n = static_cast<int32_t>(nodes.size());
  auto counts = [](SCSchedEdgeKind k) {
    return k == SCSchedEdgeKind::kTrue || k == SCSchedEdgeKind::kOutput || k == SCSchedEdgeKind::kChain;
  };
  std::vector<Slot> rootSlots;
  for (SCSchedNode* g : nodes) {
    g->depth = 0;
    g->level = 0;
    bool root = true;
    // Anti, exec and order edges do not count here, so a node held back only by those is still a
    // root of the walk.
    for (const SCSchedEdge& e : g->preds) root = root && !counts(e.kind);
    if (root) rootSlots.push_back(reinterpret_cast<Slot>(g));
  }
  // Successors first, so that every height reads finished ones.
  std::vector<SCSchedNode*> order;
  TopologicalOrder(&order);
  std::vector<SCSchedNode*> chained;
  std::vector<int32_t> webs;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    SCSchedNode* m = *it;
    chained.clear();
    for (const SCSchedEdge& e : m->succs) {
      if (e.kind == SCSchedEdgeKind::kTrue || e.kind == SCSchedEdgeKind::kOutput) {
        // Depth is the longest path over true and output edges. Level starts as the largest level
        // among those successors and grows by one at a node with chain edges, even if they are all
        // removed below.
        m->depth = std::max(m->depth, e.node->depth + 1);
        m->level = std::max(m->level, e.node->level);
      } else if (e.kind == SCSchedEdgeKind::kChain) {
        chained.push_back(e.node);
      }
    }
    if (chained.empty()) continue;
    ++m->level;
    // Holds the chains already tied to m. A target that brings a known chain loses its chain edge;
    // otherwise its chains join the set. With two targets of chain 3 at depths 5 and 4, the deeper
    // one keeps its edge and the other loses it.
    webs.assign(1, m->chain);
    webs.insert(webs.end(), m->chainEnds.begin(), m->chainEnds.end());
    // Ascending height, the higher index first on equal heights; taken from the end.
    std::stable_sort(chained.begin(), chained.end(), [](const SCSchedNode* a, const SCSchedNode* b) {
      return a->depth < b->depth || (a->depth == b->depth && a->index > b->index);
    });
    for (auto t = chained.rbegin(); t != chained.rend(); ++t) {
      SCSchedNode* target = *t;
      auto inSet = [&](int32_t x) { return std::find(webs.begin(), webs.end(), x) != webs.end(); };
      bool tied = inSet(target->chain);
      for (int32_t x : target->chainEnds) tied = tied || inSet(x);
      if (tied) {
        // This shrinks m->succs, so the loop must walk the copied targets and not the successor
        // list itself.
        RemoveEdge(m, target, SCSchedEdgeKind::kChain);
        continue;
      }
      webs.push_back(target->chain);
      webs.insert(webs.end(), target->chainEnds.begin(), target->chainEnds.end());
    }
  }

  ShellSortWithCallback(rootSlots.data(), static_cast<uint32_t>(rootSlots.size()), &CompareByPriority);
  // Each node's eligible targets by falling priority: a cursor then finds
  // the first unvisited one without rescanning.
  std::vector<std::vector<SCSchedNode*>> strong(storage.size()), weak(storage.size());
  std::vector<size_t> strongAt(storage.size(), 0), weakAt(storage.size(), 0);
  auto byPriority = [](const SCSchedNode* a, const SCSchedNode* b) { return Priority(a) > Priority(b); };
  for (SCSchedNode* g : nodes) {
    auto& s = strong[static_cast<size_t>(g->serial)];
    auto& k = weak[static_cast<size_t>(g->serial)];
    for (const SCSchedEdge& e : g->succs) {
      if (e.kind == SCSchedEdgeKind::kTrue || e.kind == SCSchedEdgeKind::kOutput) s.push_back(e.node);
      if (e.kind == SCSchedEdgeKind::kChain) k.push_back(e.node);
    }
    std::stable_sort(s.begin(), s.end(), byPriority);
    std::stable_sort(k.begin(), k.end(), byPriority);
  }
  std::vector<uint8_t> visited(storage.size(), 0);
  std::vector<SCSchedNode*> stack;
  // The roots go on in ascending priority, so the highest lies on top and is explored first.
  // Marking them now keeps a root from being pushed twice.
  for (Slot r : rootSlots) {
    stack.push_back(AsNode(r));
    visited[static_cast<size_t>(AsNode(r)->serial)] = 1;
  }
  auto next = [&](std::vector<SCSchedNode*>& list, size_t& at) -> SCSchedNode* {
    while (at < list.size() && visited[static_cast<size_t>(list[at]->serial)]) ++at;
    return at < list.size() ? list[at] : nullptr;
  };
  int32_t number = n;
  while (!stack.empty()) {
    SCSchedNode* u = stack.back();
    const auto su = static_cast<size_t>(u->serial);
    SCSchedNode* v = next(strong[su], strongAt[su]);
    // Chain successors are followed only when no unvisited strong successor is left.
    if (!v) v = next(weak[su], weakAt[su]);
    if (v) {
      visited[static_cast<size_t>(v->serial)] = 1;
      stack.push_back(v);
      continue;
    }
    stack.pop_back();
    // A node is numbered after the successors it led to, counting down from n, so it ends up ahead
    // of them. For a to b to c with n = 3, c gets 3, b gets 2 and a gets 1.
    u->level = number--;
  }
}

}  // namespace orv::sc
