// The resource model of the fourth VLIW generation: the Tovan model with a
// group of four vector slots and no trans slot. Transcendental operations
// take x-z (x-w when they write w), 32-bit integer multiplies all four
// slots; the two kinds of restricted ALU operation never share a group, and
// blocks mixing them are marked for the chip. Before scheduling, LDS
// operations that a workgroup barrier must wait for are turned into their
// returning forms (or a dummy read is added behind them), so that the
// barrier sees them complete.
//
// Where the bodies live: placement, counting and estimates in
// wyran_sched_model.cpp; the whole-program passes (restricted-block
// classification, barrier LDS pass, the projections' finish) in
// wyran_prepare.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

// The two kinds of restricted operation (opcode property bits); an opcode
// with both counts as the first.
enum class RestrictedKind : int32_t { None = 0, First = 1, Second = 2 };
RestrictedKind RestrictedKindOf(const IRInst* inst);

// Block flag: the block mixes restricted kinds (or is of the minority kind).
inline constexpr uint32_t kBlockRestrictedMix = 0x80000;
// The chip's mode word when the second restricted kind is the program's
// majority kind.
inline constexpr int32_t kTessmarFieldSecondKind = 12;

class WyranSchedModel : public TovanSchedModel {
 public:
  WyranSchedModel(Compiler* compiler, HwLimits* chip, const TovanChipRules* rules);

  int32_t GetUnitClass(IRInst* inst) override;
  bool CanPlace(IRInst* inst) override;
  SchedNode* PlaceNode(SchedNode* node, void* tables, int32_t channel) override;
  bool PlaceNodeAtChannel(SchedNode* node, int32_t channel) override;
  bool IsGroupFull() override;
  bool IsGroupEmpty() override;
  bool DescribeGroup(SchedHole* hole) override;
  void BucketReadyNode(SchedNode* node, ReadyBucket* bucket) override;
  void CountIn(SchedNode* node) override;
  void CountOut(SchedNode* node) override;
  void CountInst(IRInst* inst) override;
  int32_t EstimateGroups() override;
  int32_t EstimateNodeLength(SchedNode* node) override;
  int32_t EstimateNodeStart(SchedNode* node) override;
  bool CanUseTransSlot(IRInst*) override { return false; }
  int32_t GetTightThreshold() override { return 100; }
  void PrepareProgram(CFG* cfg) override;
  // The barrier LDS pass changes instructions and blocks after the Tovan
  // walk: with a barrier block (option 202 off) nothing is visited and the
  // caller walks the program itself.
  bool PrepareProgram(CFG* cfg, ProgramVisitor visit) override;
  void FinishProgram() override;

  // Whether inst may join the open group under the restricted-operation rules.
  virtual bool FitsRestrictedRules(IRInst* inst);

  // Projections made by the barrier LDS pass, finished after scheduling.
  std::vector<IRInst*> barrierProjections;

 private:
  void CountNode(IRInst* inst, bool movable, int32_t sign);
  // Returns the collected barrier blocks (none with option 202 on).
  std::vector<Block*> ClassifyRestrictedBlocks(CFG* cfg);
  void RunBarrierLdsPass(CFG* cfg, const std::vector<Block*>& barriers);
};

// Creates the Wyran resource model and a Tovan thread model through the
// client's allocator and stores each in the chip model as soon as it exists.
void CreateWyranSchedulingModels(Compiler* compiler, HwLimits* chip, const TovanChipRules* rules);

}  // namespace orv::sc
