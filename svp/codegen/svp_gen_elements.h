// The output-element generators (format entries 91-93): after a kind's
// program has run for a group of four vertices they move its outputs from
// the register file to the client's output streams.
//
// Contract (each takes the JIT context and one SvpOutputElement record):
// - svpGenColourElement: the four components clamped to [0, 1], scaled by
//   255 and packed to one byte word per vertex (stage slot 3).
// - svpGenOutputElement: nothing when the pipeline's stageFlags have
//   kSvpStageNoStores or kSvpStageNoOutputs. A full mask stores all four
//   components per vertex (stage slot 2); any other mask writes each
//   masked component of each vertex at stream pointer + offset + 4c,
//   vertices a stream stride apart, with SSE scalar stores under tuning
//   0x02 and through a general register otherwise.
// - svpGenPositionElement: nothing under kSvpStageNoOutputs; a plain
//   output in kind 3. Otherwise: when the batch's pipeline flags have
//   kSvpBatchFlagProject, x, y and z are divided by w, scaled and offset
//   by the viewport vectors and w becomes 1/w; the result is stored
//   (slot 2, jitFlags 0x10) unless kSvpStageNoStores. Then the clip code of
//   each vertex from the untransformed position: the six planes against w
//   (bits 0x2-0x40), the four scaled x and y tests (0x80-0x400) and the
//   user planes (2^(11+k), plane count clamped to six) go to the flag-word
//   pointer (unless kSvpStageNoStores), which moves on 16 bytes, and into
//   the batch's running clip AND and OR.
// - The position element closes allocation blocks around its conditional
//   and looped code and keeps its values in the internal scratch rows 1, 4,
//   5 and 6 between them.
// - Error 1: a null record, a source register without a lane per vertex,
//   an output stream past 31.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// stageFlags bits the element generators read.
enum SvpStageFlag : uint32_t {
  kSvpStageNoStores = 0x4000,
  kSvpStageNoOutputs = 0x8000,
};

// Batch-state words of the element generators.
enum SvpBatchElementOffset : int32_t {
  kSvpBatchViewScale = 3008,    // x, y, z vectors
  kSvpBatchViewOffsets = 3056,  // x, y, z vectors
  kSvpBatchPlanes = 3104,       // 64 bytes per user plane: A, B, C, D vectors
  kSvpBatchClipAnd = 3488,
  kSvpBatchClipOr = 3504,
  kSvpBatchPipelineFlags = 4048,
};
// Pipeline flags of the batch.
inline constexpr uint32_t kSvpBatchFlagProject = 0x10;
inline constexpr uint32_t kSvpBatchFlagBounds = 0x20;

// jitFlags kind code of kind 3.
inline constexpr uint32_t kSvpJitKindUnnarrowedCode = 0x800;

void svpGenColourElement(SvpJitContext* context, const void* element, const void* unused);
void svpGenOutputElement(SvpJitContext* context, const void* element, const void* unused);
void svpGenPositionElement(SvpJitContext* context, const void* element, const void* unused);

}  // namespace orv::svp
