// The records the list scheduler shares with the scheduling models: a node
// of the dependence graph with its edges, the summary of a free group slot
// and the ready-node buckets. The scheduler owns and fills them; the models
// only read what is declared here.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;
struct SchedNode;

// One dependence edge as seen from one end.
struct SchedEdge {
  SchedNode* other = nullptr;
  // The producer is a long-latency instruction (ThreadModel::IsLongLatency).
  bool longLatency = false;
};

struct SchedNode {
  IRInst* inst = nullptr;
  // Cycle the node was scheduled at; below 1 while unscheduled.
  int32_t cycle = 0;
  // Unit group 0-3 (ResourceModel::GetUnitGroup) and the movable-channel flag.
  int32_t unitGroup = 0;
  bool movableChannel = false;
  // Lengths the scheduler records (L1, L2, L3 of the estimates).
  int32_t movableSuccessors = 0;
  int32_t group1Successors = 0;
  int32_t group2Successors = 0;
  const SchedEdge* predecessors = nullptr;
  uint32_t numPredecessors = 0;
  const SchedEdge* successors = nullptr;
  uint32_t numSuccessors = 0;
};

// What DescribeGroup reports about the open group.
struct SchedHole {
  uint8_t freeSlot[5] = {};  // x, y, z, w, t
  uint8_t allMayUseTrans = 0;
};

// Ready nodes sorted by slot (x, y, z, w, t) plus an overflow list of fixed
// capacity; nodes past the capacity are counted but not stored.
struct ReadyBucket {
  SchedNode* slots[5] = {};
  SchedNode** overflow = nullptr;
  uint32_t overflowCapacity = 0;
  uint32_t overflowCount = 0;
  void PushOverflow(SchedNode* node) {
    if (overflowCount < overflowCapacity) overflow[overflowCount] = node;
    ++overflowCount;
  }
};

// Inputs of the scheduling decisions that the compile driver owns: the
// current compile attempt's tight-mode bytes, the stage's target-info block
// and the CFG's scheduling strategy. Absent ones read as zero.
struct SchedInputs {
  bool alwaysTight = false;
  bool neverTight = false;
  const uint32_t* targetInfo = nullptr;
  uint32_t targetInfoWords = 0;
  int32_t strategy = 0;

  uint32_t TargetInfoWord(uint32_t i) const { return targetInfo && i < targetInfoWords ? targetInfo[i] : 0; }
};

}  // namespace orv::sc
