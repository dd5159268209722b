/*
 * Fixes the exact results of the text scanning helpers with small literal inputs. The cases
 * concentrate on the edges: unterminated comments, null and empty text, missing version
 * directives, numbers beyond the int range, and runs of delimiters. Callers depend on these
 * details, so a changed expectation here means changed behaviour for them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "analysis/companion/text_scan.h"

namespace orv {
namespace {

TEST(StripComments, LineAndBlockComments) {
  // The line feed after a line comment stays, so declarations never join a
  // #version line.
  EXPECT_EQ(StripComments("#version 150 // core?\nvarying vec2 uv;", false), "#version 150 \nvarying vec2 uv;");
  // The line feed inside the block comment goes with it, and the blanks on either side both stay.
  EXPECT_EQ(StripComments("a /* x\ny */ b", false), "a  b");
  EXPECT_EQ(StripComments("a // to the end", false), "a ");
  EXPECT_EQ(StripComments("a /* open", false), "a ");
  EXPECT_EQ(StripComments("a / b", false), "a / b");
  EXPECT_EQ(StripComments("a\r\nb", false), "a\r\nb");
  EXPECT_EQ(StripComments("a\r\nb", true), "a\nb");
  EXPECT_EQ(StripComments(nullptr, false), "");
}

TEST(VersionDirective, NumberAndProfile) {
  int version = 0;
  // The non-empty start value shows that a failed parse still clears the profile and sets version
  // 130.
  std::string profile = "x";
  EXPECT_FALSE(ParseVersionDirective("void main(){}", version, profile));
  EXPECT_EQ(version, 130);
  EXPECT_EQ(profile, "");
  EXPECT_TRUE(ParseVersionDirective("#version 150 core\nvoid main(){}", version, profile));
  EXPECT_EQ(version, 150);
  EXPECT_EQ(profile, "core");
  EXPECT_TRUE(ParseVersionDirective("#version 120\r\n", version, profile));
  EXPECT_EQ(version, 120);
  EXPECT_EQ(profile, "");
  EXPECT_TRUE(ParseVersionDirective("#version 330", version, profile));
  EXPECT_EQ(version, 330);
  EXPECT_TRUE(ParseVersionDirective("#version 99999999999999999999", version, profile));
  EXPECT_EQ(version, INT_MAX);
}

TEST(VersionDirective, RemovedToLineEnd) {
  EXPECT_EQ(RemoveVersionDirectives("#version 150 core\nvarying vec2 uv;\n#version 120"), "\nvarying vec2 uv;\n");
  // Removal needs no blank after "#version" and works in mid-line; a lone carriage return also
  // ends the line.
  EXPECT_EQ(RemoveVersionDirectives("a#versionb\rc"), "a\rc");
}

TEST(TextScan, TrimSplitAndDecimal) {
  EXPECT_EQ(TrimString(" \t\f x y \r\n"), "x y");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x "), "  x");
  std::vector<std::string> pieces;
  // Leading, doubled and mixed delimiters must not yield empty pieces.
  SplitString(";;a;b{{c;", pieces, ";{");
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c"}));
  pieces.clear();
  SplitString("", pieces, ";");
  EXPECT_TRUE(pieces.empty());
  EXPECT_EQ(DecimalValue(" -12x"), -12);
  // Text without leading digits reads as 0.
  EXPECT_EQ(DecimalValue("N]"), 0);
  EXPECT_EQ(DecimalValue("-99999999999999"), INT_MIN);
}

TEST(TextScan, SkipBlanksAndTokens) {
  const char* cursor = "  word next";
  char last = 0;
  SkipBlanks(cursor, last);
  EXPECT_EQ(last, ' ');
  SkipToken(cursor, last);
  EXPECT_EQ(last, 'd');
  EXPECT_STREQ(cursor, " next");
}

}  // namespace
}  // namespace orv
