/*
 * Tests the process-wide text sink through its call order: TextSinkBegin, the appends, then
 * TextSinkEnd. A table checks the text kept, the size reported and the fit result; separate tests
 * cover sizes below 1, null arguments, the callback forms and the two-pass use. The sink is shared
 * state, so one run must end before the next begins.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/output/sink.h"

namespace orv {
namespace {

struct SinkCase {
  const char* name;
  int bufferSize;
  std::vector<std::string> appends;
  std::string expectText;
  int expectSize;
  int expectResult;
};

class TextSinkCases : public ::testing::TestWithParam<SinkCase> {};

TEST_P(TextSinkCases, FillsCountsAndReports) {
  const SinkCase& c = GetParam();
  // Guard bytes on both sides catch any write outside the caller's buffer.
  std::vector<char> storage(static_cast<size_t>(c.bufferSize) + 16, '#');
  // Of the 16 extra bytes, 8 lie before the buffer and 8 after it.
  char* buffer = storage.data() + 8;
  TextSinkBegin(buffer, c.bufferSize);
  for (const auto& a : c.appends) TextSinkAppend(a.c_str());
  // A value the sink cannot report, since the needed size is at least 1.
  int size = -7;
  EXPECT_EQ(TextSinkEnd(&size), c.expectResult);
  EXPECT_EQ(size, c.expectSize);
  EXPECT_EQ(std::string(buffer), c.expectText);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(storage[i], '#');
  for (size_t i = 8 + c.bufferSize; i < storage.size(); ++i) EXPECT_EQ(storage[i], '#');
}

// In ThreeTimesThreeInFive the room is 5 - 1 = 4 characters: "abc" takes three, one letter of
// "def" fits and "ghi" is only counted. The needed size is 9 + 1 = 10, so the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TextSinkCases,
    ::testing::Values(
        SinkCase{"NineInTen", 10, {"123456789"}, "123456789", 10, 1},
        SinkCase{"TenInTen", 10, {"1234567890"}, "123456789", 11, 0},
        SinkCase{"ThreeTimesThreeInFive", 5, {"abc", "def", "ghi"}, "abcd", 10, 0},
        SinkCase{"CapacityOne", 1, {"hello"}, "", 6, 0},
        SinkCase{"EmptyText", 1, {}, "", 1, 1},
        SinkCase{"ExactFitAcrossAppends", 7, {"abc", "def"}, "abcdef", 7, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextSink, BelowOneCountsWithoutWriting) {
  for (int size : {0, -1, -100}) {
    char guard[4] = {'#', '#', '#', '#'};
    // Starting in the middle lets the guard catch a terminator written at index size - 1, which is
    // -1 or -2 for the first two sizes.
    TextSinkBegin(guard + 2, size);
    TextSinkAppend("abc");
    int needed = 0;
    EXPECT_EQ(TextSinkEnd(&needed), 0);
    EXPECT_EQ(needed, 4);
    for (char c : guard) EXPECT_EQ(c, '#');
  }
}

TEST(TextSink, NullBufferAndNullTextAreHarmless) {
  TextSinkBegin(nullptr, 50);
  TextSinkAppend("abc");
  TextSinkAppend(nullptr);
  int needed = 0;
  EXPECT_EQ(TextSinkEnd(&needed), 0);
  EXPECT_EQ(needed, 4);
}

TEST(TextSink, CallbacksAppendOnlyTheText) {
  char buffer[32];
  TextSinkBegin(buffer, sizeof buffer);
  EXPECT_EQ(TextSinkCallback(nullptr, "cs", "one ", nullptr), 4);
  TextSinkLine(nullptr, "pre", "two\n", 0);
  EXPECT_EQ(TextSinkCallback(nullptr, "", nullptr, nullptr), 0);
  int needed = 0;
  EXPECT_EQ(TextSinkEnd(&needed), 1);
  EXPECT_STREQ(buffer, "one two\n");
  // Tag and prefix are not counted: 4 + 4 characters plus the NUL make 9.
  EXPECT_EQ(needed, 9);
}

// The size protocol end to end: a first pass with capacity 1 learns the size,
// a second pass with exactly that size gets everything.
TEST(TextSink, SecondPassWithReportedSizeFits) {
  const char* pieces[] = {"first line\n", "second\n", "x"};
  // The non-zero start value proves that the NUL was really written.
  char one[1] = {'z'};
  TextSinkBegin(one, 1);
  for (const char* p : pieces) TextSinkAppend(p);
  int needed = 0;
  ASSERT_EQ(TextSinkEnd(&needed), 0);
  EXPECT_EQ(one[0], '\0');
  // The pieces have 11 + 7 + 1 = 19 characters, so needed is 20 with the NUL.
  std::vector<char> buffer(static_cast<size_t>(needed));
  TextSinkBegin(buffer.data(), needed);
  for (const char* p : pieces) TextSinkAppend(p);
  int again = 0;
  EXPECT_EQ(TextSinkEnd(&again), 1);
  EXPECT_EQ(again, needed);
  EXPECT_STREQ(buffer.data(), "first line\nsecond\nx");
}

}  // namespace
}  // namespace orv
