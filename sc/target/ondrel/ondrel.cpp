/*
 * Answers the shared compiler's questions about one chip: its limits, which opcodes take clamps
 * and shifts, which swizzles its system values use, and what its stage hooks do.
 * OndrelChip::Create builds a single model for all stages and then has it install its opcode
 * tables, which the capability queries read. BeginShader clears the per-shader state that later
 * queries and hooks fill in. At the end the IR goes to an IRTranslator, and the output record is
 * written from the shader information that translation leaves on the compiler. Register allocation
 * entry points end in NotBuilt.
 */
#include "sc/target/ondrel/ondrel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/export_tables.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/opt/inputs/pixel_inputs.h"
#include "sc/opt/small_passes.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/shader_info.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {

namespace {

// Limits that differ from the Kivo family's.
constexpr int32_t kSchedulerGroupWidth = 1;
constexpr int32_t kResourceIndexLimit = 178;
constexpr int32_t kUavSlotCount = 1024;

// Capability-row words.
constexpr uint32_t kCapFlags = kIrScCaps;
constexpr uint32_t kCapKind = kIrScKind;
// The masks are tested for any common bit, and this one contains both bits of kCapNoClamp. A row
// that forbids clamping therefore forbids output shifts as well, while bit 0x800 alone forbids
// only the shift.
constexpr uint32_t kCapNoShift = 0xC800;
constexpr uint32_t kCapNoClamp = 0xC000;
constexpr uint32_t kCapScalarOnly = 0x100;
constexpr uint32_t kCapIeee = 0x40000;
constexpr uint32_t kKindWide = static_cast<uint32_t>(IrScKind::Wide);
constexpr uint32_t kKindWideTranscendental = static_cast<uint32_t>(IrScKind::WideTranscendental);

// Opcodes that never take a clamp, whatever their row says.
constexpr uint32_t kNoClampOps[] = {IrOp::IrFREXP64, IrOp::IrInterpXY, IrOp::IrInterpZW, IrOp::IrInterpLoadP0};

// Inline constants 0.0, 1.0 and 1.5 with codes 0, 1 and 2; code 4 is a
// plain literal.
constexpr uint32_t kInlineBits[] = {0x00000000, 0x3F800000, 0x3FC00000};
constexpr int32_t kPlainLiteral = 4;

// -1.0, -0.5, 0.5, 0.0, 1.0, 2.0, 4.0 for value numbering; 0.0 and 1.0 of
// them are the value numbering's inline constants.
constexpr uint32_t kFoldableConstantBits[] = {0xBF800000, 0xBF000000, 0x3F000000, 0x00000000,
                                              0x3F800000, 0x40000000, 0x40800000};
// Not the same list as kInlineBits: 1.5 has an inline code there but is not registered as an
// inline constant for value numbering.
constexpr uint32_t kInlineConstantBits[] = {0x00000000, 0x3F800000};

// AppendPixelExport fills indices 0 to 63 and refuses a 65th descriptor.
constexpr int32_t kPixelExportMax = 64;

// Thread-id register kinds, which have no channel pattern.
constexpr uint32_t kRegKindThreadId = 83;       // `I_TID`
constexpr uint32_t kRegKindThreadIdFloat = 84;  // `I_TIDF`

}  // namespace

// With a null compiler the body still sets the limits but skips the chip registration and the
// tables. Passing false for buildTables leaves the tables to the caller, as OndrelChip::Create
// does.
Ondrel::Ondrel(Compiler* c, bool buildTables, int32_t generation) : HwLimits(c), generationIndex(generation) {
  // Kivo's limits with the three of this generation.
  registerClassCount = 4;
  schedulerGroupWidth = kSchedulerGroupWidth;
  schedulerNestingThreshold = 9;
  boolConstCount = 32;
  intConstCount = 32;
  floatConstCount = 256;
  instructionBudget = 2048;
  maxNestingDepth = 256;
  resourceIndexLimit = kResourceIndexLimit;
  // The largest int32_t, so no signed 32-bit count can exceed it.
  schedulerCountLimit = 0x7fffffff;
  exportLimit = 9;
  minOutputShift = -1;
  maxOutputShift = 2;
  uavSlotCount = kUavSlotCount;

  ApplyOndrelCapabilities(this);
  // OR-ed in rather than assigned, so flag bits set earlier survive.
  flagWord |= kOndrelFlagWord;
  if (c) c->chip = this;
  internalConsts.Reset();
  if (buildTables && c) BuildTables(c);
}

// Until this has run, capTable may be null, which is why the opcode queries below test it before
// indexing.
void Ondrel::BuildTables(Compiler* c) {
  InstallOpcodeCapTable(c);
  CopyIlOpcodeTable();
}

// Fails the compile with the step as detail, falling back to the model's own compiler when none is
// passed. Callers depend on control not coming back: IsRedundantMove has no return statement after
// it.
void Ondrel::NotBuilt(OndrelStep step, Compiler* c) const {
  Compiler* owner = c ? c : compiler;
  owner->Fail(kStatusInternal, static_cast<uint32_t>(step));
}

void Ondrel::CopyIlOpcodeTable() { InstallIlTranslationTable(IlTableFamily::Ondrel, *this); }

// The capability rows are those of the IR-to-SC opcode table, hence kCapFlags and kCapKind are
// defined from that table's column indices.
const OpcodeCapRow* Ondrel::GetStaticOpcodeCapTable(uint32_t* sizeBytes) { return GetIrToScOpcodeTable(sizeBytes); }

// ---- Per-shader reset ----

void Ondrel::BeginShader(Compiler* c) {
  flagWord |= kOndrelShaderFlag;
  HwCapSet(OptionNumber(Option::IgnoreConservativeDepthClamp));

  // The stream records have to be emptied before CollectOutputStreams runs; clearing them
  // afterwards would discard what it gathered, and not clearing them would carry over the previous
  // shader's streams.
  usedStreamMask = 0;
  std::fill(std::begin(streamOutputCount), std::end(streamOutputCount), 0);
  for (auto& stream : streamOutputs) std::fill(std::begin(stream), std::end(stream), ExportDescriptor{});
  CollectOutputStreams(c);

  // Three outcomes: a shader with output streams takes its stream value, or -1 if it has no stream
  // select; one that only uses the stream mask takes its stream value; any other keeps 0.
  selectedStream = 0;
  if (UsesOutputStreams(c)) selectedStream = HasStreamSelect(c) ? GetStreamValue(c) : -1;
  else if (UsesStreamMask(c)) selectedStream = GetStreamValue(c);

  literalCbDeclaration = nullptr;
  literalCbRequested = 0;
  streamId = 0;
  depthClampMode = 0;
  deferredEvaluations.clear();

  outputFlag = systemValueAUsed = specialInputUsed = 0;
  std::fill(std::begin(exportKindFlags), std::end(exportKindFlags), 0);
  patchConstBase = nullptr;
  primitiveIdOutput = 0;
  geometryReasons = geometryMode = 0;
  std::fill(std::begin(outputInsts), std::end(outputInsts), nullptr);
  highestExportSlot = -1;
  deferredBits = static_cast<uint32_t>(GetInitialDeferredBits());

  TurnOnOndrelShaderOptions(this);
  HwLimits::BeginShader(c);
  // Internal constants belong to one shader, so AllocateInternalConst starts again from an empty
  // allocator.
  internalConsts.Reset();
}

int32_t Ondrel::AllocateInternalConst(int32_t kind, int32_t flag, int32_t fallback, bool noFail, Compiler* c) {
  return internalConsts.Allocate(kind, flag, fallback, noFail, c ? c : compiler);
}

// ---- Simple answers ----

bool Ondrel::IsOpcodeCapFlag8(IRInst* inst) {
  // A null instruction is mapped to kIrOpcodeCount, which fails the range test below and so yields
  // false. The bit tested is bit 8 of the flags word, 0x100.
  const uint32_t op = inst ? inst->Opcode() : kIrOpcodeCount;
  return op < kIrOpcodeCount && capTable && (capTable[op].words[kCapFlags] & kCapScalarOnly);
}

bool Ondrel::TakeNextDeferredBit() { return HwLimits::TakeNextDeferredBit(); }

// With the flag set the id is the four bits from bit 24, otherwise the eight bits from bit 16.
// Token 0x05120000 gives 5 in the first case and 0x12, or 18, in the second.
int32_t Ondrel::GetSamplerIdFromToken(int32_t flag, uint32_t token) {
  return flag ? static_cast<int32_t>((token >> 24) & 0xf) : static_cast<int32_t>((token >> 16) & 0xff);
}

void Ondrel::MarkOutputIndex(int32_t index, int32_t) {
  // The range test keeps the shift defined for a 32-bit mask; an index outside 0 to 31 is dropped
  // silently. Index 5 sets 0x20.
  if (index >= 0 && index < 32) writtenOutputMask |= 1u << index;
}

int32_t Ondrel::GetChannelDefault(int32_t component, Block*) { return component >= 3 && component <= 5 ? 1 : 0; }

uint32_t* Ondrel::GetSwizzleForIndex(uint32_t* swizzle, int32_t component, int32_t) {
  // Each byte selects a source component, 0 to 3 for x to w, so every entry replicates one
  // component. Component 2 reads w and component 5 reads z; an index outside the table falls back
  // to x.
  static constexpr uint32_t kByGroup[6] = {0x00000000, 0x01010101, 0x03030303, 0x00000000, 0x01010101, 0x02020202};
  *swizzle = component >= 0 && component < 6 ? kByGroup[component] : 0;
  return swizzle;
}

// Not a pure query: it also records that the value is used, until BeginShader clears the mark.
// Stage 4 reads x, stage 5 reads w, and any other stage, or a missing CFG, reads z.
int32_t Ondrel::GetSystemValueSwizzleA(uint32_t* swizzle, Compiler* c) {
  systemValueAUsed = 1;
  const int32_t stage = c && c->cfg ? c->cfg->stage : -1;
  *swizzle = stage == 4 ? 0 : stage == 5 ? 0x03030303u : 0x02020202u;
  return 0;
}

// The swizzle is w for every stage; only the return value depends on the stage, being 1 for the
// geometry stage (2) and 0 otherwise.
int32_t Ondrel::GetSystemValueSwizzleB(uint32_t* swizzle, Compiler* c) {
  *swizzle = 0x03030303u;
  return c && c->cfg && c->cfg->stage == 2;
}

// Writes exactly four bytes, selecting x, y, y, y, so the caller must supply room for them.
int32_t Ondrel::GetSwizzleA(uint8_t* bytes, Block*) {
  const uint8_t selectors[4] = {0, 1, 1, 1};
  std::memcpy(bytes, selectors, 4);
  return 0;
}

int32_t Ondrel::GetSwizzleB(uint8_t* bytes, Block*) {
  std::memset(bytes, 2, 4);
  return 0;
}

// The pattern argument is never written. The answer is the return value alone: 0 for the two
// thread-id kinds, 1 for the rest.
int32_t Ondrel::GetChannelPattern(uint32_t*, int32_t kind, Compiler*) {
  return kind == static_cast<int32_t>(kRegKindThreadId) || kind == static_cast<int32_t>(kRegKindThreadIdFloat) ? 0 : 1;
}

uint32_t Ondrel::GetExportOpcode(Compiler* c) {
  return IsVsExportShader(c) || IsDsExportShader(c) ? IrOp::IrExportRing : IrOp::IrExportFloat;
}

bool Ondrel::IsDefinedInSameGroup(int32_t source, IRInst* inst) { return IsDefinedInSameGroupBase(source, inst); }

void Ondrel::FixInterpolationSwizzle(IRInst* inst) {
  constexpr uint32_t kWritesZw = 0x00000101;
  constexpr uint32_t kReadZwww = 0x03030302;
  constexpr uint8_t kInputDeclaration = 0x10;
  // Sources are numbered from 1, so operand 2 exists only when there are at least two.
  if (!inst || inst->NumSources() < 2) return;
  IRInst* def = inst->GetSourceInst(2);
  // Applies only when the second source is an input declaration that writes just z and w. The
  // operand is then read as z, w, w, w: the lowest byte of kReadZwww, for x, holds 2 and the other
  // three hold 3.
  if (def && def->info && (def->info->FlagByte(18) & kInputDeclaration) && def->GetWriteMask() == kWritesZw)
    inst->SetOperandSwizzle(2, kReadZwww);
}

// ---- Inline constants and the opcode rules ----

bool Ondrel::MatchInlineConstant(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, int32_t) {
  // No codes are passed along with the table, so an inline constant's code is its position in
  // kInlineBits. Reordering that array changes the codes.
  return MatchInlineConstantCode(literal, outCode, swizzle, kInlineBits, std::size(kInlineBits), kPlainLiteral);
}

IRInst* Ondrel::FindReplicatedSource(CFG* cfg, const uint32_t* literal, uint32_t swizzle) {
  return FindReplicatedLiteral(cfg, literal, swizzle);
}

bool Ondrel::CanApplyClamp(uint32_t opcode, int32_t) {
  // The fixed list is checked first and holds even without a table. An opcode out of range, or any
  // unlisted one while capTable is null, is allowed to clamp.
  if (std::find(std::begin(kNoClampOps), std::end(kNoClampOps), opcode) != std::end(kNoClampOps)) return false;
  return !(opcode < kIrOpcodeCount && capTable && (capTable[opcode].words[kCapFlags] & kCapNoClamp));
}

// Collects this chip's reasons to refuse, then leaves the shift amount itself to HwLimits. If
// neither c nor the model has a compiler, the option-dependent refusals are skipped and the others
// still apply.
bool Ondrel::CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler* c) {
  if (opcode == IrOp::IrFMA || opcode == IrOp::IrFREXP64) return false;
  Compiler* owner = c ? c : compiler;
  if (opcode < kIrOpcodeCount && capTable) {
    const uint32_t flags = capTable[opcode].words[kCapFlags];
    const uint32_t kind = capTable[opcode].words[kCapKind];
    const bool ieee = (flags & kCapIeee) != 0;
    const bool narrowing = opcode == IrOp::IrFlt64To32;
    // Refuses both wide kinds when their row has the IEEE bit. IrFlt64To32 is let through here,
    // but the next test still refuses it in IEEE float mode.
    if (owner && owner->IsOption(Option::KeepFoldedDenormals) &&
        (kind == kKindWide || kind == kKindWideTranscendental) && !narrowing && ieee)
      return false;
    // In this mode an IEEE opcode keeps its shift only if its kind is plain Wide and it is not the
    // 64-to-32 conversion. WideTranscendental is a different kind, so it is refused.
    if (owner && owner->IsOption(Option::IeeeFloatMode) && ieee && (kind != kKindWide || narrowing)) return false;
    if (flags & kCapNoShift) return false;
  }
  // Under this option a multiply-add may become an IrFMA, which was refused a shift at the top, so
  // it must be refused here too.
  if (owner && owner->IsOption(Option::UseFmaForMad) &&
      (opcode == IrOp::IrMulAddFloat || opcode == IrOp::IrMulAddIEEE))
    return false;
  return HwLimits::CanApplyOutputShift(shift, opcode, c);
}

// An instruction whose info has both unit bits counts in both sums. Channels are added over the
// whole block before dividing by four, and the remainder is dropped: three 0x20 instructions plus
// channel counts of 3, 3 and 1 cost 3 + 7 / 4 = 4.
int32_t Ondrel::GetBlockCost(Block* block) {
  if (!block) return 0;
  int32_t count = 0;
  int32_t channels = 0;
  for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
    if (!inst->TestFlag(0) || !inst->info) continue;
    const uint8_t units = inst->info->FlagByte(16);
    if (units & 0x20) ++count;
    if (units & 0x80) channels += static_cast<int32_t>(NumWrittenChannels(inst));
  }
  return count + channels / 4;
}

// ---- Pixel exports ----

bool Ondrel::AppendPixelExport(int32_t reg, int32_t kind, int32_t value, int32_t notFlag, int32_t e, int32_t f,
                               int32_t g, uint32_t mask, int32_t third, const uint8_t types[4]) {
  // When the array is full nothing is written and the count stays put, so the caller has to check
  // the result to notice a lost export.
  if (pixelExportCount < 0 || pixelExportCount >= kPixelExportMax) return false;
  FillPixelExportDescriptor(pixelExports[pixelExportCount++], reg, kind, value, notFlag, e, f, g, mask, third, types);
  return true;
}

// ---- Stage hooks and the back end's operations ----

// Kivo's projection of the address; a vertex shader reads the vertex-input
// scratch buffer at it.
void Ondrel::EmitInputFetch(CFG* cfg, Block* block, const uint32_t* ilOperand, int32_t* outRegister,
                            int32_t* outIlType) {
  EmitAddressedInputFetch(cfg ? cfg->compiler : compiler, cfg, block, ilOperand, outRegister, outIlType, true);
}
// The classification is the geometry stage's; other stages have nothing to do.
void Ondrel::FinishGeometryShader(CFG* cfg, Compiler* c) {
  Compiler* owner = c ? c : compiler;
  // For other stages geometryReasons and geometryMode keep the zeros BeginShader gave them.
  if (!cfg || !owner || cfg->stage != 2) return;
  // This chip has no stage-mode flag that excuses CFG flag 22.
  const GeometryClassification g = ClassifyGeometryShader(this, cfg, owner, false, GetSingleOutputStream(owner));
  geometryReasons = g.reasons;
  geometryMode = g.mode;
}
// The foldable constants take the first constant numbers, in this order.
void Ondrel::RegisterConstantValues(Compiler* c) {
  for (uint32_t bits : kFoldableConstantBits) ChipConstantValue(bits, c);
}
void Ondrel::RegisterInlineConstants(Compiler* c) {
  for (uint32_t bits : kInlineConstantBits) OnInlineConstantRegistered(ChipInlineConstant(bits, c), c);
}
// The hand-over's translator to the scalar/vector program.
MachineAssembler* Ondrel::CreateMachineAssembler(Compiler* c) {
  // The translator is built in one of the compiler's arenas, so its storage lasts only as long as
  // that arena. The generation index tells it which generation it translates for.
  return ArenaMake<IRTranslator>(c->arenas[2], generationIndex);
}
// The translation's stage information fills the record; without one no
// program was translated.
int32_t Ondrel::WriteStageOutputRecord(SCCompileOutput* out, int32_t, Compiler* c) {
  // The next line dereferences scShaderInfo without a further test, so it relies on NotBuilt not
  // returning.
  if (!c || !c->scShaderInfo) NotBuilt(OndrelStep::StageOutputRecord, c);
  return c->scShaderInfo->WriteOutput(out);
}
// Shaders of this chip never reach the VLIW register allocator.
void Ondrel::AssignRegisters(CFG*, Compiler* c) { NotBuilt(OndrelStep::RegisterAllocation, c); }
void Ondrel::ComputeLiveSets(Interference*, CFG*, bool, Compiler* c) { NotBuilt(OndrelStep::RegisterAllocation, c); }
bool Ondrel::IsRedundantMove(IRInst*, CFG* cfg) {
  NotBuilt(OndrelStep::RegisterAllocation, cfg ? cfg->compiler : nullptr);
}
void Ondrel::RunCfgPassA(CFG* cfg) {
  if (cfg) AssignPixelInputs(cfg);
}
void Ondrel::PlaceLoads(CFG* cfg) { PlaceEntryLoads(this, cfg); }

// ---- Holder ----

OndrelChip* OndrelChip::Create(Compiler* c, int32_t generationIndex, void (*groupSpecialInputReads)(CFG*)) {
  auto* holder = new (c->ClientAlloc(sizeof(OndrelChip))) OndrelChip();
  // Set before the model is allocated, so the holder can already be reached through the compiler
  // if that allocation fails.
  c->holder = holder;
  // Client memory with placement new: a plain delete would not match it. The constructor also
  // makes this model the compiler's current chip.
  auto* model = new (c->ClientAlloc(sizeof(Ondrel))) Ondrel(c, false, generationIndex);
  model->groupSpecialInputReads = groupSpecialInputReads;
  // All four stages point at one object. Per-shader state is therefore shared between them, and
  // releasing the holder must release the model only once.
  holder->vertexModel = holder->pixelModel = holder->geometryModel = holder->computeModel = model;
  // The tables come once the holder owns the model: a refused table
  // allocation then releases the model with the holder.
  model->BuildTables(c);
  return holder;
}

}  // namespace orv::sc
