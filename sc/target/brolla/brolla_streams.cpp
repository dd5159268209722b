// The four output streams' bookkeeping, the per-shader reset, the pixel
// export tracking and the stage descriptor's third-generation words. The
// stream-out table and the descriptor are client data: a stream or a slot
// outside what the per-stream tables hold is skipped, never indexed.
#include <algorithm>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/brolla/brolla.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

// CFG flag number. While it is clear, GetStreamExportCount falls back to the chip-wide export
// count and GetRingItemSize returns 0.
constexpr uint32_t kFlagSeveralStreams = 28;
constexpr uint32_t kChipFlagStreams = 1u << 30;
constexpr uint32_t kStreamCapability = 167;
// A stream-out element whose register is this names no output.
constexpr uint32_t kNoRegister = 0xFFFFFFFFu;
// Output slots a stream's slot mask can name.
constexpr int32_t kSlotBits = 32;
constexpr uint32_t kKindBaryCoord = 104;
constexpr uint32_t kUsageStreamId = 22;
// A stream already holding every descriptor it can.
constexpr uint32_t kFailStreamOutputsFull = 0x266;
// A constant-cache read whose address the loop index adds to (kc_al).
constexpr uint32_t kKindLiteralCacheRead = 74;

bool IsStream(int32_t s) { return s >= 0 && s < kBrollaStreamCount; }
bool IsSlot(int32_t s) { return s >= 0 && s < kSlotBits; }
// The range test comes first because shifting a 32-bit word by a negative count or by 32 and more
// is undefined; an out-of-range n simply reads as a clear bit.
bool TestBit(uint32_t word, int32_t n) { return IsSlot(n) && ((word >> n) & 1u); }

}  // namespace

// ---- Stage descriptor words ----

std::optional<int32_t> BrollaDescriptorWord(BrollaWord word, const Compiler* c) {
  // No current descriptor, or a word with no case below, gives nullopt, so a caller can tell a
  // missing word from one whose value is 0.
  const StageDescriptor* d = HwLimits::CurrentDescriptor(c);
  if (!d) return std::nullopt;
  const BrollaDescriptorArea& a = d->brolla;
  const auto n = static_cast<int32_t>(word);
  const auto first = static_cast<int32_t>(BrollaWord::DriverConst15);
  // Sixteen consecutive word numbers map onto one array, so they are handled by offset before the
  // switch: DriverConst15 reads element 0, and the number three above it reads element 3.
  if (n >= first && n < first + 16) return a.driverConst15To30[n - first];
  switch (word) {
    case BrollaWord::LiteralCbId: return a.literalBufferId;
    case BrollaWord::IsaVariant: return d->isaVariant;
    case BrollaWord::StreamOutMask: return static_cast<int32_t>(a.streamOutEnableMask);
    case BrollaWord::Wavefront: return d->wavefront;
    case BrollaWord::StageDriverValue: return a.stageDriverValue;
    case BrollaWord::DriverConst9: return a.driverConst9;
    case BrollaWord::DriverConst10: return a.driverConst10;
    case BrollaWord::DriverCbId: return a.driverCbId;
    case BrollaWord::DriverConst13: return a.driverConst13And14;
    case BrollaWord::UnreadA: return a.unused0;
    case BrollaWord::UnreadB: return a.unused1;
    case BrollaWord::DescriptorFlag: return a.descriptorFlag;
    case BrollaWord::TessmarA: return a.laterWords[0];
    case BrollaWord::TessmarB: return a.laterWords[1];
    default: return std::nullopt;
  }
}

std::optional<int32_t> BrollaDescriptorArrayWord(BrollaArray array, int32_t i, const Compiler* c) {
  const StageDescriptor* d = HwLimits::CurrentDescriptor(c);
  // One bound serves all five arrays, so i is checked once, before the array is chosen.
  if (!d || i < 0 || i >= static_cast<int32_t>(kBrollaSlotWords)) return std::nullopt;
  const BrollaDescriptorArea& a = d->brolla;
  switch (array) {
    case BrollaArray::OperandA: return static_cast<int32_t>(a.operandWordsA[i]);
    case BrollaArray::OperandB: return static_cast<int32_t>(a.operandWordsB[i]);
    case BrollaArray::OperandC: return static_cast<int32_t>(a.operandWordsC[i]);
    case BrollaArray::SsbA: return a.ssbWordsA[i];
    case BrollaArray::SsbB: return a.ssbWordsB[i];
  }
  return std::nullopt;
}

// ---- Streams ----

ExportDescriptor* Brolla::GetOutputRecordAt(int32_t stream) {
  // Points at the first record of the stream's list; only the first GetOutputCountAt(stream)
  // records are filled in for the current shader.
  return IsStream(stream) ? streamOutputs[stream] : nullptr;
}

int32_t Brolla::GetOutputCountAt(int32_t stream) { return IsStream(stream) ? streamOutputCount[stream] : 0; }

void Brolla::CollectOutputStreams(Compiler* c) {
  // -1 stands for no slot, so that highest + 1 in GetStreamExportCount yields 0 for an untouched
  // stream. Both tables are reset before the early return, or a shader without output streams
  // would keep the previous shader's slots.
  std::fill(std::begin(streamHighestSlot), std::end(streamHighestSlot), -1);
  std::fill(std::begin(streamSlotMask), std::end(streamSlotMask), 0u);
  if (!UsesOutputStreams(c)) return;
  const uint32_t n = GetStreamOutElementCount(c);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t stream = GetStreamOutElementStream(i, c);
    const uint32_t slot = GetStreamOutElementRegister(i, c);
    if (slot == kNoRegister) continue;
    // The client's element: one naming a stream or slot the tables lack has no place.
    if (stream >= static_cast<uint32_t>(kBrollaStreamCount) || slot >= static_cast<uint32_t>(kSlotBits)) continue;
    // Elements on stream 1 with registers 0 and 3 leave its highest slot at 3 and its slot mask at
    // 0b1001; a repeated element changes nothing.
    streamHighestSlot[stream] = std::max(streamHighestSlot[stream], static_cast<int32_t>(slot));
    streamSlotMask[stream] |= 1u << slot;
  }
}

// Adds one output use to a stream's export list, merging it with an earlier record of the same key
// and slot. It relies on BeginShader having cleared the lists, filled the slot masks and set
// selectedStream.
void Brolla::RecordOutputUse(int32_t stream, int32_t key, int32_t slot, int32_t mask, Compiler* c) {
  // Both come from the shader's IL.
  if (!IsStream(stream) || !IsSlot(slot)) return;
  // selectedStream has two readings: a bit mask when UsesStreamMask holds, otherwise a stream
  // index. A value of 2 therefore activates stream 1 in the first case and stream 2 in the second.
  const bool active = UsesStreamMask(c) ? TestBit(static_cast<uint32_t>(selectedStream), stream)
                                        : stream == selectedStream;
  if (active) {
    streamSlotMask[stream] |= 1u << slot;
    streamHighestSlot[stream] = std::max(streamHighestSlot[stream], slot);
  } else if (!TestBit(streamSlotMask[stream], slot)) {
    // An inactive stream still records a slot whose bit is already set, for example by
    // CollectOutputStreams from the stream-out table; other slots of that stream are dropped.
    return;
  }
  ExportDescriptor* list = streamOutputs[stream];
  int32_t& count = streamOutputCount[stream];
  for (int32_t k = 0; k < count; ++k) {
    if (list[k].kind == key && list[k].value == slot) {
      // Uses of the same key and slot share a record: component masks 1 and then 4 leave 5, and
      // the count stays as it was.
      list[k].componentMask |= mask;
      return;
    }
  }
  // Tested after the merge loop, so a full list still accepts further components for a pair it
  // already holds; only a new pair fails the compile.
  if (count >= kBrollaStreamOutputs) {
    if (c) c->Fail(kStatusInternal, kFailStreamOutputsFull);
    return;
  }
  ExportDescriptor& d = list[count++];
  // Clears the fields that are not assigned below, so nothing from an earlier use of this record
  // survives.
  d = ExportDescriptor{};
  d.kind = key;
  d.value = slot;
  d.third = slot;
  d.componentMask = mask;
  std::fill(std::begin(d.registerBytes), std::end(d.registerBytes), static_cast<uint8_t>(slot));
}

int32_t Brolla::GetStreamExportCount(int32_t stream, Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  // Highest slot plus one, not the number of slots in use: a stream that uses only slots 0 and 3
  // reports 4.
  if (cfg && cfg->TestFlag(kFlagSeveralStreams)) return IsStream(stream) ? streamHighestSlot[stream] + 1 : 0;
  return GetExportCount();
}

// Gives the index of the single used stream, or -1 when none or more than one is used: a used mask
// of 0b0100 gives 2, 0b0110 gives -1. A result of 0 can mean either stream 0 alone or a clear
// several-streams flag.
int32_t Brolla::GetRingItemSize(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->TestFlag(kFlagSeveralStreams)) return 0;
  // The used-stream mask has 32 bits, so the scan stops there even if the constant is larger.
  const int32_t streams = std::min(GetConstantG(), kSlotBits);
  int32_t only = -1;
  for (int32_t n = 0; n < streams; ++n) {
    if (!IsStreamUsed(n)) continue;
    if (only >= 0) return -1;
    only = n;
  }
  return only;
}

bool Brolla::IsStreamComponentUsed(int32_t stream, int32_t slot) {
  return IsStream(stream) && TestBit(streamSlotMask[stream], slot);
}

void Brolla::MarkStreamUsed(int32_t n) {
  if (IsSlot(n)) usedStreamMask |= 1u << n;
}

bool Brolla::IsStreamUsed(int32_t n) { return TestBit(usedStreamMask, n); }

// Settles the selection once stream use is known. It reads the bits set by MarkStreamUsed, which
// BeginShader clears, so the marking has to happen between the two calls.
void Brolla::GetStageWordE() {
  Compiler* c = compiler;
  if (!UsesOutputStreams(c)) return;
  selectedStream = GetStreamValue(c);
  // With -1 selected, RunKivoStagePassI fails its IsStream test and declares no outputs.
  if (!HasPixelDescriptorFlag(c) || !IsStreamUsed(selectedStream)) selectedStream = -1;
}

// Declares in the CFG each output recorded for the selected stream, so it has to run after the
// RecordOutputUse calls whose records it reads.
void Brolla::RunKivoStagePassI(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !IsStream(selectedStream)) return;
  const ExportDescriptor* list = streamOutputs[selectedStream];
  for (int32_t k = 0; k < streamOutputCount[selectedStream]; ++k) {
    const ExportDescriptor& d = list[k];
    // Register, kind, value, the four pixel words, mask, third, channel types.
    const int32_t values[11] = {d.value, d.kind, d.value, static_cast<int32_t>(kIdentitySwizzle), 0, 0, 0,
                                d.componentMask, d.value, static_cast<int32_t>(kIdentitySwizzle), 0};
    DeclareOutput(values, cfg);
  }
}

// ---- Per-shader reset ----

void Brolla::BeginShader(Compiler* c) {
  flagWord |= kChipFlagStreams;
  HwCapSet(kStreamCapability);
  usedStreamMask = 0;
  std::fill(std::begin(streamOutputCount), std::end(streamOutputCount), 0);
  for (auto& list : streamOutputs) std::fill(std::begin(list), std::end(list), ExportDescriptor{});
  // Refills the slot masks and highest slots, which RecordOutputUse consults to decide whether an
  // inactive stream keeps a record.
  CollectOutputStreams(c);
  selectedStream = 0;
  // Stream use cannot be tested yet because the used mask was just cleared; GetStageWordE applies
  // that test later.
  if (UsesOutputStreams(c)) selectedStream = HasPixelDescriptorFlag(c) ? GetStreamValue(c) : -1;
  else if (UsesStreamMask(c)) selectedStream = GetStreamValue(c);
  // GetLiteralCbBaseInst passes this pointer to DeclareLiteralBuffer; left set, it would still
  // name an instruction of the previous shader.
  literalBufferDecl = nullptr;
  literalBufferRequested = 0;
  pixelModeFlag = 0;
  streamIdExportPresent = 0;
  pixelCoverageMode = 0;
  domainPatchBase = 0;
  streamIdExportSlot = -1;
  // A new vector for each shader, taken from the compiler's arena; it stays null when there is no
  // compiler or no such arena, so users must allow for null.
  deferredEvaluations = c && c->arenas[1] ? ArenaVectorNew(c->arenas[1]) : nullptr;
  ldsParameterBase = nullptr;
  Kivo::BeginShader(c);
}

// Only whether v is nonzero is kept: 0 stores 0, and 7 stores 1.
void Brolla::SetStreamId(int32_t v) { pixelModeFlag = static_cast<uint8_t>(v != 0); }

// ---- Pixel export tracking ----

void Brolla::EmitKivoLoad(IRInst* inst, Compiler*) {
  if (!inst || ResultKind(inst) == kKindBaryCoord) return;
  const int32_t slot = inst->ops[0].number;
  for (uint32_t i = 0; i < 4; ++i) {
    // A mask byte of 1 marks a channel to pass over, so its component kind is not looked at.
    if (inst->GetWriteMaskByte(i) == 1) continue;
    // The way a case ends matters: continue moves on to the next channel, while break leaves the
    // switch and reaches the highest-slot update below. Kind 4 and the unlisted kinds therefore
    // raise highestExportSlot, and the other listed kinds do not.
    switch (GetComponentKind(inst, i)) {
      case 0:
      case 10:
        NoteExportA(inst, slot);
        continue;
      case 4:
        exportDSlot = slot;
        break;
      case 5:
      case 9:
      case 17:
      case 20:
      case 21:
        exportMPresent = 1;
        exportMSlot = slot;
        continue;
      case 18:
        exportSPresent = 1;
        exportSSlot = slot;
        continue;
      case 19:
        exportCPresent = 1;
        exportCSlot = slot;
        continue;
      case kUsageStreamId:
        streamIdExportSlot = slot;
        streamIdExportPresent = 1;
        continue;
      default:
        break;
    }
    highestExportSlot = std::max(highestExportSlot, slot);
  }
}

void Brolla::RunKivoStagePassJ(IRInst* inst) const { Kivo::RunKivoStagePassJ(inst); }

// ---- UAV slots ----

namespace {

// Resource-slot entries this chip reads: its UAV slots, as far as the
// CFG's table holds them.
int32_t SlotEntries(const HwLimits& chip, const CFG* cfg) {
  if (!cfg || !cfg->chipRecords) return 0;
  // The table is taken to hold chipRecordCount + 1 entries. With 12 UAV slots and a record count
  // of 7, 8 entries are visited, unless kBrollaSlotWords is lower; a negative result becomes 0 and
  // the callers' loops do nothing.
  return std::clamp(std::min(chip.uavSlotCount, cfg->chipRecordCount + 1), 0, static_cast<int32_t>(kBrollaSlotWords));
}

// Word positions inside a slot entry, not values.
constexpr int32_t kEntryFormat = 1;
constexpr int32_t kEntryEnable = 3;
constexpr int32_t kEntryCount = 5;
// The id of the instruction that declared the slot.
constexpr int32_t kEntryDeclaration = 8;

}  // namespace

void Brolla::InitStreamOutMasks(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  const StageDescriptor* d = CurrentDescriptor(c);
  // Without a descriptor the mask is 0, which turns every visited entry off. A mask of 0b101
  // enables entries 0 and 2 and clears the rest.
  const uint32_t mask = d ? d->brolla.streamOutEnableMask : 0u;
  for (int32_t i = 0, n = SlotEntries(*this, cfg); i < n; ++i)
    cfg->chipRecords[i].words[kEntryEnable] = static_cast<int32_t>((mask >> i) & 1u);
}

// The entry-block declaration a slot entry names by instruction id; none
// when no placed instruction there has that id.
static IRInst* SlotDeclaration(const CFG* cfg, int32_t id) {
  // The cfg itself must not be null here; the caller has already checked it. Ids of zero or below
  // name no instruction.
  if (!cfg->entry || id <= 0) return nullptr;
  for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i))
    if (PlacedInBlock(i) && i->id == id) return i;
  return nullptr;
}

void Brolla::RunKivoStagePassA(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg) return;
  const bool perSlotCounts = !c->IsOption(Option::GlobalReturnBuffer);
  const bool nonArray = c->IsOption(Option::UavNonArrayFixup);
  for (int32_t j = 0, n = SlotEntries(*this, cfg); j < n; ++j) {
    CfgChipResourceRecord& entry = cfg->chipRecords[j];
    const int32_t count = entry.words[kEntryCount];
    if (perSlotCounts && count > 0)
      if (IRInst* decl = SlotDeclaration(cfg, entry.words[kEntryDeclaration])) {
        // The result is widened to all four channels, and each channel then gets the slot's count
        // while keeping its own component kind.
        decl->ops[0].swizzle = kWriteAll;
        for (uint32_t ch = 0; ch < 4; ++ch)
          SetComponentInfo4(decl, ch, 3, GetComponentKind(decl, ch), static_cast<uint32_t>(count));
      }
    int32_t& format = entry.words[kEntryFormat];
    if (!nonArray) continue;
    // Formats 1 and 2 become 8 and 9, and other values stay. The new values match neither test, so
    // a second run changes nothing.
    if (format == 1) format = 8;
    else if (format == 2) format = 9;
  }
}

// ---- Literal constant buffer ----

IRInst* Brolla::GetLiteralCbBaseInst(Compiler* c) { return DeclareLiteralBuffer(this, literalBufferDecl, c); }

// Source s reads the literal buffer's constant through a cache projection
// of its own, placed just before the reader.
void Brolla::EmitOutputCopy(IRInst* inst, int32_t s, Compiler* c) {
  // Operand 0 is the result, so sources run from 1 to NumSources. The reader must already sit in a
  // block, because the projection is inserted in front of it.
  if (!inst || !inst->block || s < 1 || s > inst->NumSources() || !inst->GetOperand(static_cast<uint32_t>(s))) return;
  // Fetched before anything is built, so a missing base leaves the reader untouched.
  IRInst* base = GetLiteralCbBaseInst(c);
  if (!base) return;
  const auto i = static_cast<uint32_t>(s);
  IrBuilder build(c);
  build.SetInsertBefore(inst);
  IRInst* copy = build.Create(IrOp::IrProjection, {base});
  // Using the projection's own id as its register number gives each rewritten source a separate
  // location.
  build.SetResultLocation(copy, copy->id, kKindLiteralCacheRead);
  // Copied from the operand being replaced, so this has to come before LinkSource points that
  // operand at the projection.
  copy->regInfoWord = GetOperandRegInfoWord(inst, i);
  build.LinkSource(inst, i, copy);
}

}  // namespace orv::sc
