// The stage blocks of the stage output record from which the client programs
// the hardware. The record is laid out as the client reads it: the stage
// block starts at byte 2312 and holds no pointers, so each field sits at its
// fixed offset (asserted below, counted from the record's start) and the
// tables keep their exact sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/sc_interface.h"
#include "sc/core/stage_output_facts.h"

namespace orv::sc {

inline constexpr std::size_t kStageBlockOffset = 2312;

// Record sizes of the client format, by stage.
inline constexpr uint32_t kVertexRecordSize = 13952;
inline constexpr uint32_t kPixelRecordSize = 3444;
inline constexpr uint32_t kGeometryRecordSize = 13724;
inline constexpr uint32_t kComputeRecordSize = 2588;

inline constexpr uint32_t kStreamOutElementLimit = 512;
inline constexpr uint32_t kExportTableEntries = 48;
inline constexpr uint32_t kDeclaredInputEntries = 32;

struct StageExportEntry {
  uint8_t kind;
  uint8_t value;
  uint8_t registerByte;
  uint8_t reserved;
  uint32_t componentMap[4];
};
static_assert(sizeof(StageExportEntry) == 20);

struct StageStreamOutEntry {
  uint32_t words[5];  // register, words 1-3; the fifth is the client's
};
static_assert(sizeof(StageStreamOutEntry) == 20);

// The words every stage starts with.
struct StageCommonWords {
  uint32_t d;                   // 2312
  uint32_t fetchClauseWord;     // 2316
  int32_t stackDepths[3];       // 2320, in units of 8
  float aluPackingAverage;      // 2332
  uint32_t clauseCount;         // 2336
  float occupancyHint;          // 2340
  uint32_t reserved;
  uint32_t chipResourceMask;    // 2348, the chip's resource encodings used
  uint32_t assemblerFlag;       // 2352
};
static_assert(sizeof(StageCommonWords) == 2356 - kStageBlockOffset);

// Vertex, hull and domain stages.
struct VertexStageBlock {
  StageCommonWords common;
  uint32_t exportBytes;         // 2356: export count x 16
  uint32_t assemblerCounter;    // 2360
  uint32_t recordMode;          // 2364
  uint8_t declaredInputs[kDeclaredInputEntries][8];  // 2368
  uint32_t declaredInputCount;  // 2624
  StageExportEntry exports[kExportTableEntries];     // 2628
  uint32_t exportCount;         // 3588
  uint32_t exportMode;          // 3592
  uint32_t indexedInputFlag;    // 3596
  uint32_t systemValueFlag;     // 3600
  uint32_t word3604;
  uint32_t reserved3608;
  uint8_t registers;            // 3612
  uint8_t stackEntries;         // 3613
  uint8_t reserved3614[2];
  uint32_t exportMaskWord;      // 3616
  uint32_t vertexFlagWord;      // 3620
  uint32_t usesOutputStreams;   // 3624
  StageStreamOutEntry streamOut[kStreamOutElementLimit];  // 3628
  uint32_t streamOutCount;      // 13868
  uint32_t streamBufferWords[4];  // 13872
  uint32_t exportPairing[16];   // 13888
};

#define ORV_AT(type, field, offset) static_assert(offsetof(type, field) + kStageBlockOffset == (offset))
ORV_AT(VertexStageBlock, exportBytes, 2356);
ORV_AT(VertexStageBlock, declaredInputs, 2368);
ORV_AT(VertexStageBlock, declaredInputCount, 2624);
ORV_AT(VertexStageBlock, exports, 2628);
ORV_AT(VertexStageBlock, exportCount, 3588);
ORV_AT(VertexStageBlock, exportMode, 3592);
ORV_AT(VertexStageBlock, word3604, 3604);
ORV_AT(VertexStageBlock, registers, 3612);
ORV_AT(VertexStageBlock, stackEntries, 3613);
ORV_AT(VertexStageBlock, exportMaskWord, 3616);
ORV_AT(VertexStageBlock, usesOutputStreams, 3624);
ORV_AT(VertexStageBlock, streamOut, 3628);
ORV_AT(VertexStageBlock, streamOutCount, 13868);
ORV_AT(VertexStageBlock, streamBufferWords, 13872);
ORV_AT(VertexStageBlock, exportPairing, 13888);
static_assert(sizeof(VertexStageBlock) + kStageBlockOffset == kVertexRecordSize);

// Pixel stage.
struct PixelStageBlock {
  StageCommonWords common;
  StageExportEntry exports[kExportTableEntries];  // 2356: word 0 packed, words 1-4 component map
  uint32_t exportCount;         // 3316
  uint32_t registerCount;       // 3320: highest written register + 1
  uint32_t inputWord;           // 3324
  uint32_t writtenOutputMask;   // 3328
  uint32_t killWord;            // 3332
  uint32_t kind79Register;      // 3336
  uint8_t registers;            // 3340
  uint8_t stackEntries;         // 3341
  uint8_t reserved3342[2];
  uint32_t pixelWord;           // 3344: bits 0-4
  uint32_t reserved3348;
  uint32_t exportWord;          // 3352
  uint32_t specialExportWord;   // 3356
  uint32_t exportAZeroChannel;  // 3360: bit 0
  uint32_t colourTargetNibbles; // 3364
  uint32_t colourTargetBits;    // 3368
  uint32_t specialOutputWord;   // 3372
  uint32_t reserved3376;
  uint32_t exportPairing[16];   // 3380
};

// Geometry stage.
struct GeometryStageBlock {
  StageCommonWords common;
  uint32_t exportBytes;         // 2356: export count x 4
  uint32_t maxOutputVertices;   // 2360
  uint32_t assemblerCounter;    // 2364
  uint32_t recordMode;          // 2368
  StageExportEntry exports[kExportTableEntries];  // 2372
  uint32_t exportCount;         // 3332
  uint32_t reserved3336;
  uint32_t largestStackWord;    // 3340
  int32_t stackWords[3];        // 3344, in units of 8
  uint32_t systemValueFlag;     // 3356
  uint32_t reserved3360;
  uint8_t registers;            // 3364
  uint8_t stackEntries;         // 3365
  uint8_t reserved3366[2];
  uint32_t reserved3368;
  uint32_t topologyWord;        // 3372: bits 0-5
  uint32_t reserved3376;
  uint8_t assemblerWord;        // 3380
  uint8_t reserved3381[3];
  uint32_t exportMaskWord;      // 3384
  uint32_t usesOutputStreams;   // 3388
  StageStreamOutEntry streamOut[kStreamOutElementLimit];  // 3392
  uint32_t streamOutCount;      // 13632
  uint32_t streamBufferWords[4];  // 13636
  uint32_t geometryWord;        // 13652
  uint32_t deferredBits;        // 13656
  uint32_t exportPairing[16];   // 13660
};

// Compute stage.
struct ComputeStageBlock {
  StageCommonWords common;
  uint8_t declaredInputs[kDeclaredInputEntries][4];  // 2356
  uint32_t declaredInputCount;  // 2484
  uint8_t registers;            // 2488
  uint8_t stackEntries;         // 2489
  uint8_t reserved2490[2];
  uint32_t exportPairing[16];   // 2492
  uint32_t sharedTempCount;     // 2556
  uint32_t ldsWord;             // 2560
  uint32_t threadIdWord;        // 2564
  uint32_t threadsPerGroup;     // 2568
  uint32_t totalGroups;         // 2572
  uint32_t computeRegisters;    // 2576
  uint32_t usesLds;             // 2580
  uint32_t fullGroupRowX;       // 2584
};
ORV_AT(ComputeStageBlock, declaredInputs, 2356);
ORV_AT(ComputeStageBlock, declaredInputCount, 2484);
ORV_AT(ComputeStageBlock, registers, 2488);
ORV_AT(ComputeStageBlock, exportPairing, 2492);
ORV_AT(ComputeStageBlock, sharedTempCount, 2556);
ORV_AT(ComputeStageBlock, ldsWord, 2560);
ORV_AT(ComputeStageBlock, fullGroupRowX, 2584);
static_assert(sizeof(ComputeStageBlock) + kStageBlockOffset == kComputeRecordSize);
ORV_AT(PixelStageBlock, common.assemblerFlag, 2352);
ORV_AT(PixelStageBlock, exports, 2356);
ORV_AT(PixelStageBlock, exportCount, 3316);
ORV_AT(PixelStageBlock, registerCount, 3320);
ORV_AT(PixelStageBlock, killWord, 3332);
ORV_AT(PixelStageBlock, kind79Register, 3336);
ORV_AT(PixelStageBlock, registers, 3340);
ORV_AT(PixelStageBlock, stackEntries, 3341);
ORV_AT(PixelStageBlock, pixelWord, 3344);
ORV_AT(PixelStageBlock, exportWord, 3352);
ORV_AT(PixelStageBlock, specialExportWord, 3356);
ORV_AT(PixelStageBlock, exportAZeroChannel, 3360);
ORV_AT(PixelStageBlock, colourTargetNibbles, 3364);
ORV_AT(PixelStageBlock, colourTargetBits, 3368);
ORV_AT(PixelStageBlock, specialOutputWord, 3372);
ORV_AT(PixelStageBlock, exportPairing, 3380);
static_assert(sizeof(PixelStageBlock) + kStageBlockOffset == kPixelRecordSize);
ORV_AT(GeometryStageBlock, exportBytes, 2356);
ORV_AT(GeometryStageBlock, recordMode, 2368);
ORV_AT(GeometryStageBlock, exports, 2372);
ORV_AT(GeometryStageBlock, exportCount, 3332);
ORV_AT(GeometryStageBlock, largestStackWord, 3340);
ORV_AT(GeometryStageBlock, stackWords, 3344);
ORV_AT(GeometryStageBlock, systemValueFlag, 3356);
ORV_AT(GeometryStageBlock, registers, 3364);
ORV_AT(GeometryStageBlock, topologyWord, 3372);
ORV_AT(GeometryStageBlock, assemblerWord, 3380);
ORV_AT(GeometryStageBlock, exportMaskWord, 3384);
ORV_AT(GeometryStageBlock, usesOutputStreams, 3388);
ORV_AT(GeometryStageBlock, streamOut, 3392);
ORV_AT(GeometryStageBlock, streamOutCount, 13632);
ORV_AT(GeometryStageBlock, streamBufferWords, 13636);
ORV_AT(GeometryStageBlock, geometryWord, 13652);
ORV_AT(GeometryStageBlock, deferredBits, 13656);
ORV_AT(GeometryStageBlock, exportPairing, 13660);
static_assert(sizeof(GeometryStageBlock) + kStageBlockOffset == kGeometryRecordSize);
#undef ORV_AT

// A whole stage record as the client allocates it: the compile output's head,
// then the stage block.
template <class StageBlock>
struct StageOutputRecord {
  SCCompileOutput head;
  StageBlock stage;
};
using VertexOutputRecord = StageOutputRecord<VertexStageBlock>;
using PixelOutputRecord = StageOutputRecord<PixelStageBlock>;
using GeometryOutputRecord = StageOutputRecord<GeometryStageBlock>;
using ComputeOutputRecord = StageOutputRecord<ComputeStageBlock>;

// The client format's size of a stage block type.
template <class StageBlock>
inline constexpr uint32_t kRecordSizeOf = static_cast<uint32_t>(sizeof(StageBlock) + kStageBlockOffset);

// The stage block behind `out`, or null when the client's size word says
// the record is smaller than the stage's: nothing is written past what the
// client allocated.
template <class StageBlock>
StageBlock* StageBlockOf(SCCompileOutput* out) {
  if (!out || out->size < kRecordSizeOf<StageBlock>) return nullptr;
  return &reinterpret_cast<StageOutputRecord<StageBlock>*>(out)->stage;
}

// Where the words every generation of the family shares end, by stage block.
// Later generations keep these words and lay out their own after them, so a
// shorter record of theirs still holds the shared ones.
template <class StageBlock>
inline constexpr uint32_t kSharedEndOf = 0;
template <>
inline constexpr uint32_t kSharedEndOf<VertexStageBlock> = 3608;
template <>
inline constexpr uint32_t kSharedEndOf<PixelStageBlock> = 3340;
template <>
inline constexpr uint32_t kSharedEndOf<GeometryStageBlock> = 3360;
template <>
inline constexpr uint32_t kSharedEndOf<ComputeStageBlock> = 2488;
static_assert(offsetof(VertexStageBlock, reserved3608) + kStageBlockOffset == kSharedEndOf<VertexStageBlock>);
static_assert(offsetof(PixelStageBlock, registers) + kStageBlockOffset == kSharedEndOf<PixelStageBlock>);
static_assert(offsetof(GeometryStageBlock, reserved3360) + kStageBlockOffset == kSharedEndOf<GeometryStageBlock>);
static_assert(offsetof(ComputeStageBlock, registers) + kStageBlockOffset == kSharedEndOf<ComputeStageBlock>);

// The stage block behind a record the chip lays out with `recordSize` bytes
// for this stage, or null when the client's size word is smaller. Only the
// shared words may be touched through it when `recordSize` is not the
// block's own size.
template <class StageBlock>
StageBlock* SharedStageBlockOf(SCCompileOutput* out, uint32_t recordSize) {
  if (!out || recordSize < kSharedEndOf<StageBlock> || out->size < recordSize) return nullptr;
  return &reinterpret_cast<StageOutputRecord<StageBlock>*>(out)->stage;
}


}  // namespace orv::sc
