// The constant evaluator against independent references: the host's IEEE
// arithmetic in all four rounding modes (with the hardware's own zero-sign
// rules from a table here), the host's half-precision conversions, and plain
// reference code for the integer field and multiply operations.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include "sc/sv/tests/alu_eval_fixture.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// hw is the value stored in an instruction's roundMode, host the matching argument of
// std::fesetround.
struct Mode {
  int hw;
  int host;
};
// Mode 3 is round-down, which is what the zero-sign functions below test for.
constexpr Mode kModes[] = {{1, FE_TONEAREST}, {2, FE_UPWARD}, {3, FE_DOWNWARD}, {4, FE_TOWARDZERO}};
// Denormal modes: keep inputs / flush results, keep both, flush both.
constexpr int kDenormModes[] = {1, 3, 0};

// Restores the host rounding mode when a test leaves.
struct HostRound {
  // The destructor sets round-to-nearest instead of the mode found on entry, so two guards must
  // not be nested: leaving the inner one would end the outer one's mode early.
  explicit HostRound(int mode) { std::fesetround(mode); }
  ~HostRound() { std::fesetround(FE_TONEAREST); }
};

// Zero also has a zero exponent field, so the mantissa test is needed to keep it from counting as
// denormal.
bool IsDenF32(uint32_t x) { return ((x >> 23) & 0xFF) == 0 && (x & 0x7FFFFF); }
bool IsDenF64(uint64_t x) { return ((x >> 52) & 0x7FF) == 0 && (x & 0xFFFFFFFFFFFFFull); }
// Flushing keeps the sign: 0x80000001 becomes 0x80000000, not 0.
uint32_t FlushF32(uint32_t x) { return IsDenF32(x) ? x & 0x80000000u : x; }
uint64_t FlushF64(uint64_t x) { return IsDenF64(x) ? x & (1ull << 63) : x; }
bool ZeroF32(uint32_t x) { return !(x & 0x7FFFFFFF); }
bool ZeroF64(uint64_t x) { return !(x << 1); }
bool NanF32(uint32_t x) { return (x & 0x7FFFFFFF) > 0x7F800000u; }
// The shift drops the sign bit on both sides; infinity compares equal to the bound and so is not a
// NaN.
bool NanF64(uint64_t x) { return (x << 1) > (0x7FF0000000000000ull << 1); }

// Fixed edge cases come first, then `random` generated words; an argument of 0 gives the edge
// cases alone. They include 1.0 and 0x33800000 (2^-24, half the spacing of floats just above 1.0),
// whose sum is an exact tie.
std::vector<uint32_t> PatternsF32(int random) {
  std::vector<uint32_t> v = {0, 0x80000000u, 1, 0x80000001u, 0x007FFFFFu, 0x00800000u, 0x80800000u, 0x3F800000u,
                             0xBF800000u, 0x3F000000u, 0x3F800001u, 0x4B000000u, 0x4B000001u, 0x7F7FFFFFu,
                             0xFF7FFFFFu, 0x7F000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u,
                             0xFFC00123u, 0x33800000u, 0x34000000u, 0x00400000u, 0x0C800000u};
  // The fixed seed gives every run the same words, so a reported failure can be reproduced.
  std::mt19937 rng(1234);
  for (int i = 0; i < random; ++i) {
    uint32_t x = rng();
    // Bias towards nearby exponents so that sums round and cancel.
    if (i % 3 == 0) x = (x & 0x807FFFFFu) | ((0x7Cu + (rng() % 8)) << 23);
    v.push_back(x);
  }
  return v;
}

std::vector<uint64_t> PatternsF64(int random) {
  std::vector<uint64_t> v = {0, 1ull << 63, 1, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull, Bits(1.0), Bits(-1.0),
                             Bits(0.5), 0x3FF0000000000001ull, 0x4330000000000000ull, 0x7FEFFFFFFFFFFFFFull,
                             0xFFEFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                             0x7FF8000000000000ull, 0x7FF0000000000001ull, 0x3CA0000000000000ull,
                             0x0008000000000000ull, 0x0190000000000000ull};
  std::mt19937_64 rng(99);
  for (int i = 0; i < random; ++i) {
    uint64_t x = rng();
    // The same band as in the float list: exponent fields 0x3FC-0x403 again mean 2^-3 to just
    // under 2^5.
    if (i % 3 == 0) x = (x & 0x800FFFFFFFFFFFFFull) | ((0x3FCull + (rng() % 8)) << 52);
    v.push_back(x);
  }
  return v;
}

enum class Op { Add, Mul, Fma };

// The hardware's zero-sign rules where they leave IEEE: the f32 core treats a
// zero product as +0 before the addition; the f64 sum table ignores the mode
// for zero sums and the f64 multiply adds +0 in round-down.
std::optional<uint32_t> HwZeroF32(Op op, int mode, uint32_t a, uint32_t b, uint32_t c) {
  // Takes the inputs after any flushing and answers nullopt where the host's result stands.
  const bool na = a >> 31, nb = b >> 31, nc = c >> 31;
  // In round-down only the second operand's sign matters: +0 plus -0 gives -0, but -0 plus +0
  // gives +0, where IEEE gives -0 for both.
  if (op == Op::Add && ZeroF32(a) && ZeroF32(b)) return (na && nb) || (nb && mode == 3) ? 0x80000000u : 0;
  // NaN and infinite factors are left to the host, since zero times infinity is a NaN and not a
  // zero. Otherwise a negative zero needs a negative addend, together with a negative product or
  // round-down.
  if (op == Op::Fma && (ZeroF32(a) || ZeroF32(b)) && ZeroF32(c) && !NanF32(a) && !NanF32(b) &&
      !((a & 0x7FFFFFFF) == 0x7F800000u) && !((b & 0x7FFFFFFF) == 0x7F800000u))
    return ((na != nb) && nc) || (nc && mode == 3) ? 0x80000000u : 0;
  return std::nullopt;
}
std::optional<uint64_t> HwZeroF64(Op op, int mode, uint64_t a, uint64_t b, uint64_t c) {
  const bool na = a >> 63, nb = b >> 63, nc = c >> 63;
  constexpr uint64_t kInfMag = 0x7FF0000000000000ull;
  const bool finite = !NanF64(a) && !NanF64(b) && (a << 1) != (kInfMag << 1) && (b << 1) != (kInfMag << 1);
  // Two negative zeros are needed for -0 in every mode, so round-down differs from IEEE for zeros
  // of unlike sign.
  if (op == Op::Add && ZeroF64(a) && ZeroF64(b)) return na && nb ? 1ull << 63 : 0;
  // -1.0 times +0 is -0 in the other modes but +0 in mode 3.
  if (op == Op::Mul && (ZeroF64(a) || ZeroF64(b)) && finite) return mode == 3 ? 0 : (na != nb ? 1ull << 63 : 0);
  if (op == Op::Fma && (ZeroF64(a) || ZeroF64(b)) && ZeroF64(c) && finite) return (na != nb) && nc ? 1ull << 63 : 0;
  return std::nullopt;
}

// What the arithmetic check needs of one width.
struct F32Width {
  using Word = uint32_t;
  using Host = float;
  static constexpr O kAdd = O::v_add_f32, kMul = O::v_mul_f32, kFma = O::v_fma_f32;
  static constexpr uint32_t kSeed = 7;
  static std::vector<Word> Patterns() { return PatternsF32(120); }
  // The zero is replaced before each evaluation; what counts is the source size, 4 bytes here and
  // 8 in F64Width.
  static Src Source() { return {0}; }
  static Host From(Word x) { return AsFloat(x); }
  static Word Flush(Word x) { return FlushF32(x); }
  static bool Nan(Word x) { return NanF32(x); }
  static std::optional<Word> HwZero(Op op, int mode, Word a, Word b, Word c) { return HwZeroF32(op, mode, a, b, c); }
  static Word Result(const SCAluEvalResult& r) { return r.low; }
};
struct F64Width {
  using Word = uint64_t;
  using Host = double;
  static constexpr O kAdd = O::v_add_f64, kMul = O::v_mul_f64, kFma = O::v_fma_f64;
  static constexpr uint32_t kSeed = 8;
  static std::vector<Word> Patterns() { return PatternsF64(100); }
  static Src Source() { return W(0); }
  static Host From(Word x) { return AsDouble(x); }
  static Word Flush(Word x) { return FlushF64(x); }
  static bool Nan(Word x) { return NanF64(x); }
  static std::optional<Word> HwZero(Op op, int mode, Word a, Word b, Word c) { return HwZeroF64(op, mode, a, b, c); }
  static Word Result(const SCAluEvalResult& r) { return r.Value64(); }
};

// Add, multiply and fused multiply-add over pattern pairs in every rounding
// and denormal mode, against the host's arithmetic.
template <typename Width>
void CheckArithmeticAgainstHost() {
  using Word = typename Width::Word;
  using Host = typename Width::Host;
  EvalFixture f;
  const std::vector<Word> p = Width::Patterns();
  // One instruction per operation is built and then patched through SetImm. With 145 float
  // patterns there are 21025 pairs, times 3 operations and 12 mode combinations, so building one
  // each time would pile up instructions.
  SCInst* add = f.Make(Width::kAdd, {Width::Source(), Width::Source()});
  SCInst* mul = f.Make(Width::kMul, {Width::Source(), Width::Source()});
  SCInst* fma = f.Make(Width::kFma, {Width::Source(), Width::Source(), Width::Source()});
  std::mt19937 rng(Width::kSeed);
  for (const Mode& m : kModes) {
    for (int dm : kDenormModes) {
      for (SCInst* i : {add, mul, fma}) {
        i->AsVectorAlu()->roundMode = m.hw;
        i->AsVectorAlu()->denormMode = dm;
      }
      // Bit 0 of the denormal mode keeps input denormals, bit 1 keeps result denormals.
      const bool keepIn = dm & 1, keepOut = dm & 2;
      int failures = 0;
      for (Word a : p) {
        for (Word b : p) {
          // A random third operand instead of a third loop keeps the work quadratic in the number
          // of patterns.
          const Word c = p[rng() % p.size()];
          // The host gets flushed inputs while the instruction gets the raw ones below, so the
          // evaluator has to do its own flushing to match.
          const Word ha = keepIn ? a : Width::Flush(a), hb = keepIn ? b : Width::Flush(b),
                     hc = keepIn ? c : Width::Flush(c);
          for (Op op : {Op::Add, Op::Mul, Op::Fma}) {
            SCInst* inst = op == Op::Add ? add : op == Op::Mul ? mul : fma;
            EvalFixture::SetImm(inst, 0, a);
            EvalFixture::SetImm(inst, 1, b);
            if (op == Op::Fma) EvalFixture::SetImm(inst, 2, c);
            Word expect;
            {
              // The guard's scope ends before the evaluator runs, so the evaluator works under the
              // host's round-to-nearest and has to take its rounding from roundMode.
              HostRound round(m.host);
              // volatile forces the loads and the arithmetic to happen at run time; otherwise the
              // compiler could fold or move them past the change of rounding mode.
              volatile Host x = Width::From(ha), y = Width::From(hb), z = Width::From(hc);
              volatile Host r = op == Op::Add ? x + y : op == Op::Mul ? x * y : std::fma(x, y, z);
              expect = Bits(static_cast<Host>(r));
            }
            // Flushing follows rounding: a result that rounds up to the smallest normal number is
            // kept.
            if (!keepOut) expect = Width::Flush(expect);
            // Comes last so that the hardware's zero sign wins. It gets the flushed inputs because
            // a denormal that was flushed counts as a zero here.
            if (auto hw = Width::HwZero(op, m.hw, ha, hb, hc)) expect = *hw;
            auto r = f.Eval(inst);
            ASSERT_TRUE(r);
            const Word got = Width::Result(*r);
            // Any NaN matches any other; sign and payload are not compared.
            const bool ok = Width::Nan(expect) ? Width::Nan(got) : got == expect;
            // Prints the first nine mismatches of a mode combination and counts the rest for the
            // check after the loops.
            if (!ok && ++failures < 10)
              ADD_FAILURE() << "op " << static_cast<int>(op) << " mode " << m.hw << " denorm " << dm << std::hex
                            << " a " << a << " b " << b << " c " << c << " expect " << expect << " got " << got;
          }
        }
      }
      EXPECT_EQ(failures, 0);
    }
  }
}

TEST(AluEvalOracle, F32ArithmeticMatchesHostIeee) { CheckArithmeticAgainstHost<F32Width>(); }
TEST(AluEvalOracle, F64ArithmeticMatchesHostIeee) { CheckArithmeticAgainstHost<F64Width>(); }

TEST(AluEvalOracle, IntFloatConversionsMatchHost) {
  EvalFixture f;
  SCInst* fromI = f.Make(O::v_cvt_f32_i32, {{0}});
  SCInst* fromU = f.Make(O::v_cvt_f32_u32, {{0}});
  SCInst* toI = f.Make(O::v_cvt_i32_f32, {{0}});
  SCInst* toU = f.Make(O::v_cvt_u32_f32, {{0}});
  std::mt19937 rng(5);
  // 0x01000001 is 2^24 + 1, the first integer a float cannot hold: it becomes 2^24 to nearest and
  // 2^24 + 2 upward.
  std::vector<uint32_t> ints = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x01000001u, 0x00FFFFFFu};
  // The random shift spreads the values over all bit lengths; unshifted words would nearly all be
  // large.
  for (int i = 0; i < 20000; ++i) ints.push_back(rng() >> (rng() % 32));
  for (const Mode& m : kModes) {
    fromI->AsVectorAlu()->roundMode = fromU->AsVectorAlu()->roundMode = m.hw;
    for (uint32_t v : ints) {
      EvalFixture::SetImm(fromI, 0, v);
      EvalFixture::SetImm(fromU, 0, v);
      uint32_t ei, eu;
      {
        HostRound round(m.host);
        volatile int32_t si = static_cast<int32_t>(v);
        volatile uint32_t su = v;
        ei = Bits(static_cast<float>(si));
        eu = Bits(static_cast<float>(su));
      }
      ASSERT_EQ(f.Eval(fromI)->low, ei) << std::hex << v << " mode " << m.hw;
      ASSERT_EQ(f.Eval(fromU)->low, eu) << std::hex << v << " mode " << m.hw;
    }
  }
  for (uint32_t x : PatternsF32(20000)) {
    const float v = AsFloat(x);
    // A double holds every float exactly, and also the bounds 2^31 and 2^32, so the range tests
    // below involve no rounding.
    const double d = v;
    uint32_t ei, eu;
    if (std::isnan(v)) {
      ei = eu = 0;
    } else {
      // Out-of-range values saturate, and they must be caught before the cast, which is undefined
      // for them in C++. 3e9 gives 0x7FFFFFFF; values in range truncate, so -1.5 gives -1.
      ei = d >= 2147483648.0 ? 0x7FFFFFFFu : d < -2147483648.0 ? 0x80000000u : static_cast<uint32_t>(static_cast<int32_t>(d));
      // Negative inputs give 0, including those between -1 and 0.
      eu = d >= 4294967296.0 ? 0xFFFFFFFFu : d <= 0 ? 0u : static_cast<uint32_t>(d);
    }
    EvalFixture::SetImm(toI, 0, x);
    EvalFixture::SetImm(toU, 0, x);
    ASSERT_EQ(f.Eval(toI)->low, ei) << std::hex << x;
    ASSERT_EQ(f.Eval(toU)->low, eu) << std::hex << x;
  }
}

TEST(AluEvalOracle, HalfPrecisionConversionsMatchHost) {
  EvalFixture f;
  SCInst* up = f.Make(O::v_cvt_f32_f16, {{0}});
  // Covers all 65536 half values, so every denormal, infinity and NaN is included.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    EvalFixture::SetImm(up, 0, h);
    _Float16 hv;
    const uint16_t hb = static_cast<uint16_t>(h);
    std::memcpy(&hv, &hb, sizeof hv);
    const uint32_t expect = Bits(static_cast<float>(hv));
    const uint32_t got = f.Eval(up)->low;
    // A NaN must keep its sign, but its payload is free.
    ASSERT_TRUE(NanF32(expect) ? NanF32(got) && (got & 0x80000000u) == (expect & 0x80000000u) : got == expect)
        << std::hex << h << " " << got << " " << expect;
  }
  SCInst* down = f.Make(O::v_cvt_f16_f32, {{0}});
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    // The counter supplies the upper 24 bits, so each combination of sign, exponent and top 15
    // mantissa bits occurs once, with a random low byte.
    const uint32_t x = (i << 8) | (rng() & 0xFF);
    EvalFixture::SetImm(down, 0, x);
    const _Float16 hv = static_cast<_Float16>(AsFloat(x));
    uint16_t expect;
    std::memcpy(&expect, &hv, sizeof expect);
    const uint32_t got = f.Eval(down)->low;
    // 0x7C00 is infinity in half precision; a larger magnitude is a NaN.
    const bool nan = (expect & 0x7FFF) > 0x7C00;
    ASSERT_TRUE(nan ? (got & 0x7FFF) > 0x7C00 && (got & 0x8000) == (expect & 0x8000) : got == expect)
        << std::hex << x << " " << got << " " << expect;
  }
}

// The narrowing conversion follows the instruction's rounding mode; the
// packed form always truncates.
TEST(AluEvalOracle, HalfPrecisionNarrowingRoundsInEveryMode) {
  EvalFixture f;
  SCInst* down = f.Make(O::v_cvt_f16_f32, {{0}});
  SCInst* packed = f.Make(O::v_cvt_pkrtz_f16_f32, {{0}, {0}});
  auto host = [](uint32_t x, int mode) {
    HostRound round(mode);
    volatile float in = AsFloat(x);
    const _Float16 hv = static_cast<_Float16>(in);
    uint16_t h;
    std::memcpy(&h, &hv, sizeof h);
    return uint32_t{h};
  };
  auto same = [](uint32_t got, uint32_t expect) {
    const bool nan = (expect & 0x7FFF) > 0x7C00;
    return nan ? (got & 0x7FFF) > 0x7C00 && (got & 0x8000) == (expect & 0x8000) : got == expect;
  };
  // An argument of 0 leaves just the fixed edge cases, which take the first iterations of each
  // mode.
  const std::vector<uint32_t> edges = PatternsF32(0);
  std::mt19937 rng(17);
  for (const Mode& m : kModes) {
    down->AsVectorAlu()->roundMode = m.hw;
    // After the edge cases the exponent field lies in 0x60-0x97, magnitudes from 2^-31 to just
    // under 2^25, which spans both ends of the half range.
    for (uint32_t i = 0; i < (1u << 18); ++i) {
      // Exponents around the half range: overflow, denormal results, halfway cases.
      const uint32_t x = i < edges.size() ? edges[i]
                                : (rng() & 0x80FFFFFFu) | ((0x60u + rng() % 0x38) << 23);
      EvalFixture::SetImm(down, 0, x);
      const uint32_t got = f.Eval(down)->low, expect = host(x, m.host);
      ASSERT_TRUE(same(got, expect)) << std::hex << x << " mode " << m.hw << " " << got << " " << expect;
      // The packed instruction is never given a rounding mode and is compared with truncation, so
      // one pass of the mode loop is enough for it.
      if (m.hw == 1) {
        const uint32_t y = rng();
        EvalFixture::SetImm(packed, 0, x);
        EvalFixture::SetImm(packed, 1, y);
        const uint32_t both = f.Eval(packed)->low;
        // The first source lands in the low half of the result, the second in the high half.
        ASSERT_TRUE(same(both & 0xFFFF, host(x, FE_TOWARDZERO))) << std::hex << x;
        ASSERT_TRUE(same(both >> 16, host(y, FE_TOWARDZERO))) << std::hex << y;
      }
    }
  }
}

// Plain references written from the operation tables.
uint32_t RefBfe(uint32_t s, uint32_t o, uint32_t w, bool sign) {
  if (w == 0) return 0;
  // A field that reaches bit 31 needs only the shift: s = 0xF0000000, o = 28, w = 8 gives 0xF
  // unsigned and 0xFFFFFFFF signed. This also takes w = 32, so the masks below shift by at most
  // 31.
  if (o + w >= 32) return sign ? static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(s)) >> o) : s >> o;
  const uint64_t field = (static_cast<uint64_t>(s) >> o) & ((1ull << w) - 1);
  // Fills the bits above the field with its top bit: a 4-bit field of 0xF becomes 0xFFFFFFFF.
  if (sign && (field >> (w - 1)) & 1) return static_cast<uint32_t>(field | ~((1ull << w) - 1));
  return static_cast<uint32_t>(field);
}

TEST(AluEvalOracle, IntegerOperationsMatchReferences) {
  EvalFixture f;
  std::mt19937 rng(11);
  struct Case {
    O op;
    int sources;
    // Takes three operands whatever `sources` says; references for two-source operations ignore
    // the third.
    uint32_t (*ref)(uint32_t, uint32_t, uint32_t);
  };
  const Case cases[] = {
      {O::v_bfe_u32, 3, [](uint32_t a, uint32_t b, uint32_t c) { return RefBfe(a, b & 31, c & 31, false); }},
      {O::v_bfe_i32, 3, [](uint32_t a, uint32_t b, uint32_t c) { return RefBfe(a, b & 31, c & 31, true); }},
      {O::s_bfe_u32, 2, [](uint32_t a, uint32_t b, uint32_t) {
         // The scalar form packs offset and width into one source. The width has seven bits and is
         // clamped: b = 0x00280004 asks for 40 bits from bit 4, becomes 32 and yields a >> 4.
         const uint32_t w = (b >> 16) & 0x7F;
         return RefBfe(a, b & 31, w > 32 ? 32 : w, false);
       }},
      {O::v_mul_hi_i32, 2, [](uint32_t a, uint32_t b, uint32_t) {
         const __int128 p = static_cast<__int128>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
         return static_cast<uint32_t>(static_cast<unsigned __int128>(p) >> 32);
       }},
      {O::v_mul_hi_i32_i24, 2, [](uint32_t a, uint32_t b, uint32_t) {
         // The left shift discards the top byte and the arithmetic right shift copies bit 23
         // upward, so 0x00800000 becomes -8388608.
         auto s24 = [](uint32_t x) { return static_cast<int64_t>(static_cast<int32_t>(x << 8) >> 8); };
         return static_cast<uint32_t>(static_cast<uint64_t>(s24(a) * s24(b)) >> 32);
       }},
      {O::v_alignbit_b32, 3, [](uint32_t a, uint32_t b, uint32_t c) {
         // a forms the upper word: a = 1, b = 0, c = 4 gives 0x10000000.
         const unsigned __int128 v = (static_cast<unsigned __int128>(a) << 32) | b;
         return static_cast<uint32_t>(v >> (c % 32));
       }},
      {O::v_ashr_i32, 2, [](uint32_t a, uint32_t b, uint32_t) {
         return static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(a)) >> (b % 32));
       }},
      {O::v_sad_u16, 3, [](uint32_t a, uint32_t b, uint32_t c) {
         // The differences are taken in 64 bits so that their sign survives. a = 0x00010005, b =
         // 0x00030002, c = 10 gives 10 + 3 + 2 = 15.
         auto d = [](int64_t x, int64_t y) { return static_cast<uint32_t>(x > y ? x - y : y - x); };
         return c + d(a & 0xFFFF, b & 0xFFFF) + d(a >> 16, b >> 16);
       }},
  };
  for (const Case& c : cases) {
    SCInst* inst = c.sources == 3 ? f.Make(c.op, {{0}, {0}, {0}}) : f.Make(c.op, {{0}, {0}});
    for (int i = 0; i < 100000; ++i) {
      // Odd rounds use full random words. Even rounds keep shifts, offsets and widths small but
      // let them pass 31, so that masking and clamping are exercised as well as ordinary fields.
      const uint32_t a = rng(), b = i % 2 ? rng() : rng() % 64 | ((rng() % 64) << 16), d = i % 2 ? rng() : rng() % 40;
      EvalFixture::SetImm(inst, 0, a);
      EvalFixture::SetImm(inst, 1, b);
      if (c.sources == 3) EvalFixture::SetImm(inst, 2, d);
      auto r = f.Eval(inst);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->low, c.ref(a, b, d)) << kSCOpcodeRows[OpNum(c.op)].mnemonic << std::hex << " " << a << " " << b
                                        << " " << d;
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
