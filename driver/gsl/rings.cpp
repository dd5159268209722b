/*
 * Creates the ring surfaces and the border palette on first use and keeps them for later calls.
 * Each user goes through Allocate, and Describe then turns the new node into the description that
 * is stored, handed out or passed to the hardware layer. Rings live in the context's RingState,
 * while the palette keeps its own surface and colours.
 */
#include "driver/gsl/rings.h"

#include <algorithm>
#include <cstring>

#include "driver/gsl/driver_context.h"

namespace orv::gsl {

namespace {

constexpr std::uint32_t kRingHeapCount = sizeof kRingHeaps / sizeof kRingHeaps[0];

iol::SurfaceNode* AllocateOnce(DriverContext& context, std::uint64_t size, std::uint32_t format,
                               std::uint32_t kind) {
  if (context.surfaces == nullptr) return nullptr;
  return iol::SurfaceAllocate(context.surfaces, size, kRingAlignment, 0, 0, kRingHeaps, kRingHeapCount, nullptr,
                              kind, format, 0);
}

// One retry after the drawables have given back what they hold.
iol::SurfaceNode* Allocate(DriverContext& context, std::uint64_t size, std::uint32_t format, std::uint32_t kind) {
  iol::SurfaceNode* node = AllocateOnce(context, size, format, kind);
  if (node != nullptr || context.drawables == nullptr) return node;
  ResolveAll(*context.drawables);
  return AllocateOnce(context, size, format, kind);
}

// Needs context.surfaces; callers hold a non-null node, which AllocateOnce returns only when that
// is set.
void Describe(DriverContext& context, const iol::SurfaceNode* node, iol::SurfaceInfo* out) {
  iol::SurfaceInfoOf(context.surfaces->kmd, node, out);
}

}  // namespace

// On success out receives 10 words, so it must have room for them; on 0 it is untouched. A failed
// allocation leaves the slot null, and the next call tries again.
std::uint32_t RingSurface(DriverContext& context, std::uint32_t which, std::uint32_t* out) {
  RingState& rings = context.rings;
  if (which >= 2 || context.device == nullptr) return 0;
  if (rings.geometry[which] == nullptr) {
    iol::SurfaceNode* node =
        Allocate(context, context.device->config.ringSurfaceSize, kRingSurfaceFormat, kRingSurfaceKind);
    if (node == nullptr) return 0;
    rings.geometry[which] = node;
    Describe(context, node, &rings.geometryInfo[which]);
  }
  std::memcpy(out, rings.geometryInfo[which].words, kRingDescriptionWords * sizeof(std::uint32_t));
  return 1;
}

void TessRing(DriverContext& context) {
  RingState& rings = context.rings;
  if (rings.tess != nullptr) return;
  // The handle outlives a failed allocation, so a later call reuses it and only retries the
  // surface.
  if (rings.tessHandle == 0) rings.tessHandle = context.hwl->HwlCreateRingHandle(context.hw);
  iol::SurfaceNode* node = Allocate(context, kTessRingBytes, kRingSurfaceFormat, kRingSurfaceKind);
  if (node == nullptr) return;
  rings.tess = node;
  Describe(context, node, &rings.tessInfo);
  context.hwl->HwlSetTessRing(context.hw, rings.tessHandle, rings.tessInfo);
}

void RefreshScratchRings(DriverContext& context) {
  RingState& rings = context.rings;
  if (context.device == nullptr) return;
  // Widened before multiplying: a ringWord of 0x20000 gives 0x100000000, which 32 bits cannot
  // hold.
  if (rings.scratchSize == 0) rings.scratchSize = std::uint64_t{context.device->ringWord} * kScratchRingUnit;
  const std::uint32_t count = std::min(context.device->config.scratchRingCount, kMaxScratchRings);
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    // The handle marks a slot as done, not the surface: a slot whose allocation failed is passed
    // over by later calls.
    if (rings.scratchHandles[slot] != 0) continue;
    rings.scratchHandles[slot] = context.hwl->HwlCreateRingHandle(context.hw);
    rings.scratchChanged = 1;
    iol::SurfaceNode* node = Allocate(context, rings.scratchSize, kRingSurfaceFormat, kRingSurfaceKind);
    if (node == nullptr) continue;
    rings.scratch[slot] = node;
    Describe(context, node, &rings.scratchInfo[slot]);
    context.hwl->HwlSetScratchRing(context.hw, slot, rings.scratchHandles[slot], rings.scratchInfo[slot]);
  }
  // Runs on every call with a device, even if no slot is new; scratchChanged tells the hardware
  // layer whether handles were added since the last commit.
  context.hwl->HwlCommitScratchRings(context.hw, rings.scratchHandles.data(), count, rings.scratchSize,
                                     rings.scratchChanged);
  rings.scratchChanged = 0;
}

std::uint32_t BorderPalette::Add(DriverContext& context, float r, float g, float b, float a) {
  if (!started) {
    // Set before the allocation, so a failure is not retried; colours are still recorded and
    // indexed without a surface.
    started = true;
    context.hwl->HwlFlushCaches(context.hw, kPaletteFlushMask);
    if (context.drawables != nullptr) ResolveAll(*context.drawables);
    surface = Allocate(context, kBorderPaletteColours * sizeof colours[0], kPaletteFormat, kPaletteKind);
    if (surface != nullptr) {
      iol::SurfaceInfo info;
      Describe(context, surface, &info);
      descriptionWord = info.words[0];
    }
  }
  // Indices from 0 are about to be reused, so the drawables are resolved before the old colours
  // go. The 129th colour lands at index 0, and the changed range, emptied here, becomes 0 to 0.
  if (next == kBorderPaletteColours) {
    if (context.drawables != nullptr) ResolveAll(*context.drawables);
    colours = {};
    next = 0;
    lowest = 0xffffffffu;
    highest = 0;
  }
  const std::uint32_t index = next++;
  colours[index] = {r, g, b, a};
  // The restarted colour is a change too, or it never reaches the surface.
  lowest = std::min(lowest, index);
  highest = std::max(highest, index);
  return index;
}

}  // namespace orv::gsl
