// Conversion of a draw's primitives into independent ones, and the clipped
// emission of what a vertex-stream operation kept.
#include <algorithm>
#include <cstring>

#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/pipeline/svp_register_file.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {

// One row per primitive type, with the type as the index. The conversion kind in turn indexes
// kVertices and kAdvance. withoutAdjacency is the type the draw takes once its adjacent vertices
// are dropped, so type 12 becomes 8 and type 9 becomes 5.
struct PrimitiveType {
  uint8_t conversion;  // conversion kind 0-4
  bool strip;
  bool adjacency;
  uint8_t entryAfter;
  uint8_t withoutAdjacency;
};
constexpr uint32_t kTypeCount = 13;
constexpr PrimitiveType kTypes[kTypeCount] = {
    {2, false, false, 0, 0}, {1, false, false, 1, 1}, {0, false, false, 2, 2}, {0, false, false, 3, 3},
    {0, false, false, 3, 4}, {1, false, false, 1, 5}, {1, true, false, 1, 6},  {2, false, false, 0, 7},
    {2, true, false, 0, 8},  {3, false, true, 1, 5},  {3, true, true, 1, 6},   {4, false, true, 0, 7},
    {4, true, true, 0, 8},
};
constexpr uint32_t kVertices[5] = {1, 2, 3, 4, 6};
constexpr uint32_t kAdvance[5] = {1, 1, 1, 1, 2};
constexpr uint32_t kStripAdjacencyType = 12;
constexpr uint32_t kStripAdjacencyWindow = 7;
constexpr uint32_t kStripAdjacencyMinimum = 7;  // at most this many indices: nothing

// Vertex order of a strip-with-adjacency primitive, relative to its first index.
constexpr int32_t kOrderFirst[6] = {0, 1, 2, 6, 4, 3};
// Offset -2 is the previous primitive's first index, so this order is valid only after a primitive
// of the same strip.
constexpr int32_t kOrderMiddle[6] = {0, -2, 2, 6, 4, 3};
constexpr int32_t kOrderLast[6] = {0, -2, 2, 5, 4, 3};
// true leaves the position out. Positions count within the ordered primitive, so kOrderFirst keeps
// offsets 0, 2 and 4.
constexpr bool kDropTriangles[6] = {false, true, false, true, false, true};
constexpr bool kDropLines[4] = {true, false, false, true};

const bool* DropMask(uint32_t conversion) { return conversion == 4 ? kDropTriangles : kDropLines; }

uint32_t ReadIndex(const void* list, uint32_t size, uint64_t i) {
  if (size == 4) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(list) + 4 * i, 4);
    return v;
  }
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(list) + 2 * i, 2);
  return v;
}

// Appends indices to convertedIndices within its reserved size.
struct Writer {
  SvpBuffer* out;
  uint32_t size;
  uint64_t limit;
  // Starting with lo above hi marks an empty writer; the conversion tests lo <= hi before it uses
  // the range.
  uint32_t lo = 0xFFFFFFFF, hi = 0;
  void Put(uint32_t v) {
    if (out->length + size > limit) return;
    if (size == 4)
      std::memcpy(out->data + out->length, &v, 4);
    else {
      const uint16_t h = uint16_t(v);
      std::memcpy(out->data + out->length, &h, 2);
    }
    out->length += size;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

int Reserve(SvpBuffer* b, uint64_t bytes) {
  // Tested in 64 bits, before the size is narrowed to size_t.
  if (bytes > kSvpMaxConvertedBytes) return 3;
  if (SvpBufferReserve(b, size_t(bytes) + 1) != 0) return 3;
  b->length = 0;
  return 0;
}

// count 11 with n 6 and s 2 gives (11 - 6) / 2 + 1 = 3. The first test keeps the unsigned
// subtraction from wrapping.
uint32_t StripCount(uint32_t count, uint32_t n, uint32_t s) {
  return count < n ? 0 : count == n ? 1 : (count - n) / s + 1;
}

}  // namespace

uint32_t svpEntryAfterConversion(uint32_t type) { return type < kTypeCount ? kTypes[type].entryAfter : type; }
uint32_t svpConversionKindOf(uint32_t type) { return type < kTypeCount ? kTypes[type].conversion : 5; }
bool svpIsStripType(uint32_t type) { return type < kTypeCount && kTypes[type].strip; }
uint32_t svpConversionVertices(uint32_t kind) { return kind < 5 ? kVertices[kind] : 0; }
uint32_t svpConversionAdvance(uint32_t kind) { return kind < 5 ? kAdvance[kind] : 0; }

// Either leaves the client's indices in place with converted at 0, or writes an independent list
// and points the draw at it with converted at 1. An early return of 0 can still have changed the
// draw's counts and index range. After a conversion d.indices borrows the storage of
// convertedIndices, so regrowing or releasing that buffer invalidates it.
int svpConvertPrimitiveIndices(SvpPipelineState* st) {
  SvpDrawFields& d = st->draw;
  st->converted = 0;
  if (d.primitiveType >= kTypeCount) return 2;
  if (d.indices && d.primitiveCount != 0) return 0;
  const uint32_t t = d.primitiveType;
  const PrimitiveType& type = kTypes[t];
  const uint32_t n = kVertices[type.conversion], s = kAdvance[type.conversion];
  // Without a conversion record the adjacent vertices are masked out, which halves each primitive:
  // 6 to 3, or 4 to 2.
  const bool drop = type.adjacency && !d.conversionRecord;
  const bool* mask = DropMask(type.conversion);
  const uint32_t kept = drop ? kVertices[type.conversion] / 2 : n;
  bool written = false;
  uint32_t primitives = 0;
  Writer w{&st->convertedIndices, 0, 0};

  if (d.indices && d.indexCount > 0) {
    const uint32_t G = d.indexCount;
    const uint32_t size = d.indexSize == 4 ? 4 : 2;
    const uint32_t restart = size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t lo = size == 4 ? 0xFFFFFFFFu : 0xFFFFu, hi = 0;
    svpIndexRange(st, G, d.indices, size, &lo, &hi);
    d.firstVertex = d.minIndex = d.rangeStart = lo;
    d.maxIndex = d.rangeLength = hi;
    if (t == kStripAdjacencyType && G <= kStripAdjacencyMinimum) {
      d.primitiveCount = 0;
      return 0;
    }
    if (type.strip) {
      const uint32_t P = StripCount(G, n, s);
      const bool hasRestart = hi == restart || (size == 4 && lo == restart);
      // A strip passes through unconverted only with a conversion record, no restart and a type
      // other than 12.
      if (!(drop || t == kStripAdjacencyType || !d.conversionRecord || hasRestart)) {
        d.primitiveCount = P;
        return 0;
      }
      // P treats the list as one unbroken strip. Restarts and dropped vertices only lower the
      // output, so this size is enough.
      if (Reserve(&st->convertedIndices, uint64_t(size) * n * P) != 0) return 3;
      w = {&st->convertedIndices, size, uint64_t(size) * n * P};
      const uint32_t window = t == kStripAdjacencyType ? kStripAdjacencyWindow : n;
      bool first = true;
      uint64_t pos = 0;
      while (pos + window <= G) {
        const int32_t* order = nullptr;
        if (t == kStripAdjacencyType) {
          order = first ? kOrderFirst : kOrderMiddle;
          if (!first) {
            bool nextRestart = false;
            if (pos + s + window <= G)
              for (int32_t p : kOrderFirst) nextRestart |= ReadIndex(d.indices, size, pos + s + p) == restart;
            // The next window starts 2 later and needs 7 indices, so fewer than 9 left makes this
            // primitive the last. With 11 indices and no restart, positions 0, 2 and 4 take the
            // first, middle and last order.
            if (G - pos < 9 || nextRestart) order = kOrderLast;
          }
        }
        // A restart the primitive reads ends the strip.
        int64_t restartAt = -1;
        for (uint32_t p = 0; p < n && restartAt < 0; ++p) {
          const int64_t at = int64_t(pos) + (order ? order[p] : int32_t(p));
          if (at >= 0 && ReadIndex(d.indices, size, uint64_t(at)) == restart) restartAt = at;
        }
        if (restartAt >= 0) {
          // As type 8, the list 5, 6, 7, restart, 8, 9, 10 emits 5 6 7, meets the restart from
          // position 1 and resumes at position 4 with 8 9 10. The position moves forward each
          // time, because offset -2 was already checked as the previous primitive's first index.
          pos = uint64_t(restartAt) + 1;
          first = true;
          continue;
        }
        for (uint32_t p = 0; p < n; ++p) {
          if (drop && mask[p]) continue;
          const int64_t at = int64_t(pos) + (order ? order[p] : int32_t(p));
          if (at < 0) continue;  // never for a strip's later primitives
          w.Put(ReadIndex(d.indices, size, uint64_t(at)));
        }
        ++primitives;
        first = false;
        pos += s;
      }
      written = true;
    } else {
      d.primitiveCount = G / n;
      // A list that keeps its vertices is already independent, so only the count is set.
      if (!drop) return 0;
      primitives = G / n;
      if (Reserve(&st->convertedIndices, uint64_t(primitives) * kept * size) != 0) return 3;
      w = {&st->convertedIndices, size, uint64_t(primitives) * kept * size};
      for (uint64_t b = 0; b + n <= G; b += n)
        for (uint32_t p = 0; p < n; ++p)
          if (!mask[p]) w.Put(ReadIndex(d.indices, size, b + p));
      written = true;
    }
    if (written && w.lo <= w.hi) {
      d.firstVertex = d.minIndex = d.rangeStart = w.lo;
      d.maxIndex = d.rangeLength = w.hi;
    }
  } else if (d.vertexCount > 0) {
    const uint32_t V = d.vertexCount;
    d.indexSize = 4;
    d.firstVertex = d.minIndex = d.rangeStart = 0;
    d.maxIndex = d.rangeLength = V - 1;
    uint32_t P = type.strip ? StripCount(V, n, s) : V / n;
    // A whole first primitive of a strip with adjacency reads seven vertices.
    if (t == kStripAdjacencyType && !drop && V < kStripAdjacencyWindow) P = 0;
    if (Reserve(&st->convertedIndices, uint64_t(P) * n * 4) != 0) return 3;
    w = {&st->convertedIndices, 4, uint64_t(P) * n * 4};
    for (uint32_t i = 0; i < P; ++i) {
      const uint64_t b = uint64_t(i) * (type.strip ? s : n);
      // A lone primitive takes the first order, since i == 0 is tested before i == P - 1. Eight
      // vertices of type 12 with adjacency kept give 0 1 2 6 4 3 and 2 0 4 7 6 5.
      const int32_t* order = t != kStripAdjacencyType ? nullptr
                             : i == 0                 ? kOrderFirst
                             : i == P - 1             ? kOrderLast
                                                      : kOrderMiddle;
      for (uint32_t p = 0; p < n; ++p)
        if (!(drop && mask[p])) w.Put(uint32_t(int64_t(b) + (order ? order[p] : int32_t(p))));
    }
    primitives = P;
    written = true;
  } else {
    return 0;
  }
  if (!written) return 0;
  st->converted = 1;
  d.primitiveCount = primitives;
  if (drop) d.primitiveType = type.withoutAdjacency;
  d.indices = st->convertedIndices.data;
  d.indexCount = uint32_t(st->convertedIndices.length / d.indexSize);
  return 0;
}

// Walks the kept primitives in order, reporting runs that need no clipping through the client's
// notify and handing the others to the clipper one at a time. The draw's output indices,
// outputCount and clipCount must already be filled in.
int svpClipAndEmitPrimitives(SvpPipelineState* st, SvpDrawClient* client, const uint32_t* flagWords) {
  const SvpDrawFields& d = st->draw;
  if (d.primitiveType > 3) return 2;
  if (d.clipCount == 0) {
    if (d.outputCount != 0 && client->notify) client->notify(client->user, d.primitiveType, 0, d.outputCount);
    return 0;
  }
  if (int r = svpOutputLayout(st, client); r != 0) return r;
  const uint32_t m = d.primitiveType == 1 ? 2 : 3;
  const uint32_t size = d.indexSize == 4 ? 4 : 2;
  auto notify = [&](uint32_t first, uint32_t count) {
    // The offset is in bytes but the count is in primitives: primitive 5 of a 16-bit triangle list
    // starts at 5 * 3 * 2 = 30.
    if (count && client->notify) client->notify(client->user, d.primitiveType, first * m * size, count);
  };
  // A vertex past the draw's vertices has no flag word: it never asks for clipping.
  auto flagOf = [&](uint32_t v) { return flagWords && v < d.vertexCount ? flagWords[v] : 0u; };
  const SvpOutputRecordDesc& desc = st->outputRecords[st->batchMode & 3];
  const uint64_t positions = st->positionArray.data ? st->positionArray.length / 16 : 0;
  SvpClipContext context;
  context.programFlags = client->wholeRecordData ? kSvpProgramFloatAttributes : 0;
  context.interpreting = st->interpretOnly;
  context.outputDescription = &desc;

  uint32_t runStart = 0, runLength = 0, clipped = 0, p = 0;
  for (; p < d.outputCount && clipped < d.clipCount; ++p) {
    uint32_t v[3] = {};
    bool needs = false;
    for (uint32_t k = 0; k < m; ++k) {
      v[k] = ReadIndex(d.outputIndices, size, uint64_t(p) * m + k);
      needs |= (flagOf(v[k]) & kSvpClipNeeded) != 0;
    }
    if (!needs) {
      if (runLength++ == 0) runStart = p;
      continue;
    }
    // The pending run goes out before the clipper is called, so primitives are handled in list
    // order.
    notify(runStart, runLength);
    runLength = 0;
    uint32_t codes[3] = {};
    const void* records[3] = {};
    const float* pos[3] = {};
    // Cleared when a vertex lies past the draw's vertices or has no stored position. The primitive
    // then skips the clipper but still counts towards clipCount.
    bool usable = client->outputVertices != nullptr;
    for (uint32_t k = 0; k < m; ++k) {
      usable &= v[k] < d.vertexCount;
      uint8_t* record = client->outputVertices + uint64_t(v[k]) * client->recordSize;
      records[k] = record;
      if (st->batchFlags & kSvpBatchPositionArray) {
        usable &= v[k] < positions;
        pos[k] = usable ? reinterpret_cast<const float*>(st->positionArray.data + 16 * uint64_t(v[k])) : nullptr;
      } else {
        pos[k] = reinterpret_cast<const float*>(record + (client->wholeRecordData ? desc.dataOffset & ~3u : 0));
      }
      codes[k] = flagOf(v[k]);
      // Bit k of the primitive's data byte flags edge k; with no data array every edge is flagged.
      const bool edge = !d.primitiveDataOut || ((d.primitiveDataOut[p] >> k) & 1);
      if (edge) codes[k] |= kSvpClipEdgeFlag;
    }
    if (usable) {
      SvpRoutineScope scope(st);
      svpClipPolygon(context, st->clipper, codes, records, pos, m);
    }
    ++clipped;
  }
  // An open run means the loop ended at outputCount, so the run reaches the end. Otherwise the
  // rest from p goes out without inspection: with 10 primitives and only number 4 clipped, the
  // calls cover 0 to 3 and 5 to 9.
  if (runLength) {
    notify(runStart, d.outputCount - runStart);
  } else {
    notify(p, d.outputCount - p);
  }
  return 0;
}

}  // namespace orv::svp
