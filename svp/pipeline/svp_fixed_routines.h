// The fixed routines of a generated-code pipeline: primitive assembly loops
// for triangle lists, line lists and points in every flag combination, the
// index-range scans, the clipper's parameter, interpolation and clip-code
// routines and the FXSAVE routine. The finish step builds them once into
// the pipeline's code buffer; fixedRoutines holds their offsets.
//
// A routine takes one argument: the address of its argument block (ecx in
// 32-bit code, the first argument register in 64-bit code). The blocks
// below are the host's; 32-bit records lay the same fields out with 4-byte
// pointers (the *32 twins), so the builders read their offsets from the
// layout of the record's code mode. Only a record of the host's code mode
// runs a routine in this process (svpFixedRoutineEntry).
//
// Vertex indices are limited to the block's maximum vertex index before any
// flag word is read or marked, for triangles, lines and indexed points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

enum SvpFixedSlot : uint32_t {
  kSvpSlotTriangles = 0,   // 44 variants
  kSvpSlotLines = 44,      // 16
  kSvpSlotPoints = 60,     // 8
  kSvpSlotFxsave = 68,
  kSvpSlotIndexRange2 = 69,
  kSvpSlotIndexRange4 = 70,
  kSvpSlotClipParam = 71,  // 71-76
  kSvpSlotLerpColour = 77,
  kSvpSlotLerpVector = 78,
  kSvpSlotClipCode = 79,
};
inline constexpr uint32_t kSvpRequiredSlots = 68;

// Flag-word bits the primitive routines use.
inline constexpr uint32_t kSvpVertexUsed = 0x1;

// Triangle and line lists.
template <typename Ptr>
struct SvpPrimitiveBlockOf {
  uint32_t busy;
  uint32_t drawFlags;
  uint32_t indexBase;
  Ptr indices;
  Ptr output;
  Ptr primitiveDataIn;
  Ptr primitiveDataOut;
  Ptr flagWords;
  Ptr positions;
  uint32_t maxVertex;
  uint32_t cullSense;
  uint32_t batchFlags;
  uint32_t primitiveCount;
  uint32_t indexSize;
  Ptr pipeline;
  uint32_t mark;
  uint32_t clipCount;    // out
  uint32_t outputCount;  // out
  Ptr routine;
};
// Points: the maximum vertex index bounds the indexed variants.
template <typename Ptr>
struct SvpPointBlockOf {
  Ptr indices;
  Ptr output;
  Ptr flagWords;
  uint32_t indexBase;
  uint32_t count;
  uint32_t outputCount;  // out
  uint32_t maxVertex;
};
template <typename Ptr>
struct SvpIndexRangeBlockOf {
  Ptr minOut;
  Ptr maxOut;
  Ptr indices;
  uint32_t count;
};
template <typename Ptr>
struct SvpClipParamBlockOf {
  Ptr a;
  Ptr b;
  Ptr scale;
  Ptr t;
};
template <typename Ptr>
struct SvpLerpColourBlockOf {
  uint32_t a;
  uint32_t b;
  uint32_t t15;  // fixed point, 15 fraction bits
  Ptr result;
};
template <typename Ptr>
struct SvpLerpVectorBlockOf {
  Ptr result;
  Ptr a;
  Ptr b;
  float t;
};
template <typename Ptr>
struct SvpClipCodeBlockOf {
  Ptr flagWord;
  Ptr position;
  Ptr table;  // scale vector at +0, sign mask at +32, 16-byte aligned
};
template <typename Ptr>
struct SvpFxsaveBlockOf {
  Ptr area;  // 512 bytes, 16-byte aligned
};

using SvpPrimitiveBlock = SvpPrimitiveBlockOf<void*>;
using SvpPointBlock = SvpPointBlockOf<void*>;
using SvpIndexRangeBlock = SvpIndexRangeBlockOf<const void*>;
using SvpClipParamBlock = SvpClipParamBlockOf<const void*>;
using SvpLerpColourBlock = SvpLerpColourBlockOf<void*>;
using SvpLerpVectorBlock = SvpLerpVectorBlockOf<const void*>;
using SvpClipCodeBlock = SvpClipCodeBlockOf<const void*>;
using SvpFxsaveBlock = SvpFxsaveBlockOf<void*>;
using SvpPrimitiveBlock32 = SvpPrimitiveBlockOf<uint32_t>;
using SvpPointBlock32 = SvpPointBlockOf<uint32_t>;
using SvpIndexRangeBlock32 = SvpIndexRangeBlockOf<uint32_t>;
using SvpClipParamBlock32 = SvpClipParamBlockOf<uint32_t>;
using SvpLerpColourBlock32 = SvpLerpColourBlockOf<uint32_t>;
using SvpLerpVectorBlock32 = SvpLerpVectorBlockOf<uint32_t>;
using SvpClipCodeBlock32 = SvpClipCodeBlockOf<uint32_t>;
using SvpFxsaveBlock32 = SvpFxsaveBlockOf<uint32_t>;

// Triangle variant: the slot of (index size, cull, reject, unchanged, mark,
// primitive data).
struct SvpTriangleVariant {
  uint32_t indexSize;
  bool cull, reject, unchanged, mark, primitiveData;
};
uint32_t svpTriangleSlot(const SvpTriangleVariant& v);
SvpTriangleVariant svpTriangleVariantOf(uint32_t slot);
// Line variant: slot 44 + 8 (4-byte) + 4 mark + 2 count + reject.
uint32_t svpLineSlot(uint32_t indexSize, bool mark, bool countClipped, bool reject);
// Point variant: slot 60 + 4 (not indexed) + 2 (4-byte output) + reject.
uint32_t svpPointSlot(bool indexed, uint32_t elementSize, bool reject);

// Builds the 80 routines (those the capability level allows) into the
// pipeline's code buffer: 0; 1 when one of slots 0-67 is missing; 3 when
// its work buffers cannot be had.
int svpFinishPipeline(SvpPipelineState* state);
// Sets 0x10000 in the capability level when the probe reports support: 0.
int svpApplyDenormalsProbe(X86EmitContext* emit, const SvpPipelineState* state);

// The entry of a fixed routine, null when it is absent or of the other code
// mode. Computed from the buffer's present data, so a grown code buffer
// never leaves a stale address.
void* svpFixedRoutineEntry(const SvpPipelineState* state, uint32_t slot);

// Points the clipper's generated hooks (clip parameters, interpolations, the
// clip code) at the fixed routines the pipeline has. A hook finds its
// routine through svpFixedRoutineEntry of the pipeline whose primitives are
// being clipped (SvpRoutineScope); outside a scope it computes the same
// formula itself.
void svpBindClipperRoutines(SvpPipelineState* state);

class SvpRoutineScope {
 public:
  explicit SvpRoutineScope(const SvpPipelineState* state);
  ~SvpRoutineScope();
  SvpRoutineScope(const SvpRoutineScope&) = delete;
  SvpRoutineScope& operator=(const SvpRoutineScope&) = delete;

 private:
  const SvpPipelineState* previous_;
};

}  // namespace orv::svp
