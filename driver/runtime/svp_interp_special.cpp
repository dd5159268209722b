// Interpreter handlers of the transcendental and special-function opcodes and
// of the vertex texture load. Scalar opcodes compute one value per lane from
// source 0's w-selected component and write it to every computed component.
#include <cmath>
#include <cstring>

#include "driver/runtime/svp_interp.h"
#include "driver/runtime/svp_interp_lanes.h"
#include "driver/runtime/svp_texture.h"

namespace orv::svp {

using namespace detail;

namespace {

// The values are single-precision literals widened to double. Writing them with more digits as
// doubles would change the results.
constexpr double kE = 2.7182817f;
constexpr double kLog2E = 1.442695f;
constexpr double kInvTwoPi = 0.15915494f;
constexpr double kTwoPi = 6.2831855f;
constexpr double kPi = 3.1415927f;
constexpr float kLitExponentBound = 128.0f;

// Works on the bits, so negative zero is not negative here, but a NaN with its sign bit set is.
bool NegativeNonZero(double x) { return SvpIsNegativeNonZero(SvpBits(float(x))); }
double NaN() { return SvpFloat(kNanBits); }

double Log2(const SvpDecodedInst& f, bool cb, double x) {
  // The control field picks the result for zero: 0 gives the negated largest float, 1 gives
  // negative zero, 2 and 3 give negative infinity.
  if (x == 0.0) return -double(ZeroOpValue(f));
  if (cb) {
    // In constant-buffer mode positive infinity gives NaN as well, not just negative input.
    if (std::isinf(x) || std::isnan(x) || x < 0.0) return NaN();
    return std::log(x) * kLog2E;
  }
  // Outside constant-buffer mode the sign is dropped, so an input of -8 gives about 3.
  return std::log(std::fabs(x)) * kLog2E;
}

using ScalarFn = double (*)(const SvpDecodedInst& f, bool cb, double x, double y);

// One value per lane from the w-selected components of sources 0 and 1.
uint32_t Scalar(SvpInterpState& s, const uint32_t* tokens, uint32_t sources, ScalarFn fn) {
  const bool cb = ConstantBufferMode(s);
  Lanes value;
  bool done = false;
  return RunComponents(s, tokens, [&](const SvpDecodedInst& f, uint32_t, Lanes out) {
    if (!done) {
      Lanes x, y = {};
      svpReadSource(s, f, f.src[0], 3, x);
      // y stays zero for opcodes with one source, whose functions ignore it.
      if (sources > 1) svpReadSource(s, f, f.src[1], 3, y);
      for (uint32_t L = 0; L < kSvpLanes; ++L) value[L] = StoreFloat(fn(f, cb, AsDouble(x[L]), AsDouble(y[L])));
      done = true;
    }
    std::memcpy(out, value, sizeof value);
    return true;
  });
}

// Per-component results of a scalar source: fn(k, x) answers component k,
// or false for a component it leaves alone.
template <class Fn>
uint32_t ScalarComponents(SvpInterpState& s, const uint32_t* tokens, Fn&& fn) {
  return RunComponents(s, tokens, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    Lanes x;
    // Reading the source again for each component is sound even if the destination overlaps it,
    // since RunDecoded writes results only after all components are computed.
    svpReadSource(s, f, f.src[0], 3, x);
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      double r;
      // The answer false makes RunDecoded skip the write of the whole component, so fn must decide
      // by k alone and not by the lane's value.
      if (!fn(f, k, AsDouble(x[L]), &r)) return false;
      out[L] = StoreFloat(r);
    }
    return true;
  });
}

constexpr OpRow<ScalarFn> kTrig[] = {
    {"acos", [](const SvpDecodedInst&, bool, double x, double) { return std::acos(x); }},
    {"asin", [](const SvpDecodedInst&, bool, double x, double) { return std::asin(x); }},
    {"atan", [](const SvpDecodedInst&, bool, double x, double) { return std::atan(x); }},
    {"cos", [](const SvpDecodedInst&, bool, double x, double) { return std::cos(x); }},
    {"sin", [](const SvpDecodedInst&, bool, double x, double) { return std::sin(x); }},
    {"tan", [](const SvpDecodedInst&, bool, double x, double) { return std::tan(x); }},
};

using VectorFn = double (*)(const SvpDecodedInst& f, bool cb, double x);

double RoundNearest(double x) {
  const int64_t t = int32_t(SvpFloatToInt(std::floor(x)));
  return double(t + ((t < 0 ? -t : t) & 1));
}

constexpr OpRow<VectorFn> kVectorUnary[] = {
    {"exp_vec", [](const SvpDecodedInst&, bool, double x) { return std::pow(2.0, x); }},
    {"log_vec", [](const SvpDecodedInst& f, bool cb, double x) { return Log2(f, cb, x); }},
    {"round_nearest", [](const SvpDecodedInst&, bool, double x) { return RoundNearest(x); }},
    {"round_neginf", [](const SvpDecodedInst&, bool, double x) { return std::floor(x); }},
    {"round_plusinf", [](const SvpDecodedInst&, bool, double x) { return std::ceil(x); }},
    {"round_z", [](const SvpDecodedInst&, bool, double x) {
       // Rounds the magnitude down and then puts the sign back, which is truncation toward zero:
       // -2.7 gives 2 and then -2. An input of -0.5 gives negative zero.
       const double r = std::floor(std::fabs(x));
       return NegativeNonZero(x) ? -r : r;
     }},
    {"rsq_vec", [](const SvpDecodedInst&, bool, double x) {
       // Positive infinity gives 0 here. A zero gives infinity with the sign of that zero, unlike
       // SvpInterpRsq, where the control field picks the value.
       if (x > 0.0) return 1.0 / std::sqrt(x);
       if (x == 0.0 || std::isnan(x)) return std::copysign(INFINITY, x);
       return NaN();
     }},
    {"sin_vec", [](const SvpDecodedInst&, bool, double x) { return std::sin(x); }},
    {"cos_vec", [](const SvpDecodedInst&, bool, double x) { return std::cos(x); }},
    {"sqrt_vec", [](const SvpDecodedInst&, bool, double x) { return x >= 0.0 ? std::sqrt(x) : NaN(); }},
};

}  // namespace

uint32_t SvpInterpTrig(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  // The function has to be picked before RunComponents decodes the instruction. The opcode is
  // therefore taken from the low 14 bits of the first token and put where SvpOpcode looks for it;
  // no other field of this local form is used.
  f.modes = (t[0] & 0x3FFF) << 10;
  return Scalar(s, t, 1, FindOp(kTrig, SvpOpcode(f)));
}
uint32_t SvpInterpSqrt(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 1, [](const SvpDecodedInst&, bool, double x, double) { return x > 0.0 ? std::sqrt(x) : NaN(); });
}
// Differs from SvpInterpLog in that a negative input gives NaN in either mode. The natural
// logarithm is obtained as the quotient of two base-2 logarithms.
uint32_t SvpInterpLn(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 1, [](const SvpDecodedInst& f, bool, double x, double) {
    if (x == 0.0) return -double(ZeroOpValue(f));
    if (NegativeNonZero(x)) return NaN();
    return std::log2(x) / std::log2(kE);
  });
}
uint32_t SvpInterpLog(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 1, [](const SvpDecodedInst& f, bool cb, double x, double) { return Log2(f, cb, x); });
}
uint32_t SvpInterpExn(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 1, [](const SvpDecodedInst&, bool, double x, double) { return std::pow(kE, x); });
}
uint32_t SvpInterpExp(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 1, [](const SvpDecodedInst&, bool, double x, double) { return std::pow(2.0, x); });
}
uint32_t SvpInterpPow(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 2, [](const SvpDecodedInst&, bool, double x, double y) {
    // A negative base gives 0 whatever the exponent, so -2 to the power 2 is 0. Negative zero does
    // not count as negative and goes through std::pow.
    return NegativeNonZero(x) ? 0.0 : std::pow(x, y);
  });
}
// Both zeros take the value picked by the control field, without regard to sign; control 0 gives
// the largest float.
uint32_t SvpInterpRcp(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 1, [](const SvpDecodedInst& f, bool, double x, double) {
    return x != 0.0 ? 1.0 / x : double(ZeroOpValue(f));
  });
}
uint32_t SvpInterpRsq(SvpInterpState& s, const uint32_t* t) {
  return Scalar(s, t, 1, [](const SvpDecodedInst& f, bool, double x, double) {
    // A negative input reaches std::sqrt and comes out as NaN; only zero is replaced.
    return x != 0.0 ? 1.0 / std::sqrt(x) : double(ZeroOpValue(f));
  });
}

// Splits x into exponent and mantissa. For x = 10 the base-2 logarithm is about 3.32, so the
// components are 3, 10 / 8 = 1.25, about 3.32, and 1.
uint32_t SvpInterpLogp(SvpInterpState& s, const uint32_t* t) {
  const bool cb = ConstantBufferMode(s);
  return ScalarComponents(s, t, [cb](const SvpDecodedInst& f, uint32_t k, double x, double* r) {
    const bool negative = NegativeNonZero(x);
    const double exponent = x == 0.0 ? -double(ZeroOpValue(f)) : std::floor(Log2(f, cb, x));
    switch (k) {
      case 0: *r = negative ? 0.0 : float(exponent); break;
      // Zero is answered apart because an exponent of the negated largest float makes the divisor
      // 0, and 0 / 0 would be NaN. The exponent is rounded to single first, so the mantissa
      // matches the exponent stored in component 0.
      case 1: *r = negative ? 0.0 : (x == 0.0 ? 1.0 : x / std::pow(2.0, double(float(exponent)))); break;
      case 2: *r = Log2(f, cb, x); break;
      default: *r = 1.0; break;
    }
    return true;
  });
}

uint32_t SvpInterpExpp(SvpInterpState& s, const uint32_t* t) {
  return ScalarComponents(s, t, [](const SvpDecodedInst&, uint32_t k, double x, double* r) {
    // The first two results split the power into a whole and a fractional part: x = 2.5 gives 4,
    // 0.5, about 5.66, and 1. Because floor goes downward, x = -1.25 gives 0.25 and 0.75, so the
    // fraction is not negative.
    const double results[4] = {std::pow(2.0, std::floor(x)), x - std::floor(x), std::pow(2.0, x), 1.0};
    *r = results[k];
    return true;
  });
}

uint32_t SvpInterpSincos(SvpInterpState& s, const uint32_t* t) {
  return ScalarComponents(s, t, [](const SvpDecodedInst&, uint32_t k, double x, double* r) {
    // Components z and w are left unwritten in compute mode. Constants asked for by the other
    // modes are still written, since RunDecoded handles those without calling this function.
    if (k > 1) return false;
    *r = k == 0 ? std::cos(x) : std::sin(x);
    return true;
  });
}

// Evaluates two polynomials in the square of x with coefficients from sources 1 and 2, then
// applies the double-angle formulas. When the coefficients make e the sine and q the cosine of
// half the angle and c2.z is 1, component x is 1 - 2e², the cosine, and component y is 2eq, the
// sine.
uint32_t SvpInterpDxsincos(SvpInterpState& s, const uint32_t* t) {
  Lanes x, c1[4], c2[4];
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    if (k > 1) return false;
    if (!done) {
      svpReadSource(s, f, f.src[0], 3, x);
      // The angle and all eight coefficients are read once and kept for the second component.
      for (uint32_t c = 0; c < 4; ++c) svpReadSource(s, f, f.src[1], c, c1[c]), svpReadSource(s, f, f.src[2], c, c2[c]);
      done = true;
    }
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      auto v = [&](const Lanes* c, uint32_t n) { return AsDouble(c[n][L]); };
      const double xv = AsDouble(x[L]), sq = xv * xv;
      // Nested multiplication by the square: c1.x has the highest power, followed by c1.w, c2.x
      // and c2.w. The line for q uses c1.y, c1.z, c2.y and c2.z in the same way.
      const double e = xv * (((v(c1, 0) * sq + v(c1, 3)) * sq + v(c2, 0)) * sq + v(c2, 3));
      const double q = ((v(c1, 1) * sq + v(c1, 2)) * sq + v(c2, 1)) * sq + v(c2, 2);
      out[L] = StoreFloat(k == 0 ? v(c2, 2) - 2 * e * e : 2 * e * q);
    }
    return true;
  });
}

// Components x and w are 1, y is the x input with negatives cut to 0, and z is the y input raised
// to the clamped w input. Inputs x = 0.5, y = 0.5, w = 2 give 1, 0.5, 0.25, 1.
uint32_t SvpInterpLit(SvpInterpState& s, const uint32_t* t) {
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    Lanes x, y, w;
    svpReadSource(s, f, f.src[0], 0, x);
    svpReadSource(s, f, f.src[0], 1, y);
    svpReadSource(s, f, f.src[0], 3, w);
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      const double xv = AsDouble(x[L]), yv = AsDouble(y[L]);
      double r = 1.0;
      if (k == 1) r = SvpIsNegativeNonZero(x[L]) ? 0.0 : xv;
      if (k == 2) {
        r = 0.0;
        // Both inputs must be above zero, which also keeps zero and negative values out of the
        // logarithm. NaN fails the comparison and gives 0.
        if (xv > 0.0 && yv > 0.0) {
          const double p = SvpClamp(SvpFloat(w[L]), -kLitExponentBound, kLitExponentBound);
          // The power is formed through the base-2 logarithm: for y = 0.5 and exponent 2 that is 2
          // to the power 2 * -1, or 0.25.
          r = std::pow(2.0, p * std::log(yv) * kLog2E);
        }
      }
      out[L] = StoreFloat(r);
    }
    return true;
  });
}

uint32_t SvpInterpPireduce(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<1>(s, t, [](const SvpDecodedInst&, double x, double, double) {
    // Counts whole turns with a shift of half a turn, so that the fraction maps to the range from
    // -pi to pi. For x = 4, r is about 1.137, the fraction 0.137 gives 0.858, and less pi that is
    // about -2.283, which equals 4 - 2 pi.
    const double r = x * kInvTwoPi + 0.5;
    return (r - std::floor(r)) * kTwoPi - kPi;
  });
}

uint32_t SvpInterpVectorUnary(SvpInterpState& s, const uint32_t* t) {
  const bool cb = ConstantBufferMode(s);
  return FloatLanes<1>(s, t, [cb](const SvpDecodedInst& f, double x, double, double) {
    // The lookup can wait until here because the decoded form is passed in. It runs again for
    // every lane and component.
    return FindOp(kVectorUnary, SvpOpcode(f))(f, cb, x);
  });
}

// The four lanes are sampled together in one call, made at the first component in compute mode;
// later components only pick their row. Both arrays are indexed by component first and lane
// second.
uint32_t SvpInterpTexldb(SvpInterpState& s, const uint32_t* t) {
  float result[4][4];
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    if (!done) {
      float coords[4][4];
      for (uint32_t c = 0; c < 4; ++c) {
        Lanes lanes;
        svpReadSource(s, f, f.src[0], c, lanes);
        for (uint32_t L = 0; L < kSvpLanes; ++L) coords[c][L] = SvpFloat(lanes[L]);
      }
      // All four coordinates are filled beforehand, whichever components are to be written. Only
      // the low 8 bits of the control field are passed on.
      SvpSampleTexture(s.textures, SvpControl(f) & 0xFF, coords, result);
      done = true;
    }
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = SvpBits(result[k][L]);
    return true;
  });
}

}  // namespace orv::svp
