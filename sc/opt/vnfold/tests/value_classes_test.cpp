// Classes of constants, of results through opcodes, and compare decisions,
// on instructions built through the IR builder.
#include "sc/opt/vnfold/value_classes.h"

#include <gtest/gtest.h>

#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc {
namespace {

using ir_test::F;
using ir_test::Graph;
using ir_test::IrFixture;

// home is the block Typed builds into. A test sets it to nullptr before making a phi, so that the
// phi stays detached, and sets it back if more instructions follow in the body.
struct Classes : ::testing::Test, IrFixture {
  Classes() : IrFixture({.graph = Graph::kBody}) { home = body; }
  // A constant definition whose channels are known with one type.
  IRInst* Typed(uint32_t bits, uint32_t type) {
    const uint32_t values[1] = {bits};
    builder.SetInsertPoint(home);
    return Keep(builder.Constant(values, type));
  }
};

// The word 0x80000000 is -0.0 as a float and the lowest value as a signed integer, so only the
// type recorded with the constant tells zero from negative. ValueNumericType answers 2 for float
// and 1 for integer.
TEST_F(Classes, NegativeZeroPatternIsZeroAsFloatAndNegativeAsInteger) {
  IRInst* asFloat = Typed(0x80000000u, kValueFloat);
  IRInst* asInt = Typed(0x80000000u, kValueInt);
  EXPECT_EQ(ValueNumericType(asFloat, 0, 0, c), 2u);
  EXPECT_EQ(ValueNumericType(asInt, 0, 0, c), 1u);
  EXPECT_EQ(SignClassOfConstant(0x80000000u, asFloat, 0, 0, c), sign::kZero);
  EXPECT_EQ(RangeClassOfConstant(0x80000000u, asFloat, 0, 0, c), range::kZero);
  EXPECT_EQ(SignClassOfConstant(0x80000000u, asInt, 0, 0, c), sign::kNegative);
  // For integers the range classes name only 0, 1 and -1, so the lowest integer has none.
  EXPECT_EQ(RangeClassOfConstant(0x80000000u, asInt, 0, 0, c), range::kUnknown);
  // Read through a move the type is the maker's.
  IRInst* mv = Op(IrOp::IrMovFloat, {asInt});
  EXPECT_EQ(SignClassOfConstant(0x80000000u, mv, 0, 0, c), sign::kNegative);
}

TEST_F(Classes, NumericTypeOfComparesAndOpcodes) {
  IRInst* v = Value();
  IRInst* setF = Op(IrOp::IrSetGEFloat, {v, v});
  EXPECT_EQ(ValueNumericType(setF, 0, 0, c), 2u);
  IRInst* cmp = Op(IrOp::IrCmp2, {v, v});
  // One instruction is asked twice with its condition word rewritten: 10 lies within the integer
  // codes 6 to 17, 4 does not.
  ConditionWord(cmp) = 10;
  EXPECT_EQ(ValueNumericType(cmp, 0, 0, c), 1u);
  ConditionWord(cmp) = 4;
  EXPECT_EQ(ValueNumericType(cmp, 0, 0, c), 2u);
  IRInst* add = Op(IrOp::IrAddInt, {v, v});
  // Flag 0x8000 speaks for result 0 only, so result 1 stays float; 0x4000 speaks for result 1 as
  // well.
  Caps(IrOp::IrAddInt, 0x8000);
  EXPECT_EQ(ValueNumericType(add, 0, 0, c), 1u);
  EXPECT_EQ(ValueNumericType(add, 1, 0, c), 2u);
  Caps(IrOp::IrAddInt, 0x4000);
  EXPECT_EQ(ValueNumericType(add, 1, 0, c), 1u);
  // A move of a phi says nothing.
  home = nullptr;
  IRInst* phi = New(IrOp::IrPhi);
  home = body;
  IRInst* mv = Op(IrOp::IrMovFloat, {phi});
  EXPECT_EQ(ValueNumericType(mv, 0, 0, c), 0u);
}

TEST_F(Classes, ConstantClassesByType) {
  // type uses the numbers of ValueNumericType: 0 undetermined, 1 integer, 2 float.
  struct Case {
    uint32_t bits, type, sign, range;
  };
  // Exact 1 and -1 have range classes of their own, 0.25 falls in the unit class, and 3.0 has a
  // sign but no range. With type 0 the bits of 1.0f prove nothing, since they could be read either
  // way.
  const Case cases[] = {
      {0, 0, sign::kZero, range::kZero},                  // zero whatever the type
      {F(1.0f), 2, sign::kPositive, range::kOne},
      {F(-1.0f), 2, sign::kNegative, range::kMinusOne},
      {F(0.25f), 2, sign::kPositive, range::kUnit},
      {F(-0.5f), 2, sign::kNegative, range::kMinusUnit},
      {F(3.0f), 2, sign::kPositive, range::kUnknown},
      {0x7fc00000u, 2, sign::kUnknown, range::kUnknown},  // NaN
      {1, 1, sign::kPositive, range::kOne},
      {0xffffffffu, 1, sign::kNegative, range::kMinusOne},
      {F(1.0f), 0, sign::kUnknown, range::kUnknown},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(SignClassOfBits(k.bits, k.type), k.sign) << std::hex << k.bits;
    EXPECT_EQ(RangeClassOfBits(k.bits, k.type), k.range) << std::hex << k.bits;
  }
}

// A sum of squares cannot be below zero, but this holds only if both operands read the same value
// with the same modifiers and the same swizzle on the channels the dot uses.
TEST_F(Classes, DotOfAValueWithItselfIsNotNegative) {
  IRInst* v = Value();
  IRInst* w = Value();
  IRInst* self = Op(IrOp::IrDot3, {v, v});
  EXPECT_TRUE(IsDotOfItself(self));
  EXPECT_EQ(SeedSignClass(self), sign::kNotNegative);
  IRInst* other = Op(IrOp::IrDot3, {v, w});
  EXPECT_EQ(SeedSignClass(other), sign::kUnknown);
  IRInst* negated = Op(IrOp::IrDot3, {v, v});
  // Negating operand 2 alone makes the result -(v.v), so the seed has to be dropped.
  builder.SetModifiers(negated, 2, true, false);
  EXPECT_EQ(SeedSignClass(negated), sign::kUnknown);
  // Channel w does not take part in a three-channel dot.
  IRInst* swizzledW = Op(IrOp::IrDot3, {v, v});
  // Byte 3 of operand 2 now selects channel 0 while operand 1 is left alone. IrDot3 compares bytes
  // 0 to 2 and does not notice; IrDot4 below compares byte 3 too and fails.
  swizzledW->SetOperandSwizzleByte(2, 3, 0);
  EXPECT_EQ(SeedSignClass(swizzledW), sign::kNotNegative);
  IRInst* dot4 = Op(IrOp::IrDot4, {v, v});
  dot4->SetOperandSwizzleByte(2, 3, 0);
  EXPECT_EQ(SeedSignClass(dot4), sign::kUnknown);
}

TEST_F(Classes, FractionsAndFloatSetsAreUnitUnlessShiftedUp) {
  IRInst* v = Value();
  IRInst* fract = Op(IrOp::IrFractFloat, {v});
  IRInst* set = Op(IrOp::IrSetGEFloat, {v, v});
  EXPECT_EQ(SeedSignClass(fract), sign::kNotNegative);
  EXPECT_EQ(SeedRangeClass(set), range::kUnit);
  // Doubling can lift 1.0 to 2.0, out of [0, 1]; halving stays inside.
  set->outputShift = 1;
  EXPECT_EQ(SeedRangeClass(set), range::kUnknown);
  set->outputShift = -1;
  EXPECT_EQ(SeedRangeClass(set), range::kUnit);
}

// The class arrays are indexed by operand number, so element 0 is a filler that is not read.
TEST_F(Classes, ResultClassesFollowTheOpcodeShiftAndClamp) {
  IRInst* v = Value();
  IRInst* mad = Op(IrOp::IrMulAddFloat, {v, v, v});
  // (-) * (-) + (+): not negative times ... is positive.
  EXPECT_EQ(SignOfResult(mad, {0, sign::kNegative, sign::kNegative, sign::kPositive}), sign::kPositive);
  IRInst* sel = Op(IrOp::IrCndGEFloat, {v, v, v});
  // Either operand 2 or operand 3 may be chosen, so the result class covers both: zero or positive
  // is not negative. The unknown condition in operand 1 does not weaken it.
  EXPECT_EQ(SignOfResult(sel, {0, sign::kUnknown, sign::kZero, sign::kPositive}), sign::kNotNegative);
  IRInst* other = Op(IrOp::IrSqrt, {v});
  // IrSqrt has no transfer row, so even a positive source proves nothing.
  EXPECT_EQ(SignOfResult(other, {0, sign::kPositive, 0, 0}), sign::kUnknown);

  IRInst* mul = Op(IrOp::IrMulFloat, {v, v});
  mul->outputShift = -2;
  // A positive value scaled down may underflow to zero.
  EXPECT_EQ(SignOfResult(mul, {0, sign::kPositive, sign::kZero, 0}), sign::kZero);
  IRInst* mov = Op(IrOp::IrMovFloat, {v});
  mov->outputShift = -1;
  EXPECT_EQ(SignOfResult(mov, {0, sign::kPositive, 0, 0}), sign::kNotNegative);
  // 1 halved is 0.5, which fits no class narrower than the unit one.
  EXPECT_EQ(RangeOfResult(mov, {0, range::kOne, 0, 0}, nullptr), range::kUnit);
  EXPECT_EQ(RangeOfResult(mov, {0, range::kMinusOne, 0, 0}, nullptr), range::kMinusUnit);
  mov->outputShift = 1;
  // 0.75 doubled is 1.5, so the unit class is lost; zero doubled is still zero.
  EXPECT_EQ(RangeOfResult(mov, {0, range::kUnit, 0, 0}, nullptr), range::kUnknown);
  EXPECT_EQ(RangeOfResult(mov, {0, range::kZero, 0, 0}, nullptr), range::kZero);

  // A clamp on a value already in [0, 1] is not needed; on -1 it is.
  mov->outputShift = 0;
  mov->clamp = 1;
  // Starting from true proves that the first call really writes false.
  bool needed = true;
  EXPECT_EQ(RangeOfResult(mov, {0, range::kUnit, 0, 0}, &needed), range::kUnit);
  EXPECT_FALSE(needed);
  EXPECT_EQ(RangeOfResult(mov, {0, range::kMinusOne, 0, 0}, &needed), range::kZero);
  EXPECT_TRUE(needed);
  EXPECT_EQ(SignOfResult(mov, {0, sign::kNegative, 0, 0}), sign::kZero);
  // A negative value clamps to 0, so "not zero" does not survive and only the lower bound remains.
  EXPECT_EQ(SignOfResult(mov, {0, sign::kNotZero, 0, 0}), sign::kNotNegative);
}

TEST_F(Classes, ModifiersApplyAbsoluteValueFirst) {
  IRInst* v = Value();
  IRInst* mov = Op(IrOp::IrMovFloat, {v});
  builder.SetModifiers(mov, 1, true, true);
  // The class goes from negative to positive by the absolute value and back to negative by the
  // negation. The other order would end in positive.
  EXPECT_EQ(SignThroughModifiers(mov, 1, sign::kNegative), sign::kNegative);  // -|x|
  EXPECT_EQ(RangeThroughModifiers(mov, 1, range::kOne), range::kMinusOne);
  home = nullptr;  // a detached phi: its block would want one source per predecessor
  IRInst* phi = New(IrOp::IrPhi);
  // A phi returns the class as it came, whatever the operand index.
  EXPECT_EQ(SignThroughModifiers(phi, 1, sign::kNegative), sign::kNegative);
}

// Where a strict class could round to zero the table has to give the looser one, or a later
// compare with zero would be decided wrongly. For example, 1e-30f * 1e-30f is 0.
TEST_F(Classes, MendedTableEntries) {
  // min (0, not positive) is not positive, like its mirror entry.
  EXPECT_EQ(SignMinimum(sign::kZero, sign::kNotPositive), sign::kNotPositive);
  EXPECT_EQ(SignMinimum(sign::kNotPositive, sign::kZero), sign::kNotPositive);
  // Products of strict classes may underflow to zero.
  EXPECT_EQ(SignMultiply(sign::kNegative, sign::kNegative), sign::kNotNegative);
  EXPECT_EQ(SignMultiply(sign::kPositive, sign::kPositive), sign::kNotNegative);
  EXPECT_EQ(SignMultiply(sign::kNegative, sign::kPositive), sign::kNotPositive);
  EXPECT_EQ(SignMultiply(sign::kPositive, sign::kNegative), sign::kNotPositive);
  // Reciprocals: rcp (0) is infinite, rcp of a huge value underflows.
  EXPECT_EQ(SignReciprocal(sign::kNegative), sign::kNotPositive);
  EXPECT_EQ(SignReciprocal(sign::kPositive), sign::kNotNegative);
  EXPECT_EQ(SignReciprocal(sign::kZero), sign::kUnknown);
  EXPECT_EQ(SignRecipSqrt(sign::kPositive), sign::kNotNegative);
  EXPECT_EQ(SignRecipSqrt(sign::kNegative), sign::kUnknown);
  // The open clamp entries follow the clamp folding applies.
  EXPECT_EQ(SignClamp(sign::kNegative), sign::kZero);
  EXPECT_EQ(SignClamp(sign::kNotZero), sign::kNotNegative);
  EXPECT_EQ(RangeClamp(range::kMinusOne), range::kZero);
  // A class-8 value only differs from all ones: it may be zero.
  EXPECT_EQ(DecideCompareByClass(sign::kNotAllOnesA, 0, sign::kZero), kCompareUndecided);
  EXPECT_EQ(DecideCompareByClass(sign::kNotAllOnesA, 1, sign::kZero), kCompareUndecided);
}

TEST_F(Classes, ComparesDecidedFromClasses) {
  // Positive against zero under code 2 hits row {6, 2}, whose third entry 1 means holds. Negative
  // under code 3 hits row {1, 3}, whose third entry 2 means fails.
  EXPECT_EQ(DecideCompareByClass(sign::kPositive, 2, sign::kZero), kCompareHolds);
  EXPECT_EQ(DecideCompareByClass(sign::kNegative, 3, sign::kZero), kCompareFails);
  EXPECT_EQ(DecideCompareByClass(sign::kZero, 11, sign::kZero), kCompareHolds);
  EXPECT_EQ(DecideCompareByClass(sign::kAllOnesA, 8, sign::kAllOnesA), kCompareHolds);
  EXPECT_EQ(DecideCompareByClass(sign::kUnknown, 0, sign::kZero), kCompareUndecided);
  // 12 is no sign class and 18, below, no condition code; both must end as undecided rather than
  // index past the table.
  EXPECT_EQ(DecideCompareByClass(12, 0, sign::kZero), kCompareUndecided);
  EXPECT_EQ(DecideCompareByClass(sign::kZero, 18, sign::kZero), kCompareUndecided);
}

TEST_F(Classes, ConstantComparesFollowTheInstructionsCondition) {
  IRInst* v = Value();
  IRInst* cmp = Op(IrOp::IrCmp2, {v, v});
  // An equal and an unequal pair are both tried, so neither code acts as an equality or inequality
  // test here.
  for (uint32_t code : {6u, 7u}) {
    ConditionWord(cmp) = code;
    EXPECT_FALSE(EvaluateConstantCompare(cmp, 0, 0)) << code;
    EXPECT_FALSE(EvaluateConstantCompare(cmp, 0, 1)) << code;
  }
  IRInst* ge = Op(IrOp::IrSetGEFloat, {v, v});
  EXPECT_TRUE(EvaluateConstantCompare(ge, F(1.0f), F(1.0f)));
  // A compare for greater or equal is false as soon as one side is NaN.
  EXPECT_FALSE(EvaluateConstantCompare(ge, 0x7fc00000u, F(1.0f)));
  IRInst* ne = Op(IrOp::IrSetNEFloat, {v, v});
  // NaN differs from everything, itself included, so identical bits still count as not equal.
  EXPECT_TRUE(EvaluateConstantCompare(ne, 0x7fc00000u, 0x7fc00000u));
  IRInst* gtu = Op(IrOp::IrSetGTUint, {v, v});
  // The same two words separate the signed and unsigned forms: 0xffffffff is 4294967295 here but
  // -1 for IrSetGTInt below.
  EXPECT_TRUE(EvaluateConstantCompare(gtu, 0xffffffffu, 1));
  IRInst* gti = Op(IrOp::IrSetGTInt, {v, v});
  EXPECT_FALSE(EvaluateConstantCompare(gti, 0xffffffffu, 1));
  IRInst* add = Op(IrOp::IrAddFloat, {v, v});
  // An opcode that is no compare reports 18, one past the last code 17, and evaluates to false
  // even for equal words.
  EXPECT_EQ(CompareConditionCode(add), 18u);
  EXPECT_FALSE(EvaluateConstantCompare(add, 0, 0));
}

}  // namespace
}  // namespace orv::sc
