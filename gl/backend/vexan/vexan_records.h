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
#include "gl/backend/backend_object.h"
#include "gl/backend/kivo/kivo_records.h"
#include "gl/backend/stage_records.h"

namespace orv::backend::vexan {

// Header sizes; the code follows the header.
inline constexpr uint32_t kVertexHeaderBytes = 4204;
inline constexpr uint32_t kFragmentHeaderBytes = 2844;
inline constexpr uint32_t kGeometryHeaderBytes = 3912;
inline constexpr uint32_t kHullHeaderBytes = 2912;
inline constexpr uint32_t kDomainHeaderBytes = 4176;
inline constexpr uint32_t kComputeHeaderBytes = 1852;
uint32_t VexanHeaderBytes(BackendStage stage);
// The output record sizes of the stages (hull and domain share the vertex's).
uint32_t VexanOutputBytes(BackendStage stage);

// Stream-out elements the vertex and geometry records hold.
inline constexpr uint32_t kRecordStreamOutElements = 64;

struct VexanRecordOptions {
  kivo::RecordOptions base;
  int32_t variantWord = 0;  // the vertex description's variant word
  int32_t secondVariant = 0;  // the domain description's second variant word
  int32_t recordWord58 = 0;
  // The stage's target description as the compiler read it (empty: zeros);
  // the records copy its stream-out elements, count and strides, the hull
  // record its tessellation flag.
  std::span<const uint32_t> description;
};

// The whole ".text" record: header, then the code (geometry: then the copy
// shader's code). Vertex, hull and domain: point-size entries of the output
// turn generic when the point size is off, in `output.record` too.
std::vector<uint8_t> BuildVexanHardwareShaderRecord(BackendStage stage, StageOutputImage& output,
                                                    const VexanRecordOptions& options);

// The input declarations of a hull or domain output: declared-input entry j
// names slot k = its register byte - 1, whose value byte is the index. The
// count (out word 656) is bounded by the 32 slots and an entry whose slot is
// outside them declares nothing.
std::vector<InputDeclaration> TessellationInputDeclarations(const StageOutputImage& output);

// Where the stage's mask word and ring bytes sit in its output (compute
// too: its record keeps them at the same place in its own layout).
struct InfoBlockWords {
  uint32_t mask;
  uint32_t ring;
};
InfoBlockWords VexanInfoBlockWords(BackendStage stage);

// The words the generation adds to the hardware information: 85-87 and,
// with a non-zero mask, the ring block (each ring byte scaled to bytes by
// the chip's wave size and engine count) and the UAV-id block (ids up to
// the mask's highest bit, bounded by the block and by `ids`).
void FillVexanInfoBlocks(HwShaderInfo& info, const StageOutputImage& output, BackendStage stage, uint32_t familyCode,
                         uint32_t revision, std::span<const uint32_t> ids);

}  // namespace orv::backend::vexan
