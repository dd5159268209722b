// Folding against running: every operator and constant-foldable built-in,
// over the types it takes, is written twice with the same random arguments:
// once over literals (the front end must fold it: the translated code is
// nothing but moves) and once over variables holding those values (the
// translated IL runs on the reference evaluator). Integers and bools must
// agree bit for bit, floats within the operation's precision, doubles within
// a few ulps. Where the evaluator has no instruction the run-time code needs,
// the row's C++ reference from the language's definition stands in.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gl/compiler/expressions/tests/expression_test_support.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;

// TypeName uses these values as indices into its scalar and prefix tables, so a new kind or a new
// order must be matched there. Literal and RefBits send a kind they don't list through their float
// branch, and Close ends in its float comparison, so a new kind needs its own case in those too.
enum Kind { kF, kD, kI, kU, kB };

// An argument or result shape; 'N' rows take the case's vector size.
struct Shape {
  Kind kind;
  // The size is filled in by TypeName, Components and Words, which each take the case's n next to
  // the shape. At n = 1 such a shape is a scalar, so one row covers float, vec2, vec3 and vec4.
  int rows = 1;  // 0: the case's size
  int cols = 1;  // > 1: a matrix of cols columns
};
constexpr Shape S(Kind k) { return {k, 1, 1}; }
constexpr Shape N(Kind k) { return {k, 0, 1}; }
constexpr Shape V(Kind k, int n) { return {k, n, 1}; }
// Takes columns first, as GLSL matrix names do, but the struct stores rows first. M(kF, 2, 3)
// becomes {kF, 3, 2}, which TypeName spells mat2x3 and Components counts as 6.
constexpr Shape M(Kind k, int cols, int rows) { return {k, rows, cols}; }

// Value ranges of random arguments.
enum Domain {
  // Those bounds are for floats and doubles. Signed integers get -1000 .. 1000 and unsigned ones 0
  // .. 1999, while bools ignore the domain and come up true or false with equal chance.
  kAny,       // -8 .. 8, with 0 and negative zero now and then
  kPositive,  // 0.125 .. 8
  kUnit,      // -1 .. 1
  kAboveOne,  // 1 .. 8
  kNonZero,   // kAny without 0
  // Integer counts run past 31 on purpose of the range 0 .. 40, so the shift rows also check that
  // folding and the IL agree on counts of 32 and more. Floats get -4 .. 4.
  kSmall,     // integers 0 .. 40 (shift counts, bit counts), or small floats
  kBits,      // any 32 bits (integers only)
  // The bitfield rows draw both the offset and the bit count from this range. Their sum is then at
  // most 32, the limit the bitfield built-ins set, and the shifts in Extract and Insert stay below
  // 32.
  kOffset,    // bitfield offset 0 .. 16
  kNonNegative,
};

// Precision of a float result: exact, a few ulps, or relative/absolute
// for the functions whose hardware precision is coarser.
// kBitExact: every bit of the result, NaNs and signed zeros included.
enum Precision { kExact, kUlps, kApprox, kBitExact };

// The language's definition of a row in C++, for the rows whose run-time
// code needs an instruction the evaluator does not have: the components of
// the result from the arguments' components.
using Ref = std::vector<double> (*)(const std::vector<std::vector<double>>& args, int components);

// The test draws argument k with the shape args[k] and the range domains[k], so both lists need
// the same length and order. Rows are filled by position, which is why a row with a ref also
// spells out the precision and sizes before it.
struct Row {
  const char* expr;  // {0}, {1}, {2}, {3} are the arguments
  std::vector<Shape> args;
  std::vector<Domain> domains;
  Shape result;
  Precision precision = kExact;
  // Both ends are included. A row without an 'N' shape runs once, at minSize. The vector relations
  // start at 2 because GLSL defines them on vectors, not on scalars.
  int minSize = 1, maxSize = 4;  // for 'N' shapes
  // When set, the folded result is compared with this function and the variable form is not
  // translated at all. When null, the variable form must run on the evaluator.
  Ref ref = nullptr;
};

// Component i of every argument (a scalar repeated) through f.
template <double (*f)(double, double, double, double)>
std::vector<double> Each(const std::vector<std::vector<double>>& a, int n) {
  // The function is a template argument, so Each<Sin> is itself a plain function that fits Ref.
  // Each argument must hold either one component or at least n of them.
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    // Slots beyond the row's arguments stay 0, which lets functions of one, two, three or four
    // operands share a signature and ignore the rest.
    double x[4] = {};
    // For bitfieldExtract over uvec3 the value has three components and the offset and bit count
    // one each, so component 2 is computed from a[0][2], a[1][0] and a[2][0].
    for (size_t k = 0; k < a.size() && k < 4; ++k) x[k] = a[k].size() == 1 ? a[k][0] : a[k][static_cast<size_t>(i)];
    out.push_back(f(x[0], x[1], x[2], x[3]));
  }
  return out;
}

// Each component depends on the whole vector, so this can't go through Each. The row draws from
// kPositive, so every component is at least 0.125 and the sum is never zero.
std::vector<double> Normalize(const std::vector<std::vector<double>>& a, int n) {
  double sum = 0;
  for (double x : a[0]) sum += x * x;
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(a[0][static_cast<size_t>(i)] / std::sqrt(sum));
  return out;
}

// Goes through int64_t because converting a negative double straight to an unsigned type is
// undefined in C++. The second cast wraps modulo 2^32, so -1.0 becomes 0xFFFFFFFF.
uint32_t U32(double x) { return static_cast<uint32_t>(static_cast<int64_t>(x)); }
// The complement of 5 is returned as -6.0, and RefBits later turns that into the word 0xFFFFFFFA
// through U32. A double holds every 32-bit integer exactly, so nothing is lost on the way.
double BitNot(double x, double, double, double) { return double(~static_cast<int32_t>(x)); }
double BitNotUnsigned(double x, double, double, double) { return double(~U32(x)); }
double AtMost(double x, double y, double, double) { return double(x <= y); }
// This and the functions below work in double. RefBits rounds to single once at the end, so the
// reference adds almost no error of its own to the comparison.
double Sin(double x, double, double, double) { return std::sin(x); }
double Cos(double x, double, double, double) { return std::cos(x); }
double Tan(double x, double, double, double) { return std::tan(x); }
double Asin(double x, double, double, double) { return std::asin(x); }
double Acos(double x, double, double, double) { return std::acos(x); }
double Sqrt(double x, double, double, double) { return std::sqrt(x); }
double InverseSqrt(double x, double, double, double) { return 1 / std::sqrt(x); }
double Ceil(double x, double, double, double) { return std::ceil(x); }
// nearbyint follows the current rounding mode, which by default sends ties to the even neighbour:
// 2.5 gives 2 and 3.5 gives 4. The round rows use it too. GLSL leaves the direction of ties in
// round open, but those rows pin it to even.
double RoundEven(double x, double, double, double) { return std::nearbyint(x); }
// The product of two floats is exact in double, so only the sum rounds before RefBits narrows the
// result to single.
double Fma(double x, double y, double z, double) { return x * y + z; }
double Extract(double v, double offset, double bits, double) {
  // With v = 0xABCD, offset 4 and 8 bits, the shift gives 0xABC and the mask 0xFF leaves 0xBC.
  return bits == 0 ? 0 : double((U32(v) >> U32(offset)) & ((1u << U32(bits)) - 1u));
}
double Insert(double base, double insert, double offset, double bits) {
  if (bits == 0) return base;
  // The mask covers the field at its final position: offset 4 and 8 bits give 0xFF0. Inserting 5
  // into 0xFFFF0000 then clears those bits of the base and sets 0x50, for 0xFFFF0050.
  const uint32_t mask = ((1u << U32(bits)) - 1u) << U32(offset);
  return double((U32(base) & ~mask) | ((U32(insert) << U32(offset)) & mask));
}

std::string TypeName(const Shape& s, int n) {
  const int rows = s.rows == 0 ? n : s.rows;
  static const char* scalar[] = {"float", "double", "int", "uint", "bool"};
  static const char* prefix[] = {"", "d", "i", "u", "b"};
  if (s.cols > 1) {
    // Columns come first and the rows are added only when they differ: 3 by 3 is mat3, while 2
    // columns of 3 rows is mat2x3. Every kind but double is spelled mat here, so matrix shapes
    // must be kF or kD.
    return std::string(s.kind == kD ? "dmat" : "mat") + std::to_string(s.cols) +
           (rows == s.cols ? "" : "x" + std::to_string(rows));
  }
  if (rows == 1) return scalar[s.kind];
  return std::string(prefix[s.kind]) + "vec" + std::to_string(rows);
}

// Sets both how many values are drawn for an argument and how many components a Ref must return,
// so the two sides of a comparison have the same length.
int Components(const Shape& s, int n) { return (s.rows == 0 ? n : s.rows) * s.cols; }

// One component as a literal the lexer reads back exactly.
std::string Literal(Kind k, double v) {
  // A float needs 9 significant decimal digits to survive the trip through text and a double 17;
  // the formats below print 10 and 18. The exponent form also keeps a whole number such as 2 from
  // reading as an int, and it keeps the sign of negative zero.
  char buffer[64];
  switch (k) {
    case kI: return std::to_string(static_cast<int32_t>(v));
    case kU: return std::to_string(static_cast<uint32_t>(v)) + "u";
    case kB: return v != 0 ? "true" : "false";
    case kD: std::snprintf(buffer, sizeof buffer, "%.17e", v); return std::string(buffer) + "lf";
    default: std::snprintf(buffer, sizeof buffer, "%.9e", v); return buffer;
  }
}

// Returns the value as a double whatever the kind, since a double holds every float and every
// 32-bit integer exactly. The number of draws taken from rng depends on the kind and domain, so
// changing a row's domain also changes the values of all rows after it.
double Random(std::mt19937& rng, Kind k, Domain d) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double u = unit(rng);
  if (k == kB) return u < 0.5 ? 0 : 1;
  if (k == kI || k == kU) {
    std::uniform_int_distribution<uint32_t> bits;
    switch (d) {
      // A signed argument takes the same 32 random bits reinterpreted, so 0xFFFFFFFF arrives as
      // -1.
      case kBits: return k == kI ? double(static_cast<int32_t>(bits(rng))) : double(bits(rng));
      case kSmall: return std::floor(u * 41);
      case kOffset: return std::floor(u * 17);
      case kNonNegative:
      case kPositive: return 1 + std::floor(u * 1000);
      case kNonZero: {
        const double m = 1 + std::floor(u * 1000);
        // Unsigned kinds stop at the first test and keep m, since they can't be negative. Signed
        // ones use a second draw for the sign, giving a magnitude of 1 .. 1000 either way.
        return k == kU || unit(rng) < 0.5 ? m : -m;
      }
      default: return k == kU ? std::floor(u * 2000) : std::floor(u * 2001) - 1000;
    }
  }
  double x;
  switch (d) {
    case kPositive: x = 0.125 + u * 7.875; break;
    case kUnit: x = -1 + 2 * u; break;
    case kAboveOne: x = 1 + 7 * u; break;
    case kSmall: x = -4 + 8 * u; break;
    case kNonNegative: x = 8 * u; break;
    default: {
      const double pick = unit(rng);
      // About 5% of draws are 0, 3% are negative zero and 12% are multiples of one half between -4
      // and 4; the rest are spread over the whole range. The halves and whole numbers hit the ties
      // and edges of round, floor, ceil and fract, which an even spread would almost never reach.
      x = pick < 0.05 ? 0.0 : pick < 0.08 ? -0.0 : pick < 0.2 ? std::round(-8 + 16 * u) * 0.5 : -8 + 16 * u;
      // The comparison is also true for negative zero, so both zeros are replaced. Divisors and
      // the second argument of mod and atan rely on this.
      if (d == kNonZero && x == 0) x = 1.5;
    }
  }
  // Rounded here rather than when printed, so that the value kept for the Ref functions is the
  // very one the shader reads from its literal.
  return k == kF ? double(static_cast<float>(x)) : x;
}

std::string Substitute(std::string expr, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string key = "{" + std::to_string(i) + "}";
    // The search resumes after the inserted text, so an argument is not scanned again, and a
    // placeholder that appears more than once is replaced at each place.
    for (size_t at = expr.find(key); at != std::string::npos; at = expr.find(key, at + args[i].size()))
      expr.replace(at, key.size(), args[i]);
  }
  return expr;
}

// The rows: operators first, then the built-ins.
std::vector<Row> Rows() {
  const Domain A = kAny;
  // The domains keep arguments where GLSL defines the result. Divisors avoid zero, signed % gets
  // positive operands, and the floating-point clamp and smoothstep rows draw the lower bound from
  // kUnit and the upper from kAboveOne, so the bounds can't cross. Signed division stays within
  // 1000 either way, which rules out the overflow of the smallest int divided by -1.
  std::vector<Row> rows = {
      // Arithmetic, every scalar type and shape.
      {"{0} + {1}", {N(kF), N(kF)}, {A, A}, N(kF)},
      {"{0} - {1}", {N(kF), S(kF)}, {A, A}, N(kF)},
      {"{0} * {1}", {S(kF), N(kF)}, {A, A}, N(kF)},
      {"{0} / {1}", {N(kF), N(kF)}, {A, kNonZero}, N(kF), kUlps},
      {"{0} + {1}", {N(kI), N(kI)}, {kBits, kBits}, N(kI)},
      {"{0} - {1}", {N(kU), N(kU)}, {kBits, kBits}, N(kU)},
      {"{0} * {1}", {N(kI), S(kI)}, {kBits, kBits}, N(kI)},
      {"{0} * {1}", {N(kU), N(kU)}, {kBits, kBits}, N(kU)},
      {"{0} / {1}", {N(kI), N(kI)}, {A, kNonZero}, N(kI)},
      {"{0} / {1}", {N(kU), S(kU)}, {kBits, kNonZero}, N(kU)},
      {"{0} % {1}", {N(kI), N(kI)}, {kNonNegative, kPositive}, N(kI)},
      {"{0} % {1}", {N(kU), N(kU)}, {kBits, kNonZero}, N(kU)},
      {"{0} + {1}", {N(kD), N(kD)}, {A, A}, N(kD), kUlps},
      {"{0} * {1} - {2}", {N(kD), S(kD), N(kD)}, {A, A, A}, N(kD), kUlps},
      {"{0} / {1}", {N(kD), N(kD)}, {A, kNonZero}, N(kD), kUlps},
      {"-{0}", {N(kF)}, {A}, N(kF)},
      {"-{0}", {N(kI)}, {kBits}, N(kI)},
      {"-{0}", {N(kU)}, {kBits}, N(kU)},
      {"-{0}", {N(kD)}, {A}, N(kD)},
      // Bits and shifts, mixed signedness included.
      {"{0} & {1}", {N(kI), N(kI)}, {kBits, kBits}, N(kI)},
      {"{0} | {1}", {N(kU), S(kU)}, {kBits, kBits}, N(kU)},
      {"{0} ^ {1}", {N(kU), N(kU)}, {kBits, kBits}, N(kU)},
      {"~{0}", {N(kI)}, {kBits}, N(kI), kExact, 1, 4,
       Each<BitNot>},
      {"~{0}", {N(kU)}, {kBits}, N(kU), kExact, 1, 4, Each<BitNotUnsigned>},
      {"-{0} | {1}", {N(kU), N(kU)}, {kBits, kBits}, N(kU)},
      {"{0} << {1}", {N(kI), N(kI)}, {kBits, kSmall}, N(kI)},
      {"{0} >> {1}", {N(kI), N(kU)}, {kBits, kSmall}, N(kI)},
      {"{0} << {1}", {N(kI), S(kU)}, {kBits, kSmall}, N(kI)},
      {"{0} >> {1}", {N(kU), N(kI)}, {kBits, kSmall}, N(kU)},
      {"{0} << {1}", {N(kU), S(kU)}, {kBits, kSmall}, N(kU)},
      // Comparisons and logic.
      {"{0} < {1}", {S(kF), S(kF)}, {A, A}, S(kB)},
      {"{0} <= {1}", {S(kI), S(kI)}, {kSmall, kSmall}, S(kB)},
      {"{0} > {1}", {S(kU), S(kU)}, {kBits, kBits}, S(kB)},
      {"{0} >= {1}", {S(kF), S(kF)}, {kSmall, A}, S(kB)},
      {"{0} <= {1}", {S(kD), S(kD)}, {A, A}, S(kB), kExact, 1, 4,
       Each<AtMost>},
      {"{0} == {1}", {N(kF), N(kF)}, {kSmall, kSmall}, S(kB)},
      {"{0} != {1}", {N(kI), N(kI)}, {kSmall, kSmall}, S(kB)},
      {"{0} == {1}", {N(kB), N(kB)}, {A, A}, S(kB)},
      {"{0} && {1}", {S(kB), S(kB)}, {A, A}, S(kB)},
      {"{0} || {1}", {S(kB), S(kB)}, {A, A}, S(kB)},
      {"{0} ^^ {1}", {S(kB), S(kB)}, {A, A}, S(kB)},
      {"!{0}", {S(kB)}, {A}, S(kB)},
      // Matrices.
      {"{0} + {1}", {M(kF, 2, 3), M(kF, 2, 3)}, {A, A}, M(kF, 2, 3)},
      {"{0} * {1}", {S(kF), M(kF, 4, 4)}, {A, A}, M(kF, 4, 4)},
      {"{0} * {1}", {M(kF, 3, 2), V(kF, 3)}, {A, A}, V(kF, 2), kApprox},
      {"{0} * {1}", {V(kF, 2), M(kF, 4, 2)}, {A, A}, V(kF, 4), kApprox},
      {"{0} * {1}", {M(kF, 2, 3), M(kF, 4, 2)}, {A, A}, M(kF, 4, 3), kApprox},
      {"{0} * {1}", {M(kF, 4, 4), M(kF, 4, 4)}, {A, A}, M(kF, 4, 4), kApprox},
      {"{0} * {1}", {M(kD, 2, 2), V(kD, 2)}, {A, A}, V(kD, 2), kUlps},
      {"{0} * {1}", {M(kD, 3, 3), M(kD, 3, 3)}, {A, A}, M(kD, 3, 3), kUlps},
      // Angle and trigonometry.
      {"radians({0})", {N(kF)}, {A}, N(kF)},
      {"degrees({0})", {N(kF)}, {A}, N(kF)},
      {"sin({0})", {N(kF)}, {A}, N(kF), kApprox, 1, 4, Each<Sin>},
      {"cos({0})", {N(kF)}, {A}, N(kF), kApprox, 1, 4, Each<Cos>},
      {"tan({0})", {N(kF)}, {kUnit}, N(kF), kApprox, 1, 4,
       Each<Tan>},
      {"asin({0})", {N(kF)}, {kUnit}, N(kF), kApprox, 1, 4,
       Each<Asin>},
      {"acos({0})", {N(kF)}, {kUnit}, N(kF), kApprox, 1, 4,
       Each<Acos>},
      {"atan({0})", {N(kF)}, {A}, N(kF), kApprox},
      {"atan({0}, {1})", {N(kF), N(kF)}, {A, kNonZero}, N(kF), kApprox},
      {"sinh({0})", {N(kF)}, {kSmall}, N(kF), kApprox},
      {"cosh({0})", {N(kF)}, {kSmall}, N(kF), kApprox},
      {"tanh({0})", {N(kF)}, {kSmall}, N(kF), kApprox},
      {"asinh({0})", {N(kF)}, {A}, N(kF), kApprox},
      {"acosh({0})", {N(kF)}, {kAboveOne}, N(kF), kApprox},
      {"atanh({0})", {N(kF)}, {kUnit}, N(kF), kApprox},
      // Exponentials.
      {"pow({0}, {1})", {N(kF), N(kF)}, {kPositive, kSmall}, N(kF), kApprox},
      {"exp({0})", {N(kF)}, {kSmall}, N(kF), kApprox},
      {"log({0})", {N(kF)}, {kPositive}, N(kF), kApprox},
      {"exp2({0})", {N(kF)}, {kSmall}, N(kF), kApprox},
      {"log2({0})", {N(kF)}, {kPositive}, N(kF), kApprox},
      {"sqrt({0})", {N(kF)}, {kNonNegative}, N(kF), kUlps},
      {"inversesqrt({0})", {N(kF)}, {kPositive}, N(kF), kApprox},
      {"sqrt({0})", {N(kD)}, {kNonNegative}, N(kD), kUlps, 1, 4,
       Each<Sqrt>},
      {"inversesqrt({0})", {N(kD)}, {kPositive}, N(kD), kUlps, 1, 4,
       Each<InverseSqrt>},
      // Common functions.
      {"abs({0})", {N(kF)}, {A}, N(kF)},
      {"abs({0})", {N(kI)}, {A}, N(kI)},
      {"abs({0})", {N(kD)}, {A}, N(kD)},
      {"sign({0})", {N(kF)}, {A}, N(kF)},
      {"sign({0})", {N(kI)}, {A}, N(kI)},
      {"sign({0})", {N(kD)}, {A}, N(kD)},
      {"floor({0})", {N(kF)}, {A}, N(kF)},
      {"ceil({0})", {N(kF)}, {A}, N(kF), kExact, 1, 4, Each<Ceil>},
      {"fract({0})", {N(kF)}, {A}, N(kF), kApprox},
      {"trunc({0})", {N(kF)}, {A}, N(kF)},
      {"round({0})", {N(kF)}, {A}, N(kF), kExact, 1, 4,
       Each<RoundEven>},
      {"roundEven({0})", {N(kF)}, {A}, N(kF), kExact, 1, 4,
       Each<RoundEven>},
      {"floor({0})", {N(kD)}, {A}, N(kD)},
      {"ceil({0})", {N(kD)}, {A}, N(kD)},
      {"fract({0})", {N(kD)}, {A}, N(kD), kUlps},
      {"trunc({0})", {N(kD)}, {A}, N(kD)},
      {"round({0})", {N(kD)}, {A}, N(kD), kExact, 1, 4, Each<RoundEven>},
      {"mod({0}, {1})", {N(kF), N(kF)}, {A, kNonZero}, N(kF), kApprox},
      {"mod({0}, {1})", {N(kF), S(kF)}, {A, kPositive}, N(kF), kApprox},
      {"mod({0}, {1})", {N(kD), N(kD)}, {A, kNonZero}, N(kD), kUlps},
      {"min({0}, {1})", {N(kF), N(kF)}, {A, A}, N(kF)},
      {"max({0}, {1})", {N(kF), S(kF)}, {A, A}, N(kF)},
      {"min({0}, {1})", {N(kI), N(kI)}, {kBits, kBits}, N(kI)},
      {"max({0}, {1})", {N(kU), S(kU)}, {kBits, kBits}, N(kU)},
      {"min({0}, {1})", {N(kD), N(kD)}, {A, A}, N(kD)},
      {"clamp({0}, {1}, {2})", {N(kF), S(kF), S(kF)}, {A, kUnit, kAboveOne}, N(kF)},
      {"clamp({0}, {1}, {2})", {N(kF), N(kF), N(kF)}, {A, kUnit, kAboveOne}, N(kF)},
      {"clamp({0}, {1}, {2})", {N(kI), S(kI), S(kI)}, {A, kNonNegative, kPositive}, N(kI)},
      {"clamp({0}, {1}, {2})", {N(kU), N(kU), N(kU)}, {kBits, kNonNegative, kBits}, N(kU)},
      {"clamp({0}, {1}, {2})", {N(kD), S(kD), S(kD)}, {A, kUnit, kAboveOne}, N(kD)},
      {"mix({0}, {1}, {2})", {N(kF), N(kF), N(kF)}, {A, A, kUnit}, N(kF), kApprox},
      {"mix({0}, {1}, {2})", {N(kF), N(kF), S(kF)}, {A, A, kUnit}, N(kF), kApprox},
      {"mix({0}, {1}, {2})", {N(kF), N(kF), N(kB)}, {A, A, A}, N(kF)},
      {"mix({0}, {1}, {2})", {N(kD), N(kD), N(kD)}, {A, A, kUnit}, N(kD), kUlps},
      {"mix({0}, {1}, {2})", {N(kD), N(kD), S(kD)}, {A, A, kUnit}, N(kD), kUlps},
      {"mix({0}, {1}, {2})", {N(kD), N(kD), N(kB)}, {A, A, A}, N(kD)},
      {"step({0}, {1})", {N(kF), N(kF)}, {kSmall, kSmall}, N(kF)},
      {"step({0}, {1})", {S(kF), N(kF)}, {kSmall, kSmall}, N(kF)},
      {"step({0}, {1})", {N(kD), N(kD)}, {kSmall, kSmall}, N(kD)},
      {"step({0}, {1})", {S(kD), N(kD)}, {kSmall, kSmall}, N(kD)},
      {"smoothstep({0}, {1}, {2})", {N(kF), N(kF), N(kF)}, {kUnit, kAboveOne, kSmall}, N(kF), kApprox},
      {"smoothstep({0}, {1}, {2})", {S(kF), S(kF), N(kF)}, {kUnit, kAboveOne, kSmall}, N(kF), kApprox},
      {"smoothstep({0}, {1}, {2})", {N(kD), N(kD), N(kD)}, {kUnit, kAboveOne, kSmall}, N(kD), kUlps},
      {"smoothstep({0}, {1}, {2})", {S(kD), S(kD), N(kD)}, {kUnit, kAboveOne, kSmall}, N(kD), kUlps},
      {"fma({0}, {1}, {2})", {N(kF), N(kF), N(kF)}, {A, A, A}, N(kF), kUlps, 1, 4,
       Each<Fma>},
      {"ldexp({0}, {1})", {N(kF), N(kI)}, {A, kSmall}, N(kF)},
      // Geometric.
      {"length({0})", {N(kF)}, {A}, S(kF), kApprox},
      {"distance({0}, {1})", {N(kF), N(kF)}, {A, A}, S(kF), kApprox},
      {"dot({0}, {1})", {N(kF), N(kF)}, {A, A}, S(kF), kApprox},
      {"normalize({0})", {N(kF)}, {kPositive}, N(kF), kApprox, 1, 4, Normalize},
      {"cross({0}, {1})", {V(kF, 3), V(kF, 3)}, {A, A}, V(kF, 3), kApprox},
      {"faceforward({0}, {1}, {2})", {N(kF), N(kF), N(kF)}, {A, A, A}, N(kF)},
      {"reflect({0}, {1})", {N(kF), N(kF)}, {A, kUnit}, N(kF), kApprox},
      {"refract({0}, {1}, {2})", {N(kF), N(kF), S(kF)}, {kUnit, kUnit, kUnit}, N(kF), kApprox},
      {"length({0})", {N(kD)}, {A}, S(kD), kUlps},
      {"distance({0}, {1})", {N(kD), N(kD)}, {A, A}, S(kD), kUlps},
      {"dot({0}, {1})", {N(kD), N(kD)}, {A, A}, S(kD), kUlps},
      {"normalize({0})", {N(kD)}, {kPositive}, N(kD), kUlps},
      {"cross({0}, {1})", {V(kD, 3), V(kD, 3)}, {A, A}, V(kD, 3), kUlps},
      {"reflect({0}, {1})", {N(kD), N(kD)}, {A, kUnit}, N(kD), kUlps},
      // Matrix functions.
      {"matrixCompMult({0}, {1})", {M(kF, 3, 2), M(kF, 3, 2)}, {A, A}, M(kF, 3, 2)},
      {"outerProduct({0}, {1})", {V(kF, 3), V(kF, 2)}, {A, A}, M(kF, 2, 3)},
      {"transpose({0})", {M(kF, 2, 4)}, {A}, M(kF, 4, 2)},
      {"determinant({0})", {M(kF, 2, 2)}, {A}, S(kF), kApprox},
      {"determinant({0})", {M(kF, 3, 3)}, {A}, S(kF), kApprox},
      {"determinant({0})", {M(kF, 4, 4)}, {A}, S(kF), kApprox},
      {"inverse({0})", {M(kF, 2, 2)}, {A}, M(kF, 2, 2), kApprox},
      {"inverse({0})", {M(kF, 3, 3)}, {A}, M(kF, 3, 3), kApprox},
      {"determinant({0})", {M(kD, 3, 3)}, {A}, S(kD), kUlps},
      {"transpose({0})", {M(kD, 3, 2)}, {A}, M(kD, 2, 3)},
      {"inverse({0})", {M(kF, 4, 4)}, {A}, M(kF, 4, 4), kApprox},
      {"inverse({0})", {M(kD, 2, 2)}, {A}, M(kD, 2, 2), kUlps},
      {"inverse({0})", {M(kD, 3, 3)}, {A}, M(kD, 3, 3), kUlps},
      // Cofactors of a 4x4 cancel: the two routes' orders of operations part
      // by more than a few ulps on the small components.
      {"inverse({0})", {M(kD, 4, 4)}, {A}, M(kD, 4, 4), kApprox},
      // Vector relations.
      {"lessThan({0}, {1})", {N(kF), N(kF)}, {kSmall, kSmall}, N(kB), kExact, 2},
      {"greaterThanEqual({0}, {1})", {N(kI), N(kI)}, {kSmall, kSmall}, N(kB), kExact, 2},
      {"lessThanEqual({0}, {1})", {N(kU), N(kU)}, {kBits, kBits}, N(kB), kExact, 2},
      {"greaterThan({0}, {1})", {N(kD), N(kD)}, {kSmall, kSmall}, N(kB), kExact, 2},
      {"equal({0}, {1})", {N(kF), N(kF)}, {kSmall, kSmall}, N(kB), kExact, 2},
      {"notEqual({0}, {1})", {N(kB), N(kB)}, {A, A}, N(kB), kExact, 2},
      {"any({0})", {N(kB)}, {A}, S(kB), kExact, 2},
      {"all({0})", {N(kB)}, {A}, S(kB), kExact, 2},
      {"not({0})", {N(kB)}, {A}, N(kB), kExact, 2},
      // Integer and bit built-ins.
      {"bitCount({0})", {N(kU)}, {kBits}, N(kI)},
      {"bitfieldReverse({0})", {N(kI)}, {kBits}, N(kI)},
      {"findLSB({0})", {N(kU)}, {kBits}, N(kI)},
      {"findMSB({0})", {N(kI)}, {kBits}, N(kI)},
      {"findMSB({0})", {N(kU)}, {kBits}, N(kI)},
      {"bitfieldExtract({0}, {1}, {2})", {N(kU), S(kI), S(kI)}, {kBits, kOffset, kOffset}, N(kU), kExact, 1, 4,
       Each<Extract>},
      {"bitfieldInsert({0}, {1}, {2}, {3})", {N(kU), N(kU), S(kI), S(kI)}, {kBits, kBits, kOffset, kOffset},
       N(kU), kExact, 1, 4, Each<Insert>},
      {"floatBitsToInt({0})", {N(kF)}, {A}, N(kI)},
      {"intBitsToFloat({0})", {N(kI)}, {kSmall}, N(kF)},
      // Packing.
      {"packUnorm2x16({0})", {V(kF, 2)}, {kUnit}, S(kU)},
      {"packSnorm2x16({0})", {V(kF, 2)}, {kSmall}, S(kU)},
      {"packUnorm4x8({0})", {V(kF, 4)}, {kUnit}, S(kU)},
      {"packSnorm4x8({0})", {V(kF, 4)}, {kUnit}, S(kU)},
      {"packHalf2x16({0})", {V(kF, 2)}, {A}, S(kU)},
      {"unpackUnorm2x16({0})", {S(kU)}, {kBits}, V(kF, 2), kUlps},
      {"unpackSnorm4x8({0})", {S(kU)}, {kBits}, V(kF, 4), kUlps},
      {"unpackHalf2x16({0})", {S(kU)}, {kBits}, V(kF, 2)},
      {"packDouble2x32({0})", {V(kU, 2)}, {kBits}, S(kD), kBitExact},
      {"unpackDouble2x32({0})", {S(kD)}, {A}, V(kU, 2)},
  };
  return rows;
}

struct Trial {
  // Matrix components are stored column by column, the order in which the GLSL constructor takes
  // them. These values are kept for the Ref functions; the shaders get them as text.
  std::vector<std::vector<double>> args;  // per argument, its components
};

class FoldProperty : public testing::ExpressionTest {
 protected:
  // The request is filled in before any test body runs, so the folded and the variable form of a
  // row are translated under the same settings.
  FoldProperty() {
    request_.doublePrecisionWord = 1;
    request_.allowVersion420 = 1;
  }

  // Translates `body` after the declarations; false with a failure when
  // the front end or the translation refuses it.
  bool Translate400(TranslateStage& stage, const std::string& globals, const std::string& body) {
    // The globals go before main so that the results can be looked up by name after translation.
    // Some packing built-ins, packHalf2x16 among them, entered the core language after version
    // 400, so they need the packing extension here.
    const std::string source = "#version 400\n#extension GL_EXT_gpu_shader4 : enable\n"
                               "#extension GL_ARB_shading_language_packing : enable\n" + globals +
                               "void main() {\n" + body + "}\n";
    if (Translate(stage, source) != 1) {
      // The failure is not fatal: the caller sees false and goes on to the next size or row, so
      // one refused expression doesn't hide the others.
      ADD_FAILURE() << stage.messages.InfoLog() << source;
      return false;
    }
    return true;
  }

  // The 32-bit words of `name`'s components, in component order (doubles:
  // low word, then high word).
  static std::vector<uint32_t> Words(IlEvaluator& eval, TranslateStage& stage, const std::string& name,
                                     const Shape& shape, int n) {
    const GLSymbol* s = Find(stage, name);
    // An empty answer stands for a result that was not found. Callers must check the length before
    // they compare, or the loop over components would pass without looking at anything.
    if (s == nullptr) return {};
    const auto [type, reg] = Target(*s);
    const int rows = shape.rows == 0 ? n : shape.rows;
    std::vector<uint32_t> out;
    for (int c = 0; c < shape.cols; ++c)
      for (int r = 0; r < rows; ++r) {
        if (shape.kind == kD) {
          // A register holds four words, so two doubles, and each column starts a new register. In
          // a dmat3 a column takes (3 + 1) / 2 = 2 registers, so column 1, row 2 lies in register
          // reg + 1 * 2 + 1 = reg + 3, in words 0 and 1.
          const uint32_t perColumn = static_cast<uint32_t>((rows + 1) / 2);
          const auto& v = eval.Reg(type, reg + static_cast<uint32_t>(c) * perColumn + static_cast<uint32_t>(r / 2));
          out.push_back(v[static_cast<size_t>(r % 2) * 2]);
          out.push_back(v[static_cast<size_t>(r % 2) * 2 + 1]);
        } else {
          // Single-word kinds use one register per column, with the row choosing the word. A
          // vector or scalar is the case of one column.
          out.push_back(eval.Reg(type, reg + static_cast<uint32_t>(c))[static_cast<size_t>(r)]);
        }
      }
    return out;
  }
};

// Builds text such as ivec2(3, -4). A scalar is wrapped as well, as in float(...), which keeps a
// negative argument in parentheses when it is put after another operator.
std::string Constructor(const Shape& s, int n, const std::vector<double>& values) {
  std::string text = TypeName(s, n) + "(";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + Literal(s.kind, values[i]);
  return text + ")";
}

// Compares one component given as a low and a high word; the high words matter just for doubles.
// The order of the tests counts: bools and integers leave before the precision is looked at, and
// kBitExact before any floating-point comparison.
bool Close(Kind kind, Precision precision, uint32_t foldedLo, uint32_t foldedHi, uint32_t runLo, uint32_t runHi) {
  // True is any nonzero word. RefBits writes it as 1, and the test should not depend on which
  // pattern the IL uses.
  if (kind == kB) return (foldedLo != 0) == (runLo != 0);
  if (kind == kI || kind == kU) return foldedLo == runLo;
  // Must come before the == tests below, since a NaN differs from itself and 0.0 equals -0.0.
  // packDouble2x32 builds doubles from random words, so NaN patterns can occur there.
  if (precision == kBitExact) return foldedLo == runLo && foldedHi == runHi;
  if (kind == kD) {
    const double a = std::bit_cast<double>(uint64_t{foldedHi} << 32 | foldedLo);
    const double b = std::bit_cast<double>(uint64_t{runHi} << 32 | runLo);
    // Settles equal infinities, whose difference would be NaN and fail the bounds below. It also
    // accepts zeros of opposite sign.
    if (a == b) return true;
    if (precision == kApprox) return std::fabs(a - b) <= 1e-10 * std::max(std::fabs(a), std::fabs(b)) + 1e-12;
    // Used for kExact doubles as well as kUlps. At a magnitude of 4 the allowed difference is 8 *
    // 2.2e-16 * 4, about 7e-15; the last term only matters next to zero.
    return std::fabs(a - b) <= 8 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a), std::fabs(b)) +
                                   1e-300;
  }
  const float a = std::bit_cast<float>(foldedLo), b = std::bit_cast<float>(runLo);
  // Two NaNs agree whatever their payload. unpackHalf2x16 needs this, because its random input
  // bits can encode a NaN half.
  if (a == b || (std::isnan(a) && std::isnan(b))) return true;
  if (precision == kExact) return false;
  const float scale = std::max(std::fabs(a), std::fabs(b));
  // At a magnitude of 1 this allows about 4.8e-7, which is four times the gap between 1 and the
  // next float.
  if (precision == kUlps) return std::fabs(a - b) <= 4 * std::numeric_limits<float>::epsilon() * scale + 1e-37f;
  // Relative precision of the hardware's transcendental instructions, with
  // an absolute floor near zero.
  return std::fabs(a - b) <= 2e-5f * scale + 2e-6f;
}

// The words a result component of `kind` holds (a double's high word in
// the upper half).
uint64_t RefBits(Kind kind, double x) {
  switch (kind) {
    case kD: return std::bit_cast<uint64_t>(x);
    case kI:
    // U32 wraps negative values into two's complement, so a signed reference result has the same
    // word that the shader holds.
    case kU: return U32(x);
    case kB: return x != 0 ? 1 : 0;
    default: return std::bit_cast<uint32_t>(static_cast<float>(x));
  }
}

// For each row and size, builds two shaders from the same drawn arguments, checks that the folded
// one holds nothing but moves, runs it, and compares its results with either the row's Ref or a
// run of the variable form.
TEST_F(FoldProperty, FoldedEqualsComputed) {
  // The fixed seed gives the same arguments on every run, so a failure can be repeated. A row
  // inserted in the middle changes the draws of every row after it.
  std::mt19937 rng(20261215);
  // All trials of a row and size share one shader, each with its own result r0, r1, r2, so three
  // argument sets cost one translation per form.
  constexpr int kTrials = 3;
  int checked = 0;
  for (const Row& row : Rows()) {
    bool usesSize = row.result.rows == 0;
    for (const Shape& a : row.args) usesSize = usesSize || a.rows == 0;
    // With an 'N' shape in the arguments or the result, n runs from minSize to maxSize. Otherwise
    // the upper end is minSize too and the body runs once.
    for (int n = row.minSize; n <= (usesSize ? row.maxSize : row.minSize); ++n) {
      const std::string resultType = TypeName(row.result, n);
      SCOPED_TRACE(std::string(row.expr) + " over " + TypeName(row.args[0], n));
      std::vector<Trial> trials(kTrials);
      std::string globals, folded, computed;
      for (int t = 0; t < kTrials; ++t) {
        std::vector<std::string> literals, variables;
        for (size_t k = 0; k < row.args.size(); ++k) {
          const Shape& shape = row.args[k];
          std::vector<double> values;
          for (int c = 0; c < Components(shape, n); ++c)
            values.push_back(Random(rng, shape.kind, row.domains[k]));
          trials[static_cast<size_t>(t)].args.push_back(values);
          literals.push_back(Constructor(shape, n, values));
          const std::string var = "a" + std::to_string(t) + "_" + std::to_string(k);
          // The variable starts from the same literal text that the folded form uses, so both
          // forms see identical values. It is not declared const, so expressions over it are not
          // constant expressions.
          computed += "  " + TypeName(shape, n) + " " + var + " = " + literals.back() + ";\n";
          variables.push_back(var);
        }
        const std::string r = "r" + std::to_string(t);
        globals += resultType + " " + r + ";\n";
        folded += "  " + r + " = " + Substitute(row.expr, literals) + ";\n";
        computed += "  " + r + " = " + Substitute(row.expr, variables) + ";\n";
      }
      // Folded: the translation is moves alone.
      TranslateStage foldStage(kStageVertex);
      // Set before translating, and the same on the run stage below, so that doubles are laid out
      // alike in both and Words can read either.
      foldStage.translatorFlags.nativeDoubles = 1;
      if (!Translate400(foldStage, globals, folded)) continue;
      const std::string foldText = Text(foldStage);
      std::istringstream lines(foldText);
      for (std::string line; std::getline(lines, line);) {
        // Cuts the line at the first space or underscore, so a move with a modifier, such as
        // mov_sat, still counts as mov. Without either character the whole line is the opcode.
        const std::string op = line.substr(0, line.find_first_of(" _"));
        const bool move = op == "mov" || op == "dmov";
        // rfind with position 0 tests for a prefix. These are the declarations, header and closing
        // lines that a program has even when it computes nothing.
        const bool frame = line.rfind("dcl", 0) == 0 || line.rfind("il_", 0) == 0 || line == "endmain" ||
                           line == "end" || line.rfind("ret", 0) == 0 || line.empty();
        EXPECT_TRUE(move || frame) << "not folded: " << line << "\n" << folded << foldText;
      }
      IlEvaluator foldEval;
      // Fatal, unlike the checks around it: without the folded values neither of the comparisons
      // below has anything to work on.
      ASSERT_TRUE(foldEval.Run(foldStage.literals, foldStage.instructions)) << foldEval.error << foldText;

      if (row.ref != nullptr) {
        for (int t = 0; t < kTrials; ++t) {
          const std::string r = "r" + std::to_string(t);
          const std::vector<uint32_t> f = Words(foldEval, foldStage, r, row.result, n);
          const std::vector<double> want = row.ref(trials[static_cast<size_t>(t)].args, Components(row.result, n));
          // A double result has two words per component. The check also catches a result that was
          // not found, since Words is then empty while the reference is not.
          ASSERT_EQ(f.size(), want.size() * (row.result.kind == kD ? 2 : 1));
          for (size_t i = 0; i < want.size(); ++i) {
            const uint64_t bits = RefBits(row.result.kind, want[i]);
            const uint32_t fl = row.result.kind == kD ? f[2 * i] : f[i], fh = row.result.kind == kD ? f[2 * i + 1] : 0;
            EXPECT_TRUE(Close(row.result.kind, row.precision, fl, fh, static_cast<uint32_t>(bits),
                              static_cast<uint32_t>(bits >> 32)))
                << "component " << i << ": folded 0x" << std::hex << fh << "'" << fl << " defined 0x" << bits
                << std::dec << "\n" << folded;
          }
          ++checked;
        }
        continue;
      }
      TranslateStage runStage(kStageVertex);
      runStage.translatorFlags.nativeDoubles = 1;
      if (!Translate400(runStage, globals, computed)) continue;
      const std::string runText = Text(runStage);
      IlEvaluator runEval;
      if (!runEval.Run(runStage.literals, runStage.instructions)) {
        // Goes on with the next size instead of ending the test. A new row that lands here because
        // the evaluator lacks an instruction needs a Ref.
        ADD_FAILURE() << "the evaluator does not run it: " << runEval.error << "\n" << runText;
        continue;
      }
      for (int t = 0; t < kTrials; ++t) {
        const std::string r = "r" + std::to_string(t);
        const std::vector<uint32_t> f = Words(foldEval, foldStage, r, row.result, n);
        const std::vector<uint32_t> c = Words(runEval, runStage, r, row.result, n);
        ASSERT_EQ(f.size(), c.size());
        // Two missing results would have equal lengths of zero and pass the check above, so
        // emptiness is tested separately.
        ASSERT_FALSE(f.empty()) << r;
        // Doubles advance two words at a time and pass both to Close. For the other kinds the high
        // words are passed as 0.
        const size_t step = row.result.kind == kD ? 2 : 1;
        for (size_t i = 0; i < f.size(); i += step) {
          const uint32_t fh = step == 2 ? f[i + 1] : 0, ch = step == 2 ? c[i + 1] : 0;
          EXPECT_TRUE(Close(row.result.kind, row.precision, f[i], fh, c[i], ch))
              << "component " << i / step << ": folded 0x" << std::hex << fh << "'" << f[i] << " computed 0x" << ch
              << "'" << c[i] << std::dec << "\n" << folded << runText;
        }
        ++checked;
      }
    }
  }
  // Guards against passing with little tested, since refused rows are skipped. Each row size adds
  // up to three trials, so more than 500 needs at least 167 sizes to get through.
  EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace orv::SCL
