// Window-region helpers: where a window's present lands on its surface.
// The region keeps the window placement it last saw; an unchanged placement
// only re-clamps the working rectangle.
#pragma once

#include <cstdint>

#include "driver/iol/records.h"

namespace orv::iol {

struct WindowRect {
  std::uint32_t flip;
  std::int32_t x;
  std::int32_t y;
  std::uint32_t width;
  std::uint32_t height;
};

template <typename T>
struct RegionRect {
  T x, y, width, height;
};

enum PresentRegionFlag : std::uint8_t {
  kRegionOwnSource = 1,  // the region has its own source rectangle
  kRegionClamp = 2,      // clamp to the surface
};
inline constexpr std::uint32_t kRotationOn = 4;
inline constexpr std::uint32_t kRotationShift = 3;  // code 1 to 3 in bits 3 and 4

struct PresentRegion {
  RegionRect<std::int32_t> source;
  RegionRect<std::int32_t> destination;
  RegionRect<std::int32_t> working;
  std::uint32_t surfaceWidth;
  std::uint32_t surfaceHeight;
  std::uint8_t flags;
  std::uint32_t rotation;
  // The placement of the last update: (window x - source x, window y -
  // source y, window width, window height).
  RegionRect<std::int32_t> stored;
};

struct PresentRegionF {
  RegionRect<std::int32_t> source;
  RegionRect<float> destination;
  RegionRect<float> working;
  std::uint8_t flags;
  RegionRect<std::int32_t> stored;
};

void UpdatePresentRegion(const WindowRect& window, PresentRegion* region);
// The same placement on floating-point rectangles, without clamp or rotation.
void UpdatePresentRegionF(const WindowRect& window, PresentRegionF* region);
// The sixth word of a region record.
inline std::uint32_t RegionWord(const std::uint32_t* record) { return record[5]; }

}  // namespace orv::iol
