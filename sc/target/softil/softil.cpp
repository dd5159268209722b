/*
 * Implements the SoftIL target: its limits and options, its answers to the compiler's questions
 * about opcodes, swizzles and constants, and the holder that attaches it to a compile.
 * SoftILChip::Create builds one SoftIL model, shares it between the vertex, pixel and geometry
 * slots, and then has it build its scheduling models and tables. Selecting a stage installs a
 * register map on that model. During a shader, declarations become descriptors in the inherited
 * export arrays, while register allocation goes to the common base bodies. The model also owns the
 * finished code array until the next shader begins, another array replaces it, or the model is
 * destroyed.
 */
#include "sc/target/softil/softil.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <new>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/export_tables.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/softil/softil_assembler.h"
#include "sc/target/softil/softil_sched.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {

namespace {

// Options the chip supports beyond the first 80.
constexpr uint16_t kSupportedOptions[] = {85, 86, 98, 123, 124, 173};

// Capability-row flag bits the simple answers read.
constexpr uint32_t kCapFlag1 = 0x2;
constexpr uint32_t kCapFlag2 = 0x4;
constexpr uint32_t kCapFlag8 = 0x100;
// An opcode whose row has this bit refuses every output shift, whatever the amount; see
// CanApplyOutputShift.
constexpr uint32_t kCapNoShift = 0x800;

// Opcode-information flag bits of the instructions SoftIL does not take as
// its own: byte 16 bit 5, byte 17 bit 7, byte 18 bits 0x58, byte 20 bit 0.
constexpr uint8_t kMemoryAccessBit = 0x20;  // byte 16
constexpr uint8_t kByte17Excluded = 0x80;
constexpr uint8_t kByte18Excluded = 0x58;
constexpr uint8_t kNoRegisterResult = 0x01;  // byte 20

constexpr uint32_t kIdentitySwizzleWord = 0x03020100u;
constexpr uint32_t kUnusedSwizzle = 0x04040404u;
constexpr int32_t kStageVertex = 0;

}  // namespace

SoftIL::SoftIL(Compiler* c) : HwLimits(c) {
  boolConstCount = 256;
  intConstCount = 16;
  floatConstCount = 256;
  schedulerGroupWidth = 4;
  schedulerNestingThreshold = 9;
  maxNestingDepth = 4;
  resourceIndexLimit = 32;
  schedulerCountLimit = 1024;
  minOutputShift = -1;
  maxOutputShift = 2;

  ResetCapabilities();
  for (uint16_t n : kSupportedOptions) HwCapSet(n);
  flagWord = kSoftIlFlagWord;
  writtenOutputMask = 0;
  // A model built with a compiler makes itself that compiler's current chip, so constructing a
  // second one replaces the first there.
  if (c) c->chip = this;
}

SoftIL::~SoftIL() { ReleaseCode(); }

// The qualified names bind the first two steps to this class's own bodies, even if a derived class
// overrides them.
void SoftIL::BuildTables(Compiler* c) {
  SoftIL::CreateSchedulingModels(c);
  SoftIL::CopyIlOpcodeTable();
  HwLimits::InstallOpcodeCapTable(c);
}

void SoftIL::CreateSchedulingModels(Compiler* c) {
  // Each model is owned by this one as soon as it exists, so a refused
  // second block releases the first with the model.
  resourceModel = new (c->ClientAlloc(sizeof(SoftILSchedModel))) SoftILSchedModel(c, this);
  threadModel = new (c->ClientAlloc(sizeof(SoftILThreadModel))) SoftILThreadModel(c);
}

void SoftIL::CopyIlOpcodeTable() { InstallIlTranslationTable(IlTableFamily::SoftIl, *this); }

// The size handed back is in bytes, not rows: the row count times the size of one row.
const OpcodeCapRow* SoftIL::GetStaticOpcodeCapTable(uint32_t* sizeBytes) {
  *sizeBytes = kIrOpcodeCount * sizeof(OpcodeCapRow);
  return SoftIlOpcodeCapTable();
}

// Takes ownership of the array, which must be one the compiler's ClientRelease accepts. The array
// held before is released first, so the caller must not pass in the one already held.
void SoftIL::TakeCode(uint8_t* code, uint32_t bytes) {
  ReleaseCode();
  ownedCode = code;
  ownedCodeBytes = bytes;
}

// Clears the pointer and length after releasing, so repeated calls are harmless; the destructor,
// TakeCode and BeginShader all rely on that.
void SoftIL::ReleaseCode() {
  if (ownedCode && compiler) compiler->ClientRelease(ownedCode);
  ownedCode = nullptr;
  ownedCodeBytes = 0;
}

void SoftIL::BeginShader(Compiler* c) {
  // The client copied the last array before asking for the next compile.
  ReleaseCode();
  HwLimits::BeginShader(c);
}

// ---- Declarations and descriptors ----

void SoftIL::DeclareInput(CFG* cfg, const uint32_t* declaration, Compiler* c) {
  // Only word 1 of the declaration is used, and the input is placed in the entry block, so a CFG
  // without one declares nothing.
  if (!cfg || !declaration || !cfg->entry) return;
  DeclarePlainInput(cfg, declaration[1], cfg->entry, c);
}

// Inputs on this target are declared by DeclareInput, never fetched, so reaching either fetch hook
// fails the compile with an internal status.
void SoftIL::EmitInputFetch(CFG*, Block*, const uint32_t*, int32_t*, int32_t*) { compiler->Fail(kStatusInternal, 0); }

void SoftIL::EmitFetchSetup(CFG*, Block*, const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  compiler->Fail(kStatusInternal, 0);
}

// Words 0 to 8 of v are the descriptor's fields, and word 9 packs four mode bytes. With 64
// descriptors already held it returns false and writes nothing.
bool SoftIL::AppendPixelExportDescriptor(const int32_t* v) {
  if (pixelExportCount < 0 || pixelExportCount >= 64) return false;
  uint8_t modes[4];
  // Copies the bytes in memory order: on a little-endian host 0x03020100 gives modes 0, 1, 2, 3.
  std::memcpy(modes, &v[9], 4);
  ExportDescriptor& d = pixelExports[pixelExportCount++];
  FillPixelExportDescriptor(d, v[0], v[1], v[2], v[3], v[4], v[5], v[6], static_cast<uint32_t>(v[7]), v[8], modes);
  d.pixelWords[2] = 0;  // the family's third pixel word has no SoftIL meaning
  return true;
}

// Declared inputs share the pixel export array and its count, so both kinds draw on the same 64
// slots.
bool SoftIL::AppendDeclaredInputDescriptor(int32_t a, int32_t value, int32_t reg, const uint8_t maskBytes[4]) {
  if (pixelExportCount < 0 || pixelExportCount >= 64) return false;
  FillDeclaredInputDescriptor(pixelExports[pixelExportCount++], a, value, reg, maskBytes);
  return true;
}

void SoftIL::DeclareOutput(const int32_t* v, CFG* cfg) {
  if (!v || !cfg) return;
  if (cfg->stage == 1) {
    AppendPixelExportDescriptor(v);
    return;
  }
  // The append may add no row. Comparing the counts keeps the next line from changing an earlier
  // descriptor, or from indexing -1 when the array is empty.
  const int32_t before = exportCount;
  AppendExportDescriptor(static_cast<uint32_t>(v[0]), v[1], v[2], static_cast<uint32_t>(v[7]), v[8]);
  if (exportCount > before) exports[exportCount - 1].pixelWords[1] = v[3] == 0 ? 1 : 0;
}

// Moves no instruction: it records a declared-input descriptor for each IrLoad in the entry block
// that has flag 0 set. Every call appends again, so a second pass over the same CFG would
// duplicate them.
void SoftIL::PlaceLoads(CFG* cfg) {
  if (!cfg || !cfg->entry) return;
  for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst)) {
    if (!inst->TestFlag(0) || inst->Opcode() != IrOp::IrLoad) continue;
    uint8_t mask[4];
    for (uint32_t i = 0; i < 4; ++i) mask[i] = inst->GetWriteMaskByte(i);
    AppendDeclaredInputDescriptor(static_cast<int32_t>(inst->OpWord(9)), static_cast<int32_t>(inst->OpWord(10)),
                                  inst->ops[0].number, mask);
  }
}

void SoftIL::MarkOutputIndex(int32_t index, int32_t) {
  // The range check also keeps the shift defined, since shifting a 32-bit value by 32 or more is
  // not. Index 5 sets bit 0x20.
  if (index >= 0 && index < 32) writtenOutputMask |= 1u << index;
}

// The flag picks which field holds the id. For token 0x05120000, a nonzero flag gives 5 (four bits
// from bit 24) and zero gives 18 (eight bits from bit 16).
int32_t SoftIL::GetSamplerIdFromToken(int32_t flag, uint32_t token) {
  return flag ? static_cast<int32_t>((token >> 24) & 0xf) : static_cast<int32_t>((token >> 16) & 0xff);
}

// ---- Simple answers ----

namespace {

bool CapFlag(const OpcodeCapRow* rows, const IRInst* inst, uint32_t bit) {
  // A null instruction becomes the first out-of-range opcode, so the bounds test below answers
  // false for it without a separate branch.
  const uint32_t op = inst ? inst->Opcode() : kIrOpcodeCount;
  return rows && op < kIrOpcodeCount && (rows[op].words[0] & bit) != 0;
}

}  // namespace

// These three queries prefer the installed table and fall back to the static one, so they also
// work before BuildTables has run.
bool SoftIL::IsOpcodeCapFlag8(IRInst* inst) { return CapFlag(capTable ? capTable : SoftIlOpcodeCapTable(), inst, kCapFlag8); }
bool SoftIL::IsOpcodeCapFlag2(IRInst* inst) { return CapFlag(capTable ? capTable : SoftIlOpcodeCapTable(), inst, kCapFlag2); }
bool SoftIL::IsOpcodeCapFlag1(IRInst* inst) { return CapFlag(capTable ? capTable : SoftIlOpcodeCapTable(), inst, kCapFlag1); }

bool SoftIL::IsSoftIlOpcode(IRInst* inst) {
  if (!inst || !inst->info) return false;
  const OpcodeInfo* info = inst->info;
  if ((info->FlagByte(18) & kByte18Excluded) || (info->FlagByte(17) & kByte17Excluded) ||
      (info->FlagByte(20) & kNoRegisterResult) || (info->FlagByte(16) & kMemoryAccessBit))
    return false;
  // IrProjection is refused by opcode, because the flag tests above do not decide it.
  return inst->Opcode() != IrOp::IrProjection;
}

bool SoftIL::CanSpillViaScratch(IRInst* inst) { return !inst || inst->Opcode() != IrOp::IrScratchLoad; }

int32_t SoftIL::GetChannelDefault(int32_t component, Block*) { return component >= 3 && component <= 5 ? 1 : 0; }

// Each entry repeats one channel number in all four bytes, so component 2 yields 0x03030303.
// Components outside 0 to 5 yield 0, which selects channel 0 everywhere.
uint32_t* SoftIL::GetSwizzleForIndex(uint32_t* swizzle, int32_t component, int32_t) {
  static constexpr uint32_t kBySlot[6] = {0x00000000, 0x01010101, 0x03030303, 0x00000000, 0x01010101, 0x02020202};
  *swizzle = component >= 0 && component < 6 ? kBySlot[component] : 0;
  return swizzle;
}

int32_t SoftIL::GetSystemValueSwizzleA(uint32_t* swizzle, Compiler*) {
  *swizzle = 0x02020202u;
  return 0;
}

int32_t SoftIL::GetSystemValueSwizzleB(uint32_t* swizzle, Compiler*) {
  *swizzle = 0x03030303u;
  return 0;
}

bool SoftIL::CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler* c) {
  const OpcodeCapRow* rows = capTable ? capTable : SoftIlOpcodeCapTable();
  // The opcode's own veto comes first; only opcodes without it reach the general shift check in
  // the base class.
  if (opcode < kIrOpcodeCount && (rows[opcode].words[0] & kCapNoShift)) return false;
  return HwLimits::CanApplyOutputShift(shift, opcode, c);
}

// For source 1, v is compared as a swizzle: a ring export needs one compatible with identity, a
// scratch store needs exactly identity. Source 2 of a scratch load or store accepts only 0.
// Passing these tests is not enough, as QueryTrueE still has the last word.
bool SoftIL::CanFoldIntoSource(IRInst* inst, int32_t s, uint32_t v, int32_t) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrExportRing && s == 1 && !SwizzlesCompatible(v, kIdentitySwizzleWord)) return false;
  if (op == IrOp::IrScratchStore && s == 2 && v != 0) return false;
  if (op == IrOp::IrScratchLoad && s == 2 && v != 0) return false;
  if (op == IrOp::IrScratchStore && s == 1 && v != kIdentitySwizzleWord) return false;
  return QueryTrueE(v);
}

// Instructions without the memory-access bit never block propagation. For those with it, the other
// instruction must exist and its result's register kind must have flag bit 0.
bool SoftIL::CanPropagateThrough(IRInst* inst, int32_t, IRInst* other, int32_t, int32_t, Compiler*) {
  if (!inst || !inst->info || !(inst->info->FlagByte(16) & kMemoryAccessBit)) return true;
  return other && RegKindFlagBit0(ResultKind(other)) != 0;
}

bool SoftIL::IsVsExportShader(Compiler* c) {
  const StageDescriptor* d = CurrentDescriptor(c);
  return d && d->vertexExportMode == 1 && c->cfg && c->cfg->stage == kStageVertex;
}

bool SoftIL::UsesOutputStreams(Compiler* c) {
  const StageDescriptor* d = CurrentDescriptor(c);
  return d && d->stream != 0;
}

uint32_t SoftIL::GetExportOpcode(Compiler* c) { return IsVsExportShader(c) ? IrOp::IrExportRing : IrOp::IrExportFloat; }

// Only 0.0 and 1.0 are inline, and only when every selected channel holds
// the one value.
bool SoftIL::MatchInlineConstant(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, int32_t) {
  int32_t code = -1;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t sel = (swizzle >> (8 * i)) & 0xff;
    // Selectors above 3 name no literal channel and are skipped. If all four are skipped, code
    // stays -1 and the match fails.
    if (sel > 3) continue;
    if (literal->flags[sel] & 1) return false;
    const float v = literal->values[sel];
    // Zero is tested by its bits, so -0.0 does not match as 0.0. With values {1.0, 0.0}, swizzle
    // 0x04040400 gives code 1, while 0x04040100 mixes codes 1 and 0 and is refused.
    const int32_t k = std::bit_cast<uint32_t>(v) == 0 ? 0 : v == 1.0f ? 1 : -1;
    if (k < 0 || (code >= 0 && code != k)) return false;
    code = k;
  }
  if (code < 0) return false;
  *outCode = code;
  return true;
}

IRInst* SoftIL::FindReplicatedSource(CFG* cfg, const uint32_t* literal, uint32_t swizzle) {
  if (swizzle == kUnusedSwizzle) return nullptr;
  return FindReplicatedLiteral(cfg, literal, swizzle);
}

// Nothing yet: with 0.0 and 1.0 inline, folds to them become literal moves
// and this target's records change; that has not been checked.
void SoftIL::RegisterInlineConstants(Compiler*) {}

// Every instruction that has flag 0 set and opcode information costs one, whatever its opcode.
int32_t SoftIL::GetBlockCost(Block* block) {
  if (!block) return 0;
  int32_t count = 0;
  for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst))
    if (inst->TestFlag(0) && inst->info) ++count;
  return count;
}

// ---- Registers: the allocator's plain bodies over one flat file ----

void SoftIL::GetRegisterPools(int32_t* record, Compiler*) {
  record[0] = kSoftIlRegisterCount;
  record[1] = 0;
  record[2] = 0;
  record[3] = 0;
}

void SoftIL::AssignRegisters(CFG* cfg, Compiler* c) { AssignRegistersBase(cfg, c); }

bool SoftIL::IsDefinedInSameGroup(int32_t source, IRInst* inst) { return IsDefinedInSameGroupBase(source, inst); }

void SoftIL::ComputeLiveSets(Interference* graph, CFG* cfg, bool coalesced, Compiler* c) {
  ComputeLiveSetsBase(graph, cfg, coalesced, c);
}

void SoftIL::BuildInterferenceGraph(Interference* graph, CFG* cfg, bool coalesced, Compiler* c) {
  BuildInterferenceGraphBase(graph, cfg, coalesced, c);
}

void SoftIL::CoalesceCopies(Interference* graph, CFG* cfg, bool conservative, ArenaVector* firstMoves,
                            ArenaVector* secondMoves, Block* const* depthOrder, int32_t blockCount, Compiler* c) {
  CoalesceCopiesBase(graph, cfg, conservative, firstMoves, secondMoves, depthOrder, blockCount, c);
}

MachineAssembler* SoftIL::CreateMachineAssembler(Compiler* c) { return NewSoftIlAssembler(this, c); }

// ---- Holder and register map ----

namespace {

// The type is a row index into the stage map and the kind is the value stored there. They are
// separate number spaces: type 59 below gets no kind, while kind 59 goes to types 5 and 33.
struct MapEdit {
  uint32_t type;
  int32_t kind;
};

constexpr int32_t kNone = -1;
constexpr int32_t kKindVx = 59;
constexpr int32_t kKindGsInstanceId = 108;
constexpr int32_t kKindLineStipple = 119;

constexpr MapEdit kSoftIlEdits[] = {
    {5, kKindVx},   {33, kKindVx},  {40, kNone}, {41, kNone}, {42, kNone}, {43, kNone},
    {44, kNone},    {45, kNone},    {46, kNone}, {54, kNone}, {59, kNone}, {53, kKindGsInstanceId},
    {60, kKindLineStipple},
};

// Edits a private copy, so the vertex map it starts from stays unchanged and unlisted rows keep
// their vertex kinds. Edit types index the rows unchecked, so each must be below kStageMapRows.
struct SoftIlMap {
  StageRegisterRow rows[kStageMapRows];
  SoftIlMap() {
    std::copy(VertexStageMap(), VertexStageMap() + kStageMapRows, rows);
    for (const MapEdit& e : kSoftIlEdits) rows[e.type].kind = e.kind;
  }
};

void Prepare(HwLimits* model, const StageRegisterRow* map) {
  if (!model) return;
  model->stageRegisterMap = map;
  model->floatConstCount = 256;
}

}  // namespace

// The map is built on the first call and lives until the program ends, so models may keep the
// pointer.
const StageRegisterRow* SoftIlStageMap() {
  static const SoftIlMap map;
  return map.rows;
}

SoftILChip* SoftILChip::Create(Compiler* c, void (*groupSpecialInputReads)(CFG*)) {
  auto* holder = new (c->ClientAlloc(sizeof(SoftILChip))) SoftILChip();
  holder->compiler = c;
  c->holder = holder;
  auto* model = new (c->ClientAlloc(sizeof(SoftIL))) SoftIL(c);
  model->groupSpecialInputReads = groupSpecialInputReads;
  // All three slots point to one object, so it must be destroyed only once, and a stage selection
  // through any slot changes the map for all of them.
  holder->vertexModel = holder->pixelModel = holder->geometryModel = model;
  model->BuildTables(c);
  return holder;
}

void SoftILChip::SelectPixelStage() { Prepare(pixelModel, PixelStageMap()); }
void SoftILChip::SelectVertexStage() { Prepare(vertexModel, SoftIlStageMap()); }
void SoftILChip::SelectGeometryStage() { Prepare(geometryModel, SoftIlStageMap()); }

void SoftILChip::SelectComputeStage() {
  if (!compiler) return;
  // Sets the chip before failing, so the compiler has a model even if Fail does not return here.
  compiler->chip = vertexModel;
  compiler->Fail(kStatusInternal, 3);
}

}  // namespace orv::sc
