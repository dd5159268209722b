/*
 * Runs one draw: it shades the draw's vertices in one or two batches, uses the flag word of each
 * vertex to choose which primitives to keep, and packs the kept indices into the client's output
 * list. svpDrawPrimitives picks a table by streamOps and an entry in it by primitive type. The
 * generic entries loop over primitives in C++, while the others fill a block and hand it to a
 * generated routine. The draw fields, the draw record's cost figures and worker 0's flag words are
 * shared by these steps, so a second batch must come after the flags of the first have been used.
 * Status 0 is success, 2 marks a state or type an entry cannot run, and 3 a size or memory limit.
 */
#include "svp/run/svp_stream_ops.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>

#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/pipeline/svp_register_file.h"
#include "svp/run/native_call.h"
#include "svp/x86/x86_inst.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {
namespace {

// Length of the entry tables; svpDrawPrimitives refuses a primitive type at or past it before it
// indexes one.
constexpr uint32_t kTypeCount = kSvpStreamOpCount;
constexpr uint32_t kBatchLinear = 0x1, kBatchPositionArray = kSvpRunPositionArray, kBatchBounds = 0x20;
// The position pass of deferred attributes and the attribute pass.
constexpr uint32_t kBatchPositions = kSvpRunPositionArray | kSvpRunTailWholeKind;
constexpr uint32_t kBatchAttributes = kSvpRunPositionStream | kBatchLinear;
// Serves three ends: the largest 32-bit count, the neutral start for ANDing flag words, and a word
// with each mark set, kSvpVertexUsed included.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Pipeline flag that makes svpStreamTriangles skip svpBoundsRejectTest.
constexpr uint32_t kSvpNoBoundsTest = 0x1000000;

// References into the state and nothing owned, so writes through a Draw land in the state itself
// and it must not outlive that state.
struct Draw {
  SvpPipelineState& st;
  SvpDrawFields& d;
  SvpDrawRecord& rec;
  SvpDrawStreams& streams;
};

// A draw the entries can run: its record, streams and, when it has
// primitives, an output list (and an index list for the indexed entries).
bool Bound(const SvpPipelineState* s, bool indexed = false) {
  // An empty draw passes without lists, so the entries must not touch outputIndices or indices
  // before they know there are primitives.
  if (!s || !s->draw.drawRecord || !s->draw.streams || !s->callbacks) return false;
  const SvpDrawFields& d = s->draw;
  return d.primitiveCount == 0 || (d.outputIndices && (!indexed || d.indices));
}
// Dereferences the record and the streams untested, so Bound must have answered true for this
// state.
Draw Of(SvpPipelineState* s) {
  return Draw{*s, s->draw, *static_cast<SvpDrawRecord*>(s->draw.drawRecord), *s->draw.streams};
}

// A size other than 4 is treated as 2; svpDrawPrimitives lets only 2 and 4 through.
uint32_t IndexSize(const SvpDrawFields& d) { return d.indexSize == 4 ? 4 : 2; }

// Copies size bytes into a zeroed word, which on little-endian x86 widens a 16-bit index correctly
// and also works for an unaligned list.
uint32_t ReadIndex(const void* list, uint32_t size, uint64_t i) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(list) + size * i, size);
  return v;
}
// Stores the low size bytes of v, so with 2-byte indices v has to fit 16 bits.
void WriteIndex(void* list, uint32_t size, uint64_t i, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(list) + size * i, &v, size);
}

// Interpreted states need no code of the host's mode. Otherwise the emit context's level must
// match the mode this program was built for; without a context the code counts as 32-bit.
bool RunsHere(const SvpPipelineState& st) {
  if (st.interpretOnly) return true;
  const bool is64 = st.emitContext && (st.emitContext->flags & kX86Level64);
  return (is64 ? kSvpCode64 : kSvpCode32) == kSvpHostCodeMode;
}

const SvpDrawKind& KindOf(const Draw& w, uint32_t mode) {
  // The interpreter runs kind 0's program whatever the mode; a kind that was
  // not compiled falls back to kind 0, which writes every output.
  if (w.st.interpretOnly || mode > 3 || !w.rec.kinds[mode].image) return w.rec.kinds[0];
  return w.rec.kinds[mode];
}

// The batch the draw's streams describe, `count` vertices from `first`.
void PrepareBatch(Draw& w, uint32_t mode, uint32_t batchFlags, uint32_t first, uint32_t count, SvpBatchRun& run) {
  // The run is cleared first, so fields a caller sets itself, such as the index fields in
  // ConvertedBatches, must be set after this call.
  run = SvpBatchRun{};
  run.pipeline = &w.st;
  run.kind = &KindOf(w, mode);
  if (batchFlags & kSvpRunTailWholeKind) run.tailKind = &w.rec.kinds[0];
  std::copy(std::begin(w.streams.inputs), std::end(w.streams.inputs), run.inputs);
  std::copy(std::begin(w.streams.outputs), std::end(w.streams.outputs), run.outputs);
  run.positionInput = w.streams.positionInput;
  run.firstVertex = first;
  run.vertexCount = count;
  run.stageFlags = w.st.stageFlags;
  // The plane array is copied whole and just the count is limited, so a client count that is too
  // high cannot lead past the array.
  run.userPlaneCount = std::min(w.streams.userPlaneCount, kSvpMaxUserPlanes);
  std::memcpy(run.userPlanes, w.streams.userPlanes, sizeof run.userPlanes);
  // The mode stays in the state after the batch; the generic point entries read batchMode back as
  // the mode of their own batch.
  w.st.batchMode = mode;
  w.st.batchFlags = batchFlags;
}

// Builds the run anew, so a run prepared earlier for the bounds test may be passed in again. The
// batch counter and vertexCount change even when the batch fails.
int RunBatch(Draw& w, uint32_t mode, uint32_t batchFlags, uint32_t first, uint32_t count, SvpBatchRun& run) {
  PrepareBatch(w, mode, batchFlags, first, count, run);
  ++w.streams.batches;
  const int status = svpRunVertexBatch(&run);
  w.d.vertexCount = count;
  return status;
}

// A bit survives the AND only if all the words have it. Two vertices with different reject bits,
// say 01 and 10, AND to 00 and are kept, because together they may still span the visible part.
bool Rejected(uint32_t clipAnd) { return (clipAnd & kSvpClipReject) != 0; }

// The offset of the position element inside an output vertex.
uint32_t PositionOffset(const Draw& w) {
  // Kind 0 writes every output, so its element list is the one searched. No image, no list or no
  // position element gives offset 0.
  const SvpKindImage* image = w.rec.kinds[0].image;
  if (!image) return 0;
  const auto* elements = reinterpret_cast<const SvpOutputElement*>(image->sections[kSvpSectionElements]);
  for (uint32_t i = 0; elements && i < image->elementCount; ++i)
    if (elements[i].kind == kSvpOutputPosition) return elements[i].offset;
  return 0;
}

// The position the batch wrote for batch vertex v, or null past the stream.
const float* PositionOf(const Draw& w, uint32_t v) {
  // The offset is computed in 64 bits so that it cannot wrap before the test. With stream offset
  // 0, stride 32 and the position at 16, vertex 2 starts at 80 and needs a stream of at least 96
  // bytes.
  if (w.rec.positionStream >= kSvpStreamCount) return nullptr;
  const SvpRunOutput& o = w.streams.outputs[w.rec.positionStream];
  const uint64_t at = uint64_t{o.offset} + uint64_t{o.stride} * v + PositionOffset(w);
  if (!o.base || at + 16 > o.bytes) return nullptr;
  return reinterpret_cast<const float*>(o.base + at);
}

// Reserves (max(V, 8) + 3) x 16 bytes; 3 past kSvpMaxDrawBytes.
int ReservePositions(Draw& w, uint64_t vertices) {
  // Five vertices reserve (8 + 3) x 16 = 176 bytes and 100 vertices reserve 1648. A failed
  // reservation answers 3 too.
  const uint64_t bytes = (std::max<uint64_t>(vertices, 8) + 3) * 16;
  if (bytes > kSvpMaxDrawBytes) return 3;
  if (SvpBufferReserve(&w.st.positionArray, size_t(bytes)) != 0) return 3;
  w.st.positionArray.length = 0;
  return 0;
}

// The positions an interpreted batch left in the position stream, 16 bytes
// a vertex, zero where the stream holds none.
void GatherPositions(Draw& w, uint32_t count) {
  // Writes without a bounds test, so ReservePositions must have run for at least this many
  // vertices.
  uint8_t* out = w.st.positionArray.data;
  for (uint32_t v = 0; v < count; ++v) {
    const float* p = PositionOf(w, v);
    if (p)
      std::memcpy(out + 16 * uint64_t(v), p, 16);
    else
      std::memset(out + 16 * uint64_t(v), 0, 16);
  }
  w.st.positionArray.length = size_t{count} * 16;
}

// Worker 0's flag words, as the last batch left them.
const uint32_t* FlagWords(const SvpPipelineState& st) {
  return reinterpret_cast<const uint32_t*>(st.flagWordBuffers[0].data);
}

// Called after an entry's last batch and after its output list is written; the flag words are
// fetched at the call, not carried over from an earlier run.
int ClippedEmission(SvpPipelineState& st) { return svpClipAndEmitPrimitives(&st, &st.drawClient, FlagWords(st)); }

void Notify(Draw& w, uint32_t type, uint32_t count) {
  if (w.st.drawClient.notify) w.st.drawClient.notify(w.st.drawClient.user, type, 0, count);
}

// Common start of the indexed entries: counts cleared, the index range
// scanned under draw flag 6. Answers the batch's vertex count (64 bits).
uint64_t CommonStart(Draw& w, uint32_t perPrimitive) {
  SvpDrawFields& d = w.d;
  // Cleared before anything can fail or return early, so a draw that is rejected as a whole
  // reports no primitives.
  d.outputCount = d.clipCount = 0;
  if ((d.drawFlags & kSvpDrawIndexRange) && d.indices) {
    // The product is formed in 64 bits and capped, since the scan takes a 32-bit count.
    const uint64_t n = uint64_t{perPrimitive} * d.primitiveCount;
    uint32_t lo = kAllOnes, hi = 0;
    svpIndexRange(&w.st, uint32_t(std::min<uint64_t>(n, kAllOnes)), d.indices, IndexSize(d), &lo, &hi);
    // The bounds start crossed, so if the scan leaves them as they are, lo is above hi and the
    // client's firstVertex stays.
    if (lo <= hi && lo > d.minIndex) d.firstVertex = lo - d.minIndex;
  }
  // Both ends count: minimum 10 and maximum 14 give 5 vertices, and a maximum below the minimum
  // gives 0. The full 32-bit range gives 2^32, which is why the answer has 64 bits.
  return d.maxIndex >= d.minIndex ? uint64_t{d.maxIndex} - d.minIndex + 1 : 0;
}

// Must come before a caller narrows the count to 32 bits. The limit is measured at 16 bytes a
// vertex, the size of one position.
int CheckRange(uint64_t vertices) { return vertices * 16 > kSvpMaxDrawBytes ? 3 : 0; }

// ---- Generic table ---------------------------------------------------------------
int AssembleGeneric(SvpPipelineState* state, uint32_t n) {
  // Works for n = 3 and n = 2, the sizes the local arrays allow. One batch fills the flag words,
  // the loop then drops or packs primitives, and a deferred draw ends with a second batch for the
  // attributes.
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  const uint64_t vertices = CommonStart(w, n);
  if (int s = CheckRange(vertices); s != 0) return s;
  // Bit 1 of the kind mask allows a first pass for positions alone, with the attributes left to
  // the second batch.
  const bool deferred = (w.rec.kindMask & 0x2) != 0;
  SvpBatchRun run;
  const uint32_t mode = deferred ? kSvpPositionMode : kSvpWholeMode;
  if (int s = RunBatch(w, mode, kBatchLinear, d.firstVertex, uint32_t(vertices), run); s != 0) return s;
  // Tested whatever the reject flag says. It returns 0 with no primitives, so the caller goes on
  // as after a normal assembly.
  if (Rejected(run.clipAnd)) return 0;
  uint32_t* flags = const_cast<uint32_t*>(run.flagWords);
  // The client's own assembler takes triangles only. It answers in indices, hence the division by
  // 3, and gets a 32-bit count, so more than 1431655765 triangles answer 3.
  if ((d.drawFlags & kSvpDrawClientAssembles) && d.primitiveType == 0) {
    if (!w.st.drawClient.draw) return 2;
    const uint64_t count = uint64_t{3} * d.primitiveCount;
    if (count > kAllOnes) return 3;
    const uint32_t written = w.st.drawClient.draw(w.st.drawClient.user, PositionOf(w, 0), flags, d.outputIndices,
                                                  d.indices, uint32_t(count), d.maxIndex);
    d.outputCount = written / 3;
    return 0;
  }
  // Added to a client index, this gives the batch vertex. It may wrap on purpose: with firstVertex
  // 0 and minIndex 10 it is 2^32 - 10, and index 12 becomes 2.
  const uint32_t size = IndexSize(d), base = d.firstVertex - d.minIndex;
  const uint32_t last = uint32_t(vertices ? vertices - 1 : 0);
  for (uint32_t p = 0; p < d.primitiveCount && vertices; ++p) {
    uint32_t raw[3], v[3], a = kAllOnes, o = 0;
    for (uint32_t k = 0; k < n; ++k) {
      raw[k] = ReadIndex(d.indices, size, uint64_t{p} * n + k);
      // The clamp keeps an index outside the declared range from reading past the flag words; it
      // uses the last vertex instead.
      v[k] = std::min(raw[k] + base, last);
      // a ends with the bits that all corners share, o with the bits of at least one corner. The
      // reject test needs the first and the clip count the second.
      a &= flags[v[k]];
      o |= flags[v[k]];
    }
    if ((d.drawFlags & kSvpDrawReject) && (a & kSvpClipReject)) continue;
    if ((d.drawFlags & kSvpDrawCull) && n == 3) {
      const float* q[3];
      float zero[4] = {};
      for (uint32_t k = 0; k < 3; ++k) q[k] = PositionOf(w, v[k]) ? PositionOf(w, v[k]) : zero;
      // The determinant of the corners' x, y and w. Its sign gives the winding without a division
      // by w: corners (0,0), (1,0), (0,1) with w = 1 give +1, and swapping two of them gives -1.
      const float det = q[0][3] * (q[1][0] * q[2][1] - q[2][0] * q[1][1]) +
                        q[1][3] * (q[2][0] * q[0][1] - q[0][0] * q[2][1]) +
                        q[2][3] * (q[0][0] * q[1][1] - q[1][0] * q[0][1]);
      const bool negative = det < 0.0f;
      // With the sense bit set, negative triangles are dropped; with it clear, the others are. A
      // zero area or a NaN counts as not negative, so it goes only when the bit is clear.
      if (negative == ((d.drawFlags & kSvpDrawCullSense) != 0)) continue;
    }
    // Unchanged triangles are never clipped; the line entry still counts.
    const bool counts = n == 2 || !(d.drawFlags & kSvpDrawUnchanged);
    if (counts && (d.drawFlags & kSvpDrawCountClipped) && (o & kSvpClipNeeded)) ++d.clipCount;
    for (uint32_t k = 0; k < n; ++k) {
      // Marks the vertices that a kept primitive uses, in the batch's own flag words.
      if (deferred) flags[v[k]] |= kSvpVertexUsed;
      // Unchanged draws keep the client's numbering, capped at maxIndex; other draws get batch
      // vertex numbers.
      const uint32_t out = (d.drawFlags & kSvpDrawUnchanged) ? std::min(raw[k], d.maxIndex) : v[k];
      WriteIndex(d.outputIndices, size, uint64_t{d.outputCount} * n + k, out);
    }
    // The byte moves from slot p to the output slot, so it stays with its primitive once earlier
    // ones have been dropped.
    if (d.primitiveDataIn && d.primitiveDataOut) d.primitiveDataOut[d.outputCount] = d.primitiveDataIn[p];
    ++d.outputCount;
  }
  // Covers the same vertex range as the position pass, even if no primitive was kept.
  if (deferred && !(d.drawFlags & kSvpDrawUnchanged)) {
    SvpBatchRun attributes;
    const uint32_t count = uint32_t(vertices);
    if (int s = RunBatch(w, kSvpDeferredAttributeMode, kBatchLinear, d.firstVertex, count, attributes); s != 0)
      return s;
  }
  return 0;
}


// The generated entries' routine calls: only a host-mode record gets here.
bool RunPrimitiveRoutine(const SvpPipelineState& st, uint32_t slot, void* block) {
  // False means the slot has no routine and the block is untouched. The routine returns nothing;
  // its results come back in the block's counts.
  auto* fn = reinterpret_cast<void (*)(void*)>(svpFixedRoutineEntry(&st, slot));
  if (!fn) return false;
  fn(block);
  return true;
}

// Strategy of a triangle draw: deferred attributes and several workers.
struct Strategy {
  // measuring is set only for a draw that tries the record's candidate; without it RecordCost
  // leaves the record alone.
  bool deferred = false, workers = false, measuring = false;
  uint32_t used = 0;
};

Strategy ChooseStrategy(Draw& w, uint64_t vertices) {
  Strategy s;
  s.deferred = (w.rec.kindMask & 0x2) != 0;
  const uint32_t flags = w.d.drawFlags, pipelineFlags = w.st.flags;
  auto use = [&](uint32_t strategy) {
    // A strategy number is two "off" bits, bit 0 for deferred attributes and bit 1 for workers: 0
    // has both, 1 workers only, 2 deferred only, 3 neither.
    s.used = strategy;
    s.deferred = !(strategy & 1);
    s.workers = !(strategy & 2);
  };
  if (flags & (kSvpDrawUnchanged | kSvpDrawClientAssembles)) {
    s.workers = vertices >= kSvpStrategyMinVertices && w.d.strategyLimit <= 2;
  } else if (vertices < kSvpStrategyMinVertices || w.d.strategyLimit > 2) {
    // A small draw, or one with a strategy limit above 2, uses neither and leaves the cost figures
    // alone.
    s.deferred = s.workers = false;
  } else if (pipelineFlags & kSvpStrategyFixed) {
    // A fixed strategy can turn deferral off, but cannot turn it on for a record whose kind mask
    // lacks it.
    s.deferred = s.deferred && (pipelineFlags & kSvpStrategyDeferred);
    s.workers = (pipelineFlags & kSvpStrategyWorkers) != 0;
  } else if (s.deferred) {
    SvpDrawRecord& r = w.rec;
    // While the countdown runs, the best strategy so far is used without timing. Choosing changes
    // the record, so this must be called once per draw.
    if (r.countdown != 0) {
      --r.countdown;
      use(r.best);
    } else if (vertices > uint64_t{w.st.chunkSize} * w.st.workerCount) {
      // Reached only with more vertices than one chunk for each worker: chunks of 64 and 4 workers
      // need at least 257. Smaller draws use the best strategy and are not timed.
      use(r.candidate);
      s.measuring = true;
    } else {
      use(r.best);
    }
  } else {
    // Without a position kind there is nothing to defer, so only the worker bit of the best
    // strategy counts.
    s.workers = !(w.rec.best & 2);
  }
  return s;
}

void RecordCost(Draw& w, const Strategy& s, uint64_t cycles, uint64_t vertices) {
  if (!s.measuring || cycles == 0 || vertices == 0) return;
  SvpDrawRecord& r = w.rec;
  // With a single worker only strategies 0 and 1 take turns, because 2 and 3 differ from them just
  // in the worker bit.
  const uint32_t inUse = w.st.workerCount == 1 ? 2 : 4;
  const uint64_t cost = cycles / vertices;
  uint64_t& stored = r.costs[r.candidate & 3];
  // A running average that gives the new cost one quarter: 100 stored and 140 measured become (140
  // + 300) / 4 = 110. The first cost is stored as it is, since 0 means not measured.
  stored = stored != 0 ? (cost + 3 * stored) / 4 : cost;
  r.candidate = (r.candidate + 1) % inUse;
  r.best = 0;
  uint64_t bestCost = 0;
  bool all = true;
  for (uint32_t k = 0; k < inUse; ++k) {
    all = all && r.costs[k] != 0;
    // Strategies without a cost are passed over, and on a tie the higher number wins.
    if (r.costs[k] != 0 && (bestCost == 0 || r.costs[k] <= bestCost)) {
      bestCost = r.costs[k];
      r.best = k;
    }
  }
  // The pause from measuring starts only when each strategy in use has a cost; until then, large
  // draws keep trying the next candidate.
  if (all) r.countdown = kSvpStrategyRepeat;
}

// The processor's time stamp counter; only differences between two readings are used.
uint64_t Ticks() { return __rdtsc(); }

// The two batches of a draw with a conversion record.
int ConvertedBatches(SvpPipelineState* state, uint32_t type, bool independent) {
  // The first batch shades the vertices into internal outputs. The second runs the conversion's
  // entry once per primitive and reads those outputs through the index list.
  if (!RunsHere(*state)) return 2;
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  const auto& conversion = *static_cast<const SvpConversionRecord*>(d.conversionRecord);
  const uint32_t kind = svpConversionKindOf(type);
  // The record must have been made for this primitive type; its entry would otherwise take a
  // different number of vertices.
  if (conversion.kind != kind) return 1;
  d.outputCount = d.clipCount = 0;
  if (!conversion.entry.image || (d.primitiveCount && !d.indices)) return 2;
  const uint64_t vertices = d.maxIndex >= d.minIndex ? uint64_t{d.maxIndex} - d.minIndex + 1 : 0;
  if (int s = CheckRange(vertices); s != 0) return s;
  SvpBatchRun run;
  if (int s = RunBatch(w, kSvpUnnarrowedMode, kSvpRunInternalOutputs, d.firstVertex, uint32_t(vertices), run); s != 0)
    return s;
  // Prepared by hand rather than through RunBatch, because the index fields must be set between
  // preparing and running. The batch's item count is the primitive count, and d.vertexCount keeps
  // the first batch's value.
  PrepareBatch(w, kSvpConversionMode, kBatchLinear, 0, d.primitiveCount, run);
  run.kind = &conversion.entry;
  run.indices = d.indices;
  run.indexSize = IndexSize(d);
  // Without an index count, whole primitives are assumed: 10 primitives of 4 vertices read 40
  // indices.
  run.indexCount = d.indexCount ? d.indexCount : d.primitiveCount * svpConversionVertices(kind);
  run.perPrimitive = svpConversionVertices(kind);
  // A strip the client or the conversion wrote out as independent
  // primitives is assembled as a list.
  run.strip = svpIsStripType(type) && !independent;
  // A list steps over a full primitive; a strip steps less than that where neighbours share
  // vertices, as svpConversionAdvance says.
  run.advance = run.strip ? svpConversionAdvance(kind) : run.perPrimitive;
  // Index i names vertex i - minimum of the internal buffer.
  run.indexBase = 0u - d.minIndex;
  // The highest vertex number the first batch wrote, not a count; 0 for an empty range.
  run.indexSpan = uint32_t(vertices ? vertices - 1 : 0);
  ++w.streams.batches;
  return svpRunVertexBatch(&run);
}

}  // namespace

int svpStreamTrianglesGeneric(SvpPipelineState* state) {
  if (!Bound(state, true)) return 2;
  if (int s = AssembleGeneric(state, 3); s != 0) return s;
  // For these draws the list is finished once assembled, so nothing is clipped or emitted.
  if (state->draw.drawFlags & (kSvpDrawUnchanged | kSvpDrawClientAssembles)) return 0;
  return ClippedEmission(*state);
}

int svpStreamLinesGeneric(SvpPipelineState* state) {
  if (!Bound(state, true)) return 2;
  SvpDrawFields& d = state->draw;
  // A line has no winding, so the cull bit is masked out over both assembly and emission and put
  // back at the end.
  const uint32_t cull = d.drawFlags & kSvpDrawCull;
  d.drawFlags &= ~kSvpDrawCull;
  if (int s = AssembleGeneric(state, 2); s != 0) return s;
  if (int s = ClippedEmission(*state); s != 0) return s;
  d.drawFlags |= cull;
  return 0;
}

int svpStreamPointsGeneric(SvpPipelineState* state) {
  if (!Bound(state)) return 2;
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  d.outputCount = d.clipCount = 0;
  if (int s = CheckRange(d.primitiveCount); s != 0) return s;
  SvpBatchRun run;
  // The mode comes from the state rather than from the entry, and PrepareBatch writes the same
  // value back.
  if (int s = RunBatch(w, state->batchMode, kBatchLinear, d.firstVertex, d.primitiveCount, run); s != 0) return s;
  if ((d.drawFlags & kSvpDrawReject) && Rejected(run.clipAnd)) return 0;
  const uint32_t size = IndexSize(d);
  for (uint32_t i = 0; i < d.primitiveCount; ++i) {
    // A point cannot be cut, so any clip bit drops it, where a triangle goes only if its corners
    // share a reject bit.
    if ((d.drawFlags & kSvpDrawReject) && (run.flagWords[i] & kSvpClipNeeded)) continue;
    WriteIndex(d.outputIndices, size, d.outputCount++, i);
  }
  // The kept numbers rise with i, which is the order svpCompactVertices needs to move records in
  // place.
  if (!(d.drawFlags & kSvpDrawUnchanged)) return svpCompactVertices(state, d.outputIndices, d.outputCount, d.primitiveCount);
  return 0;
}

int svpStreamIndexedPointsGeneric(SvpPipelineState* state) {
  if (!Bound(state, true)) return 2;
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  const uint64_t vertices = CommonStart(w, 1);
  if (int s = CheckRange(vertices); s != 0) return s;
  SvpBatchRun run;
  if (int s = RunBatch(w, state->batchMode, kBatchLinear, d.firstVertex, uint32_t(vertices), run); s != 0)
    return s;
  if ((d.drawFlags & kSvpDrawReject) && Rejected(run.clipAnd)) return 0;
  const uint32_t size = IndexSize(d), base = d.firstVertex - d.minIndex;
  const uint32_t last = uint32_t(vertices ? vertices - 1 : 0);
  for (uint32_t p = 0; p < d.primitiveCount && vertices; ++p) {
    const uint32_t v = ReadIndex(d.indices, size, p) + base;
    if ((d.drawFlags & kSvpDrawReject) && (run.flagWords[std::min(v, last)] & kSvpClipNeeded)) continue;
    WriteIndex(d.outputIndices, size, d.outputCount++, v);
  }
  // The vertices are not compacted, since the list still refers to the whole batch; the client is
  // told only the number of points.
  if (!(d.drawFlags & kSvpDrawUnchanged)) Notify(w, 3, d.outputCount);
  return 0;
}

int svpStreamTriangles(SvpPipelineState* state) {
  if (!Bound(state, true)) return 2;
  if (!RunsHere(*state)) return 2;
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  // Called for clearing the counts and scanning the indices. Its vertex count is dropped, because
  // this entry takes its batch from the range fields below.
  CommonStart(w, 3);
  // The offset stays only if minIndex lies less than rangeOffset past rangeStart; the first test
  // keeps the unsigned subtraction from wrapping. With rangeStart 4, minIndex 6 and rangeLength
  // 20, an offset of 5 stays and gives 25 - 4 + 1 = 22 vertices, while an offset of 2 becomes 0
  // and gives 17.
  if (d.rangeStart > d.minIndex || d.minIndex - d.rangeStart >= d.rangeOffset) d.rangeOffset = 0;
  const uint64_t end = uint64_t{d.rangeLength} + d.rangeOffset;
  const uint64_t vertices = end >= d.rangeStart ? end - d.rangeStart + 1 : 0;
  if (int s = CheckRange(vertices); s != 0) return s;
  const Strategy strategy = ChooseStrategy(w, vertices);
  // Must precede the batch, because each choice of batch flags below asks for the position array.
  if (int s = ReservePositions(w, vertices); s != 0) return s;
  const uint32_t flags = d.drawFlags;
  uint32_t batchFlags = kBatchPositionArray | kBatchLinear, mode = kSvpWholeMode;
  // An unchanged list or a client that assembles needs positions and flags only, whichever
  // strategy was chosen.
  if (flags & (kSvpDrawUnchanged | kSvpDrawClientAssembles)) {
    batchFlags = kBatchPositionArray;
    mode = kSvpPositionMode;
  } else if (strategy.deferred) {
    batchFlags = kBatchPositions;
    mode = kSvpPositionMode;
  }
  // Reports all primitives as kept without running a batch or writing an index.
  if (state->stageFlags & kSvpStageSkipDraw) {
    d.outputCount = d.primitiveCount;
    return 0;
  }
  const uint32_t V = uint32_t(vertices);
  SvpBatchRun run;
  // This run exists for the bounds test; RunBatch below builds it again, by then with the box flag
  // if one is wanted.
  PrepareBatch(w, mode, batchFlags, d.firstVertex, V, run);
  if ((flags & kSvpDrawUnchanged) && (w.rec.flags & kSvpDrawRecordBounds) && !(state->flags & kSvpNoBoundsTest) &&
      svpBoundsRejectTest(&run) == 1) {
    d.outputCount = 0;
    return 0;
  }
  // The clamp keeps an out-of-range stream number inside the inputs array.
  const SvpRunInput& position = w.streams.inputs[std::min(w.streams.positionInput, kSvpStreamCount - 1)];
  const bool fillBox = (w.rec.flags & kSvpDrawRecordBounds) && !position.constant && w.streams.boxFill &&
                       w.streams.boxValid;
  if (fillBox) batchFlags |= kBatchBounds;
  uint64_t cycles = 0;
  // Only the batches are timed, here and in the attribute pass; the primitive loop between them
  // would blur the comparison of strategies.
  const uint64_t before = strategy.measuring ? Ticks() : 0;
  if (int s = RunBatch(w, mode, batchFlags, d.firstVertex, V, run); s != 0) return s;
  if (strategy.measuring) cycles += Ticks() - before;
  // Generated code wrote the position array itself.
  if (state->interpretOnly) GatherPositions(w, V);
  // Used by the successful ends after the batch; an error return skips it and leaves the cost
  // figures as they were.
  auto finish = [&]() {
    RecordCost(w, strategy, cycles, vertices);
    return 0;
  };
  // The vertices have been shaded, but all primitives are counted as kept and the output list is
  // not written.
  if (state->stageFlags & kSvpStageKeepAll) {
    d.outputCount = d.primitiveCount;
    return finish();
  }
  if (fillBox) {
    // Three minima, then three maxima. The box starts inside out, so the first vertex sets both
    // ends.
    float box[6] = {3.4028240e37f, 3.4028240e37f, 3.4028240e37f, -3.4028240e37f, -3.4028240e37f, -3.4028240e37f};
    for (uint32_t v = 0; v < V; ++v) {
      const float* p = reinterpret_cast<const float*>(state->positionArray.data + 16 * uint64_t(v));
      for (uint32_t c = 0; c < 3; ++c) {
        // A NaN fails the comparison inside std::min and std::max, so the old bound stays.
        box[c] = std::min(box[c], p[c]);
        box[3 + c] = std::max(box[3 + c], p[c]);
      }
    }
    std::memcpy(w.streams.boxFill, box, sizeof box);
    *w.streams.boxValid = 1;
  }
  uint32_t* flagWords = const_cast<uint32_t*>(run.flagWords);
  if (flags & kSvpDrawClientAssembles) {
    if (!state->drawClient.draw) return 2;
    // A rejected draw still calls the client, with no indices, so the client sees each such draw.
    const uint64_t count = Rejected(run.clipAnd) ? 0 : uint64_t{3} * d.primitiveCount;
    if (count > kAllOnes) return 3;
    const uint32_t written =
        state->drawClient.draw(state->drawClient.user, reinterpret_cast<const float*>(state->positionArray.data),
                               flagWords, d.outputIndices, d.indices, uint32_t(count), d.rangeLength);
    d.outputCount = written / 3;
    return finish();
  }
  if (Rejected(run.clipAnd)) {
    d.outputCount = 0;
    return finish();
  }
  const uint32_t size = IndexSize(d), base = d.firstVertex - d.minIndex;
  uint32_t clipped = 0;
  // The routine is needed only if some vertex may need clipping or culling is on; otherwise the
  // list is simply copied below.
  if ((run.clipOr & kSvpClipNeeded) || (flags & kSvpDrawCull)) {
    SvpTriangleVariant variant{size, (flags & kSvpDrawCull) != 0, (flags & kSvpDrawReject) != 0,
                               (flags & kSvpDrawUnchanged) != 0,
                               strategy.deferred && !(flags & kSvpDrawUnchanged),
                               d.primitiveDataIn != nullptr && d.primitiveDataOut != nullptr};
    SvpPrimitiveBlock block{};
    block.drawFlags = flags;
    block.indexBase = base;
    block.indices = const_cast<void*>(d.indices);
    block.output = d.outputIndices;
    block.primitiveDataIn = const_cast<uint8_t*>(d.primitiveDataIn);
    block.primitiveDataOut = d.primitiveDataOut;
    block.flagWords = flagWords;
    block.positions = state->positionArray.data;
    block.maxVertex = V ? V - 1 : 0;
    block.cullSense = (flags & kSvpDrawCullSense) ? 1 : 0;
    block.batchFlags = batchFlags;
    block.primitiveCount = d.primitiveCount;
    block.indexSize = size;
    block.pipeline = state;
    block.mark = variant.mark ? 1 : 0;
    // No routine keeps unchanged indices without culling or rejecting:
    // the selection fails as its table says.
    const uint32_t slot = svpTriangleSlot(variant);
    // Not each combination has a routine, so the slot is turned back into its variant. A routine
    // that culls, rejects or numbers differently would give wrong output and is refused.
    const SvpTriangleVariant found = svpTriangleVariantOf(slot);
    if (found.cull != variant.cull || found.reject != variant.reject || found.unchanged != variant.unchanged) return 1;
    if (V == 0 || !RunPrimitiveRoutine(*state, slot, &block)) return 1;
    d.outputCount = block.outputCount;
    clipped = block.clipCount;
    // Kept triangles per thousand: 30 of 40 give 750. The divisor is at least 1 so that an empty
    // draw does not divide by zero.
    if (!(flags & kSvpDrawUnchanged))
      w.rec.keptRatio = uint32_t(uint64_t{d.outputCount} * 1000 / std::max(d.primitiveCount, 1u));
  } else {
    w.rec.keptRatio = 1000;
    // Nothing can be dropped here, so output slot k takes index k, and the per-primitive data can
    // be copied in one piece.
    for (uint64_t k = 0; k < uint64_t{3} * d.primitiveCount; ++k) {
      const uint32_t raw = ReadIndex(d.indices, size, k);
      WriteIndex(d.outputIndices, size, k, (flags & kSvpDrawUnchanged) ? raw : std::min(raw + base, V - 1));
    }
    if (d.primitiveDataIn && d.primitiveDataOut) std::memcpy(d.primitiveDataOut, d.primitiveDataIn, d.primitiveCount);
    // All triangles are kept, so whole words are set instead of marking vertex by vertex; this
    // includes the used mark that the routine would leave.
    if (strategy.deferred) std::fill(flagWords, flagWords + V, kAllOnes);
    d.outputCount = d.primitiveCount;
  }
  d.clipCount = (flags & kSvpDrawCountClipped) ? clipped : 0;
  // The gain from deferring: if no triangle was kept, the attributes are never computed.
  if (strategy.deferred && d.outputCount != 0 && !(flags & kSvpDrawUnchanged)) {
    SvpBatchRun attributes;
    const uint64_t start = strategy.measuring ? Ticks() : 0;
    if (int s = RunBatch(w, kSvpDeferredAttributeMode, kBatchAttributes, d.firstVertex, V, attributes); s != 0)
      return s;
    if (strategy.measuring) cycles += Ticks() - start;
  }
  if (!(flags & kSvpDrawUnchanged))
    if (int s = ClippedEmission(*state); s != 0) return s;
  return finish();
}

int svpStreamLines(SvpPipelineState* state) {
  if (!Bound(state, true)) return 2;
  if (!RunsHere(*state)) return 2;
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  const uint64_t vertices = CommonStart(w, 2);
  if (int s = CheckRange(vertices); s != 0) return s;
  SvpBatchRun run;
  if (int s = RunBatch(w, 0, kBatchLinear, d.firstVertex, uint32_t(vertices), run); s != 0) return s;
  if ((d.drawFlags & kSvpDrawReject) && Rejected(run.clipAnd)) return 0;
  // Must come before maxVertex, where vertices - 1 would wrap for an empty range.
  if (vertices == 0) return 0;
  const uint32_t size = IndexSize(d);
  SvpPrimitiveBlock block{};
  block.drawFlags = d.drawFlags;
  block.indexBase = d.firstVertex - d.minIndex;
  block.indices = const_cast<void*>(d.indices);
  block.output = d.outputIndices;
  block.flagWords = const_cast<uint32_t*>(run.flagWords);
  block.positions = state->positionArray.data;
  block.maxVertex = uint32_t(vertices - 1);
  block.primitiveCount = d.primitiveCount;
  block.indexSize = size;
  block.pipeline = state;
  // The routine is chosen by index size, clip counting and rejecting, so the loop itself does not
  // test these flags.
  const uint32_t slot = svpLineSlot(size, false, (d.drawFlags & kSvpDrawCountClipped) != 0,
                                    (d.drawFlags & kSvpDrawReject) != 0);
  if (!RunPrimitiveRoutine(*state, slot, &block)) return 1;
  d.outputCount = block.outputCount;
  d.clipCount = block.clipCount;
  if (d.drawFlags & kSvpDrawUnchanged) return 0;
  return ClippedEmission(*state);
}

int svpStreamPoints(SvpPipelineState* state) {
  if (!Bound(state)) return 2;
  if (!RunsHere(*state)) return 2;
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  d.outputCount = d.clipCount = 0;
  const uint32_t count = d.primitiveCount;
  if (int s = CheckRange(count); s != 0) return s;
  const bool unchanged = (d.drawFlags & kSvpDrawUnchanged) != 0;
  // Only the unchanged case asks its batch for the position array, so only it has to reserve one.
  if (unchanged)
    if (int s = ReservePositions(w, count); s != 0) return s;
  SvpBatchRun run;
  if (int s = RunBatch(w, 0, unchanged ? kBatchPositionArray : kBatchLinear, d.firstVertex, count, run); s != 0)
    return s;
  // If all points share one clip bit, none can be kept, and the routine is not worth calling.
  if ((d.drawFlags & kSvpDrawReject) && (run.clipAnd & kSvpClipNeeded)) return 0;
  if (count == 0) return 0;
  const uint32_t size = IndexSize(d);
  SvpPointBlock block{};
  block.output = d.outputIndices;
  block.flagWords = const_cast<uint32_t*>(run.flagWords);
  block.count = count;
  block.maxVertex = count - 1;
  // Without an index list the routine numbers the points itself, so the block carries no indices
  // or base.
  if (!RunPrimitiveRoutine(*state, svpPointSlot(false, size, (d.drawFlags & kSvpDrawReject) != 0), &block)) return 1;
  d.outputCount = block.outputCount;
  if (unchanged) return 0;
  return svpCompactVertices(state, d.outputIndices, d.outputCount, count);
}

int svpStreamIndexedPoints(SvpPipelineState* state) {
  if (!Bound(state, true)) return 2;
  if (!RunsHere(*state)) return 2;
  Draw w = Of(state);
  SvpDrawFields& d = w.d;
  const uint64_t vertices = CommonStart(w, 1);
  if (int s = CheckRange(vertices); s != 0) return s;
  const bool unchanged = (d.drawFlags & kSvpDrawUnchanged) != 0;
  if (unchanged)
    if (int s = ReservePositions(w, vertices + 1); s != 0) return s;
  SvpBatchRun run;
  if (int s = RunBatch(w, 0, unchanged ? kBatchPositionArray : kBatchLinear, d.firstVertex, uint32_t(vertices), run);
      s != 0)
    return s;
  if ((d.drawFlags & kSvpDrawReject) && (run.clipAnd & kSvpClipNeeded)) return 0;
  if (vertices == 0) return 0;
  const uint32_t size = IndexSize(d);
  SvpPointBlock block{};
  block.indices = const_cast<void*>(d.indices);
  block.output = d.outputIndices;
  block.flagWords = const_cast<uint32_t*>(run.flagWords);
  // The same rebasing as in the generic entry: client index plus base gives the batch vertex, up
  // to maxVertex.
  block.indexBase = d.firstVertex - d.minIndex;
  block.count = d.primitiveCount;
  block.maxVertex = uint32_t(vertices - 1);
  if (!RunPrimitiveRoutine(*state, svpPointSlot(true, size, (d.drawFlags & kSvpDrawReject) != 0), &block)) return 1;
  d.outputCount = block.outputCount;
  if (!unchanged) Notify(w, 3, d.outputCount);
  return 0;
}

int svpStreamConverted(SvpPipelineState* state) {
  if (!Bound(state)) return 2;
  SvpDrawFields& d = state->draw;
  if (d.primitiveCount == 0 && d.indexCount == 0 && d.vertexCount == 0) return 0;
  // The type is saved, and the list tested, before the conversion, which may change the draw
  // fields.
  const uint32_t type = d.primitiveType;
  // A client list with a primitive count holds independent primitives.
  const bool independent = d.indices && d.primitiveCount;
  if (int s = svpConvertPrimitiveIndices(state); s != 0) return s;
  if (d.conversionRecord) return ConvertedBatches(state, type, independent || state->converted);
  d.outputCount = d.clipCount = 0;
  // The type left must be one of the four direct entries. A higher one would lead back into this
  // function, so it answers 2.
  d.primitiveType = svpEntryAfterConversion(type);
  if (d.primitiveType >= 4) return 2;
  if (d.primitiveCount == 0) return 0;
  // A converted list is drawn from its own range: indices were rebased to
  // none, so the whole index span is the batch.
  return svpStreamOpEntries(state->streamOps)[d.primitiveType](state);
}

// Closes the gaps left by dropped points: kept vertices 0, 2, 5 of 6 move records 2 and 5 to
// places 1 and 2. The list must rise, so that a record is read before its place is overwritten.
// When none was dropped nothing moves, and when all of a non-empty batch were dropped the client
// is not notified.
int svpCompactVertices(SvpPipelineState* state, const void* indices, uint32_t count, uint32_t full) {
  SvpDrawClient& client = state->drawClient;
  if (count != full) {
    if (count == 0) return 0;
    if (client.outputVertices && client.recordSize) {
      const uint32_t size = IndexSize(state->draw);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t from = ReadIndex(indices, size, i);
        // A number past the batch has no record to copy, and one already in its place needs no
        // move.
        if (from >= full || from == i) continue;
        std::memmove(client.outputVertices + uint64_t{client.recordSize} * i,
                     client.outputVertices + uint64_t{client.recordSize} * from, client.recordSize);
      }
    }
  }
  if (client.notify) client.notify(client.user, 2, 0, count);
  return 0;
}

namespace {

// Fills the unsupported slots, so that a table entry can be called without a null test.
int Unsupported(SvpPipelineState*) { return 2; }

using Table = SvpStreamOp[kTypeCount];
// Slots follow the primitive type: 0 triangles, 1 lines, 2 points, 3 indexed points, and from 4 on
// the types that need a conversion, which this table does not offer.
constexpr Table kGeneric = {svpStreamTrianglesGeneric, svpStreamLinesGeneric, svpStreamPointsGeneric,
                            svpStreamIndexedPointsGeneric, Unsupported, Unsupported, Unsupported,
                            Unsupported, Unsupported, Unsupported, Unsupported, Unsupported, Unsupported};
// The direct types run on generated routines; types that need a conversion are still refused.
constexpr Table kSse = {svpStreamTriangles, svpStreamLines, svpStreamPoints, svpStreamIndexedPoints,
                        Unsupported, Unsupported, Unsupported, Unsupported, Unsupported,
                        Unsupported, Unsupported, Unsupported, Unsupported};
// The only table that takes the types from 4 on. svpStreamConverted turns them into a direct type
// or runs the conversion record.
constexpr Table kSse2 = {svpStreamTriangles, svpStreamLines, svpStreamPoints, svpStreamIndexedPoints,
                         svpStreamConverted, svpStreamConverted, svpStreamConverted, svpStreamConverted,
                         svpStreamConverted, svpStreamConverted, svpStreamConverted, svpStreamConverted,
                         svpStreamConverted};

}  // namespace

// Compares the address only and never reads the table behind it, so an unknown or null pointer
// gets the generic entries.
const SvpStreamOp* svpStreamOpEntries(const void* streamOps) {
  if (streamOps == svpStreamOpTable(kSvpStreamsSse2)) return kSse2;
  if (streamOps == svpStreamOpTable(kSvpStreamsSse)) return kSse;
  return kGeneric;
}

// The type is checked before it indexes the table, and the index size before an entry computes
// offsets from it.
int svpDrawPrimitives(SvpPipelineState* state) {
  if (!Bound(state) || !state->streamOps || state->draw.primitiveType >= kTypeCount) return 2;
  if (state->draw.indexSize != 2 && state->draw.indexSize != 4) return 2;
  return svpStreamOpEntries(state->streamOps)[state->draw.primitiveType](state);
}

}  // namespace orv::svp
