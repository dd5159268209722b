// Fetch generators of 32-bit float elements (format codes 0-3): the four
// vertices' elements transposed into one vector per component, lane k for
// vertex k, with no conversion.
//
// Contract:
// - One vertex after another: vertex k's element starts at the stream's
//   read pointer + k x stride + offset. Reads reach up to 4 bytes past an
//   element (a one-float element is read as 8 bytes), so the stream must
//   stay readable that far past the last vertex's element.
// - Packed streams (layout 1): component k is the aligned vector at
//   offset + 16k of the group; nothing else is emitted.
// - A two-, three- or four-float element whose component mask reads only
//   its first one, two or three components is fetched by the shorter form
//   of the same set; mask 0 fetches every component.
// - The three-float form keeps per-lane bounds of x, y and z in the batch
//   state when jitFlags has kSvpJitFetchBounds and the batch's pipeline
//   flags have kSvpBatchFlagBounds (not on packed streams).
// - The SSE and SSE2 members differ only in the 8-byte low-half load
//   (movlps, movsd).
// - Error 1: a stream past 31, an offset whose reads leave 32-bit
//   displacements, a destination register without storage.
#pragma once

#include <cstdint>

#include "svp/codegen/svp_gen_elements.h"
#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// jitFlags bit: the three-float fetch keeps the bounds.
inline constexpr uint32_t kSvpJitFetchBounds = 0x40;

// Batch-state words of the fetch.
enum SvpBatchFetchOffset : int32_t {
  kSvpBatchStreamPointers = 0,   // pointer-size word per input stream
  kSvpBatchStreamStrides = 256,  // 32-bit word per input stream
  kSvpBatchBoundsMin = 3520,     // x, y, z vectors
  kSvpBatchBoundsMax = 3568,
  kSvpBatchGroupFetch = 3760,    // the per-group fetch routine's address
};

void svpGenFetchFloat1(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchFloat1Forward(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchFloat2Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchFloat2Sse2(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchFloat3Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchFloat3Sse2(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchFloat4Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchFloat4Sse2(SvpJitContext* context, const void* element, const void* unused);

}  // namespace orv::svp
