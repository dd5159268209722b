/*
 * Packs a compiled kind into one executable block, and checks and copies such blocks. The header
 * stores section addresses as absolute pointers, so a moved image has to be relocated. No base
 * address is stored: it is recovered from the outputs section, which the builder places straight
 * after the header even when it is empty. svpCopyKindImage runs svpCheckKindImage first and then
 * shifts the section pointers by the distance between the old and new blocks.
 */
#include "svp/program/svp_kind_image.h"

#include <cstring>
#include <new>

namespace orv::svp {

namespace {

// Section offsets are aligned relative to the block's start, so the block needs the largest
// section alignment, the code's 64, for the addresses to be aligned as well.
constexpr uint32_t kImageAlignment = 64;

// Null bytes with a nonzero size reserve zeroed room, as the kind block does.
struct Section {
  const void* bytes;
  size_t size;
  size_t alignment;
};

// The alignment must be a power of two: 850 aligned to 64 gives 896.
size_t AlignUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

// Bytes a section needs by the counts in the header; the decoded program of
// an interpret-only image by its token lengths (read from the image).
bool Extent(const SvpKindImage& h, const uint8_t* image, uint64_t base, uint32_t s, uint64_t* out) {
  switch (s) {
    case kSvpSectionOutputs: *out = uint64_t{h.outputCount} * 8; return true;
    case kSvpSectionInputs: *out = uint64_t{h.inputCount} * 8; return true;
    case kSvpSectionElements: *out = uint64_t{h.elementCount} * 16; return true;
    case kSvpSectionCode: *out = h.codeSize; return true;
    case kSvpSectionTokenLengths: *out = uint64_t{h.instructionCount} * 4; return true;
    case kSvpSectionSystemValues: *out = kSvpSystemValueBytes; return true;
    case kSvpSectionResources: *out = uint64_t{h.resourceWords} * 4; return true;
    case kSvpSectionIndexedRecords: *out = uint64_t{h.indexedRecords} * 16; return true;
    case kSvpSectionKindBlock: *out = kSvpImageBlockBytes; return true;
    case kSvpSectionDecoded: {
      const uint64_t lengths = reinterpret_cast<uintptr_t>(h.sections[kSvpSectionTokenLengths]);
      if (!lengths) {
        *out = 0;
        return true;
      }
      // Checked before: the token lengths lie inside the image.
      uint64_t words = 0;
      // The token lengths were already found to fit a 32-bit total size, so there are fewer than
      // 2^30 of them and the 64-bit byte count can't overflow.
      for (uint32_t i = 0; i < h.instructionCount; ++i) {
        uint32_t n;
        std::memcpy(&n, image + (lengths - base) + 4 * uint64_t{i}, 4);
        words += n;
      }
      *out = words * 4;
      return true;
    }
    default: *out = 0; return true;
  }
}

}  // namespace

// The caller owns the result and releases it through svpFreeKindImage. The key is left zero here,
// so it has to be filled in before the capability test in svpCheckKindImage can match a nonzero
// value.
SvpKindImage* svpBuildKindImage(const SvpAllocCallbacks& alloc, const SvpKindImageParts& p) {
  const SvpKindProgram& k = *p.kind;
  const SvpKindIo& io = *p.io;
  const bool decoded = p.interpretOnly && (k.flags & kSvpKindParsed);
  // Rows are indexed by SvpImageSection, so their order must follow that enum. Size 0 leaves a
  // section out.
  Section sections[kSvpImageSections] = {
      {io.outputs.data(), io.outputs.size() * sizeof(SvpIoEntry), 4},
      {io.inputs.data(), io.inputs.size() * sizeof(SvpIoEntry), 4},
      {io.elements.data(), io.elements.size() * sizeof(SvpOutputElement), 4},
      {p.code, p.code ? p.codeSize : 0, 64},
      {k.decoded.data, decoded ? k.decoded.length : 0, 32},
      {k.tokenLengths.data, p.interpretOnly ? k.tokenLengths.length : 0, 4},
      {k.systemValues, p.interpretOnly ? kSvpSystemValueBytes : 0, 4},
      {k.flowRecords.data, k.flowRecords.length, 4},
      {k.literals.data, k.literals.length, 4},
      {k.resources.data, k.resources.length, 4},
      {k.declarationRecords.data, k.declarationRecords.length, 4},
      {k.constantBufferSizes.data, k.constantBufferSizes.length, 4},
      {k.indexedRecords.data, k.indexedRecords.length, 4},
      {nullptr, kSvpImageBlockBytes, 4},
  };
  // The six buffers go in the order of header words 16, 18, 20, 22, 26, 24.
  constexpr uint32_t kOrder[kSvpImageSections] = {0, 1, 2, 3, 4, 5, 6, 13, 7, 8, 9, 10, 12, 11};
  // Offset 0 can stand for an absent section because the header occupies the start of the block.
  size_t offsets[kSvpImageSections] = {};
  size_t at = kSvpImageHeaderBytes;
  for (uint32_t s : kOrder) {
    // The output section always has an address: copies relocate by it.
    if (sections[s].size == 0 && s != kSvpSectionOutputs) continue;
    // With 3 outputs, 3 inputs and 1 element the sections start at 840, 864 and 888 and end at
    // 904, so the code goes to 960, the next multiple of 64.
    at = AlignUp(at, sections[s].alignment);
    offsets[s] = at;
    at += sections[s].size;
  }
  const size_t total = at;
  auto* image = static_cast<SvpKindImage*>(SvpAlignedAlloc(alloc, total, kImageAlignment, kSvpAllocExecutable));
  if (!image) return nullptr;
  // Clears the alignment gaps and the kind block too, which the header's constructor does not
  // reach.
  std::memset(static_cast<void*>(image), 0, total);
  new (image) SvpKindImage();
  auto* bytes = reinterpret_cast<uint8_t*>(image);
  for (uint32_t s = 0; s < kSvpImageSections; ++s) {
    if (!offsets[s]) continue;
    image->sections[s] = bytes + offsets[s];
    if (sections[s].bytes && sections[s].size) std::memcpy(bytes + offsets[s], sections[s].bytes, sections[s].size);
  }
  image->totalSize = uint32_t(total);
  image->flags = p.flags;
  image->instructionCount = k.decodedCount;
  image->codeSize = p.code ? p.codeSize : 0;
  image->inputCount = uint32_t(io.inputs.size());
  image->outputCount = uint32_t(io.outputs.size());
  image->elementCount = uint32_t(io.elements.size());
  image->referenceCount = 1;
  image->kindId = p.kindId;
  image->resourceWords = uint32_t(k.resources.length / 4);
  image->indexedRecords = uint32_t(k.indexedRecords.length / 16);
  for (uint32_t i = 0; i < kSvpIndexedTemps; ++i) {
    image->tempMap[3 * i] = 0;
    // The indexed temporaries take the top numbers below the limit: the map has 28 entries, so a
    // limit of 100 gives 72 to 99.
    image->tempMap[3 * i + 1] = uint32_t(p.temporaryLimit) - kSvpIndexedTemps + i;
    image->tempMap[3 * i + 2] = k.tempMap[i].number;
  }
  return image;
}

void svpFreeKindImage(const SvpAllocCallbacks& alloc, SvpKindImage* image) { SvpFreeAligned(alloc, image); }

int svpCheckKindImage(const void* image, size_t available, uint32_t capability) {
  if (!image || available < kSvpImageHeaderBytes) return 2;
  SvpKindImage h;
  std::memcpy(static_cast<void*>(&h), image, sizeof h);
  if (h.totalSize < kSvpImageHeaderBytes || h.totalSize > available) return 2;
  if (h.key[8] != capability) return 2;
  const uint64_t first = reinterpret_cast<uintptr_t>(h.sections[kSvpSectionOutputs]);
  if (first < kSvpImageHeaderBytes) return 2;
  // Stored addresses are only compared and subtracted against this base, never dereferenced; data
  // is read through `image` plus an offset.
  const uint64_t base = first - kSvpImageHeaderBytes;  // where the image was built
  const auto* bytes = static_cast<const uint8_t*>(image);
  // Token lengths first: the decoded program's extent is read from them.
  constexpr uint32_t kCheckOrder[kSvpImageSections] = {5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13};
  for (uint32_t s : kCheckOrder) {
    const uint64_t address = reinterpret_cast<uintptr_t>(h.sections[s]);
    uint64_t extent = 0;
    if (!address) {
      Extent(h, bytes, base, s, &extent);
      // A nonzero count without its section is refused. The four exceptions may have an extent
      // while absent: the instruction count, for instance, is recorded even when the token lengths
      // are left out.
      if (extent && s != kSvpSectionDecoded && s != kSvpSectionSystemValues && s != kSvpSectionKindBlock &&
          s != kSvpSectionTokenLengths)
        return 2;  // counts for a section that is not there
      continue;
    }
    // The lower bound comes first, so the subtraction after it can't wrap. An address exactly at
    // the end passes here, but then only a zero extent gets through the next test.
    if (address < base + kSvpImageHeaderBytes || address - base > h.totalSize) return 2;
    Extent(h, bytes, base, s, &extent);
    if (extent > h.totalSize - (address - base)) return 2;
  }
  return 0;
}

SvpKindImage* svpCopyKindImage(const SvpAllocCallbacks& alloc, const void* image, size_t available,
                               uint32_t capability) {
  if (svpCheckKindImage(image, available, capability) != 0) return nullptr;
  SvpKindImage h;
  std::memcpy(static_cast<void*>(&h), image, sizeof h);
  auto* copy = static_cast<uint8_t*>(SvpAlignedAlloc(alloc, h.totalSize, kImageAlignment, kSvpAllocExecutable));
  if (!copy) return nullptr;
  std::memcpy(copy, image, h.totalSize);
  auto* out = reinterpret_cast<SvpKindImage*>(copy);
  // Equals new base minus old base, in unsigned arithmetic that also works when the copy lies
  // lower. Built at 0x10000 and copied to 0x8000, a section at 0x10400 becomes 0x8400. Only header
  // pointers are shifted, so section contents must not hold absolute addresses into the image.
  const uintptr_t delta =
      reinterpret_cast<uintptr_t>(copy) + kSvpImageHeaderBytes - reinterpret_cast<uintptr_t>(h.sections[0]);
  for (uint8_t*& section : out->sections)
    if (section) section = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(section) + delta);
  // The copied count belonged to holders of the source image; the new block starts with none.
  out->referenceCount = 0;
  return out;
}

}  // namespace orv::svp
