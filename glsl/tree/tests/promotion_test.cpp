// Promotion of operand types: constness, arrays and unary operators; the
// binary families have files of their own.
#include "glsl/tree/tests/promotion_fixture.h"

namespace orv::glsl {
namespace {

using test_support::Vec;

// Both const qualifiers count as constant and the result is plain const; a single temporary
// operand makes the result temporary.
TEST_F(PromotionTest, ConstOperandsGiveConstResult) {
  TIntermBinary* node = Bin(EOpAdd, Vec(kTypeFloat, 2, kQualConst), Vec(kTypeFloat, 2, kQualConstIn));
  ASSERT_TRUE(ok);
  EXPECT_EQ(node->GetQualifier(), kQualConst);
  node = Bin(EOpAdd, Vec(kTypeFloat, 2, kQualConst), Vec(kTypeFloat, 2, kQualTemporary));
  ASSERT_TRUE(ok);
  EXPECT_EQ(node->GetQualifier(), kQualTemporary);
}

// Bin overwrites ok on each call, so it has to be read before the next promotion.
TEST_F(PromotionTest, ArraysOnlyCompareAndAssign) {
  TType arr(kTypeFloat, kQualTemporary, 2, 1, false, true);
  arr.SetArraySize(0, 4);
  TIntermBinary* node = Bin(EOpEqual, arr, arr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(node->GetBasicType(), kTypeBool);
  // Comparing whole arrays gives a single bool, while assignment keeps the array type and its
  // size.
  EXPECT_FALSE(node->IsArray());
  node = Bin(EOpAssign, arr, arr);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(node->IsArray());
  EXPECT_EQ(node->GetArraySize1(), 4);
  Bin(EOpAdd, arr, arr);
  EXPECT_FALSE(ok);
  TType other(arr);
  // The sizes belong to the copy alone. If they were shared, both arrays would have 3 elements and
  // the comparison would be accepted.
  other.SetArraySize(0, 3);
  Bin(EOpEqual, arr, other);
  EXPECT_FALSE(ok);
}

TEST_F(PromotionTest, UnaryOperandTypes) {
  struct Case {
    int op;
    TBasicType operand;
    bool accepted;
  };
  const Case cases[] = {
      {EOpNegative, kTypeFloat, true},    {EOpNegative, kTypeBool, false},  {EOpLogicalNot, kTypeBool, true},
      {EOpLogicalNot, kTypeFloat, false}, {EOpBitwiseNot, kTypeUInt, true}, {EOpBitwiseNot, kTypeFloat, false},
      {EOpSin, kTypeDouble, true},        {EOpSin, kTypeBool, false},       {EOpTranspose, kTypeInt, false},
      {EOpUnpackDouble2x32, kTypeDouble, true}, {EOpFirstbitHi, kTypeUInt, false},
      {EOpCountbits, kTypeUInt, true},    {EOpAtomicCounter, kTypeAtomicUint, true},
      {EOpAtomicCounter, kTypeUInt, false}, {EOpMin, kTypeUInt, true},      {EOpMin, kTypeDouble, false},
      {EOpTextureSizeBuffer, kTypeSamplerBuffer, true}, {EOpTextureSizeBuffer, kTypeSampler2D, false},
      {EOpTextureSize, kTypeSampler2DRect, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto* node = PoolMake<TIntermUnary>(c.op, 1);
    // The operands are constant 3-vectors, so a const result shows that the qualifier comes from
    // the operand.
    node->SetOperand(Sym(TType(c.operand, kQualConst, 3)));
    EXPECT_EQ(PromoteUnary(*node, sink_), c.accepted);
    if (c.accepted) {
      // The node takes the basic type of its operand even where the operator yields something
      // else: the accepted texture size rows expect a sampler type here.
      EXPECT_EQ(node->GetBasicType(), c.operand);
      EXPECT_EQ(node->GetQualifier(), kQualConst);
    }
  }
  // The first row passes without typing the node.
  auto* any = PoolMake<TIntermUnary>(EOpAny, 1);
  any->SetOperand(Sym(TType(kTypeBool, kQualTemporary, 3)));
  EXPECT_TRUE(PromoteUnary(*any, sink_));
  // Still the type the node was built with, although the operand is bool, so acceptance alone does
  // not mean that the node has been typed.
  EXPECT_EQ(any->GetBasicType(), kTypeFloat);
}

}  // namespace
}  // namespace orv::glsl
