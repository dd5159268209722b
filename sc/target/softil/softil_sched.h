// SoftIL's scheduling models: no instruction bundles, so an ordinary
// instruction fills a whole group by itself (instructions with flag 0x8000
// take no slot and join any group), and memory-like instructions count as
// long-latency.
//
// Contract:
// - CanPlace never changes the group; after an ordinary instruction is
//   placed the group is full until CloseGroup.
// - PrepareProgram visits every block, the exit block with its exports
//   included: a move or export of an undefined value writes no channel.
#pragma once

#include <cstdint>

#include "sc/core/target/hw_chip.h"

namespace orv::sc {

// Instruction flag of the nodes that take no group slot.
inline constexpr uint32_t kInstNoGroupSlot = 0x8000;
inline constexpr int32_t kSoftIlUnitOrdinary = 3;
inline constexpr int32_t kSoftIlUnitFree = 0;

class SoftILSchedModel final : public ResourceModel {
 public:
  SoftILSchedModel(Compiler* compiler, HwLimits* chip);

  void ResetGroup() override;
  bool CanPlace(IRInst* inst) override;
  void Place(IRInst* inst) override;
  bool IsGroupFull() override;
  bool IsGroupEmpty() override;
  int32_t GetUnitGroup(IRInst* inst) override;
  void PrepareProgram(CFG* cfg) override;
  void BucketReadyNode(SchedNode* node, ReadyBucket* bucket) override;
  IRInst* MakeMovaInst(IRInst* inst, bool rounding, bool integer, bool gpr) override;
  bool IsSoftIlModel() override { return true; }

  IRInst* slots[4] = {};
};

class SoftILThreadModel final : public ThreadModel {
 public:
  explicit SoftILThreadModel(Compiler* compiler) : ThreadModel(compiler) {}

  void Reset() override;
  void Advance(SchedNode*) override {}
  bool IsLongLatency(IRInst* inst) override;

  int32_t limit = 1;
  int32_t count = 0;
  int32_t fourth = 0;
};

}  // namespace orv::sc
