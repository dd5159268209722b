/*
 * Reads the objects that the Startup accessors return without setting anything up first, so each
 * expectation is about the state they are built in. The second test takes kStateRangeTable as
 * plain data and checks it by counts, by steps between neighbouring rows and by a few single
 * entries.
 */
#include <gtest/gtest.h>

#include "driver/gsl/startup_objects.h"
#include "driver/gsl/state_validator.h"

namespace orv::gsl {
namespace {

TEST(StartupObjectsTest, BuiltAtLoad) {
  EXPECT_TRUE(StartupTextRecord().text.Empty());
  // The OR of the two words is zero only if both are.
  EXPECT_EQ(StartupTextRecord().words[0] | StartupTextRecord().words[1], 0u);

  const iol::Nexl& nexl = StartupNexl();
  EXPECT_NE(nexl.lock, nullptr);
  EXPECT_EQ(nexl.word, 0u);
  for (const iol::Nexl::Slot& slot : nexl.slots) EXPECT_EQ(slot.id, -1);

  EXPECT_EQ(StartupHeapBlocks().head, nullptr);
  EXPECT_EQ(StartupCmdBufInfo().last, 1u);
  EXPECT_EQ(StartupCmdBufInfo().buffers[7].words[15], 0u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(StartupPointerArray(i).Count(), 0u);
    EXPECT_EQ(StartupPointerArray(i).Data(), nullptr);
  }
  for (const auto& entry : StartupStageSlots().wide) EXPECT_EQ(std::count(entry.begin(), entry.end(), 0), 72);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const ProxyMemObject& proxy = StartupProxyMemObject(i);
    EXPECT_EQ(proxy.Descriptor(), kDefaultCreationDescriptor);
    EXPECT_EQ(proxy.ExtraSurfaces().length, 0u);
  }
  // The loop above would also pass if both indexes led to one object, so the addresses are
  // compared as well.
  EXPECT_NE(&StartupProxyMemObject(0), &StartupProxyMemObject(1));
  const ValidationEntryRecord& full = StartupValidationEntry(kValidationFull);
  const ValidationEntryRecord& basic = StartupValidationEntry(kValidationBasic);
  EXPECT_EQ(full.entry, &ValidateFull);
  EXPECT_EQ(basic.entry, &ValidateBasic);
  for (const ValidationEntryRecord* record : {&full, &basic})
    EXPECT_EQ(std::count(std::begin(record->words), std::end(record->words), 0u), 3);
}

TEST(StartupObjectsTest, StateRangeTable) {
  EXPECT_EQ(kStateRangeTable.scalars[0], 192u);
  EXPECT_EQ(kStateRangeTable.scalars[1], 256u);
  std::uint32_t none = 0;
  for (const auto& row : kStateRangeTable.ranges) {
    for (const StateRange& r : row) none += r.first == 0xffffffffu;
  }
  // The sum is 42 entries whose first is 0xffffffff.
  EXPECT_EQ(none, 9u + 4 + 3 * 7 + 2 * 4);
  // Rows 1 to 6 step columns 2, 4, 5 and 9.
  const std::pair<std::uint32_t, std::uint32_t> steps[] = {{2, 384}, {4, 512}, {5, 256}, {9, 1024}};
  for (auto [column, step] : steps) {
    // Starts at row 2 because each row is compared with the one before it, and row 0 is outside
    // the stepping. In column 2, for example, row 2 begins 384 after row 1.
    for (std::uint32_t row = 2; row < kStateRangeRows; ++row) {
      EXPECT_EQ(kStateRangeTable.ranges[row][column].first, kStateRangeTable.ranges[row - 1][column].first + step);
      EXPECT_EQ(kStateRangeTable.ranges[row][column].count, step);
    }
  }
  EXPECT_EQ(kStateRangeTable.ranges[0][10].first, 192u);
  EXPECT_EQ(kStateRangeTable.ranges[6][3].first, 32768u);
}

}  // namespace
}  // namespace orv::gsl
