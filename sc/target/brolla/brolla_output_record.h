// The third generation's stage blocks of the stage output record. Each keeps
// the family's shared words where the first generation has them (written
// through Kivo's blocks, see SharedStageBlockOf) and lays out its own after
// them; each field sits at its fixed offset from the record's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/stage_output_record.h"

namespace orv::sc {

inline constexpr uint32_t kBrollaVertexRecordSize = 3744;
inline constexpr uint32_t kBrollaPixelRecordSize = 3452;
inline constexpr uint32_t kBrollaGeometryRecordSize = 3476;
inline constexpr uint32_t kBrollaComputeRecordSize = 2600;
inline constexpr uint32_t kBrollaResourceWords = 12;
inline constexpr uint32_t kBrollaBufferWords = 3;

// The words every stage block ends its shared part with.
struct BrollaResourceWords {
  uint32_t perSlot[kBrollaResourceWords];   // without the global return buffer
  uint32_t perBuffer[kBrollaBufferWords];   // with it
  uint32_t trailing[2];
};

// Vertex, hull and domain stages.
struct BrollaVertexBlock {
  uint8_t shared[kSharedEndOf<VertexStageBlock> - kStageBlockOffset];
  BrollaResourceWords resources;  // 3608
  uint8_t registers;              // 3676
  uint8_t stackUnits;             // 3677
  uint8_t reserved3678[2];
  uint32_t modeBits;              // 3680
  uint32_t exportMaskWord;        // 3684
  uint32_t streamWord;            // 3688
  uint32_t ldsOutputBytes;        // 3692
  uint32_t hullWords[11];         // 3696
  uint32_t patchBase;             // 3740
};

// Pixel stage.
struct BrollaPixelBlock {
  uint8_t shared[kSharedEndOf<PixelStageBlock> - kStageBlockOffset];
  BrollaResourceWords resources;  // 3340
  uint8_t registers;              // 3408
  uint8_t stackUnits;             // 3409
  uint8_t reserved3410[2];
  uint32_t modeBits;              // 3412
  uint32_t pixelWord;             // 3416: bits 0-4
  uint32_t ldsWord;               // 3420: bits 0-12
  uint32_t exportWord;            // 3424
  uint32_t specialExportWord;     // 3428
  uint32_t streamIdWord;          // 3432
  uint32_t exportFormatWord;      // 3436
  uint32_t inputControlWord;      // 3440
  uint32_t targetNibbles;         // 3444
  uint32_t exportAZeroChannel;    // 3448: bit 0
};

// Geometry stage.
struct BrollaGeometryBlock {
  uint8_t shared[kSharedEndOf<GeometryStageBlock> - kStageBlockOffset];
  BrollaResourceWords resources;  // 3360
  uint8_t registers;              // 3428
  uint8_t stackUnits;             // 3429
  uint8_t reserved3430[2];
  uint32_t modeBits;              // 3432
  uint32_t geometryWord;          // 3436; byte 3437 the scaled second word
  uint32_t modeBitsCopy;          // 3440
  uint32_t exportMaskWord;        // 3444
  uint32_t topologyWord;          // 3448: bits 0-5
  uint32_t inputVertexWord;       // 3452
  uint32_t streamWord;            // 3456
  uint32_t streamBytes[4];        // 3460
};

// Compute stage.
struct BrollaComputeBlock {
  uint8_t shared[kSharedEndOf<ComputeStageBlock> - kStageBlockOffset];
  BrollaResourceWords resources;  // 2488
  uint8_t registers;              // 2556
  uint8_t stackUnits;             // 2557
  uint8_t reserved2558[2];
  uint32_t modeBits;              // 2560
  uint32_t ldsWord;               // 2564
  uint32_t maxThreads[2];         // 2568
  uint32_t threadsPerGroup;       // 2576
  uint32_t groupSize[3];          // 2580
  uint32_t computeWord;           // 2592
  uint32_t fullRowFlag;           // 2596
};

#define ORV_AT(type, field, offset) static_assert(offsetof(type, field) + kStageBlockOffset == (offset))
ORV_AT(BrollaVertexBlock, resources, 3608);
ORV_AT(BrollaVertexBlock, registers, 3676);
ORV_AT(BrollaVertexBlock, modeBits, 3680);
ORV_AT(BrollaVertexBlock, hullWords, 3696);
ORV_AT(BrollaVertexBlock, patchBase, 3740);
ORV_AT(BrollaPixelBlock, resources, 3340);
ORV_AT(BrollaPixelBlock, registers, 3408);
ORV_AT(BrollaPixelBlock, exportWord, 3424);
ORV_AT(BrollaPixelBlock, inputControlWord, 3440);
ORV_AT(BrollaPixelBlock, exportAZeroChannel, 3448);
ORV_AT(BrollaGeometryBlock, resources, 3360);
ORV_AT(BrollaGeometryBlock, registers, 3428);
ORV_AT(BrollaGeometryBlock, geometryWord, 3436);
ORV_AT(BrollaGeometryBlock, exportMaskWord, 3444);
ORV_AT(BrollaGeometryBlock, streamBytes, 3460);
ORV_AT(BrollaComputeBlock, resources, 2488);
ORV_AT(BrollaComputeBlock, registers, 2556);
ORV_AT(BrollaComputeBlock, maxThreads, 2568);
ORV_AT(BrollaComputeBlock, computeWord, 2592);
#undef ORV_AT
static_assert(kRecordSizeOf<BrollaVertexBlock> == kBrollaVertexRecordSize);
static_assert(kRecordSizeOf<BrollaPixelBlock> == kBrollaPixelRecordSize);
static_assert(kRecordSizeOf<BrollaGeometryBlock> == kBrollaGeometryRecordSize);
static_assert(kRecordSizeOf<BrollaComputeBlock> == kBrollaComputeRecordSize);

}  // namespace orv::sc
