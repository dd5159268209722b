// The fixture of the operand-promotion tests: a node over two symbols of given
// types, promoted, and a table of binary cases checked against it. The cases
// are spread over a few files, one family each, so that each compiles quickly.
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "glsl/tree/promotion.h"
#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {

class PromotionTest : public test_support::PoolTest {
 protected:
  TIntermSymbol* Sym(const TType& t) { return PoolMake<TIntermSymbol>(1, "s", t, 1); }

  // Promotes op over the two types; the node holds the result.
  TIntermBinary* Bin(int op, const TType& l, const TType& r) {
    auto* node = PoolMake<TIntermBinary>(op, 1);
    node->SetLeft(Sym(l));
    node->SetRight(Sym(r));
    ok = PromoteBinary(*node, sink_);
    return node;
  }
  bool ok = false;

  struct BinaryCase {
    const char* name;
    int op;
    TType left;
    TType right;
    bool accepted;
    int resultOp;
    TType result;  // compared with Equals and on the qualifier
  };

  void ExpectBinaryCases(std::span<const BinaryCase> cases) {
    for (const BinaryCase& c : cases) {
      SCOPED_TRACE(c.name);
      TIntermBinary* node = Bin(c.op, c.left, c.right);
      EXPECT_EQ(ok, c.accepted);
      if (!c.accepted) continue;
      EXPECT_EQ(node->GetOp(), c.resultOp);
      EXPECT_TRUE(node->GetTypePointer()->Equals(c.result)) << node->Describe();
      EXPECT_EQ(node->GetQualifier(), kQualTemporary);
    }
    EXPECT_TRUE(sink_.InfoLog().empty());
    EXPECT_TRUE(sink_.DebugLog().empty());
  }

  static constexpr int T = kQualTemporary;
  const TType f = test_support::Vec(kTypeFloat, 1, T);
  const TType v3 = test_support::Vec(kTypeFloat, 3, T), v4 = test_support::Vec(kTypeFloat, 4, T);
  const TType d1 = test_support::Vec(kTypeDouble, 1, T), dv3 = test_support::Vec(kTypeDouble, 3, T);
  const TType i1 = test_support::Vec(kTypeInt, 1, T), iv2 = test_support::Vec(kTypeInt, 2, T);
  const TType u1 = test_support::Vec(kTypeUInt, 1, T), b1 = test_support::Vec(kTypeBool, 1, T);
  const TType m4x3 = test_support::Mat(4, 3, kTypeFloat, T), m3 = test_support::Mat(3, 3, kTypeFloat, T);
  const TType m2x3 = test_support::Mat(2, 3, kTypeFloat, T), m3x2 = test_support::Mat(3, 2, kTypeFloat, T);
  const TType dm3 = test_support::Mat(3, 3, kTypeDouble, T);
};

}  // namespace orv::glsl
