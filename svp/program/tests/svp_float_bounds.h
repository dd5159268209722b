// How far generated code may stray from the interpreter on the float
// family: bit for bit, except where the two compute a result with a
// different number of roundings. Per lane, from the operation's source
// values (after selectors):
// - mad a, b, r: 3 x 2^-24 (|ab| + |r|): the product's rounding, the
//   sum's, and the single rounding of the other side (2^-24 alone is
//   below one unit in the last place of results near a power of two)
// - lrp a, b, c (a b + (1 - a) c): 4 x 2^-24 (|ab| + |c| + |ac|)
// - mod a, b: 2^-23 |a|
// min, max and clamp agree only for operands that are not NaN.
#pragma once

#include <cmath>
#include <cstdint>

namespace orv::svp::floatbounds {

enum class Bound : uint32_t { kExact, kMad, kLrp, kMod };

struct OpBound {
  const char* op;
  uint32_t sources;
  Bound bound;
};

inline constexpr OpBound kBounds[] = {
    {"mad", 3, Bound::kMad},
    {"lrp", 3, Bound::kLrp},
    {"mod", 2, Bound::kMod},
};

inline constexpr double kUlp24 = 1.0 / 16777216.0;

// The allowed |generated - interpreted| for one lane.
inline double Allowed(Bound b, float a, float x, float y) {
  switch (b) {
    case Bound::kMad: return 3 * kUlp24 * (std::fabs(double(a) * x) + std::fabs(double(y)));
    case Bound::kLrp: return 4 * kUlp24 * (std::fabs(double(a) * x) + std::fabs(double(y)) + std::fabs(double(a) * y));
    case Bound::kMod: return 2 * kUlp24 * std::fabs(double(a));
    case Bound::kExact: return 0;
  }
  return 0;
}

}  // namespace orv::svp::floatbounds
