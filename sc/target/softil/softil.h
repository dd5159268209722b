// The software-IL chip model (target 13, generation index 9): no GPU behind
// it. Its compiled program goes back to the client as an array of decoded
// IL instruction records (softil_assembler.h), so the model has a flat
// 4096-register file, one-lane wavefronts and translation hooks that keep
// conditions and outputs in plain IL form.
//
// Contract:
// - Construction sets the limits (bool 256, int 16, float 256 constants,
//   nesting 4, resource index 32, scheduler count 1024), the capability
//   bits (0-79, 85, 86, 98, 123, 124, 173 and no others) and the flag word
//   0x0400005C, and becomes the compiler's current model; BuildTables adds
//   the scheduling models, the SoftIL IL opcode table and the capability
//   table, all through the client.
// - Vertex and geometry stages read the SoftIL register map; the pixel
//   stage the pixel map. The holder has no compute model: a compute shader
//   fails the compile with 13 and leaves the vertex model current.
// - The records go to the vertex stage's output record: a translated
//   shader of any other stage is refused with 13.
// - Conditions: relation codes outside 0-5 fail with 13.
// - The record array of the last compile belongs to the model: it is given
//   back at the next compile and when the compiler goes.
// - Vertex fetches through the hardware's fetch path do not exist here:
//   EmitInputFetch and EmitFetchSetup fail with 13.
#pragma once

#include <cstdint>

#include "sc/core/target/hw_chip.h"

namespace orv::sc {

inline constexpr int32_t kSoftIlGeneration = 9;
inline constexpr uint32_t kSoftIlFlagWord = 0x0400005C;
inline constexpr int32_t kSoftIlRegisterCount = 4096;

class SoftIL : public HwLimits {
 public:
  explicit SoftIL(Compiler* compiler);
  ~SoftIL() override;
  // Scheduling models, IL opcode table, capability table, in that order.
  void BuildTables(Compiler* compiler);

  // The driver's grouping of special input reads (vertex stage, option 81);
  // without one the reads stay as they are.
  void (*groupSpecialInputReads)(CFG*) = nullptr;

  // The record array the last assembly handed out, owned here.
  uint8_t* ownedCode = nullptr;
  uint32_t ownedCodeBytes = 0;
  // Takes a new record array, giving back the one before it.
  void TakeCode(uint8_t* code, uint32_t bytes);
  void ReleaseCode();

  // SoftIL's own operations.
  void RunSoftIlPixelPass() {}
  // Guards every emit by a counter: with n x m vertex slots written (n
  // outputs per vertex, m the maximum output vertex count) the emit is
  // skipped; the counter advances by n per emit. Ring exports take the
  // counter as their address.
  void LimitGeometryEmits(int32_t n, Compiler*);
  bool AppendPixelExportDescriptor(const int32_t* values);
  bool AppendDeclaredInputDescriptor(int32_t a, int32_t value, int32_t reg, const uint8_t maskBytes[4]);
  bool IsOpcodeCapFlag2(IRInst*);
  bool IsOpcodeCapFlag1(IRInst*);

  // HwLimits.
  void BeginShader(Compiler*) override;
  bool KeepsLiteralsInline() override { return true; }
  bool AllowsOperandFormCheck() override { return false; }
  void FinishStageTranslation(int32_t stageKind, Compiler*) override;
  void CreateSchedulingModels(Compiler*) override;
  IRInst* EmitFloatCondition(int32_t relation, const uint32_t* operands, Block*, Compiler*) override;
  IRInst* EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                           int32_t unused, Block*, Compiler*) override;
  bool IsOpcodeCapFlag8(IRInst*) override;
  bool IsSoftIlOpcode(IRInst*) override;
  void DeclareInput(CFG*, const uint32_t* declaration, Compiler*) override;
  void EmitInputFetch(CFG*, Block*, const uint32_t*, int32_t*, int32_t*) override;
  void EmitFetchSetup(CFG*, Block*, const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override;
  void DeclareOutput(const int32_t* values, CFG*) override;
  int32_t GetResourceIdFromToken(int32_t, uint32_t token) override { return static_cast<int32_t>((token >> 16) & 0xff); }
  int32_t GetSamplerIdFromToken(int32_t flag, uint32_t token) override;
  void MarkOutputIndex(int32_t index, int32_t) override;
  void FinishGeometryShader(CFG*, Compiler*) override {}
  MachineAssembler* CreateMachineAssembler(Compiler*) override;
  void PeepholeAfterFold(IRInst*, CFG*) override;
  bool FoldInstruction(IRInst* user, int32_t operand, IRInst*, CFG*) override;
  void ShrinkSingleBlockLoops(CFG*) override;
  int32_t GetWavefrontSize(Compiler*) override { return 1; }
  bool QueryTrueA(Compiler*) override { return true; }
  bool CanSpillViaScratch(IRInst*) override;
  bool QueryTrueB() override { return true; }
  int32_t WriteStageOutputRecord(SCCompileOutput*, int32_t, Compiler*) override { return 0; }
  void SpareOperationD(uintptr_t, uintptr_t, uintptr_t) override {}
  void SpareOperationE(uintptr_t, uintptr_t) override {}
  bool QueryFalseB(uintptr_t, uintptr_t) override { return false; }
  int32_t GetChannelDefault(int32_t component, Block*) override;
  uint32_t* GetSwizzleForIndex(uint32_t* swizzle, int32_t component, int32_t) override;
  int32_t GetSystemValueSwizzleA(uint32_t* swizzle, Compiler*) override;
  int32_t GetSystemValueSwizzleB(uint32_t* swizzle, Compiler*) override;
  bool UseHwDenormHandling() override { return true; }
  bool HasFeatureK() override { return true; }
  bool IsSoftIlA() override { return true; }
  bool IsSoftIlB() override { return true; }
  bool HasFeatureM() override { return false; }
  int32_t GetMinGprsVertex() override { return 1; }
  bool MatchInlineConstant(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, int32_t) override;
  bool HasFeatureW() override { return false; }
  int32_t QueryZero(uintptr_t) override { return 0; }
  bool CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler*) override;
  bool QueryTrueE(uint32_t) override { return true; }
  bool CanFoldIntoSource(IRInst*, int32_t source, uint32_t value, int32_t) override;
  bool QueryTrueF(uintptr_t) override { return true; }
  bool QueryFalseI(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override {
    return false;
  }
  int32_t GetBlockCost(Block*) override;
  uint32_t* GetExportSwizzleA(uint32_t* s) override { *s = 0x01010100; return s; }
  uint32_t* GetExportSwizzleC(uint32_t* s) override { *s = 0; return s; }
  bool CanPropagateThrough(IRInst*, int32_t, IRInst* other, int32_t, int32_t, Compiler*) override;
  bool IsVsExportShader(Compiler*) override;
  void RegisterConstantValues(Compiler*) override {}
  void RegisterInlineConstants(Compiler*) override;
  void OnInlineConstantRegistered(ConstantVN*, Compiler*) override {}
  void AssignRegisters(CFG*, Compiler*) override;
  void GetRegisterPools(int32_t* record, Compiler*) override;
  int32_t GetNumGprs(Compiler*) override { return kSoftIlRegisterCount; }
  int32_t GetMaxGprs(Compiler*) override { return kSoftIlRegisterCount; }
  bool IsDefinedInSameGroup(int32_t source, IRInst*) override;
  void ComputeLiveSets(Interference*, CFG*, bool coalesced, Compiler*) override;
  void BuildInterferenceGraph(Interference*, CFG*, bool coalesced, Compiler*) override;
  void CoalesceCopies(Interference*, CFG*, bool conservative, ArenaVector* firstMoves, ArenaVector* secondMoves,
                      Block* const* depthOrder, int32_t blockCount, Compiler*) override;
  IRInst* FindReplicatedSource(CFG*, const uint32_t* literal, uint32_t swizzle) override;
  int32_t AllocateInternalConst(int32_t, int32_t, int32_t fallback, bool, Compiler*) override { return fallback; }
  void RunCfgPassA(CFG*) override {}
  void RunCfgPassB(CFG*) override {}
  void PlaceLoads(CFG*) override;
  bool NeedsMoveBeforeStore(uintptr_t, uintptr_t) override { return false; }
  const OpcodeCapRow* GetStaticOpcodeCapTable(uint32_t* sizeBytes) override;
  uint32_t GetExportOpcode(Compiler*) override;
  bool IsRedundantMove(IRInst*, CFG*) override { return false; }
  bool UsesOutputStreams(Compiler*) override;
  void CopyIlOpcodeTable() override;
};

// The holder of the one SoftIL model: vertex, pixel and geometry name it,
// the compute pointer stays null.
class SoftILChip final : public HwChip {
 public:
  static SoftILChip* Create(Compiler* compiler, void (*groupSpecialInputReads)(CFG*));
  void SelectPixelStage() override;
  void SelectVertexStage() override;
  void SelectGeometryStage() override;
  // No compute model: the compile fails with 13, the vertex model stays current.
  void SelectComputeStage() override;

  Compiler* compiler = nullptr;
};

// The vertex/compute map with SoftIL's rows (types 5 and 33 `Vx`, 40-46, 54
// and 59 absent, 53 `GS_INSTANCE_ID`, 60 `LINE_STIPPLE`).
const StageRegisterRow* SoftIlStageMap();

// SoftIL's static capability table (602 rows).
const OpcodeCapRow* SoftIlOpcodeCapTable();

}  // namespace orv::sc
