/*
 * Answers the compiler's questions about one VLIW chip family: limits, options, stage descriptor
 * values, register budgets and export bookkeeping, plus several IR rewrites. Create gives the
 * compiler a holder, then one model shared by the four stages, then its tables. BeginShader clears
 * the per-shader state and works out the stack parameters; declaring outputs and recording loads
 * then fill that state, and CreateMachineAssembler hands the results to the assembler, so it has
 * to come last. The generation number given at construction steers the differences between chips,
 * and the optional seams supply or replace bodies. Register allocation and liveness steps are
 * forwarded to shared functions.
 */
#include "sc/target/kivo/kivo.h"

#include <vector>
#include <algorithm>
#include <cstring>
#include <new>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/export_tables.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_operand.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/vliw/asm/tovan_program_assembler.h"
#include "sc/vliw/encode/low_level_assem.h"
#include "sc/vliw/regalloc/regalloc.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

namespace {

// Options the chip supports beyond the first 80.
constexpr uint16_t kSupportedOptions[] = {
    81,  85,  87,  90,  94,  100, 101, 102, 103, 105, 108, 111, 112, 113, 114, 115, 118, 119, 120,
    121, 122, 126, 127, 128, 129, 130, 131, 132, 133, 134, 137, 138, 142, 143, 144, 146, 147, 155,
    156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 171, 174, 175, 176, 177, 182, 190, 191,
};
// Options the chip never honours, whatever the client asks.
constexpr uint16_t kRefusedOptions[] = {98, 104, 106, 125, 206};
// Set for every shader; the second group only on generations 3 and 5.
constexpr uint16_t kShaderOptions[] = {168, 169, 170};
constexpr uint16_t kLaterShaderOptions[] = {116, 117};

// Capability-row bits that refuse an output shift or a clamp.
constexpr uint32_t kCapNoShift = 0xC800;
// The clamp mask is a subset of the shift mask: a row with 0x8000 or 0x4000 refuses both, while
// 0x0800 refuses the shift alone.
constexpr uint32_t kCapNoClamp = 0xC000;
constexpr uint32_t kCapScalarOnly = 0x100;

// Inline constants: 0.0, 1.0 and 1.5 with codes 0, 1 and 2; code 4 is a
// plain literal.
constexpr uint32_t kInlineBits[] = {0x00000000, 0x3F800000, 0x3FC00000};
constexpr int32_t kPlainLiteral = 4;

// Register kinds the channel patterns answer for.
constexpr int32_t kKindPatternV = 86;
constexpr int32_t kKindPatternX = 88;

constexpr uint32_t kSlotPosition = 48;  // the CFG's special slot of the position output
constexpr uint32_t kKindPosition = 6;   // `EP`

// What a missing seam is, for the failure value.
enum SeamId : uint32_t {
  // Counting starts at 1 and runs in order, so inserting an entry in the middle would change the
  // failure values of those after it.
  kSeamMachineAssembler = 1,
  kSeamConstants,
  kSeamInputRegisters,
  kSeamReplicateInputs,
  kSeamRegisterAllocation,
  kSeamTranslationHooks,
};

// GetSharedTempCount and GetNumGprs divide this by the wave size: at 64 it gives 16 on generation
// 3 and 12 elsewhere.
int32_t GprBankSize(int32_t generation) { return generation == 3 ? 1024 : 768; }

const StageDescriptor* Current(const Compiler* c) { return HwLimits::CurrentDescriptor(c); }
const StageDescriptor* PixelSide(const Compiler* c) { return HwLimits::PixelSideDescriptor(c); }

// Without a CFG the answer is -1, which equals no stage number, so the stage tests built on it
// come out false.
int32_t CfgStage(const Compiler* c) { return c && c->cfg ? c->cfg->stage : -1; }

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

Kivo::Kivo(Compiler* c, int32_t generationIndex, const KivoSeams* seamsIn)
    : HwLimits(c), generation(generationIndex), seams(seamsIn) {
  registerClassCount = 4;
  schedulerGroupWidth = 4;
  schedulerNestingThreshold = 9;
  boolConstCount = 32;
  intConstCount = 32;
  floatConstCount = 256;
  instructionBudget = 2048;
  maxNestingDepth = 256;
  resourceIndexLimit = 160;
  // The largest int32_t, which in effect means no limit.
  schedulerCountLimit = 0x7fffffff;
  exportLimit = 9;
  minOutputShift = -1;
  maxOutputShift = 2;
  uavSlotCount = 12;

  // The order matters: the reset comes first, and the refused options are cleared last, so a
  // refusal holds over whatever the reset or the supported list turned on.
  ResetCapabilities();
  for (uint16_t n : kSupportedOptions) HwCapSet(n);
  for (uint16_t n : kRefusedOptions) HwCapClear(n);
  flagWord |= kKivoFlagWord;
  writtenOutputMask = 0;
  if (c) c->chip = this;
}

// The class-qualified names call exactly these bodies, even when a derived model overrides them.
void Kivo::BuildTables(Compiler* c) {
  Kivo::CreateSchedulingModels(c);
  Kivo::CopyIlOpcodeTable();
  HwLimits::InstallOpcodeCapTable(c);
}

// The Tovan models with the family's rules; a refused block fails creation
// with kStatusOutOfMemory (ClientAlloc), and the holder already owns this
// model, so whatever was made is released with it.
void Kivo::CreateSchedulingModels(Compiler* c) { CreateTovanSchedulingModels(c, this, &schedRules); }

// Constant pairs limit the last generation only; index writers share a group
// on the plain revisions; no generation issues a multiply with its consumer.
bool KivoSchedRules::UsesConstantPairRule() const { return chip_->IsKivoGen5(); }
bool KivoSchedRules::IndexWritersShareGroup() const { return chip_->IsKivoGenA(); }
bool KivoSchedRules::PairsDependentMultiplies() const { return chip_->HasFeatureV(); }
void KivoSchedRules::AdjustInterpolator(IRInst* inst) const { chip_->RunKivoStagePassJ(inst); }
bool KivoSchedRules::IsStreamOutput(int32_t key) const {
  return chip_->HasStreamOutRegister(static_cast<uint32_t>(key), chip_->compiler);
}

// Bytes of a write mask run from channel x upward and a 1 marks a channel left unwritten, so
// kWritesZw describes a definition that fills z and w alone. The reader's source 2 is then pointed
// at those channels: byte 0 takes z (2) and the other three take w (3). Other definitions leave
// the instruction as it was.
void Kivo::RunKivoStagePassJ(IRInst* inst) const {
  constexpr uint32_t kWritesZw = 0x00000101;
  constexpr uint32_t kReadZwww = 0x03030302;
  if (!inst || inst->NumSources() < 2) return;
  IRInst* def = inst->GetSourceInst(2);
  if (def && def->info && (def->info->FlagByte(18) & 0x10) && def->GetWriteMask() == kWritesZw)
    inst->SetOperandSwizzle(2, kReadZwww);
}

void Kivo::CopyIlOpcodeTable() {
  // The seam's table is copied into the model's own array, so it is not needed after this call.
  if (seams && seams->ilOpcodeTable) std::memcpy(ilOpcodeTable, seams->ilOpcodeTable, sizeof ilOpcodeTable);
  else InstallIlTranslationTable(IlTableFamily::Kivo, *this);
}

const OpcodeCapRow* Kivo::GetStaticOpcodeCapTable(uint32_t* sizeBytes) {
  *sizeBytes = kIrOpcodeCount * sizeof(OpcodeCapRow);
  return KivoOpcodeCapTable();
}

// Callers use the seam straight after this call, so they depend on Fail not returning. A null `c`
// falls back to the compiler the model was built for.
void Kivo::Missing(uint32_t what, Compiler* c) const {
  Compiler* owner = c ? c : compiler;
  owner->Fail(kStatusInternal, what);
}

bool Kivo::IsLaterKivoGeneration() const {
  return generation == 3 || generation == 5 || generation == 6 || generation == 7 || generation == 8 ||
         generation == 11;
}

vliw::VliwGeneration Kivo::GetLowLevelAssemblerKind() const { return vliw::KivoEncoderGeneration(generation); }

// ---- Per-shader reset ----

void Kivo::BeginShader(Compiler* c) {
  // Slot and register 0 are real, so -1 stands for none yet. EmitKivoLoad and DeclareOutput raise
  // these marks with max, which works from -1 without a special case.
  highestExportSlot = -1;
  highestExportRegister = -1;
  exportAPresent = exportSPresent = exportAZeroChannel = exportASlot = exportSSlot = exportAChannelFlag = 0;
  exportMPresent = exportMSlot = exportMComponent = 0;
  exportNPresent = exportNSlot = exportCPresent = exportCSlot = 0;
  flagF5 = 0;
  assemblerCounters[0] = assemblerCounters[1] = 0;
  exportDSlot = -1;
  cfStackEntries = 0;
  fetchClauseWord = 0;
  systemValueFlag = indexedInputFlag = 0;
  geometryFlags = geometryWord = 0;
  outputFlag = 0;
  assemblerFlag = flagF3 = flagF4 = exportAKill = 0;
  exportMasks[0] = exportMasks[1] = 0;
  flagF1 = flagF2 = 0;
  std::memset(exportPairing, 0, sizeof exportPairing);
  std::memset(outputInsts, 0, sizeof outputInsts);
  assemblerWords[0] = assemblerWords[1] = 0;
  // Without a pixel-side descriptor this is 0.
  deferredBits = GetStageModeWord(c);

  for (uint16_t n : kShaderOptions) HwCapSet(n);
  // Generations 3, 5, 6 and 7 get the second group too.
  if (generation == 3 || generation == 5 || generation == 6 || generation == 7)
    for (uint16_t n : kLaterShaderOptions) HwCapSet(n);

  // A wave width the hardware does not have gets the 64-wide values, so the
  // granularity is never left at 0 for the output record to divide by.
  int32_t secondary = 1;
  switch (GetWavefrontSize(c)) {
    case 16: stackGranularity = 8; secondary = 2; break;
    case 32: stackGranularity = 8; break;
    default: stackGranularity = 4; break;
  }
  // CreateMachineAssembler picks these up by position, so the order is fixed. A wave of 64 gives
  // 1, 4, 4, 1, 2, 2, 0; a wave of 32 gives 1, 8, 8, 1, 2, 2, 0; a wave of 16 gives 1, 8, 8, 2, 2,
  // 2, 0.
  const int32_t params[7] = {1, stackGranularity, stackGranularity, secondary, 2, 2, 0};
  std::copy(std::begin(params), std::end(params), assemblerParams);

  HwLimits::BeginShader(c);
}

// ---- Stage descriptor answers ----

int32_t Kivo::GetDriverConst1(int32_t* dwordIndex, Compiler* c) {
  *dwordIndex = 128;
  // The dword index is set to 128 even when there is no descriptor; the -1 result is what tells
  // the caller that nothing is bound.
  const StageDescriptor* d = Current(c);
  return d ? d->driverConst[0] : -1;
}
int32_t Kivo::GetDriverConst2(Compiler* c) { return Current(c) ? Current(c)->driverConst[1] : -1; }
int32_t Kivo::GetDriverConst3(Compiler* c) { return Current(c) ? Current(c)->driverConst[2] : -1; }
int32_t Kivo::GetDriverConst4(Compiler* c) { return Current(c) ? Current(c)->driverConst[3] : -1; }
int32_t Kivo::GetDriverConst5(Compiler* c) { return Current(c) ? Current(c)->driverConst[4] : -1; }
int32_t Kivo::GetDriverConst6(Compiler* c) { return Current(c) ? Current(c)->driverConst[5] : -1; }
int32_t Kivo::GetDriverConst7(Compiler* c) { return Current(c) ? Current(c)->driverConst[6] : -1; }

int32_t Kivo::GetWavefrontSize(Compiler* c) {
  // A missing descriptor and a width of zero or less both count as 64. The result is therefore
  // positive, which the divisions in GetSharedTempCount and GetNumGprs rely on.
  const StageDescriptor* d = Current(c);
  return d && d->wavefront > 0 ? d->wavefront : 64;
}

// With a wave of 64 this is 768 / 64 / 2 + 32 = 38, or 40 on generation 3, where the bank is 1024.
int32_t Kivo::GetSharedTempCount(Compiler* c) { return GprBankSize(generation) / GetWavefrontSize(c) / 2 + 32; }

// A client word: held to the register file, so the budget arithmetic built
// on it stays within it.
int32_t Kivo::GetReservedRegsA(Compiler* c) {
  const StageDescriptor* d = Current(c);
  return d ? std::clamp(d->reservedRegisters, 0, 128) : 0;
}

// The mode word counts only while a vertex program (stage 0) is being compiled. Mode 1 here and
// mode 2 in IsVsFeedingHs exclude each other, so at most one of the two answers is true.
bool Kivo::IsVsExportShader(Compiler* c) {
  const StageDescriptor* d = Current(c);
  return d && d->vertexExportMode == 1 && CfgStage(c) == 0;
}
bool Kivo::IsVsFeedingHs(Compiler* c) const {
  const StageDescriptor* d = Current(c);
  return d && d->vertexExportMode == 2 && CfgStage(c) == 0;
}
bool Kivo::IsDsFeedingHs(Compiler* c) const {
  const StageDescriptor* d = Current(c);
  return d && d->domainExportMode == 2 && CfgStage(c) == 5;
}
bool Kivo::IsPsMode1(Compiler* c) const {
  const StageDescriptor* d = Current(c);
  return d && d->pixelMode == 1 && CfgStage(c) == 1;
}

// This and the two flags after it read the pixel-side descriptor, whichever stage is current,
// while the stage words below read the current one. A missing descriptor gives 0 or false.
uint32_t Kivo::GetStageModeWord(Compiler* c) const { return PixelSide(c) ? PixelSide(c)->stageMode : 0; }
bool Kivo::HasStageModeFlag(Compiler* c) const { return PixelSide(c) && PixelSide(c)->stageModeFlags != 0; }
bool Kivo::HasPixelDescriptorFlag(Compiler* c) const { return PixelSide(c) && PixelSide(c)->pixelDescriptorFlag != 0; }
int32_t Kivo::GetStageWordA(Compiler* c) const { return Current(c) ? Current(c)->stageWords[0] : 0; }
int32_t Kivo::GetStageWordB(Compiler* c) const { return Current(c) ? Current(c)->stageWords[1] : 0; }
int32_t Kivo::GetStageWordC(Compiler* c) const { return Current(c) ? Current(c)->stageWords[2] : 0; }

bool Kivo::UsesOutputStreams(Compiler* c) { return PixelSide(c) && PixelSide(c)->stream != 0; }
int32_t Kivo::GetStreamValue(Compiler* c) { return PixelSide(c) ? PixelSide(c)->streamValue : 0; }

namespace {

// Sides other than 0 and 2 have no descriptor, and the callers turn the null into 0.
const StageDescriptor* SideDescriptor(const Compiler* c, int32_t side) {
  if (side == 0) return HwLimits::VertexSideDescriptor(c);
  if (side == 2) return HwLimits::PixelSideDescriptor(c);
  return nullptr;
}

}  // namespace

int32_t Kivo::GetStageValueA(Compiler* c, int32_t side) {
  const StageDescriptor* d = SideDescriptor(c, side);
  return d ? d->stageValues[0] : 0;
}
int32_t Kivo::GetStageValueB(Compiler* c, int32_t side) { return GetStageValueA(c, side); }
int32_t Kivo::GetStageValueC(Compiler* c, int32_t side) {
  // A stored 130 gives 2 and a stored 100 gives -28. A missing descriptor gives 0, not -128.
  const StageDescriptor* d = SideDescriptor(c, side);
  // Client word: the subtraction wraps rather than overflows.
  return d ? static_cast<int32_t>(static_cast<uint32_t>(d->stageValues[1]) - 128u) : 0;
}

// ---- Stream-out table ----

uint32_t Kivo::GetStreamOutElementCount(Compiler* c) const {
  // The client's count is held to kStreamOutElementMax here, and the element lookups below take
  // their bound from this answer instead of the raw count.
  const StageDescriptor* d = PixelSide(c);
  return d ? std::min(d->streamOutCount, kStreamOutElementMax) : 0;
}

namespace {

const StreamOutElement* Element(const Kivo& chip, uint32_t i, Compiler* c) {
  // The count is 0 when there is no pixel-side descriptor, so an index that passes this test also
  // proves the descriptor exists, and the next line can use it without a null check.
  if (i >= chip.GetStreamOutElementCount(c)) return nullptr;
  return &HwLimits::PixelSideDescriptor(c)->streamOut[i];
}

}  // namespace

uint32_t Kivo::GetStreamOutElementRegister(uint32_t i, Compiler* c) const {
  const StreamOutElement* e = Element(*this, i, c);
  // Zero is also a value a real element can hold. A caller that must tell the two apart has to
  // compare the index with GetStreamOutElementCount first.
  return e ? e->outputRegister : 0;
}
uint32_t Kivo::GetStreamOutElementWord1(uint32_t i, Compiler* c) const {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->dwordOffset : 0;
}
uint32_t Kivo::GetStreamOutElementWord2(uint32_t i, Compiler* c) const {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->buffer : 0;
}
uint32_t Kivo::GetStreamOutElementWord3(uint32_t i, Compiler* c) const {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->componentMask : 0;
}
uint32_t Kivo::GetStreamOutElementStream(uint32_t i, Compiler* c) const {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->stream : 0;
}
uint32_t Kivo::GetStreamBufferWord(uint32_t i, Compiler* c) const {
  const StageDescriptor* d = PixelSide(c);
  return d && i < 4 ? d->streamBuffers[i] : 0;
}
bool Kivo::HasStreamOutRegister(uint32_t key, Compiler* c) {
  // With no descriptor `n` is 0 and the loop body, which uses the descriptor unchecked, does not
  // run.
  const uint32_t n = GetStreamOutElementCount(c);
  for (uint32_t i = 0; i < n; ++i)
    if (PixelSide(c)->streamOut[i].outputRegister == key) return true;
  return false;
}

void Kivo::ApplyInterpolationFlags(CFG* cfg) {
  const StageDescriptor* d = PixelSide(compiler);
  if (!cfg || !d) return;
  // Bits 0x8, 0x4 and 0x2 are ranked and only the highest one present takes effect, while 0x20 is
  // independent. A word of 0x2C therefore sets 0x100000 and 0x20000000 but not 0x200000.
  // FixPixelFlags later tests that 0x200000 flag, so this has to run before it.
  const uint32_t w = d->interpolationFlags;
  if (w & 0x8) cfg->flags[0] |= 0x100000;
  else if (w & 0x4) cfg->flags[0] |= 0x200000;
  else if (w & 0x2) cfg->flags[0] |= 0x20000;
  if (w & 0x20) cfg->flags[0] |= 0x20000000;
}

// ---- Simple answers ----

bool Kivo::IsOpcodeCapFlag8(IRInst* inst) {
  // A null instruction becomes an opcode one past the last row, which the range test below turns
  // into false. The static table answers while the model's own pointer is not yet set.
  const uint32_t op = inst ? inst->Opcode() : kIrOpcodeCount;
  const OpcodeCapRow* rows = capTable ? capTable : KivoOpcodeCapTable();
  return op < kIrOpcodeCount && (rows[op].words[0] & kCapScalarOnly);
}

// For the token 0x05120000 a nonzero flag reads four bits from bit 24 and gives 5; a zero flag
// reads the byte at bit 16 and gives 18.
int32_t Kivo::GetSamplerIdFromToken(int32_t flag, uint32_t token) {
  return flag ? static_cast<int32_t>((token >> 24) & 0xf) : static_cast<int32_t>((token >> 16) & 0xff);
}

void Kivo::MarkOutputIndex(int32_t index, int32_t) {
  // The range test also keeps the shift defined, since shifting a 32-bit value by 32 or more, or
  // by a negative count, is not. Index 5 sets 0x20.
  if (index >= 0 && index < 32) writtenOutputMask |= 1u << index;
}

// Only the eight output slots have a place in the table.
void Kivo::RecordOutputInst(IRInst* inst) {
  if (!inst) return;
  const int32_t slot = inst->ops[0].number;
  if (slot >= 0 && slot < kKivoOutputSlots) outputInsts[slot] = inst;
}

void Kivo::RenumberOutputSlots(CFG* cfg) {
  // Works on the table RecordOutputInst fills, so it is useful only after the outputs are recorded
  // and before BeginShader empties the table again.
  if (!cfg || !IsExtendedRevision()) return;
  RenumberRecordedOutputs(cfg, outputInsts, kKivoOutputSlots);
}

// Replicates one channel into all four positions: y for kind 86, w for kind 88 and x for other
// kinds. The return value is 0 in each case.
int32_t Kivo::GetChannelPattern(uint32_t* swizzle, int32_t kind, Compiler*) {
  *swizzle = kind == kKindPatternV ? 0x01010101u : kind == kKindPatternX ? 0x03030303u : 0u;
  return 0;
}

bool Kivo::HasFeatureR() { return generation == 3 || generation == 5 || generation == 6 || generation == 7; }

// The factor is two pi, so on the generations that need it 0.25 becomes about 1.5708; the others
// take the value unscaled.
float Kivo::ToTrigArgument(float x) { return IsKivoGen3or5() ? x * 6.2831855f : x; }

int32_t Kivo::GetChannelDefault(int32_t component, Block*) { return component >= 3 && component <= 5 ? 1 : 0; }

uint32_t* Kivo::GetSwizzleForIndex(uint32_t* swizzle, int32_t component, int32_t) {
  // Components 0 to 2 select x, y and w, and 3 to 5 select x, y and z. Values outside the table
  // read x.
  static constexpr uint32_t kBySlot[6] = {0x00000000, 0x01010101, 0x03030303, 0x00000000, 0x01010101, 0x02020202};
  *swizzle = component >= 0 && component < 6 ? kBySlot[component] : 0;
  return swizzle;
}

int32_t Kivo::GetSystemValueSwizzleA(uint32_t* swizzle, Compiler* c) {
  // The flag stays set until the next BeginShader. Stage 4 reads x, stage 5 reads w, and the rest,
  // including a compiler without a CFG, read z.
  systemValueFlag = 1;
  const int32_t stage = CfgStage(c);
  *swizzle = stage == 4 ? 0u : stage == 5 ? 0x03030303u : 0x02020202u;
  return 0;
}

int32_t Kivo::GetSystemValueSwizzleB(uint32_t* swizzle, Compiler*) {
  *swizzle = 0x03030303;
  return 0;
}

uint32_t Kivo::GetExportOpcode(Compiler* c) {
  return IsVsExportShader(c) || IsDsExportShader(c) ? IrOp::IrExportRing : IrOp::IrExportFloat;
}

int32_t Kivo::MarkInputIndexed(int32_t* out) {
  indexedInputFlag = 1;
  *out = 0;
  return 0;
}

void Kivo::GetInputSwizzle(uint8_t out[4], bool flag) const {
  static constexpr uint8_t kXyzw[4] = {0, 1, 2, 3};
  static constexpr uint8_t kZxyw[4] = {2, 0, 1, 3};
  static constexpr uint8_t kYzxw[4] = {1, 2, 0, 3};
  // Generations 8 and 11 use the identity for a false flag, the others for a true one. The two
  // rotations undo each other, and w stays in place in all three orders.
  const uint8_t* pick = generation == 8 || generation == 11 ? (flag ? kZxyw : kXyzw) : (flag ? kXyzw : kYzxw);
  std::memcpy(out, pick, 4);
}

bool Kivo::GetStageWordD(int32_t, int32_t usageCode) const {
  // The same four numbers, as component kinds, are the ones EmitKivoLoad leaves out of
  // highestExportSlot.
  return !(usageCode == 4 || usageCode == 19 || usageCode == 20 || usageCode == 21);
}

bool Kivo::CanSpillViaScratch(IRInst* inst) {
  // Only a scratch load on a generation without HasFeatureR can be refused. It then needs both
  // flag bit 0x08000000 and a constant in the channel its address operand reads first.
  if (!inst || inst->Opcode() != IrOp::IrScratchLoad || HasFeatureR()) return true;
  if (!(flagWord & 0x08000000u)) return false;
  // The address must be a constant the hardware can take from the literal.
  const IRInst* address = inst->GetSourceInst(2);
  return HasConstComponent(address, inst->GetOperandSwizzleByte(2, 0));
}

bool Kivo::CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler* c) {
  const OpcodeCapRow* rows = capTable ? capTable : KivoOpcodeCapTable();
  if (opcode == IrOp::IrFREXP64) return false;
  // An opcode beyond the table is not looked up; it goes on to the base check, which has the last
  // word on the shift amount.
  if (opcode < kIrOpcodeCount && (rows[opcode].words[0] & kCapNoShift)) return false;
  return HwLimits::CanApplyOutputShift(shift, opcode, c);
}

bool Kivo::CanApplyClamp(uint32_t opcode, int32_t) {
  const OpcodeCapRow* rows = capTable ? capTable : KivoOpcodeCapTable();
  if (opcode == IrOp::IrFREXP64) return false;
  // An opcode beyond the table has no row to refuse it, so the answer is true.
  return !(opcode < kIrOpcodeCount && (rows[opcode].words[0] & kCapNoClamp));
}

// ---- Register files ----

int32_t Kivo::GetNumGprs(Compiler* c) {
  // Takes the client's budget less the shared temporaries, holds some back for groups with
  // barriers, divides by the waves in a group and caps the result at 128 less the reserved
  // registers. For example, with a budget of 256, no shared temporaries, 256 threads in waves of
  // 64, a barrier, no LDS and a bank of 768: b is 4, l is 3, and (256 - 3) / 4 gives 63.
  const StageRecord* stage = CurrentStageRecord(c);
  const CFG* cfg = c ? c->cfg : nullptr;
  // Client words: 64-bit arithmetic, so no budget or size wraps around.
  int64_t r = static_cast<int64_t>(stage ? stage->registerBudget : 0) - (cfg ? cfg->sharedTempCount : 0);
  const int64_t w = GetWavefrontSize(c);
  const int64_t threads = cfg ? std::max<int64_t>(cfg->groupSizeProduct, 0) : 0;
  // Waves per thread group, rounded up: 65 threads in waves of 64 need 2. No CFG or no threads
  // gives 0.
  const int64_t b = (threads + w - 1) / w;
  // A group that fits in one wave, or a chip with HasFeatureC, holds nothing back for barriers.
  if (!HasFeatureC() && cfg && (cfg->barrierInst || cfg->barrierBlockCount != 0) && b > 1) {
    int64_t l = 1;
    const int64_t h = GetScratchLimit();
    // LDS used by a whole group, counted over full waves: 16 per thread in 4 waves of 64 is 4096.
    const int64_t f = static_cast<int64_t>(cfg->ldsSizePerThread) * b * w;
    // When the group's LDS exceeds the limit, or ldsSharingMode is positive, l keeps its starting
    // value of 1.
    if (h >= f && cfg->ldsSharingMode <= 0) {
      // The number of groups the bank has room for, further limited by how many fit in LDS: 768 /
      // 64 / 4 is 3, and a limit of 8192 with 4096 per group lowers that to 2. With 16 waves the
      // first quotient is already 0 and nothing is held back.
      l = GprBankSize(generation) / w / b;
      if (f > 0) l = std::min(l, h / f);
    }
    r -= l;
  }
  // Skipped when there are no threads to count, where b is 0 and the division would be undefined.
  if (b > 0) r /= b;
  const int64_t cap = 128 - static_cast<int64_t>(GetReservedRegsA(c)) - GetReservedRegsC(c);
  const int64_t n = std::min(cap, r);
  // Reached when the shared temporaries use up the budget, when the division leaves less than one
  // register, or when the reserved registers take the full 128.
  if (n <= 0) c->Fail(3, 0xffffffffu);
  return static_cast<int32_t>(n);
}

void Kivo::GetRegisterPools(int32_t* record, Compiler* c) {
  record[0] = GetNumGprs(c);
  record[1] = 0;
  record[2] = GetReservedRegsA(c);
  record[3] = GetReservedRegsC(c);
}

// With 100 general registers and 4 reserved ones the record reads 0, -1, 100, 104: the reserved
// registers follow directly after the general ones.
int32_t* Kivo::GetRegisterBounds(int32_t* record, Compiler* c) {
  const int32_t n = GetNumGprs(c);
  record[0] = 0;
  record[1] = -1;
  record[2] = n;
  record[3] = n + GetReservedRegsA(c);
  return record;
}

int32_t Kivo::AllocateInternalConst(int32_t kind, int32_t flag, int32_t fallback, bool noFail, Compiler* c) {
  // Kind 13 without flag 1 gets the caller's fallback back and uses up no slot.
  if (kind == 13 && flag != 1) return fallback;
  return HwLimits::AllocateInternalConst(kind, flag, fallback, noFail, c);
}

// ---- Inline constants ----

bool Kivo::MatchInlineConstant(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, int32_t) {
  return MatchInlineConstantCode(literal, outCode, swizzle, kInlineBits, std::size(kInlineBits), kPlainLiteral);
}

IRInst* Kivo::FindReplicatedSource(CFG* cfg, const uint32_t* literal, uint32_t swizzle) {
  return FindReplicatedLiteral(cfg, literal, swizzle);
}

void Kivo::RegisterConstantValues(Compiler* c) {
  static constexpr float kValues[] = {-1.0f, -0.5f, 0.5f, 0.0f, 1.0f, 2.0f, 4.0f};
  if (!seams || !seams->constantValue) Missing(kSeamConstants, c);
  // Values travel as their IEEE bit patterns; -0.5f goes over as 0xBF000000.
  for (float v : kValues) seams->constantValue(FloatBits(v), c);
}

void Kivo::RegisterInlineConstants(Compiler* c) {
  if (!seams || !seams->inlineConstantValue) Missing(kSeamConstants, c);
  for (float v : {0.0f, 1.0f}) OnInlineConstantRegistered(seams->inlineConstantValue(FloatBits(v), c), c);
}

// ---- Pixel exports ----

bool Kivo::AppendPixelExport(int32_t reg, int32_t kind, int32_t value, int32_t notFlag, int32_t e, int32_t f,
                             int32_t g, uint32_t mask, int32_t third, const uint8_t types[4]) {
  // The list and its counter are shared with AppendDeclaredInputDescriptor. A full list is left
  // unchanged and reported as false, and a negative counter is refused before it can be used as an
  // index.
  if (pixelExportCount < 0 || pixelExportCount >= kKivoPixelExportMax) return false;
  FillPixelExportDescriptor(pixelExports[pixelExportCount++], reg, kind, value, notFlag, e, f, g, mask, third, types);
  return true;
}

bool Kivo::AppendDeclaredInputDescriptor(int32_t a, int32_t value, int32_t reg, const uint8_t maskBytes[4]) {
  if (pixelExportCount < 0 || pixelExportCount >= kKivoPixelExportMax) return false;
  FillDeclaredInputDescriptor(pixelExports[pixelExportCount++], a, value, reg, maskBytes);
  return true;
}

void Kivo::DeclareOutput(const int32_t* v, CFG* cfg) {
  if (!v || !cfg) return;
  // Word 7 is the mask, word 8 the third value, and word 9 packs four type bytes, so the caller
  // must pass at least ten words. Words 3 to 6 matter to the pixel stage alone.
  const int32_t reg = v[0], kind = v[1], value = v[2];
  const auto mask = static_cast<uint32_t>(v[7]);
  const int32_t third = v[8];
  uint8_t types[4];
  std::memcpy(types, &v[9], 4);
  switch (cfg->stage) {
    case 1:
      AppendPixelExport(reg, kind, value, v[3], v[4], v[5], v[6], mask, third, types);
      return;
    case 0:
    case 4:
    case 5:
      // In stages 0, 4 and 5 the descriptor is added in each case, but the register mark moves
      // only for a shader that IsVsExportShader or IsDsExportShader accepts.
      AppendExportDescriptor(static_cast<uint32_t>(reg), kind, value, mask, third);
      if (IsVsExportShader(compiler) || IsDsExportShader(compiler))
        highestExportRegister = std::max(highestExportRegister, reg);
      return;
    default:
      AppendExportDescriptor(static_cast<uint32_t>(reg), kind, value, mask, third);
      highestExportRegister = std::max(highestExportRegister, reg);
      return;
  }
}

void Kivo::RecordOutputUse(int32_t stream, int32_t usage, int32_t reg, int32_t mask, Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  // Outputs of streams other than 0 are not declared.
  if (stream != 0 || !cfg) return;
  const int32_t values[11] = {reg, usage, reg, static_cast<int32_t>(kIdentitySwizzle), mask, reg,
                              static_cast<int32_t>(kIdentitySwizzle)};
  DeclareOutput(values, cfg);
}

void Kivo::NoteExportA(const IRInst* inst, int32_t slot) {
  exportAPresent = 1;
  exportASlot = slot;
  // A kill instruction leaves the channel flag as an earlier export set it; otherwise the latest
  // export decides it.
  if (inst->TestFlag(1)) exportAKill = 1;
  else exportAChannelFlag = inst->TestFlag(0) ? 0 : 1;
  // Looks at byte 2 of the result's swizzle word: 0x01000101 sets the mark and 0x01010101 does
  // not. Once set, it lasts until BeginShader.
  if (((inst->ops[0].swizzle >> 16) & 0xff) == 0) exportAZeroChannel = 1;
}

void Kivo::EmitKivoLoad(IRInst* inst, Compiler*) {
  if (!inst) return;
  // Emits nothing: it sorts the written channels by component kind and notes the result register
  // as the slot for that kind. Later loads of the same kind overwrite the slot noted before.
  const int32_t a = inst->ops[0].number;
  for (uint32_t i = 0; i < 4; ++i) {
    // A mask byte of 1 means the channel is not written.
    if (inst->GetWriteMaskByte(i) == 1) continue;
    switch (GetComponentKind(inst, i)) {
      case 0:
      case 10:
        NoteExportA(inst, a);
        break;
      case 4:
        exportDSlot = a;
        // `continue` goes to the next channel and so skips the update of highestExportSlot at the
        // end of the loop, while `break` leaves just the switch and reaches it. The choice decides
        // which kinds count toward the highest slot.
        continue;
      case 9:
      case 17:
        exportMPresent = 1;
        exportMSlot = a;
        // If several channels have this kind, the last one wins.
        exportMComponent = static_cast<int32_t>(i);
        break;
      case 18:
        exportSPresent = 1;
        exportSSlot = a;
        break;
      case 19:
      case 20:
        exportCPresent = 1;
        exportCSlot = a;
        continue;
      case 21:
        exportNPresent = 1;
        exportNSlot = a;
        continue;
      default:
        break;
    }
    highestExportSlot = std::max(highestExportSlot, a);
  }
}

// ---- Shared with the later families ----

int32_t Kivo::GetBlockCost(Block* block) {
  if (!block) return 0;
  // Instructions with unit bit 0x20 count one apiece, those with 0x80 count by written channels,
  // and one with both bits counts in both sums.
  int32_t count = 0;
  int32_t channels = 0;
  for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
    if (!inst->TestFlag(0) || !inst->info) continue;
    const uint8_t units = inst->info->FlagByte(16);
    if (units & 0x20) ++count;
    if (units & 0x80) channels += static_cast<int32_t>(NumWrittenChannels(inst));
  }
  // Four written channels weigh as much as one instruction, rounded down: 5 instructions and 10
  // channels cost 5 + 2 = 7.
  return count + channels / 4;
}

bool Kivo::NeedsExportSlot(CFG* cfg, Compiler* c) {
  if (!cfg) return false;
  // A vertex program needs the slot unless it is an export or local shader, and a stage 5 program
  // unless it is an export shader; other stages do not.
  if (cfg->stage == 0) return !IsVsExportShader(c) && !IsVsLocalShader(c);
  if (cfg->stage == 5) return !IsDsExportShader(c);
  return false;
}

bool Kivo::EmitDefaultPosition(IRInst* output, CFG* cfg, Compiler* c) {
  return EmitDefaultPositionExport(this, output, cfg, c);
}

bool EmitDefaultPositionExport(HwLimits* chip, IRInst* output, CFG* cfg, Compiler* c) {
  // The result says whether a position is needed, not whether one was made here: an output that
  // already exists also returns true, with nothing added.
  const bool result = chip->NeedsExportSlot(cfg, c);
  if (!result || output) return result;
  // The move goes into the block that leads to the exit, so there must be one; an exit without a
  // predecessor fails the compile.
  Block* tail = cfg->exit ? cfg->exit->Predecessor(0) : nullptr;
  if (!tail) c->Fail(kStatusInternal, kKindPosition);
  IrBuilder build(c);
  build.SetInsertPoint(tail);
  IRInst* move = build.Create(IrOp::IrMovFloat);
  build.SetResultLocation(move, 0, kKindPosition);
  build.SetWriteMask(move, 0);
  // The default position is (0, 0, 0, 1), and the mask of 0 set above writes all four channels.
  const TypedValue position[4] = {{kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, 0},
                                  {kValueFloat, FloatBits(1.0f)}};
  build.SetSourceLiteral(move, 1, position);
  // Recording the move here lets later code find it as the program's position output.
  cfg->special[kSlotPosition] = move;
  return result;
}

IRInst* DeclareLiteralBuffer(HwLimits* chip, IRInst*& cached, Compiler* c) {
  constexpr uint32_t kKindConstBuffer = 65;
  // The cache belongs to the caller, who has to clear it for a new CFG; otherwise the declaration
  // of the previous program would be returned. It is left unset when there is no entry block, so a
  // later call can try again.
  if (cached) return cached;
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->entry) return nullptr;
  const int32_t id = chip->GetLiteralCbId(c);
  if (id < 0) c->Fail(kStatusInternal, 0xFFFFFFFFu);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  IRInst* decl = build.Create(IrOp::IrMemInit);
  build.SetResult(decl, VregFindOrCreate(c, kKindConstBuffer, id, 0), kWriteAll);
  decl->OpWord(kWordConstBuffer) = static_cast<uint32_t>(id);
  cached = decl;
  return decl;
}

void Kivo::FixPixelFlags(CFG* cfg) {
  // This flag is the one ApplyInterpolationFlags sets for bit 0x4 of the descriptor word. Programs
  // without it need no seam at all.
  if (!cfg || !(cfg->flags[0] & 0x200000u)) return;
  if (!seams || !seams->replicateIndexedInputs) Missing(kSeamReplicateInputs, cfg->compiler);
  seams->replicateIndexedInputs(cfg);
}

void Kivo::RunCfgPassA(CFG* cfg) {
  // Unlike FixPixelFlags, this needs the seam for every program, and a null CFG is handed on to
  // it.
  if (!seams || !seams->assignInputRegisters) Missing(kSeamInputRegisters, cfg ? cfg->compiler : nullptr);
  seams->assignInputRegisters(cfg);
}

void Kivo::PlaceLoads(CFG* cfg) { PlaceEntryLoads(this, cfg); }

void PlaceEntryLoads(HwLimits* chip, CFG* cfg) {
  if (!cfg || !cfg->entry) return;
  // The search moves upward and does not return to lower registers. Starting at 1 with registers 1
  // and 3 taken, three loads get 2, 4 and 5.
  int32_t r = chip->GetMinGprsVertex();
  for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst)) {
    // Loads whose destination is already fixed keep their register, so running this twice does not
    // move them.
    if (!inst->TestFlag(0) || inst->Opcode() != IrOp::IrLoad || (inst->flags[0] & kInstFixedDest)) continue;
    // Past the pool nothing is free: the register is taken as it stands.
    while (cfg->freeRegisters && r < static_cast<int32_t>(cfg->freeRegisters->bitCount) &&
           !BitVectorTest(cfg->freeRegisters, static_cast<uint32_t>(r)))
      ++r;
    cfg->MarkRegisterUsed(r);
    inst->ops[0].number = r;
    inst->flags[0] |= kInstFixedDest;
    ++r;  // taken now, whether or not the CFG keeps a free set
  }
}

// ---- Bodies that other parts of the compiler bring ----

// The family's VLIW assembler, told this chip's answers for the words it
// writes; a registered body takes its place (tests).
MachineAssembler* Kivo::CreateMachineAssembler(Compiler* c) {
  // The seam is asked first because it can work without the capability table that the next check
  // demands.
  if (seams && seams->createMachineAssembler) return seams->createMachineAssembler(this, c);
  if (!capTable) Missing(kSeamMachineAssembler, c);
  // Images of an earlier attempt that no record took are not this one's.
  ReleaseUnclaimedCode(c);
  // The target, shader info and statistics live in arena 0 and are not freed one by one, so they
  // and the assemblerTarget pointer kept below last as long as that arena.
  c->EnsureArena(0);
  Arena* arena = c->arenas[0];
  auto* target = ArenaMake<vliw::TovanTarget>(arena);
  auto* shader = ArenaMake<vliw::TovanShaderInfo>(arena);
  auto* stats = static_cast<int32_t*>(ArenaAlloc(arena, sizeof(int32_t) * vliw::kStatCount));
  target->encoder = vliw::CreateLowLevelAssem(c, GetLowLevelAssemblerKind(), capTable, kIrOpcodeCount);
  target->generationIndex = generation;
  target->capTable = capTable;
  target->capRows = kIrOpcodeCount;
  // Raised to at least 0 before the conversion, since -1 would turn into 4294967295 as unsigned.
  target->isaVariant = static_cast<uint32_t>(std::max(GetIsaVariant(c), 0));
  target->megaFetch = true;
  target->fetchClauseLimit = GetClauseLimitA();
  target->waveSize = GetWavefrontSize(c);
  target->vsExportShader = IsVsExportShader(c);
  target->vsLocalShader = IsVsLocalShader(c);
  target->dsExportShader = IsDsExportShader(c);
  // GetNumGprs can itself fail the compile when no register is left.
  target->gprCount = GetNumGprs(c);
  target->clauseTemps = GetReservedRegsA(c);
  target->transUnit = true;
  target->hasFetchShaderCall = false;
  // The later generations synchronise a group with one ALU word; their
  // fences carry no thread id for the wave-counter barrier.
  target->aluGroupBarrier = HasFeatureC();
  target->stackElements = std::max(GetStageWordB(c), 0);
  // The stream-out declarations the exports and the copy program write.
  target->streamOutKnown = true;
  target->streamOutCount = GetStreamOutElementCount(c);
  // A nonzero count implies a pixel-side descriptor, so it may be used unchecked here.
  target->streamOut = target->streamOutCount != 0 ? HwLimits::PixelSideDescriptor(c)->streamOut : nullptr;
  // BeginShader's stack parameters: entries per push, per element, per loop
  // and per call, the extra entries with and without a nested push, and the
  // fixed extra entries.
  if (assemblerParams[1] > 0) {
    target->entriesPerPush = assemblerParams[0];
    target->stackEntriesPerElement = assemblerParams[1];
    target->entriesPerLoop = assemblerParams[2];
    target->entriesPerCall = assemblerParams[3];
    target->extraEntriesWithFlag = assemblerParams[4];
    target->extraEntriesWithoutFlag = assemblerParams[5];
    target->fixedExtraEntries = assemblerParams[6];
  }
  shader->stageKind = c->cfg ? c->cfg->stage : 0;
  shader->registerBudget = target->gprCount;
  // In the pixel stage the list already holds the exports DeclareOutput appended, which clearing
  // it would lose.
  if (shader->stageKind != 1) {
    // Outside the pixel stage the list holds the declared inputs, which each
    // attempt records anew.
    pixelExportCount = 0;
    // The callback captures this model, so the model has to outlive the shader info.
    shader->declareInput = [this](int32_t input, int32_t reg, const uint8_t maskBytes[4]) {
      AppendDeclaredInputDescriptor(0, input, reg, maskBytes);
    };
  }
  assemblerTarget = target;
  return vliw::CreateTovanProgramAssembler(c, target, shader, stats);
}

void Kivo::EmitInputFetch(CFG* cfg, Block* block, const uint32_t* ilOperand, int32_t* outRegister,
                          int32_t* outIlType) {
  // The last argument keeps vertex programs on the projection path too.
  EmitAddressedInputFetch(cfg ? cfg->compiler : compiler, cfg, block, ilOperand, outRegister, outIlType, false);
}

// An input addressed through an address register: the address (plus the
// immediate offset) projected through a TBI register into a temporary the
// caller reads as `r`; with `vertexFromScratch` a vertex shader reads it
// from the vertex-input scratch buffer at that address instead (13 unless
// its inputs are declared to be copied there).
void EmitAddressedInputFetch(Compiler* c, CFG* cfg, Block* block, const uint32_t* ilOperand, int32_t* outRegister,
                             int32_t* outIlType, bool vertexFromScratch) {
  constexpr uint32_t kCfgAddressedInput = 32, kCfgAddressedVertexInput = 8;
  constexpr uint32_t kIlTypeTemporary = 4;
  constexpr uint32_t kReadX = 0;
  if (!cfg || !block || !ilOperand) c->Fail(kStatusInternal, 0xffffffffu);
  IlOperandPart parts[2];
  DecodeILOperand(ilOperand, parts);
  const uint32_t* address = parts[0].address;
  if (!address) c->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
  // The address word and its modifier, or 0 for none, are laid side by side because the calls
  // below expect them as consecutive words. Bit 22 of the first word says whether the second one
  // counts.
  const uint32_t addressToken[2] = {address[0], parts[0].addressModifier ? *parts[0].addressModifier : 0};
  const uint32_t words = (address[0] >> 22 & 1) ? 2 : 1;
  cfg->flags[0] |= cfg->stage == 0 ? kCfgAddressedVertexInput : kCfgAddressedInput;

  IrBuilder build(c);
  build.SetInsertPoint(block);
  VRegInfo* t = FreshTemporary(c);
  VRegInfo* u = FreshTemporary(c);
  VRegInfo* n = VregFindOrCreate(c, RegKindForILToken(c, addressToken, words), ILRegisterNumber(address[0], c), 0);
  IRInst* first;
  // An immediate offset is added as an integer in all four channels; without one a plain move
  // fills the same temporary, so the code after this need not care which was used.
  if (parts[0].hasIndex) {
    first = build.Create(IrOp::IrAddInt);
    const TypedValue k{kValueInt, static_cast<uint32_t>(parts[0].index)};
    const TypedValue offset[4] = {k, k, k, k};
    build.SetSourceLiteral(first, 2, offset);
  } else {
    first = build.Create(IrOp::IrMovFloat);
  }
  build.SetResult(first, t, kWriteAll);
  build.SetSourceReg(first, 1, {n, kIdentitySwizzle});
  uint8_t identity[4] = {0, 1, 2, 3};
  ApplyILSourceModifiers(cfg, identity, addressToken, 1, first);
  // The caller learns of `u` before it is written; both paths below put their result there.
  if (outRegister) *outRegister = u->number;
  if (outIlType) *outIlType = static_cast<int32_t>(kIlTypeTemporary);

  if (vertexFromScratch && cfg->stage == 0) {
    // The buffer the vertex inputs are copied to; it stays in memory. Only
    // inputs declared to go there are copied: otherwise there is nothing
    // to read.
    InputLayoutState& layout = cfg->inputLayout;
    // Passes only when the bits of kInputVertexDeclared are all set apart from
    // kInputVertexInRegisters, which must be clear. Undeclared inputs and inputs kept in registers
    // both fail.
    if ((layout.flags & kInputVertexDeclared) != (kInputVertexDeclared & ~kInputVertexInRegisters))
      c->Fail(kStatusInternal, kKindScratchBuffer);
    // Allocated on first use and kept in the layout, so later fetches of the same program read the
    // same buffer.
    if (layout.vertexInputScratch < 0) {
      layout.vertexInputScratch = cfg->AllocScratchBuffer();
      // The mask has 32 bits, so a higher buffer number has no bit to set and the shift would be
      // undefined.
      if (layout.vertexInputScratch < 32) cfg->keptScratchBuffers |= 1u << layout.vertexInputScratch;
    }
    IRInst* load = build.Create(IrOp::IrScratchLoad);
    build.SetResult(load, u, kWriteAll);
    build.SetSourceReg(load, 1, {VregFindOrCreate(c, kKindScratchBuffer, layout.vertexInputScratch, 0)});
    build.SetSourceReg(load, 2, {t, kReadX});
    return;
  }
  IRInst* projection = build.Create(IrOp::IrProjection);
  build.SetResultLocation(projection, TakeFreshNumber(c), kKindTbi);
  build.SetSourceReg(projection, 1, {t, kReadX});
  IRInst* move = build.Create(IrOp::IrMovFloat);
  build.SetResult(move, u, kWriteAll);
  // Names the same number and kind the projection was given above, which is what ties the two
  // instructions together.
  move->SetOperandNumKindRaw(1, projection->ops[0].number, kKindTbi);
  move->SetOperandSwizzle(1, kIdentitySwizzle);
}

// Once per CFG the preloaded fetch inputs; every call a projection of the
// fetch address into a TBI register and its copy into channel x of the
// destination the vertex fetch reads.
void Kivo::EmitFetchSetup(CFG* cfg, Block* block, const uint32_t* ilOperand, int32_t, int32_t value,
                          int32_t destNumber, int32_t destIlType, int32_t mode) {
  Compiler* c = cfg ? cfg->compiler : compiler;
  // Has to be read before the preload, which may set fetchSetupInst; afterwards the first call
  // could not be told from later ones.
  const bool fresh = cfg && !cfg->fetchSetupInst;
  PreloadFetchInputs(cfg, mode, c);
  // The copies read the vertex offsets the hardware leaves in the system
  // input registers: bound, their reads keep those registers' values.
  if (fresh && cfg->fetchSetupInst && cfg->regTable) {
    std::vector<IRInst*> merges{cfg->fetchSetupInst};
    // The list grows while it is walked, as nested merges are appended, so the loop uses an index
    // and asks for the size again each time. An iterator would be invalidated by push_back.
    for (size_t m = 0; m < merges.size(); ++m)
      for (int32_t k = 1; k <= merges[m]->sourceCount; ++k) {
        IRInst* s = merges[m]->GetSourceInst(static_cast<uint32_t>(k));
        if (!s) continue;
        if (s->Opcode() == IrOp::IrMerge) merges.push_back(s);
        else if (s->Opcode() == IrOp::IrMovFloat) BindOperandRegisters(cfg, s);
      }
  }
  if (!block || !ilOperand) c->Fail(kStatusInternal, 0xffffffffu);
  // Byte 0 of the projection word: the fetch input it selects; byte 1 marks
  // a fetch projection.
  constexpr uint32_t kFetchProjectionMark = 1u << 8;
  constexpr uint32_t kWriteX = 0x01010100;
  const uint32_t token = ilOperand[0];
  // The number of token words to read: one, one more for bit 22, and one more when the two bits
  // from 23 hold 1. A token of 0x00C00000 gives 3.
  const uint32_t available = 1 + (token >> 22 & 1) + ((token >> 23 & 3) == 1 ? 1 : 0);
  IrBuilder build(c);
  build.SetInsertPoint(block);
  IRInst* projection = build.Create(IrOp::IrProjection);
  build.SetResultLocation(projection, TakeFreshNumber(c), kKindTbi);
  projection->SetOperandNumKindRaw(1, ILRegisterNumber(token, c), RegKindForILToken(c, ilOperand, available));
  uint8_t identity[4] = {0, 1, 2, 3};
  ApplyILSourceModifiers(cfg, identity, ilOperand, 1, projection);
  // A value of 3 gives 0x105: input 5 in byte 0 and the mark in byte 1. The mask keeps a large
  // value from running into the mark.
  projection->OpWord(9) = (static_cast<uint32_t>(value + 2) & 0xffu) | kFetchProjectionMark;
  // The file the index selects from starts at the first preloaded register.
  projection->regInfoWord = static_cast<uint32_t>(value + 2);
  // The selection reads the preloaded file: the copies into it stay, ahead of it.
  if (cfg->fetchSetupInst) build.AppendSource(projection, cfg->fetchSetupInst, kIdentitySwizzle);
  // Mask 0x01010100 writes x alone, so the other channels of the destination keep what they held.
  IRInst* move = build.Create(IrOp::IrMovFloat);
  build.SetResultLocation(move, destNumber, RegKindForILType(c, static_cast<uint32_t>(destIlType)));
  build.SetWriteMask(move, kWriteX);
  move->SetOperandNumKindRaw(1, projection->ops[0].number, kKindTbi);
  move->SetOperandSwizzle(1, 0);
}

// A source reading one known constant channel reads the shared constant
// register holding that value instead.
bool Kivo::FoldOperand(IRInst* inst, int32_t source, uint32_t* ignore, Compiler* c) {
  constexpr uint32_t kKnownOutside = 1;  // a value type the register cannot hold
  constexpr uint32_t kKindEncoded = 55;   // `ENC`
  constexpr uint32_t kSharedConstResource = 4;
  CFG* cfg = c ? c->cfg : nullptr;
  // Sources count from 1, as operand 0 is the result.
  if (!inst || !cfg || !cfg->entry || source < 1 || source > inst->NumSources()) return false;
  const auto a = static_cast<uint32_t>(source);
  IRInst* def = inst->GetSourceInst(a);
  if (!def) return false;
  const uint32_t swizzle = inst->GetOperand(a)->swizzle;
  // A nonzero byte in the ignore word drops that position from the check; a null pointer drops
  // none.
  const uint32_t skip = ignore ? *ignore : 0;
  int32_t used = -1;
  int32_t count = 0;
  uint32_t type = 0, value = 0, channel = 0;
  for (uint32_t p = 0; p < 4; ++p) {
    if ((skip >> (8 * p)) & 0xff) continue;
    const uint32_t sel = (swizzle >> (8 * p)) & 0xff;
    // A selector above 3 reads no channel of the source.
    if (sel > 3) continue;
    // Each channel that is read must be a known constant of a type the register can hold; one that
    // is not ends the fold before anything has changed.
    if (!HasConstComponent(def, sel) || def->OpWord(13 + 2 * sel) == kKnownOutside) return false;
    // Only the first position found is remembered. Reading two positions is refused after the
    // loop, even when their values are equal.
    if (count++ == 0) {
      used = static_cast<int32_t>(p);
      channel = sel;
      type = def->OpWord(13 + 2 * sel);
      value = GetConstComponent(def, sel);
    }
  }
  if (count != 1) return false;

  // The list hangs off the CFG, so values are shared across the whole program.
  if (!cfg->sharedConstRegisters) cfg->sharedConstRegisters = ArenaVectorNew(c->arenas[1]);
  ArenaVector* list = cfg->sharedConstRegisters;
  IRInst* chosen = nullptr;
  // Scans until a match or the first empty slot, and an index past the end counts as empty, so the
  // loop ends. Entry k owns register k + 1, which means entries must keep their places.
  for (uint32_t k = 0;; ++k) {
    auto* entry = reinterpret_cast<IRInst*>(k < list->size ? list->data[k] : 0);
    if (!entry) {
      IrBuilder build(c);
      chosen = NewIRInst(IrOp::IrLoadConst, c);
      build.SetResultLocation(chosen, static_cast<int32_t>(k) + 1, kKindEncoded);
      chosen->flags[0] |= kInstFixedDest;
      chosen->OpWord(kWordConstBuffer) = kSharedConstResource;
      // The value fills all four channels, so a later reader finds it whichever channel it
      // compares.
      for (uint32_t i = 0; i < 4; ++i) SetConstComponent(chosen, i, type, value);
      // Declared in the entry block, so the value is there before the blocks that read it.
      cfg->entry->InsertDeclaration(chosen);
      *VectorSlotAt(list, k) = reinterpret_cast<Slot>(chosen);
      break;
    }
    // Both type and bits must match: an integer 0 and a float 0.0 get separate registers.
    if (entry->TestFlag(0) && HasConstComponent(entry, channel) && entry->OpWord(13 + 2 * channel) == type &&
        GetConstComponent(entry, channel) == value) {
      chosen = entry;
      break;
    }
  }
  inst->SetSource(a, chosen, true, c);
  uint32_t identity = 0x04040404u;
  // Position `used` reads its own channel and the rest read nothing, as 4 is no channel. For
  // position 2 the swizzle becomes 0x04020404. The original selector is not needed, since the four
  // channels are equal.
  identity = (identity & ~(0xffu << (8 * used))) | (static_cast<uint32_t>(used) << (8 * used));
  inst->SetOperandSwizzle(a, identity);
  return true;
}

void Kivo::AssignRegisters(CFG* cfg, Compiler* c) { AssignRegistersBase(cfg, c); }

bool Kivo::IsDefinedInSameGroup(int32_t source, IRInst* inst) { return IsDefinedInSameGroupBase(source, inst); }

void Kivo::ComputeLiveSets(Interference* graph, CFG* cfg, bool coalesced, Compiler* c) {
  ComputeLiveSetsKivo(graph, cfg, coalesced, c);
}

void Kivo::BuildInterferenceGraph(Interference* graph, CFG* cfg, bool coalesced, Compiler* c) {
  BuildInterferenceGraphKivo(graph, cfg, coalesced, c);
}

void Kivo::CoalesceCopies(Interference* graph, CFG* cfg, bool conservative, ArenaVector* firstMoves,
                          ArenaVector* secondMoves, Block* const* depthOrder, int32_t blockCount, Compiler* c) {
  CoalesceCopiesKivo(graph, cfg, conservative, firstMoves, secondMoves, depthOrder, blockCount, c);
}

void Kivo::RebuildLiveness(CFG* cfg, Compiler* c, int32_t bitCount) { RebuildLivenessKivo(cfg, c, bitCount); }

void Kivo::MarkPreviousGroupReads(IRInst* inst, Compiler* c) { MarkPreviousGroupReadsKivo(inst, c); }

bool Kivo::NeedsClauseBreak(IRInst* inst) { return NeedsClauseBreakKivo(inst); }

void Kivo::InsertSpillCode(Interference* graph, CFG* cfg, Compiler* c) { InsertSpillCodeKivo(graph, cfg, c); }

void Kivo::MergeRingExports(std::vector<RegisterGroup>* groups, Compiler* c) {
  // The CFG is taken from the compiler, so `c` must not be null here or in MergeColourExports.
  MergeRingExportsKivo(c->cfg, groups, c);
}

void Kivo::MergeColourExports(std::vector<RegisterGroup>* groups, Compiler* c) {
  MergeColourExportsKivo(c->cfg, groups, c);
}

int32_t Kivo::LegalizeAfterSpill(CFG* cfg, Interference* graph, int32_t, int32_t) {
  // Takes the compiler from the CFG, which must not be null, and makes no use of the last two
  // arguments.
  return LegalizeAfterSpillKivo(cfg, graph, cfg->compiler);
}

bool Kivo::IsRedundantMove(IRInst* inst, CFG* cfg) { return IsRedundantMoveKivo(inst, cfg); }

// ---- Holder ----

KivoChip* KivoChip::Create(Compiler* c, int32_t generation, const KivoSeams* seams) {
  auto* holder = new (c->ClientAlloc(sizeof(KivoChip))) KivoChip();
  // Handed over before the model is allocated, so a failed allocation leaves the holder with an
  // owner.
  c->holder = holder;
  auto* model = new (c->ClientAlloc(sizeof(Kivo))) Kivo(c, generation, seams);
  // The four stages share one model and therefore its per-shader fields, so BeginShader must run
  // before each program to clear what the last one left.
  holder->vertexModel = holder->pixelModel = holder->geometryModel = holder->computeModel = model;
  model->BuildTables(c);
  return holder;
}

}  // namespace orv::sc
