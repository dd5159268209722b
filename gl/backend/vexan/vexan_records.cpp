/*
 * Builds the binary record of a compiled shader stage, a header of 32-bit words in front of the
 * code. BuildVexanHardwareShaderRecord creates it, writes the words common to the stages and hands
 * the header to one builder per stage, which moves words from the compiler's output through a copy
 * table and then adds those computed from the output, the options or the target description.
 * Building can also rewrite usage bytes in the output itself. TessellationInputDeclarations and
 * FillVexanInfoBlocks read the same kind of output but do not touch the record.
 */
#include "gl/backend/vexan/vexan_records.h"

#include <algorithm>
#include <cstring>

#include "analysis/os/memory.h"
#include "gl/backend/kivo/kivo_helper.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "sc/core/chip_select.h"

namespace orv::backend::vexan {

namespace {

using kivo::CopyBytes;
using kivo::Get32;
using kivo::MapIndex;
using kivo::Put32;
using kivo::kEntryBytes;
using kivo::kEntryCount;

constexpr uint32_t kHeaderSizeAgain = 380, kCodeSizeWord = 383;
constexpr uint32_t kElementWords = 5;
constexpr uint32_t kExportSlots = 32;
constexpr uint32_t kExportSlotBytes = 8;

void PutWord(std::span<uint8_t> h, uint32_t word, uint32_t value) { Put32(h, 4 * word, value); }

// Header word <- output word.
struct WordCopy {
  uint32_t headerWord;
  uint32_t outWord;
};
// The gaps at 387 and 393 are filled by BuildVertex and the one at 390 by the caller through
// kLayouts, so an entry for one of those words here would clash with them.
constexpr WordCopy kVertexCopies[] = {
    {385, 919}, {386, 920}, {388, 589}, {389, 589}, {392, 898}, {394, 922}, {720, 901},
    {785, 656}, {1026, 897}, {1027, 590}, {1028, 591}, {1047, 923},
};
constexpr WordCopy kGeometryCopies[] = {
    {388, 862}, {389, 590}, {390, 857}, {391, 858}, {392, 859}, {393, 860}, {395, 589}, {400, 864},
    {727, 865}, {728, 866}, {729, 867}, {730, 868}, {974, 833}, {975, 591}, {976, 592}, {977, 863},
};
constexpr WordCopy kHullCopies[] = {
    {385, 919}, {386, 920}, {387, 921}, {388, 589}, {389, 589}, {456, 656}, {697, 897}, {698, 590}, {699, 591},
    {716, 924}, {717, 925}, {718, 926}, {719, 927}, {720, 928}, {721, 929}, {722, 930}, {723, 931}, {724, 932},
    {725, 933}, {726, 900},
};
constexpr WordCopy kDomainCopies[] = {
    {385, 919}, {386, 920}, {387, 921}, {388, 589}, {389, 589}, {718, 901}, {783, 656}, {1024, 897}, {1025, 590},
    {1026, 591},
};
constexpr WordCopy kComputeCopies[] = {
    {385, 639}, {386, 640}, {387, 641}, {421, 621}, {438, 642}, {439, 643}, {441, 644}, {442, 645}, {443, 646},
    {444, 647}, {445, 648}, {461, 637}, {462, 638},
};
constexpr WordCopy kFragmentCopies[] = {
    {384, 852}, {385, 853}, {386, 854}, {389, 857}, {390, 858}, {391, 862}, {392, 859}, {682, 829},
    {683, 861}, {687, 830}, {689, 832}, {708, 834},
};

void CopyWords(std::span<uint8_t> h, const StageOutputImage& out, std::span<const WordCopy> copies) {
  for (const WordCopy& c : copies) PutWord(h, c.headerWord, out.Word(c.outWord));
}

// A word past the end reads as 0, so a short or empty description yields zero elements, strides
// and flags without a check in the callers.
uint32_t DescriptionWord(std::span<const uint32_t> d, uint32_t n) { return n < d.size() ? d[n] : 0u; }

// The first 64 stream-out elements of the description (`words` of each),
// then the count and the four strides.
void CopyStreamOut(std::span<uint8_t> h, uint32_t firstWord, std::span<const uint32_t> d, uint32_t words) {
  using W = kivo::TargetDescriptionWord;
  // The step is five words even when fewer are copied: for the vertex stage, with first word 395
  // and four words each, element 1 fills 400 to 403 and 404 is left untouched.
  for (uint32_t i = 0; i < kRecordStreamOutElements; ++i)
    for (uint32_t k = 0; k < words; ++k)
      PutWord(h, firstWord + kElementWords * i + k, DescriptionWord(d, W::kStreamOutElements + kElementWords * i + k));
  const uint32_t tail = firstWord + kElementWords * kRecordStreamOutElements;
  for (uint32_t k = 0; k < 5; ++k) PutWord(h, tail + k, DescriptionWord(d, W::kStreamOutCount + k));
}

// 48 parameter entries of 20 bytes, the index byte through the map.
void CopyParameters(std::span<uint8_t> h, uint32_t firstWord, const StageOutputImage& out, uint32_t from,
                    std::span<const int32_t> map) {
  for (uint32_t k = 0; k < kEntryCount; ++k) {
    const uint32_t at = 4 * firstWord + kEntryBytes * k;
    CopyBytes(h, at, out, from + kEntryBytes * k, kEntryBytes);
    if (at + 1 < h.size()) h[at + 1] = static_cast<uint8_t>(MapIndex(map, h[at + 1]));
  }
}

void PointSizeToGeneric(StageOutputImage& out, uint32_t from, int32_t pointSize) {
  // The loop below edits the output record itself, so it has to run before CopyParameters, which
  // takes the usage byte from there. Changed entries stay changed for whatever reads the output
  // later.
  if (pointSize != 0) return;
  for (uint32_t k = 0; k < kEntryCount; ++k)
    if (const uint32_t at = from + kEntryBytes * k; at < out.record.size() && out.record[at] == kivo::kUsagePointSize)
      out.record[at] = kivo::kUsageGeneric;
}

// Bytes 0-4 of each export slot; the compiler left the stage's input
// declarations there.
void CopyExportSlots(std::span<uint8_t> h, uint32_t firstWord, const StageOutputImage& out) {
  for (uint32_t k = 0; k < kExportSlots; ++k)
    CopyBytes(h, 4 * firstWord + kExportSlotBytes * k, out, kivo::kVertexDeclaredInputs + kExportSlotBytes * k, 5);
}

void BuildVertex(std::span<uint8_t> h, StageOutputImage& out, const VexanRecordOptions& o) {
  CopyWords(h, out, kVertexCopies);
  PutWord(h, 387, kivo::AdjustControlWord(out.Word(921), o.base));
  PutWord(h, 393, out.Word(922) != 0 ? 1u : 0u);
  // Elements: register, offset, buffer, component mask; the stream word stays 0.
  CopyStreamOut(h, 395, o.description, 4);
  CopyExportSlots(h, 721, out);
  PointSizeToGeneric(out, kivo::kVertexExports, o.base.pointSize);
  CopyParameters(h, 786, out, kivo::kVertexExports, o.base.outputLocationMap);
  PutWord(h, 1046, static_cast<uint32_t>(o.recordWord58));
  PutWord(h, 1048, static_cast<uint32_t>(o.variantWord));
  PutWord(h, 1049, o.base.stageMode != 1 ? 1u : 0u);
}

// The hull's parameter entries keep their own indexes.
void BuildHull(std::span<uint8_t> h, StageOutputImage& out, const VexanRecordOptions& o) {
  CopyWords(h, out, kHullCopies);
  CopyExportSlots(h, 391, out);
  PointSizeToGeneric(out, kivo::kVertexExports, o.base.pointSize);
  CopyParameters(h, 457, out, kivo::kVertexExports, {});
  // The flag comes from the target description, not the compiler's output: it is the word that
  // BeiVexanHelper::SetTessellationFlag stores and GetTargetDescription lays out. A non-zero value
  // becomes 1.
  PutWord(h, 727, DescriptionWord(o.description, VexanDescriptionWord::kTessellationFlag) != 0 ? 1u : 0u);
}

void BuildDomain(std::span<uint8_t> h, StageOutputImage& out, const VexanRecordOptions& o) {
  CopyWords(h, out, kDomainCopies);
  CopyExportSlots(h, 719, out);
  PointSizeToGeneric(out, kivo::kVertexExports, o.base.pointSize);
  CopyParameters(h, 784, out, kivo::kVertexExports, o.base.outputLocationMap);
  PutWord(h, 1043, static_cast<uint32_t>(o.secondVariant));
}

void BuildCompute(std::span<uint8_t> h, const StageOutputImage& out) {
  CopyWords(h, out, kComputeCopies);
  for (uint32_t k = 0; k < 32; ++k) PutWord(h, 389 + k, out.Word(589 + k));
}

// Bit 4 x stream + buffer for every element the record holds.
uint32_t StreamBufferMask(std::span<const uint32_t> d) {
  using W = kivo::TargetDescriptionWord;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kRecordStreamOutElements; ++i) {
    const uint32_t at = W::kStreamOutElements + kElementWords * i;
    const uint32_t buffer = DescriptionWord(d, at + 2), stream = DescriptionWord(d, at + 4);
    // Each stream owns four bits: buffer 2 in stream 1 gives 1 << 2 << 4 = 0x40. The remainders
    // keep both shift counts below 32, since a larger shift would be undefined. An element of
    // zeros, which a short description also reads as, sets bit 0.
    mask |= (1u << (buffer % 32)) << ((4 * stream) % 32);
  }
  return mask;
}

void BuildGeometry(std::span<uint8_t> h, const StageOutputImage& out, const VexanRecordOptions& o) {
  CopyWords(h, out, kGeometryCopies);
  PutWord(h, 384, static_cast<uint32_t>(out.code.size()) + kGeometryHeaderBytes);
  PutWord(h, 387, static_cast<uint32_t>(out.copyCode.size()));
  PutWord(h, 394, kivo::AdjustControlWord(out.Word(861), o.base));
  PutWord(h, 396, 4u * out.Word(589));
  PutWord(h, 398, 3);
  PutWord(h, 399, out.Word(864) != 0 ? 1u : 0u);
  PutWord(h, 401, StreamBufferMask(o.description));
  CopyStreamOut(h, 402, o.description, kElementWords);
  // Running ring offsets: each stream's vertex size times the vertex count.
  const uint32_t vertices = out.Word(590);
  // The value stored for stream s is its end, and so the start of stream s + 1; stream 0 starts at
  // 0 and that is not stored. Vertex sizes 16, 8 and 4 with 3 vertices give 48, 72 and 84.
  uint32_t offset = 0;
  for (uint32_t s = 0; s < 3; ++s) {
    offset += out.Word(865 + s) * vertices;
    PutWord(h, 731 + s, offset);
  }
  CopyParameters(h, 734, out, kivo::kGeometryExports, o.base.outputLocationMap);
}

void BuildFragment(std::span<uint8_t> h, const StageOutputImage& out, const VexanRecordOptions& o) {
  const kivo::RecordOptions& b = o.base;
  CopyWords(h, out, kFragmentCopies);
  uint32_t control = out.Word(856);
  // With the first fragment option on, bits 26 and 27 are cleared and bit 9 is set, so 0x0C000001
  // becomes 0x201.
  if (b.firstFragmentOption != 0) control = (control & ~0x0C000000u) | 0x200u;
  PutWord(h, 388, control);
  for (uint32_t k = 0; k < kEntryCount; ++k) {
    const uint32_t at = 4 * 394 + kEntryBytes * k;
    CopyBytes(h, at, out, kivo::kFragmentInputs + kEntryBytes * k, kEntryBytes);
    // The entry is edited as a word, with the index in bits 8 to 15. The mapped index is cut to
    // eight bits so that it cannot spill into the fields above: 0x0302 with 3 mapped to 7 becomes
    // 0x0702.
    uint32_t w = Get32(h, at);
    const auto index = static_cast<uint8_t>(MapIndex(b.inputLocationMap, static_cast<uint8_t>(w >> 8)));
    w = (w & ~0xFF00u) | static_cast<uint32_t>(index) << 8;
    if (b.firstFragmentOption != 0) w |= 1u << 27;
    Put32(h, at, w);
  }
  uint32_t w860 = out.Word(860);
  // Both sides widen to 64 bits, so an output word above 0x7FFFFFFF compares as a large positive
  // number. When the limit is below it, bit 4 gives way to bit 5, as in 0x13 becoming 0x23.
  if (static_cast<int64_t>(b.limitWord) < static_cast<int64_t>(out.Word(kivo::kOutHwWordA))) w860 = (w860 & ~0x10u) | 0x20u;
  PutWord(h, 685, w860);
  PutWord(h, 688, out.Word(831) | out.Word(kivo::kOutUsedResourceMask));
  PutWord(h, 707, out.Word(833) != 0 ? 1u : 0u);
  PutWord(h, 709, b.stageMode != 1 ? 1u : 0u);
  PutWord(h, 710, static_cast<uint32_t>(b.recordWord246));
}

// Each parameter entry's texture coordinate, -1 when its index has none.
void WriteTexCoordMap(std::span<uint8_t> h, std::span<const int32_t> map) {
  // The index byte is read back from the header, so it is the one BuildFragment has already
  // mapped, and that builder has to run first. The results start at word 634, right behind the
  // entries: 394 + 48 x 5 = 634.
  for (uint32_t k = 0; k < kEntryCount; ++k) {
    const uint32_t at = 4 * 394 + kEntryBytes * k + 1;
    if (at >= h.size()) return;
    const uint8_t index = h[at];
    PutWord(h, 634 + k, static_cast<uint32_t>(index < map.size() ? map[index] : -1));
  }
}

// Per stage, in BackendStage order: the header size, where the header
// keeps out word 579, the output record's size, and where the output keeps
// the information's mask word (the first of its two trailing words) and
// ring bytes (the low bytes of its twelve resource words).
struct StageLayout {
  uint32_t headerBytes;
  uint32_t codeHeaderWordAt;
  uint32_t outputBytes;
  InfoBlockWords info;
};
// The rows must stay in the order of BackendStage, since LayoutOf indexes by the enum's value
// without a range check. Vertex, hull and domain share one output layout, so their rows differ in
// header size alone.
constexpr StageLayout kLayouts[BeiStageSet::kStages] = {
    {kVertexHeaderBytes, 390, kVexanVertexOutputBytes, {917, 902}},
    {kFragmentHeaderBytes, 393, kVexanFragmentOutputBytes, {850, 835}},
    {kGeometryHeaderBytes, 397, kVexanGeometryOutputBytes, {855, 840}},
    {kHullHeaderBytes, 390, kVexanVertexOutputBytes, {917, 902}},
    {kDomainHeaderBytes, 390, kVexanVertexOutputBytes, {917, 902}},
    {kComputeHeaderBytes, 388, kVexanComputeOutputBytes, {637, 622}},
};
const StageLayout& LayoutOf(BackendStage stage) { return kLayouts[static_cast<int>(stage)]; }

}  // namespace

uint32_t VexanHeaderBytes(BackendStage stage) { return LayoutOf(stage).headerBytes; }

uint32_t VexanOutputBytes(BackendStage stage) { return LayoutOf(stage).outputBytes; }

std::vector<uint8_t> BuildVexanHardwareShaderRecord(BackendStage stage, StageOutputImage& output,
                                                    const VexanRecordOptions& options) {
  const uint32_t header = VexanHeaderBytes(stage);
  std::vector<uint8_t> record = kivo::RecordWithCode(header, output, stage == BackendStage::kGeometry);
  // The span covers the header and not the code, and it points into record, which must not be
  // resized while h is in use.
  const std::span<uint8_t> h(record.data(), header);
  PutWord(h, 0, header);
  PutWord(h, kHeaderSizeAgain, header);
  PutWord(h, kCodeSizeWord, static_cast<uint32_t>(output.code.size()));
  PutWord(h, LayoutOf(stage).codeHeaderWordAt, output.Word(kivo::kOutCodeHeaderWord));
  switch (stage) {
    case BackendStage::kVertex: BuildVertex(h, output, options); break;
    case BackendStage::kGeometry: BuildGeometry(h, output, options); break;
    case BackendStage::kFragment:
      BuildFragment(h, output, options);
      WriteTexCoordMap(h, options.base.texCoordMap);
      break;
    case BackendStage::kHull: BuildHull(h, output, options); break;
    case BackendStage::kDomain: BuildDomain(h, output, options); break;
    case BackendStage::kCompute: BuildCompute(h, output); break;
  }
  return record;
}

std::vector<InputDeclaration> TessellationInputDeclarations(const StageOutputImage& output) {
  std::vector<InputDeclaration> declarations;
  const uint32_t count = std::min(output.Word(kivo::kOutVertexInputCount), kExportSlots);
  for (uint32_t j = 0; j < count; ++j) {
    // An entry serves only for its byte 2, a register number counted from 1; the declaration is
    // read from the slot that register names. A byte 2 of 3 gives k = 2, and byte 1 of slot 2 goes
    // into the list. Two entries naming one slot add it twice.
    const uint8_t* entry = output.Bytes(kivo::kVertexDeclaredInputs + kExportSlotBytes * j, kExportSlotBytes);
    if (!entry) break;
    // Register byte 0 (k = -1) or past the slots: no slot to name.
    const int32_t k = static_cast<int32_t>(entry[2]) - 1;
    if (k < 0 || k >= static_cast<int32_t>(kExportSlots)) continue;
    const uint8_t* slot = output.Bytes(kivo::kVertexDeclaredInputs + kExportSlotBytes * static_cast<uint32_t>(k), 2);
    if (!slot) continue;
    declarations.push_back({0, slot[1], static_cast<uint8_t>(k)});
  }
  return declarations;
}

InfoBlockWords VexanInfoBlockWords(BackendStage stage) { return LayoutOf(stage).info; }

void FillVexanInfoBlocks(HwShaderInfo& info, const StageOutputImage& output, BackendStage stage, uint32_t familyCode,
                         uint32_t revision, std::span<const uint32_t> ids) {
  constexpr uint32_t kBlockWords = HwShaderInfo::kBlockBytes / 4;
  constexpr int kHeapTag = 1;
  info.words[HwShaderInfo::kWordBlockFlagA] = 1;
  const InfoBlockWords at = VexanInfoBlockWords(stage);
  const uint32_t mask = output.Word(at.mask);
  info.words[HwShaderInfo::kWordBlockFlagB] = mask;
  info.words[HwShaderInfo::kWordBlockFlagB + 1] = output.Word(at.mask + 1);
  // Both mask words are already stored by now. With the first one zero the blocks are neither
  // allocated nor cleared, and __builtin_clz below is not reached with 0, for which it is
  // undefined.
  if (mask == 0) return;
  uint32_t ring[kBlockWords] = {};
  const uint32_t scale = sc::ChipWavefrontSize(familyCode, revision) * sc::ChipEngineCount(familyCode, revision) * 4096u;
  // The low byte of each word counts units of wavefront size x engines x 4096. With a wavefront of
  // 64 and 2 engines, a byte of 3 gives 3 x 524288 = 1572864.
  for (uint32_t i = 0; i < kBlockWords; ++i) ring[i] = (output.Word(at.ring + i) & 0xFFu) * scale;
  uint32_t idWords[kBlockWords] = {};
  const uint32_t highest = 31u - static_cast<uint32_t>(__builtin_clz(mask));
  // Mask 0x12 has highest bit 4, so up to five ids are copied, gaps included, and the rest of the
  // block stays zero.
  const std::size_t n = std::min<std::size_t>({highest + 1u, kBlockWords, ids.size()});
  std::copy_n(ids.begin(), n, idWords);
  const uint32_t* sources[2] = {ring, idWords};
  for (int b = 0; b < 2; ++b) {
    // A block already there is reused and overwritten in full. When allocation fails the pointer
    // stays null and that block is left out with no error reported, so readers of info have to
    // allow for null.
    if (!info.blocks[b]) info.blocks[b] = static_cast<uint8_t*>(os::MemAlloc(kHeapTag, HwShaderInfo::kBlockBytes));
    if (info.blocks[b]) std::memcpy(info.blocks[b], sources[b], HwShaderInfo::kBlockBytes);
  }
}

}  // namespace orv::backend::vexan
