// The cycle loop: ready lists in priority order, picking nodes into the open
// group through the resource model, issuing, emitting each group back into
// the block, and advancing the cycle (with the cycle skip, the requeueing and
// the progress bound).
#include <algorithm>
#include <climits>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {

namespace {

// Cycles in a row in which nothing issues before a block is given up.
constexpr int32_t kIdleCycleBound = 4096;
// PickNode takes its own placement branch when this chip flag is set, whether or not
// Option::FusedOperandPairs is on.
constexpr uint32_t kChipFlagFusedPairs = 1u << 9;
// With seven reads in ldsReads, PickNode defers an eighth until AdvanceCycle has taken one from
// the front. TryPairLdsRead is asked before this limit is tested.
constexpr size_t kMaxPendingLdsReads = 7;

bool IsAddMulMad(uint32_t op) {
  return op == IrOp::IrAddFloat || op == IrOp::IrMulFloat || op == IrOp::IrMulAddFloat || op == IrOp::IrMulIEEE ||
         op == IrOp::IrMulAddIEEE;
}

// Option 106: the operands that read a result of the same group, and the
// feeding instruction.
constexpr uint32_t kInstFlagFusedSource1 = 26;
constexpr uint32_t kInstFlagFusedSource2 = 27;
constexpr uint32_t kInstFlagFusedFeed = 28;

// Compares rather than subtracts, so values far apart cannot overflow.
int32_t CmpInt(int32_t a, int32_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

// The counts are kept per channel: one channel still to be read is enough to keep the node.
bool AllUsesDone(const ListNode* n) {
  return n->pendingUses[0] == 0 && n->pendingUses[1] == 0 && n->pendingUses[2] == 0 && n->pendingUses[3] == 0;
}

// Each nonzero byte counts once whatever its value, so 0x01000001 gives 2.
int32_t CountChannels(uint32_t word) {
  int32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += ChannelByte(word, c) ? 1 : 0;
  return n;
}

}  // namespace

bool IRListScheduler::IsFetchClass(ListNode* n) {
  // The class follows from the opcode alone, which nothing changes once the
  // node is made: asked once per node (every cycle requeues the ready ones).
  if (n->fetchClassKnown) return n->fetchClass;
  const bool fetch = threads->IsLongLatency(n->inst) || threads->ForcesClauseStart(n->inst);
  n->fetchClassKnown = true;
  n->fetchClass = fetch;
  return fetch;
}

// A positive result puts a ahead of b. Where the arguments are swapped, the smaller value wins. In
// tight mode, pressure 2 with order 9 beats pressure 1 with order 3, and at equal pressure order 3
// beats order 9.
int32_t IRListScheduler::CompareNodes(ListNode* a, ListNode* b) {
  int32_t d;
  if (tightMode) {
    if ((d = CmpInt(a->pressure, b->pressure))) return d;
    return CmpInt(b->order, a->order);
  }
  if ((d = CmpInt(a->urgent, b->urgent))) return d;
  // AdvanceCycle sets groupsCoverPath. While it is false the longest dependence path needs more
  // cycles than the estimated groups, so height decides before the resource estimates.
  if (!groupsCoverPath) {
    if ((d = CmpInt(a->height, b->height))) return d;
    // Swapped arguments: the node without a movable channel goes first, since the other may still
    // find a place elsewhere.
    if ((d = CmpInt(b->movableChannel, a->movableChannel))) return d;
    if ((d = CmpInt(resources->EstimateNodeLength(a), resources->EstimateNodeLength(b)))) return d;
    if ((d = CmpInt(a->fetchLevel, b->fetchLevel))) return d;
    if ((d = CmpInt(a->pressure, b->pressure))) return d;
    return CmpInt(b->order, a->order);
  }
  // The groups already outnumber the path here, so the resource estimate leads and height only
  // breaks ties.
  if ((d = CmpInt(resources->EstimateNodeStart(a), resources->EstimateNodeStart(b)))) return d;
  if ((d = CmpInt(a->fetchLevel, b->fetchLevel))) return d;
  if ((d = CmpInt(a->height, b->height))) return d;
  if ((d = CmpInt(a->pressure, b->pressure))) return d;
  return CmpInt(b->order, a->order);
}

// The best node is at the head, and equal nodes keep their order of arrival. If n outranks the
// whole list, the scan ends with a null place, which stands for the head.
void IRListScheduler::InsertSorted(NodeList& list, ListNode* n) {
  // The node goes after the last one it does not outrank.
  ListNode* at = list.tail;
  if (!tightMode) {
    while (at && CompareNodes(n, at) > 0) at = at->prev;
    list.InsertAfter(at, n);
    return;
  }
  // The tight-mode ranks (pressure, order; CompareNodes) stay as they were
  // while a node is listed, so a list is in rank order and the place can be
  // looked for from any member: from the last one inserted, which a long
  // list's late arrivals (a window's constant reads) follow closely.
  auto outranks = [n](const ListNode* x) {
    // The tight-mode part of CompareNodes written out again; the two must change together or the
    // list loses its order.
    return n->pressure != x->pressure ? n->pressure > x->pressure : n->order < x->order;
  };
  if (at && outranks(at)) {
    ListNode* near = list.lastInserted;
    // The remembered node helps only while it is still in this list and n does not outrank it. The
    // forward walk from it needs no end test, because n is known to outrank the tail.
    if (near && near != at && near->list == list.id && !outranks(near)) {
      at = near;
      while (!outranks(at->next)) at = at->next;
    } else {
      at = at->prev;
      while (at && outranks(at)) at = at->prev;
    }
  }
  list.InsertAfter(at, n);
  if (n->list == list.id) list.lastInserted = n;
}

// Works out how the number of live channels would change if n issued now: plus the channels it
// writes, minus each producer channel it is the last to read. Writing one channel and finishing
// two gives 1 - 2 = -1.
int32_t IRListScheduler::PressureDelta(ListNode* n) {
  int32_t d = n->plainResult ? n->writtenChannels : 0;
  for (ListEdge* e : n->inEdges) {
    if (e->kind != EdgeKind::Data) continue;
    ListNode* p = e->from;
    for (uint32_t c = 0; c < 4; ++c) {
      // The count drops inside the condition. If n reads one channel through two edges and nobody
      // else does, it goes from 2 to 1 to 0 and the channel is credited once, at the second edge.
      if (!e->channels[c] || --p->pendingUses[c] != 0) continue;
      d -= p->plainResult ? 1 : 0;
    }
  }
  // The counts were lowered only on trial, as n has not issued. They must be put back, because
  // AllUsesDone and the queue handling in AdvanceCycle read them too.
  for (ListEdge* e : n->inEdges) {
    if (e->kind != EdgeKind::Data) continue;
    for (uint32_t c = 0; c < 4; ++c) e->from->pendingUses[c] += e->channels[c];
  }
  return d;
}

bool IRListScheduler::CanIssueNow(ListNode* n) {
  if (cycle < n->readyCycle) return false;
  IRInst* inst = n->inst;
  if (const uint32_t q = QueueSource(inst)) {
    // Queue entries are consumed in the order their reads issued, so a reader of a later entry
    // waits until its own read is at the front.
    if (ldsReads.empty() || ldsReads.front()->inst != inst->GetSourceInst(q)) return false;
  }
  if (!threads->IsLongLatency(inst)) return true;
  // A long-latency node may not follow a long-latency producer issued in the current mode. With
  // modeStartCycle 10, a producer issued at 12 holds n back and one issued at 8 does not.
  for (ListEdge* e : n->inEdges) {
    if (e->kind != EdgeKind::Data || !e->lateProducer) continue;
    ListNode* p = e->from;
    if (!p->outside && threads->IsLongLatency(p->inst) && p->issueCycle >= modeStartCycle) return false;
  }
  return true;
}

// Called by ReleaseSuccessors once the last predecessor has gone. A node that cannot issue yet
// goes to waiting, which AdvanceCycle tests again after each move of the cycle.
void IRListScheduler::OnNodeReady(ListNode* n) {
  if (resources->ReclassifiesNodes()) {
    const bool movable = IsOn(Option::MovableChannels) && resources->NodeHasMovableChannel(n);
    const int32_t unit = resources->GetUnitGroup(n->inst);
    if (movable != n->movableChannel || unit != n->unitGroup) {
      // The node has to leave the counters under its old class and enter them under the new one,
      // so both fields change between the two calls.
      resources->CountOut(n);
      n->movableChannel = movable;
      n->unitGroup = unit;
      resources->CountIn(n);
    }
  }
  // Only relief is kept: a delta of -2 gives pressure 2, a delta of +3 gives 0. The larger the
  // value, the more channels the node frees.
  n->pressure = std::max(0, -PressureDelta(n));
  if (CanIssueNow(n)) QueueReadyNode(n);
  else waiting.PushBack(n);
}

// Sorts a ready node into the list it belongs to, or issues or drops it at once. Both of those
// release successors, which can lead back here, so n must be off its old list before the call.
void IRListScheduler::QueueReadyNode(ListNode* n) {
  IRInst* inst = n->inst;
  if (n->heldBack) {
    heldBackList.PushBack(n);
    return;
  }
  // Size-window barriers order the graph only; they are never emitted.
  if (n->barrier) {
    DropDeadNode(n);
    return;
  }
  // The node's own counts first: a value still read needs no instruction look.
  const bool dead = AllUsesDone(n) && !inst->TestFlag(4) && !inst->TestFlag(5) && HasPlainRegisterResult(inst);
  if (IsFetchClass(n)) {
    if (dead) DropDeadNode(n);
    else InsertSorted(readyFetch, n);
    return;
  }
  // Such a node does not compete for a place in the ready lists; it issues in the current cycle as
  // soon as it is ready.
  if (n->unitGroup == 0 && !WritesIndexReg(inst)) {
    IssueNode(n);
    return;
  }
  const uint32_t q = QueueSource(inst);
  // A queue reader is kept even if nobody reads its result, so that its queue read is not lost
  // with it.
  if (dead && q == 0) {
    DropDeadNode(n);
    return;
  }
  // If no index register can be assigned here, the node falls through to readyAlu, where PickNode
  // asks again with 0 as the last argument.
  if (resources->IsSoftIlModel() && WritesIndexReg(inst) && AssignIndexRegister(n, 1)) {
    IssueNode(n);
    return;
  }
  if (q) {
    // One reader is remembered for selector 0 and one for the other selectors, the first to arrive
    // in each case. PickNode serves these two before the ranked list.
    if (ReplicatedSelector(inst->GetOperandSwizzle(q)) == 0) {
      if (!ldsUserX) ldsUserX = n;
    } else if (!ldsUserOther) {
      ldsUserOther = n;
    }
  }
  InsertSorted(readyAlu, n);
}

// Also used for barriers. The node counts as issued in this cycle without entering a group, so its
// successors still move on, but its sources are detached and idleCycles is not reset.
void IRListScheduler::DropDeadNode(ListNode* n) {
  MarkIssued(n, cycle);
  n->readyCycle = cycle;
  n->cycle = cycle;
  resources->CountOut(n);
  IRInst* inst = n->inst;
  inst->ClearFlag(0);
  inst->DetachSources(compiler);
  RetireNode(n);
  ReleaseSuccessors(n);
  if (fetchMode && IsFetchClass(n) && n->fetchLevel >= fetchLevelMark) ++levelIssued;
}

// The node's list id names the list it is on. If it matches none of these, nothing happens.
void IRListScheduler::Unqueue(ListNode* n) {
  NodeList* lists[] = {&readyFetch, &readyAlu,      &waiting,       &deferred,     &heldBackList,
                       &cacheWriters, &dotBuckets[0], &dotBuckets[1], &dotBuckets[2]};
  for (NodeList* l : lists)
    if (n->list == l->id) {
      l->Remove(n);
      return;
    }
}

void IRListScheduler::PlaceInGroup(ListNode* n) {
  resources->BucketReadyNode(n, &group.bucket);
  // Kept besides the bucket so that EmitGroup finds the node even if the bucket did not take it;
  // EmitGroup leaves out duplicates.
  group.extras.push_back(n);
}

void IRListScheduler::IssueNode(ListNode* n) {
  // The fold may hand back a different node, and everything below acts on that one.
  n = FoldCopyAtIssue(n, cycle);
  // The successor edges were made with their consumers, far from this node
  // in a long block: start loading them for ReleaseSuccessors.
  for (ListEdge* e : n->outEdges) __builtin_prefetch(e);
  IRInst* inst = n->inst;
  // Writers of the constant cache are collected in cacheWriters and do not join the open group.
  // The use count of their bank is raised only if the bank lies within bufferUses.
  if (WritesConstCacheReg(inst)) {
    const auto bank = static_cast<size_t>(inst->OpWord(kWordWindowBank));
    if (bank < bufferUses.size()) ++bufferUses[bank];
    InsertSorted(cacheWriters, n);
  } else {
    PlaceInGroup(n);
  }
  MarkIssued(n, cycle);
  n->readyCycle = cycle;
  n->cycle = cycle;
  resources->Place(inst);
  resources->CountOut(n);
  // The thread models look only at edges of long-latency values.
  // One pass over each edge list: room for every edge, the rest given back.
  auto fill = [this](const EdgeList& edges, bool late, bool incoming, const SchedEdge*& out,
                     uint32_t& count) {
    count = 0;
    out = nullptr;
    if (!late) return;
    SchedEdge* view = NewViews(edges.size());
    for (const ListEdge* e : edges)
      if (e->lateProducer) view[count++] = SchedEdge{incoming ? e->from : e->to, true};
    ReturnViews(edges.size() - count);
    out = count ? view : nullptr;
  };
  fill(n->inEdges, n->lateIn, true, n->predecessors, n->numPredecessors);
  fill(n->outEdges, n->lateOut, false, n->successors, n->numSuccessors);
  // Has to follow the two fills, as the thread models read the predecessor and successor views set
  // there.
  threads->Advance(n);
  // Appending in issue order keeps the oldest read at the front, which CanIssueNow and
  // AdvanceCycle rely on.
  if (SchedOpFlag(inst, 21, 0x84) || IsSrc1Lds(inst)) ldsReads.push_back(n);
  RetireNode(n);
  if (compiler->chip->HasFeatureL() && inst->TestFlag(10)) ExpireClauseResources();
  // A successor that becomes ready may issue from within this call, into the same group, so the
  // state of n has to be complete by now.
  ReleaseSuccessors(n);
  if (IsFetchClass(n) && n->fetchLevel >= fetchLevelMark) {
    ++levelIssued;
    // An operation that writes four channels adds 3 here, its first channel being covered by
    // levelIssued.
    if (SchedOpFlag(inst, 20, 0x20)) extraChannelOps += CountChannels(inst->writeChannels) - 1;
  }
  ++issuedCount;
  idleCycles = 0;
}

void IRListScheduler::ReleaseSuccessors(ListNode* n) {
  const bool fused = IsOn(Option::FusedOperandPairs);
  // All successors load at once rather than one miss after the other.
  for (const ListEdge* e : n->outEdges) __builtin_prefetch(e->to);
  // The size is read again on each turn and the edge is fetched by index, so the walk stays valid
  // even if the list grows while a successor issues.
  for (size_t i = 0; i < n->outEdges.size(); ++i) {
    ListEdge* e = n->outEdges[i];
    ListNode* s = e->to;
    int32_t latency = e->latency;
    // A plain one-channel consumer may read the result within the same group. Latency 0 lets it
    // become ready in this very cycle, so that PickNode can still pair it with n.
    if (fused && e->kind == EdgeKind::Data && n->unitGroup == 1 && !HasSideLinks(n->inst) &&
        !n->inst->TestFlag(11) && !s->inst->HasOperandModifier(static_cast<uint32_t>(e->operand)) &&
        CountChannels(s->inst->writeChannels) == 1) {
      const int32_t first = WriteMaskFirstChannel(n->inst->GetWriteMask());
      const uint32_t sop = s->inst->Opcode(), pop = n->inst->Opcode();
      const bool mad = (sop == IrOp::IrMulAddFloat || sop == IrOp::IrMulAddIEEE) && e->operand == 3;
      const bool add = sop == IrOp::IrAddFloat && (e->operand == 1 || e->operand == 2);
      // A multiply pairs only with another multiply, while an add or a multiply-add accepts any
      // producer that passed the tests above.
      const bool mul = (sop == IrOp::IrMulFloat || sop == IrOp::IrMulIEEE) &&
                       (pop == IrOp::IrMulFloat || pop == IrOp::IrMulIEEE) && (e->operand == 1 || e->operand == 2);
      if ((first == 2 || first == 3) && (mad || add || mul)) latency = 0;
    }
    if (s->issueCycle >= 0) continue;
    --s->pendingPreds;
    // The latest predecessor decides. If n issues at 10 with latency 4, a successor so far ready
    // at 12 moves to 14, and one already at 16 stays there.
    s->readyCycle = std::max(s->readyCycle, n->issueCycle + latency);
    if (s->pendingPreds == 0) OnNodeReady(s);
  }
}

// The fallback of PickNode: takes the first listed node that fits the group, without asking the
// thread model or the constant cache again. Nodes passed over stay listed.
ListNode* IRListScheduler::PickFromReadyList(int32_t margin) {
  NodeList& list = fetchMode ? readyFetch : readyAlu;
  const bool fused = IsOn(Option::FusedOperandPairs);
  ListNode* chosen = nullptr;
  for (ListNode* n = list.head; n; n = n->next) {
    // The list is sorted by pressure and then by order, so the nodes behind this one free nothing
    // either and lie even further past the margin.
    if (!fetchMode && tightMode && n->pressure == 0 && n->order > margin) return nullptr;
    // A consumer of a result from this same cycle can join the group only as a fused pair, and
    // PickNode is where pairs are made.
    if (fused && IsAddMulMad(n->inst->Opcode())) {
      bool paired = false;
      for (ListEdge* e : n->inEdges)
        if (e->from->unitGroup == 1 && e->from->issueCycle == cycle) paired = true;
      if (paired) continue;
    }
    if (resources->CanPlace(n->inst)) {
      chosen = n;
      break;
    }
    // Waiting would not make more room than an empty group has. Either a copy of a source goes
    // first and n stays listed, or n itself is taken although it does not fit.
    if (resources->IsGroupEmpty()) {
      if (ListNode* copy = CopySourceForGroup(n)) return copy;
      chosen = n;
      break;
    }
  }
  if (!chosen) return nullptr;
  // Group registers exist only under the switch.
  if (attempt.registerAssignment) SplitRegisterGroup(chosen);
  list.Remove(chosen);
  return chosen;
}

// Returns a node already taken off its list for IssueNode, or null to end the picking for this
// cycle. The forced node comes first, then the queue readers, then the list in rank order. Most
// refused nodes go to deferred, and AdvanceCycle queues them again.
ListNode* IRListScheduler::PickNode(int32_t margin) {
  if (ListNode* f = forcedNext) {
    forcedNext = nullptr;
    if (f->list == ListId::ReadyAlu) readyAlu.Remove(f);
    else if (f->list == ListId::ReadyFetch) readyFetch.Remove(f);
    else if (f->list == ListId::Deferred) deferred.Remove(f);
    // A forced node that has issued in the meantime is forgotten, and the normal choice goes on.
    if (f->issueCycle < 0) return f;
  }
  // The queue's readers go first, in queue order.
  for (ListNode** user : {&ldsUserX, &ldsUserOther}) {
    ListNode* u = *user;
    // The remembered reader may have issued or moved to another list since, and it is of no use in
    // fetch mode.
    if (!u || u->issueCycle >= 0 || u->list != ListId::ReadyAlu || fetchMode) continue;
    if (!CanKeepGroupRegister(u)) InsertResultCopy(u);
    if (!resources->IsGroupEmpty() && !resources->CanPlace(u->inst)) {
      if (user == &ldsUserX || !resources->NodeHasMovableChannel(u)) continue;
      auto* placed = static_cast<ListNode*>(
          resources->PlaceNode(u, &placementTables, static_cast<int32_t>(nodes.size())));
      if (!placed) continue;
      // The placement may return another node in place of u; u then stays in readyAlu for a later
      // pick.
      if (placed == u) readyAlu.Remove(u);
      return placed;
    }
    const uint32_t exclude = user == &ldsUserX ? 0x01010100u : 0x01010101u;
    ListNode* placed = static_cast<ListNode*>(resources->PlaceNodeAnyChannel(u, exclude));
    if (!placed) placed = static_cast<ListNode*>(resources->PlaceNodeAnyChannel(u, 0x01010101u));
    // Forgetting the reader leaves it in readyAlu as an ordinary node, so the next cycle does not
    // have to start with the same failure.
    if (!placed) {
      *user = nullptr;
      return nullptr;
    }
    readyAlu.Remove(placed);
    return placed;
  }

  NodeList& list = fetchMode ? readyFetch : readyAlu;
  const bool fusedChip = (compiler->chip->flagWord & kChipFlagFusedPairs) != 0;
  // Asked of every listed node: the options stay as they are.
  const bool fusedPairs = IsOn(Option::FusedOperandPairs), movable = IsOn(Option::MovableChannels);
  const bool splitDots = !fetchMode && IsOn(Option::SplitDotProducts);
  int32_t indexWriters = 0, cacheReaders = 0;
  // These tell afterwards why nothing was picked: whether some node got past the thread model, and
  // whether some node came as far as placement.
  bool passedThread = false, reachedRegisterChecks = false;
  for (ListNode* n = list.head; n;) {
    ListNode* next = n->next;
    IRInst* inst = n->inst;
    if (!fetchMode && tightMode && n->pressure == 0 && n->order > margin) {
      // The last node, or one followed by a node with this flag, is still tried although it lies
      // past the margin.
      if (next && !SchedOpFlag(next->inst, 21, 0x2)) break;
    }
    // For nodes refused by placement. With dot splitting on, buckets 1 to 3 go to dotBuckets[0] to
    // [2], where StepCycle tries to fill free slots with parts of them. The refusals further up go
    // straight to deferred.
    auto defer = [&]() {
      list.Remove(n);
      const int32_t bucket = splitDots && !inst->TestFlag(13) ? resources->DotProductBucket(inst) : 0;
      if (bucket >= 1 && bucket <= 3)
        dotBuckets[bucket - 1].PushBack(n);
      else
        deferred.PushBack(n);
    };
    // An index writer is decided by AssignIndexRegister alone and skips the placement checks. The
    // count lets the end of this method see that such writers were held up.
    if (WritesIndexReg(inst)) {
      ++indexWriters;
      list.Remove(n);
      if (AssignIndexRegister(n, 0)) return n;
      deferred.PushBack(n);
      n = next;
      continue;
    }
    bool readsCache = false;
    for (int32_t i = 1; i <= inst->sourceCount; ++i)
      if (WritesConstCacheReg(inst->GetSourceInst(static_cast<uint32_t>(i)))) readsCache = true;
    if (readsCache) {
      ++cacheReaders;
      if (!ConstantCacheFits(n)) {
        list.Remove(n);
        deferred.PushBack(n);
        n = next;
        continue;
      }
    }
    if (SchedOpFlag(inst, 21, 0x2)) {
      if (inst->Opcode() == IrOp::IrLDSRead && TryPairLdsRead(n)) {
        n = next;
        continue;
      }
      if (ldsReads.size() >= kMaxPendingLdsReads) {
        list.Remove(n);
        deferred.PushBack(n);
        n = next;
        continue;
      }
    }
    if (!threads->QueryTrue(n)) {
      list.Remove(n);
      deferred.PushBack(n);
      n = next;
      continue;
    }
    passedThread = true;
    // Left in the list on purpose of the fallback below: if no node reaches placement,
    // PickFromReadyList can still take this one, after splitting its register group where those
    // exist.
    if (!CanKeepGroupRegister(n)) {
      n = next;
      continue;
    }
    // Two members of a register group may issue in one cycle only if they write different
    // channels. With the owner on channels 0 and 1, a write to 2 passes and a write to 1 is
    // deferred.
    if (RegGroup* g = n->regGroup; g && g->owner && g->owner->issueCycle == cycle) {
      bool disjoint = true;
      for (uint32_t c = 0; c < 4; ++c)
        if (inst->GetWriteMaskByte(c) != kMaskKeep && g->writeMask[c] != kMaskKeep) disjoint = false;
      if (!disjoint) {
        list.Remove(n);
        deferred.PushBack(n);
        n = next;
        continue;
      }
    }
    reachedRegisterChecks = true;
    if (fusedChip) {
      bool hasPair = false;
      if (fusedPairs && IsAddMulMad(inst->Opcode())) {
        ListEdge* pair = nullptr;
        int32_t producers = 0;
        for (ListEdge* e : n->inEdges) {
          if (e->kind != EdgeKind::Data || e->from->unitGroup != 1 || e->from->issueCycle != cycle) continue;
          ++producers;
          // Channel 2 puts the consumer on channel 0 and channel 3 on channel 1. A producer on
          // channel 0 or 1 has no place two below it and makes no pair.
          const int32_t ch = WriteMaskFirstChannel(e->from->inst->GetWriteMask());
          if (ch == 2 || ch == 3) {
            hasPair = true;
            pair = e;
          }
        }
        // One producer of this group feeds it: the pair reads that result
        // within the group, at the producer's channel less two.
        if (hasPair && producers == 1 &&
            resources->PlaceNodeAtChannel(n, WriteMaskFirstChannel(pair->from->inst->GetWriteMask()) - 2)) {
          ++fuseCount;
          const uint32_t op = inst->Opcode();
          const bool mad = op == IrOp::IrMulAddFloat || op == IrOp::IrMulAddIEEE;
          if (mad || pair->operand == 1) inst->SetFlag(kInstFlagFusedSource1);
          if (mad || pair->operand == 2) inst->SetFlag(kInstFlagFusedSource2);
          pair->from->inst->SetFlag(kInstFlagFusedFeed);
          list.Remove(n);
          return n;
        }
      }
      // A movable result finds its channel, or gives one up to a new node.
      if (!hasPair && movable && n->movableChannel) {
        if (auto* placed = static_cast<ListNode*>(
                resources->PlaceNode(n, &placementTables, static_cast<int32_t>(nodes.size())))) {
          // If another node comes back, n keeps its place in the list and is tried again at the
          // next pick.
          if (placed == n) list.Remove(n);
          return placed;
        }
      } else if (!hasPair && resources->CanPlace(inst)) {
        list.Remove(n);
        return n;
      }
      // A consumer whose pair could not be placed also ends up here, since both branches above
      // need hasPair to be false. It then waits for a later group.
      defer();
      n = next;
      continue;
    }
    if (resources->CanPlace(inst)) {
      list.Remove(n);
      return n;
    }
    if (resources->IsGroupEmpty()) {
      ListNode* copy = CopySourceForGroup(n);
      if (copy) return copy;
      list.Remove(n);
      return n;
    }
    defer();
    n = next;
  }
  // Only index writers or cache readers were held up, and nothing is waiting or open that could
  // change this. An index load or the end of the clause gets things moving, where a plain retry
  // would meet the same refusals.
  if (!fetchMode && (indexWriters || cacheReaders) && !passedThread && waiting.Empty() && group.Empty()) {
    if (indexWriters) return PickIndexLoad();
    if (!holes.empty()) FillHoles(2);
    resources->MarkClauseEnd();
    return nullptr;
  }
  // Once a node has been refused by placement, the fallback has nothing to add; it is meant for
  // lists in which none got that far.
  if (list.Empty() || reachedRegisterChecks) return nullptr;
  return PickFromReadyList(margin);
}

// Fills, emits and closes one group. Returns true when the ready, waiting and held-back lists are
// all empty, which ends the block.
bool IRListScheduler::StepCycle() {
  int32_t margin = INT_MAX;
  if (tightMode) {
    // Added in 64 bits and then capped, so the sum cannot overflow. With a mode margin of 50 and
    // lowest orders 200 and 320 the margin is 250: a node that frees no channel and has order 251
    // has to wait.
    const int64_t m = static_cast<int64_t>(resources->GetModeMargin()) + std::min(minAluOrder, minFetchOrder);
    margin = static_cast<int32_t>(std::min<int64_t>(m, INT_MAX));
  }
  const int32_t issuedBefore = issuedCount;
  if (!resources->IsGroupFull()) {
    while (ListNode* n = PickNode(margin)) {
      IssueNode(n);
      if (resources->IsGroupFull()) break;
    }
  }
  // Progress: in an empty group a node that fits nowhere is placed alone.
  if (issuedCount == issuedBefore && group.Empty() && resources->IsGroupEmpty()) {
    for (ListNode* d = deferred.head; d; d = d->next) {
      // Nodes that would fit are left for the next cycle, and so are those of the other mode.
      // Index writers are passed over because they first need AssignIndexRegister.
      if (IsFetchClass(d) != fetchMode || resources->CanPlace(d->inst)) continue;
      if (WritesIndexReg(d->inst)) continue;
      deferred.Remove(d);
      ListNode* copy = CopySourceForGroup(d);
      IssueNode(copy ? copy : d);
      break;
    }
  }
  for (NodeList& bucket : dotBuckets) {
    while (ListNode* d = bucket.head) {
      bucket.Remove(d);
      if (resources->IsGroupFull()) {
        deferred.PushBack(d);
        continue;
      }
      ListNode* part = SplitIntoFreeSlot(d, 0);
      // Has to come before the part issues. If the split made d wait for the part, that issue
      // queues d again through ReleaseSuccessors, and a test made afterwards could list it twice.
      if (d->pendingPreds == 0) deferred.PushBack(d);
      if (part) IssueNode(part);
    }
  }
  // The group has to be emitted before AdvanceCycle, which clears it.
  IRInst* last = EmitGroup();
  if (IsOn(Option::SchedulingHoles) && last) {
    HoleRecord h;
    h.cycle = cycle;
    h.last = last;
    if (resources->DescribeGroup(&h.hole)) holes.insert(holes.begin(), h);
  }
  AdvanceCycle();
  if (!readyAlu.Empty() || !readyFetch.Empty()) return false;
  if (waiting.Empty()) {
    if (heldBackList.Empty()) return true;
    // Held-back nodes that can never all be ready go when nothing else is left.
    while (ListNode* h = heldBackList.head) {
      heldBackList.Remove(h);
      h->heldBack = false;
      --heldBackCount;
      QueueReadyNode(h);
    }
    return false;
  }
  // AdvanceCycle may itself have issued nodes into the new group, so that group is emitted before
  // the cycle moves on.
  EmitGroup();
  AdvanceCycle();
  return false;
}

// Memory reads issued since the clause start before a new clause (or an
// empty cycle) are told to synchronise, unless an ALU result in between
// already waited for them; a fetch-class break in between leaves them alone.
void IRListScheduler::MarkMemorySync(bool clauseStart) {
  const bool loads = IsOn(Option::GroupBufferLoads), fetches = IsOn(Option::GroupTextureFetches);
  if (!loads && !fetches) return;
  auto* before = static_cast<IRInst*>(block->exitMarker->previous);
  if (!clauseStart || !before || before == block->entryMarker) return;
  if (SchedOpFlag(before, 16, 0x80) || SchedOpFlag(before, 17, 0x08)) return;
  auto mark = [](IRInst* m) { m->OpWord(kWordMemorySync) |= SchedOpFlag(m, 19, 0x04) ? 0x1u : 0x100u; };
  std::vector<IRInst*> collected;
  // The walk runs backwards. Mode 0 collects reads, mode 1 marks them on sight and mode 2 passes
  // them by. For read A, b3, read B, b0, read C in block order, C is collected and then marked at
  // b0, B is marked in mode 1, and A is left alone after b3.
  int32_t mode = 0;
  for (IRInst* x = before; x && x != block->entryMarker; x = static_cast<IRInst*>(x->previous)) {
    const bool b0 = SchedOpFlag(x, 16, 0x01), b3 = SchedOpFlag(x, 16, 0x08), fetch = SchedOpFlag(x, 19, 0x04);
    if (x->TestFlag(0) && (b0 || b3 || fetch)) {
      const uint32_t op = x->Opcode();
      const bool match = (loads && op >= IrOp::IrLdBuffer && op <= IrOp::IrLdSrvStructBufferZelvanExt) ||
                         (fetches && fetch);
      if (match) {
        if (mode == 0) collected.push_back(x);
        else if (mode == 1) mark(x);
      } else if (b0) {
        mode = 1;
        for (IRInst* m : collected) mark(m);
        collected.clear();
      } else if (b3) {
        mode = 2;
        collected.clear();
      }
    }
    // The instruction that starts the clause is still looked at before the walk ends.
    if (x->TestFlag(10)) break;
  }
  // Reads for which no deciding instruction was met before the clause start are marked as well.
  for (IRInst* m : collected) mark(m);
}

// Links the nodes of the open group in front of the exit marker and returns the last instruction,
// or null for an empty group.
IRInst* IRListScheduler::EmitGroup() {
  AssignGroupRegisters();
  // The object's scratch list: a group is emitted every cycle.
  std::vector<ListNode*>& order = emitOrder;
  order.clear();
  auto add = [&](SchedNode* s) {
    auto* n = static_cast<ListNode*>(s);
    if (n && std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  };
  for (SchedNode* s : group.bucket.slots) add(s);
  for (uint32_t i = 0; i < group.bucket.overflowCount && i < group.bucket.overflowCapacity; ++i)
    add(group.bucket.overflow[i]);
  for (ListNode* n : group.extras) add(n);
  bool clauseStart = order.empty();
  for (ListNode* n : order) clauseStart |= n->inst->TestFlag(10);
  // Runs before the group is linked in, because it takes the instruction in front of the exit
  // marker as the end of the earlier groups.
  MarkMemorySync(clauseStart);
  if (order.empty()) return nullptr;
  IRInst* before = static_cast<IRInst*>(block->exitMarker->previous);
  IRInst* last = nullptr;
  for (ListNode* n : order) {
    IRInst* inst = n->inst;
    inst->SetFlag(0);
    inst->SetFlag(2);
    // These go to the front of the group and keep their order among themselves. If K and L are of
    // this kind, the order A, K, B, L is emitted as K, L, A, B.
    if (ResultKind(inst) == 75 || WritesConstCacheReg(inst)) {
      inst->DListNode::InsertAfter(before);
      before = inst;
    } else {
      inst->DListNode::InsertBefore(block->exitMarker);
    }
    inst->block = block;
  }
  last = static_cast<IRInst*>(block->exitMarker->previous);
  // Flag 2 thus stays on each instruction that has another of its group behind it, and its absence
  // marks the end of the group.
  last->ClearFlag(2);
  group.Clear();
  return last;
}

// Closes the group, retires consumed queue reads, moves leftovers to deferred, takes new totals,
// skips to the next useful cycle and queues the nodes again. The order matters: the skip needs the
// totals, and the ranks need both.
int32_t IRListScheduler::AdvanceCycle() {
  previousCycle = cycle;
  threads->HookA(nullptr);
  resources->CloseGroup();
  ++cycle;
  ++cyclesInMode;
  group.Clear();
  // IssueNode resets the counter, so the 4097th advance since the last issue gives the block up.
  if (++idleCycles > kIdleCycleBound) compiler->Fail(kFailIncomplete, static_cast<uint32_t>(cycle));

  // The LDS queue: the oldest read leaves once its channels are consumed.
  if (!ldsReads.empty()) {
    ListNode* oldest = ldsReads.front();
    IRInst* r = oldest->inst;
    if (SchedOpFlag(r, 21, 0x80) || IsSrc1Lds(r)) {
      // Only channels 0 and 1 are tested. While either still has a reader to come, the entry stays
      // at the front and modifier 0x8 is taken off the readers that have already issued.
      if (oldest->pendingUses[0] == 0 && oldest->pendingUses[1] == 0) {
        ldsReads.erase(ldsReads.begin());
      } else {
        if (ldsUserX && ldsUserX->issueCycle >= 0)
          if (uint32_t q = FindLdsQueueSource(ldsUserX->inst)) ldsUserX->inst->ops[q].SetModifier(0x8, false);
        if (ldsUserOther && ldsUserOther->issueCycle >= 0)
          if (uint32_t q = FindLdsQueueSource(ldsUserOther->inst)) ldsUserOther->inst->ops[q].SetModifier(0x8, false);
      }
    }
    // An issued reader makes room for the next one, which QueueReadyNode records only into an
    // empty place.
    if (ldsUserX && ldsUserX->issueCycle >= 0) ldsUserX = nullptr;
    if (ldsUserOther && ldsUserOther->issueCycle >= 0) ldsUserOther = nullptr;
    while (!ldsReads.empty() && SchedOpFlag(ldsReads.front()->inst, 21, 0x4)) ldsReads.erase(ldsReads.begin());
  }

  // Leftovers are queued afresh instead of staying listed, because the estimates and
  // groupsCoverPath that rank them may change below.
  for (NodeList* list : {&readyAlu, &readyFetch}) {
    while (ListNode* n = list->head) {
      list->Remove(n);
      deferred.PushBack(n);
    }
  }

  longestPath = 0;
  maxAluLevel = maxFetchLevel = -1;
  minAluOrder = minFetchOrder = 268435456;
  int32_t aluReady = INT_MAX, fetchReady = INT_MAX;
  aluPending = false;
  auto visit = [&](ListNode* n, bool now, bool held) {
    longestPath = std::max(longestPath, n->height);
    // Held-back nodes count for the path, the levels and the ready cycles, but not for the lowest
    // orders or aluPending, as they cannot be picked yet.
    const bool fetch = held ? threads->ForcesClauseStart(n->inst) : IsFetchClass(n);
    const int32_t ready = now ? cycle : n->readyCycle;
    if (fetch) {
      maxFetchLevel = std::max(maxFetchLevel, n->fetchLevel);
      if (!held) minFetchOrder = std::min(minFetchOrder, n->order);
      fetchReady = std::min(fetchReady, ready);
    } else {
      maxAluLevel = std::max(maxAluLevel, n->fetchLevel);
      if (!held) minAluOrder = std::min(minAluOrder, n->order);
      if (!held) aluPending = true;
      aluReady = std::min(aluReady, ready);
    }
  };
  for (ListNode* n = deferred.head; n; n = n->next) visit(n, true, false);
  for (ListNode* n = waiting.head; n; n = n->next) visit(n, false, false);
  for (ListNode* n = heldBackList.head; n; n = n->next) visit(n, false, true);
  estimatedGroups = resources->EstimateGroups();
  // With 12 groups against a path of 9, CompareNodes ranks by the resource estimate first; with 7
  // against 9 it ranks by height.
  groupsCoverPath = estimatedGroups >= longestPath;

  // ALU work sets the target unless fetch mode has a fetch ready sooner. At cycle 20 with ALU
  // ready at 23 and fetch at 21, ALU mode skips to 23 and fetch mode to 21. Deferred nodes count
  // as ready now.
  if (aluReady != INT_MAX) {
    int32_t target = aluReady;
    if (fetchMode && fetchReady < aluReady) target = fetchReady;
    cycle = std::max(cycle, target);
  } else if (fetchReady != INT_MAX) {
    cycle = std::max(cycle, fetchReady);
  }

  int32_t chainCount = 0, stored = 0, highestHeight = 0;
  auto requeue = [&](ListNode* n) {
    const bool fetch = IsFetchClass(n);
    // The node waited for by an index load is remembered here, so that PickNode takes it ahead of
    // all others.
    if (n == indexTarget) {
      forcedNext = n;
      indexTarget = nullptr;
    }
    QueueReadyNode(n);
    if (fetch) {
      if (n->fetchLevel == maxFetchLevel) CountChainUses(n, &chainCount, &stored);
      highestHeight = std::max(highestHeight, n->height);
    }
  };
  // Comes after the skip, since a node that issues or is dropped at once takes the current cycle
  // as its issue cycle.
  while (ListNode* n = deferred.head) {
    deferred.Remove(n);
    requeue(n);
  }
  for (ListNode* n = waiting.head; n;) {
    ListNode* next = n->next;
    if (CanIssueNow(n)) {
      waiting.Remove(n);
      requeue(n);
    }
    n = next;
  }
  // Held-back nodes are let go together, once the last of them is ready and no other node is.
  if (readyAlu.Empty() && readyFetch.Empty() && !heldBackList.Empty() && heldBackList.count == heldBackCount) {
    while (ListNode* h = heldBackList.head) {
      heldBackList.Remove(h);
      h->heldBack = false;
      --heldBackCount;
      QueueReadyNode(h);
    }
  }
  if (compiler->chip->HasFeatureL() && resources->StartsClause()) {
    DrainLdsQueue();
    ExpireClauseResources();
  }
  UpdateClauseMode(chainCount, stored, highestHeight);
  // At least 1, and more after a skip: going from 20 to 23 returns 3.
  return cycle - previousCycle;
}

// Follows unissued clause-starting successors that wait for at most one more predecessor, counting
// n as well. A chain of n, one successor and a store reading four channels adds 3 to the counter
// and 4 to stored. A node reached by two paths counts twice, and the step limit bounds the walk.
void IRListScheduler::CountChainUses(ListNode* n, int32_t* counter, int32_t* stored) {
  std::vector<ListNode*> work{n};
  int32_t steps = 0;
  while (!work.empty() && steps++ < 4096) {
    ListNode* x = work.back();
    work.pop_back();
    ++*counter;
    if (x->inst->Opcode() == IrOp::IrUavStore)
      *stored += CountChannels(SourceChannelsReadFlags(x->inst, 1, 0x01010101u, cfg));
    for (ListEdge* e : x->outEdges)
      if (e->to->issueCycle < 0 && e->to->pendingPreds <= 1 && threads->ForcesClauseStart(e->to->inst))
        work.push_back(e->to);
  }
}

}  // namespace orv::sc
