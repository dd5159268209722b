// The multiplier choice for unsigned division by constants, checked against
// `/` and `%` by running each plan's sequence in 32-bit arithmetic: every
// divisor below 2^20, those near each power of two and near 2^32, and a
// million random ones, on the dividends where rounding goes wrong first.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sc/opt/vn/vn_divide.h"

namespace orv::sc::testing {
namespace {

uint32_t MulHi(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t{a} * b) >> 32); }

// The sequence the plan stands for, one 32-bit operation at a time; false
// when a shift would reach the word size.
bool RunPlan(const DivisionPlan& p, uint32_t x, uint32_t* q) {
  switch (p.form) {
    case DivisionForm::kShift:
      if (p.post > 31) return false;
      *q = x >> p.post;
      return true;
    case DivisionForm::kMultiplyHigh:
      if (p.preShift > 31 || p.post > 31) return false;
      *q = MulHi(x >> p.preShift, p.multiplier) >> p.post;
      return true;
    case DivisionForm::kWide: {
      if (p.post < 1 || p.post > 32) return false;
      const uint32_t t = MulHi(x, p.multiplier);
      *q = (((x - t) >> 1) + t) >> (p.post - 1);
      return true;
    }
  }
  return false;
}

// A failure message for d, or empty.
std::string CheckDivisor(uint32_t d, std::mt19937& random) {
  const DivisionPlan plan = PlanUnsignedDivision(d);
  const uint32_t top = 0xffffffffu / d * d;
  const uint32_t dividends[] = {0,       1,         d - 1,     d,           d + 1,       top,
                                top - 1, 0x80000000u, 0xffffffffu, 0x7fffffffu, static_cast<uint32_t>(random()), static_cast<uint32_t>(random())};
  for (uint32_t x : dividends) {
    uint32_t q = 0;
    if (!RunPlan(plan, x, &q)) return "d " + std::to_string(d) + ": shift out of range";
    if (q != x / d || x - q * d != x % d)
      return "d " + std::to_string(d) + " x " + std::to_string(x) + ": " + std::to_string(q);
  }
  return "";
}

TEST(VnDivide, PlansDivideExactly) {
  std::mt19937 random(91);
  std::vector<uint32_t> divisors;
  for (uint32_t d = 2; d < (1u << 20); ++d) divisors.push_back(d);
  for (uint32_t k = 2; k < 32; ++k)
    for (uint32_t delta = 0; delta < 5; ++delta) {
      divisors.push_back((1u << k) - 2 + delta);
    }
  for (uint32_t delta = 0; delta < 8; ++delta) divisors.push_back(0xffffffffu - delta);
  for (int n = 0; n < 1000000; ++n) divisors.push_back(std::max<uint32_t>(2, random()));
  int failures = 0;
  for (uint32_t d : divisors) {
    const std::string failure = CheckDivisor(d, random);
    if (!failure.empty() && ++failures <= 5) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(failures, 0);
}

TEST(VnDivide, FormsOfKnownDivisors) {
  struct Case {
    uint32_t d;
    DivisionForm form;
    uint32_t preShift, multiplier, post;
  };
  const Case cases[] = {
      {8, DivisionForm::kShift, 0, 0, 3},
      {0x80000000u, DivisionForm::kShift, 0, 0, 31},
      {3, DivisionForm::kMultiplyHigh, 0, 0xaaaaaaabu, 1},
      {6, DivisionForm::kMultiplyHigh, 0, 0xaaaaaaabu, 2},
      {7, DivisionForm::kWide, 0, 0x24924925u, 3},
      {14, DivisionForm::kMultiplyHigh, 1, 0x92492493u, 2},
      {641, DivisionForm::kMultiplyHigh, 0, 6700417, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.d);
    const DivisionPlan p = PlanUnsignedDivision(k.d);
    EXPECT_EQ(p.form, k.form);
    EXPECT_EQ(p.preShift, k.preShift);
    if (k.form != DivisionForm::kShift) { EXPECT_EQ(p.multiplier, k.multiplier); }
    EXPECT_EQ(p.post, k.post);
  }
  // Divisors above 2^31 need 2^l = 2^32.
  const DivisionMagic m = UnsignedDivisionMagic(0x80000001u, 32);
  EXPECT_EQ(m.l, 32u);
  EXPECT_FALSE(m.exactPower);
  EXPECT_EQ(CeilLog2(0x80000001u), 32u);
  EXPECT_EQ(CeilLog2(1), 0u);
}

}  // namespace
}  // namespace orv::sc::testing
