// Bit-exact folding of instructions whose source values are known constants:
// one 32-bit channel, a dot product of whole four-channel values, or a
// double-precision result. Each opcode's special values are part of its contract.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

// Sits outside the unnamed namespace and so has external linkage; the FloorF fold below goes
// through it.
float FloorToFloat(float x) { return std::floor(x); }

namespace {

// The pattern is itself a NaN by IsNaN, so folding an answer again gives the same bits. Folds that
// use it drop the payload and sign of the source NaN.
constexpr uint32_t kNaNAnswer = 0xffffffffu;
constexpr uint32_t kOneF = 0x3f800000u;

// F and U reinterpret bits and convert nothing: F(0x3f800000) is 1.0f. A numeric conversion is
// written as a static_cast instead.
float F(uint32_t u) { return std::bit_cast<float>(u); }
uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }
// Works on the bits, so it does not depend on how the host compares floats. Infinity, 0x7f800000,
// has a zero mantissa and is not a NaN.
bool IsNaN(uint32_t u) { return (u & 0x7f800000u) == 0x7f800000u && (u & 0x7fffffu) != 0; }
// Masks off the sign, so 0x00000000 and 0x80000000 both count. Code that tests s[1] == 0 instead
// accepts +0.0 alone.
bool IsZero(uint32_t u) { return (u & 0x7fffffffu) == 0; }
// Denormal, infinity or NaN.
bool IsSpecial(uint32_t u) {
  // A zero exponent needs a nonzero mantissa to count: 0x00000001 is special, plain zero of either
  // sign is not.
  const uint32_t e = u & 0x7f800000u;
  return e == 0x7f800000u || (e == 0 && (u & 0x7fffffu) != 0);
}
int32_t S(uint32_t u) { return static_cast<int32_t>(u); }

using FoldFn = bool (*)(const OpcodeInfo&, uint32_t* out, const uint32_t* s, Compiler*);

// Every fold has this signature so that one table can hold them all. Sources are numbered from 1,
// like the instruction's operands, and s[0] is not read. A false return means the instruction
// stays unfolded, and *out must then be ignored, since a fold may already have written it.
#define FOLD(name) bool name(const OpcodeInfo& info [[maybe_unused]], uint32_t* out, const uint32_t* s, \
                             Compiler* compiler [[maybe_unused]])
// A fold that always succeeds with the value of the expression.
#define FOLD_VALUE(name, ...) \
  FOLD(name) {                \
    *out = (__VA_ARGS__);     \
    return true;              \
  }
// A comparison that always succeeds, answered in the opcode's true/false encoding.
#define FOLD_BOOL(name, ...)              \
  FOLD(name) {                            \
    info.EncodeBool(out, (__VA_ARGS__));  \
    return true;                          \
  }

// NaN sources are caught on their bits before the host adds or multiplies, so the answer does not
// depend on which payload the host would propagate.
FOLD_VALUE(AddF, (IsNaN(s[1]) || IsNaN(s[2])) ? kNaNAnswer : U(F(s[1]) + F(s[2])))
FOLD_VALUE(MulIeee, (IsNaN(s[1]) || IsNaN(s[2])) ? kNaNAnswer : U(F(s[1]) * F(s[2])))
FOLD(MulF) {
  // Comes before the NaN check in MulIeee, so a +0.0 factor wins over anything: 0 times infinity,
  // or 0 times NaN, folds to 0. The whole pattern is compared, so 0x80000000 goes on to the IEEE
  // product.
  if (s[1] == 0 || s[2] == 0) {
    *out = 0;
    return true;
  }
  return MulIeee(info, out, s, compiler);
}
FOLD(MulAddF) {
  // The float comparison matches zeros of both signs, and the product is then +0.0 even against
  // infinity or NaN. With s[3] = -0.0 the sum is therefore +0.0. A NaN factor beside a nonzero one
  // fails both tests and carries into the result.
  const float p = (F(s[1]) == 0.0f || F(s[2]) == 0.0f) ? 0.0f : F(s[1]) * F(s[2]);
  *out = U(F(s[3]) + p);
  return true;
}
FOLD(MulAddIeee) {
  // Denormals, infinities and NaNs are declined on the way in, and again for the result below, so
  // this fold answers with zeros and normal numbers alone.
  if (IsSpecial(s[1]) || IsSpecial(s[2]) || IsSpecial(s[3])) return false;
  const float p = F(s[1]) * F(s[2]);
  *out = U(p + F(s[3]));
  // *out is already written here; the false return is what tells the caller to discard it.
  return !IsSpecial(*out);
}
// The host compares -0.0 and +0.0 as equal, so an ordinary comparison would let operand order pick
// the sign. The maximum is -0.0 when both sources are.
uint32_t MaxOfZeros(uint32_t a, uint32_t b) { return (a == 0x80000000u && b == 0x80000000u) ? 0x80000000u : 0; }
// The mirror of MaxOfZeros: +0.0 when both sources are +0.0, otherwise -0.0.
uint32_t MinOfZeros(uint32_t a, uint32_t b) { return (a == 0 && b == 0) ? 0 : 0x80000000u; }
FOLD(MaxF) {
  const uint32_t a = s[1], b = s[2];
  // Without this branch max(-0.0, +0.0) would answer a, which is -0.0. In the branch below, a NaN
  // in either source makes the comparison false and so selects b.
  if (IsZero(a) && IsZero(b)) *out = MaxOfZeros(a, b);
  else *out = (F(b) <= F(a)) ? a : b;
  return true;
}
FOLD(MinF) {
  const uint32_t a = s[1], b = s[2];
  // Zeros are settled by sign first, as in MaxF. A NaN in either source fails the comparison below
  // and selects b.
  if (IsZero(a) && IsZero(b)) *out = MinOfZeros(a, b);
  else *out = (F(b) > F(a)) ? a : b;
  return true;
}
// The DX10 forms answer the other source when one is NaN.
bool OtherIfNaN(const uint32_t* s, uint32_t* out) {
  // When both are NaN the answer is s[2], still a NaN. If neither is, *out is left alone and the
  // caller's fold decides.
  if (IsNaN(s[1])) *out = s[2];
  else if (IsNaN(s[2])) *out = s[1];
  else return false;
  return true;
}
// MaxF runs when OtherIfNaN returns false, so it sees no NaN here, and it always succeeds.
FOLD(MaxDx10) { return OtherIfNaN(s, out) || MaxF(info, out, s, compiler); }
FOLD(MinDx10) { return OtherIfNaN(s, out) || MinF(info, out, s, compiler); }
// Copies the bits without passing through a float, so NaN payloads and the sign of zero survive.
FOLD_VALUE(MovF, s[1])
FOLD_VALUE(FloorF, U(FloorToFloat(F(s[1]))))
FOLD_VALUE(FractF, U(F(s[1]) - std::floor(F(s[1]))))
FOLD(TruncF) {
  // Rounds toward zero by choosing the direction from the sign: 1.5 takes floor and gives 1.0,
  // -1.5 takes ceil and gives -1.0. A NaN fails the comparison and passes through ceil as a NaN.
  const float a = F(s[1]);
  *out = U(a >= 0.0f ? std::floor(a) : std::ceil(a));
  return true;
}
FOLD(Exp) {
  // The general case is computed in double and rounded to float once at the end.
  if (IsNaN(s[1])) *out = kNaNAnswer;
  else if (s[1] == 0) *out = kOneF;
  else *out = U(static_cast<float>(std::exp2(static_cast<double>(F(s[1])))));
  return true;
}
// The internal log and reciprocal square root: a fixed answer at 1.0, the NaN
// answer for NaN, and no fold for zero or negative sources.
bool PositiveSourceFold(uint32_t a, uint32_t atOne, float (*fn)(float), uint32_t* out) {
  // The test at 1.0 is on the exact bits and skips fn. Writing the last test as a negated
  // greater-than declines zeros of both signs and negatives, while positive infinity goes on to
  // fn.
  if (a == kOneF) *out = atOne;
  else if (IsNaN(a)) *out = kNaNAnswer;
  else if (!(F(a) > 0.0f)) return false;
  else *out = U(fn(F(a)));
  return true;
}
FOLD(LogInternal) {
  // Takes the natural log in double, rounds it to float, then scales by a float reciprocal of ln
  // 2. Each rounding can affect the last bit, so replacing the steps with std::log2 could change
  // folded results.
  return PositiveSourceFold(s[1], 0, [](float x) {
    const float ln = static_cast<float>(std::log(static_cast<double>(x)));
    const float ln2 = static_cast<float>(0.6931471805599453);
    const float inv = static_cast<float>(1.0 / static_cast<double>(ln2));
    return ln * inv;
  }, out);
}
FOLD(RecipInternal) {
  if (IsNaN(s[1])) {
    *out = kNaNAnswer;
    return true;
  }
  // A +0.0 source is left unfolded here, whereas RecipIeee answers a zero with infinity.
  if (s[1] == 0) return false;
  *out = U(1.0f / F(s[1]));
  return true;
}
FOLD(RecipIeee) {
  // A zero becomes infinity of the same sign: 0x80000000 gives 0xff800000.
  if (IsNaN(s[1])) *out = kNaNAnswer;
  else if (IsZero(s[1])) *out = (s[1] & 0x80000000u) | 0x7f800000u;
  else *out = U(1.0f / F(s[1]));
  return true;
}
FOLD(RecipSqrtInternal) {
  return PositiveSourceFold(s[1], kOneF, [](float x) { return 1.0f / std::sqrt(x); }, out);
}
FOLD(Sqrt) {
  // Of the zeros, +0.0 alone is answered with itself; -0.0 is not greater than zero, so it is
  // declined together with the negatives.
  const uint32_t a = s[1];
  if (IsNaN(a)) *out = kNaNAnswer;
  else if (a == kOneF || a == 0) *out = a;
  else if (F(a) > 0.0f) *out = U(std::sqrt(F(a)));
  else return false;
  return true;
}
// The chip model maps the source to the argument the host function takes. With no compiler or no
// chip the source is used unchanged, so the same constant may fold differently from one target to
// another.
float TrigArgument(Compiler* compiler, float x) {
  return (compiler && compiler->chip) ? compiler->chip->ToTrigArgument(x) : x;
}
FOLD(Sin) {
  if (IsNaN(s[1])) {
    *out = kNaNAnswer;
    return true;
  }
  // The special cases are matched after the chip's mapping, not on the source itself. They replace
  // values the host sine would only approximate.
  const uint32_t t = U(TrigArgument(compiler, F(s[1])));
  const uint32_t magnitude = t & 0x7fffffffu;
  // Sine is odd, so the sign is kept: a zero answers itself, and 0xbfc90fdb answers -1.0.
  if (magnitude == 0) *out = t;
  else if (magnitude == 0x40490fdbu) *out = 0;
  else if (magnitude == 0x3fc90fdbu) *out = (t & 0x80000000u) | kOneF;
  else *out = U(static_cast<float>(std::sin(static_cast<double>(F(t)))));
  return true;
}
FOLD(Cos) {
  if (IsNaN(s[1])) {
    *out = kNaNAnswer;
    return true;
  }
  // Cosine is even, so the exact cases look at the magnitude and ignore the argument's sign.
  const uint32_t t = U(TrigArgument(compiler, F(s[1])));
  const uint32_t magnitude = t & 0x7fffffffu;
  if (magnitude == 0) *out = kOneF;
  else if (magnitude == 0x3fc90fdbu) *out = 0;
  else if (magnitude == 0x40490fdbu) *out = 0x80000000u | kOneF;
  else *out = U(static_cast<float>(std::cos(static_cast<double>(F(t)))));
  return true;
}
// Float to signed integer with NaN 0 and saturation at both ends.
uint32_t SaturateToInt(float x) {
  // NaN must go first: it fails both range tests and would reach the cast. Converting a NaN or an
  // out-of-range float to int32_t is undefined in C++, so the cast is left for values known to
  // fit.
  if (std::isnan(x)) return 0;
  // The bound is 2^31 because a float cannot hold 2147483647; the next float below is 2147483520,
  // which fits.
  if (x >= 2147483648.0f) return 0x7fffffffu;
  if (x <= -2147483648.0f) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(x));
}
// The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2.
FOLD_VALUE(F2Int, SaturateToInt(F(s[1])))
// The rounding forms saturate like IrF2Int: out-of-range values have no
// integer to convert to.
FOLD_VALUE(F2IntRpi, SaturateToInt(std::floor(F(s[1]) + 0.5f)))
FOLD_VALUE(F2IntFloor, SaturateToInt(std::floor(F(s[1]))))
FOLD(F2UInt) {
  const uint32_t a = s[1];
  // The sign bit alone decides, so -0.0, negative numbers and negative infinity all give 0. The
  // upper bound is 2^32, as the cast is defined only below it.
  if ((a & 0x80000000u) || IsNaN(a)) *out = 0;
  else if (F(a) >= 4294967296.0f) *out = 0xffffffffu;
  else *out = static_cast<uint32_t>(F(a));
  return true;
}
// S rereads the same bits as signed: 0xffffffff gives -1.0 here and 4294967296.0 in UInt2F, where
// the nearest float is 2^32.
FOLD_VALUE(Int2F, U(static_cast<float>(S(s[1]))))
FOLD_VALUE(UInt2F, U(static_cast<float>(s[1])))
FOLD(Unpack) {
  // One function serves four opcodes and takes the byte number from the opcode, so IrUnpack0 to
  // IrUnpack3 must stay consecutive in the enum. Byte 2 of 0x00ff0000 gives 255.0.
  const auto byte = static_cast<uint32_t>(info.opcode) - IrOp::IrUnpack0;
  *out = U(static_cast<float>((s[1] >> (8 * byte)) & 0xff));
  return true;
}
// Sums and products are taken unsigned, so they wrap modulo 2^32 where signed overflow would be
// undefined. The high-half forms widen to 64 bits first: 0xffffffff times itself has high word 0
// when signed (-1 * -1) and 0xfffffffe when unsigned.
FOLD_VALUE(AddInt, s[1] + s[2])
FOLD_VALUE(SubInt, s[1] - s[2])
FOLD_VALUE(MulLow, s[1] * s[2])
FOLD_VALUE(MulHiInt, static_cast<uint32_t>((static_cast<int64_t>(S(s[1])) * S(s[2])) >> 32))
FOLD_VALUE(MulHiUInt, static_cast<uint32_t>((static_cast<uint64_t>(s[1]) * s[2]) >> 32))
FOLD_VALUE(MadUInt, s[1] * s[2] + s[3])
uint64_t U24Product(uint32_t a, uint32_t b) {
  // The top eight bits of each factor are ignored: 0xff000002 times 3 is 6. The result has up to
  // 48 bits and needs the 64-bit type.
  return static_cast<uint64_t>(a & 0xffffffu) * (b & 0xffffffu);
}
int64_t I24Product(uint32_t a, uint32_t b) {
  // Moves bit 23 up to the sign position and shifts back arithmetically, so 0x00ffffff becomes -1.
  auto ext = [](uint32_t v) { return static_cast<int64_t>(static_cast<int32_t>(v << 8) >> 8); };
  return ext(a) * ext(b);
}
// The low forms keep bits 0 to 31 and the Hi24 forms the bits from 32 up: 0xffffff squared is
// 0xfffffe000001, giving 0xfe000001 and 0xffff. Further down, a zero divisor answers all ones for
// both quotient and remainder, and shift counts use their low five bits, so 33 shifts by 1. Both
// rules also keep the host operation defined.
FOLD_VALUE(MulUint24, static_cast<uint32_t>(U24Product(s[1], s[2])))
FOLD_VALUE(MulInt24, static_cast<uint32_t>(I24Product(s[1], s[2])))
FOLD_VALUE(MulUintHi24, static_cast<uint32_t>(U24Product(s[1], s[2]) >> 32))
FOLD_VALUE(MulIntHi24, static_cast<uint32_t>(static_cast<uint64_t>(I24Product(s[1], s[2])) >> 32))
FOLD_VALUE(MulAddUint24, static_cast<uint32_t>(U24Product(s[1], s[2])) + s[3])
FOLD_VALUE(MulAddInt24, static_cast<uint32_t>(I24Product(s[1], s[2])) + s[3])
FOLD_VALUE(DivUInt, s[2] == 0 ? 0xffffffffu : s[1] / s[2])
FOLD_VALUE(ModUInt, s[2] == 0 ? 0xffffffffu : s[1] % s[2])
FOLD_VALUE(AndInt, s[1] & s[2])
FOLD_VALUE(OrInt, s[1] | s[2])
FOLD_VALUE(XorInt, s[1] ^ s[2])
FOLD_VALUE(NotInt, ~s[1])
FOLD_VALUE(Lshl, s[1] << (s[2] & 31))
FOLD_VALUE(Lshr, s[1] >> (s[2] & 31))
FOLD_VALUE(Ashr, static_cast<uint32_t>(S(s[1]) >> (s[2] & 31)))
FOLD_VALUE(MaxInt, S(s[1]) > S(s[2]) ? s[1] : s[2])
FOLD_VALUE(MinInt, S(s[1]) < S(s[2]) ? s[1] : s[2])
FOLD_VALUE(MaxUInt, s[1] > s[2] ? s[1] : s[2])
FOLD_VALUE(MinUInt, s[1] < s[2] ? s[1] : s[2])
FOLD_VALUE(Carry, (static_cast<uint64_t>(s[1]) + s[2]) >> 32 ? 1 : 0)
FOLD_VALUE(Borrow, s[1] < s[2] ? 1 : 0)
FOLD_VALUE(Countbits, static_cast<uint32_t>(std::popcount(s[1])))
FOLD_VALUE(FirstbitHighUint, s[1] == 0 ? 0xffffffffu : static_cast<uint32_t>(std::countl_zero(s[1])))
FOLD(FirstbitHighInt) {
  const uint32_t a = s[1];
  // Handled before the count, which would give 32 for zero. A negative source is complemented, so
  // the count finds the topmost bit that differs from the sign: 0xfffffff0 becomes 0xf and answers
  // 28.
  if (a == 0) *out = 0xffffffffu;
  else if (a == 0xffffffffu) *out = 0;
  else *out = static_cast<uint32_t>(std::countl_zero((a & 0x80000000u) ? ~a : a));
  return true;
}
// Counts from bit 0, so 8 gives 3. Zero has no set bit and answers all ones instead of the host
// function's 32.
FOLD_VALUE(FirstbitLow, s[1] == 0 ? 0xffffffffu : static_cast<uint32_t>(std::countr_zero(s[1])))
FOLD(BitReverse) {
  uint32_t v = s[1], r = 0;
  // Each round moves the lowest bit of v into the bottom of r, so the first one moved ends at bit
  // 31: 1 becomes 0x80000000.
  for (int i = 0; i < 32; ++i, v >>= 1) r = (r << 1) | (v & 1);
  *out = r;
  return true;
}
// s[1] is the width and s[2] the offset: width 4 at offset 8 gives 0xf00. A width of 32 masks to 0
// and gives an empty mask. BitInsert takes s[2] where the mask s[1] is set and s[3] elsewhere.
FOLD_VALUE(BitMask, ((1u << (s[1] & 31)) - 1) << (s[2] & 31))
FOLD_VALUE(BitInsert, (s[1] & s[2]) | (s[3] & ~s[1]))
template <bool Signed>
bool BitExtract(const uint32_t* s, uint32_t* out) {
  // w is the field's width and o its lowest bit. With o = 4 and w = 8, 0xabcd is shifted left by
  // 20 to 0xbcd00000 and right by 24, giving 0xbc unsigned or 0xffffffbc signed.
  const uint32_t w = s[3] & 31, o = s[2] & 31;
  auto shr = [](uint32_t v, uint32_t n) {
    return Signed ? static_cast<uint32_t>(static_cast<int32_t>(v) >> n) : v >> n;
  };
  // Width 0 must leave first, since the last branch would shift by 32, which is undefined. A field
  // reaching past bit 31 is cut off there and needs just the right shift; its left-shift count
  // would otherwise wrap below zero.
  if (w == 0) *out = 0;
  else if (o + w >= 32) *out = shr(s[1], o);
  else *out = shr(s[1] << (32 - o - w), 32 - w);
  return true;
}
FOLD(BitExtractInt) { return BitExtract<true>(s, out); }
FOLD(BitExtractUint) { return BitExtract<false>(s, out); }
FOLD(ByteAlign) {
  const uint32_t c = s[3];
  // Shifts of more than three bytes are left unfolded. Zero is a separate case below because it
  // would shift s[1] by 32. With 0x11223344, 0x55667788 and 1 the answer is 0x44556677.
  if (c > 3) return false;
  *out = c == 0 ? s[2] : (s[1] << (32 - 8 * c)) | (s[2] >> (8 * c));
  return true;
}
FOLD(U4lerp) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // The low bit of each byte of s[3] chooses the rounding of that byte's average: 1 and 2 give 1
    // with the bit clear and 2 with it set. Working byte by byte keeps carries out of the
    // neighbours.
    const uint32_t a = (s[1] >> (8 * i)) & 0xff, b = (s[2] >> (8 * i)) & 0xff, c = (s[3] >> (8 * i)) & 1;
    r |= (((a + b + c) >> 1) & 0xff) << (8 * i);
  }
  *out = r;
  return true;
}
uint32_t ByteSad(uint32_t a, uint32_t b) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // The bytes are widened to signed so that the difference cannot wrap. The total is at most 4 *
    // 255 = 1020, so SadHi can shift it up by 16 without losing bits.
    const int32_t x = static_cast<int32_t>((a >> (8 * i)) & 0xff), y = static_cast<int32_t>((b >> (8 * i)) & 0xff);
    sum += static_cast<uint32_t>(x > y ? x - y : y - x);
  }
  return sum;
}
// In the selects that follow, s[1] is the condition, s[2] the answer when it holds and s[3] the
// answer when it does not. A NaN condition fails the ordered float tests and takes s[3].
FOLD_VALUE(Sad, ByteSad(s[1], s[2]) + s[3])
FOLD_VALUE(SadHi, (ByteSad(s[1], s[2]) << 16) + s[3])
FOLD_VALUE(CndE, s[1] != 0 ? s[3] : s[2])
// -0.0 equals zero, as the select's other forms (c == 0 as -|c| >= 0) read it.
FOLD_VALUE(CndEFloat, (s[1] & 0x7fffffffu) != 0 ? s[3] : s[2])
FOLD_VALUE(CndGEFloat, (IsNaN(s[1]) || !(F(s[1]) >= 0.0f)) ? s[3] : s[2])
FOLD_VALUE(CndGTFloat, (IsNaN(s[1]) || !(F(s[1]) > 0.0f)) ? s[3] : s[2])
FOLD_VALUE(CndGEInt, S(s[1]) < 0 ? s[3] : s[2])
FOLD_VALUE(CndGTInt, S(s[1]) < 1 ? s[3] : s[2])
bool NoNaN(const uint32_t* s) { return !IsNaN(s[1]) && !IsNaN(s[2]); }
// FOLD_BOOL encodes by opcode, which lets IrSetEFloat and IrSetE_Dx10 share this body. Operands
// are written reversed below: s[2] < s[1] means the first source is greater. A NaN makes these
// float compares false, except SetNEDx10, which negates the whole equality and answers true.
FOLD_BOOL(SetEF, NoNaN(s) && F(s[2]) == F(s[1]))
FOLD_VALUE(SetGTF, (NoNaN(s) && F(s[2]) < F(s[1])) ? kOneF : 0)
FOLD_VALUE(SetGEF, (NoNaN(s) && F(s[2]) <= F(s[1])) ? kOneF : 0)
FOLD_VALUE(SetNEF, (!NoNaN(s) || F(s[2]) == F(s[1])) ? 0 : kOneF)
FOLD_BOOL(SetEBits, NoNaN(s) && s[1] == s[2])
FOLD_BOOL(SetNE, NoNaN(s) && F(s[2]) != F(s[1]))
FOLD_BOOL(SetGT, NoNaN(s) && F(s[2]) < F(s[1]))
FOLD_BOOL(SetGE, NoNaN(s) && F(s[2]) <= F(s[1]))
FOLD_BOOL(SetNEDx10, !(NoNaN(s) && F(s[2]) == F(s[1])))
FOLD_BOOL(SetEInt, s[1] == s[2])
FOLD_BOOL(SetNEInt, s[1] != s[2])
FOLD_BOOL(SetGTInt, S(s[1]) > S(s[2]))
FOLD_BOOL(SetGEInt, S(s[1]) >= S(s[2]))
FOLD_BOOL(SetGTUint, s[1] > s[2])
FOLD_BOOL(SetGEUint, s[1] >= s[2])
#undef FOLD_BOOL
#undef FOLD_VALUE
#undef FOLD

struct FoldEntry {
  IrOp opcode;
  FoldFn fn;
};

// Opcodes may share a function. A second row for the same opcode would silently replace the first
// when the table is built.
constexpr FoldEntry kFolds[] = {
    {IrOp::IrAddFloat, AddF},
    {IrOp::IrAdd, AddF},
    {IrOp::IrMulIEEE, MulIeee},
    {IrOp::IrMul, MulIeee},
    {IrOp::IrMulFloat, MulF},
    {IrOp::IrMulAddFloat, MulAddF},
    {IrOp::IrMulAddIEEE, MulAddIeee},
    {IrOp::IrMaxFloat, MaxF},
    {IrOp::IrMinFloat, MinF},
    {IrOp::IrMaxDx10, MaxDx10},
    {IrOp::IrMinDx10, MinDx10},
    {IrOp::IrMovFloat, MovF},
    {IrOp::IrFloorFloat, FloorF},
    {IrOp::IrFractFloat, FractF},
    {IrOp::IrTruncFloat, TruncF},
    {IrOp::IrExp, Exp},
    {IrOp::IrLogClamp, LogInternal},
    {IrOp::IrLogIEEE, LogInternal},
    {IrOp::IrRecipClamp, RecipInternal},
    {IrOp::IrRecipFF, RecipInternal},
    {IrOp::IrRecipIEEE, RecipIeee},
    {IrOp::IrRecipSqrtClamp, RecipSqrtInternal},
    {IrOp::IrRecipSqrtFF, RecipSqrtInternal},
    {IrOp::IrRecipSqrtIEEE, RecipSqrtInternal},
    {IrOp::IrSqrt, Sqrt},
    {IrOp::IrSin, Sin},
    {IrOp::IrCos, Cos},
    {IrOp::IrF2Int, F2Int},
    {IrOp::IrF2IntRpi, F2IntRpi},
    {IrOp::IrF2IntFloor, F2IntFloor},
    {IrOp::IrF2UInt, F2UInt},
    {IrOp::IrInt2F, Int2F},
    {IrOp::IrUInt2F, UInt2F},
    {IrOp::IrUnpack0, Unpack},
    {IrOp::IrUnpack1, Unpack},
    {IrOp::IrUnpack2, Unpack},
    {IrOp::IrUnpack3, Unpack},
    {IrOp::IrAddInt, AddInt},
    {IrOp::IrSubInt, SubInt},
    {IrOp::IrMulLowInt, MulLow},
    {IrOp::IrMulLowUInt, MulLow},
    {IrOp::IrMulHiInt, MulHiInt},
    {IrOp::IrMulHiUInt, MulHiUInt},
    {IrOp::IrMadUInt, MadUInt},
    {IrOp::IrMulUint24, MulUint24},
    {IrOp::IrMulInt24, MulInt24},
    {IrOp::IrMulUintHi24, MulUintHi24},
    {IrOp::IrMulIntHi24, MulIntHi24},
    {IrOp::IrMulAddUint24, MulAddUint24},
    {IrOp::IrMulAddInt24, MulAddInt24},
    {IrOp::IrDivUInt, DivUInt},
    {IrOp::IrUDivPreVn, DivUInt},
    {IrOp::IrModUInt, ModUInt},
    {IrOp::IrUModPreVn, ModUInt},
    {IrOp::IrAndInt, AndInt},
    {IrOp::IrOrInt, OrInt},
    {IrOp::IrXorInt, XorInt},
    {IrOp::IrNotInt, NotInt},
    {IrOp::IrLshlInt, Lshl},
    {IrOp::IrLshrInt, Lshr},
    {IrOp::IrShrUInt, Lshr},
    {IrOp::IrAshrInt, Ashr},
    {IrOp::IrMaxInt, MaxInt},
    {IrOp::IrMinInt, MinInt},
    {IrOp::IrMaxUInt, MaxUInt},
    {IrOp::IrMinUInt, MinUInt},
    {IrOp::IrCarryInt, Carry},
    {IrOp::IrBorrowInt, Borrow},
    {IrOp::IrCountbitsInt, Countbits},
    {IrOp::IrFirstbitHighUint, FirstbitHighUint},
    {IrOp::IrFirstbitHighInt, FirstbitHighInt},
    {IrOp::IrFirstbitLowInt, FirstbitLow},
    {IrOp::IrBitReverseUint, BitReverse},
    {IrOp::IrBitMaskUint, BitMask},
    {IrOp::IrBitInsertUint, BitInsert},
    {IrOp::IrBitExtractInt, BitExtractInt},
    {IrOp::IrBitExtractUint, BitExtractUint},
    {IrOp::IrByteAlign, ByteAlign},
    {IrOp::IrU4lerp, U4lerp},
    {IrOp::IrSad, Sad},
    {IrOp::IrSadHi, SadHi},
    {IrOp::IrCndEFloat, CndEFloat},
    {IrOp::IrCndEInt, CndE},
    {IrOp::IrCndGEFloat, CndGEFloat},
    {IrOp::IrCndGTFloat, CndGTFloat},
    {IrOp::IrCndGEInt, CndGEInt},
    {IrOp::IrCndGTInt, CndGTInt},
    {IrOp::IrSetEFloat, SetEF},
    {IrOp::IrSetE_Dx10, SetEF},
    {IrOp::IrSetGTFloat, SetGTF},
    {IrOp::IrSetGEFloat, SetGEF},
    {IrOp::IrSetNEFloat, SetNEF},
    {IrOp::IrSetE, SetEBits},
    {IrOp::IrSetNE, SetNE},
    {IrOp::IrSetGT, SetGT},
    {IrOp::IrSetGTDx10, SetGT},
    {IrOp::IrSetGE, SetGE},
    {IrOp::IrSetGE_Dx10, SetGE},
    {IrOp::IrSetNE_Dx10, SetNEDx10},
    {IrOp::IrSetEInt, SetEInt},
    {IrOp::IrSetNEInt, SetNEInt},
    {IrOp::IrSetGTInt, SetGTInt},
    {IrOp::IrSetGEInt, SetGEInt},
    {IrOp::IrSetGTUint, SetGTUint},
    {IrOp::IrSetGEUint, SetGEUint},
};

// Opcodes without a row keep a null entry, which FoldComponent takes as not foldable. Since the
// table is built at compile time, an opcode beyond its size fails to compile.
constexpr std::array<FoldFn, kOpcodeTableSize> BuildFolds() {
  std::array<FoldFn, kOpcodeTableSize> t{};
  for (const FoldEntry& e : kFolds) t[e.opcode] = e.fn;
  return t;
}
constexpr std::array<FoldFn, kOpcodeTableSize> kFoldTable = BuildFolds();

enum class BoolCode : uint8_t { None, Float, AllOnes };

constexpr std::array<BoolCode, kOpcodeTableSize> BuildBoolCodes() {
  std::array<BoolCode, kOpcodeTableSize> t{};
  using enum IrOp;
  for (IrOp op : {IrSetEFloat, IrSetGTFloat, IrSetGEFloat, IrSetNEFloat}) t[op] = BoolCode::Float;
  // An opcode folded through FOLD_BOOL must be listed in one of these two groups. Otherwise
  // EncodeBool writes nothing while the fold still reports success.
  for (IrOp op : {IrSetE, IrSetGT, IrSetGE, IrSetNE, IrSetE_Dx10, IrSetGTDx10, IrSetGE_Dx10, IrSetNE_Dx10, IrSetEInt,
                  IrSetGTInt, IrSetGEInt, IrSetGTUint, IrSetGEUint, IrSetNEInt, IrClass, IrClass64})
    t[op] = BoolCode::AllOnes;
  return t;
}
constexpr std::array<BoolCode, kOpcodeTableSize> kBoolCodes = BuildBoolCodes();

uint32_t Index(int32_t opcode) {
  // Negative and too large opcodes fall back to entry 0, so the table lookups stay in bounds.
  return (opcode >= 0 && static_cast<uint32_t>(opcode) < kOpcodeTableSize) ? static_cast<uint32_t>(opcode) : 0;
}

// Legacy multiply: 0 when either factor is a zero of either sign.
float LegacyMul(uint32_t a, uint32_t b) { return (IsZero(a) || IsZero(b)) ? 0.0f : F(a) * F(b); }
// Widening a float to double is exact, so no rounding happens here.
double D(uint32_t u) { return static_cast<double>(F(u)); }

bool Known(const KnownValue& v, uint32_t channels) {
  // Bit 0 of a channel's flags means its value is not known. Channels outside the mask are not
  // looked at: mask 0x4 tests channel 2 alone, and mask 0 accepts anything.
  for (uint32_t c = 0; c < 4; ++c)
    if (((channels >> c) & 1) && (v.flags[c] & 1)) return false;
  return true;
}

// Applied to double sources and, in the arithmetic folds, to the result again. Without a chip
// model the value passes unchanged.
double Sanitize(Compiler* compiler, double x) {
  return (compiler && compiler->chip) ? compiler->chip->SanitizeFoldedDouble(x, compiler) : x;
}
double SlotDouble(const Fold64Slot& slot) {
  double d;
  // Copying the bytes avoids any assumption about the slot's alignment or type.
  std::memcpy(&d, slot.bytes, sizeof d);
  return d;
}
uint64_t DoubleBits(double d) { return std::bit_cast<uint64_t>(d); }

}  // namespace

bool OpcodeInfo::FoldComponent(uint32_t* out, const uint32_t* sources, Compiler* compiler) const {
  // Looks up the opcode's fold and runs it on one channel. The answer in *out counts only when
  // true is returned.
  const FoldFn fn = kFoldTable[Index(opcode)];
  return fn ? fn(*this, out, sources, compiler) : false;
}

void OpcodeInfo::EncodeBool(uint32_t* out, bool value) const {
  switch (kBoolCodes[Index(opcode)]) {
    case BoolCode::Float: *out = value ? kOneF : 0; break;
    case BoolCode::AllOnes: *out = value ? 0xffffffffu : 0; break;
    // Opcodes without a truth encoding leave *out untouched.
    case BoolCode::None: break;
  }
}

namespace {

// Dot products: the channels each source must have known, and the sum.
struct DotRow {
  IrOp opcode;
  // Bit c of a mask stands for channel c, and a clear bit means the sum does not read that
  // channel.
  uint8_t needA, needB, needC;
  float (*sum)(const uint32_t* A, const uint32_t* B, const uint32_t* C);
};

float Dot3(const uint32_t* A, const uint32_t* B, const uint32_t*) {
  // Each product is rounded to float by LegacyMul, the additions run in double, and the total is
  // rounded to float once. A zero factor gives 0 even against infinity.
  return static_cast<float>(static_cast<double>(LegacyMul(A[0], B[0])) + LegacyMul(A[1], B[1]) +
                            LegacyMul(A[2], B[2]));
}
float Dot4(const uint32_t* A, const uint32_t* B, const uint32_t*) {
  return static_cast<float>(static_cast<double>(LegacyMul(A[0], B[0])) + LegacyMul(A[1], B[1]) +
                            LegacyMul(A[2], B[2]) + LegacyMul(A[3], B[3]));
}
// The IEEE forms keep the products unrounded and start with the y channel.
float Dot4IEEE(const uint32_t* A, const uint32_t* B, const uint32_t*) {
  // Two 24-bit significands multiply to at most 48 bits, which a double holds exactly, so rounding
  // starts with the additions. Their order can therefore affect the last bit. There is no zero
  // rule here: 0 times infinity gives NaN.
  return static_cast<float>(D(A[1]) * D(B[1]) + D(A[0]) * D(B[0]) + D(A[2]) * D(B[2]) + D(A[3]) * D(B[3]));
}
float Dot2Add(const uint32_t* A, const uint32_t* B, const uint32_t* C) {
  // The addend is channel 2 of the third source, which is why its row needs mask 0x4 there.
  return static_cast<float>(static_cast<double>(LegacyMul(A[0], B[0])) + LegacyMul(A[1], B[1]) + D(C[2]));
}
float Dot2AddIEEE(const uint32_t* A, const uint32_t* B, const uint32_t* C) {
  return static_cast<float>(D(A[1]) * D(B[1]) + D(A[0]) * D(B[0]) + D(C[2]));
}

// The masks must match what each sum function reads, since FoldDot checks nothing else before
// calling it.
constexpr DotRow kDotRows[] = {
    {IrOp::IrDot3, 0x7, 0x7, 0x0, Dot3},
    {IrOp::IrDot4, 0xf, 0xf, 0x0, Dot4},
    {IrOp::IrDot4IEEE, 0xf, 0xf, 0x0, Dot4IEEE},
    {IrOp::IrDot2Add, 0x3, 0x3, 0x4, Dot2Add},
    {IrOp::IrDot2AddIEEE, 0x3, 0x3, 0x4, Dot2AddIEEE},
};

// Double-precision folds; s() is the chip model's sanitiser.
using Fold64Fn = bool (*)(uint32_t opcode, uint64_t* out, const Fold64Slot* src, Compiler* compiler);

// SA and SB fetch sources 1 and 2 with the chip's treatment already applied; slot 0 is not read.
double SA(const Fold64Slot* src, Compiler* c) { return Sanitize(c, SlotDouble(src[1])); }
double SB(const Fold64Slot* src, Compiler* c) { return Sanitize(c, SlotDouble(src[2])); }

bool AddFlt64(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler* c) {
  *out = DoubleBits(Sanitize(c, SA(src, c) + SB(src, c)));
  return true;
}
bool MulFlt64(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler* c) {
  *out = DoubleBits(Sanitize(c, SA(src, c) * SB(src, c)));
  return true;
}
bool MinMaxFlt64(uint32_t opcode, uint64_t* out, const Fold64Slot* src, Compiler* c) {
  const double x = SA(src, c), y = SB(src, c);
  double r;
  // A single NaN gives the other source, and two NaNs give y, still a NaN. The opcode picks the
  // direction, and a tie answers y.
  if (std::isnan(x)) r = y;
  else if (std::isnan(y) || (opcode == IrOp::IrMaxFlt64 ? y < x : y > x))
    r = x;
  else r = y;
  *out = DoubleBits(r);
  return true;
}
bool Sqrt64(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler* c) {
  const double x = SA(src, c);
  // Negative sources stay unfolded. -0.0 and NaN are not below zero, so they go on to std::sqrt.
  if (x < 0.0) return false;
  *out = DoubleBits(Sanitize(c, std::sqrt(x)));
  return true;
}
bool Mov64(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler*) {
  // A move copies the eight bytes as they are and skips the chip's treatment, so every bit pattern
  // survives.
  std::memcpy(out, src[1].bytes, sizeof *out);
  return true;
}
bool Flt64To32(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler* c) {
  *out = U(static_cast<float>(SA(src, c)));
  return true;
}
bool Flt32To64(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler*) {
  uint32_t bits;
  // The 32-bit source sits in the first four bytes of its slot. Denormals, infinities and NaNs are
  // declined; the rest widen exactly.
  std::memcpy(&bits, src[1].bytes, sizeof bits);
  if (IsSpecial(bits)) return false;
  *out = DoubleBits(static_cast<double>(F(bits)));
  return true;
}
bool Flt64ToInt(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler* c) {
  const double x = SA(src, c);
  // NaN is answered first because it would fail both range tests and reach a cast that is
  // undefined for it. The 32-bit answer goes in the low half of *out, with the upper half zero.
  if (std::isnan(x)) *out = 0;
  else if (static_cast<float>(x) >= 2147483648.0f) *out = 0x7fffffffu;
  else if (static_cast<float>(x) <= -2147483648.0f) *out = 0x80000000u;
  else *out = static_cast<uint32_t>(static_cast<int32_t>(x));
  return true;
}
bool Flt64ToUInt(uint32_t, uint64_t* out, const Fold64Slot* src, Compiler* c) {
  const double raw = SlotDouble(src[1]);
  const double x = Sanitize(c, raw);
  // The sign is read from the raw source, before the chip model can change it, so -0.0 and all
  // negative values answer 0.
  if (std::signbit(raw) || std::isnan(x)) *out = 0;
  else if (static_cast<float>(x) >= 4294967296.0f) *out = 0xffffffffu;
  else *out = static_cast<uint32_t>(x);
  return true;
}

struct Fold64Row {
  IrOp opcode;
  Fold64Fn fold;
};

constexpr Fold64Row kFold64Rows[] = {
    {IrOp::IrAddFlt64, AddFlt64},       {IrOp::IrMulFlt64, MulFlt64},   {IrOp::IrMaxFlt64, MinMaxFlt64},
    {IrOp::IrMinFlt64, MinMaxFlt64},    {IrOp::IrSqrt64, Sqrt64},       {IrOp::IrMov64, Mov64},
    {IrOp::IrFlt64To32, Flt64To32},     {IrOp::IrFlt32To64, Flt32To64}, {IrOp::IrFlt64ToInt, Flt64ToInt},
    {IrOp::IrFlt64ToUInt, Flt64ToUInt},
};

}  // namespace

bool OpcodeInfo::FoldDot(uint32_t* out, KnownValue a, KnownValue b, KnownValue c, uint32_t) const {
  for (const DotRow& row : kDotRows) {
    if (row.opcode != static_cast<uint32_t>(opcode)) continue;
    // Every channel the sum reads must be known; one unknown channel leaves the whole dot product
    // unfolded and *out untouched.
    if (!Known(a, row.needA) || !Known(b, row.needB) || !Known(c, row.needC)) return false;
    *out = U(row.sum(a.values, b.values, c.values));
    return true;
  }
  return false;
}

bool OpcodeInfo::Fold64(uint64_t* out, const Fold64Slot* sources, Compiler* compiler, uint32_t) const {
  // Hands the slots to the fold listed for the opcode. Opcodes without a row return false, as do
  // folds that decline their source.
  for (const Fold64Row& row : kFold64Rows)
    if (row.opcode == static_cast<uint32_t>(opcode))
      return row.fold(static_cast<uint32_t>(opcode), out, sources, compiler);
  return false;
}

}  // namespace orv::sc
