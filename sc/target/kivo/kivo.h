// The chip model of the oldest VLIW generations (generation indexes 0-5):
// limits, capability bits, flag word, capability table, per-shader reset,
// register files, inline constants and the pixel-export tracking that feeds
// the stage output record. Brolla and Tessmar derive from it.
//
// Bodies that other parts of the compiler own (machine assembler, register
// allocation, value-number constants, input placement, the IL opcode table)
// are reached through KivoSeams; a missing one fails the compile with
// kStatusInternal instead of pretending to work.
#pragma once

#include <cstdint>

#include "analysis/util/named_slots.h"
#include "sc/core/target/hw_chip.h"
#include "sc/target/kivo/stage_output.h"
#include "sc/vliw/sched/tovan_chip_rules.h"

namespace orv::sc {

namespace vliw {
struct TovanTarget;
enum class VliwGeneration : uint8_t;
}

struct ConstantVN;
class LoopHeader;
struct LiteralFloat4;

inline constexpr uint32_t kKivoGenerationCount = 6;
inline constexpr uint32_t kKivoFlagWord = 0x24509A5C;
inline constexpr int32_t kKivoPixelExportMax = 64;
inline constexpr int32_t kKivoOutputSlots = 8;

struct KivoSeams {
  // Rows of the IL opcode translation table; the Kivo family's table without it.
  const uint8_t (*ilOpcodeTable)[16] = nullptr;
  MachineAssembler* (*createMachineAssembler)(HwLimits* chip, Compiler*) = nullptr;
  // The value-number record of a float constant (bit pattern); the inline
  // form also marks it as a known inline constant.
  ConstantVN* (*constantValue)(uint32_t bits, Compiler*) = nullptr;
  ConstantVN* (*inlineConstantValue)(uint32_t bits, Compiler*) = nullptr;
  void (*assignInputRegisters)(CFG*) = nullptr;
  void (*replicateIndexedInputs)(CFG*) = nullptr;
  // Passes of the optimiser and the driver the stage passes call. An empty
  // one leaves the IR as it is (and valid).
  void (*removeUnusedInstructions)(CFG*, bool) = nullptr;
  void (*convertIfsToSelects)(CFG*) = nullptr;
  void (*groupSpecialInputReads)(CFG*) = nullptr;
  // Exchanges an if's branches; answers the header the walk goes on from.
  Block* (*swapBranches)(Block* ifHeader, CFG*) = nullptr;
  // Unrolls one loop of known trip count (or leaves it as it is).
  void (*unrollLoop)(CFG*, LoopHeader*) = nullptr;
};

// Every slot by name (the product check lists the empty ones).
inline constexpr NamedSlot<KivoSeams> kKivoSeamSlots[] = {
    {"ilOpcodeTable", &SlotBound<&KivoSeams::ilOpcodeTable>},
    {"createMachineAssembler", &SlotBound<&KivoSeams::createMachineAssembler>},
    {"constantValue", &SlotBound<&KivoSeams::constantValue>},
    {"inlineConstantValue", &SlotBound<&KivoSeams::inlineConstantValue>},
    {"assignInputRegisters", &SlotBound<&KivoSeams::assignInputRegisters>},
    {"replicateIndexedInputs", &SlotBound<&KivoSeams::replicateIndexedInputs>},
    {"removeUnusedInstructions", &SlotBound<&KivoSeams::removeUnusedInstructions>},
    {"convertIfsToSelects", &SlotBound<&KivoSeams::convertIfsToSelects>},
    {"groupSpecialInputReads", &SlotBound<&KivoSeams::groupSpecialInputReads>},
    {"swapBranches", &SlotBound<&KivoSeams::swapBranches>},
    {"unrollLoop", &SlotBound<&KivoSeams::unrollLoop>},
};
static_assert(RowsCoverRecord(kKivoSeamSlots), "a slot of KivoSeams has no row");

// The seams the product binds (defined where the product wires its parts).
const KivoSeams& ProductKivoSeams();

class Kivo;

// What the Tovan scheduling models ask of the family, answered by the
// model's own operations.
class KivoSchedRules final : public TovanChipRules {
 public:
  explicit KivoSchedRules(Kivo* chip) : chip_(chip) {}
  bool UsesConstantPairRule() const override;
  bool IndexWritersShareGroup() const override;
  bool PairsDependentMultiplies() const override;
  void AdjustInterpolator(IRInst*) const override;
  bool IsStreamOutput(int32_t exportKey) const override;

 private:
  Kivo* chip_;
};

class Kivo : public HwLimits {
 public:
  // Limits, capability bits and flag word; becomes the compiler's current
  // model. The tables come from BuildTables.
  Kivo(Compiler* compiler, int32_t generation, const KivoSeams* seams);

  // Scheduling models, IL opcode table and capability table, in that order.
  void BuildTables(Compiler* compiler);

  int32_t generation;
  const KivoSeams* seams;
  KivoSchedRules schedRules{this};

  // Per-shader pixel-export tracking and assembler state.
  int32_t highestExportSlot = -1;
  int32_t highestExportRegister = -1;
  int32_t exportAPresent = 0;
  int32_t exportSPresent = 0;
  int32_t exportAZeroChannel = 0;
  int32_t exportASlot = 0;
  int32_t exportSSlot = 0;
  int32_t exportAChannelFlag = 0;
  int32_t exportMPresent = 0;
  int32_t exportMSlot = 0;
  int32_t exportMComponent = 0;
  int32_t exportNPresent = 0;
  int32_t exportNSlot = 0;
  int32_t exportCPresent = 0;
  int32_t exportCSlot = 0;
  int32_t flagF5 = 0;
  int32_t assemblerCounters[2] = {};
  int32_t exportDSlot = -1;
  int32_t cfStackEntries = 0;
  int32_t fetchClauseWord = 0;
  uint8_t systemValueFlag = 0;
  uint8_t indexedInputFlag = 0;
  int32_t geometryFlags = 0;
  int32_t geometryWord = 0;
  uint8_t outputFlag = 0;
  int32_t streamWord = 0;
  uint8_t assemblerFlag = 0;
  uint8_t flagF3 = 0;
  uint8_t flagF4 = 0;
  uint8_t exportAKill = 0;
  int32_t outputCounter = 0;
  int32_t stackDepths[3] = {};
  int32_t stackWords[3] = {};
  uint32_t exportMasks[2] = {};
  int32_t flagF1 = 0;
  int32_t flagF2 = 0;
  uint32_t exportPairing[16] = {};
  IRInst* outputInsts[kKivoOutputSlots] = {};
  int32_t assemblerWords[2] = {};
  int32_t stackGranularity = 0;
  int32_t assemblerParams[7] = {};
  // Settled for the stage output record from the pixel export table.
  uint8_t secondKillFlag = 0;
  uint8_t pixelFlagP1 = 0;
  uint8_t pixelFlagP2 = 0;
  uint32_t descriptorCount = 0;
  uint32_t pixelWord = 0;
  // The records of the last machine assembler made, with the code image it
  // copied out (client memory until the stage output record takes it).
  vliw::TovanTarget* assemblerTarget = nullptr;

  // Kivo's own operations.
  // Generation tests; later models answer for themselves.
  virtual bool IsPlainRevision() const { return generation == 0 || generation == 1 || generation == 2 || generation == 4; }
  bool IsExtendedRevision() const { return !IsPlainRevision(); }
  virtual bool IsLaterKivoGeneration() const;
  virtual bool IsKivoGen5() const { return generation == 5; }
  virtual bool IsKivoGenA() const { return IsPlainRevision(); }
  virtual bool IsKivoGenB() const { return generation == 0 || generation == 1 || generation == 4; }
  // An interpolation pair reading a declaration of z and w reads z w w w.
  virtual void RunKivoStagePassJ(IRInst*) const;
  // Appends one pixel export descriptor; false when the list is full.
  bool AppendPixelExport(int32_t reg, int32_t kind, int32_t value, int32_t notFlag, int32_t e, int32_t f, int32_t g,
                         uint32_t mask, int32_t third, const uint8_t types[4]);
  // A declared-input descriptor (kind 6) in the pixel export list; false when full.
  bool AppendDeclaredInputDescriptor(int32_t a, int32_t value, int32_t reg, const uint8_t maskBytes[4]);
  // Pixel export tracking of an export instruction.
  virtual void EmitKivoLoad(IRInst* exportInst, Compiler*);
  // The export-A fields of a channel of usage 0 or 10 exported at `slot`.
  void NoteExportA(const IRInst* exportInst, int32_t slot);
  uint32_t GetStageModeWord(Compiler*) const;
  bool HasStageModeFlag(Compiler*) const;
  bool HasPixelDescriptorFlag(Compiler*) const;
  int32_t MarkInputIndexed(int32_t* out);
  // Stream-out elements of the pixel-side descriptor; the count is clamped
  // to the table, and elements at or past it read 0. Words 1-3 are the
  // element's dword offset, buffer and component mask.
  uint32_t GetStreamOutElementCount(Compiler*) const;
  uint32_t GetStreamOutElementRegister(uint32_t i, Compiler*) const;
  uint32_t GetStreamOutElementWord1(uint32_t i, Compiler*) const;
  uint32_t GetStreamOutElementWord2(uint32_t i, Compiler*) const;
  uint32_t GetStreamOutElementWord3(uint32_t i, Compiler*) const;
  uint32_t GetStreamOutElementStream(uint32_t i, Compiler*) const;
  uint32_t GetStreamBufferWord(uint32_t i, Compiler*) const;
  bool HasStreamOutRegister(uint32_t key, Compiler*) override;
  int32_t GetStageWordA(Compiler*) const;
  // The client's control-flow stack size in elements (0: no bound).
  int32_t GetStageWordB(Compiler*) const;
  int32_t GetStageWordC(Compiler*) const;
  bool IsVsFeedingHs(Compiler*) const;
  bool IsDsFeedingHs(Compiler*) const;
  bool IsPsMode1(Compiler*) const;
  virtual int32_t GetConstantI() const { return 7; }
  void GetInputSwizzle(uint8_t out[4], bool flag) const;
  virtual bool GetStageWordD(int32_t, int32_t usageCode) const;
  // Geometry stage: the stream the outputs go to (later models select one).
  virtual void GetStageWordE() { streamWord = 0; }
  bool GetStageWordG() const { return systemValueFlag != 0; }
  // The occupancy hint's parameters; later generations give their own.
  virtual OccupancyHintParams GetStageWordF() const { return kKivoOccupancyHint; }
  // The stage output record's part every chip of the family writes: stack
  // sizes, the fetch-clause word, ALU packing statistics with the occupancy
  // hint, stage counts, and the export tables. A record smaller than its
  // stage's (by the client's size word) gets no stage block. Answers 0.
  int32_t WriteCommonOutputFields(SCCompileOutput* record, Compiler*);
  // Copies what the machine assembler kept for the output record into the
  // chip state: stack entries and depths, the fetch-clause count, the
  // parameter-export count and the constant-buffer pairing matrix.
  void TakeAssemblerState();
  // Hands the code images to the record and takes the assembler's state.
  void HandOverCode(SCCompileOutput* record, Compiler*);
  // Control-flow stack entries in units of the stack granularity, rounded up.
  uint32_t StackUnits() const;
  // The pixel record's colour-target masks.
  void WriteColourTargetNibbles(PixelStageBlock* block, CFG*);
  void WriteColourTargetBits(PixelStageBlock* block, CFG*);
  virtual bool HasFeatureT() const { return false; }
  virtual bool HasFeatureU() const { return true; }
  virtual bool HasFeatureV() const { return false; }
  // The encoder column the machine assembler writes: Tovan, or Ulvan on
  // generations 3 and 5.
  virtual vliw::VliwGeneration GetLowLevelAssemblerKind() const;
  // Stage-pass hooks of FinishStageTranslation; empty in this family's
  // oldest chips, filled by the later ones.
  virtual void RunKivoStagePassA(Compiler*) {}
  virtual void RunKivoStagePassB(CFG*) {}
  virtual void RunKivoStagePassC(CFG*) {}
  virtual void RunKivoStagePassD(CFG*) {}
  virtual void RunKivoStagePassE(CFG*) {}
  virtual void RunKivoStagePassF(CFG*) {}
  virtual void RunKivoStagePassH(CFG*) {}
  virtual void RunKivoStagePassI(Compiler*) {}

  // HwLimits.
  int32_t GetDriverConst1(int32_t* dwordIndex, Compiler*) override;
  int32_t GetDriverConst2(Compiler*) override;
  int32_t GetDriverConst3(Compiler*) override;
  int32_t GetDriverConst4(Compiler*) override;
  int32_t GetDriverConst5(Compiler*) override;
  int32_t GetDriverConst6(Compiler*) override;
  int32_t GetDriverConst7(Compiler*) override;
  bool KeepsLiteralsInline() override { return true; }
  bool AllowsOperandFormCheck() override { return false; }
  int32_t GetConstBufferIdLimit() override { return 16; }
  void CreateSchedulingModels(Compiler*) override;
  // Per shader: the IL rows of the shifts, trigonometry, double operations
  // and unsigned division for this generation and the compile's options, and
  // the shifts' capability rows (ALU slots on generations 3 and 5, the
  // scalar unit elsewhere).
  void InitStageTables(Compiler*) override;
  // The model's own expansion scripts, by the ids its IL rows name.
  std::span<const int32_t> GetChipScript(uint32_t scriptId) override;
  bool IsOpcodeCapFlag8(IRInst*) override;
  bool IsSoftIlOpcode(IRInst*) override { return false; }
  bool TakeNextDeferredBit() override { return HwLimits::TakeNextDeferredBit(); }
  void EmitInputFetch(CFG*, Block*, const uint32_t*, int32_t*, int32_t*) override;
  void EmitFetchSetup(CFG*, Block*, const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override;
  void DeclareOutput(const int32_t* values, CFG*) override;
  // A geometry output declared after `dcl_stream`: the family keeps one
  // stream, so an output of stream 0 is declared as one without a stream
  // and the other streams' outputs have no place.
  void RecordOutputUse(int32_t stream, int32_t usage, int32_t reg, int32_t mask, Compiler*) override;
  int32_t GetResourceIdFromToken(int32_t, uint32_t token) override { return static_cast<int32_t>((token >> 16) & 0xff); }
  int32_t GetSamplerIdFromToken(int32_t flag, uint32_t token) override;
  void MarkOutputIndex(int32_t index, int32_t) override;
  void BeginShader(Compiler*) override;
  MachineAssembler* CreateMachineAssembler(Compiler*) override;
  int32_t GetWavefrontSize(Compiler*) override;
  int32_t GetSharedTempCount(Compiler*) override;
  void RecordOutputInst(IRInst*) override;
  // Extended revisions: the recorded outputs take slots 0, 1, ... in slot order.
  void RenumberOutputSlots(CFG*) override;
  int32_t GetChannelPattern(uint32_t* swizzle, int32_t kind, Compiler*) override;
  bool IsKivoGen3or5() override { return generation == 3 || generation == 5; }
  int32_t GetReservedResourceIdA() override { return 147; }
  bool QueryTrueA(Compiler*) override { return true; }
  bool CanSpillViaScratch(IRInst*) override;
  bool QueryTrueB() override { return true; }
  bool QueryTrueC() override { return true; }
  int32_t WriteStageOutputRecord(SCCompileOutput*, int32_t, Compiler*) override;
  void ReleaseUnclaimedCode(Compiler*) override;
  void SpareOperationD(uintptr_t, uintptr_t, uintptr_t) override {}
  void SpareOperationE(uintptr_t, uintptr_t) override {}
  bool QueryFalseB(uintptr_t, uintptr_t) override { return false; }
  bool FoldsMulPow2ToShift() override { return false; }
  void PeepholeAfterFold(IRInst* inst, CFG* cfg) override;
  bool FoldInstruction(IRInst* user, int32_t operand, IRInst* inst, CFG* cfg) override;
  bool LowerCbLoadToConstCache(IRInst* user, IRInst* load, CFG* cfg, bool split) override;
  bool FoldInvertedBranchCompare(IRInst* inst, CFG* cfg) override;
  int32_t GetChannelDefault(int32_t component, Block*) override;
  void FixPixelFlags(CFG*) override;
  uint32_t* GetSwizzleForIndex(uint32_t* swizzle, int32_t component, int32_t) override;
  int32_t GetSystemValueSwizzleA(uint32_t* swizzle, Compiler*) override;
  int32_t GetSystemValueSwizzleB(uint32_t* swizzle, Compiler*) override;
  bool EmitDefaultPosition(IRInst* output, CFG*, Compiler*) override;
  void ResetOutputCounter() override { outputCounter = 0; }
  bool HasFeatureG() override { return true; }
  bool UseHwDenormHandling() override { return true; }
  bool HasFeatureI() override { return true; }
  bool HasFeatureJ() override { return false; }
  bool HasFeatureK() override { return true; }
  bool HasFeatureL() override { return true; }
  bool HasFeatureM() override { return true; }
  bool QueryTrueD() override { return true; }
  float ToTrigArgument(float x) override;
  bool SupportsScalarBackEnd() override { return false; }
  int32_t GetMinGprsVertex() override { return 1; }
  bool MatchInlineConstant(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, int32_t) override;
  bool FoldOperand(IRInst*, int32_t source, uint32_t* ignore, Compiler*) override;
  bool HasFeatureW() override { return false; }
  int32_t QueryZero(uintptr_t) override { return 0; }
  bool CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler*) override;
  bool CanApplyClamp(uint32_t opcode, int32_t) override;
  bool QueryTrueE(uint32_t) override { return true; }
  bool CanFoldIntoSource(IRInst*, int32_t, uint32_t, int32_t) override;
  bool QueryTrueF(uintptr_t) override { return true; }
  bool QueryFalseI(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override {
    return false;
  }
  int32_t GetBlockCost(Block*) override;
  uint32_t* GetExportSwizzleA(uint32_t* s) override { *s = 0x01010100; return s; }
  uint32_t* GetExportSwizzleB(uint32_t* s) override { *s = 0x01000101; return s; }
  bool CanPropagateThrough(IRInst*, int32_t, IRInst*, int32_t, int32_t, Compiler*) override;
  bool NeedsExportSlot(CFG*, Compiler*) override;
  bool IsVsExportShader(Compiler*) override;
  void RegisterConstantValues(Compiler*) override;
  void RegisterInlineConstants(Compiler*) override;
  void OnInlineConstantRegistered(ConstantVN*, Compiler*) override {}
  void AssignRegisters(CFG*, Compiler*) override;
  void GetRegisterPools(int32_t* record, Compiler*) override;
  int32_t* GetRegisterBounds(int32_t* record, Compiler*) override;
  int32_t GetExportCount() override { return highestExportRegister + 1; }
  int32_t GetNumGprs(Compiler*) override;
  int32_t GetMaxGprs(Compiler*) override { return 128; }
  int32_t GetExtraRegs(Compiler*) override { return IsKivoGen3or5() ? 128 : 0; }
  int32_t GetReservedRegsA(Compiler*) override;
  int32_t GetReservedRegsC(Compiler*) override { return 2; }
  bool IsDefinedInSameGroup(int32_t source, IRInst*) override;
  // Register allocation: the allocator's base and Kivo-family bodies.
  void ComputeLiveSets(Interference*, CFG*, bool coalesced, Compiler*) override;
  void BuildInterferenceGraph(Interference*, CFG*, bool coalesced, Compiler*) override;
  void CoalesceCopies(Interference*, CFG*, bool conservative, ArenaVector* firstMoves, ArenaVector* secondMoves,
                      Block* const* depthOrder, int32_t blockCount, Compiler*) override;
  void RebuildLiveness(CFG*, Compiler*, int32_t bitCount) override;
  void MarkPreviousGroupReads(IRInst*, Compiler*) override;
  bool NeedsClauseBreak(IRInst*) override;
  void InsertSpillCode(Interference*, CFG*, Compiler*) override;
  int32_t LegalizeAfterSpill(CFG*, Interference*, int32_t, int32_t) override;
  void MergeRingExports(std::vector<RegisterGroup>* groups, Compiler*) override;
  void MergeColourExports(std::vector<RegisterGroup>* groups, Compiler*) override;
  IRInst* FindReplicatedSource(CFG*, const uint32_t* literal, uint32_t swizzle) override;
  int32_t AllocateInternalConst(int32_t kind, int32_t flag, int32_t fallback, bool noFail, Compiler*) override;
  void RunCfgPassA(CFG*) override;
  void RunCfgPassB(CFG*) override;
  void FinalizeOutputs(Compiler*) override;
  void RunKivoPassC(CFG*) override;
  void ShrinkSingleBlockLoops(CFG*) override;
  bool CanMergeBlocks(Block*, Compiler*) override;
  void FinishStageTranslation(int32_t stageKind, Compiler*) override;
  // Geometry shaders whose vertices come from threads of their own: the
  // loop around the emits becomes a counted loop handed to the unroller
  // (one of more than four emits stays as it is), and the first four emits
  // become their output copies, each after the first guarded by the
  // thread's vertex number.
  void LowerStageOutputs(Compiler*) override;
  // The primitive id as an ordinary value: an output of a vertex shader that
  // feeds the hull stage, an input of its own for a pixel shader in mode 1.
  // The new `PIVO` numbers follow the CFG's input counter.
  void MaterializeSystemValues(CFG*) override;
  // Pixel stage: special exports 39, 41 and 40 into one export (x, y, z);
  // the table entries of the merged kinds name the carrier.
  void MergeOutputs(CFG*) override;
  // Pixel stage: primitive words, colour fog, face, aux input and window
  // position in the form the hardware delivers them.
  virtual void LowerPixelInputs(CFG*);
  // Geometry stage. The ring stream every vertex goes to: 0 here (one
  // stream), -1 when several share one counter.
  virtual int32_t GetRingItemSize(Compiler*) { return 0; }
  // Whether a stream writes an output slot: this chip keeps one stream,
  // which writes every slot.
  virtual bool IsStreamComponentUsed(int32_t stream, int32_t /*slot*/) { return stream == 0; }
  int32_t GetStreamExportCount(int32_t stream, Compiler*) override;
  // Emit counters and ring addresses; an emit or ring export of a stream
  // without a counter fails the compile (kStatusInternal).
  void BuildGeometryRing(Compiler*);
  // With several streams declared: each ring export takes the stream of the
  // emit that sends its vertex, or goes when that stream does not write it.
  void TagRingExportStreams(Compiler*);
  // The fallback reasons (geometry word) and the geometry mode (flags).
  void FinishGeometryShader(CFG*, Compiler*) override;
  // Later generations: which writes a read of UAV, scratch or constant
  // memory must wait for, marked on both sides (block-local under option
  // 161, else carried across blocks until the block states settle).
  void RunKivoPassB(CFG*) override;
  // Walks over the blocks the last cross-block marking took.
  int32_t memoryOrderWalks = 0;
  // Generations 3 and 5: chained LDS stores and adjacent LDS loads of one
  // address merged; uniform and odd-stride LDS addresses marked.
  void RunKivoPassA(CFG*) override;
  void CheckStageOpcode(int32_t ilRegisterType, Compiler*) override;
  void DeclareInput(CFG*, const uint32_t* declaration, Compiler*) override;
  // The set instruction is appended to the block; the compare answered is
  // not placed. Relation codes past 0-5 fail with kStatusInternal.
  IRInst* EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                           int32_t unused, Block*, Compiler*) override;
  // A float set of the two IL sources (operands packed as
  // PackFloatConditionOperands lays them out) into w of a temporary, and a
  // compare of type 0 (taken where it is 0.0) reading it; the same
  // placement and failures.
  IRInst* EmitFloatCondition(int32_t relation, const uint32_t* operands, Block*, Compiler*) override;
  void PlaceLoads(CFG*) override;
  bool NeedsMoveBeforeStore(uintptr_t, uintptr_t) override { return false; }
  const OpcodeCapRow* GetStaticOpcodeCapTable(uint32_t* sizeBytes) override;
  uint32_t GetExportOpcode(Compiler*) override;
  void ApplyInterpolationFlags(CFG*) override;
  int32_t GetStageValueA(Compiler*, int32_t side) override;
  int32_t GetStageValueB(Compiler*, int32_t side) override;
  int32_t GetStageValueC(Compiler*, int32_t side) override;
  int32_t GetClauseLimitA() override { return 8; }
  int32_t GetConstantE() override { return 2; }
  int32_t GetConstantF() override { return 32; }
  bool IsRedundantMove(IRInst*, CFG*) override;
  bool HasFeatureP() override { return true; }
  bool HasFeatureQ() override { return true; }
  bool HasFeatureR() override;
  int32_t GetScratchLimit() override { return IsKivoGen3or5() ? 4096 : 0; }
  int32_t GetConstantG() override { return 1; }
  bool UsesOutputStreams(Compiler*) override;
  int32_t GetStreamValue(Compiler*) override;
  void SetOutputFlag(int32_t v) override { outputFlag = static_cast<uint8_t>(v != 0); }
  bool GetOutputFlag() override { return outputFlag != 0; }
  void CopyIlOpcodeTable() override;

 private:
  // Fails with kStatusInternal: the named body is not linked into this build.
  [[noreturn]] void Missing(uint32_t what, Compiler*) const;
};

// The holder of one Kivo model, which all four stage pointers name.
class KivoChip final : public VliwChipHolder {
 public:
  // Builds the model through the compiler's client; the compiler owns the
  // holder (Compiler::holder) before anything that may fail.
  static KivoChip* Create(Compiler* compiler, int32_t generation, const KivoSeams* seams);
};

// The capability table every Kivo generation starts from (602 rows).
const OpcodeCapRow* KivoOpcodeCapTable();

}  // namespace orv::sc
