// The family's capability bitmap against its on/off lists typed out here,
// the per-shader options, the flag word, and the internal-constant slots.
#include <gtest/gtest.h>

#include <set>

#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/target/ondrel/ondrel_caps.h"

namespace orv::sc::testing {
namespace {

struct Fixture {
  TrackingClient client;
  TestParts parts;
  Compiler compiler{client.Callbacks(), 0, 0, parts};
  TestChip* Chip() { return static_cast<TestChip*>(compiler.chip); }
};

// Inclusive ranges of option numbers.
std::set<uint32_t> Expand(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  std::set<uint32_t> out;
  for (const auto& [a, b] : ranges) {
    for (uint32_t n = a; n <= b; ++n) out.insert(n);
  }
  return out;
}

TEST(OndrelCaps, BitmapFollowsTheOnAndOffLists) {
  const std::set<uint32_t> on =
      Expand({{0, 31},    {33, 79},   {81, 81},   {85, 85},   {87, 87},   {90, 90},   {94, 94},   {98, 101},
              {105, 105}, {106, 106}, {108, 108}, {111, 115}, {118, 122}, {126, 135}, {137, 137}, {138, 138},
              {146, 146}, {147, 147}, {155, 166}, {171, 181}, {183, 183}, {186, 191}, {193, 193}, {194, 194},
              {197, 197}, {198, 198}, {203, 205}, {207, 207}, {209, 213}});
  const std::set<uint32_t> off =
      Expand({{32, 32},   {80, 80},   {82, 84},   {86, 86},   {88, 89},   {91, 93},   {95, 97},   {102, 104},
              {107, 107}, {109, 110}, {116, 117}, {123, 125}, {136, 136}, {139, 145}, {148, 154}, {167, 170},
              {182, 182}, {184, 185}, {192, 192}, {195, 196}, {199, 202}, {206, 206}, {208, 208}, {214, 215}});
  ASSERT_EQ(on.size() + off.size(), 216u);
  // Whatever the bitmap held before.
  for (const bool start : {false, true}) {
    Fixture f;
    for (uint32_t n = 0; n <= kOndrelLastOption; ++n) start ? f.Chip()->HwCapSet(n) : f.Chip()->HwCapClear(n);
    ApplyOndrelCapabilities(f.Chip());
    for (uint32_t n = 0; n <= kOndrelLastOption; ++n) {
      EXPECT_EQ(f.Chip()->HwCapTest(n), on.count(n) == 1) << "option " << n;
      EXPECT_NE(on.count(n), off.count(n)) << "option " << n;
    }
    // The per-shader options come on and stay; the refused ones stay off.
    TurnOnOndrelShaderOptions(f.Chip());
    for (uint32_t n : {167u, 168u, 169u, 170u}) EXPECT_TRUE(f.Chip()->HwCapTest(n)) << n;
    for (uint32_t n : {102u, 103u, 104u, 142u, 143u, 144u}) EXPECT_FALSE(f.Chip()->HwCapTest(n)) << n;
  }
  EXPECT_EQ(kOndrelFlagWord, 0x2450925Cu);
  EXPECT_EQ(kOndrelFlagWord & 0x800u, 0u);
}

TEST(OndrelCaps, InternalConstantSlots) {
  Fixture f;
  OndrelInternalConstants slots;
  // Requests the allocator does not serve get their default.
  EXPECT_EQ(slots.Allocate(kInternalConstFloat, 0, 77, false, &f.compiler), 77);
  EXPECT_EQ(slots.Allocate(12, 1, -5, false, &f.compiler), -5);
  // K with flag 1, KI and KB share the slots 2..127 in order.
  EXPECT_EQ(slots.Allocate(kInternalConstFloat, 1, 0, false, &f.compiler), 2);
  EXPECT_EQ(slots.Allocate(kInternalConstBool, 0, 0, false, &f.compiler), 3);
  slots.Reset();
  for (int32_t expected = 2; expected <= 127; ++expected) {
    ASSERT_EQ(slots.Allocate(kInternalConstInt, 0, 0, false, &f.compiler), expected);
  }
  // The 127th request: none left.
  EXPECT_EQ(slots.Allocate(kInternalConstInt, 0, 0, true, &f.compiler), -1);
  try {
    slots.Allocate(kInternalConstInt, 0, 0, false, &f.compiler);
    ADD_FAILURE() << "no failure";
  } catch (const CompileFailure& failure) {
    EXPECT_EQ(failure.status, 10);
  }
  // A new shader frees them all.
  slots.Reset();
  EXPECT_EQ(slots.Allocate(kInternalConstInt, 0, 0, false, &f.compiler), 2);
}

}  // namespace
}  // namespace orv::sc::testing
