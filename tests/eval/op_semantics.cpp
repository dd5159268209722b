/*
 * Evaluates scalar float, integer, bit-field and conversion operations on raw 32-bit words, where
 * the operation alone decides whether the bits mean float, signed or unsigned. Basic float
 * arithmetic takes operands through In and results through Out, which apply the denormal mode,
 * while functions such as Exp2 and Sin work in double and round to float once through Round. The
 * tables near the end tie each operation to an error class and each class to a bound, which
 * WithinBound uses to judge an actual word against an expected one. Nothing here keeps mutable
 * state, but both tables are indexed by enum value, so their row order matters.
 */
#include "tests/eval/op_semantics.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace orv::eval {

namespace {

// With the sign masked off, anything above the infinity pattern has a full exponent and a nonzero
// mantissa: 0x7fc00000 is a NaN, 0x7f800000 is not.
bool IsNan(Word a) { return (a & 0x7fffffffu) > 0x7f800000u; }
bool IsDenormal(Word a) { return (a & 0x7f800000u) == 0 && (a & 0x007fffffu) != 0; }
Word In(Word a, Denormals d) { return d == Denormals::Flush ? FlushDenormal(a) : a; }
Word Out(float f, Denormals d) { return d == Denormals::Flush ? FlushDenormal(Bits(f)) : Bits(f); }
int32_t S(Word a) { return static_cast<int32_t>(a); }
// A double rounded once to float, with the clamped forms' infinities.
Word Round(double d, MathClamp m = MathClamp::Ieee) {
  // A finite double beyond float range becomes infinite here, so the clamps catch overflow as well
  // as true infinities. Rcp of -0 gives -FLT_MAX under Clamp and -0 under Zero; a NaN passes
  // through either.
  float f = static_cast<float>(d);
  if (m == MathClamp::Clamp && std::isinf(f)) f = f > 0 ? FLT_MAX : -FLT_MAX;
  if (m == MathClamp::Zero && std::isinf(f)) f = f > 0 ? 0.0f : -0.0f;
  return Bits(f);
}
double D(Word a) { return static_cast<double>(AsFloat(a)); }

}  // namespace

float AsFloat(Word w) { return std::bit_cast<float>(w); }
Word Bits(float f) { return std::bit_cast<Word>(f); }

// The sign survives the flush: 0x80000001 becomes 0x80000000, not +0.
Word FlushDenormal(Word a) { return IsDenormal(a) ? a & 0x80000000u : a; }
Word FAdd(Word a, Word b, Denormals d) { return Out(AsFloat(In(a, d)) + AsFloat(In(b, d)), d); }
Word FSub(Word a, Word b, Denormals d) { return Out(AsFloat(In(a, d)) - AsFloat(In(b, d)), d); }
Word FMul(Word a, Word b, Denormals d) { return Out(AsFloat(In(a, d)) * AsFloat(In(b, d)), d); }
Word FMulLegacy(Word a, Word b, Denormals d) {
  a = In(a, d);
  b = In(b, d);
  // A zero operand forces +0 even against infinity or NaN, and drops the sign. The test follows
  // In, so under Flush a denormal operand counts as zero too.
  if ((a & 0x7fffffffu) == 0 || (b & 0x7fffffffu) == 0) return 0;
  return Out(AsFloat(a) * AsFloat(b), d);
}
// The product is rounded, and flushed if asked, before the addition, unlike FFma, which rounds
// once. With a = b = 1 + 2^-12 and c = -(1 + 2^-11), FMad gives 0 and FFma gives 2^-24.
Word FMad(Word a, Word b, Word c, Denormals d) { return FAdd(FMul(a, b, d), c, d); }
Word FMadLegacy(Word a, Word b, Word c, Denormals d) { return FAdd(FMulLegacy(a, b, d), c, d); }
Word FFma(Word a, Word b, Word c, Denormals d) {
  return Out(std::fma(AsFloat(In(a, d)), AsFloat(In(b, d)), AsFloat(In(c, d))), d);
}
Word FDiv(Word a, Word b, Denormals d) { return Out(AsFloat(In(a, d)) / AsFloat(In(b, d)), d); }

Word FMin(Word a, Word b, NanRule r) {
  // A comparison with a NaN is false, so b is returned whichever operand is the NaN: (NaN, 1)
  // gives 1, but (1, NaN) gives NaN. Operand order therefore matters under this rule.
  if (r == NanRule::Compare) return AsFloat(a) < AsFloat(b) ? a : b;
  if (IsNan(a)) return b;
  if (IsNan(b)) return a;
  // Only zeros can compare equal with different bits; for other equal values both words are the
  // same and the OR changes nothing.
  if (AsFloat(a) == AsFloat(b)) return a | b;  // -0 wins between zeros
  return AsFloat(a) < AsFloat(b) ? a : b;
}
Word FMax(Word a, Word b, NanRule r) {
  if (r == NanRule::Compare) return AsFloat(a) > AsFloat(b) ? a : b;
  if (IsNan(a)) return b;
  if (IsNan(b)) return a;
  if (AsFloat(a) == AsFloat(b)) return a & b;  // +0 wins between zeros
  return AsFloat(a) > AsFloat(b) ? a : b;
}
// Takes the larger of min(a, b) and min(max(a, b), c). For 5, 1, 3 that is max(1, min(5, 3)) = 3.
Word FMed3(Word a, Word b, Word c, NanRule r) { return FMax(FMin(a, b, r), FMin(FMax(a, b, r), c, r), r); }
Word FAbs(Word a) { return a & 0x7fffffffu; }
Word FNeg(Word a) { return a ^ 0x80000000u; }
Word FSaturate(Word a) {
  const float f = AsFloat(a);
  // Written as a negated test so that a NaN lands here too; NaN, negatives and -0 all become +0.
  if (!(f > 0.0f)) return 0;
  return f >= 1.0f ? kOne : a;
}
// The upper limit is applied last, so hi wins if lo exceeds hi. A NaN in a is replaced by lo under
// either NaN rule.
Word FClamp(Word a, Word lo, Word hi) { return FMin(FMax(a, lo), hi); }
Word FSign(Word a) {
  const float f = AsFloat(a);
  if (f > 0) return kOne;
  if (f < 0) return Bits(-1.0f);
  // Zeros keep their sign, and a NaN gives +0.
  return IsNan(a) ? 0 : a;
}
// The factor a weights b, not c: a = 0.25, b = 8, c = 4 gives 2 + 3 = 5. Each of the four steps
// rounds separately.
Word FLerp(Word a, Word b, Word c) { return FAdd(FMul(a, b), FMul(FSub(kOne, a), c)); }

// With a NaN operand FNe is true and the other five float relations are false. Zeros of opposite
// sign are equal here, while IEq tells them apart by their bits.
bool FEq(Word a, Word b) { return AsFloat(a) == AsFloat(b); }
bool FNe(Word a, Word b) { return AsFloat(a) != AsFloat(b); }
bool FLt(Word a, Word b) { return AsFloat(a) < AsFloat(b); }
bool FLe(Word a, Word b) { return AsFloat(a) <= AsFloat(b); }
bool FGt(Word a, Word b) { return AsFloat(a) > AsFloat(b); }
bool FGe(Word a, Word b) { return AsFloat(a) >= AsFloat(b); }
bool IEq(Word a, Word b) { return a == b; }
bool INe(Word a, Word b) { return a != b; }
// The signed relations go through S: 0xffffffff is -1 and less than 0 for ILt, but the largest
// value for ULt.
bool ILt(Word a, Word b) { return S(a) < S(b); }
bool IGe(Word a, Word b) { return S(a) >= S(b); }
bool IGt(Word a, Word b) { return S(a) > S(b); }
bool ILe(Word a, Word b) { return S(a) <= S(b); }
bool ULt(Word a, Word b) { return a < b; }
bool UGe(Word a, Word b) { return a >= b; }
bool UGt(Word a, Word b) { return a > b; }
bool ULe(Word a, Word b) { return a <= b; }

bool Compare(Relation r, Domain d, Word a, Word b) {
  using CompareFn = bool (*)(Word, Word);
  // Rows by domain, columns in Relation order.
  static constexpr CompareFn kTable[3][6] = {
      {FEq, FNe, FLt, FLe, FGt, FGe},
      {IEq, INe, ILt, ILe, IGt, IGe},
      {IEq, INe, ULt, ULe, UGt, UGe},
  };
  // The enum values are used as indices without a range check, so reordering Relation or Domain
  // means reordering the table with them.
  return kTable[static_cast<int>(d)][static_cast<int>(r)](a, b);
}

Word FToI(Word a) {
  const float f = AsFloat(a);
  if (IsNan(a)) return 0;
  // The range tests must precede the cast, because converting an out-of-range float to an integer
  // is undefined in C++. 2^31 is the first float above the int32 range, so 3e9 saturates to
  // 0x7fffffff.
  if (f >= 2147483648.0f) return 0x7fffffffu;
  if (f <= -2147483648.0f) return 0x80000000u;
  return static_cast<Word>(static_cast<int32_t>(f));
}
Word FToU(Word a) {
  const float f = AsFloat(a);
  // Negative input saturates to 0, and input from 2^32 upward to all ones, again before the cast
  // can go out of range.
  if (IsNan(a) || f <= 0.0f) return 0;
  if (f >= 4294967296.0f) return 0xffffffffu;
  return static_cast<Word>(f);
}
// Rounding first makes 2.5 give 2 and 3.5 give 4, where FToI alone would truncate to 2 and 3.
Word FToIRoundEven(Word a) { return FToI(RoundEven(a)); }
Word IToF(Word a) { return Bits(static_cast<float>(S(a))); }
Word UToF(Word a) { return Bits(static_cast<float>(a)); }
Word Floor(Word a) { return Bits(std::floor(AsFloat(a))); }
Word Ceil(Word a) { return Bits(std::ceil(AsFloat(a))); }
Word Trunc(Word a) { return Bits(std::trunc(AsFloat(a))); }
Word RoundEven(Word a) {
  const float f = AsFloat(a);
  // From 2^23 upward a float has no fraction bits left, so the value is already an integer.
  // Infinities and NaNs also return with their bits untouched.
  if (!std::isfinite(f) || std::fabs(f) >= 8388608.0f) return a;
  const float r = std::nearbyint(f);  // the default rounding mode: to nearest even
  // Keeps the sign when the result is zero: -0.25 gives -0.
  return Bits(std::copysign(r, f));
}
Word Fract(Word a) {
  const float f = AsFloat(a);
  // Subtracting the floor gives a non-negative result for negative input: -0.25 gives 0.75. A tiny
  // negative such as -1e-10 rounds up to 1.0, and an infinity gives NaN.
  return Bits(f - std::floor(f));
}

Word FloatToHalf(Word a, HalfMode m) {
  const Word sign = (a >> 16) & 0x8000u;
  const uint32_t e = (a >> 23) & 0xffu;
  const uint32_t mant = a & 0x7fffffu;
  // This mode drops the low 13 mantissa bits without rounding. Rebiasing subtracts 112 from the
  // exponent, so 1.0 with e = 127 becomes 0x3c00.
  if (m == HalfMode::TruncateFlush) {
    if (a == 0) return 0;
    // Magnitudes from 65536 up, with infinities and NaNs, become the largest pattern 0x7fff plus
    // sign. Exponents below 112 return 0 without the sign.
    if (e > 142) return sign | 0x7fffu;
    if (e >= 112) return sign | ((e - 112) & 31u) << 10 | (mant >> 13);
    return 0;
  }
  // Setting 0x200 keeps a NaN a NaN even when its payload sits only in the 13 bits shifted out;
  // without it the result would be an infinity.
  if (e == 0xff) return sign | 0x7c00u | (mant != 0 ? 0x200u | (mant >> 13) : 0);
  const int32_t exp = static_cast<int32_t>(e) - 127 + 15;
  if (exp >= 31) return sign | 0x7c00u;
  if (exp <= 0) {
    // A denormal half (or zero): the significand with its hidden bit,
    // shifted right by 1 - exp + 13, rounded to nearest even.
    if (exp < -10) return sign;
    // Here exp lies in -10..0, so shift is 14..24 and stays below the word size. For 2^-24, exp is
    // -9 and shift 23, giving h = 1. For 2^-25 the remainder is an exact tie with h = 0, which
    // stays 0. Rounding 0x3ff up gives 0x400, correctly the smallest normal half.
    const uint32_t full = mant | 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - exp);
    uint32_t h = full >> shift;
    const uint32_t rest = full & ((1u << shift) - 1);
    const uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1u))) ++h;
    return sign | h;
  }
  uint32_t h = static_cast<uint32_t>(exp) << 10 | (mant >> 13);
  // The 13 dropped bits decide the rounding, with 0x1000 as the tie. For 65520, h is 0x7bff and
  // the remainder is 0x1000; h is odd, so it becomes 0x7c00.
  const uint32_t rest = mant & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;  // may carry into infinity
  return sign | h;
}
Word HalfToFloat(Word h, HalfMode m) {
  // Callers may leave anything in the upper 16 bits.
  h &= 0xffffu;
  const Word sign = (h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 31u;
  const uint32_t mant = h & 0x3ffu;
  // Exponents 0 and 31 are ordinary here, mirroring FloatToHalf in this mode: 0x7fff decodes to
  // 131008, and only the all-zero half decodes to zero.
  if (m == HalfMode::TruncateFlush) {
    if (h == 0) return 0;
    return sign | (e + 112) << 23 | mant << 13;
  }
  // 0x400000 sets the quiet bit of a NaN; infinities have no mantissa and skip it.
  if (e == 31) return sign | 0x7f800000u | mant << 13 | (mant != 0 ? 0x400000u : 0);
  if (e == 0) {
    // A denormal half is worth mant * 2^-24, which a float holds exactly as a normal number. A
    // zero mantissa gives a zero that keeps its sign.
    const float f = std::ldexp(static_cast<float>(mant), -24);
    return sign | Bits(f);
  }
  return sign | (e + 112) << 23 | mant << 13;
}

// Arithmetic on unsigned words wraps modulo 2^32, so these serve signed operands too without the
// undefined behavior of signed overflow.
Word IAdd(Word a, Word b) { return a + b; }
Word ISub(Word a, Word b) { return a - b; }
Word INeg(Word a) { return 0u - a; }
Word IMul(Word a, Word b) { return a * b; }
// Both operands are widened before multiplying, by sign here and by zero in UMulHi. For 0xffffffff
// times itself the high words are 0 and 0xfffffffe.
Word IMulHi(Word a, Word b) { return static_cast<Word>(static_cast<uint64_t>(int64_t{S(a)} * S(b)) >> 32); }
Word UMulHi(Word a, Word b) { return static_cast<Word>((uint64_t{a} * b) >> 32); }
Word IMad(Word a, Word b, Word c) { return a * b + c; }
// A wrapped sum is smaller than either operand: 0xffffffff + 1 gives 0, hence a carry.
Word ICarry(Word a, Word b) { return a + b < a ? 1u : 0u; }
Word IBorrow(Word a, Word b) { return a < b ? 1u : 0u; }
// The shifts use only the low five bits of the count, so 32 shifts by 0; C++ leaves a shift by the
// full width undefined.
Word Shl(Word a, Word count) { return a << (count & 31u); }
Word ShrArith(Word a, Word count) { return static_cast<Word>(S(a) >> (count & 31u)); }
Word ShrLogic(Word a, Word count) { return a >> (count & 31u); }
Word And(Word a, Word b) { return a & b; }
Word Or(Word a, Word b) { return a | b; }
Word Xor(Word a, Word b) { return a ^ b; }
Word Not(Word a) { return ~a; }
Word IMin(Word a, Word b) { return S(a) < S(b) ? a : b; }
Word IMax(Word a, Word b) { return S(a) > S(b) ? a : b; }
Word UMin(Word a, Word b) { return std::min(a, b); }
Word UMax(Word a, Word b) { return std::max(a, b); }
Word IMed3(Word a, Word b, Word c) { return IMax(IMin(a, b), IMin(IMax(a, b), c)); }
Word UMed3(Word a, Word b, Word c) { return UMax(UMin(a, b), UMin(UMax(a, b), c)); }
// Negating as unsigned lets 0x80000000 map to itself instead of overflowing.
Word IAbs(Word a) { return S(a) < 0 ? 0u - a : a; }

// Width and offset wrap to 0..31, so a width of 32 reads as 0 and returns 0. The left shift
// discards bits above the field and the right shift those below: width 8, offset 4 of 0x12345678
// gives 0x67. A field reaching bit 31 or past it needs only the right shift, which also avoids a
// negative shift count.
Word UBitExtract(Word width, Word offset, Word value) {
  width &= 31u;
  offset &= 31u;
  if (width == 0) return 0;
  if (width + offset < 32) return (value << (32 - width - offset)) >> (32 - width);
  return value >> offset;
}
Word IBitExtract(Word width, Word offset, Word value) {
  width &= 31u;
  offset &= 31u;
  if (width == 0) return 0;
  // The field's top bit is moved to bit 31 and then copied down by the signed shift: width 4,
  // offset 4 of 0xf0 gives 0xffffffff.
  if (width + offset < 32) return static_cast<Word>(S(value << (32 - width - offset)) >> (32 - width));
  return static_cast<Word>(S(value) >> offset);
}
Word BitInsert(Word width, Word offset, Word insert, Word base) {
  width &= 31u;
  offset &= 31u;
  if (width == 0) return base;
  // The 64-bit mask lets a field run past bit 31 and lose its excess in the final cast. With width
  // 8 and offset 28, only the low four bits of insert land.
  const uint64_t mask = ((uint64_t{1} << width) - 1) << offset;
  return static_cast<Word>(((uint64_t{insert} << offset) & mask) | (base & ~mask));
}
Word PopCount(Word a) { return static_cast<Word>(std::popcount(a)); }
Word BitReverse(Word a) {
  Word o = 0;
  for (int b = 0; b < 32; ++b) o |= ((a >> b) & 1u) << (31 - b);
  return o;
}
// A zero input has no set bit and returns kAllOnes, as in the other searches below.
Word FindLsb(Word a) { return a == 0 ? kAllOnes : static_cast<Word>(std::countr_zero(a)); }
Word FindMsbU(Word a) { return a == 0 ? kAllOnes : static_cast<Word>(31 - std::countl_zero(a)); }
// Inverting a negative value finds the highest bit that differs from the sign, so 0 and -1 both
// report no bit.
Word FindMsbS(Word a) { return FindMsbU(S(a) < 0 ? ~a : a); }
// Positions count down from bit 31 here but up from bit 0 in FindMsbU: 0x00010000 gives 15 and 16.
Word FirstBitHighFromTop(Word a) { return a == 0 ? kAllOnes : static_cast<Word>(std::countl_zero(a)); }
Word FirstBitHighSignedFromTop(Word a) { return FirstBitHighFromTop(S(a) < 0 ? ~a : a); }

// A zero divisor returns kAllOnes instead of reaching the undefined C++ division; IDiv and IMod
// inherit this and may then negate it.
Word UDiv(Word a, Word b) { return b == 0 ? kAllOnes : a / b; }
Word UMod(Word a, Word b) { return b == 0 ? kAllOnes : a % b; }
Word IDiv(Word a, Word b) {
  // Dividing magnitudes truncates toward zero, so -7 / 2 gives -3. 0x80000000 / -1 returns
  // 0x80000000, where the signed C++ division would overflow.
  const Word q = UDiv(IAbs(a), IAbs(b));
  return ((a ^ b) >> 31) != 0 ? INeg(q) : q;
}
Word IMod(Word a, Word b) {
  const Word r = UMod(IAbs(a), IAbs(b));
  // The remainder takes the dividend's sign: -7 mod 2 is -1, and 7 mod -2 is 1.
  return (a >> 31) != 0 ? INeg(r) : r;
}
Word URecip(Word a) {
  // The quotient 2^32 / a is truncated, so 3 gives 0x55555555. For a = 1 it no longer fits in 32
  // bits, and the minimum caps it.
  return a == 0 ? kAllOnes : static_cast<Word>(std::min<uint64_t>((uint64_t{1} << 32) / a, 0xffffffffu));
}

Word Exp2(Word a, MathClamp m) { return Round(std::exp2(D(a)), m); }
Word Log2(Word a, MathClamp m) {
  // Zeros of either sign give minus infinity, which Round turns into -FLT_MAX under Clamp or -0
  // under Zero.
  if ((a & 0x7fffffffu) == 0) return Round(-INFINITY, m);
  return Round(std::log2(D(a)), m);
}
Word Rcp(Word a, MathClamp m) { return Round(1.0 / D(a), m); }
Word Rsq(Word a, MathClamp m) { return Round(1.0 / std::sqrt(D(a)), m); }
Word Sqrt(Word a) { return Round(std::sqrt(D(a))); }
Word Sin(Word a) { return Round(std::sin(D(a))); }
Word Cos(Word a) { return Round(std::cos(D(a))); }
Word Pow(Word a, Word b) { return Round(std::pow(D(a), D(b))); }
Word Tan(Word a) { return Round(std::tan(D(a))); }
Word Asin(Word a) { return Round(std::asin(D(a))); }
Word Acos(Word a) { return Round(std::acos(D(a))); }
Word Atan(Word a) { return Round(std::atan(D(a))); }
Word FRemainder(Word a, Word b) {
  // A zero divisor returns the dividend, where fmod would give NaN. Otherwise the result has the
  // dividend's sign: -5 and 3 give -2.
  if ((b & 0x7fffffffu) == 0) return a;
  return Bits(std::fmod(AsFloat(a), AsFloat(b)));
}

double AsDouble(Word lo, Word hi) { return std::bit_cast<double>(uint64_t{hi} << 32 | lo); }
// Inverse of AsDouble: 1.0 splits into lo = 0 and hi = 0x3ff00000.
void DoubleWords(double d, Word* lo, Word* hi) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  *lo = static_cast<Word>(bits);
  *hi = static_cast<Word>(bits >> 32);
}

namespace {

// Lookups go by row position; cls exists so that RowsInOrder can check that position.
struct ClassRow {
  OpClass cls;
  std::string_view name;
  Bound bound;
};
// The float bounds allow one level to flush denormals (the absolute part
// covers the smallest normal) and, for the non-IEEE families, the hardware
// tables' error; the absolute parts cover results near zero, where ulps
// shrink while the error of the family does not.
constexpr ClassRow kClasses[] = {
    {OpClass::Integer, "integer", {0, 0.0f}},
    {OpClass::FloatExact, "float exact", {0, 0.0f}},
    {OpClass::IeeeArith, "IEEE arithmetic", {1, FLT_MIN}},
    {OpClass::Division, "division", {3, FLT_MIN}},
    {OpClass::Reciprocal, "reciprocal", {4, FLT_MIN}},
    {OpClass::SquareRoot, "square root", {4, FLT_MIN}},
    {OpClass::Exponential, "exponential", {64, 1e-6f}},
    {OpClass::Trigonometric, "trigonometric", {256, 4e-6f}},
    {OpClass::Texture, "texture", {64, 1e-5f}},
    {OpClass::InverseTrigonometric, "inverse trigonometric", {256, 1e-4f}},
    // A four-term dot product rounds up to seven times; two orders of those
    // roundings end a few ulps apart (one more for a flushed term).
    {OpClass::CompoundArith, "compound arithmetic", {4, FLT_MIN}},
};

// A new operation needs its row at the position of its Op value. The class picks the tolerance, so
// operations yielding integers, truth values or packed bits use Integer and must match bit for
// bit.
constexpr OpInfo kOps[] = {
    {Op::FAdd, "fadd", OpClass::IeeeArith},
    {Op::FSub, "fsub", OpClass::IeeeArith},
    {Op::FMul, "fmul", OpClass::IeeeArith},
    {Op::FMulLegacy, "fmul_legacy", OpClass::IeeeArith},
    {Op::FMad, "fmad", OpClass::IeeeArith},
    {Op::FMadLegacy, "fmad_legacy", OpClass::IeeeArith},
    {Op::FFma, "ffma", OpClass::IeeeArith},
    {Op::FDiv, "fdiv", OpClass::Division},
    {Op::FMin, "fmin", OpClass::FloatExact},
    {Op::FMax, "fmax", OpClass::FloatExact},
    {Op::FMed3, "fmed3", OpClass::FloatExact},
    {Op::FAbs, "fabs", OpClass::FloatExact},
    {Op::FNeg, "fneg", OpClass::FloatExact},
    {Op::FSaturate, "fsaturate", OpClass::FloatExact},
    {Op::FClamp, "fclamp", OpClass::FloatExact},
    {Op::FSign, "fsign", OpClass::FloatExact},
    {Op::FLerp, "flerp", OpClass::IeeeArith},
    {Op::FEq, "feq", OpClass::Integer},
    {Op::FNe, "fne", OpClass::Integer},
    {Op::FLt, "flt", OpClass::Integer},
    {Op::FLe, "fle", OpClass::Integer},
    {Op::FGt, "fgt", OpClass::Integer},
    {Op::FGe, "fge", OpClass::Integer},
    {Op::IEq, "ieq", OpClass::Integer},
    {Op::INe, "ine", OpClass::Integer},
    {Op::ILt, "ilt", OpClass::Integer},
    {Op::IGe, "ige", OpClass::Integer},
    {Op::IGt, "igt", OpClass::Integer},
    {Op::ILe, "ile", OpClass::Integer},
    {Op::ULt, "ult", OpClass::Integer},
    {Op::UGe, "uge", OpClass::Integer},
    {Op::UGt, "ugt", OpClass::Integer},
    {Op::ULe, "ule", OpClass::Integer},
    {Op::FToI, "ftoi", OpClass::Integer},
    {Op::FToU, "ftou", OpClass::Integer},
    {Op::FToIRoundEven, "ftoi_round_even", OpClass::Integer},
    {Op::IToF, "itof", OpClass::FloatExact},
    {Op::UToF, "utof", OpClass::FloatExact},
    {Op::Floor, "floor", OpClass::FloatExact},
    {Op::Ceil, "ceil", OpClass::FloatExact},
    {Op::Trunc, "trunc", OpClass::FloatExact},
    {Op::RoundEven, "round_even", OpClass::FloatExact},
    {Op::Fract, "fract", OpClass::IeeeArith},
    {Op::FloatToHalf, "float_to_half", OpClass::Integer},
    {Op::HalfToFloat, "half_to_float", OpClass::FloatExact},
    {Op::IAdd, "iadd", OpClass::Integer},
    {Op::ISub, "isub", OpClass::Integer},
    {Op::INeg, "ineg", OpClass::Integer},
    {Op::IMul, "imul", OpClass::Integer},
    {Op::IMulHi, "imul_hi", OpClass::Integer},
    {Op::UMulHi, "umul_hi", OpClass::Integer},
    {Op::IMad, "imad", OpClass::Integer},
    {Op::ICarry, "icarry", OpClass::Integer},
    {Op::IBorrow, "iborrow", OpClass::Integer},
    {Op::Shl, "shl", OpClass::Integer},
    {Op::ShrArith, "shr_arith", OpClass::Integer},
    {Op::ShrLogic, "shr_logic", OpClass::Integer},
    {Op::And, "and", OpClass::Integer},
    {Op::Or, "or", OpClass::Integer},
    {Op::Xor, "xor", OpClass::Integer},
    {Op::Not, "not", OpClass::Integer},
    {Op::IMin, "imin", OpClass::Integer},
    {Op::IMax, "imax", OpClass::Integer},
    {Op::UMin, "umin", OpClass::Integer},
    {Op::UMax, "umax", OpClass::Integer},
    {Op::IMed3, "imed3", OpClass::Integer},
    {Op::UMed3, "umed3", OpClass::Integer},
    {Op::IAbs, "iabs", OpClass::Integer},
    {Op::UBitExtract, "ubit_extract", OpClass::Integer},
    {Op::IBitExtract, "ibit_extract", OpClass::Integer},
    {Op::BitInsert, "bit_insert", OpClass::Integer},
    {Op::PopCount, "popcount", OpClass::Integer},
    {Op::BitReverse, "bit_reverse", OpClass::Integer},
    {Op::FindLsb, "find_lsb", OpClass::Integer},
    {Op::FindMsbU, "find_msb_u", OpClass::Integer},
    {Op::FindMsbS, "find_msb_s", OpClass::Integer},
    {Op::UDiv, "udiv", OpClass::Integer},
    {Op::UMod, "umod", OpClass::Integer},
    {Op::IDiv, "idiv", OpClass::Integer},
    {Op::IMod, "imod", OpClass::Integer},
    {Op::URecip, "urecip", OpClass::Integer},
    {Op::Exp2, "exp2", OpClass::Exponential},
    {Op::Log2, "log2", OpClass::Exponential},
    {Op::Rcp, "rcp", OpClass::Reciprocal},
    {Op::Rsq, "rsq", OpClass::Reciprocal},
    {Op::Sqrt, "sqrt", OpClass::SquareRoot},
    {Op::Sin, "sin", OpClass::Trigonometric},
    {Op::Cos, "cos", OpClass::Trigonometric},
    {Op::Pow, "pow", OpClass::Exponential},
    {Op::TextureSample, "texture_sample", OpClass::Texture},
    {Op::TextureFetch, "texture_fetch", OpClass::Texture},
    {Op::Tan, "tan", OpClass::InverseTrigonometric},
    {Op::Asin, "asin", OpClass::InverseTrigonometric},
    {Op::Acos, "acos", OpClass::InverseTrigonometric},
    {Op::Atan, "atan", OpClass::InverseTrigonometric},
    {Op::FRemainder, "fremainder", OpClass::Division},
};
static_assert(std::size(kOps) == static_cast<size_t>(Op::Count));
// The size check alone would accept two swapped rows; this one fails the build when a row sits at
// the wrong index.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < std::size(kOps); ++i)
    if (static_cast<size_t>(kOps[i].op) != i) return false;
  for (size_t i = 0; i < std::size(kClasses); ++i)
    if (static_cast<size_t>(kClasses[i].cls) != i) return false;
  return true;
}
static_assert(RowsInOrder(), "rows follow their enumerations");

// Floats on one ordered integer line; -0 and +0 are both 0.
int64_t Ordered(Word a) {
  // Neighboring floats differ by 1 on this line, across zero as well: 0x80000001 maps to -1 and
  // 0x00000001 to 1, two steps apart.
  const int64_t magnitude = a & 0x7fffffffu;
  return (a >> 31) != 0 ? -magnitude : magnitude;
}

}  // namespace

Bound BoundOf(OpClass c) { return kClasses[static_cast<size_t>(c)].bound; }
std::string_view ClassName(OpClass c) { return kClasses[static_cast<size_t>(c)].name; }
// A value past the table, such as Op::Count, yields the last row instead of reading out of bounds.
const OpInfo& InfoOf(Op op) { return kOps[std::min(static_cast<size_t>(op), std::size(kOps) - 1)]; }

uint64_t UlpDistance(Word a, Word b) {
  // Two NaNs are at distance 0 whatever their payloads; a NaN against a number is as far as
  // possible.
  if (IsNan(a) || IsNan(b)) return IsNan(a) && IsNan(b) ? 0 : std::numeric_limits<uint64_t>::max();
  const int64_t d = Ordered(a) - Ordered(b);
  return static_cast<uint64_t>(d < 0 ? -d : d);
}

bool WithinBound(OpClass c, Word expected, Word actual) {
  // Must come first: integer results can have bit patterns that look like NaNs or nearby floats.
  if (c == OpClass::Integer) return expected == actual;
  if (expected == actual) return true;
  if (IsNan(expected) || IsNan(actual)) return IsNan(expected) && IsNan(actual);
  const float e = AsFloat(expected), a = AsFloat(actual);
  // Equal infinities have already returned true, so this rejects mismatches. Without it FLT_MAX
  // would pass for infinity, being one ulp away.
  if (std::isinf(e) || std::isinf(a)) return false;
  const Bound b = BoundOf(c);
  // Meeting either limit is enough. For an expected 0 and an actual 5e-7, the distance is hundreds
  // of millions of ulps, yet the exponential class accepts it through its absolute part of 1e-6.
  if (UlpDistance(expected, actual) <= b.ulps) return true;
  return std::fabs(static_cast<double>(e) - static_cast<double>(a)) <= static_cast<double>(b.absolute);
}

}  // namespace orv::eval
