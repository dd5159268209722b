// The typed list schedules with their weights, the height (critical-path)
// schedule and the index order.
#include <algorithm>

#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/sched/sched_kinds.h"

namespace orv::sc {

namespace {

// Produces the final order of a block in three ways: typed lists with bursts and pressure limits,
// greatest latency height first, or plain index order. The first two share one loop: insert the
// free roots, pop a node, place it, and release successors whose predecessor edges are all used
// up. InitHeuristics must have created the ready lists and weights, and ResetScheduled must have
// set the waiting counts from the finished graph, before either loop runs.
constexpr int32_t kHeadAheadDistance = 100;
// PickTyped leaves its list rules when a pressure comes this close to its budget. With a budget of
// 100, pressure 91 still passes and 92 does not.
constexpr int32_t kPressureMargin = 8;

// Gives the index into the weight arrays. It needs vector memory, share load and scalar memory to
// be declared in that sequence, matching the memory array in PickTyped.
int Slot3(SCSchedList list) { return static_cast<int>(list) - static_cast<int>(SCSchedList::kVectorMemory); }

}  // namespace

// True when a belongs after b in its list (the heaps keep the first on top).
bool SCSchedReadyLists::After(const SCSchedNode* a, const SCSchedNode* b) const {
  // Index and latencyHeight are the heap keys, so they must not change while a node is waiting in
  // a list.
  if (heightOrder_ && a->latencyHeight != b->latencyHeight) return a->latencyHeight < b->latencyHeight;
  return a->index > b->index;
}

// With allToOther the node's own list is ignored, because the height schedule pops from kOther
// alone.
void SCSchedReadyLists::Insert(SCSchedNode* node, bool allToOther) {
  auto& heap = Heap(allToOther ? SCSchedList::kOther : node->list);
  heap.push_back(node);
  std::push_heap(heap.begin(), heap.end(), [this](const SCSchedNode* a, const SCSchedNode* b) { return After(a, b); });
}

SCSchedNode* SCSchedReadyLists::Head(SCSchedList list) const {
  const auto& heap = Heap(list);
  return heap.empty() ? nullptr : heap.front();
}

SCSchedNode* SCSchedReadyLists::PopHead(SCSchedList list) {
  auto& heap = Heap(list);
  if (heap.empty()) return nullptr;
  // Must use the same comparison as Insert. pop_heap moves the first node to the back, where it is
  // then taken off.
  std::pop_heap(heap.begin(), heap.end(), [this](const SCSchedNode* a, const SCSchedNode* b) { return After(a, b); });
  SCSchedNode* g = heap.back();
  heap.pop_back();
  return g;
}

void SCSchedReadyLists::Clear() {
  for (auto& heap : heaps_) heap.clear();
}

void SCSchedBlock::InitHeuristics() {
  ready = std::make_unique<SCSchedReadyLists>(mode);
  weights = std::make_unique<SCSchedWeights>();
}

void SCSchedBlock::ResetScheduled() {
  for (SCSchedNode* g : nodes) {
    g->scheduled = false;
    // Counts edges, not distinct nodes. An edge added after this point would be released without
    // having been counted, so the graph must be complete. The weights are not reset here.
    g->waiting = static_cast<int32_t>(g->preds.size());
  }
  if (ready) ready->Clear();
  schedule.clear();
}

// Does not check readiness; the caller answers for the order.
void SCSchedBlock::Place(SCSchedNode* g) {
  schedule.push_back(g);
  g->scheduled = true;
  ApplyPressure(g->inst);
}

// A successor goes in when its last predecessor edge is released: a count
// per node instead of a walk of its predecessors at every release.
void SCSchedBlock::ReleaseSuccessors(SCSchedNode* g) {
  for (const SCSchedEdge& e : g->succs) {
    if (--e.node->waiting == 0 && !e.node->scheduled) ready->Insert(e.node, mode == SCSchedMode::kHeight);
  }
}

bool SCSchedBlock::TypeHeadAhead(SCSchedList list) const {
  const SCSchedNode* other = ready->Head(SCSchedList::kOther);
  const SCSchedNode* head = ready->Head(list);
  // An index gap of 100 or more lets a memory list start before its burst is full: heads at 130
  // and 30 qualify, 129 and 30 do not. If either list is empty the answer is false.
  return other && head && other->index - head->index >= kHeadAheadDistance;
}

// Leaves out the export/kill and share store lists, which PickTyped has already found empty when
// it calls this. Null therefore means that nothing is ready, and it ends the loop in
// ScheduleTyped.
SCSchedNode* SCSchedBlock::PickEarliest() {
  SCSchedNode* best = nullptr;
  SCSchedList from = SCSchedList::kOther;
  for (SCSchedList l : {SCSchedList::kVectorMemory, SCSchedList::kShareLoad, SCSchedList::kScalarMemory,
                        SCSchedList::kOther}) {
    SCSchedNode* h = ready->Head(l);
    if (h && (!best || h->index < best->index)) best = h, from = l;
  }
  return best ? ready->PopHead(from) : nullptr;
}

SCSchedNode* SCSchedBlock::PickTyped() {
  SCSchedWeights& w = *weights;
  SCSchedReadyLists& r = *ready;
  // The comparison is unsigned, so a limit of -1 turns into the largest value and practically
  // never binds.
  auto below = [&](int k) { return static_cast<uint32_t>(w.liveDwords[k]) < static_cast<uint32_t>(w.liveLimit[k]); };
  auto clearBursts = [&] { w.remainingBurst[0] = w.remainingBurst[1] = w.remainingBurst[2] = 0; };
  const SCSchedList memory[3] = {SCSchedList::kVectorMemory, SCSchedList::kShareLoad, SCSchedList::kScalarMemory};
  // Open bursts first.
  for (int k = 0; k < 3; ++k) {
    if (!r.IsEmpty(memory[k]) && below(k) && w.remainingBurst[k] > 0) {
      --w.remainingBurst[k];
      return r.PopHead(memory[k]);
    }
  }
  if (!r.IsEmpty(SCSchedList::kExportKill)) return r.PopHead(SCSchedList::kExportKill);
  if (!r.IsEmpty(SCSchedList::kShareStore)) return r.PopHead(SCSchedList::kShareStore);
  const bool otherReady = !r.IsEmpty(SCSchedList::kOther);
  auto start = [&](SCSchedList l) {
    const int k = Slot3(l);
    SCSchedNode* g = r.PopHead(l);
    const auto left = static_cast<int32_t>(r.Size(l));
    clearBursts();
    // The size is read after the pop, so a burst is never longer than what is ready: size 4 with 2
    // left gives 2 more. A burst size below 2 leaves nothing above zero, so no burst opens.
    w.remainingBurst[k] = w.burstSize[k] < 2 ? w.burstSize[k] - 1 : std::min(w.burstSize[k] - 1, left);
    return g;
  };
  const int64_t ps = scalarPressure, pv = vectorPressure;
  // Widened to 64 bits so that taking the margin from a very small budget cannot overflow. Both
  // pressures have to pass.
  if (ps < static_cast<int64_t>(scalarBudget) - kPressureMargin &&
      pv < static_cast<int64_t>(vectorBudget) - kPressureMargin) {
    const bool shareReady = !r.IsEmpty(SCSchedList::kShareLoad) && below(1);
    const bool scalarReady = !r.IsEmpty(SCSchedList::kScalarMemory) && below(2);
    if (!r.IsEmpty(SCSchedList::kVectorMemory) && below(0)) {
      bool wait = false;
      // Waiting is allowed only while another list can supply a node. The share and scalar
      // branches below follow the same rule, so a wait ends in a pick and not in a stall.
      if (shareReady || scalarReady || otherReady) {
        const bool partial = static_cast<int64_t>(r.Size(SCSchedList::kVectorMemory)) < w.burstSize[0] &&
                             !TypeHeadAhead(SCSchedList::kVectorMemory);
        // Also waits until minimumGap nodes have been placed since the last vector memory load,
        // even if a full burst is ready.
        wait = partial || w.sinceVectorLoad < w.minimumGap;
      }
      if (!wait) {
        SCSchedNode* g = r.PopHead(SCSchedList::kVectorMemory);
        clearBursts();
        w.remainingBurst[0] = std::min(w.burstSize[0] - 1, static_cast<int32_t>(r.Size(SCSchedList::kVectorMemory)));
        return g;
      }
    }
    if (shareReady) {
      bool wait = false;
      if ((scalarReady || otherReady) && w.burstSize[1] > 0)
        wait = static_cast<int64_t>(r.Size(SCSchedList::kShareLoad)) < w.burstSize[1] &&
               !TypeHeadAhead(SCSchedList::kShareLoad);
      if (!wait) return start(SCSchedList::kShareLoad);
    }
    if (scalarReady) {
      bool wait = false;
      if (otherReady && w.burstSize[2] > 0)
        wait = static_cast<int64_t>(r.Size(SCSchedList::kScalarMemory)) < w.burstSize[2] &&
               !TypeHeadAhead(SCSchedList::kScalarMemory);
      if (!wait) return start(SCSchedList::kScalarMemory);
    }
    if (otherReady) {
      clearBursts();
      return r.PopHead(SCSchedList::kOther);
    }
  }
  // Reached when pressure is near a budget, or when the ready memory lists are over their live
  // limits and kOther is empty. The earliest index then wins regardless of those limits.
  clearBursts();
  return PickEarliest();
}

void SCSchedBlock::ScheduleTyped() {
  for (SCSchedNode* g : roots) {
    // Roots were gathered before the phi and barrier edges were added. One that has predecessors
    // by now is released through them instead.
    if (g->preds.empty()) ready->Insert(g, false);
  }
  while (SCSchedNode* g = PickTyped()) {
    if (g->scheduled) continue;
    if (SCSchedIsVectorMemoryLoad(g->inst)) {
      weights->sinceVectorLoad = 0;
    } else {
      ++weights->sinceVectorLoad;
    }
    Place(g);
    ReleaseSuccessors(g);
  }
}

void SCSchedBlock::ComputeHeights() {
  std::vector<SCSchedNode*> order;
  TopologicalOrder(&order);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    SCSchedNode* g = *it;
    int32_t h = 1;
    for (const SCSchedEdge& e : g->succs) {
      // Exec and order edges add no height. A node with no other successors keeps height 1, and an
      // edge of latency 4 to such a node gives 5.
      if (e.kind == SCSchedEdgeKind::kExec || e.kind == SCSchedEdgeKind::kOrder) continue;
      h = std::max(h, e.node->latencyHeight + e.latency);
    }
    g->latencyHeight = h;
  }
}

void SCSchedBlock::ScheduleByHeight() {
  // Has to come before the inserts, because the heap compares latencyHeight.
  ComputeHeights();
  for (SCSchedNode* g : roots) {
    if (g->preds.empty()) ready->Insert(g, true);
  }
  while (SCSchedNode* g = ready->PopHead(SCSchedList::kOther)) {
    if (g->scheduled) continue;
    Place(g);
    ReleaseSuccessors(g);
  }
}

void SCSchedBlock::ScheduleInIndexOrder() {
  // Follows nodes as BuildGraph left it, barrier renumbering included, and needs no ready lists.
  for (SCSchedNode* g : nodes) Place(g);
}

}  // namespace orv::sc
