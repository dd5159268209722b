/*
 * Feeds single declarations, without their closing semicolon, to the constant and varying parsers
 * and checks the result and the parsed parts. Each test reuses its output variables from call to
 * call, so values left over from an earlier declaration would show up as failures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/companion/declarations.h"

namespace orv {
namespace {

TEST(ConstIntDeclaration, NameAndValue) {
  std::string name;
  int value = -1;
  EXPECT_TRUE(ParseConstIntDeclaration("const int N = 3", name, value));
  EXPECT_EQ(name, "N");
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(ParseConstIntDeclaration("  const int M=7", name, value));
  EXPECT_EQ(name, "M");
  EXPECT_EQ(value, 7);
  // Without "=" the value is defined (0) rather than left unset.
  value = 55;
  EXPECT_TRUE(ParseConstIntDeclaration("const int K", name, value));
  EXPECT_EQ(name, "K");
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(ParseConstIntDeclaration("const float F = 1.0", name, value));
  // The parenthesis makes this a function, so the "= 1" after it must not turn f into a constant.
  EXPECT_FALSE(ParseConstIntDeclaration("const int f(int a) = 1", name, value));
  EXPECT_FALSE(ParseConstIntDeclaration("int N = 3", name, value));
  EXPECT_FALSE(ParseConstIntDeclaration(nullptr, name, value));
  // The last accepted name was "K", so the empty string shows that refused declarations do not
  // leave an old name behind.
  EXPECT_EQ(name, "");
}

TEST(VaryingDeclaration, KeywordsByStage) {
  VaryingDeclaration d;
  // varying always; in only for a fragment shader's inputs; out only for a
  // vertex shader's outputs; inout never.
  EXPECT_TRUE(ParseVaryingDeclaration("varying vec2 uv", true, true, d));
  EXPECT_TRUE(ParseVaryingDeclaration("varying vec2 uv", false, false, d));
  EXPECT_TRUE(ParseVaryingDeclaration("in vec2 uv", true, true, d));
  EXPECT_EQ(d.keyword, VaryingKeyword::In);
  EXPECT_FALSE(ParseVaryingDeclaration("in vec2 uv", true, false, d));
  EXPECT_FALSE(ParseVaryingDeclaration("in vec2 uv", false, true, d));
  EXPECT_TRUE(ParseVaryingDeclaration("out vec3 n", true, false, d));
  EXPECT_EQ(d.keyword, VaryingKeyword::Out);
  EXPECT_FALSE(ParseVaryingDeclaration("out vec3 n", true, true, d));
  EXPECT_FALSE(ParseVaryingDeclaration("inout vec3 n", true, true, d));
  EXPECT_FALSE(ParseVaryingDeclaration("inout vec3 n", true, false, d));
  EXPECT_FALSE(ParseVaryingDeclaration("uniform vec2 uv", true, true, d));
  // This "in" belongs to a parameter list and must not be taken for an interface variable.
  EXPECT_FALSE(ParseVaryingDeclaration("vec2 f(in vec2 a)", true, true, d));
  EXPECT_FALSE(ParseVaryingDeclaration("", true, true, d));
  EXPECT_FALSE(ParseVaryingDeclaration("varying vec2", true, true, d));
}

TEST(VaryingDeclaration, PrecisionQualifiersNamesAndArrays) {
  VaryingDeclaration d;
  ASSERT_TRUE(ParseVaryingDeclaration("flat centroid in mediump vec4 a, b [ 4 ], c[N]", true, true, d));
  EXPECT_EQ(d.precision, "mediump");
  EXPECT_EQ(d.type, "vec4");
  EXPECT_EQ(d.names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(d.arraySizeTexts, (std::vector<std::string>{"", "4", "N"}));
  // Only literal sizes become numbers: c[N] gets 0 just like the plain a, and its size text "N" is
  // what tells the two apart.
  EXPECT_EQ(d.arraySizes, (std::vector<int>{0, 4, 0}));
  // "flat " takes 5 characters and "centroid " 9, so "in" starts at 14.
  EXPECT_EQ(d.keywordOffset, 14u);
  // Reuses d on purpose: the "mediump" of the previous declaration must be gone.
  ASSERT_TRUE(ParseVaryingDeclaration("varying vec4 c", true, true, d));
  EXPECT_EQ(d.precision, "");
  EXPECT_EQ(d.type, "vec4");
}

}  // namespace
}  // namespace orv
