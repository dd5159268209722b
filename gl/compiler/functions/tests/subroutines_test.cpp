// The subroutine record: repeated type declarations, lookups by type name,
// by implementing function and by uniform.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gl/compiler/functions/subroutines.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

// Fills one record with hand-made types, two of them sharing the name "shade" but not their
// qualifiers, and checks each lookup against the pointers AddSubroutineType answered. The uniform
// list and sampler literals are then filled in directly, since the record has no adding method for
// them. Clear comes last, because it wipes what the earlier checks read.
std::unique_ptr<SubroutineType> Type(const char* name, std::vector<int32_t> qualifiers, std::vector<int32_t> ids = {}) {
  auto t = std::make_unique<SubroutineType>();
  t->name = name;
  t->signature = "(vf4;";
  t->qualifiers = std::move(qualifiers);
  t->functionIds = std::move(ids);
  return t;
}

TEST(SubroutineRecord, ARepeatedDeclarationIsAnAliasOfTheFirst) {
  SubroutineRecord r;
  SubroutineType* first = r.AddSubroutineType(Type("shade", {26}, {3}));
  SubroutineType* other = r.AddSubroutineType(Type("shade", {28}, {4}));  // other qualifiers: no alias
  SubroutineType* again = r.AddSubroutineType(Type("shade", {26}));
  SubroutineType* light = r.AddSubroutineType(Type("light", {26}, {5}));
  EXPECT_EQ(first->alias, nullptr);
  EXPECT_EQ(other->alias, nullptr);
  EXPECT_EQ(again->alias, first);
  EXPECT_EQ(r.FindType("shade"), first);
  EXPECT_EQ(r.FindType("light"), light);
  EXPECT_EQ(r.FindType("none"), nullptr);
  // Id 4 belongs only to the second "shade", which the lookup by name does not answer, so this
  // lookup has to search by function id.
  EXPECT_EQ(r.TypeOfFunction(4), other);
  EXPECT_EQ(r.TypeOfFunction(5), light);
  EXPECT_EQ(r.TypeOfFunction(-1), nullptr);

  GLSymbol u;
  u.typeName = "light";
  r.subroutineUniforms = {&u};
  EXPECT_EQ(r.FindTypeOfUniform(0), light);
  EXPECT_EQ(r.FindTypeOfUniform(1), nullptr);
  EXPECT_EQ(GetSubroutineFunctionIds(r, 0), std::vector<int32_t>{5});
  EXPECT_TRUE(GetSubroutineFunctionIds(r, 3).empty());

  r.samplerLiterals[7] = 2;
  EXPECT_TRUE(r.HasSamplerLiteral(7));
  // Register 7 is the key and 2 the sampler register it holds; a value is not found as a key.
  EXPECT_FALSE(r.HasSamplerLiteral(2));
  EXPECT_FALSE(r.Empty());
  r.Clear();
  EXPECT_TRUE(r.Empty());
  EXPECT_FALSE(r.HasSamplerLiteral(7));
  EXPECT_TRUE(r.subroutineUniforms.empty());
}

}  // namespace
}  // namespace orv::SCL
