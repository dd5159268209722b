/*
 * Pins down a growable C string whose length includes the terminating NUL, so that a string with
 * no storage has length 0 and an empty text has length 1. The tests follow capacity through
 * appends and resizes, then cover comparison, self-referencing appends and assignments, copies and
 * moves.
 */
#include "analysis/util/grow_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orv {
namespace {

TEST(GrowStringTest, AppendCountsNulAndGrowsBySixteen) {
  GrowString s;
  EXPECT_EQ(s.CStr(), nullptr);
  EXPECT_EQ(s.Length(), 0u);
  s.Append("ab");
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.Capacity(), 16u);
  // The second append overwrites the old NUL, so the length rises by two, from 3 to 5.
  s.Append("cd");
  EXPECT_STREQ(s.CStr(), "abcd");
  EXPECT_EQ(s.Length(), 5u);
  EXPECT_EQ(s.Capacity(), 16u);
  s.Append(nullptr);
  EXPECT_STREQ(s.CStr(), "abcd");
  s.Append("");
  EXPECT_EQ(s.Length(), 5u);
}

TEST(GrowStringTest, GrowthDoublesCapacity) {
  GrowString s("0123456789abcd");  // length 15, capacity 16
  ASSERT_EQ(s.Capacity(), 16u);
  // 14 + 5 characters and a NUL need 20, which the doubled capacity of 32 covers.
  s.Append("efghi");  // length 20
  EXPECT_EQ(s.Length(), 20u);
  EXPECT_EQ(s.Capacity(), 32u);
  std::string big(100, 'x');
  // Now 19 + 100 + 1 = 120 are needed and doubling gives only 64, so the need is rounded up to the
  // next multiple of 16, 128.
  s.Append(big.c_str());  // 119 > 64: exact request rounded to 16
  EXPECT_EQ(s.Length(), 120u);
  EXPECT_EQ(s.Capacity(), 128u);
}

TEST(GrowStringTest, ShrinkingResizeIsExactAndTerminated) {
  GrowString s("hello world");
  // Six bytes would hold "hello" and the space; the last one must become the NUL.
  s.Resize(6);
  EXPECT_EQ(s.Capacity(), 6u);
  EXPECT_EQ(s.Length(), 6u);
  EXPECT_STREQ(s.CStr(), "hello");  // the cut lands on the NUL
  s.Append("!");
  EXPECT_STREQ(s.CStr(), "hello!");
  s.Resize(0);
  EXPECT_EQ(s.CStr(), nullptr);
  EXPECT_EQ(s.Capacity(), 0u);  // no block left behind (ASan leak check)
}

TEST(GrowStringTest, GrowingResizeExposesNuls) {
  GrowString s("ab");
  s.Resize(10);
  EXPECT_EQ(s.Length(), 10u);
  EXPECT_EQ(s.CStr()[9], '\0');
  EXPECT_STREQ(s.CStr(), "ab");
}

TEST(GrowStringTest, AssignConcatEquals) {
  GrowString a("left");
  GrowString b("right");
  GrowString c = GrowString::Concat(a, b);
  EXPECT_STREQ(c.CStr(), "leftright");
  a.Assign(b);
  EXPECT_TRUE(GrowString::Equals(a, b));
  a.AssignCStr("x");
  EXPECT_FALSE(GrowString::Equals(a, b));
  GrowString empty1, empty2;
  EXPECT_TRUE(GrowString::Equals(empty1, empty2));
  GrowString emptyText("");
  // No storage and an empty text compare equal although their lengths are 0 and 1.
  EXPECT_TRUE(GrowString::Equals(empty1, emptyText));
  EXPECT_EQ(emptyText.Length(), 1u);  // "" is one NUL, not empty
  EXPECT_FALSE(GrowString::Equals(empty1, a));
  c.Free();
  EXPECT_EQ(c.Length(), 0u);
  EXPECT_EQ(c.Capacity(), 0u);
  EXPECT_EQ(&a.AppendCStr("y").AppendCStr("z"), &a);
  EXPECT_STREQ(a.CStr(), "xyz");
}

TEST(GrowStringTest, SelfAppendAndSelfAssignKeepText) {
  GrowString s("abcdefghij");  // capacity 16; self-append must grow
  s.AppendString(s);
  EXPECT_STREQ(s.CStr(), "abcdefghijabcdefghij");
  // The source is the tail "fghij" of the string itself, and its NUL is where the first new
  // character goes, so the length must be known before copying.
  s.Append(s.CStr() + 15);
  EXPECT_STREQ(s.CStr(), "abcdefghijabcdefghijfghij");
  s.Assign(s);
  EXPECT_STREQ(s.CStr(), "abcdefghijabcdefghijfghij");
  // Source and destination share one buffer, so the old text cannot be dropped before the tail is
  // saved.
  s.AssignCStr(s.CStr() + 20);
  EXPECT_STREQ(s.CStr(), "fghij");
}

TEST(GrowStringTest, CopyAndMove) {
  GrowString a("text");
  GrowString b(a);
  GrowString c(std::move(a));
  EXPECT_STREQ(b.CStr(), "text");
  EXPECT_STREQ(c.CStr(), "text");
  EXPECT_EQ(a.CStr(), nullptr);  // NOLINT(bugprone-use-after-move)
  b = c;
  c = GrowString("other");
  EXPECT_STREQ(b.CStr(), "text");
  EXPECT_STREQ(c.CStr(), "other");
}

}  // namespace
}  // namespace orv
