// The chip model of the newest generation (generation index 10; Faskel,
// index 12, derives from it): the only family whose shaders go to the
// scalar/vector back end after the optimiser, so the VLIW register and
// scheduling operations answer nothing here. It keeps the limits,
// capability bits, flag word, the two opcode tables, the driver-constant
// and stage-descriptor answers, and the per-stream output records the IL
// translation fills and the back end reads.
//
// Contract:
// - Construction leaves the capability bitmap, flag word and limits of the
//   family; with buildTables the IR-to-SC capability table is installed
//   through the client and the family's IL opcode table copied.
// - BeginShader resets every per-shader field (stream records from the
//   descriptor's stream-out elements, the selected stream, the internal
//   constant slots 2-127) and turns options 167-170 on for good.
// - Client words (streams, registers, stream-out elements) are bounded:
//   a stream outside 0-3 or a register outside 0-31 is skipped, a 49th
//   output of one stream fails the compile with 13, an output slot outside
//   0-7 is ignored.
// - The IL translation's hooks answer (conditions, input declarations, store
//   masks, fold rules, inputs read by a run-time index); the udiv and umod
//   rows follow options 7 and 173.
// - FinishStageTranslation sets up every stage (system values, merged
//   special outputs, pixel inputs, depth clamp, ring addresses, domain
//   prologue, inputs and patch cull check, LDS outputs, ordering sources,
//   scratch into registers, descriptor loads from the pseudo buffers 4096
//   and 4097); RewriteOutputList packs the barycentric inputs;
//   PrepareOutputs interpolates the pixel inputs at their readers and the
//   deferred evaluations, FinalizeOutputs resolves the evaluations left.
// - Shapes and client words a step cannot serve fail the compile with 13
//   (value OndrelStep or the register kind missing) rather than leave a
//   shader half set up; so do the constant registrations, which no step
//   calls on this chip. The machine assembler is the translator to the
//   scalar/vector program; the stage output record is the translation's
//   stage information's to write (13 when no program was translated).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sc/core/target/hw_chip.h"
#include "sc/core/target/scalar_back_end_chip.h"
#include "sc/target/ondrel/ondrel_caps.h"

namespace orv::sc {

enum class HardwareStage : int32_t;
class VRegInfo;

inline constexpr int32_t kOndrelGeneration = 10;
inline constexpr int32_t kOndrelOutputSlots = 8;
inline constexpr int32_t kOndrelStreamRegisters = 32;
// Pseudo buffer ids of the driver constants the back end maps to one slot.
inline constexpr int32_t kOndrelPseudoCbA = 4098;
inline constexpr int32_t kOndrelPseudoCbB = 4099;
// Pseudo buffers of the resource and the sampler descriptors.
inline constexpr int32_t kOndrelResourceCb = 4096;
inline constexpr int32_t kOndrelSamplerCb = 4097;
// CFG flag bit 28: the geometry shader declared several streams.
inline constexpr uint32_t kCfgMultiStream = 0x10000000u;

// The failure value of an operation this build leaves out (status 13).
enum class OndrelStep : uint32_t {
  InputFetch = 0x0D100001,
  FetchSetup,
  SystemValueInput,
  StageTranslation,
  StagePrologue,
  OutputList,
  Outputs,
  GeometryShader,
  ExportPinning,
  MachineAssembler,
  StageOutputRecord,
  RegisterAllocation,
  Interpolation,
  DomainInputs,
  LocalOutputs,
  SpecialInputGroups,
  PatchCullCheck,
};

// The udiv (quotient) or umod script options 7 and 173 choose: the Ondrel
// family's own with 7 on and 173 off, else one of the model's, which
// OndrelChipScript answers (empty for any other id).
uint32_t OndrelDivisionScript(bool quotient, bool option7, bool option173);
std::span<const int32_t> OndrelChipScript(uint32_t scriptId);

// 3 x linear + (sample ? 0 : centroid ? 1 : 2): the barycentric register of
// an interpolation mode.
int32_t GetOndrelBarycentricIndex(bool linear, bool sample, bool centroid);

class Ondrel : public HwLimits, public ScalarBackEndChip {
 public:
  Ondrel(Compiler* compiler, bool buildTables, int32_t generationIndex);
  // The capability table (through the client) and the IL opcode table.
  void BuildTables(Compiler* compiler);

  // Per-shader state.
  int32_t generationIndex;
  uint8_t literalCbRequested = 0;
  int32_t highestExportSlot = -1;
  int32_t streamHighestRegister[kScalarStreamCount] = {-1, -1, -1, -1};
  uint32_t streamRegisterMask[kScalarStreamCount] = {};
  uint32_t usedStreamMask = 0;
  ExportDescriptor streamOutputs[kScalarStreamCount][kScalarStreamOutputMax] = {};
  int32_t streamOutputCount[kScalarStreamCount] = {};
  IRInst* literalCbDeclaration = nullptr;
  int32_t selectedStream = -1;
  uint8_t streamId = 0;
  int32_t depthClampMode = 0;
  uint8_t outputFlag = 0;
  uint8_t systemValueAUsed = 0;
  uint8_t specialInputUsed = 0;
  IRInst* outputInsts[kOndrelOutputSlots] = {};
  // What the exports' first written components are: kind 12, kind 13, and
  // any of 12, 13 and 1 (RunCfgPassB).
  uint8_t exportKindFlags[3] = {};
  // Domain shaders: the patch constants' base and the primitive-id output.
  VRegInfo* patchConstBase = nullptr;
  int32_t primitiveIdOutput = 0;
  // Geometry shaders: the fallback reasons and the geometry mode.
  uint32_t geometryReasons = 0;
  uint32_t geometryMode = 0;
  OndrelInternalConstants internalConsts;
  // Ids of the evaluation instructions kept for the output passes.
  std::vector<int32_t> deferredEvaluations;
  // The compiler core's grouping of special input reads (option 81).
  void (*groupSpecialInputReads)(CFG*) = nullptr;

  // Ondrel's own operations.
  bool HasStreamSelect(Compiler*);
  void SelectOutputStream(Compiler*);
  uint32_t GetStreamOutElementCount(Compiler*);
  uint32_t GetStreamOutElementRegister(uint32_t i, Compiler*);
  uint32_t GetStreamOutElementWord1(uint32_t i, Compiler*);
  uint32_t GetStreamOutElementWord2(uint32_t i, Compiler*);
  uint32_t GetStreamOutElementWord3(uint32_t i, Compiler*);
  uint32_t GetStreamOutElementStream(uint32_t i, Compiler*);
  // 0 for a buffer outside 0-3.
  uint32_t GetStreamBufferWord(int32_t i, Compiler*);
  int32_t GetInitialDeferredBits() { return 0; }
  bool VsPassesPrimitiveId(Compiler*);
  bool DsPassesPrimitiveId(Compiler*);
  bool PsReadsPrimitiveId(Compiler*);
  bool WantsOutputRenumbering() { return true; }
  int32_t GetPatchConstOffset() { return 2; }
  int32_t GetPatchConstComponent() { return 0; }
  // 0 without several streams; else the one used stream, -1 for none or more.
  int32_t GetSingleOutputStream(Compiler*);
  void MarkSpecialInputUsed() { specialInputUsed = 1; }
  // The hardware stage the descriptor names, else the CFG stage's own.
  HardwareStage GetHardwareStage(Compiler*);
  // 0 local, 2 export, 1 any other stage.
  int32_t GetStageExportMode(Compiler*);

  // ScalarBackEndChip.
  int32_t GenerationIndex() const override { return generationIndex; }
  int32_t GetDescriptorValueA(Compiler*) override;
  int32_t GetImmediateCbId(Compiler*) override;
  int32_t MapDriverCbId(Compiler*) override;
  bool IsStreamRegisterUsed(int32_t stream, int32_t reg) override;
  int32_t GetStreamOutputCount(int32_t stream) override;
  const ExportDescriptor* GetStreamOutputs(int32_t stream) override;
  int32_t GetStreamId() override { return streamId; }
  bool UsesSystemValueA() override { return systemValueAUsed != 0; }
  void FixInterpolationSwizzle(IRInst*) override;

  // HwLimits: driver constants and descriptor queries.
  int32_t GetDriverConst1(int32_t* dwordIndex, Compiler*) override;
  int32_t GetDriverConst2(Compiler*) override;
  int32_t GetDriverConst3(Compiler*) override { return 0; }
  int32_t GetDriverConst4(Compiler*) override { return 0; }
  int32_t GetLiteralCbId(Compiler*) override;
  int32_t GetDriverConst8(Compiler*) override;
  int32_t GetConstBufferIdLimit() override { return 4096; }
  int32_t GetDriverConst9(Compiler*) override { return kOndrelPseudoCbA; }
  int32_t GetDriverConst10(Compiler*) override { return kOndrelPseudoCbB; }
  int32_t GetDriverConst11(Compiler*) override;
  int32_t GetDriverConst12(Compiler*) override;
  int32_t GetDriverCbId(Compiler*) override;
  int32_t GetDriverConst13(Compiler*) override { return 0; }
  int32_t GetDriverConst14(Compiler*) override { return 0; }
  int32_t GetDriverConst15(Compiler*) override { return 0; }
  int32_t GetDriverConst16(Compiler*) override { return 2; }
  int32_t GetDriverConst17(Compiler*) override { return 0; }
  int32_t GetDriverConst18(Compiler*) override { return 1; }
  int32_t GetDriverConst19(Compiler*) override { return 1; }
  int32_t GetDriverConst20(Compiler*) override { return 2; }
  int32_t GetDriverConst21(Compiler*) override { return 0; }
  int32_t GetDriverConst22(Compiler*) override { return 3; }
  int32_t GetDriverConst23(Compiler*) override { return 1; }
  int32_t GetDriverConst24(Compiler*) override { return 0; }
  int32_t GetDriverConst25(Compiler*) override { return 1; }
  int32_t GetDriverConst26(Compiler*) override { return 1; }
  int32_t GetDriverConst27(Compiler*) override { return 0; }
  int32_t GetDriverConst28(Compiler*) override { return 0; }
  int32_t GetDriverConst29(Compiler*) override { return 0; }
  int32_t GetDriverConst30(Compiler*) override { return 0; }
  bool HasDescriptorFlag(Compiler*) override;
  int32_t GetDriverConst31(Compiler*) override { return 1; }
  int32_t GetDriverConst32(Compiler*) override { return 3; }
  int32_t GetDriverConst33(Compiler*) override { return 2; }
  int32_t GetDriverConst34(Compiler*) override { return 2; }
  int32_t GetStageDriverValue(Compiler*) override { return 2; }
  bool IsVsExportShader(Compiler*) override;
  bool IsVsLocalShader(Compiler*) override;
  bool IsDsExportShader(Compiler*) override;
  bool NeedsExportSlot(CFG*, Compiler*) override;
  bool UsesOutputStreams(Compiler*) override;
  bool UsesStreamMask(Compiler*) override;
  int32_t GetStreamValue(Compiler*) override;
  bool HasStreamOutRegister(uint32_t key, Compiler*) override;

  // HwLimits: outputs and streams.
  void DeclareOutput(const int32_t* values, CFG*) override;
  void RecordOutputUse(int32_t stream, int32_t key, int32_t reg, int32_t components, Compiler*) override;
  void CollectOutputStreams(Compiler*) override;
  // The literal buffer's declaration ({cb, GetLiteralCbId}), made once per
  // shader in the entry block; 13 when the descriptor names no buffer.
  IRInst* GetLiteralCbBaseInst(Compiler*) override;
  // The outputs recorded for the selected stream(s) become export declarations.
  void DeclareStreamOutputs(Compiler*);
  int32_t GetStreamExportCount(int32_t stream, Compiler*) override;
  void MarkStreamUsed(int32_t n) override { usedStreamMask |= 1u << (static_cast<uint32_t>(n) & 31u); }
  bool IsStreamUsed(int32_t n) override { return (usedStreamMask >> (static_cast<uint32_t>(n) & 31u)) & 1u; }
  void SetStreamId(int32_t v) override { streamId = static_cast<uint8_t>(v); }
  void SetOutputFlag(int32_t v) override { outputFlag = static_cast<uint8_t>(v); }
  bool GetOutputFlag() override { return outputFlag != 0; }
  void PushOutputRecord(int32_t id) override { deferredEvaluations.push_back(id); }
  int32_t GetOutputRecordCount() override { return static_cast<int32_t>(deferredEvaluations.size()); }
  void RecordOutputInst(IRInst*) override;
  void RenumberOutputSlots(CFG*) override;
  // Appends one pixel export descriptor; false when the list is full.
  bool AppendPixelExport(int32_t reg, int32_t kind, int32_t value, int32_t notFlag, int32_t e, int32_t f, int32_t g,
                         uint32_t mask, int32_t third, const uint8_t types[4]);

  // HwLimits: the model itself.
  void BeginShader(Compiler*) override;
  bool KeepsLiteralsInline() override { return false; }
  void RequestLiteralCb() override { literalCbRequested = 1; }
  bool IsLiteralCbRequested() override { return literalCbRequested != 0; }
  void CreateSchedulingModels(Compiler*) override {}
  bool IsOpcodeCapFlag8(IRInst*) override;
  bool IsSoftIlOpcode(IRInst*) override { return false; }
  bool TakeNextDeferredBit() override;
  int32_t GetResourceIdFromToken(int32_t, uint32_t token) override { return static_cast<int32_t>((token >> 16) & 0xff); }
  int32_t GetSamplerIdFromToken(int32_t flag, uint32_t token) override;
  void MarkOutputIndex(int32_t index, int32_t) override;
  void ResetOutputCounter() override {}
  int32_t GetWavefrontSize(Compiler*) override { return 64; }
  int32_t GetMaxLdsDwords(Compiler*) override { return 128; }
  int32_t GetDriverLimitB(Compiler* c) override { return 10 * GetMaxLdsDwords(c); }
  bool HasFeatureA() override { return true; }
  bool HasFeatureB() override { return true; }
  bool HasFeatureC() override { return true; }
  int32_t GetReservedResourceIdA() override { return 147; }
  int32_t GetReservedResourceIdB(Compiler*) override { return 150; }
  int32_t GetConstantA() override { return 32; }
  int32_t GetConstantB() override { return 256; }
  int32_t GetConstantC(Compiler*) override { return 33; }
  bool QueryTrueA(Compiler*) override { return true; }
  bool CanSpillViaScratch(IRInst*) override { return true; }
  bool QueryTrueB() override { return true; }
  void SpareOperationD(uintptr_t, uintptr_t, uintptr_t) override {}
  void SpareOperationE(uintptr_t, uintptr_t) override {}
  bool QueryFalseB(uintptr_t, uintptr_t) override { return false; }
  bool FoldsMulPow2ToShift() override { return false; }
  int32_t GetChannelDefault(int32_t component, Block*) override;
  uint32_t* GetSwizzleForIndex(uint32_t* swizzle, int32_t component, int32_t) override;
  int32_t GetSystemValueSwizzleA(uint32_t* swizzle, Compiler*) override;
  int32_t GetSystemValueSwizzleB(uint32_t* swizzle, Compiler*) override;
  int32_t GetSwizzleA(uint8_t* bytes, Block*) override;
  int32_t GetSwizzleB(uint8_t* bytes, Block*) override;
  int32_t GetChannelPattern(uint32_t* swizzle, int32_t kind, Compiler*) override;
  bool HasFeatureE() override { return true; }
  bool HasFeatureF() override { return true; }
  bool UseHwDenormHandling() override { return true; }
  bool HasFeatureI() override { return true; }
  bool HasFeatureJ() override { return false; }
  bool HasFeatureK() override { return true; }
  bool HasFeatureL() override { return true; }
  float ToTrigArgument(float x) override { return x * 6.2831855f; }
  bool HasFeatureN() override { return true; }
  bool HasFeatureO() override { return true; }
  bool SupportsScalarBackEnd() override { return true; }
  ScalarBackEndChip* AsScalarBackEndChip() override { return this; }
  int32_t GetMinGprsVertex() override { return 1; }
  int32_t GetMinGprsPixel() override { return 3; }
  bool MatchInlineConstant(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, int32_t) override;
  bool AllowsOperandCombination(int32_t a, bool b) override { return a == 0 && b; }
  bool HasFeatureW() override { return false; }
  int32_t QueryZero(uintptr_t) override { return 0; }
  bool CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler*) override;
  bool CanApplyClamp(uint32_t opcode, int32_t) override;
  bool QueryTrueE(uint32_t) override { return true; }
  bool QueryTrueF(uintptr_t) override { return true; }
  bool QueryFalseI(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override {
    return false;
  }
  int32_t GetBlockCost(Block*) override;
  uint32_t* GetExportSwizzleA(uint32_t* s) override { *s = 0x01010100; return s; }
  uint32_t* GetExportSwizzleB(uint32_t* s) override { *s = 0x01000101; return s; }
  void OnInlineConstantRegistered(ConstantVN*, Compiler*) override {}
  int32_t GetExportCount() override { return highestExportSlot + 1; }
  int32_t GetNumGprs(Compiler*) override { return 64; }
  int32_t GetMaxGprs(Compiler*) override { return 128; }
  bool IsDefinedInSameGroup(int32_t source, IRInst*) override;
  IRInst* FindReplicatedSource(CFG*, const uint32_t* literal, uint32_t swizzle) override;
  int32_t AllocateInternalConst(int32_t kind, int32_t flag, int32_t fallback, bool noFail, Compiler*) override;
  bool NeedsMoveBeforeStore(uintptr_t, uintptr_t) override { return false; }
  const OpcodeCapRow* GetStaticOpcodeCapTable(uint32_t* sizeBytes) override;
  int32_t GetConstantD() override { return 8; }
  int32_t GetClauseLimitA() override { return 0; }
  bool HasFeatureP() override { return true; }
  bool HasFeatureQ() override { return true; }
  bool HasFeatureR() override { return true; }
  int32_t GetScratchLimit() override { return 8192; }
  uint32_t GetExportOpcode(Compiler*) override;
  int32_t GetConstantG() override { return 4; }
  int32_t GetConstantH() override { return 3; }
  bool HasMulInt24() override { return true; }
  void CopyIlOpcodeTable() override;

  // IL-translation hooks. Relation codes outside 0-5 fail with 13; the
  // compare is appended to the block, the branch condition returned unplaced.
  IRInst* EmitFloatCondition(int32_t relation, const uint32_t* operands, Block*, Compiler*) override;
  IRInst* EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                           int32_t, Block*, Compiler*) override;
  void DeclareInput(CFG*, const uint32_t* declaration, Compiler*) override;
  uint32_t* GetStoreWriteMask(uint32_t* mask, CFG*, IRInst*) override;
  bool CanFoldIntoSource(IRInst*, int32_t source, uint32_t swizzle, int32_t) override;
  bool CanPropagateThrough(IRInst*, int32_t source, IRInst* def, int32_t, int32_t, Compiler*) override;

  // Per shader: the udiv and umod rows options 7 and 173 choose.
  void InitStageTables(Compiler*) override;
  std::span<const int32_t> GetChipScript(uint32_t scriptId) override;

  // The stage set-up after IL translation.
  void FinishStageTranslation(int32_t stageKind, Compiler*) override;
  void MaterializeSystemValues(CFG*) override;
  // Kivo's: a stage that needs a position and writes none exports (0, 0, 0, 1).
  bool EmitDefaultPosition(IRInst* output, CFG*, Compiler*) override;
  // Kill-like instructions read their own result and every UAV in use; GDS
  // and counted-mask instructions of a pixel shader read {KN, 0}.
  void AddOrderingSources(CFG*);
  // {cb, 4096} and {cb, 4097} defined in the entry block; every resource and
  // sampler access gets its descriptor loaded from them as a further source.
  void AddDescriptorLoads(CFG*);
  void MergeVertexFlagOutputs(CFG*);
  // Geometry shaders: ring exports take the stream of the emit after them
  // (13 when the emits between blocks do not settle); the per-stream emit
  // counters and the ring addresses.
  void TagRingExportStreams(Compiler*);
  void LowerGeometryRingExports(Compiler*);
  // Geometry shaders: the fallback reasons and geometry mode (Kivo's
  // classification with this chip's single stream).
  void FinishGeometryShader(CFG*, Compiler*) override;
  // Vertex shaders feeding the hull stage: every export becomes LDS writes
  // at the thread's vertex; a fence completes them.
  void WriteOutputsToLds(Compiler*);
  // Domain shaders: the primitive id from the patch constants (options 196,
  // 197) and its output (option 198 when exporting, or the descriptor).
  void SetUpDomainInputs(Compiler*);
  // Geometry vertex inputs by a run-time index: once per CFG the
  // primitive's vertex offsets ({34, 0}.xyw, {34, 1}.xyz) in a scratch
  // buffer kept in memory (the last store is the CFG's fetch set-up), then
  // the one at the IL address + offset into destination.x. 13 for a
  // primitive code outside 0-4.
  void EmitFetchSetup(CFG*, Block*, const uint32_t* ilOperand, int32_t, int32_t offset, int32_t destNumber,
                      int32_t destIlType, int32_t primitive) override;
  // Hull control-point inputs (vertex, attribute): immediate or address
  // register (+ immediate) dimensions, the vertex from the thread's base
  // corrected by the driver's offset for another wave's vertex, fetched at
  // 256 bytes per attribute. The steps go to the list `record` (a DList);
  // 13 for other operand forms or without the driver's buffer.
  void EmitSystemValueInput(void* record, const uint32_t* il, int32_t* outRegister, int32_t* outIlType,
                            Compiler*) override;
  // Domain shaders with the descriptor flag: the body when a patch bit of
  // {34, 2}.z is set, else a copy of it whose patch-data reads are read
  // again from LDS. Under option 205 a patch whose LDS word is zero skips
  // the body and writes 0xFFE00000 to every position channel. Both fail with 13
  // when the body has several paths in or out, the cull check also without
  // the driver's buffer.
  void InsertStagePrologue(Compiler*) override;
  void InsertPatchCullCheck(Compiler*);
  // The patch's LDS offset from the thread's patch index and two driver
  // constants, appended to `block`.
  VRegInfo* ComputePatchOffset(Block* block, Compiler*);
  void PackStencilExport(CFG*);
  void SetUpPixelInputs(CFG*);
  // Depth exports of the conservative kinds become plain ones clamped
  // against the position's z (mode 1 at most, 2 at least).
  void ClampDepthExport(CFG*);
  // Barycentric declarations pinned two kinds to a register (kind 6 alone);
  // a kind outside 0-6 fails with 13.
  void RewriteOutputList(void*, Compiler*) override;

  // Interpolation. The channels of `mask` of `dst` from `in`, one
  // instruction per channel chained into dst (IrInterpLoadP0 when flat or
  // without a barycentric register), placed before `before`, else at the end
  // of `block`; with `track` each is tracked. Returns the last one.
  IRInst* EmitInterpolation(VRegInfo* dst, VRegInfo* in, VRegInfo* bary, uint32_t mask, bool flat, bool track,
                            Block* block, IRInst* before);
  // The sources of `user` reading `in` read `ready`, or a value interpolated
  // for them in the nearest plain block; evaluations are left alone.
  void ReplaceInterpolatedUses(IRInst* user, IRInst* decl, VRegInfo* ready, VRegInfo* bary, VRegInfo* in,
                               int32_t mode);
  void InterpolateInputs(CFG*);
  // Deferred evaluations of register inputs are interpolated in place; the
  // others read their primitive's parameters from LDS.
  void EvaluateDeferred(CFG*);
  // count x 4 + position of the pixel's primitive within the wave, before
  // `before`, in a new temporary.
  VRegInfo* EmitNewPrimitiveCount(IRInst* before);
  // The three parameter rows (row 0 alone when flat) read from LDS and
  // combined at `coord`; 13 when no indexed register defines the input.
  void ReadParametersFromLds(IRInst* evaluation, VRegInfo* in, VRegInfo* coord, bool flat);
  VRegInfo* BarycentricAtOffset(IRInst* evaluation, bool linear);
  void PrepareOutputs(Compiler*) override;
  void FinalizeOutputs(Compiler*) override;
  // An evaluation at an offset onto interpolations of its input; fails with
  // 13 without the input's or the offset's definition.
  void LowerEvaluateAt(IRInst* evaluation);

  // An input addressed through a register: Kivo's projection of the
  // address; a vertex shader reads the vertex-input scratch copy there (13
  // unless the layout copies its inputs to scratch).
  void EmitInputFetch(CFG*, Block*, const uint32_t*, int32_t*, int32_t*) override;
  // No step calls these on this chip: 13.
  void RegisterConstantValues(Compiler*) override;
  void RegisterInlineConstants(Compiler*) override;
  MachineAssembler* CreateMachineAssembler(Compiler*) override;
  int32_t WriteStageOutputRecord(SCCompileOutput*, int32_t, Compiler*) override;
  void AssignRegisters(CFG*, Compiler*) override;
  void GetRegisterPools(int32_t*, Compiler*) override {}
  int32_t* GetRegisterBounds(int32_t* record, Compiler*) override { return record; }
  void ComputeLiveSets(Interference*, CFG*, bool, Compiler*) override;
  void BuildInterferenceGraph(Interference*, CFG*, bool, Compiler*) override {}
  void CoalesceCopies(Interference*, CFG*, bool, ArenaVector*, ArenaVector*, Block* const*, int32_t,
                      Compiler*) override {}
  void RunCfgPassA(CFG*) override;
  // Vertex and domain shaders: the export kind flags, and with pinned inputs
  // the exports pinned to their slots (kinds 25 and 26, then 27, then the
  // rest).
  void RunCfgPassB(CFG*) override;
  // Kivo's: the entry block's loads pinned to free registers.
  void PlaceLoads(CFG*) override;
  bool IsRedundantMove(IRInst*, CFG*) override;

 protected:
  [[noreturn]] void NotBuilt(OndrelStep step, Compiler*) const;

 private:
  bool MoveToFaceChannel(CFG*, uint32_t fromKind, uint32_t component, uint32_t swizzle);
};

// The holder of one Ondrel model, which all four stage pointers name; the
// stage selectors are the ones every holder of these generations shares.
class OndrelChip final : public VliwChipHolder {
 public:
  // The compiler owns the holder (Compiler::holder) before anything that
  // may fail, so a failed allocation leaves nothing half built.
  static OndrelChip* Create(Compiler* compiler, int32_t generationIndex,
                            void (*groupSpecialInputReads)(CFG*) = nullptr);
};

}  // namespace orv::sc
