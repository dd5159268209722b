/*
 * Builds a shader's hardware record as one byte vector: a fixed-size header filled from words and
 * tables of the compile output, followed by the machine code. BuildHardwareShaderRecord drives the
 * work: RecordWithCode lays out the header and code, BuildHwShaderRecordHeader writes the words
 * the stages share, then the stage's own builder adds table-driven copies and computed words. The
 * shared step has to come first, because it clears the whole header. A fragment record gets a last
 * pass, WriteTexCoordTable, which reads back input entries already placed in the header. Words and
 * blocks go in through Put32 and CopyBytes, which skip what does not fit.
 */
#include "gl/backend/kivo/kivo_records.h"

#include <algorithm>
#include <cstring>

namespace orv::backend::kivo {

namespace {

// Header word <- output words, `count` in a row.
struct WordCopy {
  uint32_t headerWord;
  uint32_t outWord;
  uint32_t count;
};
// Both sides count in 32-bit words, unlike the FieldCopy tables, whose targets are byte offsets.
// Row {5, kOutHwWordB, 10} fills header words 5-14, bytes 20-59. Header words between the rows
// keep the zeros of the initial fill.
constexpr WordCopy kCommonCopies[] = {
    {1, kOutHwWordA, 2},   {5, kOutHwWordB, 10},           {16, kOutHwWordC, 3},
    {19, kOutLiteralListWords, 6}, {28, kOutLiteralTableWords, 6}, {63, kOutHwWordD, 2},
    {371, kOutRegisterWord, 1},    {372, kOutStateBlock, 8},
};
constexpr uint32_t kHeaderSizeAgain = 380, kCodeSizeWord = 383;

// Byte offset <- output word.
struct FieldCopy {
  uint32_t offset;
  uint32_t outWord;
};
// Offsets missing from this table, such as 1544, are written by BuildVertex because their value is
// computed or comes from a loop. Output word 589 goes to two places.
constexpr FieldCopy kVertexFields[] = {
    {1536, 902}, {1540, 903}, {1548, 589}, {1552, 589}, {1560, 905}, {1564, kOutVertexControl}, {1568, 906},
    {2616, kOutVertexWords}, {2876, kOutVertexInputCount}, {3840, kOutVertexParamCount}, {3844, 590}, {3848, 591},
};
// The gaps at 1544, 1556, 1572, 1580 and 1600 are computed words, which BuildGeometry writes
// itself.
constexpr FieldCopy kGeometryFields[] = {
    {1536, kOutGeometryControl}, {1540, 841}, {1560, 843}, {1564, 844}, {1568, 845}, {1576, 589}, {1584, 590},
    {1592, 3413}, {1604, 847}, {2632, kOutGeometryStreamCount}, {4004, 833}, {4008, kOutGeometryStreamWords},
    {4012, 592}, {4032, 837}, {4036, kOutGeometryCopyWords}, {4040, 838}, {4044, 581}, {4048, kOutGeometryRing},
    {4052, 582},
};
// Offsets 1548, 2728 and 2740 are left out because BuildFragment changes or combines the output
// words before storing them.
constexpr FieldCopy kFragmentFields[] = {
    {1536, kOutCopyCodeSize}, {1540, 836}, {1544, 837}, {1552, 839}, {1556, 840}, {2716, kOutFragmentInputCount},
    {2720, 841}, {2736, 830}, {2744, 832}, {2748, 844}, {2816, 833}, {2820, 834},
};

// 16 entries of 64 bytes: the first four words of each 5-word row of the
// output's 20-word entries.
void CopyOutputRows(std::span<uint8_t> header, uint32_t to, const StageOutputImage& output, uint32_t firstWord) {
  // The fifth word of each row is dropped, so 20 words shrink to 16. For k=1, r=2, i=3 the target
  // is to+108 and the source is firstWord+33. The block takes 1024 bytes, which is why the vertex
  // fields after 1572 resume at 2596.
  for (uint32_t k = 0; k < 16; ++k)
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t i = 0; i < 4; ++i)
        Put32(header, to + 64 * k + 16 * r + 4 * i, output.Word(firstWord + 20 * k + 5 * r + i));
}

// 48 export entries, semantic index remapped.
void CopyExportEntries(std::span<uint8_t> header, uint32_t to, const StageOutputImage& output, uint32_t from,
                       std::span<const int32_t> map) {
  for (uint32_t k = 0; k < kEntryCount; ++k) {
    const uint32_t at = to + kEntryBytes * k;
    CopyBytes(header, at, output, from + kEntryBytes * k, kEntryBytes);
    // Byte 1 of an entry is its semantic index. It is remapped in the header copy, so the output
    // record keeps the original index.
    if (at + 1 < header.size()) header[at + 1] = static_cast<uint8_t>(MapIndex(map, header[at + 1]));
  }
}

// Takes the output as mutable because it may rewrite point-size exports in the record itself.
void BuildVertex(std::span<uint8_t> h, StageOutputImage& out, const RecordOptions& o) {
  for (const FieldCopy& f : kVertexFields) Put32(h, f.offset, out.Word(f.outWord));
  Put32(h, 1544, AdjustControlWord(out.Word(904), o));
  CopyOutputRows(h, 1572, out, kOutVertexOutputs);
  for (uint32_t i = 0; i < 5; ++i) Put32(h, 2596 + 4 * i, out.Word(kOutVertexStreamWords + i));
  // The 32 declared inputs are 8 bytes apart, but just the first 5 bytes of each are taken; the
  // other 3 stay zero in the header.
  for (uint32_t k = 0; k < 8; ++k)
    for (uint32_t g = 0; g < 4; ++g) CopyBytes(h, 2620 + 32 * k + 8 * g, out, kVertexDeclaredInputs + 32 * k + 8 * g, 5);
  // With the point-size option clear, a point-size export is turned generic in the output record.
  // This must precede CopyExportEntries, so that the header and later readers of the record see
  // the same usage.
  if (o.pointSize == 0)
    for (uint32_t k = 0; k < kEntryCount; ++k)
      if (uint32_t at = kVertexExports + kEntryBytes * k; at < out.record.size() && out.record[at] == kUsagePointSize)
        out.record[at] = kUsageGeneric;
  CopyExportEntries(h, 2880, out, kVertexExports, o.outputLocationMap);
  CopyBytes(h, 3852, out, kVertexTail, 64);
  Put32(h, 3916, static_cast<uint32_t>(o.edgeFlagOption));
  Put32(h, 3920, o.stageMode != 1 ? 1u : 0u);
  Put32(h, 3928, static_cast<uint32_t>(o.secondFlagOption));
}

void BuildGeometry(std::span<uint8_t> h, const StageOutputImage& out, const RecordOptions& o) {
  for (const FieldCopy& f : kGeometryFields) Put32(h, f.offset, out.Word(f.outWord));
  // The copy shader's offset from the start of the record, since RecordWithCode appends its code
  // after the main code. With 256 bytes of main code it is 4120 + 256 = 4376.
  Put32(h, 1544, static_cast<uint32_t>(out.code.size()) + kGeometryHeaderBytes);
  Put32(h, 1556, static_cast<uint32_t>(out.copyCode.size()));
  Put32(h, 1572, AdjustControlWord(out.Word(846), o));
  Put32(h, 1580, 4u * out.Word(589));
  Put32(h, 1600, 3);
  CopyOutputRows(h, 1608, out, kOutGeometryOutputs);
  for (uint32_t i = 0; i < 4; ++i) Put32(h, 2636 + 4 * i, out.Word(kOutGeometryStreamWordsB + i));
  CopyExportEntries(h, 3044, out, kGeometryExports, o.outputLocationMap);
  for (uint32_t off : {4016u, 4020u, 4024u}) Put32(h, off, 0xFFFFFFFFu);
  // Word 842 is the mask unless word 847 is non-zero; then the mask is rebuilt from the stream
  // list. Entries starting with 0, 2 and 2 give 0b101, so duplicates are harmless.
  uint32_t streamMask = out.Word(842);
  if (out.Word(847) != 0) {
    // The list count comes from the compiler: only entries inside the record
    // count, and a bit number of 32 or more sets nothing.
    streamMask = 0;
    const uint32_t first = kOutGeometryStreamList * 4;
    // The comparison comes before the subtraction because the sizes are unsigned: a record shorter
    // than the list offset would otherwise wrap to a huge room.
    const uint32_t room = first < out.record.size() ? static_cast<uint32_t>(out.record.size() - first) / kEntryBytes : 0;
    const uint32_t count = std::min(out.Word(kOutGeometryStreamCount), room);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t b = Get32(out.record, first + kEntryBytes * i);
      if (b < static_cast<uint32_t>(kMaxStreamBit)) streamMask |= 1u << b;
    }
  }
  Put32(h, 4028, streamMask);
  CopyBytes(h, 4056, out, kGeometryTail, 64);
}

void BuildFragment(std::span<uint8_t> h, const StageOutputImage& out, const RecordOptions& o) {
  for (const FieldCopy& f : kFragmentFields) Put32(h, f.offset, out.Word(f.outWord));
  uint32_t control = out.Word(838);
  if (o.interpolationCondition) {
    // Clears bits 15, 16 and 18 and sets bits 17 and 29. Bit 28 is then dropped if the low six
    // bits hold exactly 1.
    control = (control & ~0x58000u) | 0x20020000u;
    if ((control & 0x3Fu) == 1) control &= ~0x10000000u;
  }
  if (o.firstFragmentOption != 0) control = (control & ~0x0C000000u) | 0x200u;
  Put32(h, 1548, control);
  for (uint32_t k = 0; k < kEntryCount; ++k) {
    const uint32_t at = 1564 + kEntryBytes * k;
    CopyBytes(h, at, out, kFragmentInputs + kEntryBytes * k, kEntryBytes);
    uint32_t w = Get32(h, at);
    const uint8_t usage = static_cast<uint8_t>(w);
    // Replaces byte 1, the semantic index, and leaves the other bytes alone. With map[5] = 3,
    // 0x0502 becomes 0x0302. The cast to 8 bits keeps a larger location from spilling into the
    // flag bits above.
    w = (w & ~0xFF00u) | static_cast<uint32_t>(static_cast<uint8_t>(MapIndex(o.inputLocationMap, static_cast<uint8_t>(w >> 8)))) << 8;
    if (o.firstFragmentOption != 0) w |= 1u << 27;
    if (usage == kUsageColor && o.interpolationCondition) w |= 1u << 28;
    Put32(h, at, w);
  }
  uint32_t w843 = out.Word(843);
  // Both sides are widened to 64 bits so that a negative limit compares as negative instead of
  // turning into a large unsigned value. When the limit is lower, bit 4 gives way to bit 5.
  if (static_cast<int64_t>(o.limitWord) < static_cast<int64_t>(out.Word(kOutHwWordA))) w843 = (w843 & ~0x10u) | 0x20u;
  Put32(h, 2728, w843);
  Put32(h, 2732, 0);
  Put32(h, 2740, out.Word(831) | out.Word(kOutUsedResourceMask));
  CopyBytes(h, 2752, out, kFragmentTail, 64);
  Put32(h, 2824, o.stageMode != 1 ? 1u : 0u);
  Put32(h, 2828, static_cast<uint32_t>(o.recordWord246));
}

}  // namespace

void Put32(std::span<uint8_t> bytes, uint32_t offset, uint32_t value) {
  // Checking the offset first keeps the subtraction from wrapping, and offset + 4 is never formed,
  // so offsets near the 32-bit maximum are rejected too.
  if (offset > bytes.size() || bytes.size() - offset < 4) return;
  for (uint32_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t Get32(std::span<const uint8_t> bytes, uint32_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}
// Copies `count` bytes of the output from `from`; zeros where the output is short.
void CopyBytes(std::span<uint8_t> header, uint32_t to, const StageOutputImage& output, uint32_t from, uint32_t count) {
  // All or nothing: if either the source or the target range does not fit, no byte is copied and
  // the header keeps its zeros.
  if (const uint8_t* p = output.Bytes(from, count); p && to <= header.size() && header.size() - to >= count)
    std::memcpy(header.data() + to, p, count);
}

uint32_t AdjustControlWord(uint32_t w, const RecordOptions& o) {
  // The word changes only when the link-derived flag is exactly 1. Bit 21 is then set, and bit 16
  // follows the point size: 0x10000 becomes 0x210000 with point size 1 and 0x200000 otherwise.
  if (o.linkDerivedFlag != 1) return w;
  if (o.pointSize == 1) return w | 0x210000u;
  return (w | 0x200000u) & ~0x10000u;
}

int32_t MapIndex(std::span<const int32_t> map, uint8_t index) {
  // A location of 0 is a valid mapping; negative entries and indices past the map fall back to the
  // index itself.
  if (index < map.size() && map[index] >= 0) return map[index];
  return index;
}

uint32_t OutputRecordBytes(KivoStage stage) {
  // Indexed by the enum's value, so the order must stay vertex, fragment, geometry. The same holds
  // for the tables in HeaderBytes and BuildHwShaderRecordHeader.
  static constexpr uint32_t kBytes[] = {kVertexOutputBytes, kFragmentOutputBytes, kGeometryOutputBytes};
  return kBytes[static_cast<int>(stage)];
}

uint32_t HeaderBytes(KivoStage stage) {
  static constexpr uint32_t kBytes[] = {kVertexHeaderBytes, kFragmentHeaderBytes, kGeometryHeaderBytes};
  return kBytes[static_cast<int>(stage)];
}

void BuildHwShaderRecordHeader(KivoStage stage, const StageOutputImage& output, std::span<uint8_t> header) {
  static constexpr uint32_t kCodeHeaderWordAt[] = {389, 390, 397};
  // Wipes whatever the span held, so stage fields written before this call would be lost.
  std::fill(header.begin(), header.end(), uint8_t{0});
  const uint32_t size = HeaderBytes(stage);
  Put32(header, 0, size);
  for (const WordCopy& c : kCommonCopies)
    for (uint32_t i = 0; i < c.count; ++i) Put32(header, 4 * (c.headerWord + i), output.Word(c.outWord + i));
  Put32(header, 4 * kHeaderSizeAgain, size);
  Put32(header, 4 * kCodeSizeWord, static_cast<uint32_t>(output.code.size()));
  Put32(header, 4 * kCodeHeaderWordAt[static_cast<int>(stage)], output.Word(kOutCodeHeaderWord));
}

std::vector<uint8_t> BuildHardwareShaderRecord(KivoStage stage, StageOutputImage& output, const RecordOptions& options) {
  const uint32_t header = HeaderBytes(stage);
  std::vector<uint8_t> record = RecordWithCode(header, output, stage == KivoStage::kGeometry);
  // The span covers just the header, so the builders' bounds checks also keep them from
  // overwriting the code behind it.
  const std::span<uint8_t> h(record.data(), header);
  BuildHwShaderRecordHeader(stage, output, h);
  switch (stage) {
    case KivoStage::kVertex: BuildVertex(h, output, options); break;
    case KivoStage::kGeometry: BuildGeometry(h, output, options); break;
    case KivoStage::kFragment:
      BuildFragment(h, output, options);
      // Runs after BuildFragment because it looks up the semantic indices that function has
      // already remapped.
      WriteTexCoordTable(record, options.texCoordMap);
      break;
  }
  return record;
}

std::vector<uint8_t> RecordWithCode(uint32_t headerBytes, const StageOutputImage& output, bool copyCode) {
  std::vector<uint8_t> record(headerBytes, 0);
  record.insert(record.end(), output.code.begin(), output.code.end());
  if (copyCode) record.insert(record.end(), output.copyCode.begin(), output.copyCode.end());
  return record;
}

void WriteTexCoordTable(std::span<uint8_t> record, std::span<const int32_t> texCoordMap) {
  constexpr uint32_t kInputs = 1564, kTable = 2524;
  for (uint32_t k = 0; k < kEntryCount; ++k) {
    if (kInputs + kEntryBytes * k + 1 >= record.size()) return;
    const uint8_t index = record[kInputs + kEntryBytes * k + 1];
    // An index without a texture coordinate stores -1, which is 0xFFFFFFFF in the record. The
    // table starts at 2524, right behind the 48 input entries: 1564 + 48 * 20.
    const int32_t value = index < texCoordMap.size() ? texCoordMap[index] : -1;
    Put32(record, kTable + 4 * k, static_cast<uint32_t>(value));
  }
}

}  // namespace orv::backend::kivo
