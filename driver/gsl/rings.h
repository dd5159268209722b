// Surfaces the validator needs beside the framebuffer: the two geometry ring
// surfaces, the tessellation ring, the scratch rings and the border-colour
// palette. Each is allocated from the surface layer once, with one retry after
// the drawables are resolved; a second failure leaves it without a surface.
#pragma once

#include <array>
#include <cstdint>

#include "driver/iol/surfaces.h"

namespace orv::gsl {

struct DriverContext;

inline constexpr std::uint32_t kRingAlignment = 256;
inline constexpr std::uint32_t kRingSurfaceKind = 3;
inline constexpr std::uint32_t kRingSurfaceFormat = 41;
inline constexpr std::uint32_t kTessRingBytes = 0x8000;
inline constexpr std::uint32_t kScratchRingUnit = 0x8000;
inline constexpr std::uint32_t kMaxScratchRings = 8;
// The heap kinds ring and palette surfaces are placed in.
inline constexpr std::uint32_t kRingHeaps[] = {0, 2};
// The part of a ring's description handed out.
inline constexpr std::uint32_t kRingDescriptionWords = 10;

struct RingState {
  iol::SurfaceNode* geometry[2] = {};
  iol::SurfaceInfo geometryInfo[2];
  std::uint32_t tessHandle = 0;
  iol::SurfaceNode* tess = nullptr;
  iol::SurfaceInfo tessInfo;
  std::uint64_t scratchSize = 0;  // computed once
  std::array<std::uint32_t, kMaxScratchRings> scratchHandles{};
  std::array<iol::SurfaceNode*, kMaxScratchRings> scratch{};
  std::array<iol::SurfaceInfo, kMaxScratchRings> scratchInfo;
  std::uint32_t scratchChanged = 0;
};

// 0 when the ring has no surface, else 1 with its description in out.
std::uint32_t RingSurface(DriverContext& context, std::uint32_t which, std::uint32_t* out);
void TessRing(DriverContext& context);
void RefreshScratchRings(DriverContext& context);

inline constexpr std::uint32_t kBorderPaletteColours = 128;
inline constexpr std::uint32_t kPaletteFormat = 41;
inline constexpr std::uint32_t kPaletteKind = 7;
inline constexpr std::uint32_t kPaletteFlushMask = 0x2D7F;

struct BorderPalette {
  // The colour's index; a full palette starts again with this colour alone
  // at 0.
  std::uint32_t Add(DriverContext& context, float r, float g, float b, float a);
  bool Empty() const { return lowest > highest; }

  std::array<std::array<float, 4>, kBorderPaletteColours> colours{};
  std::uint32_t next = 0;
  std::uint32_t lowest = 0xffffffffu;  // changed range; empty while lowest > highest
  std::uint32_t highest = 0;
  bool started = false;
  iol::SurfaceNode* surface = nullptr;
  std::uint32_t descriptionWord = 0;  // the surface description's first word
};

}  // namespace orv::gsl
