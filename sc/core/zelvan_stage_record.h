// The stage output records of the scalar/vector chips as the client reads
// them: the compile output's head, then the stage block from byte 2312.
// Blocks hold no pointers (the code goes in the head's code fields, the
// client's buffers in its compile-input record), so each field sits at its
// fixed client offset, asserted below from the record's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/sc_interface.h"

namespace orv::sc {

// Client offsets count the head as the client format lays it out (2312
// bytes); in memory the block follows this build's head directly.
inline constexpr std::size_t kZelvanBlockOffset = 2312;

inline constexpr uint32_t kZelvanInterfaceEntries = 32;
inline constexpr uint32_t kZelvanPixelInputTables = 8;
inline constexpr uint32_t kZelvanVariantsPerTable = 10;
inline constexpr uint32_t kZelvanVariantWords = 4;
// A variant table: the code position, then the variants.
inline constexpr uint32_t kZelvanVariantTableWords = 1 + kZelvanVariantsPerTable * kZelvanVariantWords;

// Bytes 0-2: record words 0, 1 and a third value; bits 24-25 a two-bit value;
// pixel inputs add bits 26 and 27.
using ZelvanInterfaceEntry = uint32_t;

struct ZelvanCommonWords {
  uint32_t inputRegisterCount;     // 2312: reported input-register records
  uint32_t inputRegisterBuffer;    // 2316: the client's buffer (its pointer stays in the input record)
  uint32_t entryCount;             // 2320
  uint32_t entryListBuffer;        // 2324: likewise
  uint32_t vectorRegisters;        // 2328
  uint32_t scalarRegisters;        // 2332
  uint32_t floatModeBits;          // 2336
  uint32_t reserved2340;
  uint32_t chipInputFlag;          // 2344
  uint32_t scratchDwords;          // 2348, a multiple of 4
};

struct ZelvanPixelBlock {
  ZelvanCommonWords common;
  uint32_t inputEntryCount;                          // 2352
  ZelvanInterfaceEntry inputs[kZelvanInterfaceEntries];  // 2356
  uint32_t registerWord;                             // 2484
  uint32_t depthExportFormat;                        // 2488
  uint32_t inputCountWord;                           // 2492
  uint32_t enabledInputs;                            // 2496
  uint32_t exportControl;                            // 2500
  uint32_t renderTargetMask;                         // 2504
  uint32_t selector;                                 // 2508
  uint32_t furtherFlags;                             // 2512
  uint32_t four;                                     // 2516
  uint32_t variantTables[kZelvanPixelInputTables][kZelvanVariantTableWords];  // 2520
  uint32_t chipValue;                                // 3832
};

struct ZelvanVertexBlock {
  ZelvanCommonWords common;
  uint32_t inputEntryCount;                               // 2352
  ZelvanInterfaceEntry inputs[kZelvanInterfaceEntries];   // 2356
  uint32_t outputEntryCount;                              // 2484
  ZelvanInterfaceEntry outputs[kZelvanInterfaceEntries];  // 2488
  uint32_t registerWord;                                  // 2616
  uint32_t exportConfig;                                  // 2620
  uint32_t parameterExports;                              // 2624
  uint32_t positionFormats;                               // 2628
  uint32_t streamOutConfig;                               // 2632
  uint32_t preloadedVectorRegister;                       // 2636
  uint32_t outputSlotBytes;                               // 2640
  uint32_t outputStride;                                  // 2644
};

// A vertex record embedded in the geometry record (the copy shader's): its
// head bytes are the client's and are never interpreted here.
struct ZelvanCopyVertexRecord {
  uint8_t head[kZelvanBlockOffset];
  ZelvanVertexBlock vertex;
};

struct ZelvanGeometryBlock {
  ZelvanCommonWords common;
  uint32_t registerWord;             // 2352
  uint32_t primitiveWord;            // 2356
  uint32_t instanceWord;             // 2360
  ZelvanCopyVertexRecord copyRecord;  // 2364
  uint32_t maxOutputVertices;        // 5012
  uint32_t streamBytes[4];           // 5016
};

struct ZelvanComputeBlock {
  ZelvanCommonWords common;
  uint32_t registerWord;        // 2352
  uint32_t threadGroupSize[3];  // 2356
  uint32_t reserved2368;
};

struct ZelvanHullBlock {
  ZelvanCommonWords common;
  uint32_t registerWord;                // 2352
  uint32_t inputControlPoints;          // 2356
  uint32_t outputControlPoints;         // 2360
  uint32_t patchConstantRegisters;      // 2364
  uint32_t controlPointStride;          // 2368
  uint32_t threadCount;                 // 2372
  uint32_t tessFactorStride;            // 2376
  uint32_t domain;                      // 2380
  uint32_t partitioning;                // 2384
  uint32_t outputPrimitive;             // 2388
  float maxTessFactor;                  // 2392
  uint32_t lowestTessFactorRegister;    // 2396
};

template <class Block>
struct ZelvanStageRecord {
  SCCompileOutput head;
  Block stage;
};

template <class Block>
inline constexpr uint32_t kZelvanRecordSize = static_cast<uint32_t>(sizeof(Block) + kZelvanBlockOffset);

inline constexpr uint32_t kZelvanPixelRecordSize = 3836;
inline constexpr uint32_t kZelvanVertexRecordSize = 2648;
inline constexpr uint32_t kZelvanGeometryRecordSize = 5032;
inline constexpr uint32_t kZelvanComputeRecordSize = 2372;
inline constexpr uint32_t kZelvanHullRecordSize = 2400;
static_assert(kZelvanRecordSize<ZelvanPixelBlock> == kZelvanPixelRecordSize);
static_assert(kZelvanRecordSize<ZelvanVertexBlock> == kZelvanVertexRecordSize);
static_assert(kZelvanRecordSize<ZelvanGeometryBlock> == kZelvanGeometryRecordSize);
static_assert(kZelvanRecordSize<ZelvanComputeBlock> == kZelvanComputeRecordSize);
static_assert(kZelvanRecordSize<ZelvanHullBlock> == kZelvanHullRecordSize);
static_assert(sizeof(ZelvanCopyVertexRecord) == kZelvanVertexRecordSize);

#define ORV_ZELVAN_AT(type, field, offset) static_assert(offsetof(type, field) + kZelvanBlockOffset == (offset))
ORV_ZELVAN_AT(ZelvanPixelBlock, common.inputRegisterCount, 2312);
ORV_ZELVAN_AT(ZelvanPixelBlock, common.entryCount, 2320);
ORV_ZELVAN_AT(ZelvanPixelBlock, common.vectorRegisters, 2328);
ORV_ZELVAN_AT(ZelvanPixelBlock, common.floatModeBits, 2336);
ORV_ZELVAN_AT(ZelvanPixelBlock, common.chipInputFlag, 2344);
ORV_ZELVAN_AT(ZelvanPixelBlock, common.scratchDwords, 2348);
ORV_ZELVAN_AT(ZelvanPixelBlock, inputs, 2356);
ORV_ZELVAN_AT(ZelvanPixelBlock, registerWord, 2484);
ORV_ZELVAN_AT(ZelvanPixelBlock, inputCountWord, 2492);
ORV_ZELVAN_AT(ZelvanPixelBlock, exportControl, 2500);
ORV_ZELVAN_AT(ZelvanPixelBlock, four, 2516);
ORV_ZELVAN_AT(ZelvanPixelBlock, variantTables, 2520);
ORV_ZELVAN_AT(ZelvanPixelBlock, chipValue, 3832);
ORV_ZELVAN_AT(ZelvanVertexBlock, inputs, 2356);
ORV_ZELVAN_AT(ZelvanVertexBlock, outputEntryCount, 2484);
ORV_ZELVAN_AT(ZelvanVertexBlock, outputs, 2488);
ORV_ZELVAN_AT(ZelvanVertexBlock, registerWord, 2616);
ORV_ZELVAN_AT(ZelvanVertexBlock, positionFormats, 2628);
ORV_ZELVAN_AT(ZelvanVertexBlock, outputStride, 2644);
ORV_ZELVAN_AT(ZelvanGeometryBlock, registerWord, 2352);
ORV_ZELVAN_AT(ZelvanGeometryBlock, copyRecord, 2364);
ORV_ZELVAN_AT(ZelvanGeometryBlock, copyRecord.vertex.outputEntryCount, 2364 + 2484);
ORV_ZELVAN_AT(ZelvanGeometryBlock, copyRecord.vertex.outputs, 2364 + 2488);
ORV_ZELVAN_AT(ZelvanGeometryBlock, maxOutputVertices, 5012);
ORV_ZELVAN_AT(ZelvanGeometryBlock, streamBytes, 5016);
ORV_ZELVAN_AT(ZelvanComputeBlock, registerWord, 2352);
ORV_ZELVAN_AT(ZelvanComputeBlock, threadGroupSize, 2356);
ORV_ZELVAN_AT(ZelvanHullBlock, tessFactorStride, 2376);
ORV_ZELVAN_AT(ZelvanHullBlock, maxTessFactor, 2392);
ORV_ZELVAN_AT(ZelvanHullBlock, lowestTessFactorRegister, 2396);
#undef ORV_ZELVAN_AT

// The stage block behind `out`, or null when the client's size word says
// its record is smaller: nothing is written past what the client gave.
template <class Block>
Block* ZelvanBlockOf(SCCompileOutput* out) {
  if (!out || out->size < kZelvanRecordSize<Block>) return nullptr;
  return &reinterpret_cast<ZelvanStageRecord<Block>*>(out)->stage;
}

}  // namespace orv::sc
