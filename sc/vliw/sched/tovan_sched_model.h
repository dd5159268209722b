// The resource model of the VLIW chips: one ALU instruction group of four
// vector slots (x, y, z, w) and one trans slot (t), the ALU clause of at most
// 128 slots the groups form, the index-register and LDS rules of a group,
// its constant, literal and GPR read ports (read_ports.h), the block-length
// estimates, latencies and tight-schedule settings, and the preparation pass
// that puts every instruction into a placeable form.
#pragma once

#include <cstdint>

#include "sc/core/target/hw_chip.h"
#include "sc/vliw/sched/read_ports.h"
#include "sc/vliw/sched/tovan_chip_rules.h"

namespace orv::sc {

class Block;
class IfHeader;

// Instruction flag bits the model reads or sets.
inline constexpr uint32_t kInstFlagWholeGroup = 1;
inline constexpr uint32_t kInstFlagTransPlaced = 11;
inline constexpr uint32_t kInstFlagNoSlot = 15;
inline constexpr uint32_t kInstFlagNoChannel = 16;

// Unit classes: what an instruction needs of a group.
enum class UnitClass : int32_t {
  WholeGroup = 0,  // all five slots, only in an empty group
  NoSlot = 1,
  TransOnly = 2,
  AllVector = 3,   // x-w
  VectorOrTrans = 4,
  DoublePair = 5,  // a 64-bit pair of vector slots
  SlotX = 6,
  VectorXyz = 7,   // x-z, plus w when w is written
};

// What PlaceNode asks of the scheduler: it comes as PlaceNode's register
// tables argument.
class ChannelTables {
 public:
  virtual ~ChannelTables() = default;
  // The node whose value holds channel c of register r, or null.
  virtual SchedNode* Holder(uint32_t c, int32_t r) = 0;
  // A node for `copy` (which writes channel c alone) taking channel c over
  // from `node`; null when the scheduler cannot make one.
  virtual SchedNode* TakeChannel(SchedNode* node, IRInst* copy, uint32_t c, int32_t value) = 0;
};

// One constant-cache set of AllocateConstantSet.
struct ConstantSet {
  int32_t bank = -1;  // negative: free
  int32_t start = 0;
  int32_t size = 0;
  int32_t mode = 0;
  IRInst* indexSource = nullptr;
};

class TovanSchedModel : public ResourceModel {
 public:
  TovanSchedModel(Compiler* compiler, HwLimits* chip, const TovanChipRules* rules);

  void SetForwarding(bool on) override { forwarding = on; }
  void ResetGroup() override;
  bool CanPlace(IRInst* inst) override;
  void Place(IRInst* inst) override;
  void Unplace(IRInst* inst) override;
  void CloseGroup() override;
  bool DescribeGroup(SchedHole* hole) override;
  bool CanGrowClause(int32_t n) override;
  int32_t GrowClause(int32_t n) override;
  bool StartsClause() override;
  void MarkClauseEnd() override { clauseEnd = true; }
  bool IsGroupFull() override;
  bool IsGroupEmpty() override;
  bool TryPairLdsReads(SchedNode* first, SchedNode* second) override;
  int32_t DotProductBucket(IRInst* inst) override;
  IRInst* ExpandInstruction(IRInst* inst, int32_t* pair, int32_t* channel) override;
  int32_t GetUnitGroup(IRInst* inst) override;
  bool GetPairLatency(IRInst* producer, IRInst* consumer, int32_t operand, int32_t* latency) override;
  bool ChooseTightSchedule(int32_t p, int32_t critical, int32_t resources, int32_t d, int32_t e,
                           int32_t* out) override;
  bool FitsWindow(int32_t s, int32_t t, int32_t n) override;
  int32_t GetTightWindow() override;
  int32_t GetGprBudget() override;
  bool IsLeftOverB() override { return false; }
  void CountIn(SchedNode* node) override;
  void CountOut(SchedNode* node) override;
  void CountInst(IRInst* inst) override;
  int32_t EstimateGroups() override;
  int32_t EstimateNodeLength(SchedNode* node) override;
  int32_t EstimateNodeStart(SchedNode* node) override;
  bool PrepareInstruction(IRInst* inst) override;
  void PrepareProgram(CFG* cfg) override;
  bool PrepareProgram(CFG* cfg, ProgramVisitor visit) override;
  void BucketReadyNode(SchedNode* node, ReadyBucket* bucket) override;
  bool IsVliwModel() override { return true; }
  IRInst* MakeMovaInst(IRInst* inst, bool rounding, bool integer, bool gpr) override;
  int32_t GetModeMargin() override;
  bool BankAliasEnabled() override;
  bool BanksAlias(int32_t a, int32_t b) override;
  void SetCurrentBlock(Block* block) override { currentBlock = block; }
  bool HasRestrictedOp() override { return restricted; }

  virtual int32_t GetUnitClass(IRInst* inst);
  virtual bool IsPlainVectorOp(IRInst* inst);
  virtual bool IsHalfDoubleOp(IRInst* inst);
  virtual bool CanUseTransSlot(IRInst* inst);
  // Result-channel choice. A channel mask has a byte per channel, x first;
  // a non-zero byte allows the channel. The Find forms answer a channel or
  // -1 and leave the group as it was; a trans-slot answer is the current
  // channel with the trans-placement flag set.
  bool HasMovableChannel(IRInst* inst) override;
  bool NodeHasMovableChannel(SchedNode* node) override;
  void AssignChannel(SchedNode* node) override;
  void MoveToChannel(SchedNode* node, int32_t channel) override;
  SchedNode* PlaceNode(SchedNode* node, void* tables, int32_t value) override;
  bool PlaceNodeAtChannel(SchedNode* node, int32_t channel) override;
  SchedNode* PlaceNodeAnyChannel(SchedNode* node, uint32_t mask) override;
  virtual int32_t FindChannelRun(IRInst* inst, uint32_t mask);
  virtual int32_t FindChannelForNode(SchedNode* node, uint32_t mask);
  void MarkOverusedChannels(SchedNode* node, uint32_t* mask);
  bool SettleAtChannel(SchedNode* node, int32_t channel);
  // Option 106: the channel that pairs a multiply chain, or -1.
  int32_t PairedChannel(SchedNode* node);
  virtual int32_t GetTightThreshold() { return 91; }

  bool CheckIndexUse(IRInst* inst);
  // The candidate is already entered in the slots it would take. In trial
  // mode the constant and literal lists are left as they were.
  bool CheckReadPorts(IRInst* inst, bool trial);
  bool AllocateConstantSet(IRInst* inst, int32_t count, ConstantSet* sets);

  // Preparation helpers (whole-program pass).
  IRInst* InsertSourceCopy(IRInst* inst, uint32_t source);
  IRInst* InsertSourceCopyCompact(IRInst* inst, uint32_t source);
  IRInst* SplitPerChannel(IRInst* inst, int32_t channels);
  void ConvertToEightSourceDot(IRInst* inst);
  // Moves a fetch with a result side link into a copy of itself; the
  // instruction becomes a move of the copy. Answers the fetch copy.
  IRInst* SplitLinkedFetch(IRInst* inst);

  const TovanChipRules& Rules() const { return *rules; }

  bool forwarding = true;
  // The attempt assigns block-local registers while scheduling (byte 10 of
  // its settings row, as the scheduler runs it): predicated results may
  // then change channels under option 49.
  bool localRegisters = false;
  IRInst* previous[5] = {};  // x, y, z, w, t
  bool indexWriter = false;
  uint32_t groupIndexClass = 0;
  IRInst* groupIndexSource = nullptr;
  bool lds = false;
  bool aluWork = false;
  int32_t clauseSlots = 0;
  bool clauseEnd = false;
  int32_t pendingQueue = 0;
  IRInst* slots[5] = {};  // x, y, z, w, t
  GroupConstants constants;
  bool restricted = false;
  Block* currentBlock = nullptr;

 protected:
  // Slot range [first, last] of a vector class; false for other classes.
  bool VectorRange(IRInst* inst, int32_t unitClass, uint32_t* first, uint32_t* last);
  bool TrialInSlots(IRInst* inst, uint32_t first, uint32_t last, uint32_t mask);
  bool IsLdsOperation(IRInst* inst) const;
  void ClearGroupState();
  void CutClause();

  const TovanChipRules* rules;
};

// Follows the scheduled sequence and marks the instructions that must start
// a new clause.
class TovanThreadModel : public ThreadModel {
 public:
  explicit TovanThreadModel(Compiler* compiler);

  void SetMode(int32_t mode) override { edgeMode = mode; }
  void Reset() override;
  void Advance(SchedNode* node) override;
  bool IsLongLatency(IRInst* inst) override;
  bool ForcesClauseStart(IRInst* inst) override;

  // 0 none, 1 fetch clause, 2 ALU clause.
  int32_t openClause = 0;
  // 1: walk predecessor edges, 0: successor edges.
  int32_t edgeMode = 1;
};

// Block flag bits of the branch-flag step.
inline constexpr uint32_t kBlockHasFetch = 0x1;  // set with the SSA form
// An if header the control-flow optimiser found fit for the software form.
inline constexpr uint32_t kBlockSoftwareCandidate = 0x800;
// The construct is emitted in its software form rather than as a branch.
inline constexpr uint32_t kBlockSoftwareForm = 0x1000;

// Whether an if header's condition keeps the construct a real branch. The
// condition model that answers this is not built yet.
using IfConditionQuery = bool (*)(const IfHeader* header);
// Until then every condition keeps its branch: no if header takes the
// software form, which the machine assembler does not emit yet, so compiles
// stay as they are.
bool ConditionKeepsBranch(const IfHeader* header);

// The branch flags of one block (with the branch-flag option): an if header
// may take the software form, and a block that needs real branches around
// it (a fetch, or a break or continue out of a loop kept as a branch) takes
// the software form away from the if headers enclosing it, up to the first
// loop header in software form.
void MarkBranchFlags(Block* block, IfConditionQuery keepsBranch = ConditionKeepsBranch);

// Creates the Tovan resource and thread models through the client's
// allocator and stores each in the chip model as soon as it exists (the chip
// model releases them). A refused allocation fails the compile with status 2.
void CreateTovanSchedulingModels(Compiler* compiler, HwLimits* chip, const TovanChipRules* rules);

}  // namespace orv::sc
