// The ".text" content of the oldest VLIW generation: a hardware shader record
// (a fixed header that says how the driver programs the chip for the stage)
// followed by the machine code, built from the stage's output record after a
// successful compile. The output's words are read through the names below;
// offsets inside the header are the record's own layout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gl/backend/hw_compiler_glue.h"

namespace orv::backend::kivo {

enum class KivoStage { kVertex, kFragment, kGeometry };

// Sizes of the stage's output record (client layout).
inline constexpr uint32_t kVertexOutputBytes = 13952;
inline constexpr uint32_t kFragmentOutputBytes = 3444;
inline constexpr uint32_t kGeometryOutputBytes = 13724;
uint32_t OutputRecordBytes(KivoStage stage);

// Header sizes; the code follows the header.
inline constexpr uint32_t kVertexHeaderBytes = 3932;
inline constexpr uint32_t kFragmentHeaderBytes = 2832;
inline constexpr uint32_t kGeometryHeaderBytes = 4120;
uint32_t HeaderBytes(KivoStage stage);

// Words of the stage's output record the back end reads.
enum OutWord : uint32_t {
  kOutHwWordA = 1,               // 1-2: copied to the header and the hardware info
  kOutHwWordB = 5,               // 5-14
  kOutHwWordC = 16,              // 16-18
  kOutLiteralListWords = 21,     // 21-26: capacities and counts of the literal lists
  kOutLiteralTableWords = 30,    // 30-35: capacities and counts of the literal tables
  kOutHwWordD = 81,              // 81-82
  kOutResourceMasks = 83,        // 83-86
  kOutUsedResourceMask = 91,
  kOutRegisterWord = 389,
  kOutStateBlock = 407,          // 407-414
  kOutCodeSize = 578,
  kOutCodeHeaderWord = 579,      // the code-header word the statistics read
  kOutGeometryRing = 580,        // 580-582
  kOutGeometryStreamWords = 591, // 591-592
  kOutVertexInputCount = 656,
  kOutFragmentInputCount = 829,
  kOutGeometryExportCount = 833, // geometry: entries of its export list
  kOutCopyCodeSize = 835,
  kOutGeometryCopyWords = 836,   // 836-838
  kOutGeometryControl = 840,     // 840-847
  kOutGeometryOutputs = 848,     // 848 + 20k: 16 entries of 20 words
  kOutGeometryStreamList = 850,
  kOutVertexParamCount = 897,
  kOutVertexControl = 898,
  kOutVertexWords = 901,         // 901-906
  kOutVertexOutputs = 907,       // 907 + 20k: 16 entries of 20 words
  kOutGeometryStreamCount = 3408,
  kOutGeometryStreamWordsB = 3409,  // 3409-3413
  kOutVertexStreamWords = 3467,  // 3467-3471
};

// Byte offsets of the output record's tables.
inline constexpr uint32_t kVertexDeclaredInputs = 2368;  // 8 groups of 32 bytes
inline constexpr uint32_t kVertexExports = 2628;         // 48 entries of 20 bytes
inline constexpr uint32_t kGeometryExports = 2372;
inline constexpr uint32_t kFragmentInputs = 2356;
inline constexpr uint32_t kVertexTail = 10032;           // 64 bytes
inline constexpr uint32_t kGeometryTail = 9600;
inline constexpr uint32_t kFragmentTail = 3380;
inline constexpr uint32_t kEntryBytes = 20;
inline constexpr uint32_t kEntryCount = 48;
inline constexpr int32_t kMaxStreamBit = 32;

// Usages of an export entry's byte 0.
inline constexpr uint8_t kUsagePointSize = 1;
inline constexpr uint8_t kUsageColor = 2;
inline constexpr uint8_t kUsageGeneric = 6;

// What the record takes from the object and its compile record.
struct RecordOptions {
  int32_t linkDerivedFlag = 0;
  int32_t pointSize = 0;
  int32_t edgeFlagOption = 0;
  int32_t secondFlagOption = 0;
  int32_t stageMode = 0;
  int32_t firstFragmentOption = 0;
  bool interpolationCondition = false;
  int32_t limitWord = 0;
  int32_t recordWord246 = 0;
  // Semantic index -> location, -1 or past the end: no mapping.
  std::span<const int32_t> outputLocationMap;
  std::span<const int32_t> inputLocationMap;
  // Fragment input index -> texture coordinate (-1: none).
  std::span<const int32_t> texCoordMap;
};

// Little-endian words of a record; out-of-range accesses write nothing and read 0.
void Put32(std::span<uint8_t> bytes, uint32_t offset, uint32_t value);
uint32_t Get32(std::span<const uint8_t> bytes, uint32_t offset);
// Copies `count` bytes of the output from `from`; nothing where the output is short.
void CopyBytes(std::span<uint8_t> header, uint32_t to, const StageOutputImage& output, uint32_t from, uint32_t count);
// The vertex control word as the link-derived flag and the point size set it.
uint32_t AdjustControlWord(uint32_t w, const RecordOptions& o);
// A semantic index through a location map (unmapped: itself).
int32_t MapIndex(std::span<const int32_t> map, uint8_t index);

// `headerBytes` zero bytes for the header, then the code and, with
// `copyCode`, the geometry copy shader's code.
std::vector<uint8_t> RecordWithCode(uint32_t headerBytes, const StageOutputImage& output, bool copyCode);

// Header words every stage shares (the glue's part).
void BuildHwShaderRecordHeader(KivoStage stage, const StageOutputImage& output, std::span<uint8_t> header);

// The whole ".text" record: header, then the code (and the geometry copy
// shader's code). `output.record` is rewritten where the record asks for it
// (point-size outputs turned generic).
std::vector<uint8_t> BuildHardwareShaderRecord(KivoStage stage, StageOutputImage& output,
                                               const RecordOptions& options);

// The completion step of the fragment record: each input entry's
// texture-coordinate value, -1 when its index has none.
void WriteTexCoordTable(std::span<uint8_t> record, std::span<const int32_t> texCoordMap);

}  // namespace orv::backend::kivo
