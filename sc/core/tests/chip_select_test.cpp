/*
 * Checks the lookups that turn a chip family and revision into a target, a wavefront size and an
 * engine count, and those that turn a target or an index into a chip model row. Both tests walk
 * tables of expected results. The lookups are called with plain numbers and share no state here,
 * so the order of the cases does not matter.
 */
#include "sc/core/chip_select.h"

#include <gtest/gtest.h>

namespace orv::sc {
namespace {

struct ChipCase {
  uint32_t family;
  uint32_t revision;
  uint32_t target;
  uint32_t wave;
  uint32_t engines;
};

// Band edges of every family in the three tables.
constexpr ChipCase kCases[] = {
    {70, 0, 1, 64, 1},
    {71, 0, 2, 16, 1},     {71, 20, 2, 16, 1},    {71, 21, 2, 32, 1},   {71, 40, 2, 32, 1},
    {71, 41, 3, 64, 1},    {71, 60, 3, 64, 1},    {71, 61, 2, 16, 1},   {71, 80, 2, 16, 1},
    {71, 81, 2, 32, 1},    {72, 50, 3, 64, 1},    {72, 0xffffffff, 2, 32, 1},
    {75, 3, 5, 16, 1},
    {81, 0, 6, 0, 1},      {81, 1, 4, 64, 1},     {81, 20, 4, 64, 1},   {81, 21, 6, 32, 1},
    {81, 60, 6, 32, 1},    {81, 61, 6, 64, 1},    {82, 10, 4, 64, 1},
    {85, 0, 6, 16, 1},
    {90, 0, 7, 64, 2},     {90, 19, 7, 64, 2},    {90, 20, 7, 64, 1},   {90, 59, 7, 64, 1},
    {90, 60, 7, 32, 1},    {91, 60, 7, 32, 1},
    {95, 0, 7, 0, 0},      {95, 1, 7, 64, 1},     {95, 32, 7, 64, 1},   {95, 33, 7, 32, 1},
    {95, 64, 7, 32, 1},    {95, 65, 7, 0, 0},
    {100, 0, 9, 64, 2},    {100, 19, 9, 64, 2},   {100, 20, 7, 64, 2},  {100, 39, 7, 64, 2},
    {100, 40, 7, 64, 1},   {100, 79, 7, 64, 1},   {100, 80, 9, 64, 1},
    {105, 0, 10, 64, 2},
    {110, 0, 11, 64, 1},   {110, 59, 11, 64, 1},  {110, 60, 11, 0, 0},
    {120, 0, 12, 64, 1},
    {125, 0, 12, 0, 1},    {125, 1, 12, 64, 1},   {125, 254, 12, 64, 1}, {125, 255, 12, 0, 1},
    {0xff10, 0, 13, 64, 1},
    {0, 0, 0, 0, 1},       {60, 5, 0, 0, 1},      {73, 0, 0, 0, 1},     {0xffffffff, 0, 0, 0, 1},
};

// Cases sit on both sides of a revision limit, so a limit off by one shows up. For family 71,
// revisions 20 and 21 keep target 2 but move the wavefront size from 16 to 32, and 41 changes the
// target to 3. The three results vary separately: family 95 at revision 65 keeps target 7 while
// the other two drop to 0. An unlisted family such as 73 gives target 0 and size 0, yet still one
// engine.
TEST(ChipSelect, FamilyAndRevisionTables) {
  for (const ChipCase& c : kCases) {
    EXPECT_EQ(ChipToSCTarget(c.family, c.revision), c.target) << c.family << "/" << c.revision;
    EXPECT_EQ(ChipWavefrontSize(c.family, c.revision), c.wave) << c.family << "/" << c.revision;
    EXPECT_EQ(ChipEngineCount(c.family, c.revision), c.engines) << c.family << "/" << c.revision;
  }
}

// The index cannot be computed as target - 1. That holds for targets 1 to 9, but 10 maps to 11, 11
// to 10, 12 to 12 and 13 to 9, so the row has to be looked up.
TEST(ChipSelect, TargetToChipModel) {
  struct Case {
    uint32_t target;
    uint32_t index;
    ChipHolderKind holder;
    uint32_t flags;
  };
  constexpr uint32_t kModern = 0x1000000 | 0x8000000;
  const Case cases[] = {
      {1, 0, ChipHolderKind::Kivo, 0},         {2, 1, ChipHolderKind::Kivo, 0x2000000},
      {3, 2, ChipHolderKind::Kivo, kModern},   {4, 3, ChipHolderKind::Kivo, kModern},
      {5, 4, ChipHolderKind::Kivo, 0x2000000}, {6, 5, ChipHolderKind::Kivo, kModern},
      {7, 6, ChipHolderKind::Brolla, kModern}, {8, 7, ChipHolderKind::Brolla, kModern},
      {9, 8, ChipHolderKind::Tessmar, kModern}, {10, 11, ChipHolderKind::Tessmar, kModern},
      {11, 10, ChipHolderKind::Ondrel, kModern}, {12, 12, ChipHolderKind::Faskel, kModern},
      {13, 9, ChipHolderKind::SoftIL, 0},
  };
  for (const Case& c : cases) {
    const auto row = ChipModelForTarget(c.target);
    ASSERT_TRUE(row.has_value()) << c.target;
    EXPECT_EQ(row->index, c.index) << c.target;
    EXPECT_EQ(row->holder, c.holder) << c.target;
    EXPECT_EQ(row->flags, c.flags) << c.target;
    // Going back from the index must reach a row with the same holder, which ties the two lookups
    // together.
    const auto byIndex = ChipModelRowForIndex(c.index);
    ASSERT_TRUE(byIndex.has_value());
    EXPECT_EQ(byIndex->holder, c.holder);
  }
  // Targets on either side of 1 to 13 have no row, and neither has index 13, as the indices end at
  // 12. Callers get an empty optional and must test it before use.
  for (uint32_t target : {0u, 14u, 0xffffffffu}) EXPECT_FALSE(ChipModelForTarget(target).has_value());
  EXPECT_FALSE(ChipModelRowForIndex(13).has_value());
}

}  // namespace
}  // namespace orv::sc
