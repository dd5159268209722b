// Neutral behaviour of the scheduling models: the counters behind the block
// length estimates, the default tight-schedule decision, ready-node buckets,
// and the clause starts after long-latency results.
#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc {

namespace {

int32_t WrittenChannels(const IRInst* inst) {
  int32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += inst->GetWriteMaskByte(c) != kMaskKeep;
  return n;
}

bool Has(const IRInst* inst, OpProp p) { return inst && inst->info && inst->info->Has(p); }

}  // namespace

ResourceModel::ResourceModel(Compiler* owner, HwLimits* chip) : compiler(owner), chipModel(chip) {
  ClearCounters();
}

void ResourceModel::ClearCounters() {
  counterA = counterB = counterC = 0;
  for (int32_t& n : channelCounters) n = 0;
}

bool ResourceModel::WritesSpecialExport(IRInst* inst) {
  const uint32_t kind = ResultKind(inst);
  return kind == 6 || kind == 7 || kind == 68 || kind == 69 || kind == 111;
}

// Adds an instruction to the running totals with sign 1 or takes it out again with -1. Group 3
// occupies both units and counts in A and B even if movable; otherwise a movable one counts only
// in C, whatever its group. In the tovan form a movable instruction weighs as many units as
// channels it writes, so three written channels add 3.
void ResourceModel::Count(IRInst* inst, int32_t group, bool movable, int32_t sign, bool tovanForm) {
  if (group == 3) {
    counterA += sign;
    counterB += sign;
  } else if (movable) {
    counterC += sign * (tovanForm && inst ? WrittenChannels(inst) : 1);
  } else if (group == 1) {
    counterA += sign;
  } else if (group == 2) {
    counterB += sign;
  }
  // Without an instruction only the group counters move, as there is no mask to spread over the
  // channel counters.
  if (!inst) return;
  bool counted = HasPlainRegisterResult(inst);
  if (tovanForm && !counted && inst->resultCount != 0) {
    const uint32_t kind = ResultKind(inst);
    counted = kind == 82 || (kind == 95 && Has(inst, OpProp::IsMove));
  }
  if (!counted) return;
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->GetWriteMaskByte(c) != kMaskKeep) channelCounters[c] += sign;
}

int32_t ResourceModel::GroupOf(const SchedNode* node) const { return node ? node->unitGroup : 0; }

void ResourceModel::CountIn(SchedNode* node) {
  if (node) Count(node->inst, node->unitGroup, node->movableChannel, 1, false);
}

void ResourceModel::CountOut(SchedNode* node) {
  if (node) Count(node->inst, node->unitGroup, node->movableChannel, -1, false);
}

void ResourceModel::CountInst(IRInst* inst) { Count(inst, GetUnitGroup(inst), HasMovableChannel(inst), 1, false); }

// C holds work that fits either unit. If it cannot close the gap between A and B, the larger one
// decides: 5, 1, 2 gives 5. Otherwise the load is spread evenly: 5, 3, 4 gives 12 / 2 = 6. Odd
// sums round down.
int32_t ResourceModel::EstimateGroups() {
  const int32_t a = counterA, b = counterB, c = counterC;
  if (a > b) return a - b > c ? a : (a + b + c) / 2;
  return b - a > c ? b : (a + b + c) / 2;
}

int32_t ResourceModel::EstimateNodeLength(SchedNode* node) {
  if (!node) return 0;
  const int32_t a = counterA, b = counterB, c = counterC;
  int32_t length;
  // If one unit stays busier even after the other takes the movable work, only the other group's
  // successor length counts. With A 5, B 1 and C 2, 3 < 5 picks group2Successors; a tie adds both
  // lengths.
  if (b + c < a) length = node->group2Successors;
  else if (a + c < b) length = node->group1Successors;
  else length = node->group1Successors + node->group2Successors;
  return length + node->movableSuccessors;
}

int32_t ResourceModel::EstimateNodeStart(SchedNode* node) {
  if (!node) return 0;
  const int32_t a = counterA, b = counterB, c = counterC;
  const int32_t hi = a > b ? a : b;
  const int32_t lo = a > b ? b : a;
  // With too little movable work to even out the units, a node starts at its own unit's count and
  // a movable one at the lower count. For A 5, B 2, C 3 a group 1 node gives 5 and a movable one
  // 2. Otherwise half the sum is used, rounded up, unlike in EstimateGroups: 2, 2, 3 gives 4 here
  // and 3 there.
  if (c < hi - lo + 2) {
    if (node->unitGroup == 3) return hi;
    if (node->movableChannel) return lo;
    if (node->unitGroup == 1) return a == hi ? hi : lo;
    if (node->unitGroup == 2) return b == hi && b > a ? hi : lo;
    return 0;
  }
  const int32_t sum = a + b + c;
  return sum / 2 + (sum % 2 != 0 ? 1 : 0);
}

bool ResourceModel::ChooseTightSchedule(int32_t p, int32_t critical, int32_t resources, int32_t, int32_t,
                                        int32_t*) {
  // neverTight wins when both inputs are set. Past the inputs, a critical length of 16 needs
  // resources of at least 65 to choose the tight schedule, unless p is above 15.
  if (inputs.neverTight) return false;
  if (inputs.alwaysTight) return true;
  return p > 15 || (critical > 15 && 4 * critical < resources);
}

void ResourceModel::BucketReadyNode(SchedNode* node, ReadyBucket* bucket) {
  if (!node || !bucket) return;
  if (node->unitGroup == 0) {
    bucket->PushOverflow(node);
    return;
  }
  // A node with a unit group takes the first empty slot, whatever channel it writes.
  for (SchedNode*& slot : bucket->slots) {
    if (!slot) {
      slot = node;
      return;
    }
  }
}

IRInst* ResourceModel::MakeMovaInst(IRInst* inst, bool rounding, bool, bool) {
  if (inst) return inst;
  IRInst* mova = NewIRInst(rounding ? IrOp::IrMovaRoundFloat : IrOp::IrMovaFlr, compiler);
  mova->OpWord(kWordMovaRounding) = rounding ? 1 : 0;
  return mova;
}

ThreadModel::ThreadModel(Compiler* owner) : compiler(owner) {}

void ThreadModel::Reset() {
  // Cycles below 1 mean unscheduled, so starting at 1 keeps unscheduled predecessors out of the
  // window.
  windowStart = 1;
  lastLongLatency = 0;
}

bool ThreadModel::IsLongLatency(IRInst* inst) { return Has(inst, OpProp::IsMemoryAccess); }

void ThreadModel::Advance(SchedNode* node) {
  if (!node || !node->inst) return;
  IRInst* inst = node->inst;
  if (Has(inst, OpProp::IsMemoryAccess) && IsLongLatency(inst)) lastLongLatency = node->cycle;
  for (uint32_t i = 0; i < node->numPredecessors; ++i) {
    const SchedEdge& edge = node->predecessors[i];
    // Only a long-latency result produced inside the current window forces a new clause. With the
    // window at 1, a producer at cycle 4 and this node at 7, the node is flagged and the window
    // moves to 7; a later user of the same producer then needs no new start, since 4 < 7.
    if (!edge.longLatency || !edge.other || edge.other->cycle < windowStart) continue;
    inst->SetFlag(kInstFlagClauseStart);
    windowStart = node->cycle;
  }
}

}  // namespace orv::sc
