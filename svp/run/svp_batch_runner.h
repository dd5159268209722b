// The batch runner: runs a kind's program over a range of vertices, four at
// a time, through generated code (called only through native_call.h) or the
// interpreter's handlers, and folds the per-vertex clip words.
//
// Generated code writes every position into the pipeline's position array
// too: the runner grows it to the batch's groups (batch flags 0x4 or 0x8)
// or one group, so the code never writes through an unset pointer.
//
// Contract on the input side: a stream's `bytes` bound every read the
// interpreter makes, and the last group of every batch, full or partial,
// reads copies of its elements in the tail buffer, each followed by 16 zero
// bytes, so generated fetches that read a few bytes past an element never
// leave memory the runner owns. A stream whose stride is shorter than the
// element the kind reads (or that is absent) is read from the zeroed
// default vertex with stride 0. Constant streams keep stride 0 throughout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/runtime/svp_fetch.h"
#include "svp/pipeline/svp_pipeline.h"
#include "svp/program/svp_kind_image.h"
#include "svp/run/svp_interpreted_walk.h"

namespace orv::svp {

inline constexpr uint32_t kSvpDefaultVertexBytes = 256;
inline constexpr uint32_t kSvpTailPadBytes = 16;
inline constexpr uint32_t kSvpGrowStep = 4096;
// The internal buffer of a batch under kSvpRunInternalOutputs grows no
// further: 3 past it.
inline constexpr uint64_t kSvpMaxInternalBytes = uint64_t{1} << 30;

enum SvpRunStageFlag : uint32_t { kSvpStageInputStrideZero = 0x400, kSvpStageNoAdvance = 0x800 };
// Batch modes (SvpPipelineState::batchMode): the pipeline kind whose code
// the batch runs.
enum SvpBatchMode : uint32_t {
  kSvpWholeMode = 0,
  kSvpPositionMode = 1,
  kSvpDeferredAttributeMode = 2,
  kSvpUnnarrowedMode = 3,
  kSvpConversionMode = 4,  // and above: a conversion record's image
};

// Batch flags (SvpPipelineState::batchFlags) the runner reads.
enum SvpRunBatchFlag : uint32_t {
  // The last, partial group runs the code of `tailKind` (kind 0), which
  // writes every output, so the attribute pass never needs it.
  kSvpRunTailWholeKind = 0x2,
  // The position stream is an output and the batch runs whole groups only:
  // the attribute pass, whose last partial group the position pass ran.
  kSvpRunPositionStream = 0x4,
  kSvpRunPositionArray = 0x8,
  // Outputs go to the pipeline's internal buffer, one vertex of four bytes
  // per output entry of the image after the other; a conversion batch
  // then reads it as input stream 0.
  kSvpRunInternalOutputs = 0x40,
};
// With either bit the position array keeps every vertex's position, else
// one group's.
inline constexpr uint32_t kSvpBatchKeepPositions = kSvpRunPositionStream | kSvpRunPositionArray;

// Byte offsets in a worker's batch state that generated code reads.
enum SvpBatchWord : uint32_t {
  kSvpBatchInputPointers = 0,    // 8 per stream
  kSvpBatchInputStrides = 256,   // 4 per stream
  kSvpBatchGroupStrides = 384,   // stride x lanes
  kSvpBatchOutputPointers = 512,
  kSvpBatchOutputStrides = 768,
  kSvpBatchClipAnd = 3488,       // one word per lane
  kSvpBatchClipOr = 3504,
  kSvpBatchFetchRoutine = 3760,
  kSvpBatchFlagWords = 3776,
  kSvpBatchPositions = 3784,     // the position array
  kSvpBatchIndexPointer = 3792,  // conversion batches: the primitives of the group
  kSvpBatchFlags = 4048,
  kSvpBatchPositionStep = 4052,  // bytes per group
  kSvpBatchIndexSpan = 4080,     // conversion batches: the last vertex an index may name
  kSvpBatchIndexBase = 4084,     // conversion batches: added to every index
};

// One input stream of the draw.
struct SvpRunInput {
  uint32_t constant = 0;  // one element for every vertex
  const uint8_t* base = nullptr;
  uint32_t stride = 0;
  uint32_t offset = 0;
  size_t bytes = 0;                 // readable from base
  const float* boxTest = nullptr;   // minimum x, y, z, maximum x, y, z
  uint32_t* rejectHistory = nullptr;
};

struct SvpRunOutput {
  uint8_t* base = nullptr;
  uint32_t stride = 0;
  uint32_t offset = 0;
  size_t bytes = 0;
};

// A kind as the draw record holds it.
struct SvpDrawKind {
  const SvpKindImage* image = nullptr;
  const SvpVertexElement* inputs = nullptr;  // input declarations
  uint32_t inputCount = 0;
  uint32_t elementBytes[kSvpStreamCount] = {};  // what the kind reads per stream
  int32_t fetchRoutine = -1;                    // offset in the code buffer
};

struct SvpBatchRun {
  SvpPipelineState* pipeline = nullptr;
  const SvpDrawKind* kind = nullptr;
  const SvpDrawKind* tailKind = nullptr;  // under kSvpRunTailWholeKind
  // Conversion batches: one lane per primitive of this list (independent
  // primitives or a strip), whose indices plus indexBase (wrapping) name
  // vertices of the internal buffer, limited to indexSpan.
  const void* indices = nullptr;
  uint32_t indexSize = 2;
  uint32_t indexCount = 0;   // indices the list holds
  uint32_t perPrimitive = 0;
  uint32_t advance = 0;      // indices from one primitive to the next
  bool strip = false;        // chooses the image's input-assembly routine
  uint32_t indexBase = 0;
  uint32_t indexSpan = 0;
  SvpRunInput inputs[kSvpStreamCount];
  SvpRunOutput outputs[kSvpStreamCount];
  uint32_t positionInput = 0;  // the input stream of the position (the box test)
  uint32_t firstVertex = 0;
  uint32_t vertexCount = 0;
  uint32_t stageFlags = 0;
  uint32_t groupBudget = kSvpGroupStepBudget;
  uint32_t userPlaneCount = 0;
  float userPlanes[kSvpMaxUserPlanes][4] = {};
  // Results.
  uint32_t clipAnd = 0;
  uint32_t clipOr = 0;
  const uint32_t* flagWords = nullptr;  // one per vertex of the batch
};

// Deferred attributes on generated code take two batches over the same
// vertices: the position kind (batch mode 1) fills the position array and
// the flag words, its last partial group running kind 0 (tailKind); the
// attribute kind (batch mode 2, kSvpRunPositionStream) then runs the whole
// groups only, reading the flag words and positions the first batch left:
// a batch of mode 2 keeps the flag words, and answers 2 when they or the
// position array would have to grow (they would come back empty).
//
// Under kSvpRunInternalOutputs the run's outputs are replaced by the
// internal buffer's (3 past kSvpMaxInternalBytes). A conversion batch (batch mode 4 and above) runs
// generated code only: its group routine is the image's input assembly
// for the list's variant, which reads input stream 0 (the internal buffer)
// by index; the last group reads a zero-padded copy of its indices. It
// answers 2 on an interpreting record, without that routine, when the
// internal buffer does not hold the index span or the list not the batch's
// primitives.
//
// 0; 1 when the interpreted walk fails; 2 without code for a generated
// pipeline, for code of another mode, for generated code of a record
// without direct output (kSvpOutputDirect), for an element above 256 bytes
// that must come from the default vertex, or for generated code whose
// input streams do not hold every vertex of the batch or whose output
// streams do not hold every group; 3 when a buffer cannot grow.
int svpRunVertexBatch(SvpBatchRun* run);

// 1 when the eight corners of the position stream's box to test lie outside
// one clip plane (the history word gains a 1), 0 otherwise (a 0), and 0 with
// the history untouched when the test does not apply or the batch fails.
int svpBoundsRejectTest(SvpBatchRun* run);

// Installs the program decoder as the interpreter's decode hook.
void svpBindInterpreterDecode(SvpInterpreterTable* table);

}  // namespace orv::svp
