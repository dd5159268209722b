// The records the IL tools share with the back-end objects.
#include <gtest/gtest.h>

#include "gl/backend/literal_declaration.h"
#include "gl/backend/stage_resource_map.h"

namespace orv::backend {
namespace {

// The two array words are skipped because their content is checked through ArrayEntry. Every other
// word starts at -1, except the limit word at 31.
TEST(StageResourceMap, FreshMapIsUnassigned) {
  StageResourceMap m;
  for (int n = 0; n < StageResourceMap::kWordCount; ++n) {
    if (n == StageResourceMap::kFirstArrayWord || n == StageResourceMap::kSecondArrayWord) continue;
    EXPECT_EQ(m.Word(n), n == StageResourceMap::kLimitWord ? 31 : -1) << n;
  }
  ASSERT_EQ(m.firstArray.size(), 16u);
  ASSERT_EQ(m.secondArray.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.ArrayEntry(22, i), -1);
  // Entry 16 is one past the last, and must answer -1 instead of reading beyond the array.
  EXPECT_EQ(m.ArrayEntry(22, 16), -1);
  EXPECT_EQ(m.ArrayEntry(7, 0), -1) << "word 7 holds no array";
}

// Changing a after the copies shows that b and c share no storage with it. c starts with an entry
// of its own, which Assign must replace with a's -1, and self-assignment must keep the arrays.
TEST(StageResourceMap, CopyAndAssignOwnTheirArrays) {
  StageResourceMap a;
  a.SetWord(19, 4);
  a.firstArray[3] = 9;
  StageResourceMap b;
  b.CopyFrom(a);
  StageResourceMap c;
  c.secondArray[0] = 5;
  c.Assign(a);
  a.firstArray[3] = 1;
  for (const StageResourceMap* m : {&b, &c}) {
    EXPECT_EQ(m->Word(19), 4);
    EXPECT_EQ(m->firstArray[3], 9);
    EXPECT_EQ(m->secondArray[0], -1);
  }
  c.Assign(c);
  EXPECT_EQ(c.firstArray[3], 9);
}

// Word 2 keeps its earlier 42 and the numbering continues around it, while word 25 loses its 7.
TEST(StageResourceMap, FragmentOnlyDefaults) {
  StageResourceMap m;
  m.SetWord(2, 42);
  m.SetWord(25, 7);
  m.SetFragmentOnlyDefaults();
  const int32_t lead[8] = {0, 1, 42, 2, 3, 4, 5, 6};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(m.Word(n), lead[n]) << n;
  EXPECT_EQ(m.Word(18), -1) << "untouched";
  EXPECT_EQ(m.Word(19), 2);
  EXPECT_EQ(m.Word(20), 3);
  EXPECT_EQ(m.Word(21), 6);
  EXPECT_EQ(m.Word(25), 31);
}

// Thirteen 4-byte words make 52 bytes, so an added field or padding fails here.
TEST(LiteralDeclaration, ThirteenWordsZeroed) {
  LiteralDeclaration d;
  EXPECT_EQ(sizeof(d), 52u);
  EXPECT_EQ(d.kind, 0);
  EXPECT_EQ(d.value[3], 0u);
  EXPECT_EQ(d.columnCount, 0);
}

}  // namespace
}  // namespace orv::backend
