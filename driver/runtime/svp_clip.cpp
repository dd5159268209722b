/*
 * Computes outcodes for shader positions and cuts lines and triangles against six frustum or guard
 * planes and the user planes. SvpClipperSetup has to run before the first clip: it builds the free
 * list of records and picks the distance, outcode and interpolation routines by processor
 * capability. svpClipPolygon then copies the vertices into a linked list, cuts it one plane at a
 * time, passes what is left to the emit callback and returns the records. List, slot bits and
 * count are kept in SvpClipperState, so a state serves one clip at a time.
 */
#include "driver/runtime/svp_clip.h"

#include <cmath>
#include <cstring>

namespace orv::svp {

// ---- Position writer ---------------------------------------------------------
void SvpWritePositionOutput(SvpInterpState& s, const SvpOutputElement& o) {
  // Returns before any outcode is worked out here; only positions read from registers get as far
  // as the tests below.
  if (o.mode == kSvpFillZero || o.mode == kSvpFillOne) return SvpFillSourceLanes(s, o);
  if (!s.streams) return;
  SvpStreamTable& t = *s.streams;
  SvpOutputBuffer* buffer = SvpOutputBufferOf(s, o.buffer);
  // Held to the size of the distance array, which has one row for each possible user plane.
  const uint32_t planes = t.userPlaneCount < kSvpMaxUserPlanes ? t.userPlaneCount : kSvpMaxUserPlanes;
  uint32_t codes[kSvpLanes] = {};
  float distance[kSvpMaxUserPlanes][kSvpLanes] = {};
  // Copies the raw bits of one component for all lanes. A component without a register reads as 0.
  auto lanesOf = [&](uint32_t c, uint32_t lanes[kSvpLanes]) {
    const uint64_t at = svpComponentLanes(s, o.source, c);
    if (at == kSvpNoRegister) {
      for (uint32_t k = 0; k < kSvpLanes; ++k) lanes[k] = 0;
    } else {
      std::memcpy(lanes, s.registers + at, 4 * kSvpLanes);
    }
  };
  uint32_t w[kSvpLanes];
  // w is fetched ahead of the loop because x, y and z are compared with it, even when the mask
  // leaves w out.
  lanesOf(3, w);
  // Guard groups (A, B) and frustum bits (above, below) of x, y and z.
  const float* guardA[2] = {t.guardBand.xRight, t.guardBand.yTop};
  const float* guardB[2] = {t.guardBand.xLeft, t.guardBand.yBottom};
  constexpr uint32_t kGuardAbove[2] = {kSvpOutGuardRight, kSvpOutGuardTop};
  constexpr uint32_t kGuardBelow[2] = {kSvpOutGuardLeft, kSvpOutGuardBottom};
  constexpr uint32_t kAbove[3] = {kSvpOutRight, kSvpOutTop, kSvpOutFar};
  constexpr uint32_t kBelow[3] = {kSvpOutLeft, kSvpOutBottom, kSvpOutNear};
  for (uint32_t c = 0; c < 4; ++c) {
    // A component outside the mask is not stored, sets no outcode bits and adds nothing to the
    // user-plane distances.
    if (!(o.mask >> c & 1)) continue;
    uint32_t v[kSvpLanes];
    lanesOf(c, v);
    for (uint32_t k = 0; k < kSvpLanes; ++k) {
      const float value = SvpFloat(v[k]), wk = SvpFloat(w[k]);
      if (c < 2) {
        // The factor shrinks the coordinate, which widens the limit: with 0.5 and w 1, a value of
        // 3 gives 1.5 and is out, while 2 gives 1 and is still in.
        if (guardA[c][k] * value > wk) codes[k] |= kGuardAbove[c];
        if (SvpIsNegativeNonZero(SvpBits(guardB[c][k] * value + wk))) codes[k] |= kGuardBelow[c];
      }
      if (c < 3) {
        // A point on the plane is inside: with w 1, the value 1 is not above it, and -1 gives the
        // sum 0, which is not below.
        if (value > wk) codes[k] |= kAbove[c];
        if (SvpIsNegativeNonZero(SvpBits(wk + value))) codes[k] |= kBelow[c];
      }
      if (buffer) SvpStoreOutputWord(*buffer, uint64_t{o.offset} + 4 * c, k, v[k]);
      // Builds the dot product one component at a time, so its sign means nothing until the loop
      // over all four is done.
      for (uint32_t i = 0; i < planes; ++i) distance[i][k] += t.userPlanes[i][c] * value;
    }
  }
  for (uint32_t i = 0; i < planes; ++i)
    for (uint32_t k = 0; k < kSvpLanes; ++k)
      if (SvpIsNegativeNonZero(SvpBits(distance[i][k]))) codes[k] |= kSvpOutUserPlane0 << i;
  if (t.outcodes) std::memcpy(t.outcodes, codes, sizeof codes);
}

// ---- Distances, outcodes, interpolation ----------------------------------------
namespace {
// t = d(P) / (d(P) - d(Q)), held to [0, 1]; NaN gives 0. Distances and
// outcodes can disagree (NaN or infinite w), which would leave the range.
float Parameter(float dInside, float dOutside) {
  // With distances 1 inside and -3 outside the crossing is at 1 / 4 of the way from P to Q.
  const float t = dInside / (dInside - dOutside);
  // Written as a negated comparison so that NaN, for instance from 0 / 0, is caught as well.
  if (!(t > 0.0f)) return 0.0f;
  return t < 1.0f ? t : 1.0f;
}
// The same limits for a parameter that was worked out elsewhere.
float Held(float t) {
  if (!(t > 0.0f)) return 0.0f;
  return t < 1.0f ? t : 1.0f;
}
}  // namespace

// The near plane is z = -w and the far plane z = w. Both ignore the third argument, which is there
// because all distance functions are called through one table.
float SvpNearDistance(const float* p, const float* q, const float*) { return Parameter(p[2] + p[3], q[2] + q[3]); }
float SvpFarDistance(const float* p, const float* q, const float*) { return Parameter(p[3] - p[2], q[3] - q[2]); }
// Cuts at x = -h * w, not at -w. With h 2 and w 1 at both ends, x -1 and x -4 have distances 1 and
// -2, so t is 1 / 3.
float SvpLeftDistance(const float* p, const float* q, const float* h) {
  return Parameter(h[0] * p[3] + p[0], h[0] * q[3] + q[0]);
}
float SvpRightDistance(const float* p, const float* q, const float* h) {
  return Parameter(h[0] * p[3] - p[0], h[0] * q[3] - q[0]);
}
float SvpBottomDistance(const float* p, const float* q, const float* h) {
  return Parameter(h[0] * p[3] + p[1], h[0] * q[3] + q[1]);
}
float SvpTopDistance(const float* p, const float* q, const float* h) {
  return Parameter(h[0] * p[3] - p[1], h[0] * q[3] - q[1]);
}

namespace {
float PlaneDistance(const float* x, const float* plane) {
  return plane[0] * x[0] + plane[1] * x[1] + plane[2] * x[2] + plane[3] * x[3];
}
}  // namespace

// The end points lie on opposite sides, so adding the absolute values equals subtracting the
// signed distances: 1 and -3 give 1 / 4. If both are 0 the quotient is NaN, which Held turns into
// 0.
float SvpUserPlaneDistance(const float* p, const float* q, const float* plane) {
  const float dp = std::fabs(PlaneDistance(p, plane)), dq = std::fabs(PlaneDistance(q, plane));
  return Held(dp / (dp + dq));
}

// Adds its bits to what the caller already has in the outcode. There is no near test: the clipper
// cuts the near plane first, and later points lie between points that were kept. A NaN coordinate
// sets no bit, since each comparison with it is false.
void SvpOutcode(const SvpClipperState&, uint32_t* outcode, const float* x, const float* g) {
  uint32_t code = 0;
  const float w = x[3];
  if (x[0] < -w) code |= kSvpOutLeft;
  if (x[0] > w) code |= kSvpOutRight;
  if (x[1] < -w) code |= kSvpOutBottom;
  if (x[1] > w) code |= kSvpOutTop;
  if (x[2] > w) code |= kSvpOutFar;
  // The guard factors carry their own sign: with g[0] = -0.5 and w 1, x -3 gives 1.5 and is out on
  // the left.
  if (g[0] * x[0] > w) code |= kSvpOutGuardLeft;
  if (g[1] * x[0] > w) code |= kSvpOutGuardRight;
  if (g[2] * x[1] > w) code |= kSvpOutGuardBottom;
  if (g[3] * x[1] > w) code |= kSvpOutGuardTop;
  *outcode |= code;
}

void SvpOutcodeRoutine(const SvpClipperState& state, uint32_t* outcode, const float* position, const float* g) {
  // Looked up at each call, so setup can select this function before a generated routine exists.
  if (state.generated.clipCode) return state.generated.clipCode(outcode, position, g);
  SvpOutcode(state, outcode, position, g);
}

uint32_t SvpUserPlaneOutcode(const float* position, const SvpClipperState& state) {
  uint32_t code = 0;
  const uint32_t planes = state.userPlaneCount < kSvpMaxUserPlanes ? state.userPlaneCount : kSvpMaxUserPlanes;
  for (uint32_t i = 0; i < planes; ++i)
    if (SvpBits(PlaneDistance(position, state.userPlanes[i])) >> 31) code |= kSvpOutUserPlane0 << i;
  return code;
}

// For finite input t 0 gives `from` exactly, while at t 1 rounding may miss `to` slightly.
void SvpLerpPosition(const SvpClipperState&, float* out, const float* from, const float* to, float t) {
  for (uint32_t c = 0; c < 4; ++c) out[c] = from[c] + t * (to[c] - from[c]);
}

void SvpLerpPositionRoutine(const SvpClipperState& state, float* out, const float* from, const float* to, float t) {
  if (state.generated.lerpVector) return state.generated.lerpVector(out, from, to, t);
  SvpLerpPosition(state, out, from, to, t);
}

// Takes the end colour first and the start colour fourth, the reverse of the position routines.
// Equal colours return at once and so skip the rounding of unpacking and packing.
uint32_t SvpLerpColor(uint32_t to, const SvpClipContext& context, const SvpClipperState& state, uint32_t from,
                      float t) {
  if (to == from) return from;
  if (!context.interpreting && state.generated.lerpColor) {
    uint32_t out = 0;
    // The generated routine takes t as a fixed-point number in steps of 1 / 32768, so 0.25 is
    // passed as 8192.
    state.generated.lerpColor(from, to, uint32_t(int32_t(t * 32768.0f)), &out);
    return out;
  }
  float a[4], b[4];
  SvpUnpackColor(a, from);
  SvpUnpackColor(b, to);
  float c[4];
  for (uint32_t k = 0; k < 4; ++k) c[k] = a[k] + t * (b[k] - a[k]);
  return SvpPackColor(c[0], c[1], c[2], c[3]);
}

// ---- Records -----------------------------------------------------------------------
SvpClipVertex* SvpClipVertexAlloc(SvpClipVertex* after, SvpClipperState& st) {
  // An empty free list gives null, and the caller has to drop the polygon.
  SvpClipVertex* v = st.freeList;
  if (!v) return nullptr;
  st.freeList = v->next;
  v->outcode = 0;
  v->slot = 0;
  v->attributes = nullptr;
  // Takes the lowest free attribute slot. When none is free the record is still returned, with
  // null attributes and without kSvpClipHasSlot, so callers that need attributes must check for
  // that.
  for (uint32_t slot = 0; slot < kSvpClipSlots; ++slot) {
    if (st.usedSlots >> slot & 1) continue;
    st.usedSlots |= 1u << slot;
    v->outcode = kSvpClipHasSlot;
    v->slot = slot;
    v->attributes = st.attributeStorage + slot * kSvpClipSlotWords;
    break;
  }
  // Position storage belongs to the record's place in the pool, so unlike attributes it cannot run
  // out separately.
  v->position = st.positions[v - st.pool];
  if (after) {
    v->prev = after;
    v->next = after->next;
    if (after->next) after->next->prev = v;
    else st.tail = v;
    after->next = v;
  } else {
    // Without a predecessor the record becomes the whole list. Pass null only while the list is
    // empty, or the records on it are lost.
    v->prev = v->next = nullptr;
    st.head = st.tail = v;
  }
  ++st.count;
  return v;
}

void SvpClipVertexFree(SvpClipVertex* v, SvpClipperState& st) {
  if (v->prev) v->prev->next = v->next;
  else st.head = v->next;
  if (v->next) v->next->prev = v->prev;
  else st.tail = v->prev;
  // A record without a slot has slot number 0, and freeing it unchecked would give away slot 0 of
  // another vertex.
  if (v->outcode & kSvpClipHasSlot) st.usedSlots &= ~(1u << v->slot);
  v->outcode = 0;
  v->prev = nullptr;
  // The link now leads into the free list, so a loop over the polygon must not step on from a
  // freed record.
  v->next = st.freeList;
  st.freeList = v;
  --st.count;
}

namespace {
// The index is the plane number used by the clip loop, PlaneData and the outcode bits, so the
// order must match all of them.
constexpr SvpPlaneDistanceFn kFrustumDistances[6] = {SvpNearDistance,   SvpFarDistance,    SvpLeftDistance,
                                                      SvpRightDistance, SvpBottomDistance, SvpTopDistance};
}  // namespace

uint32_t SvpClipperSetup(uint32_t capabilities, SvpClipperState& st) {
  st.freeList = nullptr;
  // Runs downward so that the free list starts at the first record.
  for (uint32_t i = kSvpClipRecords; i-- > 0;) {
    st.pool[i] = SvpClipVertex{};
    st.pool[i].next = st.freeList;
    st.freeList = &st.pool[i];
  }
  st.head = st.tail = nullptr;
  st.count = 0;
  st.usedSlots = 0;
  st.clipMask = 0;
  st.attributeStorage = st.slotStorage;
  st.guardBand = st.guardBandBlock;
  const bool sse2 = capabilities & kSvpCapSse2;
  for (uint32_t p = 0; p < kSvpDistanceEntries; ++p)
    st.distance[p] = p < 6 ? (sse2 ? nullptr : kFrustumDistances[p]) : SvpUserPlaneDistance;
  st.outcode = sse2 ? SvpOutcodeRoutine : SvpOutcode;
  st.lerpPosition = (sse2 || (capabilities & kSvpCapSse)) ? SvpLerpPositionRoutine : SvpLerpPosition;
  return 0;
}

// ---- Polygon clipper -----------------------------------------------------------------
namespace {

struct ClipRun {
  const SvpClipContext& context;
  SvpClipperState& st;
  bool floatMode;
  uint32_t attributeWords;

  // Gives a distance function its plane: four coefficients for a user plane, one guard factor for
  // planes 2 to 5, so plane 3 reads guardBand[5], and null for near and far.
  const float* PlaneData(uint32_t p) const {
    if (p >= 6) return st.userPlanes[p - 6];
    return p >= 2 ? st.guardBand + 4 + (p - 2) : nullptr;
  }

  float Parameter(uint32_t p, const float* inside, const float* outside) const {
    if (const SvpPlaneDistanceFn fn = st.distance[p]) return fn(inside, outside, PlaneData(p));
    if (p < 6 && st.generated.clipParam[p]) {
      float t = 0;
      // The generated routine gets the block of all four side factors, not just its own, and its
      // result is held to the valid range like the others.
      st.generated.clipParam[p](inside, outside, st.guardBand + 4, &t);
      return Held(t);
    }
    // An empty entry without a generated routine.
    return p < 6 ? kFrustumDistances[p](inside, outside, PlaneData(p)) : SvpUserPlaneDistance(inside, outside, PlaneData(p));
  }

  void Lerp(float* out, const float* from, const float* to, float t) const {
    (st.lerpPosition ? st.lerpPosition : SvpLerpPosition)(st, out, from, to, t);
  }

  // The intersection of the edge from `inside` toward `outside` of plane p,
  // linked after `after`; false when the pool or the slots run out.
  bool Intersect(uint32_t p, SvpClipVertex* after, const SvpClipVertex* inside, const SvpClipVertex* outside,
                 uint32_t edgeFlag) {
    // The record is linked at once, so a failure further down needs no clean-up here:
    // svpClipPolygon frees the whole list at its end.
    SvpClipVertex* v = SvpClipVertexAlloc(after, st);
    if (!v) return false;
    if (attributeWords && !v->attributes) return false;
    const float t = Parameter(p, inside->position, outside->position);
    // Runs from the inside point outward whichever way the polygon is walked, so two polygons that
    // share an edge get the same new point.
    Lerp(v->position, inside->position, outside->position, t);
    for (uint32_t i = 0; i < attributeWords; ++i)
      v->attributes[i] = inside->attributes[i] + t * (outside->attributes[i] - inside->attributes[i]);
    if (!floatMode)
      for (uint32_t c = 0; c < 4; ++c)
        if (st.colorOffsets[c]) v->colors[c] = SvpLerpColor(outside->colors[c], context, st, inside->colors[c], t);
    // The new point needs its own outcode, because the later planes read it to decide what to cut.
    uint32_t code = 0;
    (st.outcode ? st.outcode : SvpOutcode)(st, &code, v->position, st.guardBand);
    code |= SvpUserPlaneOutcode(v->position, st);
    // Rounding may put the point a hair outside: never outside its own plane.
    code &= ~SvpClipPlaneBit(p) & ~(kSvpClipHasSlot | kSvpClipEdgeFlag);
    // Or-ed in, so that the slot bit set by the allocation survives.
    v->outcode |= code | edgeFlag;
    return true;
  }

  // One plane: the edges the polygon had when the plane began.
  bool ClipPlane(uint32_t p, bool line) {
    const uint32_t bit = SvpClipPlaneBit(p);
    // A snapshot, since Intersect links new points into the list while the edges are being walked,
    // and these must not count as edges of this plane.
    SvpClipVertex* ring[kSvpClipRecords];
    uint32_t n = 0;
    for (SvpClipVertex* v = st.head; v; v = v->next) ring[n++] = v;
    // A line has one edge fewer than points; a polygon also closes from its last point to its
    // first.
    const uint32_t edges = line ? n - 1 : n;
    for (uint32_t i = 0; i < edges; ++i) {
      SvpClipVertex* cur = ring[i];
      SvpClipVertex* next = ring[(i + 1) % n];
      const bool curOut = cur->outcode & bit, nextOut = next->outcode & bit;
      if (curOut == nextOut) continue;
      const SvpClipVertex* inside = curOut ? next : cur;
      const SvpClipVertex* outside = curOut ? cur : next;
      // On the way back in, the new point starts the rest of the old edge and takes over its edge
      // flag. On the way out it starts the cut along the plane, which is no edge of the original,
      // so it gets 0.
      if (!Intersect(p, cur, inside, outside, curOut ? (cur->outcode & kSvpClipEdgeFlag) : 0)) return false;
    }
    // Outside points are freed only now, because each can be an end of two edges. A triangle with
    // only B outside goes from A, AB, B, BC, C to A, AB, BC, C.
    for (uint32_t i = 0; i < n; ++i)
      if (ring[i]->outcode & bit) SvpClipVertexFree(ring[i], st);
    return st.count != 0;
  }

  bool Build(const uint32_t outcodes[3], const void* const vertices[3], const float* const positions[3],
             uint32_t count) {
    // Flat colours come from the last vertex of the primitive.
    const uint32_t* last = static_cast<const uint32_t*>(vertices[count - 1]);
    for (uint32_t k = 0; k < count; ++k) {
      SvpClipVertex* v = SvpClipVertexAlloc(st.tail, st);
      if (!v || (attributeWords && !v->attributes)) return false;
      const uint32_t* words = static_cast<const uint32_t*>(vertices[k]);
      // The slot bit shows what the record owns, so one passed in by the caller is masked out.
      v->outcode |= outcodes[k] & ~kSvpClipHasSlot;
      std::memcpy(v->position, positions[k], 16);
      if (attributeWords) std::memcpy(v->attributes, words + st.attributeOffset, 4 * attributeWords);
      if (floatMode) continue;
      for (uint32_t c = 0; c < 4; ++c) {
        // An offset of 0 means the colour is absent.
        if (!st.colorOffsets[c]) continue;
        const uint32_t own = words[st.colorOffsets[c]];
        if (!st.flatColors) {
          v->colors[c] = own;
        } else {
          const uint32_t flat = last[st.colorOffsets[c]];
          // Colours 0 and 1 are taken whole. The other two keep the top byte of their own vertex:
          // flat 0x11223344 with own 0xAABBCCDD gives 0xAA223344.
          v->colors[c] = c < 2 ? flat : (flat & 0x00FFFFFFu) | (own & 0xFF000000u);
        }
      }
    }
    return true;
  }

  // Bytes an emitted vertex holds: float mode its attribute block, colour
  // mode the position, the present colours and the attributes.
  uint32_t EmittedBytes() const {
    if (floatMode) return 4 * attributeWords;
    // With two colours and six attribute words this is 16 + 24 + 8 = 48.
    uint32_t bytes = 16 + 4 * attributeWords;
    for (uint32_t c = 0; c < 4; ++c) bytes += st.colorOffsets[c] ? 4 : 0;
    return bytes;
  }

  void Emit(uint32_t inputCount) {
    // A triangle left with under three points, or a line with under two, has nothing to draw and
    // is dropped.
    if (st.count < inputCount || !st.emit) return;
    const uint32_t stride = st.vertexBytes;
    uint32_t edgeMask = 0, k = 0;
    for (SvpClipVertex* v = st.head; v; v = v->next, ++k) {
      // Vertices are a full stride apart even when they fill less of it.
      uint8_t* out = st.emitArray + size_t{k} * stride;
      if (floatMode) {
        std::memcpy(out, v->attributes, 4 * attributeWords);
      } else {
        std::memcpy(out, v->position, 16);
        out += 16;
        for (uint32_t c = 0; c < 4; ++c)
          if (st.colorOffsets[c]) std::memcpy(out, &v->colors[c], 4), out += 4;
        std::memcpy(out, v->attributes, 4 * attributeWords);
      }
      // Bit k stands for the edge that starts at emitted vertex k.
      if (v->outcode & kSvpClipEdgeFlag) edgeMask |= 1u << k;
    }
    st.emit(st.emitUser, st.emitArray, context.outputDescription, st.count, stride, edgeMask);
  }
};

void ReleaseAll(SvpClipperState& st) {
  while (st.head) SvpClipVertexFree(st.head, st);
}

}  // namespace

void svpClipPolygon(const SvpClipContext& context, SvpClipperState& st, const uint32_t outcodes[3],
                    const void* const vertices[3], const float* const positions[3], uint32_t count) {
  if ((count != 2 && count != 3) || !st.guardBand) return;
  for (uint32_t k = 0; k < count; ++k)
    if (!vertices[k] || !positions[k]) return;
  // Build appends to the tail, so the list has to be empty first.
  ReleaseAll(st);
  ClipRun run{context, st, (context.programFlags & kSvpProgramFloatAttributes) != 0, st.attributeWords};
  // A vertex larger than a slot or than the emit array's share is discarded.
  if (run.attributeWords > kSvpClipSlotWords || run.EmittedBytes() > st.vertexBytes ||
      uint64_t{st.vertexBytes} * kSvpClipRecords > kSvpClipEmitBytes)
    return;
  st.clipMask = 0;
  // A plane that no input vertex is outside of can be skipped, because new points lie between
  // existing ones.
  for (uint32_t k = 0; k < count; ++k) st.clipMask |= outcodes[k];
  const uint32_t planes = 6 + (st.userPlaneCount < kSvpMaxUserPlanes ? st.userPlaneCount : kSvpMaxUserPlanes);
  // When this fails for lack of records or slots nothing is cut or emitted, but the records
  // already taken are still returned below.
  bool keep = run.Build(outcodes, vertices, positions, count);
  for (uint32_t p = 0; keep && p < planes; ++p) {
    if (!(st.clipMask & SvpClipPlaneBit(p))) continue;
    keep = run.ClipPlane(p, count == 2);
    if (keep && p == 0) {
      // The near cut replaced some vertices, so the ones left may now all lie outside one common
      // plane. If they share a reject bit nothing can be visible, and the other planes are not
      // worth cutting.
      uint32_t shared = kSvpClipReject;
      for (SvpClipVertex* v = st.head; v; v = v->next) shared &= v->outcode;
      keep = shared == 0;
    }
  }
  if (keep) run.Emit(count);
  ReleaseAll(st);
}

}  // namespace orv::svp
