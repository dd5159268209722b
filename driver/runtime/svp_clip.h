// The primitive clipper of the software-vertex path and the position output
// writer that feeds it: outcodes, the clipper state and its set-up, plane
// distances, interpolation, and the polygon clipper that cuts a line or
// triangle against near, far, the guard band and up to six user planes and
// hands the result to the emit callback.
//
// The clipper allocates nothing: 32 records, 31 attribute slots and the emit
// array live in its state. A primitive that would need more records, a
// record without a slot, or a vertex larger than a slot or the emit array is
// discarded. Each plane's walk covers the edges the polygon had when the
// plane began, and an intersection never counts as outside its own plane, so
// every walk ends whatever the positions hold (NaN and infinities included).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/runtime/svp_fetch.h"

namespace orv::svp {

// ---- Outcodes ----------------------------------------------------------------
enum SvpOutcodeBit : uint32_t {
  kSvpOutLeft = 0x2,     // x < -w
  kSvpOutRight = 0x4,    // x > w
  kSvpOutBottom = 0x8,   // y < -w
  kSvpOutTop = 0x10,     // y > w
  kSvpOutNear = 0x20,    // z < -w
  kSvpOutFar = 0x40,     // z > w
  kSvpOutGuardLeft = 0x80,
  kSvpOutGuardRight = 0x100,
  kSvpOutGuardBottom = 0x200,
  kSvpOutGuardTop = 0x400,
  kSvpOutUserPlane0 = 0x800,  // shifted left by the plane
  kSvpClipHasSlot = 0x20000000,
  kSvpClipEdgeFlag = 0x40000000,
};
inline constexpr uint32_t kSvpClipNeeded = 0x1FFE0;  // bits that send a primitive to the clipper
inline constexpr uint32_t kSvpClipReject = 0x1F87E;  // bits all vertices sharing one discards
inline constexpr uint32_t kSvpClipPlaneCount = 6 + kSvpMaxUserPlanes;

constexpr uint32_t SvpClipPlaneBit(uint32_t plane) {
  return plane < 6 ? kSvpOutNear << plane : kSvpOutUserPlane0 << (plane - 6);
}

// ---- Clipper state ---------------------------------------------------------------
inline constexpr uint32_t kSvpClipRecords = 32;
inline constexpr uint32_t kSvpClipSlots = 31;
inline constexpr uint32_t kSvpClipSlotWords = 64;  // attribute words a slot holds
inline constexpr uint32_t kSvpClipEmitBytes = kSvpClipRecords * (16 + 16 + 4 * kSvpClipSlotWords);
inline constexpr uint32_t kSvpDistanceEntries = 18;
inline constexpr uint32_t kSvpProgramFloatAttributes = 0x2000;

enum SvpClipCapability : uint32_t { kSvpCapSse = 0x2, kSvpCapSse2 = 0x4 };

struct SvpClipVertex {
  uint32_t outcode = 0;  // with kSvpClipHasSlot and kSvpClipEdgeFlag
  uint32_t slot = 0;
  float* position = nullptr;
  uint32_t colors[4] = {};
  float* attributes = nullptr;  // the slot's storage, null without a slot
  SvpClipVertex* prev = nullptr;
  SvpClipVertex* next = nullptr;
};

struct SvpClipperState;

// Generated routines of a pipeline: optional, null where not generated.
struct SvpClipperRoutines {
  // Planes 0-5: t from a (inside) toward b (outside); scale: the distance factors.
  void (*clipParam[6])(const float* a, const float* b, const float* scale, float* t) = {};
  void (*lerpColor)(uint32_t a, uint32_t b, uint32_t t15, uint32_t* out) = nullptr;  // t x 32768
  void (*lerpVector)(float* out, const float* a, const float* b, float t) = nullptr;
  void (*clipCode)(uint32_t* outcode, const float* position, const float* guardBand) = nullptr;
};

// t of plane data: near and far take none, the guard planes their distance
// factor, user planes their four coefficients.
using SvpPlaneDistanceFn = float (*)(const float* inside, const float* outside, const float* plane);
using SvpLerpPositionFn = void (*)(const SvpClipperState& state, float* out, const float* from, const float* to,
                                   float t);
using SvpOutcodeFn = void (*)(const SvpClipperState& state, uint32_t* outcode, const float* position,
                              const float* guardBand);
// (user word, vertices, output description, count, vertex bytes, edge mask)
using SvpEmitFn = void (*)(void* user, const uint8_t* vertices, const void* outputDescription, uint32_t count,
                           uint32_t vertexBytes, uint32_t edgeMask);

struct SvpClipperState {
  SvpClipVertex* freeList = nullptr;
  SvpClipVertex* head = nullptr;
  SvpClipVertex* tail = nullptr;
  uint32_t count = 0;
  float* attributeStorage = nullptr;  // kSvpClipSlots x kSvpClipSlotWords
  uint32_t usedSlots = 0;
  uint32_t clipMask = 0;
  SvpPlaneDistanceFn distance[kSvpDistanceEntries] = {};
  SvpLerpPositionFn lerpPosition = nullptr;
  SvpOutcodeFn outcode = nullptr;
  SvpClipVertex pool[kSvpClipRecords];
  alignas(16) uint8_t emitArray[kSvpClipEmitBytes] = {};
  alignas(16) float positions[kSvpClipRecords][4] = {};  // staging, by record
  float userPlanes[kSvpMaxUserPlanes][4] = {};
  float* guardBand = nullptr;  // g0-g3 outcode factors, h0-h3 distance factors
  uint32_t userPlaneCount = 0;  // bounded to 6
  uint32_t flatColors = 0;
  void* emitUser = nullptr;
  SvpEmitFn emit = nullptr;
  uint32_t vertexBytes = 0;       // emitted vertex stride
  uint32_t colorOffsets[4] = {};  // word offsets in an input vertex, 0: absent
  uint32_t attributeOffset = 0;   // words
  uint32_t attributeWords = 0;
  SvpClipperRoutines generated;
  alignas(16) float guardBandBlock[8] = {};
  alignas(16) float slotStorage[kSvpClipSlots * kSvpClipSlotWords] = {};
};

// What svpClipPolygon reads of the program and the caller.
struct SvpClipContext {
  uint32_t programFlags = 0;  // kSvpProgramFloatAttributes: every vertex word a float
  uint32_t interpreting = 1;  // generated colour routines serve compiled programs only
  const void* outputDescription = nullptr;
};

// ---- Interfaces ----------------------------------------------------------------
// Links the pool, clears the polygon, sets the storage and guard-band
// pointers and picks the routine set by the capability bits; returns 0.
uint32_t SvpClipperSetup(uint32_t capabilities, SvpClipperState& state);

// Clips a line (count 2) or triangle (count 3) and emits the result; other
// counts do nothing.
void svpClipPolygon(const SvpClipContext& context, SvpClipperState& state, const uint32_t outcodes[3],
                    const void* const vertices[3], const float* const positions[3], uint32_t count);

// A record linked after `after` (or as the only one), with the lowest free
// slot when one is free; null when the pool is empty.
SvpClipVertex* SvpClipVertexAlloc(SvpClipVertex* after, SvpClipperState& state);
void SvpClipVertexFree(SvpClipVertex* vertex, SvpClipperState& state);

float SvpNearDistance(const float* inside, const float* outside, const float* plane);
float SvpFarDistance(const float* inside, const float* outside, const float* plane);
float SvpLeftDistance(const float* inside, const float* outside, const float* plane);
float SvpRightDistance(const float* inside, const float* outside, const float* plane);
float SvpBottomDistance(const float* inside, const float* outside, const float* plane);
float SvpTopDistance(const float* inside, const float* outside, const float* plane);
float SvpUserPlaneDistance(const float* inside, const float* outside, const float* plane);

// ORs the frustum bits (never near) and the guard bits (g x v > w) into the word.
void SvpOutcode(const SvpClipperState& state, uint32_t* outcode, const float* position, const float* guardBand);
void SvpOutcodeRoutine(const SvpClipperState& state, uint32_t* outcode, const float* position,
                       const float* guardBand);
// The bit of every user plane whose distance has its sign bit set (-0.0 too).
uint32_t SvpUserPlaneOutcode(const float* position, const SvpClipperState& state);

void SvpLerpPosition(const SvpClipperState& state, float* out, const float* from, const float* to, float t);
void SvpLerpPositionRoutine(const SvpClipperState& state, float* out, const float* from, const float* to, float t);
uint32_t SvpLerpColor(uint32_t to, const SvpClipContext& context, const SvpClipperState& state, uint32_t from,
                      float t);

}  // namespace orv::svp
