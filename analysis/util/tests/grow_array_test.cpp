/*
 * Checks the growable arrays of plain items, fixed-size records and strings, mainly for capacity
 * growth, exact reservation, default contents and pushes of an array's own elements. The growth
 * tests push 2048 items and compare the sequence of capacities seen with one written out by hand.
 * The remaining tests cover copies, moves, nested string arrays and the per-slot source record.
 */
#include "analysis/util/grow_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "analysis/util/string_array.h"

namespace orv {
namespace {

// One step at a time up to 16, doubling up to 512, then steps of 512. This is the rule that string
// pushes get from NextArrayCapacity, so a change there must be repeated here.
std::vector<std::uint32_t> ExpectedCapacities() {
  std::vector<std::uint32_t> caps;
  for (std::uint32_t c = 0; c <= 16; ++c) caps.push_back(c);
  for (std::uint32_t c = 32; c <= 512; c *= 2) caps.push_back(c);
  caps.push_back(1024);
  caps.push_back(1536);
  caps.push_back(2048);
  return caps;
}

// Records the starting capacity and then each new value after a push. Pushes that fit add nothing,
// so the result holds one entry per growth step and can be compared with the expected list
// directly.
template <typename PushFn, typename CapFn>
std::vector<std::uint32_t> ObservedCapacities(PushFn push, CapFn capacity, std::uint32_t pushes) {
  std::vector<std::uint32_t> caps{capacity()};
  for (std::uint32_t i = 0; i < pushes; ++i) {
    push(i);
    if (capacity() != caps.back()) caps.push_back(capacity());
  }
  return caps;
}

TEST(GrowArrayTest, StringArrayPushGrowthRule) {
  StringArray a;
  const auto caps = ObservedCapacities(
      [&](std::uint32_t i) { a.PushCStr(std::to_string(i).c_str()); }, [&] { return a.Capacity(); }, 2048);
  EXPECT_EQ(caps, ExpectedCapacities());
  ASSERT_EQ(a.Count(), 2048u);
  EXPECT_STREQ(a[0].CStr(), "0");
  EXPECT_STREQ(a[2047].CStr(), "2047");
}

TEST(GrowArrayTest, IntArrayPushGrowthRule) {
  IntArray a;
  const auto caps = ObservedCapacities(
      [&](std::uint32_t i) { a.Push(static_cast<std::int32_t>(i) * 3); }, [&] { return a.Capacity(); }, 2048);
  EXPECT_EQ(caps, ExpectedCapacities());
  for (std::uint32_t i = 0; i < a.Count(); ++i) ASSERT_EQ(a[i], static_cast<std::int32_t>(i) * 3);
}

TEST(GrowArrayTest, ReserveIsExactAndKeepsItems) {
  UIntArray a;
  a.Push(5);
  a.Push(6);
  a.Reserve(37);
  EXPECT_EQ(a.Capacity(), 37u);
  EXPECT_EQ(a.Count(), 2u);
  EXPECT_EQ(a[1], 6u);
  a.Reserve(3);  // never shrinks
  EXPECT_EQ(a.Capacity(), 37u);
  // The limit itself is already refused, and the failed call must leave capacity and items alone.
  EXPECT_THROW(a.Reserve(kMaxArrayItems), std::bad_alloc);
  EXPECT_EQ(a.Capacity(), 37u);
}

TEST(GrowArrayTest, InitSizedGivesZeroItems) {
  PointerArray p;
  p.InitSized(5);
  ASSERT_EQ(p.Count(), 5u);
  for (void* item : p) EXPECT_EQ(item, nullptr);
  IntArray i;
  i.InitSized(0);
  EXPECT_EQ(i.Count(), 0u);
}

TEST(GrowArrayTest, RecordArraysStartFromTheirWords) {
  ConstRecordArray c;
  c.PushDefault();
  // Defaults are compared word by word, since these records do not all start as zeros; the last
  // word is the bit pattern of 1.0f.
  const WordRecord<7> constInit = {1, 0, 0, 0, 0, 0, 0x3f800000u};
  EXPECT_EQ(c[0], constInit);
  float one;
  std::memcpy(&one, &c[0][6], 4);
  EXPECT_EQ(one, 1.0f);

  FixedRecordArray28 f;
  // Resizing inside reserved storage must still give new items their starting words.
  f.Reserve(4);
  f.Resize(3);
  EXPECT_EQ(f[2], (WordRecord<7>{0, 0, 0, 0, 1, 2, 3}));
  ScalarConstRecordArray s;
  s.PushDefault();
  EXPECT_EQ(s[0], (WordRecord<6>{1, 0, 4, 0, 4, 0}));
  FixedRecordArray20 t;
  // An explicit value must survive next to a default one, so only the new item gets the starting
  // words.
  t.Push({9, 9, 9, 9, 9});
  t.PushDefault();
  EXPECT_EQ(t[0][0], 9u);
  EXPECT_EQ(t[1], (WordRecord<5>{2, 0, 0, 0, 0}));
  ConstRecordArray32 c32;
  c32.PushDefault();
  EXPECT_EQ(c32[0][7], 0x3f800000u);
  FixedRecordArray52 f52;
  f52.PushDefault();
  EXPECT_EQ(f52[0], WordRecord<13>{});
}

TEST(GrowArrayTest, PushOfOwnElementSurvivesGrowth) {
  FixedRecordArray20 a;
  a.Push({1, 2, 3, 4, 5});
  // The argument refers into the block being replaced, so the value has to be saved before the old
  // block goes away. With 41 items the capacity climbs one by one to 16, then to 32 and 64.
  for (int i = 0; i < 40; ++i) a.Push(a[0]);  // grows several times
  EXPECT_EQ(a[40], (WordRecord<5>{1, 2, 3, 4, 5}));
}

TEST(GrowArrayTest, CopyAndMove) {
  IntArray a;
  for (int i = 0; i < 20; ++i) a.Push(i);
  IntArray b(a);
  IntArray c(std::move(a));
  EXPECT_EQ(b.Count(), 20u);
  EXPECT_EQ(c[19], 19);
  EXPECT_EQ(a.Count(), 0u);  // NOLINT(bugprone-use-after-move)
  b = c;
  EXPECT_EQ(b[10], 10);
}

TEST(StringArrayTest, ReserveCopiesAndPushCopiesOwnElement) {
  StringArray a;
  a.PushCStr("first");
  // Capacity is 1 here, so this push has to grow, and the next one grows again from 2 to 3.
  a.Push(a[0]);  // storage is replaced while the source lives in it
  a.Push(a[1]);
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_STREQ(a[2].CStr(), "first");
  a.Reserve(10);
  EXPECT_EQ(a.Capacity(), 10u);
  EXPECT_STREQ(a[0].CStr(), "first");
  // The copy owns its own strings, so freeing the source must not disturb it.
  StringArray b(a);
  a.Free();
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_STREQ(b[1].CStr(), "first");
}

TEST(StringArrayListTest, ResizeGrowsAndShrinksExactly) {
  StringArrayList list;
  list.InitSized(2);
  EXPECT_EQ(list.Count(), 2u);
  list[0].PushCStr("a");
  list[1].PushCStr("b");
  list.Resize(3);
  EXPECT_EQ(list.Capacity(), 4u);  // max(2 x 2, 3)
  EXPECT_EQ(list[2].Count(), 0u);
  EXPECT_STREQ(list[1][0].CStr(), "b");
  // Shrinking reallocates to exactly one item instead of keeping the capacity of 4.
  list.Resize(1);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Capacity(), 1u);
  EXPECT_STREQ(list[0][0].CStr(), "a");
  list.Resize(0);
  EXPECT_EQ(list.Count(), 0u);
  // Growing again from no storage must give an empty array, not the earlier "a".
  list.Resize(1);
  EXPECT_EQ(list[0].Count(), 0u);
}

TEST(ProgramSourcesTest, InitAndDestroy) {
  ProgramSources p;
  p.Init();
  // Fills one slot after Init so that Destroy has both a count and nested storage to clear.
  p.slots[ProgramSources::kVertexSlot].shaderCount = 1;
  p.slots[ProgramSources::kVertexSlot].sources.InitSized(1);
  p.slots[ProgramSources::kVertexSlot].sources[0].PushCStr("void main(){}");
  p.Destroy();
  for (const auto& slot : p.slots) {
    EXPECT_EQ(slot.shaderCount, 0);
    EXPECT_EQ(slot.sources.Count(), 0u);
  }
}

}  // namespace
}  // namespace orv
