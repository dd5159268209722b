// The ".text" content of the third and fourth VLIW generations: a hardware
// shader record (a fixed header per stage that says how the driver programs
// the chip) followed by the machine code, and the hardware information these
// chips add (the ring and UAV-id blocks). Built from the stage's output
// record after a successful compile; every count and index read from the
// output is bounded by the tables it indexes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/container/hw_shader_records.h"
#include "gl/backend/kivo/kivo_records.h"

namespace orv::backend::vexan {

using kivo::KivoStage;

// Header sizes; the code follows the header.
inline constexpr uint32_t kVertexHeaderBytes = 4204;
inline constexpr uint32_t kFragmentHeaderBytes = 2844;
inline constexpr uint32_t kGeometryHeaderBytes = 3912;
uint32_t VexanHeaderBytes(KivoStage stage);
// The output record sizes of the stages.
uint32_t VexanOutputBytes(KivoStage stage);

// Stream-out elements the vertex and geometry records hold.
inline constexpr uint32_t kRecordStreamOutElements = 64;

struct VexanRecordOptions {
  kivo::RecordOptions base;
  int32_t variantWord = 0;  // the vertex description's variant word
  int32_t recordWord58 = 0;
  // The stage's target description as the compiler read it (empty: zeros);
  // the records copy its stream-out elements, count and strides.
  std::span<const uint32_t> description;
};

// The whole ".text" record: header, then the code (geometry: then the copy
// shader's code). Point-size entries of the output turn generic when the
// point size is off, in `output.record` too.
std::vector<uint8_t> BuildVexanHardwareShaderRecord(KivoStage stage, StageOutputImage& output,
                                                    const VexanRecordOptions& options);

// Where the stage's mask word and ring bytes sit in its output.
struct InfoBlockWords {
  uint32_t mask;
  uint32_t ring;
};
InfoBlockWords VexanInfoBlockWords(KivoStage stage);

// The words the generation adds to the hardware information: 85-87 and,
// with a non-zero mask, the ring block (each ring byte scaled to bytes by
// the chip's wave size and engine count) and the UAV-id block (ids up to
// the mask's highest bit, bounded by the block and by `ids`).
void FillVexanInfoBlocks(HwShaderInfo& info, const StageOutputImage& output, KivoStage stage, uint32_t familyCode,
                         uint32_t revision, std::span<const uint32_t> ids);

}  // namespace orv::backend::vexan
