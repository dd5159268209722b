// A value-level model of the small floats the tests check the converter and
// the pack routines against: frexp/ldexp arithmetic on doubles, truncating
// toward zero, saturating at the largest finite value.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace orv::formats::test {

struct SmallFloatShape {
  int mantissaBits;
  bool hasSign;
};
inline constexpr SmallFloatShape kHalfShape = {10, true};
inline constexpr SmallFloatShape kF11Shape = {6, false};
inline constexpr SmallFloatShape kF10Shape = {5, false};

inline uint32_t ReferenceSmallFloat(uint32_t bits, SmallFloatShape f) {
  const float x = std::bit_cast<float>(bits);
  const bool negative = bits >> 31;
  if (negative && !f.hasSign) return 0;
  const int M = f.mantissaBits;
  const uint32_t s = negative ? 1u << (M + 5) : 0;
  const double a = std::fabs(double(x));
  const double largest = std::ldexp(2.0 - std::ldexp(1.0, -M), 15);
  if (std::isnan(a) || a > largest) return (30u << M | ((1u << M) - 1)) | s;
  if (a >= std::ldexp(1.0, -14)) {
    int e = 0;
    const double fraction = std::frexp(a, &e);  // a = fraction * 2^e, fraction in [0.5, 1)
    const uint32_t mantissa = uint32_t(std::floor(std::ldexp(2 * fraction - 1, M)));
    return uint32_t(e - 1 + 15) << M | mantissa | s;
  }
  return uint32_t(std::floor(std::ldexp(a, 14 + M))) | s;
}

}  // namespace orv::formats::test
