/*
 * Checks how a shader output's usage and index map to an output slot, and which usages are stored
 * as bytes instead of floats.
 */
#include "driver/gsl/svp_output_slots.h"

#include <gtest/gtest.h>

namespace orv::gsl {
namespace {

TEST(SvpOutputSlotsTest, SlotByUsageAndIndex) {
  struct Case {
    uint32_t usage, index, slot;
  };
  // Generic outputs fill slots 6 to 13, then skip 14 and 15, which fog and point size use: index 7
  // gives 13 and index 8 gives 16. Index 0xFFFFFFFA plus 6 would wrap to slot 0 in 32 bits, so it
  // has to be rejected before the sum is trusted.
  const Case cases[] = {
      {kSvpUsagePosition, 0, 0},   {kSvpUsagePosition, 3, 3},   {kSvpUsagePointSize, 0, 15},
      {kSvpUsagePointSize, 9, 15}, {kSvpUsageColor, 0, 2},      {kSvpUsageColor, 1, 3},
      {kSvpUsageBackColor, 0, 4},  {kSvpUsageBackColor, 1, 5},  {kSvpUsageFog, 0, 14},
      {kSvpUsageCoverage, 2, 8},   {kSvpUsageGeneric, 0, 6},    {kSvpUsageGeneric, 7, 13},
      {kSvpUsageGeneric, 8, 16},   {kSvpUsageGeneric, 21, 29},  {kSvpUsageGenericAlias, 0, 6},
      {kSvpUsageGenericAlias, 8, 16},
      // Past the 32-entry tables, or no usage: left out.
      {kSvpUsageGeneric, 23, 31}, {kSvpUsageGeneric, 24, kSvpNoOutputSlot},    {kSvpUsageGeneric, 0xFFFF, kSvpNoOutputSlot},
      {kSvpUsagePosition, 32, kSvpNoOutputSlot},     {kSvpUsageCoverage, 26, kSvpNoOutputSlot},
      {kSvpUsageGeneric, 0xFFFFFFFA, kSvpNoOutputSlot}, {8, 0, kSvpNoOutputSlot},
  };
  for (const Case& c : cases) EXPECT_EQ(SvpOutputSlot(c.usage, c.index), c.slot) << c.usage << " " << c.index;
}

TEST(SvpOutputSlotsTest, ColoursAreBytes) {
  for (uint32_t type = 0; type < 8; ++type) {
    const bool colour = type == kSvpUsageColor || type == kSvpUsageBackColor;
    EXPECT_EQ(SvpOutputKindOf(type), colour ? kSvpOutputBytes : kSvpOutputFloats) << type;
  }
}

}  // namespace
}  // namespace orv::gsl
