// Every decided entry of the class tables against values sampled from its
// classes: the operation is computed on each pair of samples and the result
// must lie in the class the table claims.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kMin = std::numeric_limits<float>::min();
constexpr float kDenorm = std::numeric_limits<float>::denorm_min();

std::vector<float> RandomFloats(float lo, float hi, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> out;
  for (int k = 0; k < 8; ++k) out.push_back(d(gen));
  return out;
}

std::vector<float> Join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The ends of the float range are what break a careless table. The square of kDenorm underflows to
// 0, so the multiply table may not answer kPositive for two positive classes, and the reciprocal
// of kInf is 0, so the reciprocal of a positive value may not be called strictly positive either.
std::vector<float> Positives() {
  return Join({{kDenorm, kMin, 1e-30f, 0.5f, 1.0f, 2.0f, 1e30f, kMax, kInf}, RandomFloats(0.001f, 1e6f, 1)});
}
std::vector<float> Negate(const std::vector<float>& v) {
  std::vector<float> out;
  for (float x : v) out.push_back(-x);
  return out;
}
std::vector<float> Zeros() { return {0.0f, -0.0f}; }

// A class without a case, such as the unknown class 0, returns no samples, and a loop over them
// then checks nothing. Callers have to skip or reject such classes themselves.
std::vector<float> SignSamples(uint32_t cls) {
  switch (cls) {
    case sign::kNegative: return Negate(Positives());
    case sign::kNotPositive: return Join({Negate(Positives()), Zeros()});
    case sign::kZero: return Zeros();
    case sign::kNotZero: return Join({Negate(Positives()), Positives()});
    case sign::kNotNegative: return Join({Positives(), Zeros()});
    case sign::kPositive: return Positives();
    default: return {};
  }
}

bool InSignClass(float v, uint32_t cls) {
  // NaN has to be turned away first: it compares unequal to 0, so kNotZero would accept it, and so
  // would the default case. A table entry therefore fails as soon as one sample pair gives NaN, as
  // infinity plus negative infinity does.
  if (std::isnan(v)) return false;
  switch (cls) {
    case sign::kNegative: return v < 0.0f;
    case sign::kNotPositive: return v <= 0.0f;
    case sign::kZero: return v == 0.0f;
    case sign::kNotZero: return v != 0.0f;
    case sign::kNotNegative: return v >= 0.0f;
    case sign::kPositive: return v > 0.0f;
    default: return true;
  }
}

std::vector<float> RangeSamples(uint32_t cls) {
  switch (cls) {
    case range::kOne: return {1.0f};
    case range::kZero: return Zeros();
    case range::kMinusOne: return {-1.0f};
    case range::kUnit: return Join({{0.0f, -0.0f, kDenorm, kMin, 0.5f, 1.0f}, RandomFloats(0.0f, 1.0f, 2)});
    case range::kMinusUnit: return Negate(RangeSamples(range::kUnit));
    default: return {};
  }
}

bool InRangeClass(float v, uint32_t cls) {
  if (std::isnan(v)) return false;
  switch (cls) {
    case range::kOne: return v == 1.0f;
    case range::kZero: return v == 0.0f;
    case range::kMinusOne: return v == -1.0f;
    case range::kUnit: return v >= 0.0f && v <= 1.0f;
    case range::kMinusUnit: return v >= -1.0f && v <= 0.0f;
    default: return true;
  }
}

// The operations as the compiler folds them: the legacy multiply gives 0
// for a zero factor of either sign; maximum and minimum pick a source.
float Mul(float a, float b) { return (a == 0.0f || b == 0.0f) ? 0.0f : a * b; }
// On equal operands Max returns a while Min returns b, which shows in the sign of a zero:
// Max(0.0f, -0.0f) is 0.0f and Min(0.0f, -0.0f) is -0.0f. With a NaN on either side the comparison
// fails and both return b.
float Max(float a, float b) { return b <= a ? a : b; }
float Min(float a, float b) { return b > a ? a : b; }
// Infinities end at 1 or 0, a -0.0f comes back unchanged since it is not below 0, and a NaN passes
// both comparisons and stays NaN.
float Clamp(float a) { return a > 1.0f ? 1.0f : a < 0.0f ? 0.0f : a; }

using Binary = std::function<std::vector<float>(float, float)>;
using Unary = std::function<float(float)>;

struct BinaryFamily {
  const char* name;
  uint32_t (*table)(uint32_t, uint32_t);
  Binary op;  // every value the operation may give
};

// Select lists both operands because the condition is not known here: the class the table claims
// has to hold whichever one is picked.
const BinaryFamily kSignFamilies[] = {
    {"add", SignAdd, [](float a, float b) { return std::vector<float>{a + b}; }},
    {"multiply", SignMultiply, [](float a, float b) { return std::vector<float>{Mul(a, b)}; }},
    {"maximum", SignMaximum, [](float a, float b) { return std::vector<float>{Max(a, b)}; }},
    {"minimum", SignMinimum, [](float a, float b) { return std::vector<float>{Min(a, b)}; }},
    {"select", SignSelect, [](float a, float b) { return std::vector<float>{a, b}; }},
};
const BinaryFamily kRangeFamilies[] = {
    {"add", RangeAdd, [](float a, float b) { return std::vector<float>{a + b}; }},
    {"multiply", RangeMultiply, [](float a, float b) { return std::vector<float>{Mul(a, b)}; }},
    {"maximum", RangeMaximum, [](float a, float b) { return std::vector<float>{Max(a, b)}; }},
    {"minimum", RangeMinimum, [](float a, float b) { return std::vector<float>{Min(a, b)}; }},
    {"select", RangeSelect, [](float a, float b) { return std::vector<float>{a, b}; }},
};

struct UnaryFamily {
  const char* name;
  std::function<uint32_t(uint32_t)> table;
  Unary op;
};

// Rounding limits what the down shifts may claim: half of kDenorm rounds to 0, so a positive class
// can become kNotNegative but not stay kPositive. The square root of a negative sample is NaN,
// which lies in no class, so rsq has to leave kNegative undecided.
const UnaryFamily kSignMaps[] = {
    {"abs", SignAbs, [](float a) { return std::fabs(a); }},
    {"negate", SignNegate, [](float a) { return -a; }},
    {"clamp", SignClamp, Clamp},
    {"rcp", SignReciprocal, [](float a) { return 1.0f / a; }},
    {"rsq", SignRecipSqrt, [](float a) { return 1.0f / std::sqrt(a); }},
    {"shift -1", [](uint32_t s) { return SignOutputShift(s, -1); }, [](float a) { return a * 0.5f; }},
    {"shift -3", [](uint32_t s) { return SignOutputShift(s, -3); }, [](float a) { return a * 0.125f; }},
    {"shift 3", [](uint32_t s) { return SignOutputShift(s, 3); }, [](float a) { return a * 8.0f; }},
};
const UnaryFamily kRangeMaps[] = {
    {"abs", RangeAbs, [](float a) { return std::fabs(a); }},
    {"negate", RangeNegate, [](float a) { return -a; }},
    {"clamp", RangeClamp, Clamp},
    {"shift -1", [](uint32_t s) { return RangeOutputShift(s, -1); }, [](float a) { return a * 0.5f; }},
    {"shift 2", [](uint32_t s) { return RangeOutputShift(s, 2); }, [](float a) { return a * 4.0f; }},
};

template <class Samples, class Member>
void CheckBinary(const BinaryFamily& f, uint32_t classes, Samples samples, Member member) {
  uint32_t decided = 0;
  for (uint32_t a = 0; a < classes; ++a) {
    for (uint32_t b = 0; b < classes; ++b) {
      const uint32_t r = f.table(a, b);
      // An entry of 0 claims nothing, so a table that is merely too cautious passes; the check is
      // for wrong answers, not for missed ones.
      if (r == 0) continue;
      ++decided;
      // SignSamples has nothing for class 0, so a claim there would go unchecked. The fatal
      // assertion leaves this helper, not the test, and the caller continues with its next family.
      ASSERT_NE(a, 0u) << f.name << ": an unknown operand decides nothing here";
      for (float x : samples(a))
        for (float y : samples(b))
          for (float v : f.op(x, y))
            EXPECT_TRUE(member(v, r)) << f.name << " (" << a << ", " << b << ") = " << r << " but " << x << ", " << y
                                      << " give " << v;
    }
  }
  // Guards against an empty pass: a table that answered 0 throughout would run no comparison at
  // all.
  EXPECT_GT(decided, 0u) << f.name;
}

template <class Samples, class Member>
void CheckUnary(const UnaryFamily& f, uint32_t classes, Samples samples, Member member) {
  // Class 0 is left out because the samplers passed in return nothing for it.
  for (uint32_t a = 1; a < classes; ++a) {
    const uint32_t r = f.table(a);
    if (r == 0) continue;
    for (float x : samples(a))
      EXPECT_TRUE(member(f.op(x), r)) << f.name << " (" << a << ") = " << r << " but " << x << " gives " << f.op(x);
  }
}

TEST(ClassSampling, SignTransfersHoldOnSampledValues) {
  for (const BinaryFamily& f : kSignFamilies) CheckBinary(f, 7, SignSamples, InSignClass);
  for (const UnaryFamily& f : kSignMaps) CheckUnary(f, 7, SignSamples, InSignClass);
}

// Repeats the loop of CheckBinary without its assertion on class 0, since a range table may decide
// an entry with an unknown operand: zero times anything sampled is 0 under Mul, infinity included.
TEST(ClassSampling, RangeTransfersHoldOnSampledValues) {
  // Unknown range values: anything, infinities included.
  auto samples = [](uint32_t cls) {
    return cls == 0 ? Join({Positives(), Negate(Positives()), Zeros()}) : RangeSamples(cls);
  };
  for (const BinaryFamily& f : kRangeFamilies) {
    uint32_t decided = 0;
    for (uint32_t a = 0; a < 6; ++a) {
      for (uint32_t b = 0; b < 6; ++b) {
        const uint32_t r = f.table(a, b);
        if (r == 0) continue;
        ++decided;
        for (float x : samples(a))
          for (float y : samples(b))
            for (float v : f.op(x, y))
              EXPECT_TRUE(InRangeClass(v, r)) << f.name << " (" << a << ", " << b << ") = " << r << " but " << x
                                              << ", " << y << " give " << v;
      }
    }
    EXPECT_GT(decided, 0u) << f.name;
  }
  for (const UnaryFamily& f : kRangeMaps) CheckUnary(f, 6, RangeSamples, InRangeClass);
  // The clamp map of an unknown value: anything clamped lies in [0, 1].
  for (float x : samples(0)) EXPECT_TRUE(InRangeClass(Clamp(x), RangeClamp(0)));
}

TEST(ClassSampling, SampledConstantsHaveTheirClass) {
  for (uint32_t cls = 1; cls < 7; ++cls) {
    for (float x : SignSamples(cls)) {
      // The class computed from the bits need not equal cls, as 1.0f is a sample of both kNotZero
      // and kPositive. The test asks for a decided class that contains the value.
      const uint32_t own = SignClassOfBits(std::bit_cast<uint32_t>(x), 2);
      // InSignClass accepts any number for class 0, so without this line an undecided answer would
      // pass the next check.
      EXPECT_NE(own, 0u) << x;
      EXPECT_TRUE(InSignClass(x, own)) << x;
    }
  }
  for (uint32_t cls = 1; cls < 6; ++cls)
    for (float x : RangeSamples(cls)) {
      const uint32_t own = RangeClassOfBits(std::bit_cast<uint32_t>(x), 2);
      EXPECT_NE(own, 0u) << x;
      EXPECT_TRUE(InRangeClass(x, own)) << x;
    }
}

// ---- Compares

std::vector<uint32_t> IntSamples(uint32_t cls) {
  const std::vector<uint32_t> neg = {0xffffffffu, 0x80000000u, 0xfffffff9u, 0x9abcdef0u};
  const std::vector<uint32_t> pos = {1u, 2u, 0x7fffffffu, 0x12345678u};
  auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  switch (cls) {
    case sign::kNegative: return neg;
    case sign::kNotPositive: return join(neg, {0u});
    case sign::kZero: return {0u};
    case sign::kNotZero: return join(neg, pos);
    case sign::kNotNegative: return join(pos, {0u});
    case sign::kPositive: return pos;
    case sign::kAllOnesA:
    case sign::kAllOnesB: return {0xffffffffu};
    case sign::kNotAllOnesA:
    case sign::kNotAllOnesB: return {0u, 1u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0x3f800000u};
    default: return {};
  }
}

// Serves the float conditions. The bits of -0.0f are 0x80000000, a zero as a float but the lowest
// negative number as an integer, so integer conditions need IntSamples instead.
std::vector<uint32_t> FloatBits(uint32_t cls) {
  std::vector<uint32_t> out;
  for (float x : SignSamples(cls)) out.push_back(std::bit_cast<uint32_t>(x));
  return out;
}

// States independently of the table what the codes mean: 0 to 7 compare as floats, 8 and 9 compare
// the bits, 10 to 13 are signed and 14 to 17 unsigned. With a = 0xffffffff and b = 1, code 10 is
// false because -1 > 1 is false, and code 14 is true.
bool Condition(uint32_t code, uint32_t a, uint32_t b) {
  const float fa = std::bit_cast<float>(a), fb = std::bit_cast<float>(b);
  const auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
  switch (code) {
    case 0: case 6: return fa == fb;
    case 1: case 7: return !(fa == fb);
    case 2: return fa > fb;
    case 3: return fa >= fb;
    case 4: return fa < fb;
    case 5: return fa <= fb;
    case 8: return a == b;
    case 9: return a != b;
    case 10: return sa > sb;
    case 11: return sa >= sb;
    case 12: return sa < sb;
    case 13: return sa <= sb;
    case 14: return a > b;
    case 15: return a >= b;
    case 16: return a < b;
    case 17: return a <= b;
    default: return false;
  }
}

TEST(ClassSampling, CompareTableHoldsOnSampledValues) {
  uint32_t decided = 0, checked = 0;
  for (uint32_t s1 = 0; s1 < sign::kCount; ++s1) {
    for (uint32_t code = 0; code < kConditionCodeCount; ++code) {
      for (uint32_t s2 = 0; s2 < sign::kCount; ++s2) {
        const uint32_t r = DecideCompareByClass(s1, code, s2);
        if (r == kCompareUndecided) continue;
        ++decided;
        ASSERT_TRUE(s1 != 0 && s2 != 0) << s1 << " " << code << " " << s2;
        const bool integer = code >= 8;
        // Classes 7 and 9 are never given to a value; their float rows
        // read all ones as a pattern, not as the NaN it is.
        const bool allOnes = s1 == sign::kAllOnesA || s1 == sign::kAllOnesB || s2 == sign::kAllOnesA ||
                             s2 == sign::kAllOnesB;
        if (!integer && allOnes) continue;
        // The all-ones classes of a float code are gone by now. For the remaining ids from 7 up
        // SignSamples has no case, so both operands are drawn from IntSamples and read as float
        // bits by Condition.
        const bool bitsOnly = s1 >= 7 || s2 >= 7;
        auto samples = [&](uint32_t cls) { return (integer || bitsOnly) ? IntSamples(cls) : FloatBits(cls); };
        for (uint32_t a : samples(s1)) {
          for (uint32_t b : samples(s2)) {
            ++checked;
            EXPECT_EQ(Condition(code, a, b), r == kCompareHolds)
                << "classes " << s1 << ", " << s2 << " code " << code << " answer " << r << " on " << std::hex << a
                << ", " << b;
          }
        }
      }
    }
  }
  // Lower bounds on the work done, so a table that turned mostly undecided, or samplers that
  // returned nothing, cannot pass unnoticed.
  EXPECT_GT(decided, 100u);
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace orv::sc
