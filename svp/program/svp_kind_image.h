// The kind image: one relocatable block per compiled kind that the client's
// kind cache keeps and the batch runner executes. An 840-byte header holds
// fourteen section addresses (all inside the image), counts and the kind's
// key; the sections follow it.
//
// Images may come back from the client's containers, so svpCheckKindImage
// and svpCopyKindImage trust nothing in them: the total size must lie
// between the header and the bytes available, every section inside the
// image once relocated, every count inside its section, and the key's
// capability word must be this record's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/runtime/svp_runtime.h"
#include "svp/program/svp_io_lists.h"
#include "svp/program/svp_kind_program.h"

namespace orv::svp {

inline constexpr uint32_t kSvpImageHeaderBytes = 840;
inline constexpr uint32_t kSvpImageSections = 14;
inline constexpr uint32_t kSvpKeyWords = 9;
inline constexpr uint32_t kSvpImageBlockBytes = 128;
inline constexpr uint32_t kSvpSystemValueBytes = kSvpSystemValues * 8;

enum SvpImageSection : uint32_t {
  kSvpSectionOutputs,
  kSvpSectionInputs,
  kSvpSectionElements,
  kSvpSectionCode,
  kSvpSectionDecoded,
  kSvpSectionTokenLengths,
  kSvpSectionSystemValues,
  kSvpSectionFlowRecords,      // 0x40
  kSvpSectionLiterals,         // 0x48
  kSvpSectionResources,        // 0x50
  kSvpSectionDeclarations,     // 0x58
  kSvpSectionBufferSizes,      // 0x60
  kSvpSectionIndexedRecords,   // 0x68
  kSvpSectionKindBlock,        // 0x70
};

struct SvpKindImage {
  uint64_t reserved0 = 0;
  uint8_t* sections[kSvpImageSections] = {};  // 0x08-0x70
  uint32_t totalSize = 0;                     // 0x78
  uint32_t flags = 0;                         // 0x7C
  uint32_t instructionCount = 0;              // 0x80
  uint32_t codeSize = 0;                      // 0x84
  uint32_t inputCount = 0;                    // 0x88
  uint32_t outputCount = 0;                   // 0x8C
  uint32_t elementCount = 0;                  // 0x90
  uint32_t referenceCount = 0;                // 0x94
  uint32_t kindId = 0;                        // 0x98
  uint32_t reserved1[5] = {};
  uint32_t key[kSvpKeyWords] = {};            // 0xB0
  uint32_t inCache = 0;                       // 0xD4
  uint32_t resourceWords = 0;                 // 0xD8
  uint32_t tempMap[kSvpIndexedTemps * 3] = {};  // 0xDC
  uint32_t indexedRecords = 0;                // 0x22C
  uint8_t reserved2[0x338 - 0x230] = {};
  // Shader-type-2 images: code-buffer offsets of the input-assembly
  // routines (list 2-byte, list 4-byte, strip 2-byte, strip 4-byte
  // indices); 0 where none was generated.
  uint32_t inputAssembly[4] = {};             // 0x338
};
static_assert(sizeof(SvpKindImage) == kSvpImageHeaderBytes);
static_assert(offsetof(SvpKindImage, sections) == 0x08 && offsetof(SvpKindImage, totalSize) == 0x78);
static_assert(offsetof(SvpKindImage, referenceCount) == 0x94 && offsetof(SvpKindImage, kindId) == 0x98);
static_assert(offsetof(SvpKindImage, key) == 0xB0 && offsetof(SvpKindImage, inCache) == 0xD4);
static_assert(offsetof(SvpKindImage, tempMap) == 0xDC && offsetof(SvpKindImage, indexedRecords) == 0x22C);
static_assert(offsetof(SvpKindImage, inputAssembly) == 824);

// What one kind contributes to its image.
struct SvpKindImageParts {
  const SvpKindProgram* kind = nullptr;
  const SvpKindIo* io = nullptr;
  const uint8_t* code = nullptr;  // null: no generated code
  uint32_t codeSize = 0;
  bool interpretOnly = false;     // the decoded program, token lengths and system values go in
  uint32_t flags = 0;
  uint32_t kindId = 0;
  int32_t temporaryLimit = 0;     // the pipeline's fourth limit word
};

// The image (reference count 1), or null when the executable block cannot be had.
SvpKindImage* svpBuildKindImage(const SvpAllocCallbacks& alloc, const SvpKindImageParts& parts);
void svpFreeKindImage(const SvpAllocCallbacks& alloc, SvpKindImage* image);

// 0 when the image's header is sound for `available` bytes and carries
// `capability` in key word 8; 2 otherwise.
int svpCheckKindImage(const void* image, size_t available, uint32_t capability);
// A relocated copy with reference count 0; null for a refused image or a failed allocation.
SvpKindImage* svpCopyKindImage(const SvpAllocCallbacks& alloc, const void* image, size_t available,
                               uint32_t capability);

}  // namespace orv::svp
