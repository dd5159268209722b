// The declared-type lookup: name and shape matches, array entries, the
// enclosing-symbol rule and its answer, and deep nesting.
#include "gl/program/type_lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orv::SCL {
namespace {

std::unique_ptr<GLSymbol> Symbol(const std::string& name, int32_t shape, GLSymbol* parent = nullptr) {
  auto s = std::make_unique<GLSymbol>();
  s->name = name;
  s->typeDesc.shape = shape;
  s->parent = parent;
  return s;
}

TEST(TypeLookup, NamesShapesAndArrays) {
  const std::vector<DeclaredType> types = {{"a", 7, true}, {"b", 3, false}, {"c", 3, false}};
  struct Case {
    const char* name;
    int32_t shape;
    int32_t index;
  };
  for (const Case& k : {Case{"c", 3, 2}, Case{"a[0]", 7, 0}, Case{"a", 7, 0}, Case{"a[1]", 7, -1},
                        Case{"b[0]", 3, -1}, Case{"d", 3, -1}}) {
    EXPECT_EQ(FindTypeIndex(types, *Symbol(k.name, k.shape)), k.index) << k.name;
  }
  EXPECT_EQ(FindTypeIndex({}, *Symbol("a", 7)), -1);
}

// A member whose shape no entry has is answered through its enclosing
// symbol: with the index of the entry being compared, not the parent's.
TEST(TypeLookup, EnclosingSymbolAnswersTheComparedEntry) {
  const std::vector<DeclaredType> types = {{"x", 9, false}, {"s", 5, false}};
  const auto parent = Symbol("s", 5);
  EXPECT_EQ(FindTypeIndex(types, *Symbol("s.t", 6, parent.get())), 0);
  const auto stranger = Symbol("q", 5);
  EXPECT_EQ(FindTypeIndex(types, *Symbol("q.t", 6, stranger.get())), -1);
}

// Enclosing symbols are asked once per call: a deep chain over entries of
// other shapes ends at once instead of growing exponentially.
TEST(TypeLookup, DeepNestingIsLinear) {
  std::vector<DeclaredType> types;
  for (int k = 0; k < 64; ++k) types.push_back({"e" + std::to_string(k), 100 + k, false});
  std::vector<std::unique_ptr<GLSymbol>> chain;
  GLSymbol* parent = nullptr;
  for (int d = 0; d < 200; ++d) {
    chain.push_back(Symbol("m", 1, parent));
    parent = chain.back().get();
  }
  EXPECT_EQ(FindTypeIndex(types, *chain.back()), -1);
}

}  // namespace
}  // namespace orv::SCL
