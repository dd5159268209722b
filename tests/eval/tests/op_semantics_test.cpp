/*
 * Checks the word-level float, integer, conversion, bit-field and math operations against
 * hand-picked inputs whose results are easy to get wrong: signed zeros, infinities, NaNs,
 * denormals, overflow and division by zero. Values travel as 32-bit words, so a float operand is
 * written through F or as a named bit pattern, and a plain 0 is the word of +0. Most tests hand a
 * table of rows to CheckRows, which runs each row and compares words, treating NaN as a class. The
 * last test covers the comparison tools themselves: the ulp distance, the error bound of an
 * operation class, and the operation table.
 */
#include "tests/eval/op_semantics.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace orv::eval {
namespace {

// The sign bit alone, so ORing it into a positive float's word negates it, as BoundsAndUlps does
// with kDenorm.
constexpr Word kNegZero = 0x80000000u;
constexpr Word kInf = 0x7f800000u;
constexpr Word kNegInf = 0xff800000u;
// A quiet NaN with an otherwise empty payload. BoundsAndUlps sets 0xffc00001 against it, a NaN
// with another sign and payload, to show that neither matters.
constexpr Word kNan = 0x7fc00000u;
constexpr Word kDenorm = 0x00000001u;     // smallest positive denormal
constexpr Word kNegDenorm = 0x80400000u;  // a negative denormal
Word F(float f) { return Bits(f); }
bool IsNan(Word w) { return std::isnan(AsFloat(w)); }

// One row: an operation on up to three words, the expected word. A NaN
// expectation accepts any NaN.
struct Row {
  std::string what;
  // Deferred so that the operation runs inside CheckRows, next to the label that a failure prints.
  std::function<Word()> run;
  Word expected;
};

// Runs the rows in order and goes on after a mismatch, since EXPECT does not end the test; one run
// therefore lists all the rows that fail.
void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Word got = row.run();
    // The expectation picks the check, not the result: an unexpected NaN in a row that wants a
    // number still fails the word comparison below.
    if (IsNan(row.expected)) {
      EXPECT_TRUE(IsNan(got)) << row.what << " gave " << std::hex << got;
    } else {
      // Words are compared, not floats, because a float compare would accept +0 where -0 is
      // expected.
      EXPECT_EQ(got, row.expected) << row.what << " gave " << std::hex << got;
    }
  }
}

// The legacy multiply gives +0 as soon as a factor is zero, even against infinity or NaN, and the
// legacy mad adds to that zero. Denormals are kept unless Flush is asked for, and then both inputs
// and results flush to a zero: FLT_MIN * 0.5 is 2^-127, below the smallest normal number, and ends
// as 0.
TEST(OpSemantics, FloatArithmeticEdges) {
  // In the mad row the exact square is 1 + 2^-11 + 2^-24. The last term is half a unit in the last
  // place, a tie that goes to the even neighbour 1 + 2^-11, so only fma still has it after the -1.
  // The lerp row fixes the argument order: the first argument weights the second and its
  // complement the third, 0.25 * 4 + 0.75 * 8 = 7.
  CheckRows({
      {"-0 + -0 stays -0", [] { return FAdd(kNegZero, kNegZero); }, kNegZero},
      {"-0 + +0 is +0", [] { return FAdd(kNegZero, 0); }, 0},
      {"inf - inf", [] { return FSub(kInf, kInf); }, kNan},
      {"0 * inf", [] { return FMul(0, kInf); }, kNan},
      {"legacy 0 * inf", [] { return FMulLegacy(0, kInf); }, 0},
      {"legacy -0 * NaN", [] { return FMulLegacy(kNegZero, kNan); }, 0},
      {"legacy 2 * 3", [] { return FMulLegacy(F(2), F(3)); }, F(6)},
      {"legacy mad 0 * NaN + 1", [] { return FMadLegacy(0, kNan, F(1)); }, F(1)},
      {"denormal kept", [] { return FAdd(kDenorm, kDenorm); }, 2u},
      {"denormal flushed on input", [] { return FAdd(kDenorm, 0, Denormals::Flush); }, 0},
      {"negative denormal flushes to -0", [] { return FMul(kNegDenorm, F(1), Denormals::Flush); }, kNegZero},
      {"denormal result flushed", [] { return FMul(F(FLT_MIN), F(0.5f), Denormals::Flush); }, 0},
      {"overflow to inf", [] { return FMul(F(FLT_MAX), F(2)); }, kInf},
      {"1 / 0", [] { return FDiv(F(1), 0); }, kInf},
      {"1 / -0", [] { return FDiv(F(1), kNegZero); }, kNegInf},
      {"0 / 0", [] { return FDiv(0, 0); }, kNan},
      // (1 + 2^-12)^2 - 1: the unfused product rounds 2^-24 away.
      {"mad rounds twice", [] { return FMad(F(1 + 0x1p-12f), F(1 + 0x1p-12f), F(-1)); }, F(0x1p-11f)},
      {"fma rounds once", [] { return FFma(F(1 + 0x1p-12f), F(1 + 0x1p-12f), F(-1)); }, F(0x1p-11f + 0x1p-24f)},
      {"saturate NaN", [] { return FSaturate(kNan); }, 0},
      {"saturate -0", [] { return FSaturate(kNegZero); }, 0},
      {"saturate 2", [] { return FSaturate(F(2)); }, F(1)},
      {"sign -0", [] { return FSign(kNegZero); }, kNegZero},
      {"sign NaN", [] { return FSign(kNan); }, 0},
      {"sign -inf", [] { return FSign(kNegInf); }, F(-1)},
      {"lerp", [] { return FLerp(F(0.25f), F(4), F(8)); }, F(7)},
  });
}

// Two rules for min and max. The default one drops a NaN when the other operand is a number and
// orders -0 below +0. Compare behaves like a plain "a < b ? a : b": a failed comparison yields the
// second operand, so min(NaN, 1) is 1, min(1, NaN) is NaN, and max(+0, -0) is -0 because the zeros
// compare equal.
TEST(OpSemantics, MinMaxNanRules) {
  // A clamped NaN ends on the lower bound, here 0, and med3 returns the middle value whatever the
  // order of its arguments: 3, 1, 2 gives 2.
  CheckRows({
      {"number min NaN, 1", [] { return FMin(kNan, F(1)); }, F(1)},
      {"number min 1, NaN", [] { return FMin(F(1), kNan); }, F(1)},
      {"number max NaN, NaN", [] { return FMax(kNan, kNan); }, kNan},
      {"number min +0, -0", [] { return FMin(0, kNegZero); }, kNegZero},
      {"number max -0, +0", [] { return FMax(kNegZero, 0); }, 0},
      {"compare min NaN, 1", [] { return FMin(kNan, F(1), NanRule::Compare); }, F(1)},
      {"compare min 1, NaN", [] { return FMin(F(1), kNan, NanRule::Compare); }, kNan},
      {"compare max +0, -0", [] { return FMax(0, kNegZero, NanRule::Compare); }, kNegZero},
      {"med3", [] { return FMed3(F(3), F(1), F(2)); }, F(2)},
      {"clamp NaN", [] { return FClamp(kNan, 0, F(1)); }, 0},
  });
}

TEST(OpSemantics, Comparisons) {
  // With a NaN operand the ordered tests and equality are false and only "not equal" is true, so
  // FNe has to be the exact negation of FEq.
  EXPECT_FALSE(FEq(kNan, kNan));
  EXPECT_TRUE(FNe(kNan, kNan));
  EXPECT_FALSE(FLt(kNan, F(1)));
  EXPECT_FALSE(FGe(kNan, F(1)));
  // The words differ, 0 against 0x80000000, but as floats the two zeros are equal; an equality
  // done on words would fail here.
  EXPECT_TRUE(FEq(0, kNegZero));
  EXPECT_TRUE(FLt(kNegInf, F(-FLT_MAX)));
  // The same word read both ways: 0x80000000 is the smallest signed integer, below 0, but 2^31 as
  // an unsigned one.
  EXPECT_TRUE(ILt(0x80000000u, 0));
  EXPECT_FALSE(ULt(0x80000000u, 0));
  // As a signed integer 0xffffffff is -1, so 0 is the larger; the next line reads the same word as
  // the largest unsigned value.
  EXPECT_TRUE(IGe(0, 0xffffffffu));
  EXPECT_TRUE(UGe(0xffffffffu, 0));
  // The relation table follows the named functions.
  for (Word a : {0u, 1u, 0x80000000u, kNan, F(-2)})
    for (Word b : {0u, kNegZero, 0xffffffffu, F(1)}) {
      // Twenty operand pairs, with NaN, both zeros and words of either sign among them. A table
      // entry wired to the wrong domain shows up on a pair such as 0x80000000 and 0, where the
      // readings disagree.
      EXPECT_EQ(Compare(Relation::Lt, Domain::Float, a, b), FLt(a, b));
      EXPECT_EQ(Compare(Relation::Ne, Domain::Float, a, b), FNe(a, b));
      EXPECT_EQ(Compare(Relation::Le, Domain::Int, a, b), ILe(a, b));
      EXPECT_EQ(Compare(Relation::Gt, Domain::UInt, a, b), UGt(a, b));
    }
}

// Float to integer truncates toward zero, saturates at the ends of the integer range and turns NaN
// into 0. Both -2^31 and -infinity give 0x80000000, the first because it fits exactly and the
// second by saturation.
TEST(OpSemantics, ConversionsAndRounding) {
  // A float holds 24 significant bits, so 2^32 - 1 converts to 2^32, and 2^24 + 1, halfway between
  // two floats, goes to the even one, 2^24. The fract of -1e-10 is 1 - 1e-10, which rounds to 1,
  // so fract may return exactly 1.
  CheckRows({
      {"ftoi NaN", [] { return FToI(kNan); }, 0},
      {"ftoi inf", [] { return FToI(kInf); }, 0x7fffffffu},
      {"ftoi -inf", [] { return FToI(kNegInf); }, 0x80000000u},
      {"ftoi 2^31", [] { return FToI(F(2147483648.0f)); }, 0x7fffffffu},
      {"ftoi -2^31", [] { return FToI(F(-2147483648.0f)); }, 0x80000000u},
      {"ftoi -1.9 toward zero", [] { return FToI(F(-1.9f)); }, static_cast<Word>(-1)},
      {"ftou -1", [] { return FToU(F(-1)); }, 0},
      {"ftou 2^32", [] { return FToU(F(4294967296.0f)); }, 0xffffffffu},
      {"ftou NaN", [] { return FToU(kNan); }, 0},
      {"ftou 3e9", [] { return FToU(F(3e9f)); }, 3000000000u},
      {"round even 2.5", [] { return FToIRoundEven(F(2.5f)); }, 2},
      {"round even -3.5", [] { return FToIRoundEven(F(-3.5f)); }, static_cast<Word>(-4)},
      {"round even -0.4 keeps -0", [] { return RoundEven(F(-0.4f)); }, kNegZero},
      {"itof INT_MIN", [] { return IToF(0x80000000u); }, F(-2147483648.0f)},
      {"utof 2^32-1 rounds", [] { return UToF(0xffffffffu); }, F(4294967296.0f)},
      {"itof 2^24+1 rounds even", [] { return IToF(16777217u); }, F(16777216.0f)},
      {"floor -0.5", [] { return Floor(F(-0.5f)); }, F(-1)},
      {"ceil -0.5 is -0", [] { return Ceil(F(-0.5f)); }, kNegZero},
      {"trunc -1.5", [] { return Trunc(F(-1.5f)); }, F(-1)},
      {"fract -0.25", [] { return Fract(F(-0.25f)); }, F(0.75f)},
      {"fract tiny negative rounds to 1", [] { return Fract(F(-1e-10f)); }, F(1)},
      {"fract inf", [] { return Fract(kInf); }, kNan},
  });
}

// The default mode rounds to nearest even: 65520 lies halfway between 65504 and 65536 and
// overflows to infinity, and 1 + 2^-11 falls back to 1.
TEST(OpSemantics, HalfFloats) {
  // TruncateFlush drops the extra bits, so 1.9999 stays at 0x3fff where rounding would give
  // 0x4000. It has no infinity on the way in, as inf becomes the largest word 0x7fff, and it
  // flushes small values to +0, even negative ones. The NaN row masks with 0x7e00 to hold only the
  // exponent and the quiet bit, leaving sign and payload free.
  CheckRows({
      {"1.0", [] { return FloatToHalf(F(1)); }, 0x3c00u},
      {"-0", [] { return FloatToHalf(kNegZero); }, 0x8000u},
      {"65504 max", [] { return FloatToHalf(F(65504)); }, 0x7bffu},
      {"65520 rounds to inf", [] { return FloatToHalf(F(65520)); }, 0x7c00u},
      {"inf", [] { return FloatToHalf(kNegInf); }, 0xfc00u},
      {"NaN stays NaN", [] { return FloatToHalf(kNan) & 0x7e00u; }, 0x7e00u},
      {"smallest half denormal", [] { return FloatToHalf(F(0x1p-24f)); }, 1u},
      {"below half of it", [] { return FloatToHalf(F(0x1p-26f)); }, 0u},
      {"tie to even", [] { return FloatToHalf(F(1 + 0x1p-11f)); }, 0x3c00u},
      {"back: denormal", [] { return HalfToFloat(1u); }, F(0x1p-24f)},
      {"back: -inf", [] { return HalfToFloat(0xfc00u); }, kNegInf},
      {"back: NaN", [] { return HalfToFloat(0x7e00u); }, kNan},
      {"truncating: 1 + 2^-11 truncates", [] { return FloatToHalf(F(1 + 0x1p-11f), HalfMode::TruncateFlush); }, 0x3c00u},
      {"truncating: 1.9999", [] { return FloatToHalf(F(1.9999f), HalfMode::TruncateFlush); }, 0x3fffu},
      {"truncating: inf", [] { return FloatToHalf(kInf, HalfMode::TruncateFlush); }, 0x7fffu},
      {"truncating back: exponent 0 reads as 2^-15", [] { return HalfToFloat(0x8000u, HalfMode::TruncateFlush); }, F(-0x1p-15f)},
      {"truncating back: 0", [] { return HalfToFloat(0, HalfMode::TruncateFlush); }, 0},
      {"truncating: small flushes", [] { return FloatToHalf(F(-0x1p-20f), HalfMode::TruncateFlush); }, 0u},
  });
  // Every half reads back to itself through the exact conversion.
  for (Word h = 0; h < 0x10000u; ++h) {
    // An exponent of all ones with a nonzero fraction: 2 * 1023 words are left out, as a NaN's
    // payload is not held to survive the trip.
    if ((h & 0x7c00u) == 0x7c00u && (h & 0x3ffu) != 0) continue;  // NaNs
    // ASSERT ends the test at the first word that differs, where EXPECT could print tens of
    // thousands of failures for one broken conversion.
    ASSERT_EQ(FloatToHalf(HalfToFloat(h)), h) << std::hex << h;
  }
}

// Inputs for which the C++ operators are undefined or surprising. Shift counts are taken modulo
// 32, so 33 shifts by 1 and 36 by 4. Signed division by zero gives -1 for 7 and 1 for -7, while
// unsigned division and remainder give all ones.
TEST(OpSemantics, IntegerEdges) {
  const Word kMin = 0x80000000u, kMinus1 = 0xffffffffu;
  // INT_MIN / -1 wraps back to INT_MIN with remainder 0. The high words follow from the full
  // 64-bit product: (2^32 - 1)^2 is 2^64 - 2^33 + 1, whose upper half is 0xfffffffe, and INT_MIN *
  // 2 is -2^32, whose upper half is -1. URecip is 2^32 divided by its argument, rounded down and
  // saturated: 3 gives 0x55555555, while 1 would need 33 bits.
  CheckRows({
      {"shl by 32 is by 0", [] { return Shl(1, 32); }, 1},
      {"shl by 33", [] { return Shl(1, 33); }, 2},
      {"shr arith by 31", [=] { return ShrArith(kMin, 31); }, kMinus1},
      {"shr arith by 32", [=] { return ShrArith(kMin, 32); }, kMin},
      {"shr logic by 36", [] { return ShrLogic(0x100u, 36); }, 0x10u},
      {"udiv by 0", [] { return UDiv(7, 0); }, 0xffffffffu},
      {"umod by 0", [] { return UMod(7, 0); }, 0xffffffffu},
      {"idiv 7 / 0", [] { return IDiv(7, 0); }, kMinus1},
      {"idiv -7 / 0", [] { return IDiv(static_cast<Word>(-7), 0); }, 1},
      {"imod -7 % 0", [] { return IMod(static_cast<Word>(-7), 0); }, 1},
      {"idiv INT_MIN / -1", [=] { return IDiv(kMin, kMinus1); }, kMin},
      {"imod INT_MIN % -1", [=] { return IMod(kMin, kMinus1); }, 0},
      {"idiv -7 / 2 toward zero", [] { return IDiv(static_cast<Word>(-7), 2); }, static_cast<Word>(-3)},
      {"imod -7 % 2 sign of dividend", [] { return IMod(static_cast<Word>(-7), 2); }, kMinus1},
      {"imod 7 % -2", [] { return IMod(7, static_cast<Word>(-2)); }, 1},
      {"imul_hi -1 * -1", [=] { return IMulHi(kMinus1, kMinus1); }, 0},
      {"umul_hi", [=] { return UMulHi(kMinus1, kMinus1); }, 0xfffffffeu},
      {"imul_hi INT_MIN * 2", [=] { return IMulHi(kMin, 2); }, kMinus1},
      {"icarry", [=] { return ICarry(kMinus1, 1); }, 1},
      {"iborrow", [] { return IBorrow(1, 2); }, 1},
      {"iabs INT_MIN", [=] { return IAbs(kMin); }, kMin},
      {"imed3", [=] { return IMed3(kMinus1, 5, 0); }, 0},
      {"umed3", [=] { return UMed3(kMinus1, 5, 0); }, 5},
      {"urecip 0", [] { return URecip(0); }, 0xffffffffu},
      {"urecip 1 saturates", [] { return URecip(1); }, 0xffffffffu},
      {"urecip 3", [] { return URecip(3); }, 0x55555555u},
  });
}

// The extract arguments are width, offset, value, and insert adds the base word last. Widths are
// taken modulo 32, so a width of 32 selects nothing. A field that runs past bit 31 is cut there: 8
// bits at offset 28 of 0xf0000000 give just 0xf.
TEST(OpSemantics, BitFields) {
  // Signed extraction copies the field's top bit upward: bits 4 to 7 of 0xabcd are 0xc, which
  // becomes 0xfffffffc. The signed search looks for the highest bit that differs from the sign, so
  // -1 has none and -2 has bit 0. The "from top" forms count from bit 31: bit 6 of 0x50 is 31 - 6
  // = 25.
  CheckRows({
      {"extract width 0", [] { return UBitExtract(0, 4, 0xffffffffu); }, 0},
      {"extract 4 at 4", [] { return UBitExtract(4, 4, 0xabcdu); }, 0xcu},
      {"signed extract 4 at 4", [] { return IBitExtract(4, 4, 0xabcdu); }, 0xfffffffcu},
      {"extract past bit 31", [] { return UBitExtract(8, 28, 0xf0000000u); }, 0xfu},
      {"signed extract past bit 31", [] { return IBitExtract(8, 28, 0x80000000u); }, 0xfffffff8u},
      {"width 32 masks to 0", [] { return UBitExtract(32, 0, 0xffu); }, 0},
      {"insert", [] { return BitInsert(4, 8, 0xffu, 0u); }, 0xf00u},
      {"insert width 0 keeps base", [] { return BitInsert(0, 8, 0xffu, 0x1234u); }, 0x1234u},
      {"insert past bit 31", [] { return BitInsert(8, 28, 0xffu, 0u); }, 0xf0000000u},
      {"popcount", [] { return PopCount(0xf0f0u); }, 8},
      {"bit reverse", [] { return BitReverse(1); }, 0x80000000u},
      {"lsb of 0", [] { return FindLsb(0); }, 0xffffffffu},
      {"lsb", [] { return FindLsb(0x50u); }, 4},
      {"msb", [] { return FindMsbU(0x50u); }, 6},
      {"signed msb of -1", [] { return FindMsbS(0xffffffffu); }, 0xffffffffu},
      {"signed msb of -2", [] { return FindMsbS(0xfffffffeu); }, 0},
      {"from top", [] { return FirstBitHighFromTop(0x50u); }, 25},
      {"signed from top", [] { return FirstBitHighSignedFromTop(0xfffffffeu); }, 31},
  });
}

// Rows are compared word for word, so arguments are picked whose results a float holds exactly,
// such as 2^3 or 1 / sqrt(4); the arctangent of infinity is given as its nearest float.
TEST(OpSemantics, MathFamily) {
  // The MathClamp argument decides what an infinite result becomes. Clamp gives the largest finite
  // value of the same sign, and Zero gives a zero of the same sign, hence -0 for log2 of -0. The
  // remainder takes the dividend's sign, -7 by 3 giving -1, and a zero divisor returns the
  // dividend.
  CheckRows({
      {"exp2 -inf", [] { return Exp2(kNegInf); }, 0},
      {"exp2 3", [] { return Exp2(F(3)); }, F(8)},
      {"exp2 200 overflows", [] { return Exp2(F(200)); }, kInf},
      {"exp2 200 clamped", [] { return Exp2(F(200), MathClamp::Clamp); }, F(FLT_MAX)},
      {"log2 0", [] { return Log2(0); }, kNegInf},
      {"log2 -0", [] { return Log2(kNegZero); }, kNegInf},
      {"log2 0 clamped", [] { return Log2(0, MathClamp::Clamp); }, F(-FLT_MAX)},
      {"log2 -1", [] { return Log2(F(-1)); }, kNan},
      {"log2 denormal", [] { return Log2(kDenorm); }, F(-149)},
      {"rcp -0", [] { return Rcp(kNegZero); }, kNegInf},
      {"rcp inf", [] { return Rcp(kInf); }, 0},
      {"rcp 0 clamped", [] { return Rcp(0, MathClamp::Clamp); }, F(FLT_MAX)},
      {"rsq 0", [] { return Rsq(0); }, kInf},
      {"rsq 4", [] { return Rsq(F(4)); }, F(0.5f)},
      {"rsq -1", [] { return Rsq(F(-1)); }, kNan},
      {"sqrt -0", [] { return Sqrt(kNegZero); }, kNegZero},
      {"sqrt -1", [] { return Sqrt(F(-1)); }, kNan},
      {"sin inf", [] { return Sin(kInf); }, kNan},
      {"cos 0", [] { return Cos(0); }, F(1)},
      {"pow 2^10", [] { return Pow(F(2), F(10)); }, F(1024)},
      {"rcp 0 fixed-function", [] { return Rcp(0, MathClamp::Zero); }, 0},
      {"log2 -0 fixed-function", [] { return Log2(kNegZero, MathClamp::Zero); }, kNegZero},
      {"asin 2", [] { return Asin(F(2)); }, kNan},
      {"atan inf", [] { return Atan(kInf); }, F(1.57079637f)},
      {"remainder -7 by 3 keeps the sign", [] { return FRemainder(F(-7), F(3)); }, F(-1)},
      {"remainder by 0 gives a", [] { return FRemainder(F(-7), kNegZero); }, F(-7)},
      {"remainder of inf", [] { return FRemainder(kInf, F(3)); }, kNan},
  });
}

// Ulp distance counts steps between neighbouring floats with both zeros on the same point, so the
// smallest denormal and its negative are two steps apart. Two NaNs are at distance 0 whatever
// their bits, and a NaN against a number is as far as the type can say.
TEST(OpSemantics, BoundsAndUlps) {
  EXPECT_EQ(UlpDistance(0, kNegZero), 0u);
  EXPECT_EQ(UlpDistance(kDenorm, kDenorm | kNegZero), 2u);  // across zero
  EXPECT_EQ(UlpDistance(F(1), 0x3f800001u), 1u);
  EXPECT_EQ(UlpDistance(kNan, 0xffc00001u), 0u);
  EXPECT_EQ(UlpDistance(kNan, F(1)), std::numeric_limits<uint64_t>::max());
  // One verdict of WithinBound: the class that sets the tolerance, the two words, and whether they
  // should pass. FLT_MAX and infinity are neighbouring words, yet the pair must fail under a class
  // that allows one step.
  struct Case {
    OpClass cls;
    Word expected, actual;
    bool within;
  } cases[] = {
      {OpClass::Integer, 0, kNegZero, false},  // integers compare words
      {OpClass::Integer, 5, 5, true},
      {OpClass::FloatExact, 0, kNegZero, true},
      {OpClass::FloatExact, kNan, 0xffc00001u, true},
      {OpClass::FloatExact, F(1), 0x3f800001u, false},
      {OpClass::IeeeArith, F(1), 0x3f800001u, true},
      {OpClass::IeeeArith, F(1), 0x3f800002u, false},
      {OpClass::IeeeArith, kDenorm, 0, true},  // a level that flushes
      {OpClass::IeeeArith, kInf, F(FLT_MAX), false},
      {OpClass::IeeeArith, kInf, kNegInf, false},
      {OpClass::IeeeArith, kNan, F(1), false},
      {OpClass::Reciprocal, F(1), 0x3f800004u, true},
      {OpClass::Exponential, F(1e-9f), F(-1e-9f), true},  // absolute part near zero
      {OpClass::Trigonometric, F(0.5f), F(0.5f + 1e-4f), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WithinBound(c.cls, c.expected, c.actual), c.within)
        << ClassName(c.cls) << " " << std::hex << c.expected << " vs " << c.actual;
  // Every operation has a row and a class.
  for (uint16_t i = 0; i < static_cast<uint16_t>(Op::Count); ++i) {
    // InfoOf is looked up by the operation's number, and the row must name that same operation. A
    // row inserted out of order would otherwise hand every later operation its neighbour's name
    // and class.
    const OpInfo& info = InfoOf(static_cast<Op>(i));
    EXPECT_EQ(static_cast<uint16_t>(info.op), i);
    EXPECT_FALSE(info.name.empty());
  }
  EXPECT_EQ(ClassOf(Op::Rsq), OpClass::Reciprocal);
  EXPECT_EQ(ClassOf(Op::FToI), OpClass::Integer);
}

}  // namespace
}  // namespace orv::eval
