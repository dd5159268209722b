// The chip model of the third VLIW generation (generation indexes 6 and 7)
// and its holder. It keeps Kivo's answers except where this generation
// differs: four output streams, literals in a literal constant buffer,
// tessellation data through LDS, interpolation instructions, pull-model
// evaluation lowered, its own capability table and output records, and the
// Vexan encoder. Tessmar (generations 8 and 11) derives from it.
//
// Where the bodies live: construction, limits, capability bits, simple
// answers and the capability table in brolla.cpp and brolla_caps.cpp; the
// stream bookkeeping, per-shader reset, pixel export tracking, output
// records and the stage descriptor's Brolla words in brolla_streams.cpp and
// the files beside it; the stage hooks, interpolation and IL table set-up in
// brolla_stage_hooks.cpp and the files beside it.
#pragma once

#include <cstdint>
#include <optional>

#include "sc/core/arena_vector.h"
#include "sc/target/kivo/kivo.h"

namespace orv::sc {

class VRegInfo;
class IrBuilder;

inline constexpr int32_t kBrollaStreamCount = 4;
inline constexpr int32_t kBrollaStreamOutputs = 48;
inline constexpr int32_t kBrollaArrayWords = 12;

// The single words of the stage descriptor's Brolla area, in area order.
enum class BrollaWord : uint8_t {
  LiteralCbId,
  IsaVariant,
  StreamOutMask,
  Wavefront,
  StageDriverValue,
  DriverConst9,
  DriverConst10,
  DriverCbId,
  DriverConst13,  // shared by GetDriverConst13 and GetDriverConst14
  UnreadA,
  DriverConst15,  // GetDriverConst15 to GetDriverConst30 follow in order
  UnreadB = DriverConst15 + 16,
  DescriptorFlag,
  TessmarA,
  TessmarB,
};

// The 12-word arrays of the area.
enum class BrollaArray : uint8_t { OperandA, OperandB, OperandC, SsbA, SsbB };

// A word of the current stage descriptor's Brolla area; none without a
// descriptor. Array elements outside 0-11 are none as well.
std::optional<int32_t> BrollaDescriptorWord(BrollaWord word, const Compiler*);
std::optional<int32_t> BrollaDescriptorArrayWord(BrollaArray array, int32_t i, const Compiler*);

class Brolla : public Kivo {
 public:
  // Kivo's construction without tables, then this generation's limits and
  // capability bits; with buildTables the capability table, Kivo's
  // scheduling models and Kivo's IL opcode table, in that order.
  Brolla(Compiler* compiler, int32_t generation, const KivoSeams* seams, bool buildTables);

  // ---- State (reset per shader by BeginShader) ----
  int32_t selectedStream = 0;
  int32_t streamHighestSlot[kBrollaStreamCount] = {-1, -1, -1, -1};
  uint32_t streamSlotMask[kBrollaStreamCount] = {};
  uint32_t usedStreamMask = 0;
  ExportDescriptor streamOutputs[kBrollaStreamCount][kBrollaStreamOutputs] = {};
  int32_t streamOutputCount[kBrollaStreamCount] = {};
  IRInst* literalBufferDecl = nullptr;
  uint8_t literalBufferRequested = 0;
  uint8_t pixelModeFlag = 0;
  int32_t streamIdExportSlot = -1;
  uint8_t streamIdExportPresent = 0;
  int32_t pixelCoverageMode = 0;
  ArenaVector* deferredEvaluations = nullptr;
  VRegInfo* ldsParameterBase = nullptr;
  int32_t domainPatchBase = 0;
  // The temporary LoadDriverConstant fills (stage hooks).
  VRegInfo* driverConstTemp = nullptr;
  // The pixel output record's export-format word as the barycentric inputs'
  // layout (RewriteOutputList) leaves it.
  uint32_t pixelExportFormat = 0;

  // ---- Brolla's own operations ----
  // (linear ? 3 : 0) + (centroid ? 0 : sample ? 1 : 2).
  virtual int32_t GetBarycentricIndex(bool linear, bool centroid, bool sample);
  // Interpolates `input` into `dst` for the mask's written channels before
  // `before`; answers the last instruction made.
  virtual IRInst* EmitInterpolation(VRegInfo* dst, IRInst* input, VRegInfo* bary, uint32_t mask, bool mark,
                                    IRInst* before);
  virtual void ReplaceInterpolatedUses(IRInst* inst, IRInst* decl, VRegInfo* tmp, int32_t bary, IRInst* input,
                                       int32_t index);
  virtual void LowerEvaluateAt(IRInst* inst);
  IRInst* EvaluationCoordinates(IRInst* eval, IRInst* decl, IrBuilder& build);
  virtual VRegInfo* EmitNewPrimitiveCount(IRInst* inst);
  virtual bool GetPixelModeFlag() { return pixelModeFlag != 0; }
  // Outputs to LDS, single form (channels w to x).
  virtual void WriteOutputsToLdsB(CFG*);

  // Stream bookkeeping.
  ExportDescriptor* GetOutputRecordAt(int32_t stream);
  int32_t GetOutputCountAt(int32_t stream);

  // ---- Kivo ----
  bool IsPlainRevision() const override { return false; }
  bool IsKivoGenA() const override { return false; }
  bool IsKivoGenB() const override { return false; }
  bool IsLaterKivoGeneration() const override { return true; }
  bool IsKivoGen5() const override { return true; }
  bool HasFeatureV() const override { return true; }
  bool GetStageWordD(int32_t kind, int32_t usageCode) const override;
  OccupancyHintParams GetStageWordF() const override;
  vliw::VliwGeneration GetLowLevelAssemblerKind() const override;
  void GetStageWordE() override;
  void EmitKivoLoad(IRInst* exportInst, Compiler*) override;
  void RunKivoStagePassJ(IRInst*) const override;
  void LowerPixelInputs(CFG*) override;
  void RunKivoStagePassA(Compiler*) override;
  void RunKivoStagePassB(CFG*) override;
  void RunKivoStagePassC(CFG*) override;
  void RunKivoStagePassD(CFG*) override;
  void RunKivoStagePassE(CFG*) override;
  void RunKivoStagePassF(CFG*) override;
  void RunKivoStagePassH(CFG*) override;
  void RunKivoStagePassI(Compiler*) override;
  int32_t GetRingItemSize(Compiler*) override;
  bool IsStreamComponentUsed(int32_t stream, int32_t slot) override;

  // ---- HwLimits: stage descriptor words ----
  int32_t GetLiteralCbId(Compiler*) override;
  bool HasDescriptorFlag(Compiler*) override;
  int32_t GetStageDriverValue(Compiler*) override;
  int32_t GetDriverConst9(Compiler*) override;
  int32_t GetDriverConst10(Compiler*) override;
  int32_t GetDriverCbId(Compiler*) override;
  int32_t GetDriverConst13(Compiler*) override;
  int32_t GetDriverConst14(Compiler*) override;
  int32_t GetDriverConst15(Compiler*) override;
  int32_t GetDriverConst16(Compiler*) override;
  int32_t GetDriverConst17(Compiler*) override;
  int32_t GetDriverConst18(Compiler*) override;
  int32_t GetDriverConst19(Compiler*) override;
  int32_t GetDriverConst20(Compiler*) override;
  int32_t GetDriverConst21(Compiler*) override;
  int32_t GetDriverConst22(Compiler*) override;
  int32_t GetDriverConst23(Compiler*) override;
  int32_t GetDriverConst24(Compiler*) override;
  int32_t GetDriverConst25(Compiler*) override;
  int32_t GetDriverConst26(Compiler*) override;
  int32_t GetDriverConst27(Compiler*) override;
  int32_t GetDriverConst28(Compiler*) override;
  int32_t GetDriverConst29(Compiler*) override;
  int32_t GetDriverConst30(Compiler*) override;
  int32_t GetSsbWordA(int32_t i, Compiler*) override;
  int32_t GetSsbWordB(int32_t i, Compiler*) override;

  // ---- HwLimits: simple answers ----
  bool KeepsLiteralsInline() override { return false; }
  void RequestLiteralCb() override { literalBufferRequested = 1; }
  bool IsLiteralCbRequested() override { return literalBufferRequested != 0; }
  bool AllowsOperandFormCheck() override { return true; }
  void CheckStageOpcode(int32_t, Compiler*) override {}
  int32_t GetMaxLdsDwords(Compiler*) override { return 16; }
  int32_t GetDriverLimitB(Compiler*) override { return 256; }
  bool HasFeatureA() override { return true; }
  bool HasFeatureB() override { return true; }
  bool HasFeatureC() override { return true; }
  bool HasFeatureN() override { return true; }
  bool HasFeatureO() override { return true; }
  bool HasFeatureR() override { return true; }
  int32_t GetChannelPattern(uint32_t* swizzle, int32_t kind, Compiler*) override;
  int32_t GetReservedResourceIdB(Compiler*) override { return 150; }
  int32_t GetConstantA() override { return 32; }
  int32_t GetConstantB() override { return 256; }
  int32_t GetSystemValueSwizzleB(uint32_t* swizzle, Compiler*) override;
  int32_t GetSwizzleA(uint8_t* bytes, Block*) override;
  int32_t GetSwizzleB(uint8_t* bytes, Block*) override;
  float ToTrigArgument(float x) override;
  int32_t GetMinGprsPixel() override { return 3; }
  bool AllowsOperandCombination(int32_t a, bool b) override { return a == 0 && b; }
  bool CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler*) override;
  bool IsVsLocalShader(Compiler*) override;
  bool IsDsExportShader(Compiler*) override;
  int32_t GetExtraRegs(Compiler*) override { return 0; }
  int32_t GetConstantC(Compiler*) override { return 33; }
  int32_t GetClauseLimitA() override { return 16; }
  int32_t GetConstantE() override { return 4; }
  int32_t GetScratchLimit() override { return 8192; }
  int32_t GetConstantG() override { return 4; }
  int32_t GetConstantH() override { return 3; }
  // The post-allocation LDS store merge has no caller; it stays empty.
  void MergeLdsStores(std::vector<RegisterGroup>*, Compiler*) override {}
  bool IsRestrictedAluOp(IRInst*, Compiler*, Block*) override;
  bool IsBrollaSpecialOp(uint32_t opcode, int32_t) override;
  const OpcodeCapRow* GetStaticOpcodeCapTable(uint32_t* sizeBytes) override;

  // ---- HwLimits: streams, exports, output records ----
  void BeginShader(Compiler*) override;
  void CollectOutputStreams(Compiler*) override;
  void RecordOutputUse(int32_t stream, int32_t key, int32_t slot, int32_t mask, Compiler*) override;
  int32_t GetStreamExportCount(int32_t stream, Compiler*) override;
  void MarkStreamUsed(int32_t n) override;
  bool IsStreamUsed(int32_t n) override;
  // Fails without a literal buffer id.
  IRInst* GetLiteralCbBaseInst(Compiler*) override;
  IRInst* FindLiteralCbBaseInst() override { return literalBufferDecl; }
  void EmitOutputCopy(IRInst*, int32_t source, Compiler*) override;
  void InitStreamOutMasks(Compiler*) override;
  void SetStreamId(int32_t) override;
  int32_t WriteStageOutputRecord(SCCompileOutput*, int32_t, Compiler*) override;
  // This generation's record sizes by CFG stage.
  uint32_t GetStageRecordSize(int32_t cfgStage) override;
  // The vertex and geometry export-mask word: the masks when an export slot
  // is needed (else `word` as it is), with flags F1-F4.
  uint32_t ExportFlagsWord(uint32_t word, Compiler*);

  // ---- HwLimits: stage hooks, interpolation, IL tables ----
  void PrepareOutputs(Compiler*) override;
  void FinalizeOutputs(Compiler*) override;
  void PushOutputRecord(int32_t inst) override;
  int32_t GetOutputRecordCount() override;
  IRInst* MakeIndexedOperand(IRInst* decl, int32_t number, Compiler*) override;
  void RewriteOutputList(void* outputList, Compiler*) override;
  void EmitSystemValueInput(void* record, const uint32_t* ilOperand, int32_t* outRegister, int32_t* outIlType,
                            Compiler*) override;
  uint32_t* GetStoreWriteMask(uint32_t* mask, CFG*, IRInst*) override;
  // Element i of the descriptor's operand arrays; -1 without a descriptor
  // or for an element outside the arrays.
  int32_t EncodeBrollaOperand(const IRInst* inst, int32_t i, Compiler*) override;
  void MarkBrollaResource(int32_t n, Compiler*) override;
  void InitStageTables(Compiler*) override;
  std::span<const int32_t> GetChipScript(uint32_t scriptId) override;
};

// The holder of one Brolla model, which all four stage pointers name. Null
// pointers when the client refuses the model's storage.
class BrollaChip final : public VliwChipHolder {
 public:
  static BrollaChip* Create(Compiler* compiler, int32_t generation, const KivoSeams* seams);
};

// Points all four stage pointers of a holder at the model, then builds its
// capability table, scheduling models and IL opcode table, in that order.
void InstallSharedModel(HwChip* holder, HwLimits* model, Compiler*);

// The capability table of the generation (602 rows): Kivo's with its edits.
const OpcodeCapRow* BrollaOpcodeCapTable();

}  // namespace orv::sc
