/*
 * Folds hand-built constant nodes and compares each result record by type tag and exact bits, so
 * wrapping, rounding, signed zeros and NaN handling are pinned. An operand goes from a builder
 * through Fold, which keeps the result node in last and hands its records back as a list; a
 * refused fold shows up as an empty list. One sink serves a whole test, so its logs and error
 * count build up from fold to fold and a check sees what came before it. Nodes come from the
 * fixture's pool and have to be built inside a running test.
 */
#include "glsl/tree/fold_operators.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {
namespace {

using namespace test_support;  // NOLINT: the test helpers
using Recs = std::vector<Bits>;

// One operator folded over one operand.
struct UnaryCase {
  const char* name;
  int op;
  // The node is built while the table is being initialised, so such a table has to be local to a
  // test body, where the pool is set up.
  TIntermTyped* operand;
  Recs expected;
};

// Joins the pool and sink of PoolTest to the folder. Each fold replaces last, while the sink's
// logs are kept until the test ends.
class FoldOperatorsTest : public PoolTest {
 protected:
  // Unary operators leave r null. After a refused fold last may be null, so a test looks at its
  // type only after a fold that gave records.
  Recs Fold(int op, TIntermTyped* l, TIntermTyped* r = nullptr) {
    last = FoldConstants(op, l, r, sink_);
    return Records(last);
  }
  void ExpectUnaryFolds(std::span<const UnaryCase> cases) {
    for (const UnaryCase& c : cases) {
      // Adds the row's name to a failure report, as the rows share one assertion.
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Fold(c.op, c.operand), c.expected);
    }
  }
  // Searches the whole log so far: once one fold has warned, this stays true for the rest of the
  // test.
  bool Warned288() const { return sink_.InfoLog().find("Divide by zero") != std::string::npos; }
  // Looks in both logs, so a test need not know which of them the message kind is sent to. Like
  // the warning check, it also matches text left by earlier folds.
  bool Internal(const char* text) const { return sink_.DebugLog().find(text) != std::string::npos ||
                                                 sink_.InfoLog().find(text) != std::string::npos; }
  TIntermConstantUnion* last = nullptr;
};

struct BinCase {
  const char* name;
  int op;
  // Operands are functions here, so each node is built when its row runs. The lambdas in the table
  // cast their result to TIntermTyped* because a function pointer must match the return type
  // exactly; a lambda returning the derived pointer would not convert.
  TIntermTyped* (*left)();
  TIntermTyped* (*right)();
  Recs expected;
};

// Shared operands as plain functions, declared with the base return type so that their names fit
// the pointers in BinCase.
TIntermTyped* I7() { return Ints({7}); }
TIntermTyped* I0() { return Ints({0}); }
TIntermTyped* IMin() { return Ints({std::numeric_limits<int32_t>::min()}); }
TIntermTyped* IM1() { return Ints({-1}); }
TIntermTyped* IMax() { return Ints({std::numeric_limits<int32_t>::max()}); }
TIntermTyped* I1() { return Ints({1}); }

TEST_F(FoldOperatorsTest, IntegerArithmeticTable) {
  // Results are cut to 32 bits. INT_MIN / -1 would be 2147483648, which does not fit, and comes
  // back as INT_MIN; 0x10000u * 0x10001u is 0x100010000 and leaves 0x10000. A zero divisor gives
  // the type's largest value for a quotient and the dividend for a remainder. A shift by 33 uses
  // 33 & 31 = 1, so 1 becomes 2, and a shift by -1 uses 31, so both 0xffffffff and 3 become
  // 0x80000000. A scalar operand is applied to each component of a vector: 7 - (1, 2, 3) is (6, 5,
  // 4).
  const BinCase cases[] = {
      {"7/0", EOpDiv, I7, I0, {I(2147483647)}},
      {"INT_MIN/-1 wraps", EOpDiv, IMin, IM1, {I(std::numeric_limits<int32_t>::min())}},
      {"-7/2 truncates", EOpDiv, [] { return (TIntermTyped*)Ints({-7}); }, [] { return (TIntermTyped*)Ints({2}); },
       {I(-3)}},
      {"7u/0u", EOpDiv, [] { return (TIntermTyped*)Ints({7}, kTypeUInt); },
       [] { return (TIntermTyped*)Ints({0}, kTypeUInt); }, {U(0xffffffffu)}},
      {"7%0 keeps dividend", EOpMod, I7, I0, {I(7)}},
      {"INT_MIN%-1", EOpMod, IMin, IM1, {I(0)}},
      {"-7%2", EOpMod, [] { return (TIntermTyped*)Ints({-7}); }, [] { return (TIntermTyped*)Ints({2}); }, {I(-1)}},
      {"INT_MAX+1 wraps", EOpAdd, IMax, I1, {I(std::numeric_limits<int32_t>::min())}},
      {"INT_MIN-1 wraps", EOpSub, IMin, I1, {I(std::numeric_limits<int32_t>::max())}},
      {"INT_MAX*2 wraps", EOpMul, IMax, [] { return (TIntermTyped*)Ints({2}); }, {I(-2)}},
      {"-8>>1", EOpRightShift, [] { return (TIntermTyped*)Ints({-8}); }, I1, {I(-4)}},
      {"0x80000000u>>31", EOpRightShift, [] { return (TIntermTyped*)Ints({INT32_MIN}, kTypeUInt); },
       [] { return (TIntermTyped*)Ints({31}, kTypeUInt); }, {U(1)}},
      {"1<<33 shifts by 1", EOpLeftShift, I1, [] { return (TIntermTyped*)Ints({33}); }, {I(2)}},
      // Counts past the width or negative use their low five bits, as the
      // shift instructions do; mixed operands keep the left one's type.
      {"-8>>-1 is >>31", EOpRightShift, [] { return (TIntermTyped*)Ints({-8}); }, IM1, {I(-1)}},
      {"1<<32 is 1", EOpLeftShift, I1, [] { return (TIntermTyped*)Ints({32}, kTypeUInt); }, {I(1)}},
      {"ivec2>>uvec2 arithmetic", EOpRightShift, [] { return (TIntermTyped*)Ints({-16, 64}); },
       [] { return (TIntermTyped*)Ints({2, 3}, kTypeUInt); }, {I(-4), I(8)}},
      {"uvec2<<int", EOpLeftShift, [] { return (TIntermTyped*)Ints({-1, 3}, kTypeUInt); }, IM1,
       {U(0x80000000u), U(0x80000000u)}},
      {"uint-uint wraps", EOpSub, [] { return (TIntermTyped*)Ints({1}, kTypeUInt); },
       [] { return (TIntermTyped*)Ints({2}, kTypeUInt); }, {U(0xffffffffu)}},
      {"uint*uint wraps", EOpMul, [] { return (TIntermTyped*)Ints({0x10000}, kTypeUInt); },
       [] { return (TIntermTyped*)Ints({0x10001}, kTypeUInt); }, {U(0x10000u)}},
      {"ivec2&int", EOpAnd, [] { return (TIntermTyped*)Ints({6, 3}); }, [] { return (TIntermTyped*)Ints({5}); },
       {I(4), I(1)}},
      {"ivec2^ivec2", EOpExclusiveOr, [] { return (TIntermTyped*)Ints({6, 3}); },
       [] { return (TIntermTyped*)Ints({5, 1}); }, {I(3), I(2)}},
      {"int-ivec3 keeps vector", EOpSub, I7, [] { return (TIntermTyped*)Ints({1, 2, 3}); }, {I(6), I(5), I(4)}},
  };
  for (const BinCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fold(c.op, c.left(), c.right()), c.expected);
  }
  // Reads the node left by the final row of the table, int minus ivec3, so that row has to stay
  // last.
  EXPECT_EQ(last->GetNominalSize(), 3);  // the vector's type wins over the scalar's
}

TEST_F(FoldOperatorsTest, DivisionByZeroWarnsOnce) {
  // A zero divisor still folds to a value, and the message is a warning, so the error count
  // checked below stays at zero.
  EXPECT_EQ(Fold(EOpDiv, I7(), I0()), Recs{I(INT32_MAX)});
  EXPECT_TRUE(Warned288());
  EXPECT_NE(sink_.InfoLog().find("WARNING"), std::string::npos);
  EXPECT_EQ(sink_.ErrorCount(), 0);
}

TEST_F(FoldOperatorsTest, FloatArithmeticTable) {
  const float fmax = FLT_MAX;
  // Float division by zero gives the largest finite float instead of infinity.
  EXPECT_EQ(Fold(EOpDiv, Floats({1.0f}), Floats({0.0f})), Recs{F(fmax)});
  // The sign of the zero divisor does not carry over: the result is +FLT_MAX here too.
  EXPECT_EQ(Fold(EOpDiv, Floats({1.0f}), Floats({-0.0f})), Recs{F(fmax)});
  // The scalar divisor serves both components, 1/3 and 3/3.
  EXPECT_EQ(Fold(EOpDiv, Floats({1.0f, 3.0f}), Floats({3.0f})), (Recs{F(1.0f / 3.0f), F(1.0f)}));
  EXPECT_EQ(Fold(EOpAdd, Floats({1.0f, 2.0f}), Floats({0.5f})), (Recs{F(1.5f), F(2.5f)}));
  // The expected product is computed in float, since a product rounded from double could differ in
  // the last bit and the comparison is on bits.
  EXPECT_EQ(Fold(EOpMul, Floats({0.1f}), Floats({3.0f})), Recs{F(0.1f * 3.0f)});
  EXPECT_EQ(Fold(EOpAdd, Doubles({0.1}), Doubles({0.2})), Recs{D(0.1 + 0.2)});
  // Doubles divide as the double division does: a zero divisor warns and
  // gives the infinity.
  EXPECT_EQ(Fold(EOpDiv, Doubles({1.0}), Doubles({3.0})), Recs{D(1.0 / 3.0)});
  EXPECT_EQ(Fold(EOpDiv, Doubles({-1.0}), Doubles({0.0})), Recs{D(-HUGE_VAL)});
  EXPECT_TRUE(Warned288());
  // Booleans have no division. The fold is refused with an internal error that quotes the
  // operator, and no records come back.
  EXPECT_EQ(Fold(EOpDiv, Ints({1}, kTypeBool), Ints({1}, kTypeBool)), Recs{});
  EXPECT_TRUE(Internal("Constant folding cannot be done for \"/\""));
  // Float records under a modulo or shift stay float 0.0.
  EXPECT_EQ(Fold(EOpMod, Floats({5.0f}), Floats({3.0f})), Recs{F(0.0f)});
}

TEST_F(FoldOperatorsTest, ComparisonsAndLogicTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Relational operators look only at the first components.
  EXPECT_EQ(Fold(EOpLessThan, Ints({1, 5}), Ints({2, 0})), Recs{B(true)});
  // Whatever the operand type, the comparison's node is a bool and remains a constant, so it can
  // itself be an operand of a further fold.
  EXPECT_EQ(last->GetBasicType(), kTypeBool);
  EXPECT_EQ(last->GetQualifier(), kQualConst);
  EXPECT_EQ(Fold(EOpGreaterThan, Ints({-1}), Ints({1})), Recs{B(false)});
  // The same bit patterns as the line above with the other outcome: as unsigned, -1 is 0xffffffff
  // and greater than 1, so the record type has to pick the comparison.
  EXPECT_EQ(Fold(EOpGreaterThan, Ints({-1}, kTypeUInt), Ints({1}, kTypeUInt)), Recs{B(true)});
  // Every comparison with a NaN is false, as the generated code has it;
  // -0.0 equals 0.0.
  EXPECT_EQ(Fold(EOpLessThanEqual, Floats({nan}), Floats({1.0f})), Recs{B(false)});
  EXPECT_EQ(Fold(EOpGreaterThanEqual, Floats({nan}), Floats({1.0f})), Recs{B(false)});
  EXPECT_EQ(Fold(EOpGreaterThanEqual, Floats({1.0f}), Floats({nan})), Recs{B(false)});
  EXPECT_EQ(Fold(EOpLessThanEqual, Floats({-0.0f}), Floats({0.0f})), Recs{B(true)});
  EXPECT_EQ(Fold(EOpGreaterThanEqual, Floats({0.0f}), Floats({-0.0f})), Recs{B(true)});
  EXPECT_EQ(Fold(EOpLessThan, Floats({-0.0f}), Floats({0.0f})), Recs{B(false)});
  // Equality takes in the whole operand, unlike the relational operators, yet still gives one
  // bool. In the next line the first components agree and the second ones, 2 and 3, decide.
  EXPECT_EQ(Fold(EOpEqual, Floats({1.0f, 2.0f}), Floats({1.0f, 2.0f})), Recs{B(true)});
  EXPECT_EQ(Fold(EOpNotEqual, Floats({1.0f, 2.0f}), Floats({1.0f, 3.0f})), Recs{B(true)});
  EXPECT_EQ(Fold(EOpLogicalAnd, Ints({1}, kTypeBool), Ints({0}, kTypeBool)), Recs{B(false)});
  EXPECT_EQ(Fold(EOpLogicalOr, Ints({1}, kTypeBool), Ints({0}, kTypeBool)), Recs{B(true)});
  EXPECT_EQ(Fold(EOpLogicalXor, Ints({1}, kTypeBool), Ints({1}, kTypeBool)), Recs{B(false)});
  EXPECT_EQ(Fold(EOpLogicalXor, Ints({1}, kTypeBool), Ints({0}, kTypeBool)), Recs{B(true)});
}

TEST_F(FoldOperatorsTest, MatrixProducts) {
  // mat (2 columns of 4 rows) as columns (1,2,3,4), (5,6,7,8).
  TIntermConstantUnion* m = Floats({1, 2, 3, 4, 5, 6, 7, 8}, Mat(2, 4));
  // One result for each column, the dot product of the vector with it: 1+2+3+4 = 10 and 5+6+7+8 =
  // 26. A row-wise reading of the records would give other sums.
  EXPECT_EQ(Fold(EOpVectorTimesMatrix, Floats({1, 1, 1, 1}), m), (Recs{F(10), F(26)}));
  EXPECT_EQ(last->GetNominalSize(), 2);
  // The result type has to drop the matrix shape of the right operand as well as take its column
  // count as size.
  EXPECT_FALSE(last->IsMatrix());
  // Each row is summed over the columns, weighted by the vector: 1*1 + 5*2 = 11, 2*1 + 6*2 = 14,
  // then 17 and 20. The size follows the four rows.
  EXPECT_EQ(Fold(EOpMatrixTimesVector, m, Floats({1, 2})), (Recs{F(11), F(14), F(17), F(20)}));
  EXPECT_EQ(last->GetNominalSize(), 4);
  // (2 columns of 2 rows) x (2 columns of 2 rows).
  TIntermConstantUnion* a = Floats({1, 2, 3, 4}, Mat(2, 2));
  TIntermConstantUnion* b = Floats({5, 6, 7, 8}, Mat(2, 2));
  // Column by column: a times (5, 6) is (1*5 + 3*6, 2*5 + 4*6) = (23, 34), and a times (7, 8) is
  // (31, 46). Swapping the operands would give different numbers, so the order is tested too.
  EXPECT_EQ(Fold(EOpMatrixTimesMatrix, a, b), (Recs{F(23), F(34), F(31), F(46)}));
  EXPECT_EQ(Fold(EOpMatrixTimesScalar, a, Floats({2})), (Recs{F(2), F(4), F(6), F(8)}));
  // Dimension and type refusals are internal errors.
  EXPECT_EQ(Fold(EOpMatrixTimesVector, m, Floats({1, 2, 3})), Recs{});
  // The matrix has two columns and so needs a vector of two, not three.
  EXPECT_TRUE(Internal("Dimensions do not match for matrix*vector operation"));
  // The size of four fits; the refusal is due to the int records.
  EXPECT_EQ(Fold(EOpVectorTimesMatrix, Ints({1, 1, 1, 1}), m), Recs{});
  EXPECT_TRUE(Internal("Constant Folding cannot be done for vector times matrix"));
  // The left matrix has two columns but the right one has four rows, so m cannot be multiplied by
  // itself.
  EXPECT_EQ(Fold(EOpMatrixTimesMatrix, m, m), Recs{});
  EXPECT_TRUE(Internal("Matrix Dimensions do not match for matrix multiplication"));
  // Internal errors are not counted as errors of the shader.
  EXPECT_EQ(sink_.ErrorCount(), 0);
}

// Compares nested structures, whose values lie in one flat array of records in declaration order.
TEST_F(FoldOperatorsTest, StructEquality) {
  // struct { float a; struct { int b; int c; } s; float d; }
  auto* inner = PoolMake<TTypeList>();
  inner->push_back({PoolMake<TType>(kTypeInt, kQualTemporary), 0});
  inner->push_back({PoolMake<TType>(kTypeInt, kQualTemporary), 0});
  auto* outer = PoolMake<TTypeList>();
  outer->push_back({PoolMake<TType>(kTypeFloat, kQualTemporary), 0});
  outer->push_back({PoolMake<TType>(inner, "S", false), 0});
  outer->push_back({PoolMake<TType>(kTypeFloat, kQualTemporary), 0});
  TType type(outer, "T", false);
  // The nodes made below take this type, so the qualifier has to be set before the first of them
  // is built.
  type.SetQualifier(kQualConst);
  // The inner structure counts with its members: 1 + 2 + 1 = 4. The array made below has that
  // fixed length, and reading it back by component count relies on the two agreeing.
  ASSERT_EQ(type.ComponentCount(), 4);
  // Fills the records in the order a, s.b, s.c, d, each with the tag of its member's type.
  const auto make = [&](float a, int b, int c, float d) {
    TConstValue* v = NewConstArray(4);
    v[0].SetFloat(a);
    v[1].SetInt(b);
    v[2].SetInt(c);
    v[3].SetFloat(d);
    return PoolMake<TIntermConstantUnion>(v, type, 1);
  };
  EXPECT_EQ(Fold(EOpEqual, make(1, 2, 3, 4), make(1, 2, 3, 4)), Recs{B(true)});
  EXPECT_EQ(Fold(EOpEqual, make(1, 2, 3, 4), make(1, 2, 3, 5)), Recs{B(false)});
  // The operands differ just in s.c, 9 against 3, so the comparison has to descend into the inner
  // structure.
  EXPECT_EQ(Fold(EOpNotEqual, make(1, 2, 9, 4), make(1, 2, 3, 4)), Recs{B(true)});
}

// The result type depends on the operator: abs, sign and negation keep int, sqrt of an int gives
// float, the NaN and infinity tests give bool, and countbits of an int gives uint.
TEST_F(FoldOperatorsTest, ComponentwiseUnaryTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Inputs outside a function's domain still fold: acosh(0.5) and atanh(1) return their argument
  // and inversesqrt(0) returns 0. Halves round to the even neighbour, 2.5 to 2, and -0.5 gives
  // +0.0, which the bit comparison tells from -0.0. fract(-0.25) is -0.25 - (-1) = 0.75. For a
  // negative int findMSB looks for the highest zero bit: -2 ends in 10, so bit 0, while -1 has
  // none and gives -1. Reinterpreting a signalling NaN sets its quiet bit, 0x7f800001 to
  // 0x7fc00001.
  const UnaryCase cases[] = {
      // One float product by the factor the generated code multiplies by.
      {"radians(180)", EOpRadians, Floats({180.0f}), {F(180.0f * std::bit_cast<float>(kRadiansPerDegreeBits))}},
      {"degrees(1, -0.5)", EOpDegrees, Floats({1.0f, -0.5f}),
       {F(std::bit_cast<float>(0x42652EE1u)), F(-0.5f * std::bit_cast<float>(0x42652EE1u))}},
      {"asinh is odd", EOpAsinh, Floats({-1e9f, 0.5f}), {F(float(-std::asinh(double{1e9f}))), F(float(std::asinh(0.5)))}},
      {"sqrt of int", EOpSqrt, Ints({4}), {F(2.0f)}},
      {"inversesqrt(0)", EOpInverseSqrt, Floats({0.0f}), {F(0.0f)}},
      {"abs int", EOpAbs, Ints({-3, INT32_MIN}), {I(3), I(INT32_MIN)}},
      {"sign", EOpSign, Floats({-2.0f, 0.0f, 3.0f, nan}), {F(-1), F(0), F(1), F(0)}},
      {"sign int", EOpSign, Ints({-5}), {I(-1)}},
      {"round half to even", EOpRound, Floats({0.5f, 1.5f, 2.5f, -0.5f}), {F(0), F(2), F(2), F(0.0f)}},
      {"trunc", EOpTruncate, Floats({-1.5f, 1.5f}), {F(-1), F(1)}},
      {"fract", EOpFract, Floats({-0.25f}), {F(0.75f)}},
      {"acosh below 1", EOpAcosh, Floats({0.5f}), {F(0.5f)}},
      {"atanh at 1", EOpAtanh, Floats({1.0f}), {F(1.0f)}},
      {"dFdx", EOpDPdx, Floats({3.0f}), {F(0.0f)}},
      {"negate int wraps", EOpNegative, Ints({INT32_MIN, 5}), {I(INT32_MIN), I(-5)}},
      {"negate double", EOpNegative, Doubles({2.5}), {D(-2.5)}},
      {"not int", EOpLogicalNot, Ints({0}), {B(true)}},
      {"bitwise not uint", EOpBitwiseNot, Ints({0}, kTypeUInt), {U(0xffffffffu)}},
      {"countbits", EOpCountbits, Ints({0xF0F}), {U(8)}},
      {"bitfieldReverse", EOpBfrev, Ints({1}, kTypeUInt), {U(0x80000000u)}},
      {"firstbitlo", EOpFirstbitLo, Ints({0, 8}), {I(-1), I(3)}},
      {"firstbithi", EOpFirstbitHi, Ints({0, 8}), {I(-1), I(3)}},
      {"findMSB signed", EOpFindMSB, Ints({-1, -2, 0, 5}), {I(-1), I(0), I(-1), I(2)}},
      {"findMSB unsigned", EOpFindMSB, Ints({-1}, kTypeUInt), {I(31)}},
      {"floatBitsToInt quiets sNaN", EOpFloatBitsToInt, Floats({std::bit_cast<float>(0x7f800001u)}),
       {U(0x7fc00001u)}},
      {"intBitsToFloat", EOpIntBitsToFloat, Ints({0x3f800000}), {F(1.0f)}},
      {"isnan", EOpIsNan, Floats({nan, 1.0f, inf}), {B(true), B(false), B(false)}},
      {"isinf", EOpIsInf, Floats({nan, -inf, inf, 3.0f}), {B(false), B(true), B(true), B(false)}},
      {"isnan double", EOpIsNan, Doubles({std::nan(""), 2.0}), {B(true), B(false)}},
  };
  ExpectUnaryFolds(cases);
  EXPECT_EQ(sink_.ErrorCount(), 0);
}

TEST_F(FoldOperatorsTest, UnaryRefusals) {
  // Unsigned negation wraps.
  EXPECT_EQ(Fold(EOpNegative, Ints({1, 0}, kTypeUInt)), (Recs{U(0xffffffffu), U(0)}));
  // Negation is refused for bool, although int, uint, float and double have it.
  EXPECT_EQ(Fold(EOpNegative, Ints({1}, kTypeBool)), Recs{});
  EXPECT_TRUE(Internal("Unary operation not folded into constant"));
  EXPECT_EQ(Fold(EOpLogicalNot, Floats({1.0f})), Recs{});
  EXPECT_EQ(Fold(EOpInput_dcl, Floats({1.0f})), Recs{});
  // An operator that is not a unary operation gets a message of its own, distinct from the one for
  // an unsuitable operand type.
  EXPECT_TRUE(Internal("Invalid operator for constant folding"));
  EXPECT_EQ(Fold(EOpSin, Doubles({1.0})), Recs{});  // double math stays a call
  // A non-constant operand is not folded.
  auto* sym = PoolMake<TIntermSymbol>(1, "x", TType(kTypeFloat, kQualTemporary), 1);
  // Calls the folder directly to check for null itself; through Fold, a null node and a node
  // without values would both give an empty list.
  EXPECT_EQ(FoldConstants(EOpNegative, sym, nullptr, sink_), nullptr);
}

TEST_F(FoldOperatorsTest, WholeArrayUnaryTable) {
  // These operators see the whole operand at once: all and any reduce it to one bool, while the
  // vector not keeps its size.
  EXPECT_EQ(Fold(EOpAll, Ints({1, 1}, kTypeBool)), Recs{B(true)});
  EXPECT_EQ(Fold(EOpAny, Ints({0, 0}, kTypeBool)), Recs{B(false)});
  EXPECT_EQ(Fold(EOpVectorLogicalNot, Ints({0, 1}, kTypeBool)), (Recs{B(true), B(false)}));
  // sqrt(3*3 + 4*4) = 5. The node's type has to shrink to one component as well, or readers would
  // run past the single record.
  EXPECT_EQ(Fold(EOpLength, Floats({3, 4})), Recs{F(5)});
  EXPECT_EQ(last->GetNominalSize(), 1);
  EXPECT_EQ(Fold(EOpNormalize, Floats({3, 4})), (Recs{F(0.6f), F(0.8f)}));
  // A zero vector has length 0, and dividing by it would give NaN; the zeros are returned instead.
  EXPECT_EQ(Fold(EOpNormalize, Floats({0, 0})), (Recs{F(0), F(0)}));
  // Transpose of 2 columns of 3 rows.
  EXPECT_EQ(Fold(EOpTranspose, Floats({1, 2, 3, 4, 5, 6}, Mat(2, 3))),
            (Recs{F(1), F(4), F(2), F(5), F(3), F(6)}));
  // Columns (1,2,3) and (4,5,6) become (1,4), (2,5) and (3,6). For a matrix the nominal size is
  // the number of rows, so the two dimensions have to change places in the type too.
  EXPECT_EQ(last->GetMatrixCols(), 3);
  EXPECT_EQ(last->GetNominalSize(), 2);
  // Repeats the transpose with doubles 0.5, 1.5, 2.5, 3.5; the middle two change places and the
  // records have to keep their double tag.
  TConstValue* dm = NewConstArray(4);
  for (int i = 0; i < 4; ++i) dm[i].SetDouble(i + 0.5);
  EXPECT_EQ(Fold(EOpTranspose, PoolMake<TIntermConstantUnion>(dm, Mat(2, 2, kTypeDouble), 1)),
            (Recs{D(0.5), D(2.5), D(1.5), D(3.5)}));
  // Columns (1,2) and (3,4) give 1*4 - 3*2 = -2.
  EXPECT_EQ(Fold(EOpDeterminant, Floats({1, 2, 3, 4}, Mat(2, 2))), Recs{F(-2)});
  // The matrix is triangular, so the determinant is the product of the diagonal, 2*3*4 = 24, and
  // the lone 1 off the diagonal must not affect it.
  EXPECT_EQ(Fold(EOpDeterminant, Floats({2, 0, 0, 0, 3, 0, 1, 0, 4}, Mat(3, 3))), Recs{F(24)});
  // Triangular again, 1*2*3*4 = 24, with 5, 6 and 7 in the last column dropping out.
  EXPECT_EQ(Fold(EOpDeterminant, Floats({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 5, 6, 7, 4}, Mat(4, 4))),
            Recs{F(24)});
  // The determinant is 8, giving 2/8 and 4/8 on the diagonal. The other entries are negated zeros,
  // and the expected -0.0 matters because the bits are compared.
  EXPECT_EQ(Fold(EOpInverse, Floats({4, 0, 0, 2}, Mat(2, 2))), (Recs{F(0.25f), F(-0.0f), F(-0.0f), F(0.5f)}));
  // The determinant is -2 and the adjugate is (4, -2, -3, 1), so dividing gives (-2, 1, 1.5,
  // -0.5).
  EXPECT_EQ(Fold(EOpInverse, Floats({1, 2, 3, 4}, Mat(2, 2))), (Recs{F(-2), F(1), F(1.5f), F(-0.5f)}));
  // Singular: warning 288 and zeros of the matrix's own type.
  EXPECT_EQ(Fold(EOpInverse, Floats({1, 2, 2, 4}, Mat(2, 2))), (Recs{F(0), F(0), F(0), F(0)}));
  // The determinant 1*4 - 2*2 is zero, and dividing by it is what the warning reports.
  EXPECT_TRUE(Warned288());
}

// The first component goes into the lowest bits. Values are clamped, scaled and cut off: 0.5 *
// 65535 = 32767.5 packs as 0x7fff, and 0.5 * 127 = 63.5 as 0x3f. A signed -1 becomes -127 or
// -32767, hence 0x81 and 0x8001. NaN packs as 0, and a half float too large for the format becomes
// 0x7fff.
TEST_F(FoldOperatorsTest, PackingTable) {
  // Unpacking reverses the component order, low bits first: 0x80007fff gives 0x7fff, which is 1,
  // then 0x8000, where -32768/32767 falls below -1 and is clamped. The half code 0x7c00 is read as
  // an ordinary exponent, 2^(31-15) = 65536, not as infinity.
  const UnaryCase cases[] = {
      {"packSnorm2x16", EOpPackSnorm2x16, Floats({-1.0f, 1.0f}), {U(0x7fff8001u)}},
      {"packUnorm2x16 truncates", EOpPackUnorm2x16, Floats({0.5f, 1.0f}), {U(0xffff7fffu)}},
      {"packUnorm4x8 clamps", EOpPackUnorm4x8, Floats({0, 1, 2, -1}), {U(0x00ffff00u)}},
      {"packSnorm4x8", EOpPackSnorm4x8, Floats({-1, 1, 0, 0.5f}), {U(0x3f007f81u)}},
      {"packUnorm2x16 of NaN", EOpPackUnorm2x16, Floats({std::numeric_limits<float>::quiet_NaN(), 0.0f}),
       {U(0)}},
      {"packHalf2x16", EOpPackHalf2x16, Floats({1.0f, -2.0f}), {U(0xc0003c00u)}},
      {"packHalf2x16 saturates", EOpPackHalf2x16, Floats({1e6f, 0.0f}), {U(0x7fffu)}},
      {"unpackUnorm2x16", EOpUnpackUnorm2x16, Ints({-1}, kTypeUInt), {F(1.0f), F(1.0f)}},
      // The most negative code clamps to -1, as the language and the
      // generated code have it.
      {"unpackSnorm2x16 clamps", EOpUnpackSnorm2x16, Ints({static_cast<int32_t>(0x80007fffu)}, kTypeUInt),
       {F(1.0f), F(-1.0f)}},
      {"unpackSnorm4x8 clamps", EOpUnpackSnorm4x8, Ints({static_cast<int32_t>(0x80008000u)}, kTypeUInt),
       {F(0), F(-1), F(0), F(-1)}},
      {"unpackUnorm4x8", EOpUnpackUnorm4x8, Ints({0x00ff00ff}, kTypeUInt), {F(1), F(0), F(1), F(0)}},
      {"unpackSnorm4x8", EOpUnpackSnorm4x8, Ints({0x7f}, kTypeUInt), {F(1), F(0), F(0), F(0)}},
      {"unpackHalf2x16", EOpUnpackHalf2x16, Ints({static_cast<int32_t>(0xc0003c00u)}, kTypeUInt), {F(1.0f), F(-2.0f)}},
      {"unpackHalf2x16 max exponent finite", EOpUnpackHalf2x16, Ints({0x7c00}, kTypeUInt),
       {F(std::bit_cast<float>(0x47800000u)), F(0.0f)}},
  };
  ExpectUnaryFolds(cases);
}

TEST_F(FoldOperatorsTest, ConversionTable) {
  // Returns just the records; the converted node's type is checked separately further down.
  const auto conv = [&](int to, TIntermTyped* n) { return Records(FoldConversion(to, n, sink_)); };
  EXPECT_EQ(conv(kTypeUInt, Ints({1, -1})), (Recs{U(1), U(0xffffffffu)}));
  // The fraction is dropped towards zero, -2.75 to -2. 3e9 exceeds the int range and gives
  // INT_MIN, as does the NaN below.
  EXPECT_EQ(conv(kTypeInt, Floats({-2.75f, 3e9f})), (Recs{I(-2), I(INT32_MIN)}));
  // 3e9 fits in 32 unsigned bits and converts exactly, while -1.0 wraps to 0xffffffff.
  EXPECT_EQ(conv(kTypeUInt, Floats({3e9f, -1.0f})), (Recs{U(3000000000u), U(0xffffffffu)}));
  EXPECT_EQ(conv(kTypeInt, Floats({std::numeric_limits<float>::quiet_NaN()})), Recs{I(INT32_MIN)});
  // 16777217 is 2^24 + 1, one bit more than a float's significand holds, so it rounds to 2^24.
  EXPECT_EQ(conv(kTypeFloat, Ints({16777217})), Recs{F(16777216.0f)});
  // The record is read as unsigned: 4294967295 rounds up to 2^32, where a signed reading would
  // give -1.
  EXPECT_EQ(conv(kTypeFloat, Ints({-1}, kTypeUInt)), Recs{F(4294967296.0f)});
  // Widening keeps the float's rounding error, so the result is the double equal to 0.1f and not
  // the closer double 0.1.
  EXPECT_EQ(conv(kTypeDouble, Floats({0.1f})), Recs{D(double{0.1f})});
  // The test is on the value, not the bits: -0.0 has its sign bit set but is still false.
  EXPECT_EQ(conv(kTypeBool, Floats({0.0f, -0.0f, 2.0f})), (Recs{B(false), B(false), B(true)}));
  EXPECT_EQ(conv(kTypeDouble, Ints({1, 0}, kTypeBool)), (Recs{D(1), D(0)}));
  // The conversion replaces the basic type and keeps the vector size.
  TIntermConstantUnion* node = FoldConversion(kTypeUInt, Ints({1, 2}), sink_);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetBasicType(), kTypeUInt);
  EXPECT_EQ(node->GetNominalSize(), 2);
  // Types outside the five scalar types.
  EXPECT_EQ(conv(kTypeStruct, Ints({1})), Recs{});
  EXPECT_TRUE(Internal("Incorrect data type found"));
  TConstValue one[1];
  // Here the source type is the unsuitable one, which gives null and a different message from an
  // unsuitable target.
  EXPECT_EQ(ConvertConstArray(kTypeInt, one, TType(kTypeSampler2D, kQualConst), 1, sink_), nullptr);
  EXPECT_TRUE(Internal("Cannot promote"));
}

TEST(HalfConversion, Golden) {
  EXPECT_EQ(FloatToHalfBits(0.0f), 0u);
  // The sign of zero is dropped, so both zeros give the same code.
  EXPECT_EQ(FloatToHalfBits(-0.0f), 0u);
  EXPECT_EQ(FloatToHalfBits(1.0f), 0x3c00u);
  // 1.0009765625 is 1 + 2^-10, one step above 1 in half precision, and the extra 0.0004 is less
  // than a further step.
  EXPECT_EQ(FloatToHalfBits(1.0009765625f + 0.0004f), 0x3c01u);  // truncated
  // Far below the smallest half value, so it becomes zero.
  EXPECT_EQ(FloatToHalfBits(1e-8f), 0u);
  // Magnitudes past the largest half value set all the bits below the sign, which itself is kept.
  EXPECT_EQ(FloatToHalfBits(-70000.0f), 0xffffu);
  // The exponent is rebased by 112, the difference between the biases 127 and 15, even when its
  // field is zero; 0x8000 therefore comes out as -2^-15.
  EXPECT_EQ(std::bit_cast<uint32_t>(HalfBitsToFloat(0x8000u)), 0x80000000u | (112u << 23));
}

}  // namespace
}  // namespace orv::glsl
