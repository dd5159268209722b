/*
 * Computes the rectangle that a window's present covers and leaves it in the region's working
 * rectangle. Both update functions start from the destination, derive the window's placement
 * relative to the source, and compare it with the stored one. When it has changed, Place moves the
 * destination from the old placement to the new, and the new one is then stored for the next call.
 * The integer version can also clamp to the surface and rotate; the float version handles a flip
 * by negating the destination height for the length of the call.
 */
#include "driver/iol/present_region.h"

namespace orv::iol {

namespace {

void Clamp(PresentRegion& r) {
  ClipRect rect{r.working.x, r.working.y, static_cast<std::uint32_t>(r.working.width),
                static_cast<std::uint32_t>(r.working.height)};
  rect.ClampTo(r.surfaceWidth, r.surfaceHeight);
  r.working = {rect.x, rect.y, static_cast<std::int32_t>(rect.width), static_cast<std::int32_t>(rect.height)};
}

void Rotate(PresentRegion& r) {
  const auto sw = static_cast<std::int32_t>(r.surfaceWidth);
  const auto sh = static_cast<std::int32_t>(r.surfaceHeight);
  const RegionRect<std::int32_t> w = r.working;
  // Code 0 leaves the rectangle alone. For code 1 on a 100 by 50 surface, {10, 5, 20, 8} becomes
  // {50 - 8 - 5, 10, 8, 20} = {37, 10, 8, 20}: width and height trade places.
  switch ((r.rotation >> kRotationShift) & 3) {
    case 1:
      r.working = {sh - w.height - w.y, w.x, w.height, w.width};
      break;
    case 2:
      r.working = {sw - w.width - w.x, sh - w.height - w.y, w.width, w.height};
      break;
    case 3:
      r.working = {w.y, sw - w.width - w.x, w.height, w.width};
      break;
    default:
      break;
  }
}

// Steps shared by both region kinds: T is the rectangle's number type.
template <typename Region, typename T>
bool Place(const WindowRect& window, Region& r, RegionRect<T>& work, std::int32_t cx, std::int32_t cy) {
  const RegionRect<std::int32_t> s = r.stored;
  const RegionRect<T> d = r.destination;
  const T windowWidth = static_cast<T>(window.width);
  const T windowHeight = static_cast<T>(window.height);
  // Without its own source, or with an empty destination, the region covers the whole window. The
  // false result keeps UpdatePresentRegion from rotating it.
  if ((r.flags & kRegionOwnSource) == 0 || d.width == 0 || d.height == 0) {
    work = {static_cast<T>(cx), static_cast<T>(cy), windowWidth, windowHeight};
    return false;
  }
  // When flipped, y is for now the gap up from the old placement's bottom edge; otherwise it is
  // the distance down from its top.
  work.y = window.flip != 0 ? static_cast<T>(s.y + s.height) - d.height - d.y : d.y - static_cast<T>(s.y);
  work.x = d.x - static_cast<T>(s.x);
  work.width = d.width;
  work.height = d.height;
  // A size equal to the old window's follows the new one, and a larger one is cut to it: old width
  // 200 and destination 200 become 300 in a window 300 wide.
  if (work.width == static_cast<T>(s.width) || work.width > windowWidth) work.width = windowWidth;
  if (work.height == static_cast<T>(s.height) || work.height > windowHeight) work.height = windowHeight;
  if (window.flip != 0) {
    // Turns the gap back into a top coordinate: gap 70, height 20, window height 120 and cy 70
    // give 120 + 70 - 70 - 20 = 100.
    work.y = windowHeight + static_cast<T>(cy) - work.y - work.height;
  } else {
    work.y += static_cast<T>(cy);
  }
  work.x += static_cast<T>(cx);
  return true;
}

}  // namespace

void UpdatePresentRegion(const WindowRect& window, PresentRegion* region) {
  PresentRegion& r = *region;
  r.working = r.destination;
  const std::int32_t cx = window.x - r.source.x;
  const std::int32_t cy = window.y - r.source.y;
  const RegionRect<std::int32_t> placement = {cx, cy, static_cast<std::int32_t>(window.width),
                                              static_cast<std::int32_t>(window.height)};
  if (placement.x == r.stored.x && placement.y == r.stored.y && placement.width == r.stored.width &&
      placement.height == r.stored.height) {
    Clamp(r);
    return;
  }
  const bool own = Place(window, r, r.working, cx, cy);
  if ((r.flags & kRegionClamp) != 0) {
    Clamp(r);
    if (own && (r.rotation & kRotationOn) != 0) Rotate(r);
  }
  // Stored last, because Place measures from the previous placement.
  r.stored = placement;
}

void UpdatePresentRegionF(const WindowRect& window, PresentRegionF* region) {
  PresentRegionF& r = *region;
  if (window.flip != 0) r.destination.height = -r.destination.height;
  r.working = r.destination;
  const std::int32_t cx = window.x - r.source.x;
  const std::int32_t cy = window.y - r.source.y;
  const RegionRect<std::int32_t> placement = {cx, cy, static_cast<std::int32_t>(window.width),
                                              static_cast<std::int32_t>(window.height)};
  const bool same = placement.x == r.stored.x && placement.y == r.stored.y && placement.width == r.stored.width &&
                    placement.height == r.stored.height;
  // There is no early return here, since the destination height negated above must be turned back
  // on every path.
  if (!same) {
    Place(window, r, r.working, cx, cy);
    r.stored = placement;
  }
  if (window.flip != 0) r.destination.height = -r.destination.height;
}

}  // namespace orv::iol
