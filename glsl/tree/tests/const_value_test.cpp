/*
 * Checks the tagged scalar that constant folding computes with. Arithmetic cases sit in a table of
 * ready results, each compared by tag and value, so a right number of the wrong type still fails.
 * The other tests cover comparison, copying and the free integer helpers at the inputs where plain
 * C++ arithmetic or casts would be undefined. A pair of operand types an operation does not
 * support yields a float 0.0 and no error.
 */
#include "glsl/tree/const_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace orv::glsl {
namespace {

using V = TConstValue;

// A NaN result can't pass here, since Equals is false for NaN even against itself.
bool Same(const V& a, const V& b) { return a.Tag() == b.Tag() && a.Equals(b); }

TEST(ConstValue, Arithmetic) {
  struct Case {
    const char* what;
    V got, want;
  };
  // Shift counts use their low five bits: 33 acts as 1, so 1 becomes 2, and 63 acts as 31. A want
  // of V() is the default value, float 0.0, which marks an unsupported operand type such as a
  // float Mod.
  const Case cases[] = {
      {"shl wraps count", V::Int(1).ShiftLeft(V::Int(33)), V::Int(2)},
      {"shl into sign", V::Int(1).ShiftLeft(V::Int(31)), V::Int(INT32_MIN)},
      {"shl negative", V::Int(-1).ShiftLeft(V::Int(4)), V::Int(-16)},
      {"sar", V::Int(-8).ShiftRight(V::Int(1)), V::Int(-4)},
      {"shr", V::UInt(0x80000000u).ShiftRight(V::UInt(31)), V::UInt(1)},
      {"shr count", V::UInt(0x80000000u).ShiftRight(V::UInt(63)), V::UInt(1)},
      {"add wraps", V::Int(INT32_MAX).Add(V::Int(1)), V::Int(INT32_MIN)},
      {"sub wraps", V::Int(INT32_MIN).Sub(V::Int(1)), V::Int(INT32_MAX)},
      {"mul wraps", V::Int(INT32_MIN).Mul(V::Int(-1)), V::Int(INT32_MIN)},
      {"mul uint", V::UInt(0xffffffffu).Mul(V::UInt(2)), V::UInt(0xfffffffeu)},
      {"float add", V::Float(0.1f).Add(V::Float(0.2f)), V::Float(0.1f + 0.2f)},
      {"double mul", V::Double(1e300).Mul(V::Double(10)), V::Double(1e301)},
      {"mod sign of dividend", V::Int(-7).Mod(V::Int(3)), V::Int(-1)},
      {"mod uint", V::UInt(7).Mod(V::UInt(3)), V::UInt(1)},
      {"mod by zero", V::Int(7).Mod(V::Int(0)), V::Int(7)},
      {"mod uint by zero", V::UInt(7).Mod(V::UInt(0)), V::UInt(7)},
      {"mod min by -1", V::Int(INT32_MIN).Mod(V::Int(-1)), V::Int(0)},
      {"mod float", V::Float(7).Mod(V::Float(2)), V()},
      {"and", V::UInt(0xf0f0u).BitAnd(V::UInt(0xff00u)), V::UInt(0xf000u)},
      {"or", V::Int(1).BitOr(V::Int(6)), V::Int(7)},
      {"xor", V::Int(-1).BitXor(V::Int(1)), V::Int(-2)},
      {"and of floats", V::Float(1).BitAnd(V::Float(1)), V()},
      {"bool add", V::Bool(true).Add(V::Bool(true)), V::Float(0.0f)},
      {"logical and", V::Bool(true).LogicalAnd(V::Bool(false)), V::Bool(false)},
      {"logical or", V::Bool(false).LogicalOr(V::Bool(true)), V::Bool(true)},
      {"logical of ints", V::Int(1).LogicalOr(V::Int(1)), V()},
  };
  for (const Case& c : cases) EXPECT_TRUE(Same(c.got, c.want)) << c.what;
}

TEST(ConstValue, ComparisonsAndCopies) {
  EXPECT_FALSE(V::Int(1).Equals(V::UInt(1)));
  EXPECT_TRUE(V::Int(1).Equals(V::Int(1)));
  EXPECT_TRUE(V::Float(-0.0f).Equals(V::Float(0.0f)));
  EXPECT_FALSE(V::Float(NAN).Equals(V::Float(NAN)));
  // Bools have no order: LessThan is false both ways round.
  EXPECT_FALSE(V::Bool(true).LessThan(V::Bool(false)));
  EXPECT_FALSE(V::Bool(false).LessThan(V::Bool(true)));
  EXPECT_TRUE(V::Int(-1).LessThan(V::Int(0)));
  EXPECT_TRUE(V::UInt(0xffffffffu).GreaterThan(V::UInt(0)));
  EXPECT_TRUE(V::Double(2).GreaterThan(V::Double(1)));
  EXPECT_TRUE(V::Float(0.0f).EqualsFloat(-0.0f));

  // Assignment replaces the tag together with the value, so f turns into a double and 3.5 is not
  // converted to float.
  V d = V::Double(3.5);
  V f;
  EXPECT_EQ(f.Tag(), V::kFloat);
  EXPECT_EQ(f.GetFloat(), 0.0f);
  f = d;
  EXPECT_EQ(f.Tag(), V::kDouble);
  EXPECT_EQ(f.GetDouble(), 3.5);
  V b(V::Bool(true));
  EXPECT_TRUE(b.GetBool());
}

TEST(ConstValue, DefinedIntegerEdges) {
  // The true quotient, 2147483648, does not fit in int32_t, so it wraps back to INT32_MIN.
  // Division by zero has a defined result too, and a zero divisor leaves the remainder equal to
  // the dividend.
  EXPECT_EQ(WrappingDivide(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(WrappingDivide(7, 0), INT32_MAX);
  EXPECT_EQ(WrappingDivide(-7, 2), -3);
  EXPECT_EQ(WrappingRemainder(INT32_MIN, -1), 0);
  EXPECT_EQ(UnsignedRemainder(5, 0), 5u);
  struct Conv {
    double in;
    int32_t i32;
    uint32_t u32;
  };
  // Fractions are cut towards zero before the range matters, so 2147483647.5 still fits. Outside
  // the int32_t range, and for NaN, the signed result is INT32_MIN. The unsigned one keeps the low
  // 32 bits: -1.9 becomes -1 and then 0xffffffff.
  const Conv convs[] = {
      {1.9, 1, 1},
      {-1.9, -1, 0xffffffffu},
      {3e9, INT32_MIN, 3000000000u},
      {-3e9, INT32_MIN, static_cast<uint32_t>(-3000000000LL)},
      {1e30, INT32_MIN, 0},
      {NAN, INT32_MIN, 0},
      {2147483647.5, INT32_MAX, 2147483647u},
      {-2147483648.9, INT32_MIN, 0x80000000u},
  };
  for (const Conv& c : convs) {
    EXPECT_EQ(ConvertToInt32(c.in), c.i32) << c.in;
    EXPECT_EQ(ConvertToUInt32(c.in), c.u32) << c.in;
  }
}

}  // namespace
}  // namespace orv::glsl
