/*
 * Checks how a present region follows its window, in integer and floating-point form. A test fills
 * in a region, passes it with a window placement to the update function, and compares the working
 * rectangle, plus the stored placement in the integer tests.
 */
#include <gtest/gtest.h>

#include "driver/iol/present_region.h"

namespace orv::iol {
namespace {

using Rect = RegionRect<std::int32_t>;

void ExpectRect(const Rect& r, Rect want) {
  EXPECT_EQ(r.x, want.x);
  EXPECT_EQ(r.y, want.y);
  EXPECT_EQ(r.width, want.width);
  EXPECT_EQ(r.height, want.height);
}

TEST(PresentRegionTest, WholeWindowClampedToTheSurface) {
  PresentRegion r{};
  r.source = {10, 20, 0, 0};
  r.surfaceWidth = 320;
  r.surfaceHeight = 240;
  r.flags = kRegionClamp;
  const WindowRect window{0, 50, 40, 300, 200};
  UpdatePresentRegion(window, &r);
  // The source offset is subtracted: 50 - 10 = 40 and 40 - 20 = 20. Width is cut to 320 - 40 =
  // 280, while stored keeps 300.
  ExpectRect(r.working, {40, 20, 280, 200});
  ExpectRect(r.stored, {40, 20, 300, 200});
  // The same placement again only clamps the destination.
  r.destination = {-5, 0, 100, 50};
  UpdatePresentRegion(window, &r);
  ExpectRect(r.working, {0, 0, 95, 50});
}

TEST(PresentRegionTest, OwnSourceFlipAndRotation) {
  struct Case {
    std::uint32_t flip;
    std::uint8_t flags;
    std::uint32_t rotation;
    Rect working;
  };
  // The window moves by (10, 10), taking the destination to (40, 50). Flip adds the height: y =
  // 70. Rotation 2 mirrors both axes: 320 - 40 - 50 = 230, 240 - 50 - 20 = 170. Rotations 1 and 3
  // swap width and height.
  const Case cases[] = {
      {0, kRegionOwnSource, 0, {40, 50, 50, 20}},
      {1, kRegionOwnSource, 0, {40, 70, 50, 20}},
      {0, kRegionOwnSource | kRegionClamp, kRotationOn | 2u << kRotationShift, {230, 170, 50, 20}},
      {0, kRegionOwnSource | kRegionClamp, kRotationOn | 1u << kRotationShift, {170, 40, 20, 50}},
      {0, kRegionOwnSource | kRegionClamp, kRotationOn | 3u << kRotationShift, {50, 230, 20, 50}},
  };
  for (const Case& c : cases) {
    PresentRegion r{};
    r.stored = {4, 6, 100, 80};
    r.destination = {30, 40, 50, 20};
    r.surfaceWidth = 320;
    r.surfaceHeight = 240;
    r.flags = c.flags;
    r.rotation = c.rotation;
    UpdatePresentRegion({c.flip, 14, 16, 200, 100}, &r);
    ExpectRect(r.working, c.working);
    ExpectRect(r.stored, {14, 16, 200, 100});
  }
}

TEST(PresentRegionTest, FloatingPointRegion) {
  PresentRegionF r{};
  r.stored = {4, 6, 100, 80};
  r.destination = {30.f, 40.f, 50.f, 20.f};
  r.flags = kRegionOwnSource;
  UpdatePresentRegionF({0, 14, 16, 200, 100}, &r);
  EXPECT_EQ(r.working.x, 40.f);
  EXPECT_EQ(r.working.y, 50.f);
  // Restores the old placement so the second update sees the same move.
  r.stored = {4, 6, 100, 80};
  UpdatePresentRegionF({1, 14, 16, 200, 100}, &r);
  EXPECT_EQ(r.destination.height, 20.f);  // negated only around the update
  EXPECT_EQ(r.working.y, 70.f);
  const std::uint32_t record[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(RegionWord(record), 6u);
}

}  // namespace
}  // namespace orv::iol
