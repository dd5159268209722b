// Per-block node metrics and decisions (heights, fetch levels, urgency,
// pending uses, fetch-clause target, tight mode), the held-back sets of
// flagged nodes, the clause-mode rule run after every cycle, and hole filling.
#include <algorithm>
#include <bit>
#include <bitset>
#include <climits>
#include <functional>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {

namespace {
constexpr int32_t kFailFetchLevel = 11;
constexpr int32_t kFailResourceIndex = 5;
}  // namespace

void IRListScheduler::ComputeNodeMetrics(int32_t outsideValues) {
  int32_t histogram[4] = {};
  int32_t exports = 0, fetches = 0, highestLevel = 0, longest = 0;
  std::bitset<256> resourceSet;
  deepFetches = false;
  HwLimits* chip = compiler->chip;
  const bool movableOption = IsOn(Option::MovableChannels);

  initialReady.clear();
  for (size_t k = nodes.size(); k-- > 0;) {
    ListNode* n = nodes[k];
    IRInst* inst = n->inst;
    // The successor edges of a long block lie far apart: the next nodes'
    // edges, then their successors, load while this node is worked on.
    // The producers are written too (pending uses, urgency, fetch level),
    // long before their own turn: their edges, then they, load the same way.
    if (k >= 4) {
      for (const ListEdge* e : nodes[k - 4]->outEdges) __builtin_prefetch(e);
      for (const ListEdge* e : nodes[k - 4]->inEdges) __builtin_prefetch(e);
    }
    if (k >= 2) {
      for (const ListEdge* e : nodes[k - 2]->outEdges) __builtin_prefetch(e->to);
      for (const ListEdge* e : nodes[k - 2]->inEdges) __builtin_prefetch(e->from);
      __builtin_prefetch(nodes[k - 2]->inst);
    }
    // A dead ALU result no longer holds its producers. Only a result that is
    // dropped itself (a plain register result) lets go: an instruction that
    // stays (flagged, or without a register result) still reads them.
    if (n->outEdges.empty() && SchedOpFlag(inst, 16, 0x80) && QueueSource(inst) == 0 && !inst->TestFlag(3) &&
        !inst->TestFlag(4) && !inst->TestFlag(5) && HasPlainRegisterResult(inst)) {
      while (!n->inEdges.empty()) RemoveEdge(n->inEdges.back());
    }
    // Its in-edges stay as they are from here on: what it waits for is what
    // later nodes already counted plus the in-edges from earlier ones, which
    // count when those are visited.
    // Whether an in-edge comes from an earlier block node was noted as the
    // edges were linked; only the cut above (all of them) removed any.
    if (n->pendingPreds == 0 && !(n->earlierIn && !n->inEdges.empty())) initialReady.push_back(n);
    n->movableChannel = movableOption && resources->NodeHasMovableChannel(n);
    n->unitGroup = resources->GetUnitGroup(inst);
    resources->NodeHookA(n);
    resources->AssignChannel(n);
    if (SchedOpFlag(inst, 19, 0x80) && ResultKind(inst) == 62 &&
        (!(chip->flagWord & (1u << 24)) || (chip->flagWord & (1u << 25)))) {
      const auto r = static_cast<int64_t>(GetOperandRegInfoWord(inst, 0));
      if (r >= 0 && r < regCount) freeRegs[static_cast<size_t>(r)] = 0;
    }
    resources->CountIn(n);
    for (ListEdge* e : n->outEdges) {
      ListNode* c = e->to;
      ++c->pendingPreds;
      n->height = std::max(n->height, c->height + e->latency);
      if (c->index > n->index) {
        // Masks look 32 nodes ahead; a farther successor adds nothing.
        const int64_t d = static_cast<int64_t>(c->index) - n->index;
        if (d < 32) n->successorMask |= c->successorMask << d;
        if (d - 1 < 32) n->successorMask |= 1u << (d - 1);
      }
    }
    highestLevel = std::max(highestLevel, n->fetchLevel);
    if (highestLevel >= limits.fetchLevelLimit) compiler->Fail(kFailFetchLevel, static_cast<uint32_t>(highestLevel));
    const bool fetchClass = IsFetchClass(n);
    if (fetchClass) {
      if (n->fetchLevel < 4) ++histogram[n->fetchLevel];
      if (n->fetchLevel > 0) deepFetches = true;
      if (SchedOpFlag(inst, 17, 0x60)) ++exports;
      else ++fetches;
      if (SchedOpFlag(inst, 16, 0x1)) {
        const int32_t r = GetResourceId(inst);
        if (r >= 256) compiler->Fail(kFailResourceIndex, static_cast<uint32_t>(r));
        if (r >= 0) resourceSet.set(static_cast<size_t>(r));
      }
    }
    n->order = n->index;
    const bool kind36 = SchedOpFlag(inst, 18, 0x1) && ResultKind(inst) == 36;
    n->urgent = n->urgent || (!IsOn(Option::PositionExportLast) && cfg->stage == 0 && inst->TestFlag(13)) || kind36;
    for (ListEdge* e : n->inEdges) {
      if (e->kind != EdgeKind::Data) continue;
      ListNode* p = e->from;
      for (uint32_t c = 0; c < 4; ++c) p->pendingUses[c] += e->channels[c];
      p->urgent = p->urgent || n->urgent;
      const int32_t step = fetchClass && !threads->ForcesClauseStart(p->inst) ? 1 : 0;
      p->fetchLevel = std::max(p->fetchLevel, n->fetchLevel + step);
    }
    for (uint32_t bits = n->successorMask; bits; bits &= bits - 1) {
      const auto i = static_cast<uint32_t>(std::countr_zero(bits));
      const size_t s = static_cast<size_t>(n->index) + i + 1;
      if (s >= nodes.size()) continue;
      const ListNode* succ = nodes[s];
      if (succ->movableChannel) ++n->movableSuccessors;
      else if (succ->unitGroup == 1) ++n->group1Successors;
      else if (succ->unitGroup == 2) ++n->group2Successors;
    }
    longest = std::max(longest, n->height);
  }

  estimatedGroups = resources->EstimateGroups();
  groupsCoverPath = estimatedGroups >= longest;
  longestPath = longest;
  tightFetchLimit = 0;
  int32_t out = 0;
  if (limits.fetchLevelLimit <= 4) {
    // Few fetch levels: the widest level's fetches spread over the levels
    // still free, at least as many per clause as the next widest level has.
    int32_t levels[4] = {};
    const int32_t used = std::clamp(highestLevel, 0, 3) + 1;
    std::copy(histogram, histogram + used, levels);
    std::sort(levels, levels + used, std::greater<>());
    const int32_t c = levels[0];
    const int64_t spare = static_cast<int64_t>(limits.fetchLevelLimit) - highestLevel - 1;
    int32_t target = c;
    if (spare > 0) {
      const int64_t parts = spare + 1;
      int64_t t = std::max<int64_t>(c / parts, levels[1]);
      if (t * parts < c) ++t;
      if (spare == 2 && 2 * static_cast<int64_t>(levels[1]) > c) {
        int64_t v = std::max<int64_t>(c / 2, levels[2]);
        if (2 * v < c) ++v;
        t = std::min(t, v);
      }
      target = static_cast<int32_t>(t);
    }
    tightMode = resources->ChooseTightSchedule(c, longest, estimatedGroups, outsideValues, fetches, &out);
    const bool manyResources = deepFetches && resourceSet.count() > 6;
    fetchClauseTarget = std::max(target, tightMode || manyResources ? 1 : 1024);
  } else {
    fetchClauseTarget = chip->GetClauseLimitA();
    const int32_t c = std::max({0, histogram[0], histogram[1], histogram[2], histogram[3]});
    if (attempt.clauseGrouping) {
      tightMode = false;
      tightFetchLimit = 128;
    } else {
      tightMode = resources->ChooseTightSchedule(c, longest, estimatedGroups, outsideValues, fetches, &out);
      if (tightMode) fetchClauseTarget = resources->GetTightWindow();
    }
  }
  totalFetchA += fetches;
  totalFetchB += exports;
  windowFits = resources->FitsWindow(totalCycles + estimatedGroups, totalFetchA, totalFetchB);
}

void IRListScheduler::MarkFlaggedNodes() {
  for (ListNode* n : nodes)
    if (n->inst->TestFlag(1)) {
      n->heldBack = true;
      ++heldBackCount;
    }
}

void IRListScheduler::PrePairFlaggedNodes() {
  // Longest path from the block's start, by node index (only this pass reads it).
  // A node not (yet) visited counts 1.
  std::vector<int32_t> depth(nodes.size(), 1);
  auto depthOf = [&](const ListNode* x) {
    const auto i = static_cast<size_t>(x->index);
    return i < depth.size() && nodes[i] == x ? depth[i] : 1;
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    int32_t d = 1;
    for (ListEdge* e : nodes[i]->inEdges)
      if (!e->from->outside) d = std::max(d, depthOf(e->from) + e->latency);
    depth[i] = d;
  }
  std::vector<ListNode*> flagged;
  for (ListNode* n : nodes)
    if (n->inst->TestFlag(1)) flagged.push_back(n);
  std::stable_sort(flagged.begin(), flagged.end(),
                   [&depthOf](const ListNode* a, const ListNode* b) { return depthOf(a) > depthOf(b); });
  std::vector<uint8_t> taken(flagged.size(), 0);
  for (size_t i = 0; i < flagged.size(); ++i) {
    if (taken[i]) continue;
    taken[i] = 1;
    resources->ResetGroup();
    resources->Place(flagged[i]->inst);
    std::vector<ListNode*> members{flagged[i]};
    for (size_t j = i + 1; j < flagged.size(); ++j) {
      if (taken[j] || !resources->CanPlace(flagged[j]->inst)) continue;
      resources->Place(flagged[j]->inst);
      taken[j] = 1;
      members.push_back(flagged[j]);
    }
    if (members.size() < 2) continue;
    for (ListNode* m : members) {
      m->heldBack = true;
      ++heldBackCount;
    }
  }
  resources->ResetGroup();
}

void IRListScheduler::UpdateClauseMode(int32_t a, int32_t b, int32_t h) {
  auto startFetch = [&]() {
    fetchMode = true;
    fetchLevelMark = maxFetchLevel;
    levelIssued = 0;
    cyclesInMode = 0;
  };
  if (fetchMode) {
    bool keep = !readyFetch.Empty();
    if (keep) {
      if (attempt.clauseGrouping) {
        keep = cyclesInMode <= fetchClauseTarget;
      } else if (levelIssued >= fetchClauseTarget && !readyAlu.Empty()) {
        keep = tightMode ? (minFetchOrder < minAluOrder && extraChannelOps <= 3)
                         : (h >= longestPath && extraChannelOps <= 6);
      }
    }
    if (!keep) {
      fetchMode = false;
      extraChannelOps = 0;
      cyclesInMode = 0;
      modeStartCycle = cycle;
    }
    return;
  }
  if (!ldsReads.empty()) return;
  if (attempt.clauseGrouping && cyclesInMode <= tightFetchLimit) {
    if (readyAlu.Empty()) startFetch();
    return;
  }
  if (readyAlu.Empty()) {
    // With no ALU node left to issue (held-back nodes wait for the fetches),
    // the fetches must go now or never.
    if (maxFetchLevel >= maxAluLevel || a >= fetchClauseTarget || (!aluPending && !readyFetch.Empty())) startFetch();
    return;
  }
  if (readyFetch.Empty()) return;
  if ((cfg->stage == 0 && !resources->StartsClause()) || b > 3) {
    startFetch();
    return;
  }
  const int32_t margin = resources->GetModeMargin();
  if (maxFetchLevel < maxAluLevel && a < fetchClauseTarget) {
    if (tightMode && static_cast<int64_t>(margin) + minFetchOrder < minAluOrder) startFetch();
    return;
  }
  if (tightMode) {
    if (minFetchOrder < minAluOrder) startFetch();
    return;
  }
  const int32_t passed = cycle - modeStartCycle;
  if (passed >= 8 || h > longestPath - passed) startFetch();
}


}  // namespace orv::sc
