// The chip model: one object per compiler that answers every question whose
// answer depends on the GPU generation. The chip classes override the virtual
// operations below; the base gives the neutral answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"

namespace orv::sc {

class Compiler;
class CFG;
class Block;
class IRInst;
class Interference;
struct ArenaVector;
class MachineAssembler;
class ResourceModel;
class ThreadModel;
class ScalarBackEndChip;
struct ConstantVN;
struct PixelExportSummary;
struct KnownConstant;
struct LiteralFloat4;
struct SCCompileOutput;
struct StageDescriptor;
struct StageRecord;
struct RegisterGroup;

// One row of the per-opcode capability table: word 0 holds capability bits,
// words 3 and 4 are values.
struct OpcodeCapRow {
  uint32_t words[5];
};

inline constexpr uint32_t kIrOpcodeCount = 602;
inline constexpr uint32_t kIlOpcodeRowCount = 563;

// One row {IL register type, register kind} of a stage register map.
struct StageRegisterRow {
  int32_t ilType;
  int32_t kind;  // -1: the type does not exist in this stage
};

struct ExportDescriptor {
  int32_t kind;
  int32_t value;
  int32_t third;
  int32_t reserved;
  int32_t componentMask;
  int32_t valid;
  int32_t pixelWords[6];
  uint8_t registerBytes[4];
  uint8_t componentMap[4];
};

// Flag-word bits whose meaning the core relies on.
inline constexpr uint32_t kChipFlagLiteralPacking = 0x1;
inline constexpr uint32_t kChipFlagOpcodeCapBit2 = 0x10;
inline constexpr uint32_t kChipFlagScratchAlt = 0x80000;
inline constexpr uint32_t kChipFlagAluDerivatives = 0x200000;
inline constexpr uint32_t kChipFlagPredSetTwoSources = 0x400000;

class HwLimits : public OptionCapabilities {
 public:
  explicit HwLimits(Compiler* compiler);
  HwLimits(const HwLimits&) = delete;
  HwLimits& operator=(const HwLimits&) = delete;
  virtual ~HwLimits();

  // Driver-constant locations.
  virtual int32_t GetDriverConst1(int32_t* dwordIndex, Compiler*) { *dwordIndex = -1; return -1; }
  virtual int32_t GetDriverConst2(Compiler*) { return -1; }
  virtual int32_t GetDriverConst3(Compiler*) { return -1; }
  virtual int32_t GetDriverConst4(Compiler*) { return -1; }
  virtual int32_t GetDriverConst5(Compiler*) { return -1; }
  virtual int32_t GetDriverConst6(Compiler*) { return -1; }
  virtual int32_t GetDriverConst7(Compiler*) { return -1; }
  virtual bool KeepsLiteralsInline() { return false; }
  virtual void RequestLiteralCb() {}
  virtual bool IsLiteralCbRequested() { return false; }
  virtual bool AllowsOperandFormCheck() { return true; }
  virtual int32_t GetLiteralCbId(Compiler*) { return -1; }
  // The constant buffer holding the integer loop constants; -1 when none.
  virtual int32_t GetIntConstCbId(Compiler*) { return -1; }
  virtual int32_t GetDriverConst8(Compiler*) { return -1; }
  virtual int32_t GetConstBufferIdLimit() { return 0; }
  virtual int32_t GetDriverConst9(Compiler*) { return -1; }
  virtual int32_t GetDriverConst10(Compiler*) { return -1; }
  virtual int32_t GetDriverConst11(Compiler*) { return 0; }
  virtual int32_t GetDriverConst12(Compiler*) { return 0; }
  virtual int32_t GetDriverCbId(Compiler*) { return -1; }
  virtual int32_t GetDriverConst13(Compiler*) { return 0; }
  virtual int32_t GetDriverConst14(Compiler*) { return 0; }
  virtual int32_t GetDriverConst15(Compiler*) { return 0; }
  virtual int32_t GetDriverConst16(Compiler*) { return 1; }
  virtual int32_t GetDriverConst17(Compiler*) { return -1; }
  virtual int32_t GetDriverConst18(Compiler*) { return -1; }
  virtual int32_t GetDriverConst19(Compiler*) { return -1; }
  virtual int32_t GetDriverConst20(Compiler*) { return -1; }
  virtual int32_t GetDriverConst21(Compiler*) { return -1; }
  virtual int32_t GetDriverConst22(Compiler*) { return -1; }
  virtual int32_t GetDriverConst23(Compiler*) { return -1; }
  virtual int32_t GetDriverConst24(Compiler*) { return -1; }
  virtual int32_t GetDriverConst25(Compiler*) { return -1; }
  virtual int32_t GetDriverConst26(Compiler*) { return -1; }
  virtual int32_t GetDriverConst27(Compiler*) { return -1; }
  virtual int32_t GetDriverConst28(Compiler*) { return -1; }
  virtual int32_t GetDriverConst29(Compiler*) { return -1; }
  virtual int32_t GetDriverConst30(Compiler*) { return -1; }
  virtual bool HasDescriptorFlag(Compiler*) { return false; }
  virtual int32_t GetDriverConst31(Compiler*) { return -1; }
  virtual int32_t GetDriverConst32(Compiler*) { return -1; }
  virtual int32_t GetDriverConst33(Compiler*) { return -1; }
  virtual int32_t GetDriverConst34(Compiler*) { return -1; }
  virtual int32_t GetStreamOutLimit() { return 32; }
  virtual bool QueryFalseA(uintptr_t, uintptr_t, uintptr_t) { return false; }
  virtual void SpareOperationA(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}

  // IL translation and per-stage steps.
  virtual void CheckStageOpcode(int32_t /*ilRegisterType*/, Compiler*) {}
  virtual void InitStageTables(Compiler*) {}
  // Also called RunStageHook.
  virtual void FinishStageTranslation(int32_t /*stageKind*/, Compiler*) {}
  virtual void LowerStageOutputs(Compiler*) {}
  // Expansion scripts the model itself supplies (per-generation forms of IL
  // rows), by the script id its IL opcode table names; empty for an id the
  // model does not know.
  virtual std::span<const int32_t> GetChipScript(uint32_t /*scriptId*/) { return {}; }
  virtual IRInst* MakeIndexedOperand(IRInst*, int32_t /*value*/, Compiler*) { return nullptr; }
  virtual void RewriteOutputList(void* /*outputList*/, Compiler*) {}
  virtual void InsertStagePrologue(Compiler*) {}
  virtual void CreateSchedulingModels(Compiler*) = 0;
  virtual uint32_t* GetInterpolatorSwizzle(uint32_t* swizzle) { *swizzle = 0x01010100; return swizzle; }
  // Fails with 14 while the compiler has a CFG.
  virtual IRInst* EmitFloatCondition(int32_t relation, const uint32_t* operands, Block*, Compiler*);
  virtual IRInst* EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal,
                                   uint32_t swizzle, int32_t unused, Block*, Compiler*);
  // Also called with a condition code as the value.
  virtual bool AcceptsConstantValue(uint32_t) { return true; }
  // Also called with a condition code as the value.
  virtual uint32_t MapConstantValue(uint32_t value, int32_t) { return value; }
  virtual bool IsOpcodeCapFlag8(IRInst*) { return false; }
  virtual void NotifyShaderStart(uintptr_t, uintptr_t) {}
  virtual void SpareOperationB(uintptr_t) {}
  virtual int32_t GetOpcodeCount() { return static_cast<int32_t>(kIrOpcodeCount); }
  virtual bool IsSoftIlOpcode(IRInst*) = 0;
  virtual bool TakeNextDeferredBit();
  // Fails with 13.
  virtual void DeclareInput(CFG*, const uint32_t* declaration, Compiler*);
  // The plain form of an input declaration: an IrLoad of the register the IL
  // token names (type 34 addressed through a register is number -1, type 4 is
  // sign-extended from 16 bits), appended to the block.
  void DeclarePlainInput(CFG*, uint32_t ilToken, Block*, Compiler*);
  virtual void EmitInputFetch(CFG*, Block*, const uint32_t* ilOperand, int32_t* outRegister,
                              int32_t* outIlType) = 0;
  virtual void EmitFetchSetup(CFG*, Block*, const uint32_t* ilOperand, int32_t unused, int32_t value,
                              int32_t destNumber, int32_t destIlType, int32_t mode) = 0;
  // A detached IrLoad naming the register; the caller places it.
  virtual IRInst* MakeLoadInst(int32_t registerNumber, Compiler*);
  // The per-opcode word of an IrLoad that holds the IL input register it reads.
  static constexpr uint32_t kLoadInputWord = 9;
  virtual void SpareOperationC(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}
  virtual void DeclareOutput(const int32_t* /*values: eleven*/, CFG*) {}
  virtual void RecordOutputUse(int32_t /*slot*/, int32_t /*key*/, int32_t /*component*/, int32_t /*value*/,
                               Compiler*) {}
  virtual int32_t GetResourceIdFromToken(int32_t /*flag*/, uint32_t token) {
    return static_cast<int32_t>((token >> 16) & 0xff);
  }
  virtual int32_t GetSamplerIdFromToken(int32_t flag, uint32_t token) {
    return GetResourceIdFromToken(flag, token);
  }
  virtual void MarkOutputIndex(int32_t /*index*/, int32_t) {}
  // Per-shader reset: export lists and counts, written-output mask, the
  // internal-constant masks from the current stage record.
  virtual void BeginShader(Compiler*);
  virtual void FinishGeometryShader(CFG*, Compiler*) {}
  virtual MachineAssembler* CreateMachineAssembler(Compiler*) = 0;
  virtual ResourceModel* GetResourceModel() { return resourceModel; }
  virtual void PeepholeAfterFold(IRInst*, CFG*) {}
  virtual bool FoldInstruction(IRInst* /*user*/, int32_t /*operand*/, IRInst*, CFG*) { return false; }
  // A loop's branch compare reading a negated compare reads the compare,
  // inverted; answers whether the induction analysis may read it further.
  // The base recognises nothing.
  virtual bool FoldInvertedBranchCompare(IRInst*, CFG*) { return false; }
  // A constant-buffer load with a literal index read as a constant-cache
  // register (the user reads it; with `split` through a move). The base
  // leaves the load.
  virtual bool LowerCbLoadToConstCache(IRInst* /*user*/, IRInst* /*load*/, CFG*, bool /*split*/) { return false; }
  // Export packing by value numbers: whether value numbering records the
  // export channels and renumbers the "INC0"/"INC1" exports (and, under the
  // packing option, packs the "INTEX" class); whether duplicates are dropped
  // channel by channel rather than as whole exports; whether the
  // "INC0"/"INC1" class is packed too. Every chip answers no.
  virtual bool PacksExports() { return false; }
  virtual bool DropsDuplicateExportChannels() { return false; }
  virtual bool PacksInterpolatorExports() { return false; }
  virtual void ShrinkSingleBlockLoops(CFG*) {}
  virtual int32_t GetWavefrontSize(Compiler*) { return 0; }
  virtual int32_t GetStageDriverValue(Compiler*) { return 1; }
  virtual int32_t GetMaxLdsDwords(Compiler*) { return 0; }
  virtual int32_t GetDriverLimitB(Compiler*) { return 0; }
  virtual void RunKivoPassA(CFG*) {}
  virtual int32_t GetSharedTempCount(Compiler*) { return 0; }
  virtual bool HasFeatureA() { return false; }
  virtual void InitStreamOutMasks(Compiler*) {}
  virtual void RunKivoPassB(CFG*) {}
  virtual void RenumberOutputSlots(CFG*) {}
  virtual void RecordOutputInst(IRInst*) {}
  virtual int32_t GetChannelPattern(uint32_t* /*swizzle*/, int32_t /*channel*/, Compiler*) { return -1; }
  virtual bool HasFeatureB() { return false; }
  virtual bool IsKivoGen3or5() { return false; }
  virtual bool HasFeatureC() { return false; }
  virtual int32_t GetReservedResourceIdA() { return 0; }
  virtual int32_t GetReservedResourceIdB(Compiler*) { return 0; }
  virtual int32_t GetConstantA() { return 0; }
  virtual int32_t GetConstantB() { return 0; }
  virtual bool FoldCompareSelect(IRInst*, void* /*context*/) { return false; }
  virtual bool QueryTrueA(Compiler*) = 0;
  // Also called AllowsGroupChannelChoice.
  virtual bool CanSpillViaScratch(IRInst*) = 0;
  virtual bool QueryTrueB() = 0;
  // Whether the opcode's capability row gives it a translation kind.
  virtual bool IsKnownOpcodeKind(uint32_t opcode, Compiler*);
  virtual bool QueryTrueC() { return true; }
  virtual int32_t WriteStageOutputRecord(SCCompileOutput*, int32_t perShaderResult, Compiler*) = 0;
  // Gives back the code images the last machine assembler copied out that no
  // output record took, and forgets that assembler's records (they live in
  // the compile's arenas). Called before the arenas go.
  virtual void ReleaseUnclaimedCode(Compiler*) {}
  virtual void SpareOperationD(uintptr_t, uintptr_t, uintptr_t) = 0;
  virtual void SpareOperationE(uintptr_t, uintptr_t) = 0;
  virtual bool QueryFalseB(uintptr_t, uintptr_t) = 0;
  virtual bool FoldsMulPow2ToShift() { return true; }
  virtual int32_t GetChannelDefault(int32_t /*component*/, Block*) { return 0; }
  virtual void FixPixelFlags(CFG*) {}
  virtual uint32_t* GetSwizzleForIndex(uint32_t* swizzle, int32_t /*component*/, int32_t) {
    *swizzle = 0;
    return swizzle;
  }
  virtual int32_t GetSystemValueSwizzleA(uint32_t* /*swizzle*/, Compiler*) { return 0; }
  virtual int32_t GetSystemValueSwizzleB(uint32_t* /*swizzle*/, Compiler*) { return 0; }
  virtual int32_t GetSwizzleA(uint8_t* /*bytes*/, Block*) { return 0; }
  virtual int32_t GetSwizzleB(uint8_t* /*bytes*/, Block*) { return 0; }
  // Completes the position export: a move of (0, 0, 0, 1.0) to the channels
  // it leaves unwritten, linked first in its block; the export then writes
  // all four. Without a position export the compile fails with 17.
  virtual bool EmitDefaultPosition(IRInst* output, CFG*, Compiler*);
  virtual bool QueryFalseC() { return false; }
  virtual void SpareOperationF(uintptr_t) {}
  virtual void SpareOperationG(uintptr_t) {}
  virtual void ResetOutputCounter() {}
  virtual uint32_t* GetStoreWriteMask(uint32_t* mask, CFG*, IRInst*) { *mask = 0; return mask; }

  // Capability queries.
  virtual bool HasFeatureD() { return false; }
  virtual bool HasFeatureE() { return false; }
  virtual bool HasFeatureF() { return false; }
  virtual bool HasFeatureG() { return false; }
  virtual bool HasFeatureH() { return false; }
  virtual bool UseHwDenormHandling() { return false; }
  virtual bool HasFeatureI() { return false; }
  virtual bool HasFeatureJ() { return true; }
  virtual bool QueryFalseD() { return false; }
  virtual bool QueryFalseE() { return false; }
  virtual bool QueryFalseF() { return false; }
  virtual bool QueryFalseG() { return false; }
  virtual bool HasFeatureK() { return false; }
  virtual bool IsSoftIlA() { return false; }
  virtual bool IsSoftIlB() { return false; }
  virtual bool HasFeatureL() { return false; }
  virtual bool HasFeatureM() { return true; }
  virtual bool QueryTrueD() { return true; }
  virtual float ToTrigArgument(float x) { return x; }
  virtual bool HasFeatureN() { return false; }
  virtual bool HasFeatureO() { return false; }
  virtual bool SupportsScalarBackEnd() { return false; }
  // What the scalar/vector back end reads of the model; null on VLIW models.
  virtual ScalarBackEndChip* AsScalarBackEndChip() { return nullptr; }
  virtual int32_t GetMinGprsVertex() { return 0; }
  virtual int32_t GetMinGprsPixel() { return 0; }
  // Whether the used channels of the literal (swizzle byte 4: unused) fit the
  // chip's inline constants; may fill the unused channels.
  virtual bool MatchInlineConstant(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, int32_t) = 0;
  virtual bool FoldOperand(IRInst*, int32_t /*source*/, uint32_t* /*value*/, Compiler*) { return false; }
  virtual bool AllowsOperandCombination(int32_t, bool) { return false; }
  virtual bool HasFeatureW() { return true; }
  virtual int32_t QueryZero(uintptr_t) = 0;
  virtual bool CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler*);
  virtual bool CanApplyClamp(uint32_t /*opcode*/, int32_t) { return true; }
  virtual bool QueryTrueE(uint32_t swizzle) = 0;
  virtual bool CanFoldIntoSource(IRInst*, int32_t source, uint32_t value, int32_t) = 0;
  virtual bool QueryTrueF(uintptr_t) = 0;
  virtual bool QueryFalseI(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) = 0;
  virtual void RunKivoPassC(CFG*) {}
  virtual bool CanMergeBlocks(Block*, Compiler*) { return false; }
  virtual int32_t GetBlockCost(Block*) = 0;
  virtual void FoldPair(IRInst*, IRInst*, CFG*, int32_t) {}
  virtual uint32_t* GetExportSwizzleA(uint32_t* s) { *s = 0x00010101; return s; }
  virtual uint32_t* GetExportSwizzleB(uint32_t* s) { *s = 0x00010101; return s; }
  virtual uint32_t* GetExportSwizzleC(uint32_t* s) { *s = 0x01010001; return s; }
  virtual bool CanPropagateThrough(IRInst*, int32_t source, IRInst* other, int32_t number, int32_t kind,
                                   Compiler*) = 0;
  virtual bool NeedsExportSlot(CFG*, Compiler*) { return false; }
  virtual bool IsVsExportShader(Compiler*) { return false; }
  virtual bool IsVsLocalShader(Compiler*) { return false; }
  virtual bool IsDsExportShader(Compiler*) { return false; }
  // Also called FindReservedRegisters.
  virtual void RegisterConstantValues(Compiler*) = 0;
  // Also called ReserveRegisters.
  virtual void RegisterInlineConstants(Compiler*) = 0;
  // Also called OnRegisterReserved.
  virtual void OnInlineConstantRegistered(ConstantVN*, Compiler*) = 0;
  // Without option 180 a negative zero or negative denormal becomes +0.
  virtual double SanitizeFoldedDouble(double x, Compiler*);

  // Registers.
  virtual void AssignRegisters(CFG*, Compiler*) = 0;
  // Also called GetRegisterClassSizes.
  virtual void GetRegisterPools(int32_t* record /*four words*/, Compiler*) = 0;
  virtual int32_t* GetRegisterBounds(int32_t* record, Compiler*) { record[0] = 0; return record; }
  virtual int32_t GetExportCount() { return 0; }
  virtual int32_t GetNumGprs(Compiler*) { return 0; }
  virtual int32_t GetMaxGprs(Compiler*) { return 0; }
  virtual int32_t GetExtraRegs(Compiler*) { return 0; }
  virtual int32_t GetReservedRegsA(Compiler*) { return 0; }
  virtual int32_t GetReservedRegsB(Compiler*) { return 0; }
  virtual int32_t GetReservedRegsC(Compiler*) { return 0; }
  virtual int32_t GetTotalRegsMax(Compiler* c) {
    return GetReservedRegsC(c) + GetReservedRegsB(c) + GetReservedRegsA(c) + GetMaxGprs(c);
  }
  virtual int32_t GetTotalRegs(Compiler* c) {
    return GetReservedRegsC(c) + GetReservedRegsB(c) + GetReservedRegsA(c) + GetNumGprs(c);
  }
  virtual int32_t GetConstantC(Compiler*) { return 0; }
  virtual bool IsDefinedInSameGroup(int32_t source, IRInst*) = 0;
  // Register allocation steps; the base bodies live with the register
  // allocator and the chip classes call them.
  virtual void ComputeLiveSets(Interference*, CFG*, bool coalesced, Compiler*) = 0;
  virtual void BuildInterferenceGraph(Interference*, CFG*, bool coalesced, Compiler*) = 0;
  virtual void CoalesceCopies(Interference*, CFG*, bool conservative, ArenaVector* firstMoves,
                              ArenaVector* secondMoves, Block* const* depthOrder, int32_t blockCount,
                              Compiler*) = 0;
  virtual bool AllocateKivoRegisters(CFG*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return false; }
  // Spill code for the nodes the colouring marked; the base inserts none.
  virtual void InsertSpillCode(Interference*, CFG*, Compiler*) {}
  virtual void RebuildLiveness(CFG*, Compiler*, int32_t /*bitCount*/) {}
  virtual void MarkPreviousGroupReads(IRInst*, Compiler*) {}
  // Answers the number of nodes it added; the base adds none.
  virtual int32_t LegalizeAfterSpill(CFG*, Interference*, int32_t, int32_t) { return 0; }
  // Whether an instruction inserted after inst must start a new clause.
  virtual bool NeedsClauseBreak(IRInst*) { return false; }
  // Passes before the first allocation attempt (by stage, see
  // CFG::RunPreAllocationPasses): each may join writes into one wider write
  // of consecutive registers and records those registers in the group
  // vector. The base bodies join nothing.
  virtual void MergeRingExports(std::vector<RegisterGroup>* /*groups*/, Compiler*) {}
  virtual void MergeColourExports(std::vector<RegisterGroup>* /*groups*/, Compiler*) {}
  virtual void MergeMemoryStores(std::vector<RegisterGroup>* /*groups*/, Compiler*) {}
  virtual void MergeLdsStores(std::vector<RegisterGroup>* /*groups*/, Compiler*) {}
  // Also called FindOrCreateLiteral.
  virtual IRInst* FindReplicatedSource(CFG*, const uint32_t* literal, uint32_t swizzle) = 0;
  // Next free internal constant of kind 13, 14 or 15; fails with 10 when none is left.
  virtual int32_t AllocateInternalConst(int32_t kind, int32_t flag, int32_t fallback, bool noFail, Compiler*);
  virtual void RunCfgPassA(CFG*) = 0;
  virtual void RunCfgPassB(CFG*) = 0;
  virtual void PlaceLoads(CFG*) = 0;
  virtual bool NeedsMoveBeforeStore(uintptr_t, uintptr_t) = 0;
  virtual OpcodeCapRow* GetOpcodeCapTable() { return capTable; }
  virtual const OpcodeCapRow* GetStaticOpcodeCapTable(uint32_t* sizeBytes) = 0;
  virtual void MaterializeSystemValues(CFG*) {}
  virtual void MergeOutputs(CFG*) {}
  virtual void* ArenaAllocate(std::size_t size, int32_t, Compiler*);
  virtual uint32_t GetExportOpcode(Compiler*) { return IrOp::IrExportFloat; }
  virtual void ApplyInterpolationFlags(CFG*) {}
  virtual int32_t GetStageValueA(Compiler*, int32_t /*side*/) { return 0; }
  virtual int32_t GetStageValueB(Compiler*, int32_t /*side*/) { return 0; }
  virtual int32_t GetStageValueC(Compiler*, int32_t /*side*/) { return 0; }
  virtual int32_t GetConstantD() { return 2; }
  virtual int32_t GetClauseLimitA() { return 8; }
  virtual int32_t GetConstantE() { return 0; }
  virtual int32_t GetConstantF() { return 0; }
  // Whether the machine assembler may drop the move (after allocation).
  virtual bool IsRedundantMove(IRInst*, CFG*) = 0;
  virtual bool HasFeatureP() { return false; }
  virtual bool HasFeatureQ() { return false; }
  // Whether a sample must round its array-layer coordinate in the shader.
  virtual bool RoundsArrayIndex() { return false; }
  virtual int32_t GetConstBufferSize() { return 4096; }
  virtual bool HasFeatureR() { return false; }
  virtual int32_t GetScratchLimit() { return 0; }
  virtual uint32_t GetMovaOpcode();

  // Outputs and streams.
  virtual void FinalizeOutputs(Compiler*) {}
  virtual void PrepareOutputs(Compiler*) {}
  virtual void PushOutputRecord(int32_t) {}
  virtual int32_t GetOutputRecordCount() { return 0; }
  virtual void EmitOutputCopy(IRInst*, int32_t, Compiler*) {}
  virtual int32_t GetConstantG() { return 0; }
  virtual void CollectOutputStreams(Compiler*) {}
  virtual int32_t GetStreamExportCount(int32_t, Compiler*) { return 0; }
  virtual bool UsesOutputStreams(Compiler*) { return false; }
  // Whether an export key is one of the stage's stream-out registers.
  virtual bool HasStreamOutRegister(uint32_t /*key*/, Compiler*) { return false; }
  virtual bool UsesStreamMask(Compiler*) { return false; }
  virtual int32_t GetStreamValue(Compiler*) { return 0; }
  virtual void MarkStreamUsed(int32_t) {}
  virtual bool IsStreamUsed(int32_t) { return false; }
  // The literal buffer's declaration, made on the first call of a shader.
  virtual IRInst* GetLiteralCbBaseInst(Compiler*) { return nullptr; }
  // The same when the shader already made it; never makes it.
  virtual IRInst* FindLiteralCbBaseInst() { return nullptr; }
  virtual void SetOutputFlag(int32_t) {}
  virtual bool GetOutputFlag() { return false; }
  virtual void EmitSystemValueInput(void* /*record*/, const uint32_t* /*ilOperand*/, int32_t* /*outRegister*/,
                                    int32_t* /*outIlType*/, Compiler*) {}
  virtual void SetStreamId(int32_t) {}
  // The block is the one being scheduled, or null for the instruction's own.
  virtual bool IsRestrictedAluOp(IRInst*, Compiler*, Block*) { return false; }
  virtual bool IsBrollaSpecialOp(uint32_t, int32_t) { return false; }
  virtual bool HasFeatureS() { return false; }
  virtual int32_t GetConstantH() { return 0; }
  // The buffer id of a resource load that reads through the chip's own
  // resource encoding (resource index i); negative when there is none.
  virtual int32_t EncodeBrollaOperand(const IRInst*, int32_t /*i*/, Compiler*) { return 0; }
  virtual void MarkBrollaResource(int32_t, Compiler*) {}
  virtual int32_t GetSsbWordA(int32_t, Compiler*) { return 0; }
  virtual int32_t GetSsbWordB(int32_t, Compiler*) { return 0; }
  virtual bool HasMulInt24() { return false; }
  virtual void SetTessmarField(int32_t) {}
  virtual int32_t GetTessmarField() { return 0; }
  virtual void CopyIlOpcodeTable() = 0;
  // Copies the static capability table into a buffer of the client's.
  virtual void InstallOpcodeCapTable(Compiler*);
  virtual void SpareOperationH(uintptr_t, uintptr_t) {}
  virtual void SpareOperationI(uintptr_t, uintptr_t) {}

  // Capability bitmap: bit n set when the chip supports compiler option n.
  bool HwCapTest(uint32_t option) const override;
  void HwCapSet(uint32_t option);
  void HwCapClear(uint32_t option);
  // Bits 0-79 set, the rest clear.
  void ResetCapabilities();

  // First set bit from start by step within 0..255, or -1.
  static int32_t FindAvailableEntry(const uint32_t* mask256, int32_t start, int32_t step);
  void MarkConstantUsed(uint32_t kind, uint32_t index, Compiler*);
  // Texture resource use of the shader being compiled, recorded in its stage
  // output record (per-sampler resource sets, use counters, per-channel
  // sets); resources past 256 and samplers past the sets are dropped.
  virtual void ReportSamplerUse(uint32_t sampler, uint32_t resource, Compiler*);
  virtual void ReportResourceUse(uint32_t resource, Compiler*);
  virtual void ReportChannelUse(uint32_t channel, uint32_t resource, Compiler*);
  // Opcodes whose instructions the shader's passes recorded (602 bits).
  void MarkOpcodeUsed(uint32_t opcode, Compiler*);
  bool IsOpcodeUsed(uint32_t opcode) const;
  void AppendExportDescriptor(uint32_t reg, int32_t kind, int32_t value, uint32_t componentMask, int32_t third);
  // Releases the installed capability table through the client.
  void ReleaseCapTable();

  // What the shader uses, recorded in the current stage output record. All
  // but MarkSamplerUsed, IsResourceUsedHigh and MarkInstructionTypeUsed write
  // only while the compile describes one program (RecordsOneProgram).
  // Indexes past a set are ignored (false for the queries).
  static bool RecordsOneProgram(const Compiler*);
  static void MarkSamplerUsed(uint32_t n, Compiler*);
  static void MarkResourceUsed(uint32_t n, Compiler*);
  static void MarkResourceUsedHigh(uint32_t n, Compiler*);
  static bool IsResourceUsedHigh(uint32_t n, Compiler*);
  static void MarkSamplerSlotUsed(uint32_t n, Compiler*);
  static void MarkConstBufferUsed(uint32_t n, Compiler*);
  static void MarkResourceInSet(uint32_t set, uint32_t n, Compiler*);
  static void CountResourceUse(uint32_t n, Compiler*);
  static void MarkResourceChannelUsed(uint32_t channel, uint32_t n, Compiler*);
  static void MarkInstructionTypeUsed(uint32_t opcode, Compiler*);

  // The compile request's stage records (null without a request).
  static const StageRecord* CurrentStageRecord(const Compiler*);
  static const StageDescriptor* CurrentDescriptor(const Compiler*);
  static const StageDescriptor* VertexSideDescriptor(const Compiler*);
  static const StageDescriptor* PixelSideDescriptor(const Compiler*);
  // The compile request's output record of the CFG's stage (vertex, hull and
  // domain share one); null without a request or a CFG.
  static SCCompileOutput* RequestOutputRecord(const Compiler*);
  // Writes the export descriptors and the pixel export descriptors into the
  // request's record of the CFG's stage (a record smaller than its stage's
  // gets nothing); the pixel stage answers what its table says.
  PixelExportSummary WriteExportTables(Compiler*);
  // The size of this chip's output record for a CFG stage (vertex, hull and
  // domain share one); the shared words of every layout sit where the first
  // generation's do.
  virtual uint32_t GetStageRecordSize(int32_t cfgStage);
  static bool IsStageResourceFlagged(uint32_t n, Compiler*);
  static uint32_t GetKnownConstantCount(Compiler*);
  static const KnownConstant* GetKnownConstants(Compiler*);
  static int32_t GetIsaVariant(Compiler*);
  static int32_t GetExportGroupSize(Compiler*);
  // Once per CFG: the vertex-fetch inputs of `mode` (0-4: 1, 2, 3, 4 or 6
  // registers from physical register 2) are preloaded by moves in the first
  // block after the entry and joined by one or two merges; a register that
  // is not free fails with 21.
  void PreloadFetchInputs(CFG*, int32_t mode, Compiler*);
  // A code buffer from the request's callback; fails with 2 without one.
  static void* AllocateCodeBuffer(std::size_t size, bool main, Compiler*);

  const StageRegisterRow* stageRegisterMap = nullptr;
  uint32_t flagWord = 0;
  Compiler* compiler;
  uint8_t ilOpcodeTable[kIlOpcodeRowCount][16] = {};
  OpcodeCapRow* capTable = nullptr;
  int32_t registerClassCount = 1;
  int32_t schedulerGroupWidth = 0;
  int32_t schedulerNestingThreshold = 0;
  int32_t boolConstCount = 0;
  int32_t intConstCount = 0;
  int32_t floatConstCount = 0;
  int32_t registerNumberBase = 0;
  int32_t instructionBudget = 512;
  int32_t maxNestingDepth = 0;
  int32_t resourceIndexLimit = 0;
  // Sizes of the CFG's resource tables (records: count + 1).
  int32_t resourceCount = 0;
  int32_t secondResourceCount = 0;
  int32_t schedulerCountLimit = 0;
  int32_t minOutputShift = 0;
  int32_t maxOutputShift = 0;
  int32_t uavSlotCount = 0;
  ResourceModel* resourceModel = nullptr;
  ThreadModel* threadModel = nullptr;
  ExportDescriptor pixelExports[64] = {};
  ExportDescriptor exports[48] = {};
  int32_t exportCount = 0;
  // Exports the colour/parameter allocation may cover before the position
  // exports have to go ahead of it.
  int32_t exportLimit = INT32_MAX;
  int32_t pixelExportCount = 0;
  uint32_t writtenOutputMask = 0;
  uint32_t floatConstMask[8] = {};
  uint32_t intConstMask[8] = {};
  uint32_t boolConstMask[8] = {};
  int32_t intSearch = 0;
  int32_t floatSearch = 0;
  int32_t boolSearch = 0;
  uint8_t capBits[kOptionCount / 8] = {};
  // The client limit stored at compiler creation (0 from the client means 0x3fffffff).
  uint32_t clientLimit = 0;
  // Per-shader bit queue read by TakeNextDeferredBit.
  uint32_t deferredBits = 0;
};

// 1 + index of the last byte that is not 1, 0 when all four are 1.
int32_t CountUsedComponents(const uint8_t bytes[4]);

}  // namespace orv::sc
