#include "glsl/tree/promotion.h"

#include <gtest/gtest.h>

#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {
namespace {

using test_support::Mat;
using test_support::Vec;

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
};

struct BinaryCase {
  const char* name;
  int op;
  TType left;
  TType right;
  bool accepted;
  int resultOp;
  TType result;  // compared with Equals and on the qualifier
};

TEST_F(PromotionTest, BinaryShapesAndRewrites) {
  const int T = kQualTemporary;
  const TType f = Vec(kTypeFloat, 1, T), v3 = Vec(kTypeFloat, 3, T), v4 = Vec(kTypeFloat, 4, T);
  const TType v2 = Vec(kTypeFloat, 2, T);
  const TType d1 = Vec(kTypeDouble, 1, T), dv3 = Vec(kTypeDouble, 3, T), i1 = Vec(kTypeInt, 1, T);
  const TType iv2 = Vec(kTypeInt, 2, T), u1 = Vec(kTypeUInt, 1, T), b1 = Vec(kTypeBool, 1, T);
  const TType m4x3 = Mat(4, 3, kTypeFloat, T), m3 = Mat(3, 3, kTypeFloat, T), m2x3 = Mat(2, 3, kTypeFloat, T);
  const TType m3x2 = Mat(3, 2, kTypeFloat, T), dm3 = Mat(3, 3, kTypeDouble, T);
  const BinaryCase cases[] = {
      {"vec3*mat4x3", EOpMul, v3, m4x3, true, EOpVectorTimesMatrix, v4},
      {"vec4*mat4x3 refused", EOpMul, v4, m4x3, false, EOpMul, f},
      {"mat4x3*vec4", EOpMul, m4x3, v4, true, EOpMatrixTimesVector, v3},
      {"mat2x3*mat3x2", EOpMul, m2x3, m3x2, true, EOpMatrixTimesMatrix, m3},
      {"mat3x2*mat3x2 refused", EOpMul, m3x2, m3x2, false, EOpMul, f},
      {"float*mat3", EOpMul, f, m3, true, EOpMatrixTimesScalar, m3},
      {"mat3*float", EOpMul, m3, f, true, EOpMatrixTimesScalar, m3},
      {"vec3*vec3", EOpMul, v3, v3, true, EOpMul, v3},
      {"float*vec3", EOpMul, f, v3, true, EOpVectorTimesScalar, v3},
      {"dmat3*vec3 keeps double", EOpMul, dm3, v3, true, EOpMatrixTimesVector, dv3},
      {"vec3*=mat3", EOpMulAssign, v3, m3, true, EOpVectorTimesMatrixAssign, v3},
      {"vec3*=mat4x3 refused", EOpMulAssign, v3, m4x3, false, EOpMulAssign, f},
      {"float*=vec3 refused", EOpMulAssign, f, v3, false, EOpMulAssign, f},
      {"mat3*=vec3 refused", EOpMulAssign, m3, v3, false, EOpMulAssign, f},
      {"vec3*=float", EOpMulAssign, v3, f, true, EOpVectorTimesScalarAssign, v3},
      {"mat3*=mat3", EOpMulAssign, m3, m3, true, EOpMatrixTimesMatrixAssign, m3},
      {"vec3+vec3", EOpAdd, v3, v3, true, EOpAdd, v3},
      {"vec3+float", EOpAdd, v3, f, true, EOpAdd, v3},
      {"vec3+vec4 refused", EOpAdd, v3, v4, false, EOpAdd, f},
      {"mat3+vec3 refused", EOpAdd, m3, v3, false, EOpAdd, f},
      {"dvec3+vec3 refused", EOpAdd, dv3, v3, false, EOpAdd, f},
      {"double+float", EOpAdd, d1, f, true, EOpAdd, d1},
      {"dvec3+dvec3", EOpAdd, dv3, dv3, true, EOpAdd, dv3},
      {"vec3<vec3 bool", EOpLessThan, v3, v3, true, EOpLessThan, Vec(kTypeBool, 1, T)},
      {"float%float refused", EOpMod, f, f, false, EOpMod, f},
      {"int%int", EOpMod, i1, i1, true, EOpMod, i1},
      {"ivec2<<int", EOpLeftShift, iv2, i1, true, EOpLeftShift, iv2},
      {"int<<ivec2 refused", EOpLeftShift, i1, iv2, false, EOpLeftShift, f},
      {"int&uint refused", EOpAnd, iv2, Vec(kTypeUInt, 2, T), false, EOpAnd, f},
      {"bool||bool", EOpLogicalOr, b1, b1, true, EOpLogicalOr, b1},
      {"int||bool refused", EOpLogicalOr, i1, b1, false, EOpLogicalOr, f},
      {"int+uint refused", EOpAdd, i1, u1, false, EOpAdd, f},
      {"vec3=vec4 refused", EOpAssign, v3, v4, false, EOpAssign, f},
      {"vec3+=float", EOpAddAssign, v3, f, true, EOpAddAssign, v3},
      {"float+=vec3 refused", EOpAddAssign, f, v3, false, EOpAddAssign, f},
  };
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

TEST_F(PromotionTest, ConstOperandsGiveConstResult) {
  TIntermBinary* node = Bin(EOpAdd, Vec(kTypeFloat, 2, kQualConst), Vec(kTypeFloat, 2, kQualConstIn));
  ASSERT_TRUE(ok);
  EXPECT_EQ(node->GetQualifier(), kQualConst);
  node = Bin(EOpAdd, Vec(kTypeFloat, 2, kQualConst), Vec(kTypeFloat, 2, kQualTemporary));
  ASSERT_TRUE(ok);
  EXPECT_EQ(node->GetQualifier(), kQualTemporary);
}

TEST_F(PromotionTest, ArraysOnlyCompareAndAssign) {
  TType arr(kTypeFloat, kQualTemporary, 2, 1, false, true);
  arr.SetArraySize(0, 4);
  TIntermBinary* node = Bin(EOpEqual, arr, arr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(node->GetBasicType(), kTypeBool);
  EXPECT_FALSE(node->IsArray());
  node = Bin(EOpAssign, arr, arr);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(node->IsArray());
  EXPECT_EQ(node->GetArraySize1(), 4);
  Bin(EOpAdd, arr, arr);
  EXPECT_FALSE(ok);
  TType other(arr);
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
    node->SetOperand(Sym(TType(c.operand, kQualConst, 3)));
    EXPECT_EQ(PromoteUnary(*node, sink_), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(node->GetBasicType(), c.operand);
      EXPECT_EQ(node->GetQualifier(), kQualConst);
    }
  }
  // The first row passes without typing the node.
  auto* any = PoolMake<TIntermUnary>(EOpAny, 1);
  any->SetOperand(Sym(TType(kTypeBool, kQualTemporary, 3)));
  EXPECT_TRUE(PromoteUnary(*any, sink_));
  EXPECT_EQ(any->GetBasicType(), kTypeFloat);
}

}  // namespace
}  // namespace orv::glsl
