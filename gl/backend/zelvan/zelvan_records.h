// The ".text" content of the scalar/vector chips: a hardware shader record
// (a common header every stage shares, then the stage's words) followed by
// the machine code, and the hardware information built from the stage's
// output record. Built after a successful compile from the record in its
// client numbering; counts are checked before (ZelvanCountsFit) and bounded
// again where they index.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/container/hw_shader_records.h"
#include "gl/backend/backend_object.h"
#include "gl/backend/backend_records.h"
#include "gl/backend/kivo/kivo_records.h"

namespace orv::backend::zelvan {

// Header sizes; the code follows the header.
inline constexpr uint32_t kFragmentHeaderBytes = 3440;
inline constexpr uint32_t kVertexHeaderBytes = 2128;  // domain too
inline constexpr uint32_t kHullHeaderBytes = 1872;
inline constexpr uint32_t kGeometryHeaderBytes = 3984;
// Compute has no stage words: the common header alone (words 0-454).
inline constexpr uint32_t kComputeHeaderBytes = 1820;
// The geometry header's copy-shader sub-record.
inline constexpr uint32_t kCopySubRecordByte = 1832;
uint32_t ZelvanHeaderBytes(BackendStage stage);
// The output record sizes (domain shares the vertex's).
uint32_t ZelvanOutputBytes(BackendStage stage);

// Output words (client numbering) the records and information read.
struct ZelvanOutWord {
  static constexpr uint32_t kCodeBytes = 576;
  static constexpr uint32_t kResourceCount = 578;  // 16-byte entries in the client buffer
  static constexpr uint32_t kInputCount = 588;
  static constexpr uint32_t kOutputCount = 621;     // vertex and domain
  static constexpr uint32_t kPixelExportControl = 625;
  static constexpr uint32_t kPixelDepthFormat = 622;
  static constexpr uint32_t kHullMaxTessFactor = 598;
  static constexpr uint32_t kGeometryInstance = 590;
  static constexpr uint32_t kCopyRecordByte = 2364;  // the geometry record's embedded vertex record
};
inline constexpr uint32_t kMaxResourceEntries = 16;
inline constexpr uint32_t kMaxInterfaceEntries = 32;

// The copy-shader record embedded in a geometry output, in its own client
// numbering (its code size in word 576).
StageOutputImage CopyShaderRecordOf(const StageOutputImage& geometry);

// The output's counts within their tables: resource entries, and the input
// and output entries of the stages that have them.
bool ZelvanCountsFit(BackendStage stage, const StageOutputImage& output);

struct ZelvanRecordOptions {
  // The point size, the link-derived flag (the program's third word),
  // record word 246 and the location and texture-coordinate maps.
  kivo::RecordOptions base;
  std::span<const uint32_t> resourceEntries;      // four words each
  std::span<const uint32_t> copyResourceEntries;  // geometry: the copy shader's
  bool usesExtendedForms = false;
  uint32_t shaderInfoWord14 = 0;
  // Fragment: the record's per-target states, the IL's written targets and
  // description word 41.
  std::span<const int32_t> targetStates;
  std::span<const int32_t> colorTargetWritten;
  uint32_t descriptionWord41 = 0;
  // Vertex, domain and the copy shader.
  int32_t recordWord230 = 0;
  uint32_t hardwareStage = 0;
  uint32_t stageFlags = 0;
  int32_t optionWords[2] = {0, 0};
  int32_t secondProgramWord = 0;
  // Hull: description word 22 as the compile read it.
  uint32_t descriptionWord22 = 0;
};

// The whole record: header, then the code (geometry: then the copy
// shader's). Vertex and domain: point-size outputs turn generic in
// `output.record` too when the point-size flag is 0.
std::vector<uint8_t> BuildZelvanHardwareShaderRecord(BackendStage stage, StageOutputImage& output,
                                                     const ZelvanRecordOptions& options);

// The words the vertex and domain header take from a stage output (and the
// geometry copy-shader sub-record), with its two interface tables; an output
// entry of kind "pointsize" turns "generic" in `output.record` too when the
// point size is 0. False when a count passes its 32 entries.
bool CopyStageOutputInfo(std::span<uint8_t> header, StageOutputImage& output, const kivo::RecordOptions& options);

// Saturating float -> integer (truncation; NaN gives 0).
int32_t SaturatingTruncate(float value);

// The information words every stage takes from its output, with the four
// values its caller gives; word 92 ORs the resource kinds' classes.
void FillZelvanHwShaderInfo(HwShaderInfo& info, const StageOutputImage& output, const uint32_t values[4],
                            std::span<const uint32_t> resourceEntries);
// Vertex, hull and domain: info words 93-95 from the resource entries.
void FillResourceKindWords(HwShaderInfo& info, std::span<const uint32_t> resourceEntries);

// The fragment output records: colour targets kept by their state or by the
// compile's target mask (out word 626), then the depth, stencil, kind-11
// and mask records.
void BuildZelvanFragmentOutputRecords(const ILProgramInfo& info, std::span<const int32_t> targetStates,
                                      const StageOutputImage& output, std::vector<InterfaceOutputRecord>& outputs);

}  // namespace orv::backend::zelvan
