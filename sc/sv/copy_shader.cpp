/*
 * Generates the machine words of the vertex shader that reads a geometry shader's outputs back
 * from the ring, exports them and writes the stream-out buffers. Generate gathers the stream-out
 * entries and buffer masks, emits the prologue, then has EmitStream handle each stream's records
 * in batches: load from the ring, export, store. EmitEnd patches the final position exports and
 * FillRecord copies code and register settings to the output. The generator's state (the value in
 * s4, v1's changing contents, the next parameter number) mirrors what the emitted code has done so
 * far, so the order of emission matters.
 */
#include "sc/sv/copy_shader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/sc_interface.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

// Machine words, all fields but the named ones fixed.
constexpr uint32_t kLoadRingDescriptor = 0xc0860120u;        // s[12:15] from s[0:1], dword 32
constexpr uint32_t kLoadStreamOutDescriptor = 0xc0800300u;   // from s[2:3]; | first << 15 | dword
constexpr uint32_t kSmrdDestinationShift = 15;
constexpr uint32_t kShiftLeftByTwo = 0x8f008200u;            // s_lshl_b32 sN, sN, 2
constexpr uint32_t kStreamIdFromS4 = 0x900a9804u;            // s_lshr_b32 s10, s4, 24
constexpr uint32_t kStreamIdFromS2 = 0x900a9802u;            // s_lshr_b32 s10, s2, 24
constexpr uint32_t kVertexCountFromS4 = 0x938bff04u;         // s_bfe_u32 s11, s4, literal
constexpr uint32_t kVertexCountField = 0x00070010u;          // 7 bits at bit 16
// The low and high steps together leave in v1 the number of lanes below the current one, that is
// the lane's own index in the wave.
constexpr uint32_t kLaneIndexLow[2] = {0xd2460001u, 0x000100c1u};
constexpr uint32_t kLaneIndexHigh = 0x480202c1u;
constexpr uint32_t kStreamOutLanes[2] = {0xd1820002u, 0x00001701u};  // v_cmp_lt_u32 s[2:3], v1, s11
constexpr uint32_t kVertexIndexToBytes = 0x34000082u;        // v_lshlrev_b32 v0, 2, v0
constexpr uint32_t kV1Zero = 0x7e020280u;
constexpr uint32_t kV1StreamId = 0x7e02020au;
constexpr uint32_t kV1StoreIndex = 0x7e020205u;
constexpr uint32_t kCompareStreamId = 0xb48a0000u;           // s_cmpk_eq_u32 s10, k
constexpr uint32_t kBranchScc0 = 0xbf840000u;
constexpr uint32_t kMoveRingOffset = 0xb0040000u;            // s_movk_i32 s4, k
constexpr uint32_t kAddRingOffset = 0xb7840000u;             // s_addk_i32 s4, k
constexpr uint32_t kMoveRingOffsetLiteral = 0xbe8403ffu;     // s_mov_b32 s4, literal
constexpr uint32_t kAndSaveExec = 0xbe822402u;
constexpr uint32_t kOrSaveExec = 0xbe822502u;
constexpr uint32_t kRingLoad[2] = {0xe0305000u, 0x00430000u};
constexpr uint32_t kStreamOutStore[2] = {0xeb806000u, 0x00400000u};
constexpr uint32_t kExport = 0xf800000fu;
constexpr uint32_t kExportDone = 1u << 11;
constexpr uint32_t kWaitAll = 0xbf8c0000u;
constexpr uint32_t kEndProgram = 0xbf810000u;

constexpr uint32_t kImmediate16 = 0xffffu;
constexpr uint32_t kBufferOffsetLimit = 4095;
// The move and add instructions take a signed 16-bit immediate, so a larger value would be
// sign-extended to a negative offset.
constexpr uint64_t kMoveImmediateLimit = 0x7fff;
constexpr uint32_t kRingSlotBytes = 64;
// As a scalar source operand, code 128 is the inline constant 0, not a register number.
constexpr uint32_t kConstantZero = 128;
constexpr uint32_t kRingOffsetRegister = 4;
constexpr uint32_t kFirstOffsetRegister = 6;
constexpr int32_t kScalarsAfterPrologue = 16;
constexpr uint32_t kDescriptorRegisters = 4;
// Loaded data starts at v2, because v0 holds the vertex's byte offset and v1 is a work register:
// zero, stream id, lane index or store index, depending on the point in the program.
constexpr uint32_t kDataBase = 2;
constexpr uint32_t kZeroRegister = 1;
constexpr uint32_t kMissingMiscRegister = 3;
constexpr int32_t kMinVectorRegisters = 2;

constexpr uint32_t kPositionTarget = 12;
constexpr uint32_t kMiscTarget = 13;
constexpr uint32_t kParameterTarget = 32;
constexpr uint32_t kOutputSlots = 32;

// Input-register records of the copy shader: {kind, first register, count}.
constexpr uint32_t kInputRingTable[3] = {24, 0, 2};
constexpr uint32_t kInputStreamOutTable[3] = {22, 2, 2};
constexpr uint32_t kInputRegEntryWords = 4;

// What the copy shader does with an output record by its kind.
enum class Role : uint8_t { Parameter, Position, ClipVector, Misc };
struct KindRow {
  int32_t kind;
  Role role;
  int8_t miscChannel;  // the misc vector's channel, -1 for others
  int8_t exportMask;   // the export mask the clip vectors fill, -1 for others
};
constexpr KindRow kKinds[] = {
    {0, Role::Position, -1, -1}, {1, Role::Misc, 0, -1},        {17, Role::Misc, 2, -1},
    {18, Role::Misc, 3, -1},     {7, Role::ClipVector, -1, 0},  {8, Role::ClipVector, -1, 1},
};
// Returned for a kind that has no row in kKinds, so an unlisted kind is exported as an ordinary
// parameter.
constexpr KindRow kParameterKind = {-1, Role::Parameter, -1, -1};
constexpr const KindRow& KindOf(int32_t kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kParameterKind;
}
// True for the misc and clip kinds as well as the position itself: whatever goes to a position
// target rather than only to a parameter.
constexpr bool IsPositionKind(int32_t kind) { return KindOf(kind).role != Role::Parameter; }
constexpr int32_t kStreamIdKind = 25;

// Stream-out stores: per merged component mask whether it may grow by
// merging, its first component and its component count; per component
// count the store's opcode and data format.
constexpr uint8_t kMergeAllowed[16] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1};
// Mask 0b0110 starts at component 1 and has two components, so its store reads from the slot's
// second register and uses kStoreFormats[2].
constexpr int8_t kFirstComponent[16] = {-1, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
constexpr uint8_t kComponentCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
struct StoreFormat {
  uint32_t op;
  uint32_t dataFormat;
};
constexpr StoreFormat kStoreFormats[5] = {{0, 0}, {4, 4}, {5, 11}, {6, 13}, {7, 14}};

// The zero test matters because countr_zero(0) is 32, which would name a register far outside the
// slot.
uint32_t LowestChannel(uint32_t mask) { return mask ? static_cast<uint32_t>(std::countr_zero(mask)) : 0; }

}  // namespace

SCCopyVSGen::SCCopyVSGen(Compiler* c, SCShaderInfoGS* gs, ArenaVector* w) : compiler(c), info(gs), words(w) {}

// Returns the index of the word just added, which EmitStream keeps so that CloseBranch can patch
// the branch later.
uint32_t SCCopyVSGen::EmitWord(uint32_t w) {
  ArenaVectorPush(words, w);
  return words->size - 1;
}

uint32_t SCCopyVSGen::EmitWordPair(uint32_t w0, uint32_t w1) {
  const uint32_t at = EmitWord(w0);
  EmitWord(w1);
  return at;
}

// Keeps a high-water mark: batches reuse the same registers from v2 up, so the largest batch
// decides the count.
void SCCopyVSGen::UseVectors(int32_t count) { vectorRegisterCount = std::max(vectorRegisterCount, count); }

void SCCopyVSGen::LoadStreamOutEntries() {
  const uint32_t n = info->GetStreamOutCount();
  // The array has room for every entry, and at least one so that the allocation is never of size
  // zero. Accepted entries are packed at its front in their original order, which the merging of
  // stores depends on.
  streamOut = static_cast<StreamOutEntry*>(ArenaCalloc(compiler->tempArena, n ? n : 1, sizeof(StreamOutEntry)));
  for (uint32_t i = 0; i < n; ++i) {
    StreamOutEntry e{};
    e.slot = info->GetStreamOutEntry(i, 0);
    e.dwordOffset = info->GetStreamOutEntry(i, 1);
    e.buffer = info->GetStreamOutEntry(i, 2);
    e.mask = info->GetStreamOutEntry(i, 3);
    e.stream = info->GetStreamOutEntry(i, 4);
    // Later code uses these values as indices without further checks: the buffer and stream into
    // per-buffer and per-stream arrays, the mask into the 16-entry tables. An empty mask is
    // dropped too, since merging takes the highest set bit.
    if (e.buffer >= kBuffers || e.stream >= kStreams || e.slot >= kOutputSlots || (e.mask & 0xf) == 0 ||
        e.mask > 0xf)
      continue;
    streamOut[streamOutCount++] = e;
  }
}

// Sets up what every stream's block relies on: the ring descriptor in s[12:15], the byte offset in
// v0 and, where needed, the stream id in s10. It reads streamBufferMasks, so Generate must have
// filled them before.
void SCCopyVSGen::EmitPrologue() {
  EmitWord(kLoadRingDescriptor);
  EmitWord(kVertexIndexToBytes);
  scalarRegisterCount = kScalarsAfterPrologue;
  UseVectors(kMinVectorRegisters);
  if (info->IsStreamOutEnabled()) {
    uint32_t used = 0;
    for (uint32_t s = 0; s < kStreams; ++s) used |= info->streamBufferMasks[s];
    uint32_t nextOffset = kFirstOffsetRegister;
    for (uint32_t k = 0; k < kBuffers; ++k) {
      // An unused buffer takes no registers. With buffers 0 and 2 in use, the descriptors go to
      // s[16:19] and s[20:23] and the offsets are expected in s6 and s7, giving 24 scalar
      // registers.
      if (!(used & (1u << k))) continue;
      const auto first = static_cast<uint32_t>(scalarRegisterCount);
      EmitWord(kLoadStreamOutDescriptor | first << kSmrdDestinationShift | kDescriptorRegisters * k);
      streamOutDescriptor[k] = first;
      streamOutOffsetRegister[k] = nextOffset++;
      scalarRegisterCount += static_cast<int32_t>(kDescriptorRegisters);
    }
    // The offsets arrive in dwords, while the store instruction adds its offset register in bytes.
    for (uint32_t k = 0; k < kBuffers; ++k)
      if (used & (1u << k)) EmitWord(kShiftLeftByTwo | streamOutOffsetRegister[k] << 16 | streamOutOffsetRegister[k]);
    // The stream id and vertex count must be taken from s4 here, since the ring loads later reuse
    // s4 for their offset.
    EmitWord(kStreamIdFromS4);
    EmitWordPair(kVertexCountFromS4, kVertexCountField);
    EmitWordPair(kLaneIndexLow[0], kLaneIndexLow[1]);
    EmitWord(kLaneIndexHigh);
    // Overwrites s[2:3] with the mask of lanes that have a vertex to store. The descriptor loads
    // above use s[2:3] as their address, so they have to come first.
    EmitWordPair(kStreamOutLanes[0], kStreamOutLanes[1]);
  } else if (info->multiStream) {
    // Without stream-out, the word with the stream id arrives in s2 instead of s4.
    EmitWord(kStreamIdFromS2);
  }
  // The descriptors arrive asynchronously; nothing may use them before this wait.
  EmitWord(kWaitAll);
}

void SCCopyVSGen::EmitExport(uint32_t target, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  EmitWordPair(kExport | target << 4, (x & 0xff) | (y & 0xff) << 8 | (z & 0xff) << 16 | (w & 0xff) << 24);
}

void SCCopyVSGen::EmitPositionExport(uint32_t target, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  // Remembers the word's index for EmitEnd. Zero can mean "none", because word 0 is always the
  // prologue's descriptor load.
  lastPositionExport[currentStream] = words->size;
  EmitExport(target, x, y, z, w);
}

// Channels outside the mask are exported from v1, so v1 must hold the wanted filler beforehand.
// With mask 0b0011 and base 6 the sources are v6, v7, v1, v1.
void SCCopyVSGen::EmitParamExport(uint32_t target, uint32_t mask, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  const uint32_t sources[4] = {x, y, z, w};
  uint32_t s[4];
  for (uint32_t c = 0; c < 4; ++c) s[c] = (mask & (1u << c)) ? sources[c] : kZeroRegister;
  EmitExport(target, s[0], s[1], s[2], s[3]);
}

void SCCopyVSGen::EmitStreamIdExport() {
  EmitWord(kV1StreamId);
  // The empty mask makes all four channels come from v1, which holds the stream id at this point.
  EmitParamExport(kParameterTarget, 0, 0, 0, 0, 0);
  info->parameterExportCount = std::max(info->parameterExportCount, 1u);
  info->RecordInterface(0, kStreamIdKind, 0, 0, 0, 0, 0, 0, 0xf, 0);
}

// Takes the next parameter number and records the same number in the interface, so the export
// order and the recorded interface stay in step.
void SCCopyVSGen::EmitParameter(const CopyRecord& r, uint32_t mask, uint32_t base) {
  const uint32_t p = nextParameter++;
  EmitParamExport(kParameterTarget + p, mask, base, base + 1, base + 2, base + 3);
  info->parameterExportCount = std::max(info->parameterExportCount, p + 1);
  info->RecordInterface(static_cast<int32_t>(p), r.kind, r.value, 0, 0, 0, 0, 0, mask, 0);
}

// Puts position-type records first and orders each group by slot, so that records of one slot are
// neighbours when EmitBatch merges them. Records that are not rasterised form a single group. It
// also sets miscVector, which EmitBatch needs later to choose the clip vectors' targets.
void SCCopyVSGen::SortCopyRecords(CopyRecord* records, uint32_t count, bool rasterised) {
  CopyRecord* end = records + count;
  CopyRecord* split = end;
  if (rasterised) {
    split = std::stable_partition(records, end, [](const CopyRecord& r) { return IsPositionKind(r.kind); });
    for (CopyRecord* r = records; r != split; ++r) {
      const KindRow& row = KindOf(r->kind);
      if (row.role != Role::Misc) continue;
      info->miscVector = 1;
      if (row.miscChannel == 2) info->flagBytes[0] = 1;
      if (row.miscChannel == 3) info->flagBytes[1] = 1;
    }
  }
  auto bySlot = [](const CopyRecord& a, const CopyRecord& b) { return a.slot < b.slot; };
  std::stable_sort(records, split, bySlot);
  std::stable_sort(split, end, bySlot);
}

// Loads each wanted channel into v(2 + 4k + j), where k is the slot's place in this batch and j
// the channel. Four registers are reserved per slot even when its mask has gaps, so the exports
// can address channels by position.
void SCCopyVSGen::EmitRingLoads(const int32_t* slots, const uint32_t* masks, uint32_t slotCount) {
  const uint64_t vertexBytes = uint64_t{info->maxOutputVertices} * kRingSlotBytes;
  for (uint32_t k = 0; k < slotCount; ++k) {
    for (uint32_t j = 0; j < 4; ++j) {
      if (!(masks[k] & (1u << j))) continue;
      // (4 slot + j) x vertices x 64 bytes: past 32 bits the ring cannot be addressed.
      const uint64_t component = 4 * static_cast<uint64_t>(static_cast<uint32_t>(slots[k])) + j;
      // Dividing the limit avoids overflow in the product, and the zero test avoids dividing by
      // zero when there are no output vertices.
      if (slots[k] < 0 || (vertexBytes != 0 && component > UINT32_MAX / vertexBytes))
        compiler->Fail(kStatusInternal, static_cast<uint32_t>(slots[k]));
      const uint64_t f = component * vertexBytes;
      // With 4 vertices a component spans 256 bytes. Slot 1 channel 2 lies at 6 * 256 = 1536 and
      // fits the instruction's own offset; slot 4 channel 0 lies at 4096, so s4 is set to 4096 and
      // the load uses offset 0.
      const bool inReach = f >= ringBase && f - ringBase <= kBufferOffsetLimit;
      if (!inReach) {
        if (f <= kMoveImmediateLimit) EmitWord(kMoveRingOffset | static_cast<uint32_t>(f));
        else if (!ringBaseSet || f < ringBase || f - ringBase > kMoveImmediateLimit)
          EmitWordPair(kMoveRingOffsetLiteral, static_cast<uint32_t>(f));
        else EmitWord(kAddRingOffset | static_cast<uint32_t>(f - ringBase));
        // ringBase must equal what s4 holds at run time, since both the offset below and a later
        // add are computed from it.
        ringBase = f;
        ringBaseSet = true;
      }
      const uint32_t offset = static_cast<uint32_t>(f - ringBase);
      const uint32_t vdata = kDataBase + 4 * k + j;
      const uint32_t soffset = ringBaseSet ? kRingOffsetRegister : kConstantZero;
      EmitWordPair(kRingLoad[0] | offset, kRingLoad[1] | vdata << 8 | soffset << 24);
    }
  }
  // Exports and stores read the loaded registers, so the loads have to finish first.
  EmitWord(kWaitAll);
  UseVectors(static_cast<int32_t>(4 * slotCount + kDataBase));
}

void SCCopyVSGen::EmitMiscExport(const CopyRecord* records, uint32_t count, const int32_t* slots,
                                 uint32_t slotCount) {
  // No kind maps to channel 1, so that channel always comes from v1, which EmitBatch has set to
  // zero.
  uint32_t sources[4] = {kMissingMiscRegister, kZeroRegister, kMissingMiscRegister, kMissingMiscRegister};
  for (uint32_t i = 0; i < count; ++i) {
    const KindRow& row = KindOf(records[i].kind);
    if (row.role != Role::Misc) continue;
    const uint32_t k = static_cast<uint32_t>(std::find(slots, slots + slotCount, records[i].slot) - slots);
    // A record in the batch's second slot (k = 1) with mask 0b0100 is read from v(2 + 4 + 2) = v8.
    sources[row.miscChannel] = kDataBase + 4 * k + LowestChannel(records[i].mask);
  }
  EmitPositionExport(kMiscTarget, sources[0], sources[1], sources[2], sources[3]);
}

// Writes one slot's entries for one stream, joining neighbouring entries into a single store where
// their channels and their dwords both continue without a gap. It expects the slot's data at base
// and the active lanes already limited by EmitBatch.
void SCCopyVSGen::EmitStreamOutStores(uint32_t slot, uint32_t base, uint32_t stream) {
  for (uint32_t i = 0; i < streamOutCount; ++i) {
    const StreamOutEntry& e = streamOut[i];
    if (e.slot != slot || e.stream != stream) continue;
    uint32_t merged = e.mask;
    uint32_t next = i + 1;
    // Masks 0b0001 at dword 0 and 0b0010 at dword 1 become one two-component store. Masks 0b0001
    // and 0b0100 stay apart even at adjacent dwords, because the store reads consecutive registers
    // and 0b0101 has a gap.
    for (; next < streamOutCount; ++next) {
      const StreamOutEntry& f = streamOut[next];
      const uint32_t highest = 31u - static_cast<uint32_t>(std::countl_zero(merged));
      if (f.slot != slot || f.buffer != e.buffer || f.stream != stream ||
          f.dwordOffset != e.dwordOffset + kComponentCount[merged] || (f.mask & merged) != 0 ||
          LowestChannel(f.mask) <= highest || !kMergeAllowed[merged | f.mask])
        break;
      merged |= f.mask;
    }
    // The loop's increment then continues with the first entry that was not merged.
    i = next - 1;
    const uint64_t offset = uint64_t{4} * e.dwordOffset;
    if (offset > kBufferOffsetLimit) compiler->Fail(kStatusInternal, e.dwordOffset);
    const StoreFormat& format = kStoreFormats[kComponentCount[merged]];
    const uint32_t data = base + static_cast<uint32_t>(kFirstComponent[merged]);
    // The descriptor field counts in groups of four registers, hence the division; descriptors are
    // allotted from s16 in steps of four, so nothing is lost. The address register is v1, which
    // holds the store index here and not zero.
    EmitWordPair(kStreamOutStore[0] | (format.dataFormat << 3 | format.op) << 16 | static_cast<uint32_t>(offset),
                 kStreamOutStore[1] | (streamOutDescriptor[e.buffer] / 4) << 16 | data << 8 | kZeroRegister |
                     streamOutOffsetRegister[e.buffer] << 24);
  }
}

void SCCopyVSGen::EmitBatch(const CopyRecord* records, uint32_t count, bool rasterised) {
  int32_t slots[kSCOutputRecords] = {};
  uint32_t masks[kSCOutputRecords] = {};
  uint32_t slotCount = 0;
  bool hasMisc = false;
  // Gives slotCount for a slot not yet in the list, which the loop below uses to add it.
  auto indexOf = [&](int32_t slot) {
    return static_cast<uint32_t>(std::find(slots, slots + slotCount, slot) - slots);
  };
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t k = indexOf(records[i].slot);
    if (k == slotCount) slots[slotCount++] = records[i].slot;
    // The masks of all records of a slot are united, so a channel shared by several records is
    // loaded once.
    masks[k] |= records[i].mask;
    if (KindOf(records[i].kind).role == Role::Misc) hasMisc = true;
  }
  EmitRingLoads(slots, masks, slotCount);
  if (rasterised) {
    // v1 may still hold the stream id or the store index of the previous batch, and unused
    // channels must export zero.
    EmitWord(kV1Zero);
    if (hasMisc) EmitMiscExport(records, count, slots, slotCount);
    uint32_t pending = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const CopyRecord& r = records[i];
      // Records of one slot are exported once, by the last of them; a
      // position record never lends its channels to a parameter.
      if (i + 1 < count && records[i + 1].slot == r.slot &&
          IsPositionKind(r.kind) == IsPositionKind(records[i + 1].kind)) {
        // Two parameter records of one slot with masks 0b0011 and 0b0100 give one export with mask
        // 0b0111, recorded with the kind and value of the last record.
        pending |= r.mask;
        continue;
      }
      const uint32_t mask = pending | r.mask;
      pending = 0;
      const uint32_t base = kDataBase + 4 * indexOf(r.slot);
      const KindRow& row = KindOf(r.kind);
      switch (row.role) {
        case Role::Position:
          EmitPositionExport(kPositionTarget, base, base + 1, base + 2, base + 3);
          break;
        case Role::ClipVector: {
          // The misc vector, when present, takes target 13 and moves the clip vectors up by one:
          // the first then goes to 14 and the second to 15.
          const uint32_t target = kMiscTarget + (info->miscVector ? 1 : 0) + clipVectors;
          EmitPositionExport(target, base, base + 1, base + 2, base + 3);
          EmitParameter(r, mask, base);
          // The first clip vector fills the low four bits and the second the high four, in the
          // byte chosen by its kind. A first vector of kind 7 with mask 0xf and a second of kind 8
          // with mask 0x3 give 0x0f and 0x30.
          info->exportMasks[row.exportMask] |= static_cast<uint8_t>((mask & 0xf) << (clipVectors ? 4 : 0));
          clipVectors = std::min(clipVectors + 1, 1u);
          break;
        }
        case Role::Misc:
          // EmitMiscExport has already gathered these records into one export.
          break;
        case Role::Parameter:
          EmitParameter(r, mask, base);
          break;
      }
    }
  }
  if (info->IsStreamOutEnabled() && currentStream < static_cast<int32_t>(kStreams) &&
      info->streamBufferMasks[currentStream]) {
    // Pending exports may still have to read v1, which is about to be overwritten.
    EmitWord(kWaitAll);
    EmitWord(kAndSaveExec);
    EmitWord(kV1StoreIndex);
    for (uint32_t k = 0; k < slotCount; ++k)
      EmitStreamOutStores(static_cast<uint32_t>(slots[k]), kDataBase + 4 * k, static_cast<uint32_t>(currentStream));
    // Restores the full lane set and, by saving the reduced one into the same register pair,
    // leaves the store mask ready for the next batch.
    EmitWord(kOrSaveExec);
  }
  // The next batch loads into the same registers, so outstanding exports and stores must have read
  // them first.
  EmitWord(kWaitAll);
}

void SCCopyVSGen::CloseBranch(uint32_t branch) {
  // The distance counts from the word after the branch: a branch at word 40 with 50 words emitted
  // skips 9.
  const uint32_t skip = words->size - branch - 1;
  if (skip > kImmediate16) compiler->Fail(kStatusInternal, skip);
  words->data[branch] = kBranchScc0 | skip;
}

void SCCopyVSGen::EmitStream(CopyRecord* records, uint32_t count, uint32_t stream, bool rasterised) {
  currentStream = static_cast<int32_t>(stream);
  // A wave that branched past another stream's block never ran its writes to s4, so no offset may
  // be carried over between streams.
  ringBaseSet = false;
  ringBase = 0;
  nextParameter = 0;
  clipVectors = 0;
  // Other streams' waves skip the whole block, the empty stream's exports included.
  const bool several = info->multiStream != 0;
  uint32_t branch = 0;
  if (several) {
    EmitWord(kCompareStreamId | stream);
    branch = EmitWord(kBranchScc0);
  }
  // A rasterised stream without records still exports a zero position and a zero parameter. The
  // early return has to close the branch itself.
  if (rasterised && count == 0) {
    EmitWord(kV1Zero);
    EmitPositionExport(kPositionTarget, kZeroRegister, kZeroRegister, kZeroRegister, kZeroRegister);
    EmitExport(kParameterTarget, kZeroRegister, kZeroRegister, kZeroRegister, kZeroRegister);
    info->parameterExportCount = std::max(info->parameterExportCount, 1u);
    if (several) CloseBranch(branch);
    return;
  }
  SortCopyRecords(records, count, rasterised);
  bool streamId = false;
  if (rasterised && info->IsMultiStreamMode()) {
    EmitStreamIdExport();
    // Parameter 0 is taken by the stream id, so the stream's own parameters start at 1.
    nextParameter = 1;
    streamId = true;
  }
  if (rasterised) {
    bool position = false;
    bool other = false;
    for (uint32_t i = 0; i < count; ++i) (KindOf(records[i].kind).role == Role::Position ? position : other) = true;
    // The fallback exports below read v1, which may hold the stream id by now.
    if (!position || !other) EmitWord(kV1Zero);
    if (!position)
      EmitPositionExport(kPositionTarget, kZeroRegister, kZeroRegister, kZeroRegister, kZeroRegister);
    if (!other && !streamId) {
      EmitExport(kParameterTarget, kZeroRegister, kZeroRegister, kZeroRegister, kZeroRegister);
      info->parameterExportCount = std::max(info->parameterExportCount, 1u);
    }
  }
  // Batches of four slots; position records stay with the first batch and
  // records of a slot already loaded join it.
  for (uint32_t first = 0; first < count;) {
    // Sized for every record, because position records may take the first batch beyond four slots.
    int32_t slots[kSCOutputRecords];
    uint32_t slotCount = 0;
    uint32_t end = first;
    for (; end < count; ++end) {
      const CopyRecord& r = records[end];
      const bool known = std::find(slots, slots + slotCount, r.slot) != slots + slotCount;
      // With two position slots and five parameter slots, the first batch takes both positions and
      // two parameters, and the second takes the other three. A batch's first record is always
      // accepted, so the outer loop always advances.
      if (!known && slotCount >= 4 && !(rasterised && IsPositionKind(r.kind))) break;
      if (!known) slots[slotCount++] = r.slot;
    }
    EmitBatch(records + first, end - first, rasterised);
    first = end;
  }
  if (several) CloseBranch(branch);
}

// Marks the last position export of each stream as the final one. Each stream needs its own mark
// because a wave runs only the block of its own stream.
void SCCopyVSGen::EmitEnd() {
  for (uint32_t s = 0; s < kStreams; ++s)
    if (lastPositionExport[s]) words->data[lastPositionExport[s]] |= kExportDone;
  EmitWord(kEndProgram);
}

void SCCopyVSGen::Generate(ZelvanCopyVertexRecord* record, SCCompileOutput* out) {
  LoadStreamOutEntries();
  if (info->IsStreamOutEnabled())
    for (uint32_t i = 0; i < streamOutCount; ++i)
      info->streamBufferMasks[streamOut[i].stream] |= 1u << streamOut[i].buffer;
  // The copy shader's exports describe the vertex stage anew.
  info->parameterExportCount = 0;
  info->exportMasks[0] = info->exportMasks[1] = 0;
  info->miscVector = 0;
  info->flagBytes[0] = info->flagBytes[1] = 0;
  EmitPrologue();

  // The geometry shader's records are taken out of its information.
  auto take = [&](const IORecord* from, int32_t n, CopyRecord* to) {
    uint32_t made = 0;
    // The stored count is limited to the size of the destination array; a negative count yields no
    // records.
    const int32_t bounded = std::clamp(n, 0, static_cast<int32_t>(kSCOutputRecords));
    for (int32_t i = 0; i < bounded; ++i) {
      const int32_t* w = from[i].words;
      if (!w[kIORecordValid]) continue;
      to[made++] = CopyRecord{w[kIORecordKind], w[kIORecordValue], w[kIORecordSlot],
                              static_cast<uint32_t>(w[kIORecordMask]) & 0xfu};
    }
    return made;
  };
  CopyRecord records[kSCOutputRecords];
  if (info->multiStream) {
    CopyRecord perStream[kStreams][kSCOutputRecords];
    uint32_t counts[kStreams] = {};
    for (uint32_t s = 0; s < kStreams; ++s) {
      counts[s] = take(info->streamOutputs[s], info->streamOutputCount[s], perStream[s]);
      // The old records are copied and their counts cleared before any EmitStream call, since
      // emitting parameters records new interface entries in the same information.
      info->streamOutputCount[s] = 0;
    }
    info->outputCount = 0;
    const auto rasterisedStreams = static_cast<uint32_t>(info->streamOutStream);
    for (uint32_t s = 0; s < kStreams; ++s) {
      if (!(info->streamMask & (1u << s))) continue;
      // In multi-stream mode streamOutStream is a bit mask, otherwise a stream number: the value 2
      // selects stream 1 in the first case and stream 2 in the second. The value -1 means none and
      // needs its own test, since as a mask it would select every stream.
      const bool rasterised = info->IsMultiStreamMode() ? (info->streamOutStream != -1 &&
                                                             (rasterisedStreams & (1u << s)) != 0)
                                                        : info->streamOutStream == static_cast<int32_t>(s);
      EmitStream(perStream[s], counts[s], s, rasterised);
    }
  } else {
    const uint32_t n = take(info->outputs, info->outputCount, records);
    info->outputCount = 0;
    EmitStream(records, n, 0, info->streamOutStream == 0);
  }
  // The final patches have to be made before FillRecord copies the words out.
  EmitEnd();
  FillRecord(record, out);
}

// Copies the finished words into client memory and derives the hardware settings from the state
// left by the emission, so it must run last.
void SCCopyVSGen::FillRecord(ZelvanCopyVertexRecord* record, SCCompileOutput* out) {
  const uint32_t bytes = words->size * 4;
  auto* code = static_cast<uint32_t*>(compiler->handle ? compiler->handle->AllocateShaderCode(bytes, compiler, 0)
                                                       : compiler->ClientAlloc(bytes));
  for (uint32_t i = 0; i < words->size; ++i) code[i] = static_cast<uint32_t>(words->data[i]);
  // A record written twice in one compile gives its earlier copy back.
  if (out->copyShaderCode) compiler->ClientRelease(out->copyShaderCode);
  out->copyShaderCode = reinterpret_cast<uint8_t*>(code);
  out->copyShaderCodeBytes = bytes;

  // The embedded record's head is read as a compile output: its size and
  // code size (the code itself is the output's copy shader code).
  static_assert(sizeof(SCCompileOutput) <= sizeof(record->head));
  const uint32_t size = kZelvanVertexRecordSize;
  std::memcpy(record->head + offsetof(SCCompileOutput, size), &size, sizeof size);
  std::memcpy(record->head + offsetof(SCCompileOutput, codeBytes), &bytes, sizeof bytes);

  const bool streamOut = info->IsStreamOutEnabled();
  const uint32_t* tables[2] = {kInputRingTable, kInputStreamOutTable};
  const uint32_t tableCount = streamOut ? 2 : 1;
  const SCCompileInput* in = compiler->handle ? compiler->handle->GetInputRecord(0) : nullptr;
  // The client's register table is optional. When given, it must have room for every entry before
  // any is written.
  if (in && in->copyInputRegisterEntries) {
    if (tableCount > in->copyInputRegisterCapacity)
      compiler->Fail(kStatusClientCapacity, in->copyInputRegisterCapacity);
    for (uint32_t t = 0; t < tableCount; ++t) {
      uint32_t* e = in->copyInputRegisterEntries + kInputRegEntryWords * t;
      e[0] = tables[t][0];  // word 1 is the client's
      e[2] = tables[t][1];
      e[3] = tables[t][2];
    }
  }
  ZelvanVertexBlock& v = record->vertex;
  v.common.inputRegisterCount = tableCount;
  v.common.inputRegisterBuffer = 0;
  v.common.entryCount = 0;
  v.common.entryListBuffer = 0;
  v.common.vectorRegisters = static_cast<uint32_t>(std::max(vectorRegisterCount, kMinVectorRegisters));
  v.common.scalarRegisters = static_cast<uint32_t>(scalarRegisterCount);
  v.common.scratchDwords = 0;

  const uint32_t inputRegisters = streamOut ? 4 : 2;
  uint32_t reg = inputRegisters << 1;
  if (streamOut) {
    uint32_t buffers = 0;
    for (uint32_t s = 0; s < kStreams; ++s) buffers |= info->streamBufferMasks[s];
    // Stream-out with buffers 0 and 2 gives 4 << 1 | 5 << 8 | 1 << 12 = 0x1508. Bit 12 is set in
    // the same cases in which the prologue extracts a stream id.
    reg |= (buffers & 0xf) << 8 | 1u << 12;
  } else if (info->multiStream) {
    reg |= 1u << 12;
  }
  v.registerWord = reg;
  const uint32_t masks = uint32_t{info->exportMasks[0]} | info->exportMasks[1];
  // Bits 22 and 23 tell whether a first and a second clip vector are in use, whichever byte they
  // filled. Masks 0x0f and 0x30 with no other flag give 0x00c0300f.
  v.exportConfig = info->exportMasks[0] | uint32_t{info->exportMasks[1]} << 8 | ((masks & 0x0f) ? 1u << 22 : 0) |
                   ((masks & 0xf0) ? 1u << 23 : 0) | (info->miscVector ? 1u << 21 : 0) |
                   (info->furtherFlag ? 1u << 24 : 0) | (info->flagBytes[0] ? 1u << 18 : 0) |
                   (info->flagBytes[1] ? 1u << 19 : 0);
  // The field holds the count less one, in five bits above bit 0: three exports give 4.
  v.parameterExports = ((info->parameterExportCount - 1) & 31u) * 2;
  v.positionFormats = info->PositionExportFormats();
  uint32_t streamOutConfig = 0;
  if (streamOut) {
    // Bits 0-3 name the active streams and the rest the rasterised one. Outside multi-stream mode,
    // streams 0 and 2 with stream 2 rasterised give 5 | 2 << 4 = 0x25, and a single stream with
    // none rasterised gives 0x41.
    streamOutConfig = info->multiStream ? (info->streamMask & 0xf) : 1u;
    if (info->IsMultiStreamMode())
      streamOutConfig |= (info->streamOutStream == -1 ? 0u : static_cast<uint32_t>(info->streamOutStream) & 0xf) << 8 |
                         1u << 31;
    else if (info->streamOutStream == -1)
      streamOutConfig |= 1u << 6;
    else
      streamOutConfig |= (static_cast<uint32_t>(info->streamOutStream) & 7u) << 4;
  }
  v.streamOutConfig = streamOutConfig;
  v.outputSlotBytes = static_cast<uint32_t>(info->highestOutputSlot + 1) * 4;
}

void GenerateCopyVertexShader(SCShaderInfoGS* info, ZelvanCopyVertexRecord* record, SCCompileOutput* out) {
  Compiler* c = info->compiler;
  c->EnsureTempArena();
  ArenaVector* words = ArenaVectorNew(c->tempArena);
  auto* gen = ArenaMake<SCCopyVSGen>(c->tempArena, c, info, words);
  gen->Generate(record, out);
  // The generator lives in the temporary arena and is not deleted, so its destructor is called by
  // hand.
  gen->~SCCopyVSGen();
}

}  // namespace orv::sc
