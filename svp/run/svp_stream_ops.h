// The vertex-stream operations: one draw of a primitive type through the
// entry of the pipeline's streamOps table (generic on an interpreting
// record, SSE or SSE2 on a generated one). An operation runs the vertex
// batch, assembles, rejects and culls the primitives, writes the kept ones
// as an index list, counts those that need clipping and hands them to the
// clipped emission.
//
// Contract:
// - The client sets the draw fields, its SvpDrawRecord (draw.drawRecord) and
//   its streams (draw.streams) before the call and reads outputCount and
//   clipCount after it. The index list holds indices-per-primitive x
//   primitiveCount indices (one per point, primitiveCount for type 2
//   without a list); the output list has room for as many.
// - A draw with primitives but no output list, or no index list for the
//   indexed entries (types 0, 1, 3), answers 2.
// - Every index is limited to the batch's last vertex before a flag word or
//   position is read; flag words and positions are the runner's own.
// - Sizes are computed in 64 bits: a position array or vertex range above
//   kSvpMaxDrawBytes answers 3 before anything runs.
// - A generated record whose code is not the host's mode answers 2 before
//   any batch (its code is stored, never run in this process).
// - A converted draw with a conversion record runs two batches: kind 3
//   (kind 0 when not compiled) over the vertex range into the internal
//   buffer, then the record's image over the primitives, one lane each.
//   The output count then stays 0 and nothing is notified: which count the
//   client should hear is open. A record of another conversion kind
//   answers 1. The compile does not yet generate the input-assembly
//   routines of shader-type-2 images, so such a draw answers 2 until it
//   does (SvpKindImage::inputAssembly).
// - A converted strip that became a list of independent primitives is
//   assembled as a list.
// - vertexCount holds the batch's vertex count after an operation ran; the
//   clipped emission reads only flag words below it.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/run/svp_batch_runner.h"

namespace orv::svp {

inline constexpr uint64_t kSvpMaxDrawBytes = uint64_t{1} << 30;

// Draw flags (SvpDrawFields::drawFlags).
enum SvpDrawFlag : uint32_t {
  kSvpDrawCull = 0x1,
  kSvpDrawCullSense = 0x2,
  kSvpDrawReject = 0x4,
  kSvpDrawCountClipped = 0x8,
  kSvpDrawViewport = 0x20,
  kSvpDrawIndexRange = 0x40,
  kSvpDrawUnchanged = 0x80,
  kSvpDrawClientAssembles = 0x100,
};

// Pipeline-state flags that fix the triangle strategy.
enum SvpStrategyFlag : uint32_t {
  kSvpStrategyFixed = 0x10000,
  kSvpStrategyDeferred = 0x20000,
  kSvpStrategyWorkers = 0x40000,
};
inline constexpr uint32_t kSvpStrategyMinVertices = 32;
inline constexpr uint32_t kSvpStrategyRepeat = 25;

// Stage flags the triangle entry reads.
enum SvpDrawStageFlag : uint32_t { kSvpStageKeepAll = 0x200, kSvpStageSkipDraw = 0x1000 };

enum SvpDrawRecordFlag : uint32_t { kSvpDrawRecordBounds = 0x1 };

// The client's record of a compiled program.
struct SvpDrawRecord {
  uint32_t flags = 0;
  uint32_t kindMask = 0;       // bit k: kind k was compiled; 0x2 allows deferred attributes
  uint32_t positionStream = 0;  // the output stream of the position
  SvpDrawKind kinds[4];
  uint32_t keptRatio = 1000;  // per mille
  // Strategy statistics: bit 0 of a strategy means no deferred attributes,
  // bit 1 one worker.
  uint64_t costs[4] = {};
  uint32_t countdown = 0;
  uint32_t candidate = 0;
  uint32_t best = 0;
};

// The record of a converted primitive list (draw.conversionRecord): the
// conversion kind it assembles (svpConversionKindOf) and its image, a
// shader-type-2 kind.
struct SvpConversionRecord {
  uint32_t kind = 0;
  SvpDrawKind entry;
};

// What one draw reads and writes besides the draw fields.
struct SvpDrawStreams {
  SvpRunInput inputs[kSvpStreamCount];
  SvpRunOutput outputs[kSvpStreamCount];
  uint32_t positionInput = 0;  // the input stream of the position (the box test)
  float* boxFill = nullptr;    // six floats the triangle batch fills
  uint32_t* boxValid = nullptr;
  uint32_t userPlaneCount = 0;
  float userPlanes[kSvpMaxUserPlanes][4] = {};
  // Batches run by the draw (the tests count the passes).
  uint32_t batches = 0;
};

using SvpStreamOp = int (*)(SvpPipelineState* state);

// The 13 entries of one of the pipeline's stream tables.
const SvpStreamOp* svpStreamOpEntries(const void* streamOps);
// Runs the entry of the draw's primitive type: 2 for a type past 12 or
// without streamOps, record or streams.
int svpDrawPrimitives(SvpPipelineState* state);

// Entries of the tables.
int svpStreamTrianglesGeneric(SvpPipelineState* state);
int svpStreamLinesGeneric(SvpPipelineState* state);
int svpStreamPointsGeneric(SvpPipelineState* state);
int svpStreamIndexedPointsGeneric(SvpPipelineState* state);
int svpStreamTriangles(SvpPipelineState* state);
int svpStreamLines(SvpPipelineState* state);
int svpStreamPoints(SvpPipelineState* state);
int svpStreamIndexedPoints(SvpPipelineState* state);
int svpStreamConverted(SvpPipelineState* state);

// Gathers the output records of the `count` surviving vertices (ascending
// indices of `indices`, each below `full`) and notifies the client
// (user, 2, 0, count): 0.
int svpCompactVertices(SvpPipelineState* state, const void* indices, uint32_t count, uint32_t full);

}  // namespace orv::svp
