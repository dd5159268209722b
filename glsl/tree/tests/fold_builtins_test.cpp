/*
 * Tests the folding of built-in calls and of constant constructor trees. The first fixture passes
 * constant nodes to FoldBuiltInCall and compares the raw bits of the resulting components; an
 * empty record list stands for a call that was left unfolded. The second runs ParseConstTree,
 * which writes components into an array supplied by the caller and returns true on failure. Both
 * rely on the base fixture for the message sink, and several tests inspect it afterwards, because
 * a refused fold is silent while a bad constructor reports.
 */
#include "glsl/tree/fold_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {
namespace {

using namespace test_support;  // NOLINT: the test helpers
using Recs = std::vector<Bits>;

class FoldBuiltinsTest : public PoolTest {
 protected:
  // Keeps the folded node in last so that a test can go on to check its type and shape, which the
  // records alone don't show.
  Recs Call(int op, std::initializer_list<TIntermNode*> args) {
    TIntermAggregate::Sequence seq(args.begin(), args.end());
    last = FoldBuiltInCall(op, seq, sink_);
    return Records(last);
  }
  TIntermConstantUnion* last = nullptr;
};

TEST_F(FoldBuiltinsTest, CommonFunctionsTable) {
  struct Case {
    const char* name;
    int op;
    std::vector<TIntermNode*> args;
    Recs expected;
    // Expected basic type of the result, checked apart from the bits because it can differ from
    // the arguments: max3 of doubles yields a float, and bitfieldExtract of ints yields a uint.
    int basic;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Some rows worked out: mix of 0 and 4 at 0.25 is 0 * 0.75 + 4 * 0.25 = 1. mod(-1, 2) is -1 - 2
  // * floor(-0.5) = 1, so it takes the sign of the divisor. With edges 1 and 0, smoothstep gives 0
  // at 0.5, where the plain formula would give 0.5. bitfieldExtract of -16 takes bits 4 to 7 of
  // 0xfffffff0, which is 15. Scalar arguments are spread over the components of a vector one.
  const Case cases[] = {
      {"max(ivec2(1,5),3)", EOpMax, {Ints({1, 5}), Ints({3})}, {I(3), I(5)}, kTypeInt},
      {"max(int, float) is float", EOpMax, {Ints({1}), Floats({2.5f})}, {F(2.5f)}, kTypeFloat},
      {"min(3u,9u)", EOpMin, {Ints({3}, kTypeUInt), Ints({9}, kTypeUInt)}, {U(3)}, kTypeUInt},
      {"clamp(7u,0u,5u)", EOpClamp, {Ints({7}, kTypeUInt), Ints({0}, kTypeUInt), Ints({5}, kTypeUInt)}, {U(5)},
       kTypeUInt},
      {"clamp vec3 by scalars", EOpClamp, {Floats({-1, 0.5f, 2}), Floats({0}), Floats({1})}, {F(0), F(0.5f), F(1)},
       kTypeFloat},
      {"clamp by vectors", EOpClamp, {Floats({5, 5}), Floats({0, 6}), Floats({1, 9})}, {F(1), F(6)}, kTypeFloat},
      {"mix one weight", EOpMix, {Floats({0, 4}), Floats({4, 8}), Floats({0.25f})}, {F(1), F(5)}, kTypeFloat},
      {"mix double", EOpMix, {Doubles({0}), Doubles({4}), Doubles({0.25})}, {D(1)}, kTypeDouble},
      {"step equality reaches edge", EOpStep, {Floats({0.5f}), Floats({0.2f, 0.5f, 0.9f})}, {F(0), F(1), F(1)},
       kTypeFloat},
      {"smoothstep reversed edges", EOpSmoothStep, {Floats({1}), Floats({0}), Floats({0.5f})}, {F(0)}, kTypeFloat},
      {"smoothstep middle", EOpSmoothStep, {Floats({0}), Floats({1}), Floats({0.5f})}, {F(0.5f)}, kTypeFloat},
      {"mod", EOpMod, {Floats({-1.0f, 5.5f}), Floats({2.0f})}, {F(1.0f), F(1.5f)}, kTypeFloat},
      {"pow", EOpPow, {Floats({2}), Floats({10})}, {F(1024)}, kTypeFloat},
      {"atan2", EOpAtan, {Floats({1}), Floats({0})}, {F(static_cast<float>(std::atan2(1.0, 0.0)))}, kTypeFloat},
      {"lessThan NaN false", EOpLessThan, {Floats({nan, 1}), Floats({1, 2})}, {B(false), B(true)}, kTypeBool},
      {"min3 mid3 max3 int", EOpMid3, {Ints({1}), Ints({7}), Ints({3})}, {I(3)}, kTypeInt},
      {"max3 double gives float", EOpMax3, {Doubles({1}), Doubles({7}), Doubles({3})}, {F(7)}, kTypeFloat},
      {"fma", EOpFma, {Floats({2}), Floats({3}), Floats({1})}, {F(7)}, kTypeFloat},
      {"ldexp", EOpLdexp, {Floats({1.5f}), Ints({3})}, {F(12)}, kTypeFloat},
      {"bitfieldExtract 32 bits gives 0", EOpBitfieldExtract, {Ints({-1}), Ints({0}), Ints({32})}, {U(0)},
       kTypeUInt},
      {"bitfieldExtract no sign extension", EOpBitfieldExtract, {Ints({-16}), Ints({4}), Ints({4})}, {U(15)},
       kTypeUInt},
      {"bitfieldInsert 0 bits keeps base", EOpBitfieldInsert, {Ints({0x1234}), Ints({-1}), Ints({4}), Ints({0})},
       {U(0x1234)}, kTypeUInt},
      {"bitfieldInsert", EOpBitfieldInsert, {Ints({0x1234}), Ints({0xf}), Ints({4}), Ints({4})}, {U(0x12f4)},
       kTypeUInt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built here because Call takes an initializer list and the table holds vectors.
    TIntermAggregate::Sequence seq(c.args.begin(), c.args.end());
    last = FoldBuiltInCall(c.op, seq, sink_);
    EXPECT_EQ(Records(last), c.expected);
    // A null result has already failed the comparison above; the guard lets the remaining rows
    // run.
    if (last != nullptr) {
      EXPECT_EQ(last->GetBasicType(), c.basic);
    }
  }
}

TEST_F(FoldBuiltinsTest, GeometricTable) {
  // 1 * 4 + 2 * 5 + 3 * 6 = 32, and the result must be a scalar although the arguments have three
  // components.
  EXPECT_EQ(Call(EOpDot, {Floats({1, 2, 3}), Floats({4, 5, 6})}), Recs{F(32)});
  EXPECT_EQ(last->GetNominalSize(), 1);
  EXPECT_EQ(Call(EOpDistance, {Floats({0, 0}), Floats({3, 4})}), Recs{F(5)});
  EXPECT_EQ(Call(EOpCross, {Floats({1, 0, 0}), Floats({0, 1, 0})}), (Recs{F(0), F(0), F(1)}));
  // The sign of dot(third, second) decides: here it is -1, so the first argument comes back
  // unchanged; in the next line it is 1 and the vector is negated.
  EXPECT_EQ(Call(EOpFaceForward, {Floats({1, 2}), Floats({1, 0}), Floats({-1, 0})}), (Recs{F(1), F(2)}));
  EXPECT_EQ(Call(EOpFaceForward, {Floats({1, 2}), Floats({1, 0}), Floats({1, 0})}), (Recs{F(-1), F(-2)}));
  // The dot product is -1, so (1, -1) + 2 * (0, 1) gives (1, 1).
  EXPECT_EQ(Call(EOpReflect, {Floats({1, -1}), Floats({0, 1})}), (Recs{F(1), F(1)}));
  // k below zero gives the zero vector.
  EXPECT_EQ(Call(EOpRefract, {Floats({1, 0}), Floats({0, 1}), Floats({2})}), (Recs{F(0), F(0)}));
  // Here k is 1 - 1 * (1 - 1) = 1 and the ray passes straight through. In the case before, k is 1
  // - 4 * (1 - 0) = -3.
  EXPECT_EQ(Call(EOpRefract, {Floats({0, -1}), Floats({0, 1}), Floats({1})}), (Recs{F(0), F(-1)}));
  // outerProduct(vec3, vec2): two columns of three rows, column c is x * y[c].
  EXPECT_EQ(Call(EOpOuterProduct, {Floats({1, 2, 3}), Floats({10, 100})}),
            (Recs{F(10), F(20), F(30), F(100), F(200), F(300)}));
  // Six records would look the same for three columns of two rows, so the shape is checked
  // separately.
  EXPECT_TRUE(last->IsMatrix());
  EXPECT_EQ(last->GetMatrixCols(), 2);
  EXPECT_EQ(last->GetRows(), 3);
  // A scalar first operand is refused, not treated as a one-row matrix.
  EXPECT_EQ(Call(EOpOuterProduct, {Floats({1}), Floats({1, 2})}), Recs{});
}

TEST_F(FoldBuiltinsTest, VectorEqualityComponentwise) {
  struct Case {
    const char* name;
    int op;
    std::vector<TIntermNode*> args;
    Recs expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The result is a bool vector with one entry per component, not a single bool. NaN differs from
  // itself, so it gives false under equal and true under notEqual. The -1 in the uint row has the
  // bits 0xffffffff.
  const Case cases[] = {
      {"equal float, NaN unequal", EOpVectorEqual, {Floats({1, nan, 3}), Floats({1, nan, 4})},
       {B(true), B(false), B(false)}},
      {"notEqual float, NaN unequal", EOpVectorNotEqual, {Floats({1, nan}), Floats({1, nan})}, {B(false), B(true)}},
      {"equal int", EOpVectorEqual, {Ints({-1, 2}), Ints({-1, 3})}, {B(true), B(false)}},
      {"equal uint past int range", EOpVectorEqual,
       {Ints({-1, 5}, kTypeUInt), Ints({-1, 6}, kTypeUInt)}, {B(true), B(false)}},
      {"notEqual bool", EOpVectorNotEqual, {Ints({1, 0, 1}, kTypeBool), Ints({1, 1, 0}, kTypeBool)},
       {B(false), B(true), B(true)}},
      {"equal double", EOpVectorEqual, {Doubles({0.1, 2}), Doubles({0.1, 2.5})}, {B(true), B(false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIntermAggregate::Sequence seq(c.args.begin(), c.args.end());
    last = FoldBuiltInCall(c.op, seq, sink_);
    EXPECT_EQ(Records(last), c.expected);
    if (last != nullptr) {
      EXPECT_EQ(last->GetBasicType(), kTypeBool);
      EXPECT_EQ(last->GetNominalSize(), static_cast<int>(c.expected.size()));
    }
  }
  // A non-constant argument leaves the call.
  auto* sym = PoolMake<TIntermSymbol>(1, "x", TType(kTypeFloat, kQualTemporary, 2), 1);
  // The second argument is constant, yet one symbol without values is enough to stop the fold.
  EXPECT_EQ(Call(EOpVectorEqual, {sym, Floats({1, 2})}), Recs{});
}

TEST_F(FoldBuiltinsTest, NotFolded) {
  // Unknown rows, a non-constant argument, and a vector second argument
  // shorter than the first.
  EXPECT_EQ(Call(EOpEmitVertex, {Floats({1, 2}), Floats({1, 2})}), Recs{});
  auto* sym = PoolMake<TIntermSymbol>(1, "x", TType(kTypeFloat, kQualTemporary), 1);
  EXPECT_EQ(Call(EOpMax, {sym, Floats({1})}), Recs{});
  // A const variable's values fold like a constant node's.
  auto* constSym = PoolMake<TIntermSymbol>(2, "c", TType(kTypeFloat, kQualConst, 2), 1, Floats({3, 4})->GetConstArray());
  // 3 * 3 + 4 * 4 = 25.
  EXPECT_EQ(Call(EOpDot, {constSym, constSym}), Recs{F(25)});
  EXPECT_EQ(Call(EOpMin, {Floats({1, 2, 3}), Floats({1, 2})}), Recs{});
  // All four arguments are needed: the fold is refused when the last one is not constant and, in
  // the next line, when it is absent. An empty argument list must be refused as well.
  EXPECT_EQ(Call(EOpBitfieldInsert, {Ints({1}), Ints({1}), Ints({1}), sym}), Recs{});
  EXPECT_EQ(Call(EOpBitfieldInsert, {Ints({1}), Ints({1}), Ints({1})}), Recs{});
  EXPECT_EQ(Call(EOpMax, {}), Recs{});
  // Functions without a double form leave double arguments to the call;
  // the geometric ones fold in double.
  EXPECT_EQ(Call(EOpPow, {Doubles({1, 2}), Doubles({3, 4})}), Recs{});
  // 1 * 3 + 2 * 4 = 11, kept as a double.
  EXPECT_EQ(Call(EOpDot, {Doubles({1, 2}), Doubles({3, 4})}), Recs{D(11)});
  EXPECT_EQ(Call(EOpMax, {Doubles({1}), Doubles({3})}), Recs{D(3)});
  // None of the refusals above may leave a message, since an unfolded call is still valid code.
  EXPECT_TRUE(sink_.InfoLog().empty());
}

class ConstTreeTest : public PoolTest {
 protected:
  // Walks a constructor aggregate of `type` and returns the target records.
  Recs Walk(TIntermNode* root, const TType& type, bool* error = nullptr) {
    // ParseConstTree writes into this array from index 0, so it must have room for each component
    // of the type.
    TConstValue* target = NewConstArray(type.ComponentCount());
    // The return value is true on failure, which is why it goes to error without being inverted.
    const bool failed = ParseConstTree(root, target, 0, type, false, sink_);
    if (error != nullptr) *error = failed;
    // Wraps the array in a node so that Records can read it. This happens after a failure too,
    // where callers look at the error flag instead.
    auto* node = PoolMake<TIntermConstantUnion>(target, type, 1);
    return Records(node);
  }
  TIntermAggregate* Ctor(int op, const TType& type, std::initializer_list<TIntermNode*> args) {
    auto* agg = PoolMake<TIntermAggregate>(op, 3);
    agg->SetType(type);
    for (TIntermNode* a : args) agg->GetSequence().push_back(a);
    return agg;
  }
};

TEST_F(ConstTreeTest, ConstructorsTable) {
  const TType vec3 = Vec(kTypeFloat, 3), mat2 = Mat(2, 2), vec4 = Vec(kTypeFloat, 4);
  // A single scalar fills a vector but sets just the diagonal of a matrix, so mat2(3) is 3, 0, 0,
  // 3. In the vec4 case five components are offered and the surplus 5 is dropped.
  EXPECT_EQ(Walk(Ctor(EOpConstructVec3, vec3, {Floats({2})}), vec3), (Recs{F(2), F(2), F(2)}));
  EXPECT_EQ(Walk(Ctor(EOpConstructMat2, mat2, {Floats({3})}), mat2), (Recs{F(3), F(0), F(0), F(3)}));
  EXPECT_EQ(Walk(Ctor(EOpConstructVec4, vec4, {Floats({1, 2}), Floats({3}), Floats({4, 5})}), vec4),
            (Recs{F(1), F(2), F(3), F(4)}));
  // A one-argument vector shorter than the constructed size repeats its last
  // value instead of reading past its end.
  EXPECT_EQ(Walk(Ctor(EOpConstructVec4, vec4, {Floats({1, 2})}), vec4), (Recs{F(1), F(2), F(2), F(2)}));
  // Comma keeps the last operand's values.
  TType f2 = Vec(kTypeFloat, 2);
  // The 1 and 2 of the first operand must not remain in the target.
  EXPECT_EQ(Walk(Ctor(EOpComma, f2, {Floats({1, 2}), Floats({7, 8})}), f2), (Recs{F(7), F(8)}));
  // A const symbol is copied.
  TConstValue* values = NewConstArray(2);
  values[0].SetFloat(5);
  values[1].SetFloat(6);
  auto* sym = PoolMake<TIntermSymbol>(1, "k", f2, 1, values);
  EXPECT_EQ(Walk(Ctor(EOpConstructVec2, f2, {sym}), f2), (Recs{F(5), F(6)}));
  EXPECT_EQ(sink_.ErrorCount(), 0);
}

TEST_F(ConstTreeTest, NonConstantNodesReport) {
  const TType vec2 = Vec(kTypeFloat, 2);
  bool error = false;
  // Negating a constant still counts as non-constant here: the walk does not evaluate operators,
  // so they have to be folded beforehand.
  auto* unary = PoolMake<TIntermUnary>(EOpNegative, 4);
  unary->SetOperand(Floats({1}));
  Walk(Ctor(EOpConstructVec2, vec2, {Floats({1}), unary}), vec2, &error);
  EXPECT_TRUE(error);
  EXPECT_NE(sink_.InfoLog().find("'constructor' : assigning non-constant to 'const 2-component vector of float'"),
            std::string::npos)
      << sink_.InfoLog();
  // One bad argument gives exactly one error.
  EXPECT_EQ(sink_.ErrorCount(), 1);

  // A non-const symbol is an internal note only.
  auto* sym = PoolMake<TIntermSymbol>(1, "x", TType(kTypeFloat, kQualTemporary), 1);
  Walk(Ctor(EOpConstructVec2, vec2, {sym, Floats({1})}), vec2, &error);
  EXPECT_FALSE(error);
  EXPECT_NE(sink_.DebugLog().find("Non-constant symbol Node found in constant constructor"), std::string::npos);

  // A call that is not a constructor fails even without arguments, and so does a constructor with
  // an empty argument list.
  auto* call = PoolMake<TIntermAggregate>(EOpMax, 2);
  Walk(call, vec2, &error);
  EXPECT_TRUE(error);
  Walk(Ctor(EOpConstructVec2, vec2, {}), vec2, &error);
  EXPECT_TRUE(error);
}

TEST_F(ConstTreeTest, IsConstantConstructor) {
  auto* agg = PoolMake<TIntermAggregate>(EOpConstructVec2, 1);
  agg->GetSequence().push_back(Floats({1}));
  agg->GetSequence().push_back(Floats({2}));
  EXPECT_TRUE(IsConstantConstructor(agg));
  // The same node is tested again after one non-constant argument is added, which alone must turn
  // the answer to false.
  agg->GetSequence().push_back(PoolMake<TIntermSymbol>(1, "x", TType(kTypeFloat, kQualTemporary), 1));
  EXPECT_FALSE(IsConstantConstructor(agg));
  // Constant arguments are not enough; the operator itself must be a constructor.
  auto* call = PoolMake<TIntermAggregate>(EOpMax, 1);
  call->GetSequence().push_back(Floats({1}));
  EXPECT_FALSE(IsConstantConstructor(call));
}

}  // namespace
}  // namespace orv::glsl
