// Register assignment while groups form (the attempt's register-assignment
// switch): a value that lives inside one block gets its register when its
// last reader issues, for the whole interval from its first issue, from the
// previous-result registers, the clause temporaries or the general
// registers. Register groups (producers of one operand) share one register.
#include <algorithm>
#include <climits>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {

namespace {

// Reduces the packed channel word to one 0/1 byte per channel, the mask form PickRegister and
// AddDataEdge take.
void WrittenBytes(const IRInst* inst, uint8_t m[4]) {
  for (uint32_t c = 0; c < 4; ++c) m[c] = ChannelByte(inst->writeChannels, c) ? 1 : 0;
}

}  // namespace

// A null owner means nobody holds the channel, and a free-since of 0 lets an interval start at any
// cycle from 0 on. The fill covers whole owner vectors, including entries past the pool left by
// earlier growth.
void IRListScheduler::ResetRegisterTables() {
  GrowRegisterTables(regCount);
  for (uint32_t c = 0; c < 4; ++c) {
    std::fill(regOwner[c].begin(), regOwner[c].end(), nullptr);
    std::fill(regFreeSince[c].begin(), regFreeSince[c].end(), 0);
    altFreeSince[c].assign(static_cast<size_t>(clauseTemps), 0);
  }
}

// The two tables differ in reach: regOwner also covers numbers past the pool, while regFreeSince
// stops at regCount. Anything that indexes regFreeSince must therefore check the number against
// regCount first. regSize never shrinks here.
void IRListScheduler::GrowRegisterTables(int32_t size) {
  if (size < regCount) size = regCount;
  regSize = std::max(regSize, size);
  for (uint32_t c = 0; c < 4; ++c) {
    if (regOwner[c].size() < static_cast<size_t>(regSize)) {
      // Doubling: a block that needs many numbers past the pool grows once
      // or twice, not per number.
      const size_t grown = std::max(static_cast<size_t>(regSize), 2 * regOwner[c].size());
      regOwner[c].resize(grown, nullptr);
    }
    if (regFreeSince[c].size() < static_cast<size_t>(regCount)) regFreeSince[c].resize(static_cast<size_t>(regCount), 0);
  }
}

// Must be given the group's owner when there is a group, because earlier members are found by
// walking back from it. Every member reached gets the same number and the same flag 6, so chained
// writers keep writing one register.
void IRListScheduler::SetResultRegister(ListNode* n, int32_t r, bool physical) {
  auto write = [&](IRInst* inst) {
    inst->ops[0].number = r;
    if (physical) inst->SetFlag(6);
    else inst->ClearFlag(6);
  };
  write(n->inst);
  RegGroup* g = n->regGroup;
  if (!g) return;
  g->reg = r;
  // The earlier members of the group are the owner's chained predecessors.
  IRInst* inst = n->inst;
  for (int32_t steps = 0; steps < g->members && inst->TestFlag(8); ++steps) {
    IRInst* pred = ChainedPredecessor(inst);
    ListNode* p = NodeOf(pred);
    // The chain can run past the group; a writer without a node or in another group keeps its own
    // number.
    if (!p || p->regGroup != g) break;
    write(pred);
    inst = pred;
  }
}

// Walks from the owner back along the chained predecessors and returns true as soon as one member
// has a pending read on a channel the group writes. A group without an owner counts as no longer
// read.
bool IRListScheduler::GroupStillRead(const RegGroup* g) const {
  const ListNode* owner = g->owner;
  if (!owner) return false;
  const IRInst* inst = owner->inst;
  const ListNode* m = owner;
  for (int32_t steps = 0; m && steps <= g->members; ++steps) {
    for (uint32_t c = 0; c < 4; ++c)
      if (g->writtenChannels[c] && m->pendingUses[c] > 0) return true;
    if (!inst->TestFlag(8)) break;
    inst = ChainedPredecessor(inst);
    m = NodeOf(inst);
    if (m && m->regGroup != g) break;
  }
  return false;
}

// Best-fit search over intervals: the value occupies its register from firstIssue to the current
// cycle, so each written channel must have been free by firstIssue. With firstIssue 9, a register
// whose x and y came free at 4 and 7 has gap 2; one free at 8 has gap 1 and wins; one free at 10
// gives -1 and is rejected.
int32_t IRListScheduler::PickRegister(const uint8_t m[4], int32_t firstIssue, RegClass cls) {
  const bool general = cls != RegClass::ClauseTemp;
  const int32_t count = general ? regCount : clauseTemps;
  int32_t& mark = general ? maxGprUsed : maxTempUsed;
  std::vector<int32_t>* since = general ? regFreeSince : altFreeSince;
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) any = any || m[c];
  // A value that writes no channel gets no register here, so AssignResultRegister ends up giving
  // it a fresh number.
  if (!any) return -1;
  int32_t best = -1;
  int64_t bestGap = INT64_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const auto k = static_cast<size_t>(i);
    if (general && !freeRegs[k]) continue;
    // Past the high-water mark a register is taken only if none below fits, which keeps the number
    // of registers in use low.
    if (i > mark) {
      if (best < 0) best = i;
      break;
    }
    int64_t gap = INT64_MAX;
    for (uint32_t c = 0; c < 4; ++c)
      if (m[c]) gap = std::min(gap, static_cast<int64_t>(firstIssue) - since[c][k]);
    // The register whose previous value died last before the first issue.
    if (gap >= 0 && gap < bestGap) {
      best = i;
      bestGap = gap;
    }
  }
  if (best < 0) return -1;
  mark = std::max(mark, best);
  // The interval ends now, so the next value put in these channels must have its first issue at
  // this cycle or later.
  for (uint32_t c = 0; c < 4; ++c)
    if (m[c]) since[c][static_cast<size_t>(best)] = cycle;
  return best;
}

// Unlike PickRegister, this looks at who holds each channel now, not at past intervals. Rt
// registers are numbered from gprCount up to regCount, and maxRtUsed counts from gprCount, hence
// the offsets.
int32_t IRListScheduler::FindFreeRegister(RegClass cls, const uint8_t m[4]) {
  const bool rt = cls == RegClass::Rt;
  const int32_t first = rt ? gprCount : 0, last = rt ? regCount : gprCount;
  const int32_t mark = rt ? gprCount + maxRtUsed : maxGprGroup;
  int32_t best = -1, bestSlack = INT_MAX;
  for (int32_t r = first; r < last; ++r) {
    const auto k = static_cast<size_t>(r);
    if (!freeRegs[k]) continue;
    if (r > mark) {
      if (best < 0) best = r;
      break;
    }
    bool occupied[4] = {};
    for (uint32_t c = 0; c < 4; ++c) {
      ListNode* o = regOwner[c][k];
      // An occupant with no reads left no longer blocks its channel, even though it is still in
      // the table.
      if (!o || o->pendingUses[c] <= 0) continue;
      occupied[c] = true;
      // The occupant's group will write its other channels too.
      if (RegGroup* g = o->regGroup)
        for (uint32_t d = 0; d < 4; ++d) occupied[d] = occupied[d] || g->writtenChannels[d];
    }
    bool rejected = false;
    // Slack counts free channels the value would leave unused. For a value writing x and y, a
    // register with z occupied has slack 1 and beats an empty one with slack 2.
    int32_t slack = 0;
    for (uint32_t c = 0; c < 4 && !rejected; ++c) {
      if (m[c] && occupied[c]) rejected = true;
      else if (!m[c] && !occupied[c]) ++slack;
    }
    if (rejected) continue;
    // Tightest fit: the fewest free channels left over.
    if (slack < bestSlack) {
      best = r;
      bestSlack = slack;
    }
  }
  if (best < 0) return -1;
  if (rt) maxRtUsed = std::max(maxRtUsed, best - gprCount);
  else maxGprGroup = std::max(maxGprGroup, best);
  return best;
}

// Clears flag 6 along with setting the number, for the owner and so for the whole group: the value
// no longer counts as having a physical register.
void IRListScheduler::NewVirtualRegister(ListNode* n) {
  const int32_t r = FreshRegister();
  // No register is left for the value: the attempt ends and the retry
  // policy schedules again with the switch off.
  if (r >= regCount) compiler->Fail(kFailIncomplete, static_cast<uint32_t>(n->index));
  SetResultRegister(n->regGroup && n->regGroup->owner ? n->regGroup->owner : n, r, false);
}

// Does nothing until the last pending read is gone, then replaces the provisional number with one
// chosen for the whole interval. Numbers that must stay put return early.
void IRListScheduler::AssignResultRegister(ListNode* n) {
  IRInst* inst = n->inst;
  RegGroup* g = n->regGroup;
  ListNode* target = n;
  uint8_t m[4];
  int32_t first = 0;
  if (g) {
    // A member still to come writes the same register.
    if (g->issued < g->members || GroupStillRead(g)) return;
    if (g->owner) target = g->owner;
    const int32_t r = g->reg;
    if (r >= 0 && r < regCount) {
      const auto k = static_cast<size_t>(r);
      // A group first issued at cycle 0 keeps its register; its channels are only stamped as free
      // from now on, so later intervals can follow it.
      if (g->firstIssue == 0) {
        if (freeRegs[k])
          for (uint32_t c = 0; c < 4; ++c)
            if (g->writtenChannels[c]) regFreeSince[c][k] = cycle;
        return;
      }
      // A register the pool may not hand out is kept as it is.
      if (!freeRegs[k]) return;
    }
    first = g->firstIssue;
    for (uint32_t c = 0; c < 4; ++c) m[c] = g->writtenChannels[c];
  } else {
    for (uint32_t c = 0; c < 4; ++c)
      if (ChannelByte(inst->writeChannels, c) && n->pendingUses[c] > 0) return;
    const int32_t r = inst->ops[0].number;
    if (inst->TestFlag(6) && r >= 0 && r < regCount) {
      const auto k = static_cast<size_t>(r);
      if (n->outside || n->issueCycle == 0) {
        if (freeRegs[k])
          for (uint32_t c = 0; c < 4; ++c)
            if (ChannelByte(inst->writeChannels, c)) regFreeSince[c][k] = cycle;
        return;
      }
      if (!freeRegs[k]) return;
    }
    // Outside values keep what they have.
    if (n->outside) return;
    first = n->issueCycle;
    WrittenBytes(inst, m);
  }

  int32_t r = -1;
  if (!fetchMode && first >= threads->GetWindowStart()) {
    HwLimits* chip = compiler->chip;
    const bool restricted = g ? chip->IsRestrictedAluOp(target->inst, compiler, block) : resources->HasRestrictedOp();
    // Numbers from regCount up name the other classes: clause temporaries first, then the
    // previous-result pair. With regCount 128 and 4 clause temporaries, the first temporary is 128
    // and the previous results are 132, or 133 when flag 11 is set.
    if (first >= previousCycle && previousResults == 2 && !restricted) {
      // Read only by the next group: the previous-result register, no GPR.
      r = regCount + clauseTemps + previousResults - 2 + (target->inst->TestFlag(11) ? 1 : 0);
    } else if (clauseTemps > 0) {
      const int32_t t = PickRegister(m, first, RegClass::ClauseTemp);
      if (t >= 0) r = regCount + t;
    }
  }
  if (r < 0) r = PickRegister(m, first, RegClass::General);
  if (r < 0) {
    NewVirtualRegister(target);
    return;
  }
  SetResultRegister(target, r, true);
}

// Returns true when there is nothing to conflict with: the switch is off, or no group or group
// register exists yet. Otherwise each channel n writes must have no reader left besides n itself.
bool IRListScheduler::CanKeepGroupRegister(ListNode* n) {
  RegGroup* g = n->regGroup;
  if (!attempt.registerAssignment || !g || g->reg < 0) return true;
  IRInst* inst = n->inst;
  if (WritesSR(inst)) return false;
  const int32_t r = g->reg;
  if (r >= regSize) return true;
  const auto k = static_cast<size_t>(r);
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelByte(inst->writeChannels, c)) continue;
    ListNode* o = regOwner[c][k];
    if (!o) continue;
    // If the occupant has 2 reads of x pending and n's edge carries both, the count drops to 0 and
    // n may overwrite it; with 3 pending, 1 remains and the register is refused.
    int32_t pending = o->pendingUses[c];
    // N's own reads of that register do not hold it against N.
    for (ListEdge* e : n->inEdges)
      if (e->kind == EdgeKind::Data && e->from == o && o->inst->TestFlag(6) && o->inst->ops[0].number == r)
        pending -= e->channels[c];
    if (pending > 0) return false;
  }
  return true;
}

// Looks at the other readers of n and, for the same operand slot, at the other producers feeding
// it; true if one already has a physical register.
bool IRListScheduler::SiblingHasRegister(ListNode* n, ListNode* consumer) {
  for (ListEdge* e : n->outEdges) {
    if (e->kind != EdgeKind::Data || e->to == consumer) continue;
    for (ListEdge* f : e->to->inEdges)
      if (f != e && f->kind == EdgeKind::Data && f->operand == e->operand && f->auxOperand == e->auxOperand &&
          f->from != n && f->from->inst->TestFlag(6))
        return true;
  }
  return false;
}

// The copy takes over n's place in the group, its chained predecessor and its readers, leaving n
// free to use a register of its own.
void IRListScheduler::InsertResultCopy(ListNode* n) {
  IRInst* inst = n->inst;
  if (!n->regGroup || !HasPlainRegisterResult(inst)) return;
  ListNode* c = NewCopyNode(inst, inst->GetWriteMask(), n->readyCycle + 1, n);
  c->regGroup = n->regGroup;
  n->regGroup = nullptr;
  if (c->regGroup->owner == n) c->regGroup->owner = c;
  const bool track = cfg->KeepsUseLists();
  if (inst->TestFlag(8)) {
    if (IRInst* pred = ChainedPredecessor(inst)) {
      const auto last = static_cast<uint32_t>(inst->sourceCount);
      inst->SetSource(last, nullptr, track, compiler);
      inst->RemoveOperand(last);
      inst->ClearFlag(8);
      c->inst->SetPredicate(pred, track, compiler);
      // The predecessor's edge now ends at the copy.
      for (ListEdge* e : n->inEdges)
        if (e->operand == static_cast<int32_t>(last) && e->from->inst == pred) {
          // This erases from the list being iterated, so the loop has to stop once the edge is
          // moved.
          auto& in = n->inEdges;
          in.erase(std::find(in.begin(), in.end(), e));
          e->to = c;
          e->operand = c->inst->sourceCount;
          c->inEdges.push_back(e, edgeSlots);
          NoteLate(e);
          // A negative issue cycle means the predecessor has not issued, so the copy must wait for
          // it.
          if (e->from->issueCycle < 0) ++c->pendingPreds;
          break;
        }
    }
  }
  // Works on a snapshot, since each pass removes an edge from n's own list.
  const std::vector<ListEdge*> out(n->outEdges.begin(), n->outEdges.end());
  for (ListEdge* e : out) {
    auto& list = n->outEdges;
    list.erase(std::find(list.begin(), list.end(), e));
    e->from = c;
    c->outEdges.push_back(e, edgeSlots);
    NoteLate(e);
    if (e->operand > 0 && e->auxOperand == 0 && e->to->inst->GetSourceInst(static_cast<uint32_t>(e->operand)) == inst)
      e->to->inst->SetSource(static_cast<uint32_t>(e->operand), c->inst, track, compiler);
    if (e->kind == EdgeKind::Data)
      for (uint32_t k = 0; k < 4; ++k) {
        // Pending reads move with their edges; otherwise n would look read after its readers had
        // switched to the copy.
        n->pendingUses[k] -= e->channels[k];
        c->pendingUses[k] += e->channels[k];
      }
  }
  uint8_t written[4];
  WrittenBytes(inst, written);
  // Added after the readers have moved, or this edge would be handed to the copy as well.
  AddDataEdge(n, c, 1, 0, written);
}

// Under the switch: a member takes its group's register, or the tightest
// free one; the register tables learn the occupant.
void IRListScheduler::AssignGroupMemberRegister(ListNode* n) {
  IRInst* inst = n->inst;
  RegGroup* g = n->regGroup;
  int32_t r = g ? g->reg : -1;
  if (r < 0) {
    // Asking for all four channels rejects any register with an occupied channel and leaves slack
    // at 0, so the lowest-numbered fit wins.
    uint8_t m[4] = {1, 1, 1, 1};
    const RegClass cls = ResultKind(inst) == kRegKindRt ? RegClass::Rt : RegClass::General;
    r = FindFreeRegister(cls, m);
    if (r < 0) {
      // Nothing in the pool fits: the value takes the first number past the tables, which grow to
      // track its owner.
      r = regSize;
      GrowRegisterTables(regSize + 1);
    }
  }
  const auto k = static_cast<size_t>(r);
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelByte(inst->writeChannels, c)) continue;
    if (k < regOwner[c].size()) regOwner[c][k] = n;
    // A value whose last reader never comes keeps this register: an interval
    // chosen later must not span this write.
    if (r < regCount) regFreeSince[c][k] = std::max(regFreeSince[c][k], cycle + 1);
  }
  // The first member to get here fixes the number; later members find it in g->reg and skip the
  // search.
  if (g) g->reg = r;
  inst->ops[0].number = r;
  inst->SetFlag(6);
}

// The node returned may have no reads left, as entries are not cleared when a value dies; check
// its pendingUses before treating the channel as taken.
SchedNode* IRListScheduler::PlacementTables::Holder(uint32_t c, int32_t r) {
  const IRListScheduler& s = *scheduler;
  if (c >= 4 || r < 0 || static_cast<size_t>(r) >= s.regOwner[c].size()) return nullptr;
  return s.regOwner[c][static_cast<size_t>(r)];
}

}  // namespace orv::sc
