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
//
// The float functions approximate or round differently; their bounds take
// the sources' four components (after selectors) and the interpreter's
// result, and apply where both sides are numbers:
// - dp4, dp3, dp2: 3 x 2^-24 sum |a_k b_k| over their components
// - crs: 4 x 2^-24 (|a_j b_k| + |a_k b_j|) of the component's two terms
// - dist, len: 4 x 2^-24 of the exact length (the sum of the squared
//   terms carried through the square root, which halves it)
// - rcp, rsq: relative 2^-21 (of source 0's w); nrm: relative 2^-21 of
//   the scale, and the product's rounding
// - sin, cos: absolute 3e-5 for |x| <= 100; tan: where |cos x| > 0.1,
//   relative 1e-4, or near tan's zeros the sine's 3e-5 through the
//   quotient (3e-5 (1 + |tan x|) / |cos x|) where that is larger; nothing
//   promised elsewhere
// - expp: x and y exact, z relative 2^-18 for |x| <= 100; logp: x and y
//   exact and z absolute 2^-18 for normal x > 0; ln the same, log_vec per
//   component; sincos: x
//   (the cosine) absolute 3e-5 for |x| <= 100, y (the sine, unreduced) for
//   |x| <= pi; pireduce: absolute 2^-20 of the component's own value
// - per component: exp_vec relative 2^-18 for |x| <= 100; rsq_vec (the
//   bare estimate) relative 1.5 x 2^-12; sin_vec, cos_vec absolute 3e-5
//   for |x| <= 100
// - exp, exn: relative 2^-18 of source 0's w for |w| <= 100; log as ln;
//   pow (2^(w1 log2 w0)) relative 2^-18 (1 + |w1|) for normal w0 > 0, the
//   logarithm's error scaled by the exponent
#pragma once

#include <cmath>
#include <cstdint>

namespace orv::svp::floatbounds {

enum class Bound : uint32_t {
  kExact, kMad, kLrp, kMod,
  kDot4, kDot3, kDot2, kCross, kLength, kReciprocal, kNormalise, kSine, kTangent,
  kExpp, kLogp, kLn, kLogVec, kSinCos, kPiReduce, kExpVec, kRsqVec, kSineVec, kExp, kPow,
};

struct OpBound {
  const char* op;
  uint32_t sources;
  Bound bound;
  uint32_t unwritten = 0;  // components a write mask naming them leaves alone
};

inline constexpr OpBound kBounds[] = {
    {"mad", 3, Bound::kMad},
    {"lrp", 3, Bound::kLrp},
    {"mod", 2, Bound::kMod},
};

// The bounds of whole sources or of source 0's w.
inline constexpr OpBound kFunctionBounds[] = {
    {"dp4", 2, Bound::kDot4}, {"dist", 2, Bound::kLength},     {"len", 1, Bound::kLength},
    {"rcp", 1, Bound::kReciprocal}, {"rsq", 1, Bound::kReciprocal}, {"sin", 1, Bound::kSine},
    {"cos", 1, Bound::kSine}, {"tan", 1, Bound::kTangent},
    {"dp3", 2, Bound::kDot3}, {"dp2", 2, Bound::kDot2}, {"crs", 2, Bound::kCross, 0x8},
    {"nrm", 1, Bound::kNormalise}, {"expp", 1, Bound::kExpp}, {"logp", 1, Bound::kLogp},
    {"ln", 1, Bound::kLn}, {"sincos", 1, Bound::kSinCos, 0xC}, {"pireduce", 1, Bound::kPiReduce},
    {"log_vec", 1, Bound::kLogVec}, {"exp_vec", 1, Bound::kExpVec}, {"rsq_vec", 1, Bound::kRsqVec},
    {"sin_vec", 1, Bound::kSineVec}, {"cos_vec", 1, Bound::kSineVec}, {"exp", 1, Bound::kExp},
    {"exn", 1, Bound::kExp}, {"log", 1, Bound::kLn}, {"pow", 2, Bound::kPow},
};

inline constexpr bool IsFunctionBound(Bound b) { return b >= Bound::kDot4; }

inline constexpr double kUlp24 = 1.0 / 16777216.0;

// The allowed |generated - interpreted| for one lane.
inline double Allowed(Bound b, float a, float x, float y) {
  switch (b) {
    case Bound::kMad: return 3 * kUlp24 * (std::fabs(double(a) * x) + std::fabs(double(y)));
    case Bound::kLrp: return 4 * kUlp24 * (std::fabs(double(a) * x) + std::fabs(double(y)) + std::fabs(double(a) * y));
    case Bound::kMod: return 2 * kUlp24 * std::fabs(double(a));
    case Bound::kExact: return 0;
    default: return 0;
  }
  return 0;
}

// The allowed |generated - interpreted| of a function bound for
// destination component k: a and b are sources 0 and 1 by component, want
// the interpreter's result. Infinity where nothing is promised.
inline double AllowedFunction(Bound bound, const float (&a)[4], const float (&b)[4], float want, uint32_t k) {
  const double x = a[3];
  auto dot = [&](uint32_t terms) {
    double sum = 0;
    for (uint32_t i = 0; i < terms; ++i) sum += std::fabs(double(a[i]) * b[i]);
    return 3 * kUlp24 * sum;
  };
  switch (bound) {
    case Bound::kDot4: return dot(4);
    case Bound::kDot3: return dot(3);
    case Bound::kDot2: return dot(2);
    case Bound::kCross: {
      const uint32_t i = (k + 1) % 3, j = (k + 2) % 3;
      return 4 * kUlp24 * (std::fabs(double(a[i]) * b[j]) + std::fabs(double(a[j]) * b[i]));
    }
    case Bound::kExpp:
      if (k != 2) return 0;
      return std::fabs(x) <= 100 ? std::ldexp(std::fabs(double(want)), -18) : INFINITY;
    case Bound::kLogp:
    case Bound::kLn: {
      const bool normal = std::isnormal(a[3]) && a[3] > 0;
      if (!normal) return INFINITY;
      return (bound == Bound::kLogp && k != 2) ? 0 : std::ldexp(1.0, -18);
    }
    case Bound::kLogVec: return std::isnormal(a[k]) && a[k] > 0 ? std::ldexp(1.0, -18) : INFINITY;
    case Bound::kSinCos:
      if (k > 1) return 0;
      return std::fabs(x) <= (k == 0 ? 100 : M_PI) ? 3e-5 : INFINITY;
    case Bound::kPiReduce: return std::ldexp(1.0, -20);
    case Bound::kExp: return std::fabs(x) <= 100 ? std::ldexp(std::fabs(double(want)), -18) : INFINITY;
    case Bound::kPow:
      if (!(std::isnormal(a[3]) && a[3] > 0) || !std::isfinite(want)) return INFINITY;
      return std::ldexp(std::fabs(double(want)), -18) * (1 + std::fabs(double(b[3])));
    case Bound::kExpVec: return std::fabs(a[k]) <= 100 ? std::ldexp(std::fabs(double(want)), -18) : INFINITY;
    case Bound::kRsqVec: return 1.5 * std::ldexp(std::fabs(double(want)), -12);
    case Bound::kSineVec: return std::fabs(a[k]) <= 100 ? 3e-5 : INFINITY;
    case Bound::kNormalise: return (std::ldexp(1.0, -21) + kUlp24) * std::fabs(double(want));
    case Bound::kLength: return 4 * kUlp24 * std::fabs(double(want));
    case Bound::kReciprocal: return std::ldexp(std::fabs(double(want)), -21);
    case Bound::kSine: return std::fabs(x) <= 100 ? 3e-5 : INFINITY;
    case Bound::kTangent: {
      const double c = std::fabs(std::cos(x));
      if (c <= 0.1) return INFINITY;
      return std::fmax(1e-4 * std::fabs(double(want)), 3e-5 * (1 + std::fabs(double(want))) / c);
    }
    default: return 0;
  }
}

}  // namespace orv::svp::floatbounds
