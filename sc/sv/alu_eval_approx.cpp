// The transcendental units of the constant evaluator. The hardware computes
// them with per-segment cubic tables whose coefficients are not all known
// here, so only what needs no table is folded: the special inputs and the
// exact results (powers of two, integral logarithms and exponents). Every
// other input is declined rather than approximated with made-up
// coefficients; the sine and cosine table paths are declined as well.
#include "sc/sv/alu_eval_tables.h"
#include "sc/sv/alu_evaluator.h"

namespace orv::sc {

namespace {

using O = SCOpcode;
using K = SCApproxKind;

enum ApproxFunction : int { kLog, kExp, kRcpF32, kRsqF32, kSin, kCos, kSqrtF32, kRcpF64, kRsqF64, kSqrtF64 };

struct ApproxShape {
  K kind;
  int32_t n, idx, a, b, c;  // result bits N, index bits n, extra bits
};

// The ten records in construction order.
constexpr ApproxShape kApproxShapes[kApproxFunctionCount] = {
    {K::RcpF32, 26, 5, 0, 0, 0},  {K::RsqF32, 26, 6, 0, 0, 0}, {K::Log, 26, 5, -1, 0, 0},
    {K::Exp, 25, 5, 0, 0, 0},     {K::SqrtF32, 26, 5, 1, 1, 0}, {K::Cos, 26, 5, 0, 0, 0},
    {K::Sin, 26, 5, 0, 0, 0},     {K::RcpF64, 26, 5, 0, 0, 0}, {K::RsqF64, 26, 6, 0, 0, 0},
    {K::SqrtF64, 26, 5, 1, 1, 0},
};

constexpr SCApproxParams MakeParams(const ApproxShape& s) {
  SCApproxParams p{};
  const int32_t N = s.n, n = s.idx;
  const int32_t d = n - N - s.b, e = 2 * n - N - s.c;
  p.kind = s.kind;
  p.resultBits = N;
  p.indexBits = n;
  p.c0Width = N;
  p.c1Width = N + s.a - n;
  bool highIndex = false;  // index starts at bit 23 (24 for sine and cosine)
  switch (s.kind) {
    case K::RcpF32:
    case K::RcpF64:
      p.c2Width = N + s.b - 2 * n, p.c3Width = N + s.c - 3 * n;
      p.s1 = 23 - N - s.a, p.s2 = d + 23, p.s3 = e + 23;
      p.w1 = p.w2 = p.w3 = n;
      break;
    case K::Log:
      p.c2Width = N + s.b - 2 * n - 1, p.c3Width = N + s.c - 3 * n - 2;
      p.s1 = 23 - N - s.a, p.s2 = d + 24, p.s3 = e + 25;
      p.w1 = n, p.w2 = p.w3 = n + 1;
      break;
    case K::Exp:
      p.c2Width = N + s.b - 2 * n - 2, p.c3Width = N + s.c - 3 * n - 4;
      p.s1 = 23 - N - s.a, p.s2 = d + 25, p.s3 = e + 27;
      p.w1 = n, p.w2 = p.w3 = n + 2;
      break;
    case K::SqrtF32:
    case K::SqrtF64:
      p.c2Width = N + s.b - 2 * n - 1, p.c3Width = N + s.c - 3 * n - 1;
      p.s1 = 24 - N - s.a, p.s2 = d + 25, p.s3 = e + 25;
      p.w1 = n, p.w2 = n + 1, p.w3 = n;
      highIndex = true;
      break;
    case K::RsqF32:
    case K::RsqF64:
      p.c2Width = N + s.b - 2 * n + 1, p.c3Width = N + s.c - 3 * n + 2;
      p.s1 = 24 - N - s.a, p.s2 = d + 23, p.s3 = e + 22;
      p.w1 = n, p.w2 = p.w3 = n - 1;
      highIndex = true;
      break;
    case K::Sin:
    case K::Cos:
      p.c1Width -= 1;
      p.c2Width = N + s.b - 2 * n - 1, p.c3Width = N + s.c - 3 * n - 3;
      p.s1 = 25 - N - s.a, p.s2 = d + 25, p.s3 = e + 27;
      p.w1 = 2 * (N + s.a) - n - 41, p.w2 = 2 * (N + s.b - n) - 41, p.w3 = 2 * (N + s.c) - 3 * n - 43;
      highIndex = true;
      break;
  }
  const bool trig = s.kind == K::Sin || s.kind == K::Cos;
  const int32_t bits = trig ? n + 1 : n;
  p.indexShift = highIndex ? 24 - n : 23 - n;
  p.indexMask = ((1u << bits) - 1) << p.indexShift;
  p.lowRangeMask = ~0ull << (40 - N);
  return p;
}

constexpr uint32_t QuietF32(uint32_t x) { return x | 0x400000; }
constexpr uint64_t QuietF64(uint64_t x) { return x | (1ull << 51); }

// What a zero input gives.
enum class ZeroRule : uint8_t { Infinity, Largest, Itself };

// Through the table unit, which answers only where no table is needed.
bool Unit32(SCAluEvaluator& ev, int function, uint32_t x) {
  uint32_t hi = 0, lo = 0;
  if (!ev.Approximate(function, 0, x, &hi, &lo)) return false;
  return Set32(ev, lo);
}

bool Rcp32(SCAluEvaluator& ev, ZeroRule zero) {
  const uint32_t x = ev.PrepareF32(ev.input.src[0][0]);
  const uint32_t sign = x & kF32SignBit;
  if (IsZeroF32(x)) {
    ev.exceptions |= kEvalDivByZero;
    return Set32(ev, zero == ZeroRule::Infinity ? sign | kF32Inf : zero == ZeroRule::Largest ? sign | kF32Largest : x);
  }
  if (IsNanF32(x)) return Set32(ev, QuietF32(x));
  if (IsInfF32(x)) return Set32(ev, sign);
  if (x == kF32One) return Set32(ev, kF32One);
  const uint32_t e = ExpF32(x);
  if (e == 254 || (e == 253 && FracF32(x))) {
    ev.exceptions |= kEvalUnderflow | kEvalInexact;
    return Set32(ev, sign);
  }
  return Unit32(ev, kRcpF32, x);
}

bool Rsq32(SCAluEvaluator& ev, ZeroRule zero) {
  const uint32_t x = ev.PrepareF32(ev.input.src[0][0]);
  const uint32_t sign = x & kF32SignBit;
  if (IsZeroF32(x)) {
    ev.exceptions |= kEvalDivByZero;
    return Set32(ev, zero == ZeroRule::Infinity ? sign | kF32Inf : zero == ZeroRule::Largest ? sign | kF32Largest : x);
  }
  if (IsNanF32(x)) return Set32(ev, QuietF32(x));
  if (sign) {
    ev.exceptions = kEvalInvalid;
    return Set32(ev, kF32DefaultNan);
  }
  if (IsInfF32(x)) return Set32(ev, 0);
  return Unit32(ev, kRsqF32, x);
}

bool Log32(SCAluEvaluator& ev, bool clamp) {
  const uint32_t x = ev.PrepareF32(ev.input.src[0][0]);
  if (IsZeroF32(x)) {
    ev.exceptions |= kEvalDivByZero;
    return Set32(ev, kF32SignBit | (clamp ? kF32Largest : kF32Inf));
  }
  if (IsNanF32(x)) return Set32(ev, QuietF32(x));
  if (x & kF32SignBit) {
    ev.exceptions |= kEvalInvalid;
    return Set32(ev, kF32DefaultNan);
  }
  if (IsInfF32(x)) return Set32(ev, x);
  return Unit32(ev, kLog, x);
}

bool Rcp64(SCAluEvaluator& ev, bool clamp) {
  const uint64_t x = ev.PrepareF64(ev.input.Src64(0));
  const uint64_t sign = x & kF64SignBit;
  uint64_t r;
  if (IsZeroF64(x)) {
    ev.exceptions |= kEvalDivByZero;
    r = sign | kF64Inf;
  } else if (IsNanF64(x)) {
    r = QuietF64(x);
  } else if (IsInfF64(x)) {
    r = sign;
  } else {
    uint32_t hi = 0, lo = 0;
    if (!ev.Approximate(kRcpF64, static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x), &hi, &lo)) return false;
    r = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  if (clamp && IsInfF64(r)) r = (r & kF64SignBit) | kF64Largest;
  return Set64(ev, r);
}

bool Rsq64(SCAluEvaluator& ev, bool clamp) {
  const uint64_t x = ev.PrepareF64(ev.input.Src64(0));
  const uint64_t sign = x & kF64SignBit;
  uint64_t r;
  if (IsZeroF64(x)) {
    ev.exceptions |= kEvalDivByZero;
    r = sign | kF64Inf;
  } else if (IsNanF64(x)) {
    r = QuietF64(x);
  } else if (sign) {
    ev.exceptions = kEvalInvalid;
    r = kF64DefaultNan;
  } else if (IsInfF64(x)) {
    r = 0;
  } else {
    uint32_t hi = 0, lo = 0;
    if (!ev.Approximate(kRsqF64, static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x), &hi, &lo)) return false;
    r = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  if (clamp && IsInfF64(r)) r = (r & kF64SignBit) | kF64Largest;
  return Set64(ev, r);
}

constexpr SCEvalOut F32 = SCEvalOut::F32;
constexpr SCEvalOut F64 = SCEvalOut::F64;
constexpr SCEvalModes Trans = SCEvalModes::TransF32;
constexpr SCEvalModes Nearest = SCEvalModes::NearestOnly;

constexpr SCVecOpRow kApproxRows[] = {
    {O::v_rcp_f32, [](SCAluEvaluator& ev) { return Rcp32(ev, ZeroRule::Infinity); }, F32, Trans},
    {O::v_rcp_clamp_f32, [](SCAluEvaluator& ev) { return Rcp32(ev, ZeroRule::Largest); }, F32, Trans},
    {O::v_rcp_legacy_f32, [](SCAluEvaluator& ev) { return Rcp32(ev, ZeroRule::Itself); }, F32, Trans},
    {O::v_rsq_f32, [](SCAluEvaluator& ev) { return Rsq32(ev, ZeroRule::Infinity); }, F32, Trans},
    {O::v_rsq_clamp_f32, [](SCAluEvaluator& ev) { return Rsq32(ev, ZeroRule::Largest); }, F32, Trans},
    {O::v_rsq_legacy_f32, [](SCAluEvaluator& ev) { return Rsq32(ev, ZeroRule::Itself); }, F32, Trans},
    {O::v_sqrt_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(ev.input.src[0][0]);
       if (IsZeroF32(x)) return Set32(ev, x);
       if (IsNanF32(x)) return Set32(ev, QuietF32(x));
       if (x & kF32SignBit) {
         ev.exceptions = kEvalInvalid;
         return Set32(ev, kF32DefaultNan);
       }
       if (IsInfF32(x)) return Set32(ev, x);
       return Unit32(ev, kSqrtF32, x);
     }, F32, Trans},
    {O::v_log_f32, [](SCAluEvaluator& ev) { return Log32(ev, false); }, F32, Trans},
    {O::v_log_clamp_f32, [](SCAluEvaluator& ev) { return Log32(ev, true); }, F32, Trans},
    {O::v_exp_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(ev.input.src[0][0]);
       if (IsZeroF32(x)) return Set32(ev, kF32One);
       if (IsNanF32(x)) return Set32(ev, QuietF32(x));
       if (IsInfF32(x)) return Set32(ev, (x & kF32SignBit) ? 0 : kF32Inf);
       return Unit32(ev, kExp, x);
     }, F32, Trans},
    {O::v_sin_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(ev.input.src[0][0]);
       if (IsZeroF32(x)) return Set32(ev, x);
       if (IsNanF32(x)) return Set32(ev, QuietF32(x));
       if (IsInfF32(x)) {
         ev.exceptions = kEvalInvalid;
         return Set32(ev, kF32DefaultNan);
       }
       constexpr uint32_t kSmall = 0x39C00000u;  // 0x3p-13
       constexpr uint32_t kTwoPi = 0x40C90FDBu;
       if ((x & ~kF32SignBit) < kSmall) {
         const uint32_t r = ev.FmaF32(x, kTwoPi, kF32SignBit, true);
         ev.exceptions |= kEvalInexact;
         return Set32(ev, r);
       }
       return false;  // the table path's units are not settled
     }, F32, Nearest},
    {O::v_cos_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(ev.input.src[0][0]);
       if (IsNanF32(x)) return Set32(ev, QuietF32(x));
       if (IsInfF32(x)) {
         ev.exceptions = kEvalInvalid;
         return Set32(ev, kF32DefaultNan);
       }
       if (IsZeroF32(x)) return Set32(ev, kF32One);
       return false;  // the table path's units are not settled
     }, F32, Trans},
    {O::v_rcp_f64, [](SCAluEvaluator& ev) { return Rcp64(ev, false); }, F64, Nearest},
    {O::v_rcp_clamp_f64, [](SCAluEvaluator& ev) { return Rcp64(ev, true); }, F64, Nearest},
    {O::v_rsq_f64, [](SCAluEvaluator& ev) { return Rsq64(ev, false); }, F64, Nearest},
    {O::v_rsq_clamp_f64, [](SCAluEvaluator& ev) { return Rsq64(ev, true); }, F64, Nearest},
    {O::v_sqrt_f64, [](SCAluEvaluator& ev) {
       const uint64_t x = ev.PrepareF64(ev.input.Src64(0));
       if (IsZeroF64(x)) return Set64(ev, x);
       if (IsNanF64(x)) return Set64(ev, QuietF64(x));
       if (x & kF64SignBit) {
         ev.exceptions = kEvalInvalid;
         return Set64(ev, kF64DefaultNan);
       }
       if (IsInfF64(x)) return Set64(ev, x);
       uint32_t hi = 0, lo = 0;
       if (!ev.Approximate(kSqrtF64, static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x), &hi, &lo)) return false;
       return Set64(ev, (static_cast<uint64_t>(hi) << 32) | lo);
     }, F64, Nearest},
};

constexpr SCVecOpTable kApproxVecOps = MakeVecOpTable(kApproxRows);

// f64 results of the units: denormals flushed unless kept.
uint64_t FinishF64(SCAluEvaluator& ev, uint64_t r) {
  if (ExpF64(r) == 0 && FracF64(r)) {
    ev.exceptions |= kEvalUnderflow | kEvalInexact;
    if (!ev.keepDenormOutF64) return r & kF64SignBit;
  }
  return r;
}

}  // namespace

const SCVecOpTable& ApproxVecOps() { return kApproxVecOps; }

void SCAluEvaluator::InitApproximations() {
  for (int i = 0; i < kApproxFunctionCount; ++i) approxParams[i] = MakeParams(kApproxShapes[i]);
}

bool SCAluEvaluator::Approximate(int function, uint32_t high, uint32_t low, uint32_t* resultHigh,
                                 uint32_t* resultLow) {
  const uint32_t x = low;
  const uint32_t e = ExpF32(x), m = FracF32(x), sign = x & kF32SignBit;
  const uint64_t x64 = (static_cast<uint64_t>(high) << 32) | low;
  const uint32_t E = ExpF64(x64);
  const uint64_t f = FracF64(x64);
  const uint64_t sign64 = x64 & kF64SignBit;
  auto put64 = [&](uint64_t r) {
    r = FinishF64(*this, r);
    *resultHigh = static_cast<uint32_t>(r >> 32);
    *resultLow = static_cast<uint32_t>(r);
    return true;
  };
  switch (function) {
    case kRcpF32:
      if (m != 0 || e == 0 || e >= 254) return false;
      *resultLow = sign | ((254 - e) << 23);
      return true;
    case kRsqF32:
      if (m != 0 || !(e & 1)) return false;
      *resultLow = ((static_cast<uint32_t>(2 - static_cast<int32_t>(e) - 132) >> 1) & 0xFF) << 23;
      return true;
    case kSqrtF32:
      if (m != 0 || !(e & 1)) return false;
      *resultLow = ((e + 127) >> 1) << 23;
      return true;
    case kLog: {
      if (m != 0 || e == 0) return false;
      const int32_t k = static_cast<int32_t>(e) - 127;
      *resultLow = RoundPackF32(k < 0, 0, static_cast<uint32_t>(k < 0 ? -k : k));
      return true;
    }
    case kExp: {
      if (e >= 134) {
        if (sign) {
          exceptions |= kEvalUnderflow | kEvalInexact;
          *resultLow = 0;
        } else {
          exceptions |= kEvalOverflow | kEvalInexact;
          *resultLow = kF32Inf;
        }
        return true;
      }
      if (e < 104) {
        exceptions |= kEvalInexact;
        *resultLow = kF32One;
        return true;
      }
      // |x| > 126 on the negative side: below the normal range.
      if (sign && (x & ~kF32SignBit) > 0x42FC0000u) {
        exceptions |= kEvalUnderflow | kEvalInexact;
        *resultLow = 0;
        return true;
      }
      if (e < 127) return false;
      const uint32_t sig = m | 0x800000u;
      const uint32_t fracBits = 150 - e;  // e <= 133: at least 17
      if (sig & ((1u << fracBits) - 1)) return false;
      const int32_t k = static_cast<int32_t>(sig >> fracBits) * (sign ? -1 : 1);
      *resultLow = static_cast<uint32_t>(k + 127) << 23;
      return true;
    }
    case kRcpF64:
      if (E == 0) {
        if (f == (1ull << 51)) return put64(sign64 | (2046ull << 52));
        if (!(f >> 50)) {
          exceptions |= kEvalOverflow | kEvalInexact;
          return put64(sign64 | kF64Inf);
        }
        return false;
      }
      if (f != 0 || E >= 2047) return false;
      if (E == 2046) return put64(sign64 | (1ull << 51));
      return put64(sign64 | (static_cast<uint64_t>(2046 - E) << 52));
    case kRsqF64:
      if (f != 0 || !(E & 1) || E >= 2047) return false;
      return put64(static_cast<uint64_t>((2 + 3068 - E) >> 1) << 52);
    case kSqrtF64:
      if (f != 0 || !(E & 1) || E >= 2047) return false;
      return put64(static_cast<uint64_t>((E + 1023) >> 1) << 52);
    default: return false;  // sine and cosine tables
  }
}

}  // namespace orv::sc
