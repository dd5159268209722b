// Interpreter handlers of the arithmetic, compare, integer, conversion and
// double-precision opcodes. Each computes in double precision and rounds to
// single precision when it stores a lane.
#include <cmath>
#include <cstring>

#include "driver/runtime/svp_interp.h"
#include "driver/runtime/svp_interp_lanes.h"

namespace orv::svp {

using namespace detail;

namespace {

using BitFn = uint32_t (*)(uint32_t a, uint32_t b);
using RelFn = bool (*)(double a, double b);

// Relational operators of the control field; 6 and 7 are no relation.
constexpr RelFn kRelations[8] = {
    [](double a, double b) { return a != b; }, [](double a, double b) { return a == b; },
    [](double a, double b) { return a >= b; }, [](double a, double b) { return a > b; },
    [](double a, double b) { return a <= b; }, [](double a, double b) { return a < b; },
    nullptr, nullptr,
};
// Indexed by bits 6 to 8 of the control field in SvpInterpCmp. Codes 5 to 7 compare against 0.0,
// the same as code 0.
constexpr float kCompareValues[8] = {0.0f, 0.5f, 1.0f, -0.5f, -1.0f, 0.0f, 0.0f, 0.0f};

constexpr uint32_t Mask(bool b) { return b ? 0xFFFFFFFFu : 0u; }

// Rows and terms of mmul by matrix shape.
struct MatrixShape {
  // rows is the number of destination components that get a product, terms the number of vector
  // components summed for each.
  uint32_t rows, terms;
};
// Indexed by control bits 0 to 2. Codes 5 to 7 have zero rows, so the k >= rows test in
// SvpInterpMmul declines their components before any source is read.
constexpr MatrixShape kMatrixShapes[8] = {{4, 4}, {3, 4}, {4, 3}, {3, 3}, {2, 3}, {0, 0}, {0, 0}, {0, 0}};

// Components 0..n-1 of a source, each read once.
void ReadVector(const SvpInterpState& s, const SvpDecodedInst& f, const SvpSourceRecord& src, uint32_t n,
                Lanes out[4]) {
  // Entries of out from n upward are left as they were, so callers may only use the first n. Each
  // read goes through the source's own select and modifiers for component k.
  for (uint32_t k = 0; k < n; ++k) svpReadSource(s, f, src, k, out[k]);
}

// Every computed component receives one shared per-lane value.
template <class Shared>
uint32_t SharedValue(SvpInterpState& s, const uint32_t* tokens, Shared&& shared) {
  // The value is computed on the first callback, because the decoded form is only available there.
  // Later components reuse it, so a destination that overlaps a source cannot change the value
  // halfway through the instruction.
  Lanes value;
  bool done = false;
  return RunComponents(s, tokens, [&](const SvpDecodedInst& f, uint32_t, Lanes out) {
    if (!done) shared(f, value), done = true;
    // Each component gets its own copy. svpWriteResult writes shifted and saturated lanes back
    // into its argument, and handing out the shared array itself would let those changes pile up.
    std::memcpy(out, value, sizeof value);
    return true;
  });
}

// Sums x, y, z, w in that order and broadcasts the result through SharedValue. The order is part
// of the result, since each step rounds.
uint32_t DotProduct(SvpInterpState& s, const uint32_t* tokens, uint32_t terms) {
  return SharedValue(s, tokens, [&](const SvpDecodedInst& f, Lanes value) {
    Lanes a[4], b[4];
    ReadVector(s, f, f.src[0], terms, a);
    ReadVector(s, f, f.src[1], terms, b);
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      float sum = 0.0f;
      // The product is exact in double, but the running sum is cut to single after each term. With
      // products 16777216, 1 and 1 the sum stays 16777216, while a sum kept in double would give
      // 16777218.
      for (uint32_t t = 0; t < terms; ++t) sum = float(double(sum) + AsDouble(a[t][L]) * AsDouble(b[t][L]));
      value[L] = SvpBits(sum);
    }
  });
}

// Takes the square root of the summed squared differences over four components. Without a second
// operand b stays zero and the result is the length of a: (3, 4, 0, 0) gives 5.
uint32_t Distance(SvpInterpState& s, const uint32_t* tokens, bool second) {
  return SharedValue(s, tokens, [&](const SvpDecodedInst& f, Lanes value) {
    Lanes a[4], b[4] = {};
    ReadVector(s, f, f.src[0], 4, a);
    if (second) ReadVector(s, f, f.src[1], 4, b);
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      // Unlike DotProduct, this sum stays in double and is rounded once, when the root is stored.
      double sum = 0.0;
      for (uint32_t t = 0; t < 4; ++t) {
        const double d = AsDouble(a[t][L]) - AsDouble(b[t][L]);
        sum += d * d;
      }
      value[L] = StoreFloat(std::sqrt(sum));
    }
  });
}

using DoubleFn = double (*)(double a, double b, double c);

// Runs fn over whole doubles, so it decodes the instruction itself instead of looping over
// components. SvpWriteDouble then spreads each result over two destination components. A failed
// decode has already set s.failure and ends the run.
uint32_t DoubleLanes(SvpInterpState& s, const uint32_t* tokens, uint32_t sources, DoubleFn fn) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, tokens, &f)) return kSvpEnd;
  // Sources that the opcode does not have stay 0.0, so fn can be called with three arguments in
  // all cases.
  double src[3][kSvpLanes] = {};
  for (uint32_t i = 0; i < sources; ++i) SvpReadDouble(s, f, f.src[i], src[i]);
  double out[kSvpLanes];
  for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = fn(src[0][L], src[1][L], src[2][L]);
  SvpWriteDouble(out, f, s);
  return kSvpNext;
}

// Double compares write component x only, whatever the modes.
uint32_t DoubleCompare(SvpInterpState& s, const uint32_t* tokens, RelFn rel) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, tokens, &f)) return kSvpEnd;
  double a[kSvpLanes], b[kSvpLanes];
  SvpReadDouble(s, f, f.src[0], a);
  SvpReadDouble(s, f, f.src[1], b);
  Lanes out;
  // A NaN on either side makes the ordered relations and equality false and inequality true, as
  // IEEE comparisons do.
  for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = Mask(rel(a[L], b[L]));
  svpWriteResult(out, 0, s, f);
  return kSvpNext;
}

}  // namespace

// ---- Float per-component opcodes -----------------------------------------

uint32_t SvpInterpAbs(SvpInterpState& s, const uint32_t* t) {
  // Works on the bits: only the sign bit is cleared, so -0.0 becomes 0.0 and a NaN keeps its
  // payload.
  return BitLanes<1>(s, t, [](const SvpDecodedInst&, uint32_t a, uint32_t, uint32_t) { return a & 0x7FFFFFFFu; });
}
uint32_t SvpInterpAdd(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<2>(s, t, [](const SvpDecodedInst&, double a, double b, double) { return a + b; });
}
uint32_t SvpInterpSub(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<2>(s, t, [](const SvpDecodedInst&, double a, double b, double) { return a - b; });
}
uint32_t SvpInterpMul(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<2>(s, t, [](const SvpDecodedInst&, double a, double b, double) { return a * b; });
}
// The product of two singles is exact in double, so rounding can only enter at the addition and at
// the final store.
uint32_t SvpInterpMad(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<3>(s, t, [](const SvpDecodedInst&, double a, double b, double c) { return a * b + c; });
}
// The first source is the weight of the second against the third. With a = 0.25, b = 8 and c = 4
// the result is 0.75 * 4 + 0.25 * 8 = 5.
uint32_t SvpInterpLrp(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<3>(s, t, [](const SvpDecodedInst&, double a, double b, double c) { return (1 - a) * c + a * b; });
}
// Returns one operand's bits unchanged. Equal values give a. In constant buffer mode a single NaN
// loses to the other operand; in the other mode any NaN makes the comparison false, which gives b
// even when b is the NaN.
uint32_t SvpInterpMax(SvpInterpState& s, const uint32_t* t) {
  const bool cb = ConstantBufferMode(s);
  return BitLanes<2>(s, t, [cb](const SvpDecodedInst&, uint32_t a, uint32_t b, uint32_t) {
    const float x = SvpFloat(a), y = SvpFloat(b);
    if (cb && std::isnan(x)) return b;
    if (cb && std::isnan(y)) return a;
    return y <= x ? a : b;
  });
}
// Mirrors SvpInterpMax, but equal values give b here, which matters for zeros of different sign.
// Outside constant buffer mode a NaN in either operand also gives b.
uint32_t SvpInterpMin(SvpInterpState& s, const uint32_t* t) {
  const bool cb = ConstantBufferMode(s);
  return BitLanes<2>(s, t, [cb](const SvpDecodedInst&, uint32_t a, uint32_t b, uint32_t) {
    const float x = SvpFloat(a), y = SvpFloat(b);
    if (cb && std::isnan(x)) return b;
    if (cb && std::isnan(y)) return a;
    return y > x ? a : b;
  });
}
// The lower bound b is applied first and the upper bound c second, so c wins when the bounds
// cross. With a = 5, b = 0 and c = 1 the first test keeps 5 and the second gives 1. A NaN in a
// fails both tests and passes through.
uint32_t SvpInterpClamp(SvpInterpState& s, const uint32_t* t) {
  return BitLanes<3>(s, t, [](const SvpDecodedInst&, uint32_t a, uint32_t b, uint32_t c) {
    uint32_t r = a;
    if (SvpFloat(a) < SvpFloat(b)) r = b;
    if (SvpFloat(c) < SvpFloat(r)) r = c;
    return r;
  });
}
uint32_t SvpInterpFloor(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<1>(s, t, [](const SvpDecodedInst&, double a, double, double) { return std::floor(a); });
}
uint32_t SvpInterpCeil(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<1>(s, t, [](const SvpDecodedInst&, double a, double, double) { return std::ceil(a); });
}
// Subtracting the floor makes negative inputs wrap upward: -0.25 gives 0.75. SvpInterpDfrac
// truncates instead and keeps the sign.
uint32_t SvpInterpFrc(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<1>(s, t, [](const SvpDecodedInst&, double a, double, double) { return a - std::floor(a); });
}
// std::fmod gives the remainder the sign of the dividend, so -5.5 by 2 gives -1.5. A zero divisor
// gives NaN.
uint32_t SvpInterpMod(SvpInterpState& s, const uint32_t* t) {
  return FloatLanes<2>(s, t, [](const SvpDecodedInst&, double a, double b, double) { return std::fmod(a, b); });
}
// A divisor of either zero sign is handled apart: 0/0 is NaN in constant buffer mode, and the
// remaining cases take the value ZeroOpValue picks for the instruction. A NaN divisor passes the
// first test and gives NaN.
uint32_t SvpInterpDiv(SvpInterpState& s, const uint32_t* t) {
  const bool cb = ConstantBufferMode(s);
  return FloatLanes<2>(s, t, [cb](const SvpDecodedInst& f, double a, double b, double) -> double {
    if (b != 0.0) return a / b;
    if (cb && a == 0.0) return NAN;
    return ZeroOpValue(f);
  });
}
// Copies bits rather than floats, so integers and comparison masks come through the handler
// without rounding.
uint32_t SvpInterpMov(SvpInterpState& s, const uint32_t* t) {
  return BitLanes<1>(s, t, [](const SvpDecodedInst&, uint32_t a, uint32_t, uint32_t) { return a; });
}
// Control bit 0 adds one half. svpWriteResult floors what goes into an address register, so
// together they round to nearest: 2.5 becomes 3.0 and then 3, and -2.5 becomes -2. Without the
// bit, 2.7 is floored to 2.
uint32_t SvpInterpMova(SvpInterpState& s, const uint32_t* t) {
  return BitLanes<1>(s, t, [](const SvpDecodedInst& f, uint32_t a, uint32_t, uint32_t) {
    return (SvpControl(f) & 1) ? StoreFloat(AsDouble(a) + 0.5) : a;
  });
}
uint32_t SvpInterpSgn(SvpInterpState& s, const uint32_t* t) {
  return BitLanes<1>(s, t, [](const SvpDecodedInst&, uint32_t a, uint32_t, uint32_t) {
    return SvpIsNegativeNonZero(a) ? SvpBits(-1.0f) : (IsZero(a) ? 0u : kOneBits);
  });
}

// Compares the first source with a constant from kCompareValues and picks the second source where
// the relation holds, else the third. Control 0x82 has relation 2 (>=) in bits 0 to 2 and value 2
// (1.0) in bits 6 to 8, so it tests src0 >= 1.0.
uint32_t SvpInterpCmp(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  const RelFn rel = kRelations[SvpControl(f) & 7];
  // Codes 6 and 7 have no function to call. The instruction is skipped without writing its
  // destination, and the run goes on.
  if (!rel) return kSvpNext;
  const double v = kCompareValues[(SvpControl(f) >> 6) & 7];
  return RunDecoded(s, f, [&](const SvpDecodedInst&, uint32_t k, Lanes out) {
    Lanes src[3];
    ReadSources(s, f, k, 3, src);
    // The chosen source is copied as bits, so a value that is not a float survives. A NaN in the
    // first source takes the third source, except with the != relation, which holds for NaN.
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = rel(AsDouble(src[0][L]), v) ? src[1][L] : src[2][L];
    return true;
  });
}

// Uses the same relation codes as SvpInterpCmp, but compares two sources and stores 1.0 or 0.0.
// The decode comes first because the relation must be known before a component runs.
uint32_t SvpInterpSet(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  const RelFn rel = kRelations[SvpControl(f) & 7];
  if (!rel) return kSvpNext;
  return RunDecoded(s, f, [&](const SvpDecodedInst&, uint32_t k, Lanes out) {
    Lanes src[3];
    ReadSources(s, f, k, 2, src);
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = rel(AsDouble(src[0][L]), AsDouble(src[1][L])) ? kOneBits : 0;
    return true;
  });
}

namespace {
// Tried against the opcode by FindOp. The rows yield a bool, and SvpInterpFloatCompare turns it
// into an integer mask.
constexpr OpRow<RelFn> kFloatCompares[] = {
    {"eq", [](double a, double b) { return a == b; }},
    {"ge", [](double a, double b) { return a >= b; }},
    {"lt", [](double a, double b) { return a < b; }},
    {"ne", [](double a, double b) { return a != b; }},
};
}  // namespace

// The all-ones result reads as a NaN when taken for a float. SvpInterpCmov still counts it as
// true, because NaN != 0.0 holds.
uint32_t SvpInterpFloatCompare(SvpInterpState& s, const uint32_t* t) {
  return BitLanes<2>(s, t, [](const SvpDecodedInst& f, uint32_t a, uint32_t b, uint32_t) {
    return Mask(FindOp(kFloatCompares, SvpOpcode(f))(AsDouble(a), AsDouble(b)));
  });
}
uint32_t SvpInterpAnd(SvpInterpState& s, const uint32_t* t) {
  return BitLanes<2>(s, t, [](const SvpDecodedInst&, uint32_t a, uint32_t b, uint32_t) { return a & b; });
}

// ---- Vector opcodes ------------------------------------------------------

uint32_t SvpInterpDp2(SvpInterpState& s, const uint32_t* t) { return DotProduct(s, t, 2); }
uint32_t SvpInterpDp3(SvpInterpState& s, const uint32_t* t) { return DotProduct(s, t, 3); }
uint32_t SvpInterpDp4(SvpInterpState& s, const uint32_t* t) { return DotProduct(s, t, 4); }
uint32_t SvpInterpDist(SvpInterpState& s, const uint32_t* t) { return Distance(s, t, true); }
uint32_t SvpInterpLen(SvpInterpState& s, const uint32_t* t) { return Distance(s, t, false); }

// Scales each component by the reciprocal length, which is computed once and kept as
// single-precision bits. For (3, 4, 0) the sum is 25, the factor 0.2 and the results 0.6, 0.8 and
// 0. The factor and the product are rounded separately.
uint32_t SvpInterpNrm(SvpInterpState& s, const uint32_t* t) {
  Lanes factorBits;
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    if (!done) {
      Lanes v[4];
      // Control bit 2 adds w to the length. Without it, a computed w is still scaled, by the
      // length of x, y and z alone.
      const uint32_t terms = (SvpControl(f) & 4) ? 4 : 3;
      ReadVector(s, f, f.src[0], terms, v);
      for (uint32_t L = 0; L < kSvpLanes; ++L) {
        float sum = 0.0f;
        for (uint32_t n = 0; n < terms; ++n) sum = float(double(sum) + AsDouble(v[n][L]) * AsDouble(v[n][L]));
        // A zero sum would give an infinite factor, so ZeroOpValue stands in for it. Very small
        // inputs get here too: 1e-30 squared is 1e-60, which rounds to 0 in single precision.
        factorBits[L] = sum != 0.0f ? StoreFloat(1.0 / std::sqrt(double(sum))) : SvpBits(ZeroOpValue(f));
      }
      done = true;
    }
    Lanes a;
    svpReadSource(s, f, f.src[0], k, a);
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = StoreFloat(AsDouble(a[L]) * AsDouble(factorBits[L]));
    return true;
  });
}

// Both vectors are read in full before the first result is handed back, because each component
// needs two others and the destination may be one of the sources.
uint32_t SvpInterpCrs(SvpInterpState& s, const uint32_t* t) {
  Lanes a[4], b[4];
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    // The cross product has no w. This test stands before the reads, so a lone w reads nothing.
    if (k == 3) return false;
    if (!done) ReadVector(s, f, f.src[0], 3, a), ReadVector(s, f, f.src[1], 3, b), done = true;
    // Steps cyclically through x, y, z. For k = 2 this gives i = 0 and j = 1, so z is a.x * b.y -
    // a.y * b.x, and (1, 0, 0) with (0, 1, 0) gives z = 1.
    const uint32_t i = (k + 1) % 3, j = (k + 2) % 3;
    for (uint32_t L = 0; L < kSvpLanes; ++L)
      out[L] = StoreFloat(AsDouble(a[i][L]) * AsDouble(b[j][L]) - AsDouble(a[j][L]) * AsDouble(b[i][L]));
    return true;
  });
}

namespace {
// A four-term dot product in the given component order, rounded after each step.
void OrderedDot(const Lanes a[4], const Lanes b[4], const uint32_t order[4], Lanes out) {
  // The order matters because each partial sum is rounded to single. Two orders of the same terms
  // can differ in the last bits.
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    float sum = 0.0f;
    for (uint32_t n = 0; n < 4; ++n) sum = float(double(sum) + AsDouble(a[order[n]][L]) * AsDouble(b[order[n]][L]));
    out[L] = SvpBits(sum);
  }
}
}  // namespace

// Passes the third source through where the dot product of the first two is negative, and flips
// its sign elsewhere. The dot product is taken once over four components and shared.
uint32_t SvpInterpFaceforward(SvpInterpState& s, const uint32_t* t) {
  Lanes dot;
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    if (!done) {
      Lanes a[4], b[4];
      ReadVector(s, f, f.src[0], 4, a);
      ReadVector(s, f, f.src[1], 4, b);
      // Sums w, z, y, x, the reverse of DotProduct. Changing the order can move a sum near zero
      // across it and so flip the result's sign.
      constexpr uint32_t kOrder[4] = {3, 2, 1, 0};
      OrderedDot(a, b, kOrder, dot);
      done = true;
    }
    Lanes c;
    svpReadSource(s, f, f.src[2], k, c);
    // A dot product of zero or NaN fails the test and flips the sign. The XOR touches the sign bit
    // alone, so zeros and NaNs in c are flipped as well.
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = SvpFloat(dot[L]) < 0.0f ? c[L] : c[L] ^ 0x80000000u;
    return true;
  });
}

// Computes a - 2 * dot(a, b) * b per component. With a = (1, -1, 0, 0) and b = (0, 1, 0, 0) the
// dot product is -1, and the result is (1, 1, 0, 0). Both sources are cached, since later
// components still need the original values.
uint32_t SvpInterpReflect(SvpInterpState& s, const uint32_t* t) {
  Lanes a[4], b[4], dot;
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    if (!done) {
      ReadVector(s, f, f.src[0], 4, a);
      ReadVector(s, f, f.src[1], 4, b);
      // Sums x, z, w, y; the rounding of the partial sums depends on this order.
      constexpr uint32_t kOrder[4] = {0, 2, 3, 1};
      OrderedDot(a, b, kOrder, dot);
      done = true;
    }
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      const double twoT = 2.0 * AsDouble(dot[L]);
      double lead = AsDouble(a[k][L]);
      // With control bit 0 set, b need not have unit length: a is scaled by dot(b, b) instead of
      // dividing by it, so the result is scaled by the same factor. With b = (0, 2, 0, 0), the
      // example above gives (4, 4, 0, 0).
      if (SvpControl(f) & 1) {
        const double bw = AsDouble(b[3][L]), bx = AsDouble(b[0][L]), by = AsDouble(b[1][L]), bz = AsDouble(b[2][L]);
        lead *= bw * bw + bx * bx + by * by + bz * bz;
      }
      out[L] = StoreFloat(lead - twoT * AsDouble(b[k][L]));
    }
    return true;
  });
}

// Each destination component is the dot product of the vector with one matrix row. The vector is
// read once; the row is read anew for each component.
uint32_t SvpInterpMmul(SvpInterpState& s, const uint32_t* t) {
  Lanes a[4];
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    const MatrixShape shape = kMatrixShapes[SvpControl(f) & 7];
    if (k >= shape.rows) return false;
    if (!done) ReadVector(s, f, f.src[0], shape.terms, a), done = true;
    SvpSourceRecord row = f.src[1];
    // Rows lie in consecutive registers: with the second source at index 8, component z (k = 2)
    // reads index 10. The change is made on a copy, so the decoded form keeps its base index for
    // the next component.
    row.reg = SvpWithIndex(row.reg, SvpWordIndex(row.reg) + k);
    Lanes m[4];
    ReadVector(s, f, row, shape.terms, m);
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      float sum = 0.0f;
      for (uint32_t n = 0; n < shape.terms; ++n) sum = float(double(sum) + AsDouble(a[n][L]) * AsDouble(m[n][L]));
      out[L] = SvpBits(sum);
    }
    return true;
  });
}

// Builds (1, a.y * b.y, a.z, b.w). With a holding 4 in y and z, and b holding 0.5 in y and w, the
// result is (1, 2, 4, 0.5), that is 1, d, d squared and 1/d for d = 2.
uint32_t SvpInterpDst(SvpInterpState& s, const uint32_t* t) {
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    Lanes a, b;
    if (k == 0) {
      for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = kOneBits;
    } else if (k == 1) {
      svpReadSource(s, f, f.src[0], 1, a);
      svpReadSource(s, f, f.src[1], 1, b);
      for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = StoreFloat(AsDouble(a[L]) * AsDouble(b[L]));
    } else {
      // z and w are plain copies from the first and second source, so nothing is rounded here.
      svpReadSource(s, f, f.src[k == 2 ? 0 : 1], k, out);
    }
    return true;
  });
}

// ---- Integer opcodes -----------------------------------------------------

namespace {
using TernaryFn = uint32_t (*)(uint32_t a, uint32_t b, uint32_t c);

// Rows ignore the second argument, which is there to share BitFn. Negation is an unsigned
// subtraction, so 0x80000000 wraps to itself without signed overflow.
constexpr OpRow<BitFn> kIntUnary[] = {
    {"inot", [](uint32_t a, uint32_t) { return ~a; }},
    {"inegate", [](uint32_t a, uint32_t) { return 0u - a; }},
};
constexpr OpRow<BitFn> kIntBitwise[] = {
    {"ior", [](uint32_t a, uint32_t b) { return a | b; }},
    {"ixor", [](uint32_t a, uint32_t b) { return a ^ b; }},
};
// Addition wraps modulo 2^32. The casts make max and min signed: 0xFFFFFFFF counts as -1 and loses
// to 1 in imax, while umax would keep it.
constexpr OpRow<BitFn> kIntArith[] = {
    {"iadd", [](uint32_t a, uint32_t b) { return a + b; }},
    {"imax", [](uint32_t a, uint32_t b) { return int32_t(a) >= int32_t(b) ? a : b; }},
    {"imin", [](uint32_t a, uint32_t b) { return int32_t(a) <= int32_t(b) ? a : b; }},
};
// Both factors are sign-extended to 64 bits before multiplying, which matters for the high half:
// -1 times 1 has high word 0xFFFFFFFF here and 0 in umul_high.
constexpr OpRow<BitFn> kImul[] = {
    {"imul", [](uint32_t a, uint32_t b) { return uint32_t(uint64_t(int64_t(int32_t(a)) * int32_t(b))); }},
    {"imul_high", [](uint32_t a, uint32_t b) { return uint32_t(uint64_t(int64_t(int32_t(a)) * int32_t(b)) >> 32); }},
};
// Widening a first keeps the full 64-bit product; a 32-bit multiply would lose the high word.
constexpr OpRow<BitFn> kUmul[] = {
    {"umul", [](uint32_t a, uint32_t b) { return uint32_t(uint64_t(a) * b); }},
    {"umul_high", [](uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) * b) >> 32); }},
};
// The i rows with an order compare as signed and the u rows as unsigned: 0xFFFFFFFF is below 0 for
// ilt but not for ult.
constexpr OpRow<BitFn> kIntCompare[] = {
    {"ieq", [](uint32_t a, uint32_t b) { return Mask(a == b); }},
    {"ige", [](uint32_t a, uint32_t b) { return Mask(int32_t(a) >= int32_t(b)); }},
    {"ilt", [](uint32_t a, uint32_t b) { return Mask(int32_t(a) < int32_t(b)); }},
    {"ine", [](uint32_t a, uint32_t b) { return Mask(a != b); }},
    {"ult", [](uint32_t a, uint32_t b) { return Mask(a < b); }},
    {"uge", [](uint32_t a, uint32_t b) { return Mask(a >= b); }},
};
// b is the shift count, already taken modulo 32.
constexpr OpRow<BitFn> kShifts[] = {
    {"ishl", [](uint32_t a, uint32_t n) { return (a << n) | (a & 0x80000000u); }},
    {"ishr", [](uint32_t a, uint32_t n) { return uint32_t(int32_t(a) >> n); }},
    {"ushr", [](uint32_t a, uint32_t n) { return a >> n; }},
};
// Division and remainder by zero are undefined in C++, so both give all ones for a zero divisor.
constexpr OpRow<BitFn> kUintArith[] = {
    {"udiv", [](uint32_t a, uint32_t b) { return b ? a / b : 0xFFFFFFFFu; }},
    {"umod", [](uint32_t a, uint32_t b) { return b ? a % b : 0xFFFFFFFFu; }},
    {"umax", [](uint32_t a, uint32_t b) { return a > b ? a : b; }},
    {"umin", [](uint32_t a, uint32_t b) { return a < b ? a : b; }},
};
constexpr OpRow<BitFn> kFloatToInt[] = {
    {"ftoi", [](uint32_t a, uint32_t) { return SvpFloatToInt(AsDouble(a)); }},
    {"ftou", [](uint32_t a, uint32_t) { return SvpFloatToUint(AsDouble(a)); }},
};
// Integers beyond 24 significant bits are rounded to fit a single: 16777217 becomes 16777216.
constexpr OpRow<BitFn> kIntToFloat[] = {
    {"itof", [](uint32_t a, uint32_t) { return SvpBits(float(int32_t(a))); }},
    {"utof", [](uint32_t a, uint32_t) { return SvpBits(float(a)); }},
};

// Lets one handler serve a whole family of opcodes: the row is looked up by the opcode of the
// decoded form, and N sets how many sources are read.
template <uint32_t N, size_t R>
uint32_t TableLanes(SvpInterpState& s, const uint32_t* t, const OpRow<BitFn> (&rows)[R]) {
  return BitLanes<N>(s, t, [&rows](const SvpDecodedInst& f, uint32_t a, uint32_t b, uint32_t) {
    return FindOp(rows, SvpOpcode(f))(a, b);
  });
}
}  // namespace

uint32_t SvpInterpIntUnary(SvpInterpState& s, const uint32_t* t) { return TableLanes<1>(s, t, kIntUnary); }
uint32_t SvpInterpIntBitwise(SvpInterpState& s, const uint32_t* t) { return TableLanes<2>(s, t, kIntBitwise); }
uint32_t SvpInterpIntArith(SvpInterpState& s, const uint32_t* t) { return TableLanes<2>(s, t, kIntArith); }
uint32_t SvpInterpImul(SvpInterpState& s, const uint32_t* t) { return TableLanes<2>(s, t, kImul); }
uint32_t SvpInterpUmul(SvpInterpState& s, const uint32_t* t) { return TableLanes<2>(s, t, kUmul); }
uint32_t SvpInterpIntCompare(SvpInterpState& s, const uint32_t* t) { return TableLanes<2>(s, t, kIntCompare); }
uint32_t SvpInterpUintArith(SvpInterpState& s, const uint32_t* t) { return TableLanes<2>(s, t, kUintArith); }
uint32_t SvpInterpFloatToInt(SvpInterpState& s, const uint32_t* t) { return TableLanes<1>(s, t, kFloatToInt); }
uint32_t SvpInterpIntToFloat(SvpInterpState& s, const uint32_t* t) { return TableLanes<1>(s, t, kIntToFloat); }

// Unsigned arithmetic keeps the low 32 bits, which are the same for signed and unsigned operands,
// and wraps without undefined behavior.
uint32_t SvpInterpImad(SvpInterpState& s, const uint32_t* t) {
  return BitLanes<3>(s, t, [](const SvpDecodedInst&, uint32_t a, uint32_t b, uint32_t c) { return a * b + c; });
}

// A single count, from lane 0 of the second source's first component, applies to all lanes and
// components. The ishl row keeps the sign bit of its input: 0x80000001 shifted by 1 gives
// 0x80000002.
uint32_t SvpInterpShift(SvpInterpState& s, const uint32_t* t) {
  uint32_t count = 0;
  bool done = false;
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    if (!done) {
      Lanes n;
      svpReadSource(s, f, f.src[1], 0, n);
      // C++ leaves shifts by 32 or more undefined, so the count is reduced here and the kShifts
      // rows rely on it. A count of 33 shifts by 1.
      count = n[0] & 31;
      done = true;
    }
    Lanes a;
    svpReadSource(s, f, f.src[0], k, a);
    const BitFn fn = FindOp(kShifts, SvpOpcode(f));
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = fn(a[L], count);
    return true;
  });
}

// ---- Double precision ----------------------------------------------------

uint32_t SvpInterpDadd(SvpInterpState& s, const uint32_t* t) {
  return DoubleLanes(s, t, 2, [](double a, double b, double) { return a + b; });
}
uint32_t SvpInterpDmul(SvpInterpState& s, const uint32_t* t) {
  return DoubleLanes(s, t, 2, [](double a, double b, double) { return a * b; });
}
// A zero divisor follows IEEE rules here, giving infinity or NaN, with no ZeroOpValue as in
// SvpInterpDiv.
uint32_t SvpInterpDdiv(SvpInterpState& s, const uint32_t* t) {
  return DoubleLanes(s, t, 2, [](double a, double b, double) { return a / b; });
}
uint32_t SvpInterpDmad(SvpInterpState& s, const uint32_t* t) {
  return DoubleLanes(s, t, 3, [](double a, double b, double c) {
    // Volatile stops the compiler from fusing the multiply and the add, which would skip the
    // rounding of the product and could change the last bits.
    const volatile double product = a * b;  // rounded to double before the addition
    return product + c;
  });
}
// Truncation keeps the sign of the input: -1.25 gives -0.25, where SvpInterpFrc would give 0.75.
uint32_t SvpInterpDfrac(SvpInterpState& s, const uint32_t* t) {
  return DoubleLanes(s, t, 1, [](double a, double, double) { return a - std::trunc(a); });
}
// These four handlers index kRelations by position: 0 is !=, 1 is ==, 2 is >= and 5 is <.
// Reordering that table changes them too.
uint32_t SvpInterpDne(SvpInterpState& s, const uint32_t* t) { return DoubleCompare(s, t, kRelations[0]); }
uint32_t SvpInterpDeq(SvpInterpState& s, const uint32_t* t) { return DoubleCompare(s, t, kRelations[1]); }
uint32_t SvpInterpDge(SvpInterpState& s, const uint32_t* t) { return DoubleCompare(s, t, kRelations[2]); }
uint32_t SvpInterpDlt(SvpInterpState& s, const uint32_t* t) { return DoubleCompare(s, t, kRelations[5]); }

// The source pair makes one single per lane, and SharedValue puts it in each computed component.
uint32_t SvpInterpD2f(SvpInterpState& s, const uint32_t* t) {
  return SharedValue(s, t, [&](const SvpDecodedInst& f, Lanes value) {
    double a[kSvpLanes];
    SvpReadDouble(s, f, f.src[0], a);
    for (uint32_t L = 0; L < kSvpLanes; ++L) value[L] = StoreFloat(a[L]);
  });
}

// Reads the first selected component alone. Widening to double is exact, and SvpWriteDouble
// chooses the destination pair.
uint32_t SvpInterpF2d(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  Lanes a;
  svpReadSource(s, f, f.src[0], 0, a);
  double out[kSvpLanes];
  for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = AsDouble(a[L]);
  SvpWriteDouble(out, f, s);
  return kSvpNext;
}

// Splits a double into an integer exponent in y and a fraction in z (low word) and w (high word);
// x is 0. For 8.0 the high word is 0x40200000 with exponent field 1026, so y is 4 and the fraction
// is 0.5.
uint32_t SvpInterpFrexp(SvpInterpState& s, const uint32_t* t) {
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    Lanes lo, hi;
    svpReadSource(s, f, f.src[0], 0, lo);
    svpReadSource(s, f, f.src[0], 1, hi);
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      // The exponent is a two's complement integer, so 0.25 with field 1021 gives 0xFFFFFFFF, or
      // -1. The last entry keeps sign and mantissa and sets the field to 1022, which puts a normal
      // number's magnitude in 0.5 up to 1.
      const uint32_t byComponent[4] = {0, ((hi[L] >> 20) & 0x7FF) - 1022u, lo[L],
                                       (hi[L] & 0x800FFFFFu) | 0x3FE00000u};
      out[L] = byComponent[k];
    }
    return true;
  });
}

// Adds an integer to the exponent field of a double. Low words go to x and z and high words to y
// and w, so either destination pair receives a whole double.
uint32_t SvpInterpLdexp(SvpInterpState& s, const uint32_t* t) {
  return RunComponents(s, t, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    Lanes lo, hi, n;
    svpReadSource(s, f, f.src[0], 0, lo);
    svpReadSource(s, f, f.src[0], 1, hi);
    svpReadSource(s, f, f.src[1], 0, n);
    for (uint32_t L = 0; L < kSvpLanes; ++L) {
      // The sum is taken in 64 bits so that a large n cannot overflow. For 8.0 and n = 1 the field
      // goes from 1026 to 1027, which is 16.0.
      const int64_t m = int64_t((hi[L] >> 20) & 0x7FF) + int32_t(n[L]);
      if (k == 1 || k == 3) {
        // Only fields 1 to 2046 denote normal numbers. Below that the result is a zero with the
        // source's sign, so no denormal is made.
        if (m > 0 && m < 2047) out[L] = (hi[L] & 0x800FFFFFu) | (uint32_t(m) << 20);
        else if (m >= 2047) out[L] = (hi[L] & 0xFFF80000u) | 0x7FF80000u;
        else out[L] = hi[L] & 0x80000000u;
      } else {
        // The same range test as for the high word, so the two halves agree: outside the range the
        // low word is 0.
        out[L] = (m >= 1 && m <= 2046) ? lo[L] : 0;
      }
    }
    return true;
  });
}

// ---- Conditional moves ---------------------------------------------------

namespace {
// Selects per lane by comparing the condition as a float. Either zero takes the alternative; a NaN
// takes the value, and so does the all-ones mask of the compare opcodes.
uint32_t SvpInterpCmov(SvpInterpState& s, const SvpDecodedInst& f, const SvpSourceRecord& cond,
                       const SvpSourceRecord& value, const SvpSourceRecord& alternative) {
  return RunDecoded(s, f, [&](const SvpDecodedInst&, uint32_t k, Lanes out) {
    Lanes c, v, a;
    svpReadSource(s, f, cond, k, c);
    svpReadSource(s, f, value, k, v);
    svpReadSource(s, f, alternative, k, a);
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = SvpFloat(c[L]) != 0.0f ? v[L] : a[L];
    return true;
  });
}
}  // namespace

// With two sources, lanes whose condition is zero must keep the destination. It is read back as
// the alternative, so the ordinary select and write path can be used.
uint32_t SvpInterpCmovOp(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  // The alternative is the destination as it stands: x, y, z, w, no modifiers.
  SvpSourceRecord old;
  old.reg = f.destination & 0x3FFFFF;
  // Component k has its select at bit 4k + 2 and its negate flag at bit 4k + 5, so this is the
  // identity order with no negation.
  old.modifiers = (0u << 2) | (1u << 6) | (2u << 10) | (3u << 14);
  return SvpInterpCmov(s, f, f.src[0], f.src[1], old);
}

// Here the instruction brings its own alternative as the third source, and the old destination
// plays no part.
uint32_t SvpInterpCmovLogical(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  return SvpInterpCmov(s, f, f.src[0], f.src[1], f.src[2]);
}

}  // namespace orv::svp
