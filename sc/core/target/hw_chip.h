// The chip holder: owns the chip model(s) of one GPU generation and points the
// compiler at the model of each shader's stage.
#pragma once

#include "sc/core/target/hw_limits.h"
#include "sc/core/target/sched_node.h"

namespace orv::sc {

// The scheduling models a chip creates: the resource model says what one
// instruction group and its clause can hold, the thread model which
// instructions must start a new clause. The bases give the neutral answers;
// the VLIW models override them (sc/vliw/sched).
class ResourceModel {
 public:
  ResourceModel(Compiler* compiler, HwLimits* chip);
  ResourceModel(const ResourceModel&) = delete;
  ResourceModel& operator=(const ResourceModel&) = delete;

  virtual ~ResourceModel() = default;
  virtual void SetForwarding(bool) {}
  virtual void ResetGroup() { groupOpen = 0; }
  // Trial placement into the open group; nothing changes.
  virtual bool CanPlace(IRInst* inst) = 0;
  virtual void Place(IRInst* inst) = 0;
  virtual void Unplace(IRInst*) {}
  virtual void CloseGroup() { ResetGroup(); }
  virtual bool DescribeGroup(SchedHole*) { return false; }
  virtual bool CanGrowClause(int32_t) { return false; }
  virtual int32_t GrowClause(int32_t n) { return n; }
  virtual bool StartsClause() { return false; }
  virtual void MarkClauseEnd() {}
  virtual bool IsGroupFull() { return false; }
  virtual bool IsGroupEmpty() { return groupOpen == 0; }
  // Result kind 6 EP, 7 ES, 68 CLD, 69 CUD or 111 EF.
  virtual bool WritesSpecialExport(IRInst* inst);
  virtual bool PlaceFlexibleNode(SchedNode*, int32_t, int32_t) { return false; }
  virtual SchedNode* PlaceNode(SchedNode*, void* /*channel register tables*/, int32_t) { return nullptr; }
  virtual bool PlaceNodeAtChannel(SchedNode*, int32_t) { return false; }
  virtual SchedNode* PlaceNodeAnyChannel(SchedNode* node, uint32_t) { return node; }
  virtual void MoveToChannel(SchedNode*, int32_t) {}
  virtual bool TryPairLdsReads(SchedNode*, SchedNode*) { return false; }
  virtual bool HasMovableChannel(IRInst*) { return false; }
  virtual bool NodeHasMovableChannel(SchedNode*) { return false; }
  virtual void NodeHookA(SchedNode*) {}
  virtual int32_t DotProductBucket(IRInst*) { return 0; }
  virtual IRInst* ExpandInstruction(IRInst*, int32_t* /*pair*/, int32_t* /*channel*/) { return nullptr; }
  virtual void AssignChannel(SchedNode*) {}
  virtual void NodeHookB(SchedNode*) {}
  virtual int32_t GetUnitGroup(IRInst*) { return 3; }
  virtual bool ReclassifiesNodes() { return false; }
  virtual bool GetPairLatency(IRInst*, IRInst*, int32_t, int32_t*) { return false; }
  // Block figures: largest pressure p, critical path, resource bound, two counts.
  virtual bool ChooseTightSchedule(int32_t p, int32_t critical, int32_t resources, int32_t d, int32_t e,
                                   int32_t* out);
  virtual bool FitsWindow(int32_t, int32_t, int32_t) { return false; }
  virtual int32_t GetTightWindow() { return 8; }
  virtual int32_t GetGprBudget() { return 1024; }
  virtual bool IsLeftOverB() { return counterC < counterA - counterB; }
  virtual void CountIn(SchedNode* node);
  virtual void CountOut(SchedNode* node);
  virtual void CountInst(IRInst* inst);
  virtual int32_t EstimateGroups();
  virtual int32_t EstimateNodeLength(SchedNode* node);
  virtual int32_t EstimateNodeStart(SchedNode* node);
  virtual void ClearOut(int32_t, int32_t, int32_t, int32_t* out, int32_t) { if (out) *out = 0; }
  virtual bool PrepareInstruction(IRInst*) { return false; }
  virtual void PrepareProgram(CFG*) {}
  // PrepareProgram that hands each instruction of a block, in list order, to
  // `visit` once it is done with it, so that a caller's own walk over the
  // program shares this one. Returns false when it visited nothing (the
  // caller walks the program itself).
  struct ProgramVisitor {
    void (*call)(void* self, Block* block, IRInst* inst) = nullptr;
    void* self = nullptr;
  };
  virtual bool PrepareProgram(CFG* cfg, ProgramVisitor) {
    PrepareProgram(cfg);
    return false;
  }
  virtual void BucketReadyNode(SchedNode* node, ReadyBucket* bucket);
  virtual int32_t GetDefaultLatency() { return 1; }
  virtual bool IsVliwModel() { return false; }
  virtual IRInst* MakeMovaInst(IRInst* inst, bool rounding, bool integer, bool gpr);
  virtual bool IsSoftIlModel() { return false; }
  virtual int32_t GetModeMargin() { return 10000; }
  virtual bool BankAliasEnabled() { return false; }
  virtual bool BanksAlias(int32_t, int32_t) { return false; }
  virtual void FinishProgram() {}
  virtual void SetCurrentBlock(Block*) {}
  virtual bool HasRestrictedOp() { return false; }

  void ClearCounters();
  int32_t GroupOf(const SchedNode* node) const;

  uint32_t groupOpen = 0;
  Compiler* compiler;
  HwLimits* chipModel;
  int32_t counterA = 0;
  int32_t counterB = 0;
  int32_t counterC = 0;
  int32_t channelCounters[4] = {};
  // What the compile driver decides for the compile (see SchedInputs).
  SchedInputs inputs;

 protected:
  // Adds (sign 1) or removes (sign -1) a node's counts; the Tovan form counts
  // movable nodes by their channels and more result kinds.
  void Count(IRInst* inst, int32_t group, bool movable, int32_t sign, bool tovanForm);
};

class ThreadModel {
 public:
  explicit ThreadModel(Compiler* compiler);
  ThreadModel(const ThreadModel&) = delete;
  ThreadModel& operator=(const ThreadModel&) = delete;

  virtual ~ThreadModel() = default;
  virtual void SetMode(int32_t) {}
  virtual void Reset();
  virtual bool QueryTrue(SchedNode*) { return true; }
  // Called once per node, right after it is scheduled at node->cycle.
  virtual void Advance(SchedNode* node);
  virtual void HookA(SchedNode*) {}
  virtual int32_t GetWindowStart() { return windowStart; }
  virtual bool HasLongLatencyInClause() { return lastLongLatency >= windowStart; }
  virtual bool IsLongLatency(IRInst* inst);
  virtual bool ForcesClauseStart(IRInst*) { return false; }
  virtual bool QueryFalseA(SchedNode*) { return false; }
  virtual bool QueryFalseB(SchedNode*) { return false; }

  int32_t windowStart = 1;
  int32_t lastLongLatency = 0;
  Compiler* compiler;
};

// Instruction flag bit the thread models set on a clause's first instruction.
inline constexpr uint32_t kInstFlagClauseStart = 10;
// Per-opcode word 0 of an address-register load: its rounding byte.
inline constexpr uint32_t kWordMovaRounding = 9;
// Per-opcode word 0 of an index-register writer: byte 0 rounding, byte 1
// integer (the load the scheduler makes for it follows them).
inline constexpr uint32_t kWordIndexLoadModes = 9;

class HwChip {
 public:
  HwChip() = default;
  HwChip(const HwChip&) = delete;
  HwChip& operator=(const HwChip&) = delete;
  virtual ~HwChip() = default;

  virtual void SelectPixelStage() = 0;
  virtual void SelectVertexStage() = 0;
  virtual void SelectGeometryStage() = 0;
  virtual void SelectComputeStage() {}

  // Points the compiler at the model of an IL shader type (0 vertex, 1 pixel,
  // 2 geometry, 3 compute, 4 hull, 5 domain) and prepares it; other types
  // change nothing.
  void SelectStage(int32_t shaderType, Compiler* compiler);

  // Releases the vertex model and, when it is another object, the pixel model:
  // scheduling models, capability table, then the model, all through the client.
  void ReleaseModels(Compiler* compiler);

  HwLimits* vertexModel = nullptr;
  HwLimits* pixelModel = nullptr;
  HwLimits* geometryModel = nullptr;
  HwLimits* computeModel = nullptr;
};

inline constexpr uint32_t kStageMapRows = 63;

// Register maps by IL register type: pixel, vertex/compute, geometry.
const StageRegisterRow* PixelStageMap();
const StageRegisterRow* VertexStageMap();
const StageRegisterRow* GeometryStageMap();

// The stage selectors every VLIW holder shares: the stage's map goes into the
// model and its float constant count returns to 256.
class VliwChipHolder : public HwChip {
 public:
  void SelectPixelStage() override;
  void SelectVertexStage() override;
  void SelectGeometryStage() override;
  void SelectComputeStage() override;
};

}  // namespace orv::sc
