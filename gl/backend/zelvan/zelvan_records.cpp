/*
 * Turns a stage's compiled output into the hardware shader record: a header of fixed size for the
 * stage, then the code, and for geometry the copy shader's code after that. The words that stages
 * share are converted first, then a builder for the stage fills its own; vertex, domain and the
 * geometry copy shader share CopyStageOutputInfo for their interface tables. ZelvanCountsFit
 * belongs before a build, since the build reports no refused count. Building can change the output
 * record (default depth format, point-size kind), and what reads that record later sees the
 * change. The remaining functions fill information words and list fragment outputs from the same
 * record.
 */
#include "gl/backend/zelvan/zelvan_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gl/backend/il_program_info.h"
#include "gl/backend/kivo/kivo_records.h"
#include "gl/backend/stage_records.h"
#include "gl/backend/zelvan/zelvan_helper.h"
#include "sc/core/zelvan_stage_record.h"

namespace orv::backend::zelvan {

namespace {

using O = ZelvanOutWord;
using kivo::Put32;

// Header word <- out word ranges the common converter copies.
struct WordRange {
  // Word numbers and a count of words, not bytes; {19, 21, 6} copies out words 21 to 26 into
  // header words 19 to 24.
  uint32_t header, out, count;
};
constexpr WordRange kCommonRanges[] = {
    {1, 1, 2},   {5, 5, 10},  {16, 16, 3},   {19, 21, 6},  {28, 30, 6},    {63, 81, 2},
    {81, 99, 32}, {114, 132, 1}, {371, 389, 1}, {372, 407, 8}, {449, 582, 3}, {454, 587, 1},
};
// Kept out of the common table because extended forms put other values into these same header
// words.
constexpr WordRange kExtendedRange = {65, 83, 8};  // without IL-declared extended forms
constexpr uint32_t kHeaderExtended = 65, kHeaderExtendedLast = 72, kHeaderWord113 = 113, kOutWord131 = 131;
// Both words receive the place of the code.
constexpr uint32_t kHeaderSizeWords[] = {0, 380};
constexpr uint32_t kHeaderCodeBytes = 383, kHeaderResourceCount = 384, kHeaderResources = 385;
// Words 585 and 586 are reduced to 0 or 1, so they cannot join the range {449, 582, 3} that ends
// just before them.
constexpr uint32_t kHeaderFlag585 = 452, kHeaderFlag586 = 453, kOutFlag585 = 585, kOutFlag586 = 586;

// The tables count in words while Put32 takes a byte offset, hence the factor of four on the
// header side only.
void CopyRanges(std::span<uint8_t> h, const StageOutputImage& out, std::span<const WordRange> ranges) {
  for (const WordRange& r : ranges)
    for (uint32_t i = 0; i < r.count; ++i) Put32(h, 4 * (r.header + i), out.Word(r.out + i));
}

// The header every stage shares; `codePlace` is where the code starts in the
// whole record.
void ConvertCommon(std::span<uint8_t> h, const StageOutputImage& out, std::span<const uint32_t> entries,
                   bool extended, uint32_t infoWord14, uint32_t codePlace) {
  // For a stage's own header this equals the header size, but for the copy shader's sub-record it
  // is the header plus the geometry code, so it cannot be derived from the span.
  for (uint32_t w : kHeaderSizeWords) Put32(h, 4 * w, codePlace);
  CopyRanges(h, out, kCommonRanges);
  if (extended) {
    Put32(h, 4 * kHeaderExtended, infoWord14);
    // Clears the rest of the eight-word block, so that with extended forms nothing from out words
    // 84 to 90 gets through.
    for (uint32_t w = kHeaderExtended + 1; w <= kHeaderExtendedLast; ++w) Put32(h, 4 * w, 0);
    Put32(h, 4 * kHeaderWord113, infoWord14);
  } else {
    CopyRanges(h, out, std::span<const WordRange>(&kExtendedRange, 1));
    Put32(h, 4 * kHeaderWord113, out.Word(kOutWord131));
  }
  Put32(h, 4 * kHeaderCodeBytes, out.Word(O::kCodeBytes));
  // Bounded three ways: by the record's own count, by the header's table and by the entries really
  // given. A count of 5 with 12 words given yields 3, so the loop below reads inside the span.
  const uint32_t n = std::min<uint32_t>({out.Word(O::kResourceCount), kMaxResourceEntries,
                                         static_cast<uint32_t>(entries.size() / kClientEntryWords)});
  Put32(h, 4 * kHeaderResourceCount, n);
  // Entries are four words each and packed: entry 1 fills header words 389 to 392.
  for (uint32_t i = 0; i < n * kClientEntryWords; ++i) Put32(h, 4 * (kHeaderResources + i), entries[i]);
  Put32(h, 4 * kHeaderFlag585, out.Word(kOutFlag585) != 0 ? 1u : 0u);
  Put32(h, 4 * kHeaderFlag586, out.Word(kOutFlag586) != 0 ? 1u : 0u);
}

// ---- fragment
constexpr WordRange kFragmentRanges[] = {{520, 621, 4}, {526, 625, 2}, {528, 629, 1}};
// The vertex header uses the numbers 529 to 531 for other values, so these constants hold for the
// fragment header only.
constexpr uint32_t kHeaderColorTargets = 529, kHeaderWord246 = 530, kHeaderVariantTables = 531;
// Both are in bytes: 1312 bytes from byte 2520 are out words 630 to 957, which fill header words
// 531 to 858 and end just before word 859.
constexpr uint32_t kVariantTableBytes = 2520, kVariantTableCount = 3832 - 2520;
constexpr uint32_t kHeaderInputCount = 455, kHeaderInputs = 456, kHeaderDescription41 = 859;
constexpr uint32_t kHeaderTexCoords = 488, kTexCoordWords = 32;
// Byte 2356 is out word 589, the one after the input count.
constexpr uint32_t kInputEntryByte = 2356;
constexpr uint8_t kKindGeneric = 6;
constexpr uint32_t kExportBit6 = 1u << 6;

// Works in a fixed order: the depth format is settled before its word is copied, and the input
// entries are written before the texture-coordinate map reads them back.
void BuildFragment(std::span<uint8_t> h, StageOutputImage& out, const ZelvanRecordOptions& o) {
  // A discarding shader without a depth format exports the default one.
  const uint32_t control = out.Word(O::kPixelExportControl), depth = out.Word(O::kPixelDepthFormat);
  // Sets the low four bits to 1 and keeps the rest, so 0x10 becomes 0x11. It is written into the
  // output record because the range copy below takes out word 622 from there to header word 521.
  if ((control & kExportBit6) && (depth & 0xFu) == 0) Put32(out.record, 4 * O::kPixelDepthFormat, (depth & ~0xEu) | 1u);
  CopyRanges(h, out, kFragmentRanges);
  uint32_t highest = 0;
  // The shorter of the two lists bounds the loop, so an empty list gives a count of 0.
  const std::size_t targets = std::min(o.targetStates.size(), o.colorTargetWritten.size());
  for (uint32_t i = 0; i < targets; ++i)
    if (o.targetStates[i] == 1 || (o.targetStates[i] != 0 && o.colorTargetWritten[i] != 0)) highest = i + 1;
  // The highest used target plus one, with gaps included: targets 0 and 2 give 3.
  Put32(h, 4 * kHeaderColorTargets, highest);
  Put32(h, 4 * kHeaderWord246, static_cast<uint32_t>(o.base.recordWord246));
  kivo::CopyBytes(h, 4 * kHeaderVariantTables, out, kVariantTableBytes, kVariantTableCount);
  // A count past the table is cut to its size here, whereas CopyStageOutputInfo refuses it.
  const uint32_t n = std::min(out.Word(O::kInputCount), kMaxInterfaceEntries);
  Put32(h, 4 * kHeaderInputCount, n);
  // Leaves out byte 1, where the mapped index goes in, and the bits above 26.
  constexpr uint32_t kKeptBits = 0x07FF00FFu;  // bytes 0 and 2, bits 24-26
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t e = out.Word(kInputEntryByte / 4 + i);
    const uint8_t index = static_cast<uint8_t>(kivo::MapIndex(o.base.inputLocationMap, static_cast<uint8_t>(e >> 8)));
    // With a map that sends 1 to 5, the entry 0x07030106 becomes 0x07030506.
    Put32(h, 4 * (kHeaderInputs + i), (e & kKeptBits) | uint32_t{index} << 8);
  }
  Put32(h, 4 * kHeaderDescription41, o.descriptionWord41);
  // Texture-coordinate map of the generic inputs.
  for (uint32_t i = 0; i < kTexCoordWords; ++i) {
    // Stays -1 for slots past the input count, for inputs that are not generic and for indexes
    // outside the map, so all 32 words get a defined value.
    int32_t value = -1;
    if (i < n) {
      // Reads the entry back from the header, so the index is the one after location mapping;
      // taking it from the output record would look up the unmapped index.
      const uint32_t e = kivo::Get32(h, 4 * (kHeaderInputs + i));
      const uint8_t index = static_cast<uint8_t>(e >> 8);
      if ((e & 0xFFu) == kKindGeneric && index < o.base.texCoordMap.size()) value = o.base.texCoordMap[index];
    }
    Put32(h, 4 * (kHeaderTexCoords + i), static_cast<uint32_t>(value));
  }
}

// ---- vertex, domain and the copy shader
constexpr uint32_t kHeaderWord525 = 525, kOutWord658 = 658, kHeaderWord527 = 527, kOutWord660 = 660;
// Words 529 to 531 follow the vertex layout here; in the fragment header the same numbers hold the
// colour target count, word 246 and the start of the variant tables.
constexpr uint32_t kHeaderWord528 = 528, kHeaderHardwareStage = 529, kHeaderStageFlags = 530, kHeaderExportMode = 531;

// Byte 2488 is out word 622, right after the output count in word 621.
constexpr uint32_t kOutputEntryByte = 2488;
constexpr uint32_t kHeaderOutputCount = 488;
constexpr uint8_t kKindPointSize = 1;
// Header word <- out word the copy takes as they are.
constexpr WordRange kCopiedWords[] = {{521, 654, 1}, {523, 656, 1}, {524, 657, 1}, {526, 659, 1}};
// Word 522 is missing from the copied words above because the control word is adjusted on its way.
constexpr uint32_t kHeaderControl = 522, kOutControl = 655;

// The words set here lie outside those CopyStageOutputInfo fills, so neither overwrites the other.
void BuildVertex(std::span<uint8_t> h, StageOutputImage& out, const ZelvanRecordOptions& o) {
  CopyStageOutputInfo(h, out, o.base);
  Put32(h, 4 * kHeaderWord527, out.Word(kOutWord660));
  Put32(h, 4 * kHeaderWord528, static_cast<uint32_t>(o.recordWord230));
  Put32(h, 4 * kHeaderHardwareStage, o.hardwareStage);
  Put32(h, 4 * kHeaderWord525, out.Word(kOutWord658));
  Put32(h, 4 * kHeaderStageFlags, o.stageFlags);
  // Tested in order of precedence: a set second option word forces 0, then the first gives 3, then
  // the program's second word gives 1. The words (1, 0, 1) therefore give 3, and (1, 1, 1) give 0.
  const uint32_t mode = o.optionWords[1] != 0 ? 0u : o.optionWords[0] != 0 ? 3u : o.secondProgramWord != 0 ? 1u : 0u;
  Put32(h, 4 * kHeaderExportMode, mode);
}

// Fills fewer words than the vertex form: header words 525, 528 and 531 are not written and stay
// zero from the record's creation.
void BuildDomain(std::span<uint8_t> h, StageOutputImage& out, const ZelvanRecordOptions& o) {
  Put32(h, 4 * kHeaderWord527, out.Word(kOutWord660));
  CopyStageOutputInfo(h, out, o.base);
  Put32(h, 4 * kHeaderHardwareStage, o.hardwareStage);
  Put32(h, 4 * kHeaderStageFlags, o.stageFlags);
}

// ---- hull
constexpr WordRange kHullRanges[] = {{455, 588, 10}, {466, 599, 1}};
// Word 465 is the gap between the two hull ranges, since it is converted and not copied.
constexpr uint32_t kHeaderTessFactor = 465, kHeaderTessellationBit = 467;

void BuildHull(std::span<uint8_t> h, const StageOutputImage& out, const ZelvanRecordOptions& o) {
  CopyRanges(h, out, kHullRanges);
  float factor;
  const uint32_t bits = out.Word(O::kHullMaxTessFactor);
  // The out word holds the bits of a float; copying the bytes reads them as one without breaking
  // aliasing rules.
  std::memcpy(&factor, &bits, sizeof factor);
  // The cast to unsigned keeps the two's complement bits, so a factor of -2.9 is stored as
  // 0xFFFFFFFE and reads back as -2.
  Put32(h, 4 * kHeaderTessFactor, static_cast<uint32_t>(SaturatingTruncate(factor)));
  Put32(h, 4 * kHeaderTessellationBit, (o.descriptionWord22 & kStageFlagTessellation) ? 1u : 0u);
}

// ---- geometry
constexpr WordRange kGeometryRanges[] = {{455, 588, 3}, {990, 1253, 1}, {991, 1254, 4}};
constexpr uint32_t kHeaderGeometryWord995 = 995, kGeometryWord995 = 3;

}  // namespace

// Both counts are checked before the first write, so a refusal leaves the header and the output as
// they were. On success the output may differ afterwards, because the point-size rewrite works in
// place.
bool CopyStageOutputInfo(std::span<uint8_t> header, StageOutputImage& out, const kivo::RecordOptions& o) {
  const uint32_t inputs = out.Word(O::kInputCount), outputCount = out.Word(O::kOutputCount);
  if (inputs > kMaxInterfaceEntries || outputCount > kMaxInterfaceEntries) return false;
  CopyRanges(header, out, kCopiedWords);
  Put32(header, 4 * kHeaderControl, kivo::AdjustControlWord(out.Word(kOutControl), o));
  Put32(header, 4 * kHeaderInputCount, inputs);
  // One bit narrower at the top than the fragment mask, and the index in byte 1 stays unmapped:
  // 0xFF030201 becomes 0x03030201.
  constexpr uint32_t kEntryBits = 0x03FFFFFFu;  // bytes 0-2, bits 24-25
  for (uint32_t i = 0; i < inputs; ++i)
    Put32(header, 4 * (kHeaderInputCount + 1 + i), out.Word(kInputEntryByte / 4 + i) & kEntryBits);
  Put32(header, 4 * kHeaderOutputCount, outputCount);
  for (uint32_t i = 0; i < outputCount; ++i) {
    const uint32_t at = kOutputEntryByte + 4 * i;
    // Keeps the raw pointer below inside the record, which is read and written through it.
    if (at + 4 > out.record.size()) break;
    uint8_t* e = out.record.data() + at;
    // Changes the kind in the output record itself, so later readers of the output see a generic
    // entry as the header does.
    if (o.pointSize == 0 && e[0] == kKindPointSize) e[0] = kKindGeneric;
    const uint8_t index = static_cast<uint8_t>(kivo::MapIndex(o.outputLocationMap, e[1]));
    // Built from three bytes, so the top byte of the entry does not reach the header. With map[1]
    // = 9 and no point size, 0x00000101 becomes 0x00000906.
    Put32(header, 4 * (kHeaderOutputCount + 1 + i), uint32_t{e[0]} | uint32_t{index} << 8 | uint32_t{e[2]} << 16);
  }
  return true;
}

// Compute leaves the switch for the final return. The result is also where the code starts, so it
// has to match the layout the builders write.
uint32_t ZelvanHeaderBytes(BackendStage stage) {
  switch (stage) {
    case BackendStage::kFragment: return kFragmentHeaderBytes;
    case BackendStage::kVertex:
    case BackendStage::kDomain: return kVertexHeaderBytes;
    case BackendStage::kHull: return kHullHeaderBytes;
    case BackendStage::kGeometry: return kGeometryHeaderBytes;
    case BackendStage::kCompute: break;
  }
  return kComputeHeaderBytes;
}

uint32_t ZelvanOutputBytes(BackendStage stage) {
  switch (stage) {
    case BackendStage::kFragment: return sc::kZelvanPixelRecordSize;
    case BackendStage::kVertex:
    case BackendStage::kDomain: return sc::kZelvanVertexRecordSize;
    case BackendStage::kHull: return sc::kZelvanHullRecordSize;
    case BackendStage::kGeometry: return sc::kZelvanGeometryRecordSize;
    case BackendStage::kCompute: break;
  }
  return sc::kZelvanComputeRecordSize;
}

// Gives the embedded copy record the shape of a separate vertex output, so the vertex word numbers
// and the common conversion work on it unchanged. It is a copy: changes made to it do not reach
// the geometry output.
StageOutputImage CopyShaderRecordOf(const StageOutputImage& geometry) {
  StageOutputImage copy;
  copy.record.assign(sc::kZelvanVertexRecordSize, 0);
  // Only the part from the block offset on comes from the geometry record; the words before it
  // stay zero unless set below.
  const uint32_t blockBytes = sc::kZelvanVertexRecordSize - sc::kZelvanBlockOffset;
  if (const uint8_t* block = geometry.Bytes(O::kCopyRecordByte + sc::kZelvanBlockOffset, blockBytes))
    std::memcpy(copy.record.data() + sc::kZelvanBlockOffset, block, blockBytes);
  // The record size and the code size are written after the block is copied, so they stand over
  // whatever the block held in those places.
  Put32(copy.record, 0, sc::kZelvanVertexRecordSize);
  Put32(copy.record, 4 * O::kCodeBytes, static_cast<uint32_t>(geometry.copyCode.size()));
  copy.code = geometry.copyCode;
  return copy;
}

// To be asked before building. The resource count is checked for each stage, the interface counts
// only where the stage has such tables, and geometry through its copy shader.
bool ZelvanCountsFit(BackendStage stage, const StageOutputImage& output) {
  if (output.Word(O::kResourceCount) > kMaxResourceEntries) return false;
  switch (stage) {
    case BackendStage::kFragment: return output.Word(O::kInputCount) <= kMaxInterfaceEntries;
    case BackendStage::kVertex:
    case BackendStage::kDomain:
      return output.Word(O::kInputCount) <= kMaxInterfaceEntries && output.Word(O::kOutputCount) <= kMaxInterfaceEntries;
    case BackendStage::kGeometry: {
      const StageOutputImage copy = CopyShaderRecordOf(output);
      // Goes one level deep, because the vertex case does not recurse. It also covers the copy
      // record's resource count.
      return ZelvanCountsFit(BackendStage::kVertex, copy);
    }
    case BackendStage::kHull:
    case BackendStage::kCompute: break;
  }
  return true;
}

int32_t SaturatingTruncate(float value) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  // The limit is 2^31, which a float holds exactly, while the largest int32_t is not representable
  // as one. Values below it fit, and the cast then rounds toward zero.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::vector<uint8_t> BuildZelvanHardwareShaderRecord(BackendStage stage, StageOutputImage& output,
                                                     const ZelvanRecordOptions& o) {
  const uint32_t headerBytes = ZelvanHeaderBytes(stage);
  std::vector<uint8_t> record(headerBytes, 0);
  // The code is appended before the header span is made, since growing the vector can move its
  // storage and leave an earlier span dangling.
  record.insert(record.end(), output.code.begin(), output.code.end());
  if (stage == BackendStage::kGeometry) record.insert(record.end(), output.copyCode.begin(), output.copyCode.end());
  const std::span<uint8_t> h(record.data(), headerBytes);
  // The stage's code directly follows the header, so the header size serves as its place.
  ConvertCommon(h, output, o.resourceEntries, o.usesExtendedForms, o.shaderInfoWord14, headerBytes);
  switch (stage) {
    case BackendStage::kFragment: BuildFragment(h, output, o); break;
    case BackendStage::kVertex: BuildVertex(h, output, o); break;
    case BackendStage::kDomain: BuildDomain(h, output, o); break;
    case BackendStage::kHull: BuildHull(h, output, o); break;
    case BackendStage::kGeometry: {
      CopyRanges(h, output, kGeometryRanges);
      Put32(h, 4 * kHeaderGeometryWord995, kGeometryWord995);
      // A local copy, so the point-size rewrite below changes this record and not the geometry
      // output.
      StageOutputImage copy = CopyShaderRecordOf(output);
      const std::span<uint8_t> sub = h.subspan(kCopySubRecordByte);
      // The copy shader takes no extended forms. Its code place counts from the start of the whole
      // record: with a 3984-byte header and 20 bytes of geometry code it is 4004.
      ConvertCommon(sub, copy, o.copyResourceEntries, false, 0,
                    headerBytes + static_cast<uint32_t>(output.code.size()));
      // Only the shared interface words are filled; the hardware stage, stage flags and mode words
      // that BuildVertex adds stay zero in the sub-record.
      CopyStageOutputInfo(sub, copy, o.base);
      break;
    }
    case BackendStage::kCompute: break;
  }
  return record;
}

// Sets chosen words and leaves the others as the caller had them, so an info that is reused keeps
// its old values there. The four caller values go to words 9, 48, 50 and 64.
void FillZelvanHwShaderInfo(HwShaderInfo& info, const StageOutputImage& out, const uint32_t values[4],
                            std::span<const uint32_t> entries) {
  uint32_t* w = info.words;
  w[0] = out.Word(O::kCodeBytes);
  for (uint32_t i = 1; i <= 8; ++i) w[i] = 0;
  w[9] = values[0];
  w[23] = out.Word(587);
  w[38] = out.Word(1);
  w[40] = out.Word(9);
  w[46] = out.Word(2);
  w[48] = values[1];
  w[50] = values[2];
  w[53] = 1;
  w[64] = values[3];
  w[85] = 0;
  w[86] = out.Word(99);
  uint32_t kinds = 0;
  // Limited by the entries given, so a count larger than the span does not read past it.
  const uint32_t n = std::min<uint32_t>(out.Word(O::kResourceCount), static_cast<uint32_t>(entries.size() / kClientEntryWords));
  // The first word of each entry is its kind. Kinds 1 and 20 have classes 1 and 2 and give 3; an
  // unclassified kind adds nothing.
  for (uint32_t i = 0; i < n; ++i) kinds |= ClassifyResourceKind(entries[kClientEntryWords * i]);
  w[92] = kinds;
}

void FillResourceKindWords(HwShaderInfo& info, std::span<const uint32_t> entries) {
  constexpr uint32_t kKindConstantBuffer = 16, kKindIndexed = 21, kKindTable = 3;
  uint32_t* w = info.words;
  w[93] = 2;
  // All bits set marks a word for which no entry was found.
  w[94] = w[95] = 0xFFFFFFFFu;
  // Steps by whole entries, so a tail shorter than four words is ignored. Where several entries
  // set the same word, the last one wins.
  for (std::size_t i = 0; i + kClientEntryWords <= entries.size(); i += kClientEntryWords) {
    const uint32_t kind = entries[i], third = entries[i + 2];
    if (kind == kKindConstantBuffer) {
      w[94] = third;
    } else if (kind == kKindIndexed) {
      // Set again because an earlier table entry may have turned it to 1; words 93 and 95 must
      // describe the same entry.
      w[93] = 2;
      w[95] = third;
    } else if (kind == kKindTable) {
      w[93] = 1;
      w[95] = third;
    }
  }
}

// Appends to the list without clearing it, in a fixed order: colour targets, then the outputs
// named by the control word, then the mask.
void BuildZelvanFragmentOutputRecords(const ILProgramInfo& info, std::span<const int32_t> targetStates,
                                      const StageOutputImage& output, std::vector<InterfaceOutputRecord>& outputs) {
  constexpr uint32_t kOutTargetMask = 626, kOutputKind11 = 11;
  const uint32_t mask = output.Word(kOutTargetMask);
  const std::size_t targets = std::min<std::size_t>(targetStates.size(), info.colorTargetAux.size());
  for (uint32_t i = 0; i < targets; ++i) {
    const int32_t state = targetStates[i];
    // The same rule as the colour target count in BuildFragment, but whether a target is written
    // comes from the mask, four bits for each: 0xF00 marks target 2 alone.
    if (state == 1 || (state != 0 && ((mask >> (4 * i)) & 0xFu) != 0))
      outputs.push_back({outputkind::kColor, i, static_cast<uint32_t>(info.colorTargetAux[i]), 0, nullptr});
  }
  const uint32_t control = output.Word(O::kPixelExportControl);
  // The position in the array is the control bit it stands for, so a control value of 5 adds the
  // depth record and the one of kind 11.
  constexpr uint32_t kControlKinds[] = {outputkind::kDepth, outputkind::kStencil, kOutputKind11};
  for (uint32_t bit = 0; bit < 3; ++bit)
    if (control & (1u << bit)) outputs.push_back({kControlKinds[bit], 0, 0, 0, nullptr});
  if (info.maskWritten == 1) outputs.push_back({outputkind::kMask, 0, 0, 0, nullptr});
}

}  // namespace orv::backend::zelvan
