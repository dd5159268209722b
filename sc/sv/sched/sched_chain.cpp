// Chain mode: register chains, reachability, the register-aware order and
// the occupancy guard.
#include <algorithm>

#include "sc/core/sorting.h"
#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/sched/sched_kinds.h"

namespace orv::sc {

namespace {

// A chain with a choice of successors stops at m once m lies more than this far below h: from
// height 20 it goes on to height 12, as 12 + 8 is not below 20, but stops at 11.
constexpr int32_t kChainHeightSlack = 8;
constexpr double kVectorOccupancy = 256.0;
constexpr double kScalarOccupancy = 512.0;

SCSchedNode* AsNode(Slot s) { return reinterpret_cast<SCSchedNode*>(s); }
Slot AsSlot(SCSchedNode* g) { return reinterpret_cast<Slot>(g); }

bool ChainKind(const SCOperand* r) { return SCOperand::IsKind1Or7(r) || SCOperand::IsKind2Or8Or9(r); }

// Descending chain height, then ascending index.
int CompareByHeight(Slot a, Slot b) {
  const SCSchedNode* x = AsNode(a);
  const SCSchedNode* y = AsNode(b);
  return x->chainHeight < y->chainHeight || (x->chainHeight == y->chainHeight && x->index > y->index) ? 1 : -1;
}

// Descending level.
int CompareByLevel(Slot a, Slot b) { return AsNode(a)->level < AsNode(b)->level ? 1 : 0; }

double Occupancy(int32_t v, int32_t s) {
  // The tighter class decides: 8 vector and 32 scalar registers give min(32, 16) = 16. A class
  // with no registers sets no limit, which also avoids dividing by zero.
  if (v == 0 && s == 0) return 0;
  if (s == 0) return kVectorOccupancy / v;
  if (v == 0) return kScalarOccupancy / s;
  return std::min(kVectorOccupancy / v, kScalarOccupancy / s);
}

// A negative register means none is assigned and is ignored. Setting a bit past the end grows the
// set to r * 2 + 2 bits, while clearing there needs no work because TestBit reads missing bits as
// clear.
void SetBit(std::vector<bool>* bits, int32_t r, bool on) {
  if (r < 0) return;
  if (static_cast<size_t>(r) >= bits->size()) {
    if (!on) return;
    bits->resize(static_cast<size_t>(r) * 2 + 2, false);
  }
  (*bits)[static_cast<size_t>(r)] = on;
}

bool TestBit(const std::vector<bool>& bits, int32_t r) {
  return r >= 0 && static_cast<size_t>(r) < bits.size() && bits[static_cast<size_t>(r)];
}

}  // namespace

// Closure sets by node index, built once in reverse topological order.
void SCSchedBlock::BuildReachability() {
  const size_t n = nodes.size();
  words = (n + 63) / 64;
  descendants.assign(n * words, 0);
  ancestors.assign(n * words, 0);
  std::vector<SCSchedNode*> order;
  TopologicalOrder(&order);
  auto row = [&](std::vector<uint64_t>& sets, const SCSchedNode* g) { return &sets[static_cast<size_t>(g->index) * words]; };
  // Going backwards, each successor's row is final before it is merged, so one pass over the edges
  // gives the full closure. The forward pass below does the same for predecessors.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    uint64_t* d = row(descendants, *it);
    for (const SCSchedEdge& e : (*it)->succs) {
      const uint64_t* s = row(descendants, e.node);
      for (size_t w = 0; w < words; ++w) d[w] |= s[w];
      d[static_cast<size_t>(e.node->index) / 64] |= uint64_t{1} << (e.node->index % 64);
    }
  }
  for (SCSchedNode* g : order) {
    uint64_t* a = row(ancestors, g);
    for (const SCSchedEdge& e : g->preds) {
      const uint64_t* p = row(ancestors, e.node);
      for (size_t w = 0; w < words; ++w) a[w] |= p[w];
      a[static_cast<size_t>(e.node->index) / 64] |= uint64_t{1} << (e.node->index % 64);
    }
  }
}

bool SCSchedBlock::Reaches(const SCSchedNode* from, const SCSchedNode* to) const {
  // Before BuildReachability has run there are no sets and each query answers false, so a caller
  // that uses this to refuse a cycle must build them first. Target index 70 is bit 6 of word 1.
  if (descendants.empty()) return false;
  return (descendants[static_cast<size_t>(from->index) * words + static_cast<size_t>(to->index) / 64] >>
          (to->index % 64)) & 1;
}

// Only the sets an added edge changes: everything up to `from` gains
// everything from `to` on.
void SCSchedBlock::UpdateReachability(SCSchedNode* from, SCSchedNode* to) {
  if (Reaches(from, to)) return;
  const auto bit = [](std::vector<uint64_t>& row, size_t base, int32_t i) {
    row[base + static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
  };
  // Copies, because they get an extra bit that the stored rows do not hold: with it, up is from
  // and all its ancestors, and down is to and all its descendants.
  std::vector<uint64_t> up(ancestors.begin() + static_cast<std::ptrdiff_t>(from->index * words),
                           ancestors.begin() + static_cast<std::ptrdiff_t>((from->index + 1) * words));
  std::vector<uint64_t> down(descendants.begin() + static_cast<std::ptrdiff_t>(to->index * words),
                             descendants.begin() + static_cast<std::ptrdiff_t>((to->index + 1) * words));
  bit(up, 0, from->index);
  bit(down, 0, to->index);
  // The sets are closed: a node that already reaches `to` already holds
  // all of `down`, and one already reached from `from` all of `up`.
  const size_t toWord = static_cast<size_t>(to->index) / 64;
  const uint64_t toBit = uint64_t{1} << (to->index % 64);
  const size_t fromWord = static_cast<size_t>(from->index) / 64;
  const uint64_t fromBit = uint64_t{1} << (from->index % 64);
  // Each set bit of up names a node whose descendant row takes in down; the second loop mirrors
  // this on the ancestor rows. Both tables must change together, or a later update would start
  // from incomplete sets.
  for (size_t w = 0; w < words; ++w) {
    for (uint64_t m = up[w]; m; m &= m - 1) {
      const size_t x = w * 64 + static_cast<size_t>(__builtin_ctzll(m));
      uint64_t* row = &descendants[x * words];
      if (row[toWord] & toBit) continue;
      for (size_t k = 0; k < words; ++k) row[k] |= down[k];
    }
    for (uint64_t m = down[w]; m; m &= m - 1) {
      const size_t y = w * 64 + static_cast<size_t>(__builtin_ctzll(m));
      uint64_t* row = &ancestors[y * words];
      if (row[fromWord] & fromBit) continue;
      for (size_t k = 0; k < words; ++k) row[k] |= up[k];
    }
  }
}

namespace {

int32_t ChainHeightFromSuccessors(const SCSchedNode* g) {
  // A leaf has height 1 and a node with successors at least 2, even if they hang on EXEC or
  // block-order edges alone, whose targets' heights are not counted. A true successor of height 3
  // gives 4.
  if (g->succs.empty()) return 1;
  int32_t h = 1;
  for (const SCSchedEdge& e : g->succs) {
    if (e.kind == SCSchedEdgeKind::kExec || e.kind == SCSchedEdgeKind::kOrder) continue;
    h = std::max(h, e.node->chainHeight);
  }
  return 1 + h;
}

}  // namespace

// Heights after edges from `sources`: only they and what reaches them can
// grow, so the walk goes up from them while heights change.
void SCSchedBlock::RaiseChainHeights(const std::vector<SCSchedNode*>& sources) {
  std::vector<SCSchedNode*> work(sources.begin(), sources.end());
  while (!work.empty()) {
    SCSchedNode* g = work.back();
    work.pop_back();
    const int32_t h = ChainHeightFromSuccessors(g);
    if (h <= g->chainHeight) continue;
    g->chainHeight = h;
    for (const SCSchedEdge& e : g->preds) work.push_back(e.node);
  }
}

void SCSchedBlock::ComputeChainHeights() {
  std::vector<SCSchedNode*> order;
  TopologicalOrder(&order);
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->chainHeight = ChainHeightFromSuccessors(*it);
}

int32_t SCSchedBlock::NewChain() {
  chains.emplace_back();
  return static_cast<int32_t>(chains.size() - 1);
}

// Targets of true and output edges, the preferred (lowest chain height,
// then higher index) first.
void SCSchedBlock::CollectChainCandidates(SCSchedNode* h, std::vector<SCSchedNode*>* out) {
  out->clear();
  // A target reached by both kinds counts once.
  ++candidateEpoch_;
  candidateMark_.resize(storage.size(), 0);
  for (const SCSchedEdge& e : h->succs) {
    if (e.kind != SCSchedEdgeKind::kTrue && e.kind != SCSchedEdgeKind::kOutput) continue;
    int32_t& mark = candidateMark_[static_cast<size_t>(e.node->serial)];
    if (mark == candidateEpoch_) continue;
    mark = candidateEpoch_;
    out->push_back(e.node);
  }
  auto best = std::min_element(out->begin(), out->end(), [](const SCSchedNode* a, const SCSchedNode* b) {
    return a->chainHeight < b->chainHeight || (a->chainHeight == b->chainHeight && a->index > b->index);
  });
  if (best != out->end()) std::iter_swap(out->begin(), best);
}

bool SCSchedBlock::RegisterClassCompatible(const SCSchedNode* a, const SCSchedNode* b) {
  const SCOperand* x = a->firstDst;
  const SCOperand* y = b->firstDst;
  // A candidate without a result ends the chain.
  if (!x || !y || SCIsMemoryState(x->kind) || SCIsMemoryState(y->kind)) return false;
  if (x->kind == y->kind) return true;
  auto scalar = [](SCOperandKind k) {
    return k == SCOperandKind::Sgpr || k == SCOperandKind::VirtualScalar || k == SCOperandKind::VirtualLaneMask;
  };
  return (x->kind == SCOperandKind::VirtualLaneMask && scalar(y->kind)) ||
         (y->kind == SCOperandKind::VirtualLaneMask && scalar(x->kind));
}

void SCSchedBlock::FormChains() {
  ComputeChainHeights();
  std::vector<Slot> sorted;
  sorted.reserve(nodes.size());
  for (SCSchedNode* g : nodes) sorted.push_back(AsSlot(g));
  // The order is fixed here. Heights raised later by chain edges change which successor is picked
  // and where a chain stops, not the order in which starting nodes are taken.
  ShellSortWithCallback(sorted.data(), static_cast<uint32_t>(sorted.size()), &CompareByHeight);
  std::vector<SCSchedNode*> candidates;
  std::vector<SCSchedNode*> sources;  // of the chain edges added while following c
  for (Slot s : sorted) {
    SCSchedNode* c = AsNode(s);
    if (c->chain >= 0) continue;
    const int32_t x = NewChain();
    chains[static_cast<size_t>(x)].push_back(c);
    c->chain = x;
    SCSchedNode* h = c;
    sources.clear();
    for (;;) {
      CollectChainCandidates(h, &candidates);
      // With no successor left to follow, the chain stops without an ending node, so no chainEnds
      // entry names it.
      if (candidates.empty()) break;
      SCSchedNode* m = candidates[0];
      const size_t n = candidates.size();
      // The register of h can pass to m once the other candidates are done with it, so each of
      // them gets a chain edge to m. With candidates m, p and q the edges are p to m and q to m.
      if (n > 1 && ChainKind(h->firstDst)) {
        for (size_t k = 1; k < n; ++k) {
          // Heights may be stale: an edge the target already reaches back would close a cycle.
          if (Reaches(m, candidates[k])) {
            ++refusedChainEdges;
            continue;
          }
          AddEdge(candidates[k], m, SCSchedEdgeKind::kChain);
          sources.push_back(candidates[k]);
        }
      }
      // m is listed even when it ends the chain and belongs to another one, which is why
      // FirstAssignedInChain checks the owner of each entry.
      chains[static_cast<size_t>(x)].push_back(m);
      // The chain ends if m already has a chain, if m lies too far below h while there were other
      // choices, or if its result does not match the class of the first node c. Recording x in
      // chainEnds makes m the node whose issue frees the register of x. An m still without a chain
      // starts or joins one later.
      if (m->chain >= 0 || (n > 1 && m->chainHeight + kChainHeightSlack < h->chainHeight) ||
          !RegisterClassCompatible(c, m)) {
        m->chainEnds.push_back(x);
        break;
      }
      m->chain = x;
      h = m;
    }
    // Heights stay as they were while c is followed.
    if (!sources.empty()) RaiseChainHeights(sources);
  }
}

SCSchedNode* SCSchedBlock::FirstAssignedInChain(int32_t chain) const {
  if (chain < 0 || static_cast<size_t>(chain) >= chains.size()) return nullptr;
  for (SCSchedNode* g : chains[static_cast<size_t>(chain)]) {
    if (g->chain == chain && g->reg >= 0) return g;
  }
  return nullptr;
}

bool SCSchedBlock::CanIssue(const SCSchedNode* g) const {
  if (g->reg < 0) return true;
  // A node that ends a chain may take over that chain's register although its bit is still set,
  // since issuing this node is what releases it.
  for (int32_t x : g->chainEnds) {
    const SCSchedNode* f = FirstAssignedInChain(x);
    if (f && f->reg == g->reg) return true;
  }
  if (SCOperand::IsKind1Or7(g->firstDst)) return !TestBit(vectorBits_, g->reg);
  if (SCOperand::IsKind2Or8Or9(g->firstDst)) return !TestBit(scalarBits_, g->reg);
  return true;
}

void SCSchedBlock::FreeChainRegisters(const SCSchedNode* g) {
  // Freeing must come before taking: when g reuses the register of a chain it ends, say register
  // 3, bit 3 is cleared and then set again. The other order would leave a register in use marked
  // as free.
  for (int32_t x : g->chainEnds) {
    const SCSchedNode* f = FirstAssignedInChain(x);
    if (!f) continue;
    if (SCOperand::IsKind1Or7(f->firstDst)) SetBit(&vectorBits_, f->reg, false);
    if (SCOperand::IsKind2Or8Or9(f->firstDst)) SetBit(&scalarBits_, f->reg, false);
  }
  if (SCOperand::IsKind1Or7(g->firstDst)) SetBit(&vectorBits_, g->reg, true);
  if (SCOperand::IsKind2Or8Or9(g->firstDst)) SetBit(&scalarBits_, g->reg, true);
}

// After every node of a higher level, before the first whose level is not higher.
void SCSchedBlock::InsertSorted(SCSchedNode* node) {
  SCSchedNode* before = nullptr;
  SCSchedNode* at = readyHead;
  while (at && at->level > node->level) before = at, at = at->next;
  node->prev = before;
  node->next = at;
  if (at) at->prev = node;
  if (before) {
    before->next = node;
  } else {
    readyHead = node;
  }
}

bool SCSchedBlock::ScheduleWithRegisters() {
  schedule.clear();
  vectorBits_.assign(static_cast<size_t>(std::max(vectorRegisters, 0)) * 2, false);
  scalarBits_.assign(static_cast<size_t>(std::max(scalarRegisters, 0)) * 2, false);
  for (SCSchedNode* g : nodes) {
    g->scheduled = false;
    // The count is of edges, not nodes: two edges of different kinds from one predecessor count
    // twice, and the release loop below takes both away.
    g->waiting = static_cast<int32_t>(g->preds.size());
    g->prev = g->next = nullptr;
  }
  std::vector<Slot> start;
  for (SCSchedNode* g : roots) {
    if (g->preds.empty()) start.push_back(AsSlot(g));
  }
  ShellSortWithCallback(start.data(), static_cast<uint32_t>(start.size()), &CompareByLevel);
  readyHead = nullptr;
  SCSchedNode* tail = nullptr;
  for (Slot s : start) {
    SCSchedNode* g = AsNode(s);
    g->prev = tail;
    if (tail) {
      tail->next = g;
    } else {
      readyHead = g;
    }
    tail = g;
  }
  // Each pass without progress gives a chain a fresh register, which lets
  // the head go; the bound only guards against a broken graph.
  const uint64_t n = nodes.size();
  const uint64_t bound = (n + 2) * (n + 2) * 4;
  uint64_t steps = 0;
  bool progress = false;
  SCSchedNode* g = readyHead;
  while (readyHead) {
    if (++steps > bound) return false;
    // The scan ran off the end of the list. If nothing was issued since the head was refused, the
    // head is still the same node and its chain gets a fresh register. Otherwise an issued node
    // may have freed one, so a plain rescan comes first.
    if (!g) {
      g = readyHead;
      if (!progress) {
        AssignFreshRegister(readyHead->chain);
        const auto grow = [](std::vector<bool>* bits, int32_t count) {
          if (count > 0 && bits->size() < static_cast<size_t>(count)) bits->resize(static_cast<size_t>(count) * 2, false);
        };
        grow(&vectorBits_, vectorRegisters);
        grow(&scalarBits_, scalarRegisters);
      }
      continue;
    }
    // Only the first node of a chain that holds a register must find it free. Later nodes carry on
    // in the register the chain already occupies, and testing them could block them on their own
    // chain's bit.
    if (g->reg >= 0 && g->chain >= 0 && FirstAssignedInChain(g->chain) == g && !CanIssue(g)) {
      if (g == readyHead) progress = false;
      g = g->next;
      continue;
    }
    schedule.push_back(g);
    g->scheduled = true;
    progress = true;
    SCSchedNode* oldNext = g->next;
    if (g->prev) {
      g->prev->next = g->next;
    } else {
      readyHead = g->next;
    }
    if (g->next) g->next->prev = g->prev;
    g->prev = g->next = nullptr;
    bool inserted = false;
    for (const SCSchedEdge& e : g->succs) {
      if (--e.node->waiting == 0 && !e.node->scheduled) {
        InsertSorted(e.node);
        inserted = true;
      }
    }
    FreeChainRegisters(g);
    // A newly ready node may sort ahead of the scan position, so the scan returns to the head;
    // without one it goes on where it was.
    g = inserted || !oldNext ? readyHead : oldNext;
  }
  return schedule.size() == nodes.size();
}

// Registers an order needs: a backward walk, first fit, no alignment.
int32_t SCSchedBlock::CountRegisters(const std::vector<SCSchedNode*>& order, bool vectorClass) {
  auto ofClass = [vectorClass](const SCOperand* r) {
    return vectorClass ? SCOperand::IsKind1Or7(r) : SCOperand::IsKind2Or8Or9(r);
  };
  std::unordered_map<const SCOperand*, int32_t> mapped;  // first register + 1
  std::vector<bool> busy;
  int32_t highest = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const SCInst* inst = (*it)->inst;
    // Walking backwards, a definition ends the value's range, so results give up their registers
    // before the sources claim theirs, and a source can share a register with a result of the same
    // instruction. A result that no later instruction reads was not mapped and costs nothing.
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      const SCOperand* d = inst->GetDstOperand(i);
      if (!ofClass(d)) continue;
      auto m = mapped.find(d);
      if (m == mapped.end()) continue;
      const int32_t n = SCSchedDwords(d);
      for (int32_t r = 0; r < n; ++r) busy[static_cast<size_t>(m->second - 1 + r)] = false;
      mapped.erase(m);
    }
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* s = inst->GetSrcOperand(i);
      if (!ofClass(s) || mapped.count(s)) continue;
      const int32_t n = std::max(1, SCSchedDwords(s));
      int32_t base = 0;
      for (;;) {
        int32_t run = 0;
        while (run < n && !(static_cast<size_t>(base + run) < busy.size() && busy[static_cast<size_t>(base + run)])) ++run;
        if (run == n) break;
        // Restart just past the busy register that cut the run short. With registers 0 and 2 busy,
        // a two-dword value tries base 0, then 1, and settles at 3, which makes highest at least
        // 5.
        base += run + 1;
      }
      if (busy.size() < static_cast<size_t>(base + n)) busy.resize(static_cast<size_t>(base + n) * 2, false);
      for (int32_t r = 0; r < n; ++r) busy[static_cast<size_t>(base + r)] = true;
      mapped[s] = base + 1;
      highest = std::max(highest, base + n);
    }
  }
  return highest;
}

void SCSchedBlock::KeepBetterOccupancy() {
  const double chained = Occupancy(CountRegisters(schedule, true), CountRegisters(schedule, false));
  const double plain = Occupancy(CountRegisters(nodes, true), CountRegisters(nodes, false));
  // A tie keeps the chain order. With vector registers alone, 20 for the chain order against 16
  // for the block's own gives 12.8 against 16, so the block's own order is taken.
  if (chained < plain) schedule = nodes;
}

bool SCSchedBlock::ChainSchedule() {
  // The steps build on each other: FormChains asks Reaches before it adds a chain edge, so the
  // sets must exist by then, and ScheduleWithRegisters reads the chains, their ending nodes and
  // the registers given to them.
  BuildReachability();
  FormChains();
  RenameRegisters();
  const bool complete = ScheduleWithRegisters() && IsValidOrder(schedule);
  // An order that lost a node is no order: keep the block's own.
  if (!complete) {
    schedule = nodes;
    return false;
  }
  KeepBetterOccupancy();
  return true;
}

}  // namespace orv::sc
