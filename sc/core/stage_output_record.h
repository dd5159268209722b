// The stage blocks of the stage output record from which the client programs
// the hardware. The record is laid out as the client reads it: the stage
// block starts at byte 2312 and holds no pointers, so each field sits at its
// fixed offset (asserted below, counted from the record's start) and the
// tables keep their exact sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::sc {

inline constexpr std::size_t kStageBlockOffset = 2312;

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

struct StreamOutElement {
  uint32_t words[5];  // register, words 1-3; the fifth is the client's
};
static_assert(sizeof(StreamOutElement) == 20);

// The words every stage starts with.
struct StageCommonWords {
  uint32_t d;                   // 2312
  uint32_t fetchClauseWord;     // 2316
  int32_t stackDepths[3];       // 2320, in units of 8
  float aluPackingAverage;      // 2332
  uint32_t clauseCount;         // 2336
  float occupancyHint;          // 2340
  uint32_t reserved[3];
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
  StreamOutElement streamOut[kStreamOutElementLimit];  // 3628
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
static_assert(sizeof(VertexStageBlock) + kStageBlockOffset == 13952);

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
static_assert(sizeof(ComputeStageBlock) + kStageBlockOffset == 2588);
#undef ORV_AT

}  // namespace orv::sc
