// The meaning of each operation, one definition shared by every test-side
// evaluator: the IL evaluator, the IL reader's IR evaluator, the optimiser's
// IR interpreter and the machine-code executor. Each level keeps its own
// opcode dispatch and maps its opcodes onto these functions, so a difference
// between two levels is a difference in what they computed, never in how two
// evaluators modelled the same operation.
//
// Values are raw 32-bit words (`Word`): floats are IEEE single bit patterns,
// integers two's complement. Comparisons answer bool; each level turns that
// into its own true (1.0f, 0xffffffff, 1).
//
// Float rules that hold unless a variant says otherwise:
// - IEEE single arithmetic rounded to nearest even, computed on the host in
//   float (the library is built without contraction, so `FMad` is a product
//   rounded and then a sum rounded; `FFma` is the fused form).
// - `Denormals::Flush` turns denormal inputs and results into a zero of the
//   same sign; `Keep` (the default) leaves them, as the host does.
// - Any NaN result is the quiet NaN the host makes; compare NaNs with
//   `WithinBound`, which treats every NaN as equal.
// - -0.0 and +0.0 are different words but equal under every `OpClass`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orv::eval {

using Word = uint32_t;
using Word4 = std::array<Word, 4>;

float AsFloat(Word w);
Word Bits(float f);
inline constexpr Word kOne = 0x3f800000u;   // 1.0f
inline constexpr Word kAllOnes = 0xffffffffu;

enum class Denormals : uint8_t { Keep, Flush };
// How min and max treat a NaN operand.
//   Number:  the other operand wins (a NaN comes out only when both are NaN);
//            between -0 and +0 min gives -0 and max +0.
//   Compare: min is `a < b ? a : b`, max `a > b ? a : b` (a NaN in either
//            operand gives b); -0 and +0 compare equal, so b again.
enum class NanRule : uint8_t { Number, Compare };

// ---- float arithmetic ----
Word FlushDenormal(Word a);  // a denormal to a zero of its sign
Word FAdd(Word a, Word b, Denormals d = Denormals::Keep);
Word FSub(Word a, Word b, Denormals d = Denormals::Keep);
Word FMul(Word a, Word b, Denormals d = Denormals::Keep);
// The legacy multiply: a zero operand gives +0 whatever the other is
// (infinity and NaN included).
Word FMulLegacy(Word a, Word b, Denormals d = Denormals::Keep);
Word FMad(Word a, Word b, Word c, Denormals d = Denormals::Keep);        // (a*b) rounded, + c
Word FMadLegacy(Word a, Word b, Word c, Denormals d = Denormals::Keep);  // FMulLegacy(a,b) + c
Word FFma(Word a, Word b, Word c, Denormals d = Denormals::Keep);        // fused, one rounding
Word FDiv(Word a, Word b, Denormals d = Denormals::Keep);
Word FMin(Word a, Word b, NanRule r = NanRule::Number);
Word FMax(Word a, Word b, NanRule r = NanRule::Number);
// Median of three: max(min(a,b), min(max(a,b), c)) under the rule.
Word FMed3(Word a, Word b, Word c, NanRule r = NanRule::Number);
Word FAbs(Word a);  // sign bit cleared, NaN payload kept
Word FNeg(Word a);  // sign bit flipped
// Clamp to [0, 1]; NaN gives +0, -0 gives +0.
Word FSaturate(Word a);
// min(max(a, lo), hi) under the Number rule.
Word FClamp(Word a, Word lo, Word hi);
// 1.0, -1.0 or 0 (a zero keeps its sign); NaN gives +0.
Word FSign(Word a);
// Linear interpolation as the IL's lrp: a*b + (1-a)*c.
Word FLerp(Word a, Word b, Word c);

// ---- comparisons ----
// Ordered float compares (false with a NaN) except FNe, which is true.
bool FEq(Word a, Word b);
bool FNe(Word a, Word b);
bool FLt(Word a, Word b);
bool FLe(Word a, Word b);
bool FGt(Word a, Word b);
bool FGe(Word a, Word b);
bool IEq(Word a, Word b);
bool INe(Word a, Word b);
bool ILt(Word a, Word b);  // signed
bool IGe(Word a, Word b);
bool IGt(Word a, Word b);
bool ILe(Word a, Word b);
bool ULt(Word a, Word b);  // unsigned
bool UGe(Word a, Word b);
bool UGt(Word a, Word b);
bool ULe(Word a, Word b);
// A relation by name, for levels that carry the relation as a field.
enum class Relation : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
enum class Domain : uint8_t { Float, Int, UInt };
bool Compare(Relation r, Domain d, Word a, Word b);

// ---- conversions and rounding ----
// Float to integer toward zero, saturating at the type's ends; NaN gives 0
// (negative values give 0 for the unsigned form).
Word FToI(Word a);
Word FToU(Word a);
// Float to integer rounded to nearest even, then as FToI.
Word FToIRoundEven(Word a);
// Integer to float, rounded to nearest even.
Word IToF(Word a);
Word UToF(Word a);
Word Floor(Word a);
Word Ceil(Word a);
Word Trunc(Word a);
Word RoundEven(Word a);
// a - floor(a), rounded: tiny negative inputs give 1.0; infinities give NaN.
Word Fract(Word a);
// Half floats in the low 16 bits.
//   RoundEven:     IEEE conversion, round to nearest even, overflow to
//                  infinity, denormal halves made, NaN kept quiet.
//   TruncateFlush: the mantissa truncated, values below the smallest normal
//                  half give 0 (sign dropped), exponents above the half's
//                  range (infinity and NaN included) give sign|0x7fff.
enum class HalfMode : uint8_t { RoundEven, TruncateFlush };
Word FloatToHalf(Word a, HalfMode m = HalfMode::RoundEven);
// RoundEven: exact (denormal halves, infinities, NaN kept).
// TruncateFlush: every exponent reads as a normal number (0 as 2^-15, 31 as
// 2^16), only the word 0 gives +0, as the truncating packer reads them.
Word HalfToFloat(Word h, HalfMode m = HalfMode::RoundEven);

// ---- integer arithmetic (wrapping) ----
Word IAdd(Word a, Word b);
Word ISub(Word a, Word b);
Word INeg(Word a);
Word IMul(Word a, Word b);    // low 32 bits
Word IMulHi(Word a, Word b);  // high 32 bits of the signed 64-bit product
Word UMulHi(Word a, Word b);  // high 32 bits of the unsigned 64-bit product
Word IMad(Word a, Word b, Word c);
Word ICarry(Word a, Word b);   // 1 when a + b overflows unsigned
Word IBorrow(Word a, Word b);  // 1 when a < b unsigned
// Shift counts use their low five bits only (a count of 32 shifts by 0).
Word Shl(Word a, Word count);
Word ShrArith(Word a, Word count);
Word ShrLogic(Word a, Word count);
Word And(Word a, Word b);
Word Or(Word a, Word b);
Word Xor(Word a, Word b);
Word Not(Word a);
Word IMin(Word a, Word b);
Word IMax(Word a, Word b);
Word UMin(Word a, Word b);
Word UMax(Word a, Word b);
Word IMed3(Word a, Word b, Word c);
Word UMed3(Word a, Word b, Word c);
Word IAbs(Word a);  // INT_MIN stays INT_MIN
// Bit fields: width and offset use their low five bits; width 0 gives 0
// (insert: the base); a field running past bit 31 ends at bit 31.
Word UBitExtract(Word width, Word offset, Word value);
Word IBitExtract(Word width, Word offset, Word value);  // sign-extended
Word BitInsert(Word width, Word offset, Word insert, Word base);
Word PopCount(Word a);
Word BitReverse(Word a);
// Bit indices from bit 0; 0xffffffff when there is none.
Word FindLsb(Word a);
Word FindMsbU(Word a);
Word FindMsbS(Word a);  // the highest bit unlike the sign
// The same counted from bit 31 (the IL's ffb_hi and ffb_shi forms).
Word FirstBitHighFromTop(Word a);
Word FirstBitHighSignedFromTop(Word a);
// Division: a zero divisor gives 0xffffffff for both quotient and
// remainder. The signed forms work on magnitudes and then give the quotient
// the sign of a^b and the remainder the sign of a, so x/0 is -1 for x >= 0
// and 1 for x < 0, x%0 the same; INT_MIN / -1 gives INT_MIN, remainder 0.
Word UDiv(Word a, Word b);
Word UMod(Word a, Word b);
Word IDiv(Word a, Word b);
Word IMod(Word a, Word b);
// 2^32 / a rounded down, saturated; 0 gives 0xffffffff.
Word URecip(Word a);

// ---- the math family: one reference each ----
// Computed in double from the float input and rounded once to float.
// Inputs are radians for Sin and Cos; the machine level scales its own.
// Special values: Exp2(-inf)=+0, Exp2(+inf)=+inf; Log2(+-0)=-inf,
// Log2(x<0)=NaN, Log2(+inf)=+inf; Rcp(+-0)=+-inf, Rcp(+-inf)=+-0;
// Rsq(+0)=+inf, Rsq(-0)=-inf, Rsq(x<0)=NaN;
// Sqrt(-0)=-0, Sqrt(x<0)=NaN; Sin/Cos of infinities give NaN.
// `MathClamp::Clamp` turns an infinite result into +-FLT_MAX (the clamped
// hardware forms), `Zero` into a zero of its sign (the fixed-function
// forms); NaN stays NaN.
enum class MathClamp : uint8_t { Ieee, Clamp, Zero };
Word Exp2(Word a, MathClamp m = MathClamp::Ieee);
Word Log2(Word a, MathClamp m = MathClamp::Ieee);
Word Rcp(Word a, MathClamp m = MathClamp::Ieee);
Word Rsq(Word a, MathClamp m = MathClamp::Ieee);
Word Sqrt(Word a);
Word Sin(Word a);
Word Cos(Word a);
// pow(a, b) in double, rounded once.
Word Pow(Word a, Word b);
Word Tan(Word a);
// NaN outside [-1, 1].
Word Asin(Word a);
Word Acos(Word a);
Word Atan(Word a);
// The floating remainder a - b * trunc(a / b), exact (the sign of a); a zero
// divisor gives a.
Word FRemainder(Word a, Word b);

// ---- doubles (pairs of words, low word first) ----
double AsDouble(Word lo, Word hi);
void DoubleWords(double d, Word* lo, Word* hi);

// ---- operation classes and their bounds ----
// Integer compares words. Float classes accept equal words, any NaN for a
// NaN, either zero for a zero, and otherwise a result within `ulps` or
// within `absolute` of the reference.
enum class OpClass : uint8_t {
  Integer,        // integer and logic results, comparisons, float-to-int
  FloatExact,     // float results with one exact answer: conversions to
                  // float, rounding, abs, neg, min, max, clamp, half floats
  IeeeArith,      // add, sub, mul, mad (fused or not), lerp
  Division,       // float division (a level may multiply by a reciprocal)
  Reciprocal,     // rcp, rsq
  SquareRoot,     // sqrt
  Exponential,    // exp2, log2, pow
  Trigonometric,  // sin, cos
  Texture,        // procedural texture samples
  InverseTrigonometric,  // asin, acos, atan, tan (levels may use short polynomials)
  CompoundArith,  // dot products, lerp, reflect, faceforward, cross: several
                  // products and sums, each level rounding in its own order
};
struct Bound {
  uint32_t ulps;
  float absolute;
};
Bound BoundOf(OpClass c);
std::string_view ClassName(OpClass c);

// Every operation above by name, with its class.
enum class Op : uint16_t {
  FAdd, FSub, FMul, FMulLegacy, FMad, FMadLegacy, FFma, FDiv, FMin, FMax, FMed3, FAbs, FNeg,
  FSaturate, FClamp, FSign, FLerp,
  FEq, FNe, FLt, FLe, FGt, FGe, IEq, INe, ILt, IGe, IGt, ILe, ULt, UGe, UGt, ULe,
  FToI, FToU, FToIRoundEven, IToF, UToF, Floor, Ceil, Trunc, RoundEven, Fract, FloatToHalf, HalfToFloat,
  IAdd, ISub, INeg, IMul, IMulHi, UMulHi, IMad, ICarry, IBorrow, Shl, ShrArith, ShrLogic, And, Or, Xor,
  Not, IMin, IMax, UMin, UMax, IMed3, UMed3, IAbs, UBitExtract, IBitExtract, BitInsert, PopCount,
  BitReverse, FindLsb, FindMsbU, FindMsbS, UDiv, UMod, IDiv, IMod, URecip,
  Exp2, Log2, Rcp, Rsq, Sqrt, Sin, Cos, Pow,
  TextureSample, TextureFetch,
  Tan, Asin, Acos, Atan, FRemainder,
  Count,
};
struct OpInfo {
  Op op;
  std::string_view name;
  OpClass cls;
};
const OpInfo& InfoOf(Op op);
inline OpClass ClassOf(Op op) { return InfoOf(op).cls; }

// Distance between two floats in units in the last place, counted along the
// ordered line of floats where -0 and +0 are one point. Any NaN against a
// non-NaN is the maximum; two NaNs are 0.
uint64_t UlpDistance(Word a, Word b);
// Integer: equal words. Float classes: equal words, every NaN equal to every
// NaN, -0 equal to +0, or UlpDistance within the bound's ulps, or both
// finite with |a-b| within its absolute part. Infinities only match their
// own sign's infinity.
bool WithinBound(OpClass c, Word expected, Word actual);

}  // namespace orv::eval
