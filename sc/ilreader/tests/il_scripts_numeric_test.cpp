// The numeric expansions evaluated on chosen inputs (zeros, ones, denormals,
// huge values, infinities and NaN where the operation defines them) against
// host arithmetic, per family, and the IR validator after each translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_expansion.h"
#include "sc/ilreader/il_scripts.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_sample_fixture.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/ilreader/tests/ir_evaluator.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The float nearest to two pi. UseFamily hands it to the test chip as the trigonometric scale when
// Ondrel's table is installed, because that family's sine counts in turns and not in radians.
constexpr float kTwoPi = 6.2831855f;

// Runs the table's script for one opcode with no hooks set. The block pointer is passed by
// address, but it is this function's own copy, so a change the translation makes to it does not
// reach the caller.
void TableScript(IlBuildState& s, ILReader& r, IlResourceTable& t, Block* b) {
  TranslateScriptOpcode(s, r, t, 0, IlScriptHooks{}, &b);
}

// The family whose table translates, and whether its sine takes turns.
IlTableFamily gFamily = IlTableFamily::Kivo;
// Takes only the fixture, so the family has to come through gFamily. Whoever builds a SampleRun
// with this function must set gFamily first, or the run uses the table of the test before it.
void UseFamily(IlBuildFixture& f) {
  InstallIlTranslationTable(gFamily, *f.c->chip);
  // The scale is changed for Ondrel alone; the other two families keep whatever the test chip
  // starts with.
  if (gFamily == IlTableFamily::Ondrel) static_cast<TestChip*>(f.c->chip)->config.trigScale = kTwoPi;
}

// What one instruction left behind: the raw bits of r0 and whether a discard happened. A
// translation that failed yields the default value, four zero words and not killed.
struct Evaluated {
  Vec result{};
  bool killed = false;
};

// One IL instruction (control field `control`) of `family` run on r1, r2, ...
Evaluated Evaluate(const std::string& il, const std::vector<Vec>& inputs, IlTableFamily family = IlTableFamily::Kivo,
                   uint32_t control = 0) {
  // Must come before the SampleRun, whose setup reads the family through UseFamily.
  gFamily = family;
  // The control field sits in the bits from 16 up, so control 1 is passed as 0x10000 and control 2
  // as 0x20000.
  SampleRun run(il, 0, 2, true, UseFamily, control << 16, 0, 0, TableScript);
  EXPECT_EQ(run.status, 0) << il;
  // EXPECT_EQ records the failure but does not stop the function, so this return keeps the
  // evaluator away from a body that was not translated properly.
  if (run.status != 0) return {};
  run.f.ExpectValid();
  IrEvaluator ev{run.f.cfg, {}};
  const uint32_t kindR = RegKindForILType(run.f.c, 4);
  // Input k lands in register k + 1, since r0 is the destination: the first vector is r1, the
  // second r2, and so on. The IL text has to name its sources in that order.
  for (size_t k = 0; k < inputs.size(); ++k) ev.regs[{kindR, static_cast<int32_t>(k + 1)}] = inputs[k];
  // r0 starts at zero, so a channel the instruction does not write reads back as 0 in the result.
  ev.regs[{kindR, 0}] = Vec{};
  // Evaluates the single body block only. Expansions that create blocks of their own need
  // RunGraph, as in Divide64.
  ev.Run(run.f.body);
  return {ev.regs[{kindR, 0}], ev.killed};
}

Vec Splat(float f) { return {Bits(f), Bits(f), Bits(f), Bits(f)}; }
// Reads one channel of the result as a float; without a channel number it is x, which suits the
// scalar forms that are compared in one place.
float X(const Evaluated& e, uint32_t c = 0) { return AsFloat(e.result[c]); }

constexpr IlTableFamily kFamilies[] = {IlTableFamily::Kivo, IlTableFamily::Ondrel, IlTableFamily::SoftIl};
const char* Name(IlTableFamily f) { return f == IlTableFamily::Kivo ? "kivo" : f == IlTableFamily::Ondrel ? "ondrel" : "softil"; }

// The reduced angle lies in [-pi, pi] and names the same point of the circle,
// as closely as single-precision steps allow: constants rounded to six digits
// put it 2.5e-6 to 7e-6 radian off even for small angles.
TEST(IlNumericScripts, AngleReduction) {
  // The tolerance is 1e-6 up to a magnitude of 5 and grows by 2e-7 per unit beyond it, since
  // neighbouring floats lie further apart there. For 1000.5 it is about 2e-4.
  const auto near = [](double x) { return std::max(1e-6, 2e-7 * std::fabs(x)); };
  for (const float x : {0.0f, -0.0f, 1.0f, -1.0f, 3.14159f, -3.2f, 10.0f, -100.0f, 1000.5f, 1e-40f}) {
    for (const IlTableFamily family : kFamilies) {
      const float r = X(Evaluate("pireduce r0, r1", {Splat(x)}, family));
      // The bound is slightly above pi, which leaves room for a result that rounds to the float
      // just past it.
      EXPECT_LE(std::fabs(r), 3.14160f) << x << " " << Name(family);
      // Sine and cosine are both compared because either one alone would accept a wrong angle: pi
      // - x has the same sine as x, and -x has the same cosine.
      EXPECT_NEAR(std::sin(r), std::sin(x), near(x)) << x << " " << Name(family);
      EXPECT_NEAR(std::cos(r), std::cos(x), near(x)) << x << " " << Name(family);
    }
    // The vector forms: reduced per channel; Ondrel's sine takes turns.
    for (const IlTableFamily family : {IlTableFamily::Kivo, IlTableFamily::Ondrel}) {
      // Four different angles, so a script that reduced one channel and copied it to the others
      // would fail. For x = 10 they are 10, 11, -10 and 5.
      const Vec in{Bits(x), Bits(x + 1.0f), Bits(-x), Bits(x * 0.5f)};
      const Evaluated s = Evaluate("sin_vec r0, r1", {in}, family);
      const Evaluated c = Evaluate("cos_vec r0, r1", {in}, family);
      for (uint32_t ch = 0; ch < 4; ++ch) {
        const double a = AsFloat(in[ch]);
        EXPECT_NEAR(X(s, ch), std::sin(a), near(a)) << a << " " << Name(family);
        EXPECT_NEAR(X(c, ch), std::cos(a), near(a)) << a << " " << Name(family);
      }
    }
  }
  // Vectors are compared as bit patterns here, so a result of -0 would fail although it equals 0
  // as a float.
  EXPECT_EQ(Evaluate("sin_vec r0, r1", {Splat(0.0f)}).result, Splat(0.0f));  // a zero input stays 0
  for (const IlTableFamily family : {IlTableFamily::SoftIl}) {
    // An angle of 7 lies outside [-pi, pi], so this also needs the reduction: 7 - 2 pi is about
    // 0.717. The cosine below does the same from the negative side.
    EXPECT_NEAR(X(Evaluate("sin r0, r1", {Splat(7.0f)}, family)), std::sin(7.0), 2e-3);
    EXPECT_NEAR(X(Evaluate("cos r0, r1", {Splat(-7.0f)}, family)), std::cos(-7.0), 2e-3);
  }
}

// Compares the tangent with the host's for small angles of both signs and a denormal, in all three
// families. No input comes near pi/2, where the tangent has a pole and a small error in the angle
// would dominate the result.
TEST(IlNumericScripts, Tangent) {
  for (const float x : {0.0f, 0.5f, -1.0f, 1.2f, -0.3f, 1e-40f}) {
    for (const IlTableFamily family : kFamilies) {
      // With x, y and z at 0, a script that read one of them would return tan(0) = 0 and fail for
      // each input that is clearly not zero.
      const Vec in{0, 0, 0, Bits(x)};  // the scalar forms read channel w
      const float t = X(Evaluate("tan r0, r1", {in}, family));
      // The error allowed is absolute up to a tangent of 1 and relative above it: for 1.2 the
      // tangent is about 2.57 and the tolerance about 2.6e-5.
      EXPECT_NEAR(t, std::tan(x), 1e-5 * std::max(1.0, std::fabs(std::tan(static_cast<double>(x))))) << x << " " << Name(family);
    }
  }
}

// The floating remainder has the dividend's sign and is the dividend where the divisor is 0.
TEST(IlNumericScripts, FloatingRemainder) {
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 7.0f, -7.0f, 2.5f, 0.3f, 1e-40f, 1e30f, -3e29f, kInf, kNaN};
  for (const IlTableFamily family : kFamilies) {
    for (size_t at = 0; at < std::size(values); ++at) {
      Vec x{}, y{};
      for (uint32_t c = 0; c < 4; ++c) {
        x[c] = Bits(values[at]);
        // Each channel gets another divisor by stepping through the 13 values with wraparound. For
        // the first dividend, channels y, z and w take entries 4, 7 and 10: 7, 0.3 and -3e29. As
        // the dividend advances, each of these channels passes through the whole list.
        y[c] = Bits(values[(at + 3 * c + 1) % std::size(values)]);
      }
      // Channel x always divides by +0, so the rule for a zero divisor is tested with every
      // dividend, infinity and NaN included.
      y[0] = Bits(0.0f);
      const Evaluated r = Evaluate("mod r0, r1, r2", {x, y}, family);
      for (uint32_t c = 0; c < 4; ++c) {
        const float a = AsFloat(x[c]), b = AsFloat(y[c]), got = X(r, c);
        // A negative zero divisor and denormal divisors are not zero to the selects.
        if (std::signbit(b) && b == 0.0f) continue;
        // 1e-40 is below FLT_MIN and is left out as a divisor. It remains in use as a dividend.
        if (b != 0.0f && std::fabs(b) < FLT_MIN) continue;
        if (b == 0.0f) {
          // Compares bits and not floats: a NaN dividend must come back unchanged, which a float
          // comparison could never confirm, and -0 must keep its sign.
          EXPECT_EQ(r.result[c], x[c]) << a << " mod " << b << " " << Name(family);
          continue;
        }
        const float want = std::fmod(a, b);
        // fmod gives NaN for an infinite dividend or a NaN on either side. These cases leave the
        // loop here because EXPECT_NEAR cannot succeed against NaN.
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << a << " mod " << b << " " << Name(family);
          continue;
        }
        // The tolerance follows the dividend and not the remainder, since a rounded quotient times
        // the divisor is off by a fraction of the dividend. A zero dividend allows no error at
        // all.
        EXPECT_NEAR(got, want, 4 * FLT_EPSILON * std::fabs(a)) << a << " mod " << b << " " << Name(family);
        // The quotient's rounding leaves nothing of a remainder past 2^23 divisors.
        if (got != 0.0f && std::fabs(a / b) < 8388608.0f) {
          // A zero result is exempt from the sign check, so both +0 and -0 are accepted for an
          // exact multiple such as 7 mod 1.
          EXPECT_EQ(std::signbit(got), std::signbit(a)) << a << " mod " << b;
        }
      }
    }
  }
}

// ln through groups D (Kivo, SoftIL) and E (Ondrel), both control forms.
TEST(IlNumericScripts, NaturalLogarithm) {
  for (const IlTableFamily family : kFamilies) {
    for (const uint32_t control : {0u, 1u}) {
      for (const float x : {0.0f, 1.0f, 2.7182817f, 0.5f, 1e-30f, 1e30f, -2.7182817f, kInf}) {
        const float got = X(Evaluate("ln r0, r1", {Splat(x)}, family, control));
        // Zero has to be handled before the host logarithm, which gives minus infinity there,
        // while the expansion gives the most negative finite float.
        if (x == 0.0f) {
          EXPECT_EQ(got, -FLT_MAX) << Name(family) << " control " << control;
          continue;
        }
        // The expansion takes the logarithm of the magnitude, so -2.7182817 is expected to give
        // about 1 and not NaN.
        const double want = std::log(std::fabs(static_cast<double>(x)));
        // Among these inputs only infinity gets here, and the result must be infinite as well;
        // EXPECT_NEAR would compute infinity minus infinity.
        if (std::isinf(want)) {
          EXPECT_EQ(got, static_cast<float>(want)) << x;
          continue;
        }
        // Relative above 1: ln(1e30) is about 69.1, which allows an error of about 6.9e-4.
        EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << x << " " << Name(family);
      }
    }
  }
}

// logp: the exponent, the mantissa (1 for inputs not above 0), log2 and 1.
TEST(IlNumericScripts, LogarithmParts) {
  for (const IlTableFamily family : kFamilies) {
    for (const uint32_t control : {0u, 1u}) {
      for (const float x : {8.0f, 10.0f, 0.3f, 1.0f, 1e30f, -2.0f}) {
        const Evaluated e = Evaluate("logp r0, r1", {Splat(x)}, family, control);
        // For a negative input only the mantissa channel is defined by the test; the other three
        // channels are not compared.
        if (x <= 0.0f) {
          EXPECT_EQ(X(e, 1), 1.0f) << x;
          continue;
        }
        // Rounding down, and not towards zero, keeps the mantissa in [1, 2). For 0.3 the logarithm
        // is about -1.74, so the exponent is -2 and the mantissa 0.3 / 0.25 = 1.2; for 10 they are
        // 3 and 1.25.
        const double exponent = std::floor(std::log2(static_cast<double>(x)));
        EXPECT_EQ(X(e, 0), exponent) << x << " " << Name(family);
        EXPECT_NEAR(X(e, 1), x / std::exp2(exponent), 1e-6) << x << " " << Name(family);
        EXPECT_NEAR(X(e, 2), std::log2(static_cast<double>(x)), 1e-5) << x;
        EXPECT_EQ(X(e, 3), 1.0f);
      }
    }
  }
}

// acos and asin of the clamped input; atan on [-1, 1], where the clamp keeps it.
TEST(IlNumericScripts, InverseTrigonometry) {
  for (const IlTableFamily family : kFamilies) {
    for (const float x : {-1.0f, -0.5f, 0.0f, 1e-40f, 0.3f, 0.99f, 1.0f, 2.0f, -2.0f}) {
      // The host functions get the clamped value too, because acos and asin of 2 would be NaN. For
      // an input of 2 the expected results are 0, pi/2 and, for atan, pi/4 instead of about 1.107.
      const double clamped = std::max(-1.0, std::min(1.0, static_cast<double>(x)));
      const Vec in{0, 0, 0, Bits(x)};
      EXPECT_NEAR(X(Evaluate("acos r0, r1", {in}, family)), std::acos(clamped), 1e-4) << x << " " << Name(family);
      EXPECT_NEAR(X(Evaluate("asin r0, r1", {in}, family)), std::asin(clamped), 1e-4) << x << " " << Name(family);
      EXPECT_NEAR(X(Evaluate("atan r0, r1", {in}, family)), std::atan(clamped), 1e-4) << x << " " << Name(family);
    }
    // At the ends the polynomial term is 0: exactly pi and +-pi/2 as floats.
    EXPECT_EQ(X(Evaluate("acos r0, r1", {Vec{0, 0, 0, Bits(-1.0f)}}, family)), static_cast<float>(std::numbers::pi)) << Name(family);
    // Unlike the loop above, the ends are compared exactly: the double constant is rounded to
    // float and the result has to be that very float.
    EXPECT_EQ(X(Evaluate("asin r0, r1", {Vec{0, 0, 0, Bits(1.0f)}}, family)), static_cast<float>(std::numbers::pi / 2)) << Name(family);
    EXPECT_EQ(X(Evaluate("asin r0, r1", {Vec{0, 0, 0, Bits(-1.0f)}}, family)), static_cast<float>(-std::numbers::pi / 2)) << Name(family);
  }
}

// kill: any channel below zero discards.
TEST(IlNumericScripts, Kill) {
  struct Case {
    Vec in;
    bool killed;
  };
  for (const IlTableFamily family : {IlTableFamily::Kivo, IlTableFamily::Ondrel}) {
    // The comparison is strictly below zero, so zeros of both signs survive, and so do a positive
    // denormal and +infinity. One negative channel is enough, whether it is w with -0.5 or x with
    // -infinity.
    for (const Case& c : {Case{Splat(1.0f), false}, Case{Splat(0.0f), false}, Case{Splat(-0.0f), false},
                          Case{{Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(-0.5f)}, true},
                          Case{{Bits(-kInf), Bits(2.0f), Bits(3.0f), Bits(4.0f)}, true},
                          Case{{Bits(1e-40f), Bits(kInf), Bits(3.0f), Bits(4.0f)}, false}}) {
      EXPECT_EQ(Evaluate("kill r1", {c.in}, family).killed, c.killed)
          << AsFloat(c.in[0]) << " " << AsFloat(c.in[3]) << " " << Name(family);
    }
  }
}

// 64-bit integers: pairs x (low), y (high); comparisons give all ones or 0.
Vec PairOf(uint64_t v) {
  // The value is repeated in z and w, so both halves of the vector hold a valid pair. 0x100000000,
  // for example, becomes {0, 1, 0, 1}.
  return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v),
          static_cast<uint32_t>(v >> 32)};
}
// Rebuilds the value from x and y only, so the pair a script leaves in z and w is not compared by
// the tests that use this.
uint64_t PairValue(const Vec& v) { return static_cast<uint64_t>(v[1]) << 32 | v[0]; }

// Runs 14 two-operand instructions on all 100 ordered pairs of ten values, then negation and the
// shifts. The values are picked around the places where two 32-bit halves go wrong: 0xFFFFFFFF + 1
// must carry into the high word, and 0x8000000000000000 against 0x7FFFFFFFFFFFFFFF orders
// differently as signed and unsigned.
TEST(IlNumericScripts, SixtyFourBitIntegers) {
  const uint64_t values[] = {0, 1, ~0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFull,
                             0x100000000ull, 0x123456789ABCDEFull, 0xFFFFFFFF00000001ull, 7};
  using Host = uint64_t (*)(uint64_t, uint64_t);
  struct Op {
    const char* il;
    Host host;
  };
  // Static, so the lambdas below can call it without capturing it. A lambda with a capture does
  // not convert to the function pointer type Host.
  static const auto signedOf = [](uint64_t v) { return static_cast<int64_t>(v); };
  // The signed add, subtract and multiply are checked with unsigned host arithmetic: the low 64
  // bits are the same, and unsigned overflow wraps where signed overflow would be undefined.
  const Op ops[] = {
      {"i64add", [](uint64_t a, uint64_t b) { return a + b; }},
      {"i64sub", [](uint64_t a, uint64_t b) { return a - b; }},
      {"i64mul", [](uint64_t a, uint64_t b) { return a * b; }},
      {"u64mul", [](uint64_t a, uint64_t b) { return a * b; }},
      {"i64eq", [](uint64_t a, uint64_t b) { return a == b ? ~uint64_t{0} : uint64_t{0}; }},
      {"i64ne", [](uint64_t a, uint64_t b) { return a != b ? ~uint64_t{0} : uint64_t{0}; }},
      {"i64ge", [](uint64_t a, uint64_t b) { return signedOf(a) >= signedOf(b) ? ~uint64_t{0} : uint64_t{0}; }},
      {"i64lt", [](uint64_t a, uint64_t b) { return signedOf(a) < signedOf(b) ? ~uint64_t{0} : uint64_t{0}; }},
      {"u64ge", [](uint64_t a, uint64_t b) { return a >= b ? ~uint64_t{0} : uint64_t{0}; }},
      {"u64lt", [](uint64_t a, uint64_t b) { return a < b ? ~uint64_t{0} : uint64_t{0}; }},
      {"i64max", [](uint64_t a, uint64_t b) { return signedOf(a) >= signedOf(b) ? a : b; }},
      {"i64min", [](uint64_t a, uint64_t b) { return signedOf(a) < signedOf(b) ? a : b; }},
      {"u64max", [](uint64_t a, uint64_t b) { return a >= b ? a : b; }},
      {"u64min", [](uint64_t a, uint64_t b) { return a < b ? a : b; }},
  };
  for (const Op& op : ops) {
    for (const uint64_t a : values) {
      for (const uint64_t b : values) {
        const Vec got = Evaluate(std::string(op.il) + " r0, r1, r2", {PairOf(a), PairOf(b)}).result;
        EXPECT_EQ(PairValue(got), op.host(a, b)) << op.il << " " << std::hex << a << " " << b;
      }
    }
  }
  for (const uint64_t a : values) {
    // Unsigned subtraction wraps, so 0x8000000000000000 is expected to negate to itself.
    EXPECT_EQ(PairValue(Evaluate("i64negate r0, r1", {PairOf(a)}).result), 0 - a) << std::hex << a;
    // 31, 32 and 33 surround the point where bits start to cross from one word wholly into the
    // other, and 0 is the case where nothing may cross. The counts stop at 63 because a host shift
    // by 64 is undefined.
    for (const uint32_t count : {0u, 1u, 13u, 31u, 32u, 33u, 63u}) {
      // One count per pair: x serves the pair in x and y, z the pair in z and w.
      const Vec c{count, 0, count, 0};
      EXPECT_EQ(PairValue(Evaluate("i64shl r0, r1, r2", {PairOf(a), c}).result), a << count) << std::hex << a << " " << count;
      EXPECT_EQ(PairValue(Evaluate("u64shr r0, r1, r2", {PairOf(a), c}).result), a >> count) << std::hex << a << " " << count;
      EXPECT_EQ(PairValue(Evaluate("i64shr r0, r1, r2", {PairOf(a), c}).result),
                static_cast<uint64_t>(static_cast<int64_t>(a) >> count))
          << std::hex << a << " " << count;
    }
  }
  // The Ondrel family multiplies with the same script.
  EXPECT_EQ(PairValue(Evaluate("i64mul r0, r1, r2", {PairOf(0x123456789ull), PairOf(0xFEDCBA987ull)},
                               IlTableFamily::Ondrel).result),
            0x123456789ull * 0xFEDCBA987ull);
}

// The Ondrel family's unsigned division tests the high product as a boolean.
TEST(IlNumericScripts, OndrelUnsignedDivision) {
  const uint32_t values[] = {0, 1, 2, 3, 7, 0x80000000u, 0xFFFFFFFFu, 65537};
  for (const uint32_t a : values) {
    // Four different dividends per instruction, so each channel has its own quotient and remainder
    // to get right.
    const Vec x{a, a ^ 0x5A5A5A5Au, a + 1, ~a};
    for (const uint32_t b : values) {
      // Mixes zero and nonzero divisors within one instruction. For b = 1 the divisors are 1, 1, 1
      // and 0, so the zero case must be chosen per channel; b | 1 is never 0.
      const Vec y{b, b, b | 1, b >> 1};
      const Vec q = Evaluate("udiv r0, r1, r2", {x, y}, IlTableFamily::Ondrel).result;
      const Vec r = Evaluate("umod r0, r1, r2", {x, y}, IlTableFamily::Ondrel).result;
      for (uint32_t c = 0; c < 4; ++c) {
        // Division by zero is expected to give all ones, for the quotient and the remainder alike.
        // The condition also keeps the host from dividing by zero.
        EXPECT_EQ(q[c], y[c] ? x[c] / y[c] : 0xFFFFFFFFu) << x[c] << " / " << y[c];
        EXPECT_EQ(r[c], y[c] ? x[c] % y[c] : 0xFFFFFFFFu) << x[c] << " % " << y[c];
      }
    }
  }
}

// ubit_insert: `width` bits of `insert` at `offset` into `base`.
TEST(IlNumericScripts, BitInsert) {
  struct Case {
    uint32_t width, offset, insert, base;
  };
  for (const IlTableFamily family : {IlTableFamily::Kivo, IlTableFamily::Ondrel}) {
    for (const Case& c : {Case{8, 4, 0xAB, 0xFFFFFFFF}, Case{0, 3, 0xFF, 0x12345678}, Case{31, 1, 0xFFFFFFFF, 0},
                          Case{1, 31, 1, 0x7FFFFFFF}, Case{16, 16, 0x1234, 0x0000FFFF}}) {
      // Shifting a 32-bit one by 32 is undefined, hence the separate case for full width. Width 8
      // at offset 4 gives the mask 0xFF0.
      const uint32_t mask = (c.width >= 32 ? ~0u : (1u << c.width) - 1) << c.offset;
      // For the first case the base 0xFFFFFFFF loses the bits of 0xFF0 and gains 0xAB0, which
      // makes 0xFFFFFABF. A width of 0 has an empty mask and returns the base unchanged.
      const uint32_t want = (c.base & ~mask) | ((c.insert << c.offset) & mask);
      const Vec got = Evaluate("ubit_insert r0, r1, r2, r3, r4",
                               {Vec{c.width, c.width, c.width, c.width}, Vec{c.offset, c.offset, c.offset, c.offset},
                                Vec{c.insert, c.insert, c.insert, c.insert}, Vec{c.base, c.base, c.base, c.base}},
                               family).result;
      EXPECT_EQ(got[0], want) << c.width << " " << c.offset << " " << Name(family);
    }
  }
}

// sad4 of the Ondrel family: the byte differences of all four channels plus S2.x.
TEST(IlNumericScripts, SumOfAbsoluteDifferences) {
  const Vec a{0x01020304u, 0xFF00FF00u, 0x80808080u, 0u}, b{0x04030201u, 0x00FF00FFu, 0x7F817F81u, 0xFFFFFFFFu};
  // Starts at 100, the x channel of the third source. The channels then add 8, 1020, 4 and 1020,
  // so the total is 2152.
  uint32_t want = 100;
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t k = 0; k < 32; k += 8) {
      // The bytes are widened to signed integers before subtracting; as unsigned values a
      // difference such as 1 - 4 would wrap. The third channel pairs 0x80 with 0x7F and 0x81, so
      // treating bytes as signed would show up as large differences.
      const int32_t d = static_cast<int32_t>(a[c] >> k & 0xFF) - static_cast<int32_t>(b[c] >> k & 0xFF);
      want += static_cast<uint32_t>(d < 0 ? -d : d);
    }
  // The other channels of the third source hold 7, so adding the wrong one would change the sum.
  EXPECT_EQ(Evaluate("sad4 r0, r1, r2, r3", {a, b, Vec{100, 7, 7, 7}}, IlTableFamily::Ondrel).result[0], want);
}

// Double helpers: the select, the absolute value, the square root and the
// reciprocals.
Vec DoublePair(double d) {
  // Low word in x, high word in y, z and w zero. 2.5 has the bits 0x4004000000000000 and becomes x
  // = 0, y = 0x40040000.
  const uint64_t b = std::bit_cast<uint64_t>(d);
  return {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32), 0, 0};
}
double DoubleOf(const Vec& v) { return PairDouble(v[0], v[1]); }

TEST(IlNumericScripts, DoubleHelpers) {
  for (const IlTableFamily family : {IlTableFamily::Kivo, IlTableFamily::Ondrel}) {
    // A nonzero condition in r1.x selects r2, and zero, tested next, selects r3.
    EXPECT_EQ(DoubleOf(Evaluate("dmovc r0, r1, r2, r3", {Vec{1, 0, 0, 0}, DoublePair(2.5), DoublePair(-4.0)}, family)
                           .result),
              2.5);
    EXPECT_EQ(DoubleOf(Evaluate("dmovc r0, r1, r2, r3", {Vec{0, 0, 0, 0}, DoublePair(2.5), DoublePair(-4.0)}, family)
                           .result),
              -4.0);
    for (const double d : {-3.5, 0.0, -0.0, 1e-300, -1e300}) {
      const double got = DoubleOf(Evaluate("dabs r0, r1", {DoublePair(d)}, family).result);
      EXPECT_EQ(got, std::fabs(d)) << d << " " << Name(family);
      // The comparison above treats -0 and 0 as equal, so the sign bit is checked separately; dabs
      // of -0 must really clear it.
      EXPECT_FALSE(std::signbit(got)) << d;
    }
    for (const double d : {4.0, 2.0, 0.3, 1e10}) {
      // Control 1: the unclamped forms.
      EXPECT_NEAR(DoubleOf(Evaluate("dsqrt r0, r1", {DoublePair(d)}, family, 1).result), std::sqrt(d), 1e-6 * std::sqrt(d));
      EXPECT_NEAR(DoubleOf(Evaluate("drcp r0, r1", {DoublePair(d)}, family, 1).result), 1 / d, 1e-6 / d);
      EXPECT_NEAR(DoubleOf(Evaluate("drsq r0, r1", {DoublePair(d)}, family, 1).result), 1 / std::sqrt(d),
                  1e-6 / std::sqrt(d));
    }
  }
}

// Kivo's double square root and reciprocals, expanded from float estimates:
// within one unit in the last place, and the IEEE results for zeros of
// either sign, denormals, infinities, NaN and negative inputs, whatever the
// zero rule of the control field.
TEST(IlNumericScripts, KivoDoubleRootsAndReciprocals) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Fixes the family to Kivo and leaves the instruction, input and control field to the loops, so
  // both controls go through the same path.
  auto run = [](const char* il, double x, uint32_t control) {
    return DoubleOf(Evaluate(il, {DoublePair(x)}, IlTableFamily::Kivo, control).result);
  };
  struct Op {
    const char* il;
    double (*host)(double);
  };
  const Op ops[] = {{"dsqrt r0, r1", [](double x) { return std::sqrt(x); }},
                    {"drcp r0, r1", [](double x) { return 1 / x; }},
                    {"drsq r0, r1", [](double x) { return 1 / std::sqrt(x); }}};
  const double values[] = {4.0,     2.0,     0.3,   1e10,   3.0,    7.0,  0.1,  1e300, 1e-300, 2.5e-310,
                           4.9e-324, DBL_MAX, 0.0,  -0.0,   inf,    -inf, nan,  -2.0,  -1e-310};
  for (const Op& op : ops) {
    for (const double x : values) {
      for (const uint32_t control : {0u, 2u}) {
        const double want = op.host(x), got = run(op.il, x, control);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << op.il << " " << x;
        } else if (std::isinf(want) || want == 0.0) {
          // Compared as bits because the sign matters: the square root of -0 is -0, and 1 / -0 is
          // minus infinity. Overflow gets here too, since 1 / 2.5e-310 exceeds DBL_MAX.
          EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << op.il << " " << x;
        } else if (std::fabs(want) >= DBL_MIN) {
          // This product lies between one and two units in the last place, depending on where the
          // value sits between two powers of two, so a neighbouring double always passes.
          EXPECT_NEAR(got, want, std::fabs(want) * DBL_EPSILON) << op.il << " " << x;
        } else {
          // Denormals have a fixed spacing, so a relative bound would be too small; two of their
          // steps are allowed instead. The reciprocal of DBL_MAX, about 5.6e-309, is such a
          // result.
          EXPECT_NEAR(got, want, 2 * std::numeric_limits<double>::denorm_min()) << op.il << " " << x;
        }
      }
    }
  }
  // Squares of doubles have exact roots, a denormal square too.
  for (const double r : {3.0, 1.5, 12345.0, 0.75, 0x1.8p-500, 0x1.8p-530}) EXPECT_EQ(run("dsqrt r0, r1", r * r, 2), r) << r;
}

// Kivo's double minimum and maximum by compares: a NaN loses to a number,
// equal values (+0 and -0 too) give the second source, as the folds do.
TEST(IlNumericScripts, KivoDoubleMinMax) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y, max, min;
  } cases[] = {
      {1.5, -2.0, 1.5, -2.0},   {-2.0, 1.5, 1.5, -2.0},   {3.0, 3.0, 3.0, 3.0},    {0.0, -0.0, -0.0, -0.0},
      {-0.0, 0.0, 0.0, 0.0},    {nan, 4.0, 4.0, 4.0},     {4.0, nan, 4.0, 4.0},    {-inf, 1e300, 1e300, -inf},
      {1e-310, 2e-310, 2e-310, 1e-310},
  };
  constexpr IlTableFamily kivo = IlTableFamily::Kivo;
  auto run = [&](const char* il, double x, double y) {
    return DoubleOf(Evaluate(il, {DoublePair(x), DoublePair(y)}, kivo).result);
  };
  for (const Case& k : cases) {
    const double got[] = {run("dmax r0, r1, r2", k.x, k.y), run("dmin r0, r1, r2", k.x, k.y)};
    const double want[] = {k.max, k.min};
    for (int m = 0; m < 2; ++m) {
      // Bits are compared so that the choice between equal zeros is visible: max and min of 0 and
      // -0 must both be -0, the second source, and with the sources swapped both must be +0.
      EXPECT_EQ(std::bit_cast<uint64_t>(got[m]), std::bit_cast<uint64_t>(want[m])) << k.x << " " << k.y << " " << m;
    }
  }
  // With two NaNs there is no number to prefer. Only NaN itself is required, not a particular bit
  // pattern, which is why this case is not in the table.
  EXPECT_TRUE(std::isnan(run("dmax r0, r1, r2", nan, nan)));
  // Source modifiers reach the compare: max(-x, y).
  EXPECT_EQ(run("dmax r0, r1_neg(xyzw), r2", -5.0, 2.0), 5.0);
}

// Expansions whose values the evaluator cannot reach (derivatives, machine
// ids, the address-register move): their listings.
TEST(IlNumericScripts, Listings) {
  struct Case {
    const char* il;
    IlTableFamily family;
    std::vector<uint32_t> ops;
  };
  for (const Case& c : std::vector<Case>{
           {"fwidth r0, r1", IlTableFamily::Kivo, {IrDsx, IrDsy, IrAddFloat}},
           {"mova a0, r1", IlTableFamily::Kivo, {IrMovFloat}},
           {"cu_id r0", IlTableFamily::Kivo, {IrMulAddUint24}},
           {"wave_id r0", IlTableFamily::Kivo, {IrMulAddUint24}},
           {"cu_id r0", IlTableFamily::Ondrel, {IrCuId}},
           {"wave_id r0", IlTableFamily::Ondrel, {IrWaveId}},
           {"dxsincos r0, r1, r2, r3", IlTableFamily::SoftIl,
            {IrMovFloat, IrMulFloat, IrMulAddFloat, IrMulAddFloat, IrMulAddFloat, IrMulFloat, IrMulFloat, IrAddFloat,
             IrAddFloat, IrMovFloat}},
           {"dxsincos r0, r1, r2, r3", IlTableFamily::Kivo, {IrMovFloat, IrCos, IrSin}},
           {"i64add r0, r1, r2", IlTableFamily::Ondrel,
            {IrMovFloat, IrMovFloat, IrAddInt, IrProjection, IrAddInt, IrAddInt, IrMovFloat}},
           {"i64max r0, r1, r2", IlTableFamily::Ondrel, {IrMovFloat, IrMovFloat, IrI64GeInt, IrCndEInt, IrMovFloat}},
           {"u64min r0, r1, r2", IlTableFamily::Ondrel, {IrMovFloat, IrMovFloat, IrU64GeInt, IrCndEInt, IrMovFloat}},
           {"class r0, r1, r2", IlTableFamily::Ondrel, {IrClass, IrCndEInt}},
           {"f_2_u4 r0, r1", IlTableFamily::Ondrel, {IrF2uByte, IrF2uByte, IrF2uByte, IrF2uByte, IrMovFloat}},
           {"dclass r0, r1, r2", IlTableFamily::Ondrel, {IrMovFloat, IrClass64, IrCndEInt}},
           {"dfrexp r0, r1", IlTableFamily::Ondrel, {IrMovFloat, IrFREXPExp64, IrFREXPMant64, IrClass64, IrCndEInt}},
       }) {
    // These runs do not go through Evaluate, so the family has to be set here before the SampleRun
    // is built.
    gFamily = c.family;
    SampleRun run(c.il, 0, 2, true, UseFamily, 0, 0, 0, TableScript);
    ASSERT_EQ(run.status, 0) << c.il;
    // Opcodes must match in number and order, but operands are not compared. A deliberate change
    // to one of these scripts needs its list above updated.
    EXPECT_EQ(run.Ops(), c.ops) << c.il << " " << Name(c.family) << "\n" << IrListing(*run.f.cfg);
    run.f.ExpectValid();
  }
}

// det: the 4 x 4 determinant of the rows r1-r4.
TEST(IlNumericScripts, Determinant) {
  using M = std::array<std::array<double, 4>, 4>;
  auto host = [](const M& m) {
    M a = m;
    double det = 1;
    for (int k = 0; k < 4; ++k) {  // elimination with partial pivoting
      int p = k;
      for (int r = k + 1; r < 4; ++r)
        if (std::fabs(a[r][k]) > std::fabs(a[p][k])) p = r;
      // The pivot is the largest entry left in the column, so zero means the whole column is zero
      // and the matrix is singular.
      if (a[p][k] == 0) return 0.0;
      // Each exchange of two rows flips the sign of the determinant.
      if (p != k) std::swap(a[p], a[k]), det = -det;
      det *= a[k][k];
      // The inner loop runs from column 3 down to k because a[r][k] is part of the factor for the
      // whole row. Going upwards would clear it first and leave the other columns unreduced.
      for (int r = k + 1; r < 4; ++r)
        for (int c = 3; c >= k; --c) a[r][c] -= a[r][k] / a[k][k] * a[k][c];
    }
    return det;
  };
  // The third matrix has a second row twice its first, so its determinant is 0 and the script's
  // products must cancel.
  for (const M& m : {M{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
                     M{{{2, -1, 0, 3}, {1, 4, -2, 0}, {0, 5, 1, -1}, {3, 0, 2, 1}}},
                     M{{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {5, 0, 5, 0}}},
                     M{{{0.5, -0.25, 8, 1}, {-3, 0.75, 2, 6}, {1, 1, -1, 0.5}, {4, -2, 0.125, 3}}}}) {
    // The rows go to r1 to r4 in order. The IL text names only r1, yet the script reads the three
    // registers after it as well.
    std::vector<Vec> rows;
    for (const auto& r : m)
      rows.push_back(Vec{Bits(static_cast<float>(r[0])), Bits(static_cast<float>(r[1])), Bits(static_cast<float>(r[2])),
                         Bits(static_cast<float>(r[3]))});
    for (const IlTableFamily family : kFamilies) {
      const Evaluated e = Evaluate("det r0, r1", rows, family);
      // The determinant is expected in all four channels.
      for (uint32_t c = 0; c < 4; ++c) EXPECT_NEAR(X(e, c), host(m), 1e-4) << Name(family);
    }
  }
}

// ddiv of the Kivo family and SoftIL: within one unit in the last place of
// host division, zeros, infinities and NaN as IEEE division gives them.
TEST(IlNumericScripts, DoubleDivision) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {1.0, 3.0, -7.0, 2.0, 0.1, 1e300, 1e-300, 4.9e-320, 0.0, inf};
  for (const IlTableFamily family : {IlTableFamily::Kivo, IlTableFamily::SoftIl}) {
    for (const double n : values) {
      for (const double d : values) {
        const double got = DoubleOf(Evaluate("ddiv r0, r1, r2", {DoublePair(n), DoublePair(d)}, family).result);
        const double want = n / d;
        // Sorts out the results that a relative tolerance does not suit. NaN, infinity and zero
        // are checked by kind; a denormal quotient or one above a quarter of DBL_MAX is not
        // compared. Denormal operands still count when the quotient is normal, as in 4.9e-320 /
        // 1e-300.
        if (std::isnan(want) || std::isinf(want) || want == 0.0 || std::fabs(want) < DBL_MIN ||
            std::fabs(want) > DBL_MAX / 4) {
          if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << n << " / " << d;
          } else if (std::isinf(want) || want == 0.0) {
            EXPECT_EQ(got, want) << n << " / " << d;
          }
          continue;
        }
        EXPECT_NEAR(got, want, std::fabs(want) * 2 * DBL_EPSILON) << n << " / " << d << " " << Name(family);
      }
    }
  }
  // NaN in, NaN out.
  EXPECT_TRUE(std::isnan(DoubleOf(Evaluate("ddiv r0, r1, r2", {DoublePair(std::nan("")), DoublePair(2.0)}).result)));
}

// The Ondrel family's division forms use scaling instructions the evaluator
// has no model of: their listings.
TEST(IlNumericScripts, OndrelDivisionListings) {
  gFamily = IlTableFamily::Ondrel;
  SampleRun ddiv("ddiv r0, r1, r2", 0, 2, true, UseFamily, 0, 0, 0, TableScript);
  ASSERT_EQ(ddiv.status, 0);
  EXPECT_EQ(ddiv.Ops(), (std::vector<uint32_t>{IrMov64, IrMov64, IrDivScaleF64, IrProjection, IrDivScaleF64,
                                               IrProjection, IrSetEInt, IrSetEInt, IrXorInt, IrMov64, IrRcp64,
                                               IrMuladd64, IrMuladd64, IrMuladd64, IrMuladd64, IrMulFlt64, IrMuladd64,
                                               IrDivFmasF64, IrDivFixupF64, IrMov64}))
      << IrListing(*ddiv.f.cfg);
  EXPECT_EQ(FindOp(ddiv.f.body, IrRcp64)->roundMode, 4u);
  ddiv.f.ExpectValid();
  SampleRun precise("div_precise r0, r1, r2", 0, 2, true, UseFamily, 0, 0, 0, TableScript);
  ASSERT_EQ(precise.status, 0);
  // Every channel, whatever the write mask: thirteen instructions each.
  const std::vector<uint32_t> ops = precise.Ops();
  EXPECT_EQ(ops.size(), 4 * 13u) << IrListing(*precise.f.cfg);
  // One final fixup per channel shows that the 52 instructions include a complete division for
  // each of the four.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), static_cast<uint32_t>(IrDivFixupF32)), 4);
  precise.f.ExpectValid();
}

// 64-bit division and remainder, translated by the driver (their blocks
// need its construct stacks) and evaluated through the blocks.
uint64_t Divide64(const char* op, uint64_t n, uint64_t d, IlTableFamily family, uint32_t* blocks = nullptr) {
  // Works with the whole translator and not with SampleRun, and takes the family as an argument,
  // so gFamily is neither read nor changed here.
  IlTranslateFixture f;
  f.chipSetup = [family](HwLimits& chip) { InstallIlTranslationTable(family, chip); };
  EXPECT_EQ(f.Translate(std::string(op) + " r0, r1, r2", "il_vs_2_0"), 0) << op;
  f.ExpectValid();
  IrEvaluator ev{f.cfg, {}};
  const uint32_t kindR = RegKindForILType(f.c, 4);
  ev.regs[{kindR, 1}] = PairOf(n);
  ev.regs[{kindR, 2}] = PairOf(d);
  ev.regs[{kindR, 0}] = Vec{};
  // Starts at the entry block and follows the branches, so the instructions evaluated depend on
  // the operands.
  ev.RunGraph(f.cfg->entry);
  // The number of blocks that were run lets a caller tell a short path from a long one.
  if (blocks) *blocks = ev.blocksRun;
  return PairValue(ev.regs[{kindR, 0}]);
}

// Checks quotient and remainder, unsigned and signed, for 144 pairs in two families, then
// pseudo-random pairs and a few fixed ones. No value is 0, because the host result used for
// comparison would be undefined.
TEST(IlNumericScripts, SixtyFourBitDivision) {
  const uint64_t values[] = {1, 2, 3, 7, 10, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ABCDEFull,
                             0x8000000000000000ull, ~0ull, 0xFFFFFFFF00000001ull, 0x00000001FFFFFFFFull};
  for (const IlTableFamily family : {IlTableFamily::Kivo, IlTableFamily::Ondrel}) {
    for (const uint64_t n : values) {
      for (const uint64_t d : values) {
        EXPECT_EQ(Divide64("u64div", n, d, family), n / d) << std::hex << n << " / " << d;
        EXPECT_EQ(Divide64("u64mod", n, d, family), n % d) << std::hex << n << " % " << d;
        const int64_t sn = static_cast<int64_t>(n), sd = static_cast<int64_t>(d);
        // INT64_MIN / -1 is undefined on the host as well, for the remainder too. The unsigned
        // checks of the same bit patterns have already run at this point.
        if (sn == INT64_MIN && sd == -1) continue;  // the quotient does not fit
        EXPECT_EQ(static_cast<int64_t>(Divide64("i64div", n, d, family)), sn / sd) << sn << " / " << sd;
        EXPECT_EQ(static_cast<int64_t>(Divide64("i64mod", n, d, family)), sn % sd) << sn << " % " << sd;
      }
    }
  }
  // Random pairs of mixed magnitudes.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // A generator with a fixed start value, so each run of the test sees the same pairs and a
  // failure can be repeated.
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The first shift leaves 53 bits and the second drops up to 47 more, so the results range from
    // 6 to 53 bits in length.
    return (state >> 11) >> (state % 48);
  };
  for (int k = 0; k < 24; ++k) {
    // The multiplication spreads the numerator into the high bits and may wrap, which does no harm
    // in unsigned arithmetic. Setting the lowest bit keeps the divisor from being 0.
    const uint64_t n = next() * 0x10001, d = next() | 1;
    EXPECT_EQ(Divide64("u64div", n, d, IlTableFamily::Kivo), n / d) << std::hex << n << " / " << d;
    // d is at least 1 and below 2^53, so ~d read as signed is -(d + 1), at most -2. The divisor is
    // thus always negative and never -1, which rules out the quotient that does not fit.
    EXPECT_EQ(static_cast<int64_t>(Divide64("i64mod", n, ~d, IlTableFamily::Kivo)),
              static_cast<int64_t>(n) % static_cast<int64_t>(~d))
        << std::hex << n << " % " << ~d;
  }
  // The remainder takes the sign of the numerator and the quotient is cut towards zero: -7 = -3 *
  // 2 - 1, and 7 = -3 * -2 + 1.
  EXPECT_EQ(static_cast<int64_t>(Divide64("i64mod", static_cast<uint64_t>(-7), 2, IlTableFamily::Kivo)), -1);
  EXPECT_EQ(static_cast<int64_t>(Divide64("i64mod", 7, static_cast<uint64_t>(-2), IlTableFamily::Kivo)), 1);
  EXPECT_EQ(static_cast<int64_t>(Divide64("i64div", static_cast<uint64_t>(-7), 2, IlTableFamily::Kivo)), -3);
  // By 1: the numerator and 0 without entering the reciprocal block.
  uint32_t byOne = 0, byTwo = 0;
  EXPECT_EQ(Divide64("u64div", 0x123456789ull, 1, IlTableFamily::Kivo, &byOne), 0x123456789ull);
  EXPECT_EQ(Divide64("u64mod", 0x123456789ull, 1, IlTableFamily::Kivo), 0u);
  Divide64("u64div", 0x123456789ull, 2, IlTableFamily::Kivo, &byTwo);
  // Both divisions have the same numerator, so the smaller block count comes from the divisor
  // alone.
  EXPECT_LT(byOne, byTwo);
}

}  // namespace
}  // namespace orv::sc::testing
