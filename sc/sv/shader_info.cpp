/*
 * Gathers what is known about one shader stage during compilation and packs it into the client's
 * output record as bit fields and interface tables. MakeSCShaderInfo builds the object for an IR
 * stage in the shader arena and registers it with the compiler; the recording methods then fill
 * its fixed tables and arena vectors. Once the code is finished, the stage's WriteOutput finds its
 * block in the record and calls WriteCommon before anything else, because that call settles the
 * input register count which the register word is built from. If the record has no room for the
 * block, only the code pointer and its size are handed over. Client settings are read by number
 * through ClientWord along the way.
 */
#include "sc/sv/shader_info.h"

#include <bit>

#include <algorithm>
#include <cstring>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/scalar_client_words.h"
#include "sc/core/sc_interface.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/copy_shader.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

namespace {

using W = ScalarClientWord;
constexpr uint32_t kStreamOutEnabledBit = 0x8;
constexpr uint32_t kMultiStreamMode = 2;
constexpr uint32_t kDenormSingleBits = 0x30;
constexpr uint32_t kDenormDoubleBits = 0xc0;
constexpr uint32_t kLdsUnitBytes = 256;
constexpr uint32_t kInputRegEntryWords = 4;
constexpr uint32_t kStreamOutEntryWords = 5;

// The hardware stage each IR stage runs on without a client word 21.
constexpr SCHardwareStage kOwnHardwareStage[kSCStageCount] = {SCHardwareStage::VS, SCHardwareStage::PS,
                                                             SCHardwareStage::GS, SCHardwareStage::CS,
                                                             SCHardwareStage::HS, SCHardwareStage::VS};

constexpr uint32_t kDepthExportFormats[16] = {0, 3, 9, 9, 2, 9, 9, 9, 1, 3, 9, 9, 2, 9, 9, 9};
constexpr uint32_t kTessFactorStride[3] = {8, 16, 24};

// Counts the set bits among the low four and subtracts one, so positions don't matter: 0b0111
// gives 2 and 0b1010 gives 1. An empty mask wraps to all ones, which the records store as -1.
uint32_t HighestComponent(uint32_t mask) {
  return static_cast<uint32_t>(__builtin_popcount(mask & 0xf)) - 1u;
}

// Rounds up to whole 256-byte units, so 0 gives 0, 256 gives 1 and 257 gives 2. The sum is made in
// 64 bits so that sizes near the 32-bit limit don't wrap to a small count.
uint32_t LdsUnits(uint32_t bytes) { return static_cast<uint32_t>((uint64_t{bytes} + kLdsUnitBytes - 1) / kLdsUnitBytes); }

// Packs three bytes from the bottom up and puts a two-bit value in bits 24 and 25: Entry(2, 5, 1,
// 3) is 0x03010502. Each argument is masked first, so a negative one can't spill into its
// neighbours; -1 becomes 0xff. Bits 26 and up stay clear for the caller to set.
ZelvanInterfaceEntry Entry(int32_t b0, int32_t b1, int32_t b2, uint32_t two = 0) {
  return (static_cast<uint32_t>(b0) & 0xff) | (static_cast<uint32_t>(b1) & 0xff) << 8 |
         (static_cast<uint32_t>(b2) & 0xff) << 16 | (two & 3u) << 24;
}

// Stable exchange sort by byte 0, then byte 1.
void SortEntries(ZelvanInterfaceEntry* entries, uint32_t count) {
  // Swaps the two low bytes so that byte 0 weighs more: the entry 0x010502 has the key 0x0205.
  // Byte 2 and the flags above it take no part, so entries that differ only there keep their
  // record order.
  auto key = [](ZelvanInterfaceEntry e) { return (e & 0xff) << 8 | ((e >> 8) & 0xff); };
  std::stable_sort(entries, entries + count,
                   [&](ZelvanInterfaceEntry a, ZelvanInterfaceEntry b) { return key(a) < key(b); });
}

}  // namespace

// ---- Base ----

SCShaderInfo::SCShaderInfo(Compiler* c) : compiler(c) {
  // Both vectors draw on the same arena as the records they point to, so pointers and records
  // share one lifetime and nothing is freed singly.
  ArenaVectorInitEmpty(&scratchRecords, c->arenas[kSCShaderArena]);
  ArenaVectorInitEmpty(&inputRegRecords, c->arenas[kSCShaderArena]);
  // The two masks, 0x30 and 0xc0, don't overlap, so either option can be on without the other.
  // WriteCommon works out the same bits from the options again instead of reading this field.
  if (c->IsOption(Option::IeeeFloatMode)) defaultFloatMode |= kDenormSingleBits;
  if (c->IsOption(Option::KeepFoldedDenormals)) defaultFloatMode |= kDenormDoubleBits;
}

// The records and vectors are the arena's; it gives them back at once.
SCShaderInfo::~SCShaderInfo() = default;

// Vertex, hull and geometry stages record an output here, the pixel stage records an input, and a
// compute stage leaves without a record. The fourth parameter is ignored. The slot goes to a
// different word in each case: kIORecordSlot for outputs, kIORecordThird for pixel inputs.
void SCShaderInfo::RecordInterface(int32_t slot, int32_t kind, int32_t value, int32_t, int32_t p1, int32_t p2,
                                   int32_t p3, int32_t p4, uint32_t mask, int32_t lastValue) {
  if (IsVertexStage() || IsHS() || IsGS()) {
    // The client's tables hold 32 outputs; a 33rd would overwrite the words after them.
    if (outputCount >= static_cast<int32_t>(kSCInterfaceOutputs)) compiler->Fail(kStatusInternal, 0xffffffffu);
    IORecord& r = outputs[outputCount++];
    // Clears the whole record first, so words not set below read as zero when the tables are
    // written.
    r = IORecord{};
    r.words[kIORecordKind] = kind;
    r.words[kIORecordValue] = value;
    r.words[kIORecordHighestComponent] = static_cast<int32_t>(HighestComponent(mask));
    r.words[kIORecordSlot] = slot;
    r.words[kIORecordValid] = 1;
    r.words[kIORecordMask] = static_cast<int32_t>(mask & 0xf);
    // The highest slot is later turned into a byte size by WriteVertexBlock and the geometry
    // WriteOutput, so gaps between slots still count towards that size.
    highestOutputSlot = std::max(highestOutputSlot, slot);
    return;
  }
  if (!IsPS()) return;
  // The store below has no guard of its own, so this check must stay ahead of the increment.
  if (inputCount >= static_cast<int32_t>(kSCInputRecords)) compiler->Fail(kStatusInternal, 0xffffffffu);
  IORecord& r = inputs[inputCount++];
  r = IORecord{};
  r.words[kIORecordKind] = kind;
  r.words[kIORecordValue] = value;
  r.words[kIORecordThird] = slot;
  r.words[kIORecordHighestComponent] = static_cast<int32_t>(HighestComponent(mask));
  r.words[kIORecordValid] = 1;
  r.words[kIORecordInterp] = p3;
  // Stored inverted: the word is 1 when p1 is zero and 0 for any other value.
  r.words[kIORecordInterpP1Zero] = p1 == 0 ? 1 : 0;
  r.words[kIORecordInterpP4] = p4;
  r.words[kIORecordLastValue] = lastValue;
  r.words[kIORecordInterpP2] = p2;
  r.words[kIORecordMask] = static_cast<int32_t>(mask & 0xf);
}

// Builds the mask from a swizzle of four bytes, where a byte equal to 1 marks a component that is
// not used. With bytes 0, 1, 0, 1 from the lowest up, the mask is 0b0101 and the highest component
// is 2. Unlike HighestComponent this is a real position, and it stays 0 when no component is used.
void SCShaderInfo::RecordSystemInput(int32_t kind, int32_t value, uint32_t swizzle) {
  constexpr int32_t kSystemInputKind = 6;
  if (inputCount >= static_cast<int32_t>(kSCInputRecords)) compiler->Fail(kStatusInternal, 0xffffffffu);
  IORecord& r = inputs[inputCount++];
  r = IORecord{};
  uint32_t mask = 0;
  int32_t highest = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (((swizzle >> (8 * i)) & 0xff) == 1) continue;
    mask |= 1u << i;
    if (i > 0) highest = static_cast<int32_t>(i);
  }
  r.words[kIORecordKind] = kSystemInputKind;
  // For system inputs the caller's kind moves to the value word, since the kind word holds the
  // fixed 6, and the caller's value moves to the third word.
  r.words[kIORecordValue] = kind;
  r.words[kIORecordThird] = value;
  r.words[kIORecordHighestComponent] = highest;
  r.words[kIORecordValid] = 1;
  r.words[kIORecordMask] = static_cast<int32_t>(mask);
}

// The kind word stays 0 and the value word holds the slot for now. WriteVertexBlock later uses
// that slot as an index into the block's input entries and replaces both words when it finds one.
void SCShaderInfo::RecordVertexInput(int32_t slot, int32_t reg, uint32_t mask) {
  if (inputCount >= static_cast<int32_t>(kSCInputRecords)) compiler->Fail(kStatusInternal, 0xffffffffu);
  IORecord& r = inputs[inputCount++];
  r = IORecord{};
  mask &= 0xfu;
  r.words[kIORecordValue] = slot;
  r.words[kIORecordThird] = reg;
  r.words[kIORecordHighestComponent] = std::popcount(mask) - 1;
  r.words[kIORecordValid] = 1;
  r.words[kIORecordMask] = static_cast<int32_t>(mask);
}

// The vector holds pointers, so sorting moves only those and a record keeps its address. A record
// that is not reported still counts towards the input registers in WriteCommon but takes no entry
// in the client's buffer.
void SCShaderInfo::AddInputRegRecord(uint32_t word0, uint32_t word1, uint32_t first, uint32_t count, bool reported) {
  auto* r = static_cast<InputRegRecord*>(ArenaNew(compiler->arenas[kSCShaderArena], sizeof(InputRegRecord)));
  *r = InputRegRecord{word0, word1, first, count, static_cast<uint8_t>(reported ? 1 : 0)};
  ArenaVectorPush(&inputRegRecords, reinterpret_cast<Slot>(r));
}

// Places the array right behind the last one and returns its index. A first array of 10 elements
// of 4 dwords gets offset 0, and the next one starts at 40. The end is computed in 64 bits and
// refused above the 32-bit limit, which is what lets GetScratchSize add up in 32 bits.
uint32_t SCShaderInfo::AddScratchArray(uint32_t elementCount, uint32_t elementDwords) {
  const uint64_t offset = GetScratchSize();
  const uint64_t end = offset + uint64_t{elementCount} * elementDwords;
  if (end > UINT32_MAX) compiler->Fail(kStatusInternal, 0xffffffffu);
  auto* r = static_cast<ScratchRecord*>(ArenaNew(compiler->arenas[kSCShaderArena], sizeof(ScratchRecord)));
  *r = ScratchRecord{elementCount, elementDwords, static_cast<uint32_t>(offset)};
  ArenaVectorPush(&scratchRecords, reinterpret_cast<Slot>(r));
  return scratchRecords.size - 1;
}

// The end of the last record is the total, which holds only while records are appended in offset
// order; sorting or removing them would break it.
uint32_t SCShaderInfo::GetScratchSize() const {
  if (scratchRecords.size == 0) return 0;
  const ScratchRecord* last = ScratchRecordAt(scratchRecords.size - 1);
  return last->offsetDwords + last->elementCount * last->elementDwords;
}

InputRegRecord* SCShaderInfo::InputRegRecordAt(uint32_t i) const {
  return i < inputRegRecords.size ? reinterpret_cast<InputRegRecord*>(inputRegRecords.data[i]) : nullptr;
}
ScratchRecord* SCShaderInfo::ScratchRecordAt(uint32_t i) const {
  return i < scratchRecords.size ? reinterpret_cast<ScratchRecord*>(scratchRecords.data[i]) : nullptr;
}

// Orders by first register, then by count, with ties in insertion order. Indices taken before this
// call may name another record afterwards.
void SCShaderInfo::SortInputRegRecords() {
  Slot* begin = inputRegRecords.data;
  // With no storage there is nothing to sort, and no pointer arithmetic is done on null.
  if (!begin) return;
  std::stable_sort(begin, begin + inputRegRecords.size, [](Slot a, Slot b) {
    const auto* x = reinterpret_cast<const InputRegRecord*>(a);
    const auto* y = reinterpret_cast<const InputRegRecord*>(b);
    if (x->firstRegister != y->firstRegister) return x->firstRegister < y->firstRegister;
    return x->registerCount < y->registerCount;
  });
}

uint32_t SCShaderInfo::ClientWord(uint32_t word) const { return ReadScalarClientWord(compiler, word); }
uint32_t SCShaderInfo::GetInputRegisterBase() const { return ClientWord(W::kInputRegisterBase); }
uint32_t SCShaderInfo::GetClientWord6() const { return ClientWord(W::kWord6); }

// A client description decides if there is one; otherwise the IR stage maps to its own hardware
// stage. A stage number outside the table falls back to entry 0, which is VS.
uint32_t SCShaderInfo::GetHardwareStage() const {
  if (HasScalarClientDescription(compiler)) return ClientWord(W::kHardwareStage);
  const int32_t stage = GetStage();
  return static_cast<uint32_t>(kOwnHardwareStage[stage >= 0 && stage < kSCStageCount ? stage : 0]);
}

bool SCShaderInfo::WritesOutputRing() const {
  return GetHardwareStage() == static_cast<uint32_t>(SCHardwareStage::LS) && IsVertexStage();
}
bool SCShaderInfo::IsStreamOutEnabled() const { return (ClientWord(W::kStageFlags) & kStreamOutEnabledBit) != 0; }
// Clamped to the table's size, so a large client count can't lead GetStreamOutEntry past the last
// entry.
uint32_t SCShaderInfo::GetStreamOutCount() const {
  return std::min(ClientWord(W::kStreamOutCount), kSCStreamOutEntryMax);
}
// Entries lie one after another, five words each: word 3 of entry 2 is at offset 13 from the
// start. An index out of range reads as 0.
uint32_t SCShaderInfo::GetStreamOutEntry(uint32_t i, uint32_t k) const {
  if (i >= GetStreamOutCount() || k >= kStreamOutEntryWords) return 0;
  return ClientWord(W::kStreamOutEntries + kStreamOutEntryWords * i + k);
}
bool SCShaderInfo::IsMultiStreamMode() const { return ClientWord(W::kStreamSelect) == kMultiStreamMode; }
uint32_t SCShaderInfo::GetSchedulingMode() const { return ClientWord(W::kSchedulingMode); }
uint32_t SCShaderInfo::GetClientWord2624() const { return ClientWord(W::kWord2624); }
uint32_t SCShaderInfo::GetSchedulerParameter(uint32_t k) const {
  return k < 6 ? ClientWord(W::kSchedulerParameters + k) : 0;
}
uint32_t SCShaderInfo::GetClientVectorBudget() const { return ClientWord(W::kVectorBudget); }
uint32_t SCShaderInfo::GetClientScalarBudget() const { return ClientWord(W::kScalarBudget); }

void SCShaderInfo::StoreClientSettings() {
  for (uint32_t k = 0; k < kScalarClientSettingCount; ++k) clientSettings[k] = ClientWord(W::kSettings + k);
}

// UseNonIeeeOps settles the answer alone. Without it, the mode is off only when the
// RelaxedFloatFlag option and this shader's relaxedFloat are both set; either one alone changes
// nothing.
bool SCShaderInfo::IsIeeeMode() const {
  if (compiler->IsOption(Option::UseNonIeeeOps)) return false;
  return !(compiler->IsOption(Option::RelaxedFloatFlag) && relaxedFloat);
}

// The four flags form a table index with a as the top bit: a alone is index 8 and gives 1, a with
// b is index 12 and gives 2, and a with c is index 10 and gives 9.
uint32_t SCShaderInfo::GetDepthExportFormat(bool a, bool b, bool c, bool d) {
  return kDepthExportFormats[(a ? 8 : 0) + (b ? 4 : 0) + (c ? 2 : 0) + (d ? 1 : 0)];
}

// Rounds the dword count up to a multiple of four, so 5 becomes 8 and 8 stays. Sizes above
// 0xfffffffc would round to 2^32, so the result is held at the largest 32-bit multiple of four.
uint32_t SCShaderInfo::ScratchWord() const {
  const uint64_t dwords = GetScratchSize();
  return static_cast<uint32_t>(std::min<uint64_t>((dwords + 3) & ~uint64_t{3}, UINT32_MAX & ~3u));
}

// Bit 0 says whether scratch is used, and bits 1 to 5 hold the input register count. Scratch with
// 6 registers gives 1 | 12 = 13. Call it after WriteCommon, which raises the count to cover the
// recorded ranges.
uint32_t SCShaderInfo::RegisterWordBase() const {
  return (ScratchWord() != 0 ? 1u : 0u) | (inputRegisterCount & 31u) << 1;
}

// Fills the head and the words every stage shares. It also changes this object, by sorting the
// input register records and raising inputRegisterCount, so the stage-specific words must be built
// after it.
void SCShaderInfo::WriteCommon(SCCompileOutput* out, uint32_t recordSize, void* commonWords) {
  auto* common = static_cast<ZelvanCommonWords*>(commonWords);
  out->size = recordSize;
  out->code = reinterpret_cast<uint8_t*>(code);
  out->codeBytes = codeBytes;
  SortInputRegRecords();
  uint32_t reported = 0;
  const SCCompileInput* in = compiler->handle ? compiler->handle->GetInputRecord(0) : nullptr;
  for (uint32_t i = 0; i < inputRegRecords.size; ++i) {
    const InputRegRecord* r = InputRegRecordAt(i);
    // Takes the highest register end, not a sum, so gaps are included: ranges 0 to 3 and 8 to 9
    // give 10. It comes before the reported test so that unreported ranges count too.
    inputRegisterCount = std::max(inputRegisterCount, r->firstRegister + r->registerCount);
    if (!r->reported) continue;
    // Entries land in the client's buffer within its capacity; without a
    // buffer they are only counted.
    if (in && in->inputRegisterEntries) {
      // Tested per entry before it is written, so a list that exactly fills the buffer passes and
      // the first entry beyond it fails, with the number already stored as the detail.
      if (reported >= in->inputRegisterCapacity) compiler->Fail(kStatusClientCapacity, reported);
      uint32_t* e = in->inputRegisterEntries + kInputRegEntryWords * reported;
      e[0] = r->word0;
      e[1] = r->word1;
      e[2] = r->firstRegister;
      e[3] = r->registerCount;
    }
    ++reported;
  }
  common->inputRegisterCount = reported;
  common->inputRegisterBuffer = 0;
  common->entryCount = 0;
  common->entryListBuffer = 0;
  common->floatModeBits = (compiler->IsOption(Option::IeeeFloatMode) ? kDenormSingleBits : 0u) |
                          (compiler->IsOption(Option::KeepFoldedDenormals) ? kDenormDoubleBits : 0u);
  common->scratchDwords = ScratchWord();
  common->vectorRegisters = vectorRegisterCount;
  common->scalarRegisters = scalarRegisterCount;
  // The compute stage leaves this word as it was in the record.
  if (!IsCS()) common->chipInputFlag = chipInputFlag;
}

int32_t SCShaderInfo::WriteOutput(SCCompileOutput*) { return 0; }

// A record too small for the stage's block still gets the code in its head:
// the code is client memory, and nobody else would own it.
int32_t SCShaderInfo::HandOverCodeOnly(SCCompileOutput* out) {
  if (!out) return 0;
  out->code = reinterpret_cast<uint8_t*>(code);
  out->codeBytes = codeBytes;
  return 0;
}

// ---- Pixel ----

SCShaderInfoPS::SCShaderInfoPS(Compiler* c) : SCShaderInfo(c) {
  // All ones in word 0 means the table has no code position, and WriteOutput skips such tables.
  // The variants start as no-ops, so one that is never filled in patches harmless instructions.
  for (auto& table : variantTables) {
    table[0] = 0xffffffffu;
    std::fill(table + 1, table + kSCVariantTableWords, kSCNopEncoding);
  }
}

// The mask has 32 bits, so a higher index leaves it alone and only raises the highest input;
// shifting by 32 or more would be undefined.
void SCShaderInfoPS::SetInputUsed(uint32_t index) {
  if (index < 32) enabledInputs |= 1u << index;
  highestInput = std::max(highestInput, static_cast<int32_t>(index));
}

int32_t SCShaderInfoPS::WriteOutput(SCCompileOutput* out) {
  auto* b = ZelvanBlockOf<ZelvanPixelBlock>(out);
  if (!b) return HandOverCodeOnly(out);
  WriteCommon(out, kZelvanPixelRecordSize, &b->common);
  b->registerWord = RegisterWordBase() | (LdsUnits(ldsBytes) & 0xff) << 8;
  b->depthExportFormat =
      GetDepthExportFormat(exportFlags[0], exportFlags[2] || exportFlags[3], exportFlags[1], exportFlags[4]) & 0xf;
  // The highest index plus one goes in bits 0 to 5 and the parameter flag in bit 6. A highest
  // input of 3 with the flag set gives 4 | 64 = 68.
  b->inputCountWord = (static_cast<uint32_t>(highestInput + 1) & 63u) | (parameterFlag ? 1u << 6 : 0u);
  b->enabledInputs = enabledInputs;
  uint32_t control = (exportFlags[0] ? 1u : 0) | (exportFlags[2] ? 1u << 1 : 0) | (exportFlags[3] ? 1u << 2 : 0) |
                     (discard ? 1u << 6 : 0) | (exportFlags[1] ? (1u << 8 | 1u << 11) : 0) | (early ? 1u << 12 : 0);
  // Early mode always sets bit 4 and adds bit 10 if the shader writes memory. Without early mode a
  // memory write sets bit 9 in place of bit 4, so bits 4 and 9 are never set together.
  if (early) {
    control |= 1u << 4;
    if (writesMemory) control |= 1u << 10;
  } else if (writesMemory) {
    control |= 1u << 9;
  } else {
    control |= 1u << 4;
  }
  if (exportFlags[0] && mode == 1) control |= 1u << 13;
  if (exportFlags[0] && mode == 2) control |= 1u << 14;
  b->exportControl = control;
  // Widens each target's bit to four bits: the mask 0b101 becomes 0xf0f.
  uint32_t targets = 0;
  for (uint32_t t = 0; t < 8; ++t)
    if (renderTargetMask & (1u << t)) targets |= 0xfu << (4 * t);
  b->renderTargetMask = targets;
  b->selector = selector;
  b->furtherFlags = furtherFlags[0] || furtherFlags[1] || furtherFlags[2] ? 1 : 0;
  b->four = 4;
  std::memcpy(b->variantTables, variantTables, sizeof(variantTables));
  b->chipValue = chipValue;
  // Each table with a code position gets the variant its client word picks,
  // when that variant exists and its four words lie inside the code.
  const uint64_t codeWords = codeBytes / 4;
  for (uint32_t i = 0; i < kSCPixelInputTables && code; ++i) {
    const uint32_t position = variantTables[i][0];
    const uint32_t variant = ClientWord(W::kPixelVariants + i);
    if (position == 0xffffffffu || variant >= kSCPixelVariants) continue;
    if (uint64_t{position} + 4 > codeWords) continue;
    // Word 0 of a table is the position, counted in 32-bit words, and each variant takes the next
    // four, so variant 2 is words 9 to 12. The patch goes straight into the finished code, whose
    // pointer WriteCommon has already put in the record.
    std::memcpy(code + position, &variantTables[i][1 + 4 * variant], 4 * sizeof(uint32_t));
  }
  // Interface table: the inputs, sorted.
  uint32_t n = 0;
  // The read and write indices are separate because invalid records are skipped, which keeps the
  // table dense.
  for (int32_t i = 0; i < inputCount && n < kZelvanInterfaceEntries; ++i) {
    const int32_t* w = inputs[i].words;
    if (!w[kIORecordValid]) continue;
    ZelvanInterfaceEntry e = Entry(w[kIORecordKind], w[kIORecordValue], w[kIORecordThird],
                                   static_cast<uint32_t>(w[kIORecordLastValue]));
    // Bit 26 is set for kinds 2 and 3 whatever their interpolation word says, and for other kinds
    // when that word is odd.
    if (w[kIORecordKind] == 2 || w[kIORecordKind] == 3 || (w[kIORecordInterp] & 1)) e |= 1u << 26;
    if (w[kIORecordInterpP2] & 1) e |= 1u << 27;
    b->inputs[n++] = e;
  }
  SortEntries(b->inputs, n);
  b->inputEntryCount = n;
  return 0;
}

// ---- Vertex-like ----

void SCShaderInfoVS::MarkStreamOutput(int32_t stream, int32_t slot) {
  if (stream < 0 || stream >= static_cast<int32_t>(kSCStreams) || slot < 0 ||
      slot >= static_cast<int32_t>(kSCStreamSlots))
    return;
  streamSlotMask[stream] |= 1u << slot;
  streamHighestSlot[stream] = std::max(streamHighestSlot[stream], slot);
}

// Counts one position export, a second for the misc vector, and one more for each valid output of
// kind 7 or 8, then puts a 4 in one hex digit per export. The misc vector with one such output
// gives 0x444; counts above four stay at 0x4444.
uint32_t SCShaderInfoVS::PositionExportFormats() const {
  uint32_t positions = miscVector ? 2 : 1;
  for (int32_t i = 0; i < outputCount; ++i)
    if (outputs[i].words[kIORecordValid] &&
        (outputs[i].words[kIORecordKind] == 7 || outputs[i].words[kIORecordKind] == 8))
      ++positions;
  return 4 | (positions >= 2 ? 0x40u : 0) | (positions >= 3 ? 0x400u : 0) | (positions >= 4 ? 0x4000u : 0);
}

void SCShaderInfoVS::WriteVertexBlock(void* blockWords, bool domain) {
  auto* b = static_cast<ZelvanVertexBlock*>(blockWords);
  uint32_t reg = RegisterWordBase();
  if (domain && domainStageFlag) reg |= 1u << 7;
  if (IsStreamOutEnabled()) {
    // One shared field covers all streams, so a buffer used by any of them must be set.
    uint32_t buffers = 0;
    for (uint32_t s = 0; s < kSCStreams; ++s) buffers |= streamBufferMasks[s];
    reg |= 1u << 12 | (buffers & 0xf) << 8;
  }
  b->registerWord = reg;
  const uint32_t hw = GetHardwareStage();
  // A domain shader skips the export words only on ES, a vertex shader on both LS and ES. When
  // they are skipped, exportConfig and parameterExports are not touched.
  const bool exportsParameters = domain ? hw != static_cast<uint32_t>(SCHardwareStage::ES)
                                        : hw != static_cast<uint32_t>(SCHardwareStage::LS) &&
                                              hw != static_cast<uint32_t>(SCHardwareStage::ES);
  if (exportsParameters) {
    const uint32_t masks = exportMasks[0] | exportMasks[1];
    b->exportConfig = exportMasks[0] | uint32_t{exportMasks[1]} << 8 | ((masks & 0x0f) ? 1u << 22 : 0) |
                      ((masks & 0xf0) ? 1u << 23 : 0) | (miscVector ? 1u << 21 : 0) | (furtherFlag ? 1u << 24 : 0) |
                      (flagBytes[0] ? 1u << 18 : 0) | (flagBytes[1] ? 1u << 19 : 0) | (flagBytes[2] ? 1u << 17 : 0) |
                      (flagBytes[3] ? 1u << 16 : 0);
    // Stored as the count less one, shifted up past bit 0: five exports give 8.
    b->parameterExports = ((parameterExportCount - 1) & 31u) * 2;
  }
  b->positionFormats = PositionExportFormats();
  // The stream number sits from bit 4 up, so stream 2 gives 0x21; -1, for no single stream, gives
  // 0x41.
  if (IsStreamOutEnabled())
    b->streamOutConfig = 1u | (streamOutStream == -1 ? 1u << 6 : (static_cast<uint32_t>(streamOutStream) & 7u) << 4);
  b->preloadedVectorRegister = highestPreloadedInput;
  b->outputSlotBytes = static_cast<uint32_t>(highestOutputSlot + 1) * 4;
  if (WritesOutputRing()) b->outputStride = outputStride;
  // Interface tables: inputs in record order, outputs sorted.
  uint32_t n = 0;
  for (int32_t i = 0; i < inputCount && n < kZelvanInterfaceEntries; ++i) {
    IORecord& r = inputs[i];
    if (!r.words[kIORecordValid]) continue;
    const uint32_t c = static_cast<uint32_t>(r.words[kIORecordValue]);
    // The block's own input entries are a source here, so its old count must be read before it is
    // replaced below. A matching entry supplies the kind and value bytes, and the index used is
    // kept in the remap word.
    if (c < b->inputEntryCount && c < kZelvanInterfaceEntries) {
      r.words[kIORecordKind] = static_cast<int32_t>(b->inputs[c] & 0xff);
      r.words[kIORecordValue] = static_cast<int32_t>((b->inputs[c] >> 8) & 0xff);
      r.words[kIORecordRemap] = static_cast<int32_t>(c);
    }
    b->inputs[n++] = Entry(r.words[kIORecordKind], r.words[kIORecordValue], r.words[kIORecordThird],
                           static_cast<uint32_t>(r.words[kIORecordHighestComponent]));
  }
  b->inputEntryCount = n;
  n = 0;
  for (int32_t i = 0; i < outputCount && n < kZelvanInterfaceEntries; ++i) {
    const int32_t* w = outputs[i].words;
    if (w[kIORecordValid]) b->outputs[n++] = Entry(w[kIORecordKind], w[kIORecordValue], w[kIORecordSlot]);
  }
  SortEntries(b->outputs, n);
  b->outputEntryCount = n;
}

// IsDS picks the domain variant of the block, which changes one register bit and the stages that
// export parameters.
int32_t SCShaderInfoVS::WriteOutput(SCCompileOutput* out) {
  auto* b = ZelvanBlockOf<ZelvanVertexBlock>(out);
  if (!b) return HandOverCodeOnly(out);
  WriteCommon(out, kZelvanVertexRecordSize, &b->common);
  WriteVertexBlock(b, IsDS());
  return 0;
}

// ---- Geometry ----

SCShaderInfoGS::SCShaderInfoGS(Compiler* c) : SCShaderInfoVS(c) {}

int32_t SCShaderInfoGS::WriteOutput(SCCompileOutput* out) {
  auto* b = ZelvanBlockOf<ZelvanGeometryBlock>(out);
  if (!b) return HandOverCodeOnly(out);
  WriteCommon(out, kZelvanGeometryRecordSize, &b->common);
  // The copy shader is generated into the record embedded in this block, and its output table is
  // filled in at the end of this method, so that step has to stay after this call.
  GenerateCopyVertexShader(this, &b->copyRecord, out);
  b->registerWord = RegisterWordBase();
  uint32_t primitives = 0;
  constexpr uint32_t kPrimitiveShift[kSCStreams] = {0, 8, 16, 22};
  bool differs = false;
  for (uint32_t s = 0; s < kSCStreams; ++s) {
    // Each stream has a six-bit field. Primitives 2 and 1 on streams 0 and 1, both active, give
    // 0x102, and bit 31 is added because they differ. Only active streams can set that bit, though
    // all four fields are filled.
    primitives |= (streamPrimitive[s] & 63u) << kPrimitiveShift[s];
    if (s > 0 && (streamMask & (1u << s)) && streamPrimitive[s] != streamPrimitive[0]) differs = true;
  }
  b->primitiveWord = primitives | (differs ? 1u << 31 : 0);
  // Bit 0 marks the word as in use and the count starts at bit 2, so 4 instances give 17. With no
  // instances the word is left alone.
  if (instanceCount > 0) b->instanceWord = 1u | (instanceCount & 127u) << 2;
  b->maxOutputVertices = maxOutputVertices;
  for (uint32_t s = 0; s < kSCStreams; ++s) b->streamBytes[s] = 0;
  // Four bytes per slot up to the highest: slot 6 gives 28, and -1 for no slot gives 0.
  auto slotBytes = [](int32_t slot) { return static_cast<uint32_t>(slot + 1) * 4; };
  if (streamOutStream != -1) {
    // In multi-stream mode streamOutStream is a bit mask, so 0b101 selects streams 0 and 2;
    // otherwise it is a single index and must be in range.
    if (IsMultiStreamMode()) {
      for (uint32_t s = 0; s < kSCStreams; ++s)
        if (static_cast<uint32_t>(streamOutStream) & (1u << s))
          b->streamBytes[s] = slotBytes(multiStream ? streamHighestSlot[s] : highestOutputSlot);
    } else if (streamOutStream >= 0 && streamOutStream < static_cast<int32_t>(kSCStreams)) {
      b->streamBytes[streamOutStream] = slotBytes(highestOutputSlot);
    }
  }
  // Runs last because enabled stream-out overrides the sizes set above for the streams it covers.
  if (IsStreamOutEnabled()) {
    if (multiStream) {
      for (uint32_t s = 0; s < kSCStreams; ++s)
        if (streamMask & (1u << s)) b->streamBytes[s] = slotBytes(streamHighestSlot[s]);
    } else {
      b->streamBytes[0] = slotBytes(highestOutputSlot);
    }
  }
  // The copy shader's output table.
  ZelvanVertexBlock& copy = b->copyRecord.vertex;
  uint32_t n = 0;
  // These outputs stay in record order, unlike those of WriteVertexBlock, which are sorted.
  for (int32_t i = 0; i < outputCount && n < kZelvanInterfaceEntries; ++i) {
    const int32_t* w = outputs[i].words;
    if (w[kIORecordValid]) copy.outputs[n++] = Entry(w[kIORecordKind], w[kIORecordValue], w[kIORecordSlot]);
  }
  copy.outputEntryCount = n;
  return 0;
}

// ---- Compute and hull ----

int32_t SCShaderInfoCS::WriteOutput(SCCompileOutput* out) {
  auto* b = ZelvanBlockOf<ZelvanComputeBlock>(out);
  if (!b) return HandOverCodeOnly(out);
  WriteCommon(out, kZelvanComputeRecordSize, &b->common);
  // The flags take bits 7 to 9, the two-bit value bits 11 and 12, and the LDS units nine bits from
  // 15 up: 1000 bytes are 4 units, which adds 0x20000.
  b->registerWord = RegisterWordBase() | (dimensionFlags[0] ? 1u << 7 : 0) | (dimensionFlags[1] ? 1u << 8 : 0) |
                    (dimensionFlags[2] ? 1u << 9 : 0) | (twoBitValue & 3u) << 11 | (LdsUnits(ldsBytes) & 0x1ff) << 15;
  for (uint32_t d = 0; d < 3; ++d) b->threadGroupSize[d] = threadGroupSize[d];
  return 0;
}

int32_t SCShaderInfoHS::WriteOutput(SCCompileOutput* out) {
  auto* b = ZelvanBlockOf<ZelvanHullBlock>(out);
  if (!b) return HandOverCodeOnly(out);
  WriteCommon(out, kZelvanHullRecordSize, &b->common);
  b->registerWord = RegisterWordBase() | (stageFlag ? 1u << 7 : 0);
  b->inputControlPoints = inputControlPoints;
  b->outputControlPoints = outputControlPoints;
  b->patchConstantRegisters = patchConstantRegisters;
  b->controlPointStride = controlPointStride;
  b->threadCount = threadCount;
  // The domain picks the stride, so domain 1 gives 16; a domain past the table gives 0.
  b->tessFactorStride = domain < 3 ? kTessFactorStride[domain] : 0;
  b->domain = domain;
  b->partitioning = partitioning;
  b->outputPrimitive = outputPrimitive;
  b->maxTessFactor = maxTessFactor;
  b->lowestTessFactorRegister = lowestTessFactorRegister;
  return 0;
}

// ---- Creation ----

namespace {

using InfoMaker = SCShaderInfo* (*)(Arena*, Compiler*);
// Constructors can't be stored as function pointers, so this gives each class a plain function of
// the same type for the table.
template <class Info>
SCShaderInfo* MakeInfo(Arena* arena, Compiler* c) {
  return ArenaMake<Info>(arena, c);
}
// By IR stage: vertex, pixel, geometry, compute, hull, domain.
constexpr InfoMaker kInfoMakers[kSCStageCount] = {&MakeInfo<SCShaderInfoVS>, &MakeInfo<SCShaderInfoPS>,
                                                  &MakeInfo<SCShaderInfoGS>, &MakeInfo<SCShaderInfoCS>,
                                                  &MakeInfo<SCShaderInfoHS>, &MakeInfo<SCShaderInfoDS>};

}  // namespace

// Fails on a stage outside the table before it is used as an index. The new object becomes the
// compiler's current one and the one for its stage, replacing what was there.
SCShaderInfo* MakeSCShaderInfo(Compiler* c, int32_t stage) {
  if (stage < 0 || stage >= kSCStageCount) c->Fail(kStatusInternal, static_cast<uint32_t>(stage));
  SCShaderInfo* info = kInfoMakers[stage](c->arenas[kSCShaderArena], c);
  c->scShaderInfo = info;
  c->scStageInfo[stage] = info;
  // Geometry and domain shaders also take the vertex entry, so a lookup by vertex stage finds
  // whichever of the three was made last.
  if (stage == kSCStageGeometry || stage == kSCStageDomain) c->scStageInfo[kSCStageVertex] = info;
  return info;
}

}  // namespace orv::sc
