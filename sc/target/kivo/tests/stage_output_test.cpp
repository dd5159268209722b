// ALU packing average, occupancy hint and geometry word flags of the stage
// output record.
#include <gtest/gtest.h>

#include "sc/target/kivo/stage_output.h"

namespace orv::sc {
namespace {

TEST(StageOutput, AluPackingAverage) {
  const uint32_t none[5] = {};
  EXPECT_EQ(AluPackingAverage(none), 0.0f);
  const uint32_t mixed[5] = {1, 0, 0, 0, 1};  // one group of 1, one of 5
  EXPECT_EQ(AluPackingAverage(mixed), 3.0f);
  // Counts are unsigned: the largest do not turn the total negative.
  const uint32_t huge[5] = {0, 0, 0, 0xFFFFFFFFu, 0};
  EXPECT_EQ(AluPackingAverage(huge), 4.0f);
}

TEST(StageOutput, OccupancyHintWithKivoParameters) {
  const struct {
    float average;
    int32_t first, second, clauses;
    float hint;
  } cases[] = {
      {4.5f, 10, 40, 2, 0.5f},
      {4.0f, 10, 40, 2, 0.0f},  // packing must exceed four per group
      {0.0f, 10, 40, 2, 0.0f},  // no ALU groups
      {5.0f, 1, 40, 2, 0.0f},   // first count below its minimum
      {5.0f, 10, 7, 2, 0.0f},   // second count below its minimum
      {5.0f, 10, 30, 1, 0.0f},  // second / (4 x first) is 0.75: past the positive tolerance
      {5.0f, 10, 70, 1, 0.0f},  // 1.75: at the negative tolerance
      {5.0f, 10, 68, 1, 1.0f / 15.0f},  // 1.7: just inside it
      {5.0f, 10, 40, 20, 0.0f}, // too few per clause
      {4.5f, 10, 40, 0, 0.0f},  // no clauses: no division by zero
      {4.5f, 0, 40, 2, 0.0f},
  };
  for (const auto& k : cases) {
    EXPECT_NEAR(ComputeOccupancyHint(kKivoOccupancyHint, k.average, k.first, k.second, k.clauses), k.hint, 1e-5f)
        << k.average << " " << k.first << " " << k.second << " " << k.clauses;
  }
  // A zero first count is guarded even when the chip's minimum would let it through.
  OccupancyHintParams loose = kKivoOccupancyHint;
  loose.minFirstCount = 0;
  EXPECT_EQ(ComputeOccupancyHint(loose, 4.5f, 0, 40, 2), 0.0f);
}

TEST(StageOutput, GeometryWordFlags) {
  EXPECT_EQ(PackGeometryWordFlags(0x7FF), 0x07FF0000u);
  EXPECT_EQ(PackGeometryWordFlags(0x503), 0x05030000u);
  EXPECT_EQ(PackGeometryWordFlags(0xFFFFF800u), 0u);
}

}  // namespace
}  // namespace orv::sc
