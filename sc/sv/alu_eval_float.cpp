// The IEEE core of the constant evaluator: binary32/binary64 arithmetic in
// integers (so host float modes never change a result), the hardware's NaN,
// zero-sign and legacy rules, and the float conversions.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "sc/sv/alu_eval_tables.h"
#include "sc/sv/alu_evaluator.h"

namespace orv::sc {

namespace {

using O = SCOpcode;
using u128 = unsigned __int128;

struct Fmt {
  int mant;
  int expBits;
  int bias;
};
constexpr Fmt kF16{10, 5, 15};
constexpr Fmt kF32{23, 8, 127};
constexpr Fmt kF64{52, 11, 1023};

int Msb128(u128 x) {
  const uint64_t hi = static_cast<uint64_t>(x >> 64);
  return hi ? 127 - std::countl_zero(hi) : 63 - std::countl_zero(static_cast<uint64_t>(x));
}

u128 ShrJam(u128 x, int n) {
  if (n <= 0) return x;
  if (n >= 128) return x != 0;
  const u128 lost = x & ((static_cast<u128>(1) << n) - 1);
  return (x >> n) | (lost != 0);
}

// A finite value as sign, significand and the weight of its lowest bit.
struct Unpacked {
  bool sign;
  int exp;
  uint64_t sig;
};

Unpacked Unpack(uint64_t bits, const Fmt& f) {
  const int width = 1 + f.expBits + f.mant;
  const bool sign = (bits >> (width - 1)) & 1;
  const uint32_t e = static_cast<uint32_t>(bits >> f.mant) & ((1u << f.expBits) - 1);
  const uint64_t frac = bits & ((1ull << f.mant) - 1);
  if (e == 0) return {sign, 1 - f.bias - f.mant, frac};
  return {sign, static_cast<int>(e) - f.bias - f.mant, frac | (1ull << f.mant)};
}

// Exact a + c of two values (sig may be 0); false when the sum cancels to 0.
bool AddExact(bool aSign, int aExp, u128 aSig, bool cSign, int cExp, u128 cSig, bool* sign, int* exp, u128* sig) {
  if (aSig == 0 && cSig == 0) return false;
  if (aSig == 0) {
    *sign = cSign, *exp = cExp, *sig = cSig;
    return true;
  }
  if (cSig == 0) {
    *sign = aSign, *exp = aExp, *sig = aSig;
    return true;
  }
  constexpr int kTop = 124;
  const int sa = kTop - Msb128(aSig), sc = kTop - Msb128(cSig);
  aSig <<= sa, aExp -= sa;
  cSig <<= sc, cExp -= sc;
  if (aExp < cExp || (aExp == cExp && aSig < cSig)) {
    std::swap(aSign, cSign);
    std::swap(aExp, cExp);
    std::swap(aSig, cSig);
  }
  cSig = ShrJam(cSig, aExp - cExp);
  const u128 s = aSign == cSign ? aSig + cSig : aSig - cSig;
  if (s == 0) return false;
  *sign = aSign, *exp = aExp, *sig = s;
  return true;
}

}  // namespace

// Rounds sig * 2^exp to the format; flushes denormal results unless kept.
static uint64_t RoundPack(SCAluEvaluator& ev, const Fmt& f, int32_t mode, bool keepDenorm, bool sign, int32_t exp,
                          u128 sig) {
  const int width = 1 + f.expBits + f.mant;
  const uint64_t signBit = static_cast<uint64_t>(sign) << (width - 1);
  if (sig == 0) return signBit;
  const int msb = Msb128(sig);
  const int minLsb = 1 - f.bias - f.mant;
  // Exponents far out of range stay far out of range: keep them bounded.
  int shift = std::max(msb - f.mant, minLsb - exp);
  uint64_t q;
  bool roundBit = false, sticky = false;
  if (shift > 0) {
    if (shift >= 128) {
      q = 0;
      sticky = true;
    } else {
      q = static_cast<uint64_t>(sig >> shift);
      roundBit = (sig >> (shift - 1)) & 1;
      sticky = shift > 1 && (sig & ((static_cast<u128>(1) << (shift - 1)) - 1)) != 0;
    }
  } else {
    q = static_cast<uint64_t>(sig << -shift);
  }
  int64_t lsb = static_cast<int64_t>(exp) + shift;
  const bool inexact = roundBit || sticky;
  bool up = false;
  switch (mode) {
    case kEvalRoundNearest: up = roundBit && ((q & 1) || sticky); break;
    case kEvalRoundUp: up = !sign && inexact; break;
    case kEvalRoundDown: up = sign && inexact; break;
    default: break;
  }
  if (up) ++q;
  if (q >> (f.mant + 1)) {
    q >>= 1;
    ++lsb;
  }
  if (inexact) ev.exceptions |= kEvalInexact;
  const int64_t maxField = (1 << f.expBits) - 1;
  int64_t field = (q >> f.mant) ? lsb + f.mant + f.bias : 0;
  if (field >= maxField) {
    ev.exceptions |= kEvalOverflow | kEvalInexact;
    const bool largest = mode == kEvalRoundZero || (mode == kEvalRoundUp && sign) || (mode == kEvalRoundDown && !sign);
    const uint64_t mag = largest ? ((static_cast<uint64_t>(maxField) << f.mant) - 1)
                                 : (static_cast<uint64_t>(maxField) << f.mant);
    return signBit | mag;
  }
  if (field == 0 && q != 0) {
    if (!keepDenorm) {
      ev.exceptions |= kEvalUnderflow | kEvalInexact;
      return signBit;
    }
    if (inexact) ev.exceptions |= kEvalUnderflow;
  }
  return signBit | (static_cast<uint64_t>(field) << f.mant) | (q & ((1ull << f.mant) - 1));
}

uint32_t SCAluEvaluator::RoundPackF32(bool sign, int32_t exp, u128 sig) {
  return static_cast<uint32_t>(RoundPack(*this, kF32, roundF32, keepDenormOutF32, sign, exp, sig));
}
uint64_t SCAluEvaluator::RoundPackF64(bool sign, int32_t exp, u128 sig) {
  return RoundPack(*this, kF64, roundF64, keepDenormOutF64, sign, exp, sig);
}
uint32_t SCAluEvaluator::RoundPackF16(bool sign, int32_t exp, u128 sig) {
  return static_cast<uint32_t>(RoundPack(*this, kF16, roundF32, true, sign, exp, sig));
}

uint32_t SCAluEvaluator::PrepareF32(uint32_t x) {
  if (ExpF32(x) == 0 && FracF32(x)) {
    if (!keepDenormInF32) return x & kF32SignBit;
    exceptions |= kEvalDenormInput;
  }
  if (IsSnanF32(x)) {
    exceptions = kEvalInvalid;
    if (ieeeMode) x |= 0x400000;
  }
  return x;
}

uint64_t SCAluEvaluator::PrepareF64(uint64_t x) {
  if (ExpF64(x) == 0 && FracF64(x)) {
    if (!keepDenormInF64) return x & kF64SignBit;
    exceptions |= kEvalDenormInput;
  }
  if (IsSnanF64(x)) {
    exceptions = kEvalInvalid;
    if (ieeeMode) x |= 1ull << 51;
  }
  return x;
}

uint32_t SCAluEvaluator::FmaF32(uint32_t a, uint32_t b, uint32_t c, bool ieeeProduct) {
  a = PrepareF32(a), b = PrepareF32(b), c = PrepareF32(c);
  bool productZero = false;
  bool productInf = false;
  const bool productSign = ((a ^ b) & kF32SignBit) != 0;
  if (IsNanF32(a)) {
    if (ieeeProduct || !IsZeroF32(b)) return a;
    productZero = true;
  } else if (IsNanF32(b)) {
    if (ieeeProduct || !IsZeroF32(a)) return b;
    productZero = true;
  } else if ((IsInfF32(a) && IsZeroF32(b)) || (IsZeroF32(a) && IsInfF32(b))) {
    if (ieeeProduct) {
      exceptions |= kEvalInvalid;
      return kF32DefaultNan;
    }
    productZero = true;
  } else if (IsInfF32(a) || IsInfF32(b)) {
    productInf = true;
  } else if (IsZeroF32(a) || IsZeroF32(b)) {
    productZero = true;
  }
  if (IsNanF32(c)) return c;
  if (productInf) {
    if (IsInfF32(c) && ((c & kF32SignBit) != 0) != productSign) {
      exceptions |= kEvalInvalid;
      return kF32DefaultNan;
    }
    return (productSign ? kF32SignBit : 0) | kF32Inf;
  }
  if (IsInfF32(c)) return c;
  const Unpacked uc = Unpack(c, kF32);
  bool pSign = false;
  int pExp = 0;
  u128 pSig = 0;
  if (!productZero) {
    const Unpacked ua = Unpack(a, kF32), ub = Unpack(b, kF32);
    pSign = productSign;
    pExp = ua.exp + ub.exp;
    pSig = static_cast<u128>(ua.sig) * ub.sig;
  }
  bool sign;
  int exp;
  u128 sig;
  if (!AddExact(pSign, pExp, pSig, uc.sign, uc.exp, uc.sig, &sign, &exp, &sig)) {
    // An exact zero: the product counts as +0 here; the callers restore signs.
    const bool opposite = pSign != uc.sign;
    if (!opposite) return pSign ? kF32SignBit : 0;
    return ieeeProduct && roundF32 == kEvalRoundDown ? kF32SignBit : 0;
  }
  return RoundPackF32(sign, exp, sig);
}

namespace {

// Classes of f64 operands for the special-case tables.
enum : uint8_t { kNegInf, kNegNorm, kNegDen, kNegZero, kPosZero, kPosDen, kPosNorm, kPosInf, kNan };

uint8_t ClassF64(uint64_t x, bool keepDenorm) {
  const bool neg = x >> 63;
  if (IsNanF64(x)) return kNan;
  if (IsInfF64(x)) return neg ? kNegInf : kPosInf;
  if (IsZeroF64(x)) return neg ? kNegZero : kPosZero;
  if (ExpF64(x) == 0 && !keepDenorm) return neg ? kNegDen : kPosDen;
  return neg ? kNegNorm : kPosNorm;
}

constexpr uint8_t kProductClass[9][9] = {
    {7, 7, 8, 8, 8, 8, 0, 0, 8}, {7, 6, 4, 4, 3, 3, 1, 0, 8}, {8, 4, 4, 4, 3, 3, 3, 8, 8},
    {8, 4, 4, 4, 3, 3, 3, 8, 8}, {8, 3, 3, 3, 4, 4, 4, 8, 8}, {8, 3, 3, 3, 4, 4, 4, 8, 8},
    {0, 1, 3, 3, 4, 4, 6, 7, 8}, {0, 0, 8, 8, 8, 8, 7, 7, 8}, {8, 8, 8, 8, 8, 8, 8, 8, 8},
};
constexpr uint8_t kSumClass[9][9] = {
    {0, 0, 0, 0, 0, 0, 0, 8, 8}, {0, 1, 1, 1, 1, 1, 6, 7, 8}, {0, 1, 3, 3, 4, 4, 1, 7, 8},
    {0, 1, 3, 3, 4, 4, 1, 7, 8}, {0, 1, 4, 4, 4, 4, 1, 7, 8}, {0, 1, 4, 4, 4, 4, 1, 7, 8},
    {0, 1, 1, 1, 1, 1, 6, 7, 8}, {8, 7, 7, 7, 7, 7, 7, 7, 8}, {8, 8, 8, 8, 8, 8, 8, 8, 8},
};

}  // namespace

uint64_t SCAluEvaluator::FmaF64(uint64_t a, uint64_t b, uint64_t c) {
  a = PrepareF64(a), b = PrepareF64(b), c = PrepareF64(c);
  if (IsNanF64(a)) return a;
  if (IsNanF64(b)) return b;
  const uint8_t pc = kProductClass[ClassF64(a, keepDenormInF64)][ClassF64(b, keepDenormInF64)];
  if (pc == kNan) {
    exceptions = kEvalInvalid;
    return kF64DefaultNan;
  }
  if (IsNanF64(c)) return c;
  const uint8_t sc = kSumClass[pc][ClassF64(c, keepDenormInF64)];
  switch (sc) {
    case kNan: exceptions = kEvalInvalid; return kF64DefaultNan;
    case kNegInf: return kF64SignBit | kF64Inf;
    case kPosInf: return kF64Inf;
    case kNegZero: return kF64SignBit;
    case kPosZero: return 0;
    default: break;
  }
  const Unpacked uc = Unpack(c, kF64);
  const bool productSign = ((a ^ b) >> 63) != 0;
  bool pSign = productSign;
  int pExp = 0;
  u128 pSig = 0;
  if (!IsZeroF64(a) && !IsZeroF64(b)) {
    const Unpacked ua = Unpack(a, kF64), ub = Unpack(b, kF64);
    pExp = ua.exp + ub.exp;
    pSig = static_cast<u128>(ua.sig) * ub.sig;
  }
  bool sign;
  int exp;
  u128 sig;
  if (!AddExact(pSign, pExp, pSig, uc.sign, uc.exp, uc.sig, &sign, &exp, &sig))
    return roundF64 == kEvalRoundDown && uc.sign != productSign ? kF64SignBit : 0;
  return RoundPackF64(sign, exp, sig);
}

uint32_t SCAluEvaluator::LdexpF32(uint32_t x, int32_t e) {
  x = PrepareF32(x);
  if (IsNanF32(x) || IsInfF32(x) || IsZeroF32(x)) return x;
  e = std::clamp(e, -1024, 1024);
  const Unpacked u = Unpack(x, kF32);
  return RoundPackF32(u.sign, u.exp + e, u.sig);
}

uint64_t SCAluEvaluator::LdexpF64(uint64_t x, int32_t e) {
  x = PrepareF64(x);
  if (IsNanF64(x) || IsInfF64(x) || IsZeroF64(x)) return x;
  e = std::clamp(e, -4096, 4096);
  const Unpacked u = Unpack(x, kF64);
  return RoundPackF64(u.sign, u.exp + e, u.sig);
}

// floor of a prepared, non-NaN f32, exactly.
uint32_t SCAluEvaluator::FloorF32(uint32_t x) {
  const int e = static_cast<int>(ExpF32(x)) - 127;
  const bool neg = x & kF32SignBit;
  if (e >= 23 || IsZeroF32(x)) return x;
  if (e < 0) return neg ? (kF32SignBit | kF32One) : (x & kF32SignBit);
  const uint32_t fracMask = (1u << (23 - e)) - 1;
  if (!(x & fracMask)) return x;
  const uint32_t t = x & ~fracMask;
  // Away from zero for negatives: one unit of the integer part, carrying into the exponent.
  return neg ? t + (fracMask + 1) : t;
}

namespace {

uint64_t FloorF64(uint64_t x) {
  const int e = static_cast<int>(ExpF64(x)) - 1023;
  const bool neg = x >> 63;
  if (e >= 52 || IsZeroF64(x)) return x;
  if (e < 0) return neg ? (kF64SignBit | kF64One) : (x & kF64SignBit);
  const uint64_t fracMask = (1ull << (52 - e)) - 1;
  if (!(x & fracMask)) return x;
  const uint64_t t = x & ~fracMask;
  return neg ? t + (fracMask + 1) : t;
}

// A zero after input flushing.
bool ZeroIn(const SCAluEvaluator& ev, uint32_t x) { return IsZeroF32(x) || (ExpF32(x) == 0 && !ev.keepDenormInF32); }
bool Neg(uint32_t x) { return x & kF32SignBit; }

uint32_t MulF32(SCAluEvaluator& ev, uint32_t a, uint32_t b) {
  const uint32_t r = ev.FmaF32(a, b, 0, true);
  if (IsZeroF32(r) && (ZeroIn(ev, a) || ZeroIn(ev, b)) && Neg(a) != Neg(b)) return kF32SignBit;
  return r;
}
uint32_t AddF32(SCAluEvaluator& ev, uint32_t a, uint32_t b) {
  const uint32_t r = ev.FmaF32(a, kF32One, b, true);
  if (ZeroIn(ev, a) && ZeroIn(ev, b) && Neg(a) && Neg(b)) return kF32SignBit;
  return r;
}

// Ordered compare of prepared f32 values: -1, 0, 1; 2 when unordered.
int CmpF32(uint32_t a, uint32_t b) {
  if (IsNanF32(a) || IsNanF32(b)) return 2;
  auto key = [](uint32_t x) -> int64_t {
    const int64_t m = x & 0x7FFFFFFF;
    return Neg(x) ? -m : m;
  };
  return key(a) < key(b) ? -1 : (key(a) == key(b) ? 0 : 1);
}
int CmpF64(uint64_t a, uint64_t b) {
  if (IsNanF64(a) || IsNanF64(b)) return 2;
  auto key = [](uint64_t x) -> __int128 {
    const __int128 m = x & ~kF64SignBit;
    return (x >> 63) ? -m : m;
  };
  return key(a) < key(b) ? -1 : (key(a) == key(b) ? 0 : 1);
}

uint32_t MaxMinF32(SCAluEvaluator& ev, uint32_t s0, uint32_t s1, bool isMax) {
  const uint32_t a = ev.PrepareF32(s0), b = ev.PrepareF32(s1);
  const int c = CmpF32(b, a);
  const bool pick0 = isMax ? (c == -1 || (c == 0 && !ev.ieeeMode)) : c == 1;
  if (ev.ieeeMode && IsSnanF32(s0)) return s0 | 0x400000;
  if (ev.ieeeMode && IsSnanF32(s1)) return s1 | 0x400000;
  if (IsNanF32(s1)) return s0;
  if (IsNanF32(s0)) return s1;
  if (Neg(a) != Neg(b)) return (Neg(a) == !isMax) ? s0 : s1;
  return pick0 ? s0 : s1;
}
uint64_t MaxMinF64(SCAluEvaluator& ev, uint64_t s0, uint64_t s1, bool isMax) {
  const uint64_t a = ev.PrepareF64(s0), b = ev.PrepareF64(s1);
  const int c = CmpF64(b, a);
  const bool pick0 = isMax ? (c == -1 || (c == 0 && !ev.ieeeMode)) : c == 1;
  if (ev.ieeeMode && IsSnanF64(s0)) return s0 | (1ull << 51);
  if (ev.ieeeMode && IsSnanF64(s1)) return s1 | (1ull << 51);
  if (IsNanF64(s1)) return s0;
  if (IsNanF64(s0)) return s1;
  if ((a >> 63) != (b >> 63)) return ((a >> 63) == !isMax) ? s0 : s1;
  return pick0 ? s0 : s1;
}

uint32_t FlushIfDenorm(const SCAluEvaluator& ev, uint32_t x) {
  return (ExpF32(x) == 0 && !ev.keepDenormInF32) ? (x & kF32SignBit) : x;
}

bool Max3Min3Med3(SCAluEvaluator& ev, int which) {
  const uint32_t a = S0(ev), b = S1(ev), c = S2(ev);
  const uint32_t mx = MaxMinF32(ev, FlushIfDenorm(ev, MaxMinF32(ev, a, b, true)), c, true);
  const uint32_t mn = MaxMinF32(ev, FlushIfDenorm(ev, MaxMinF32(ev, a, b, false)), c, false);
  if (which == 0) return Set32(ev, mx);
  if (which == 1) return Set32(ev, mn);
  const bool nan = IsNanF32(ev.PrepareF32(a)) || IsNanF32(ev.PrepareF32(b)) || IsNanF32(ev.PrepareF32(c));
  auto pair = [&](uint32_t x, uint32_t y) { return (x == mx && y == mn) || (x == mn && y == mx); };
  if (nan) return Set32(ev, mn);
  if (pair(a, b)) return Set32(ev, c);
  if (pair(a, c)) return Set32(ev, b);
  return Set32(ev, a);
}

bool RndneF32(SCAluEvaluator& ev) {
  ev.keepDenormInF32 = 0;
  const uint32_t x = ev.PrepareF32(S0(ev));
  if (IsNanF32(x)) return Set32(ev, x);
  constexpr uint32_t kHalf = 0x3F000000u, kBelowHalf = 0x3EFFFFFFu;
  uint32_t r = x == kBelowHalf ? 0 : ev.FloorF32(ev.FmaF32(x, kF32One, kHalf, true));
  const uint32_t fl = ev.FloorF32(x);
  const uint32_t f = ev.FmaF32(x, kF32One, fl ^ kF32SignBit, true);
  const uint32_t half = ev.FmaF32(fl, kHalf, 0, true);
  const uint32_t h = IsNanF32(half) ? half : ev.FmaF32(half, kF32One, ev.FloorF32(half) ^ kF32SignBit, true);
  if (IsZeroF32(h) && f == kHalf) r = ev.FmaF32(r, kF32One, kF32SignBit | kF32One, true);
  else if (IsZeroF32(f)) r = x;
  return Set32(ev, (r & ~kF32SignBit) | (x & kF32SignBit));
}

// Float to integer, truncating: sig * 2^(e - sigBits), saturating.
uint32_t ToInt(bool isSigned, bool neg, int e, uint64_t sig, int sigBits) {
  if (e < 0) return 0;  // |x| < 1
  const int limitBits = isSigned ? 31 : 32;
  if (e >= limitBits) {
    // Exactly -2^31 saturates to itself.
    if (isSigned) return neg ? 0x80000000u : 0x7FFFFFFFu;
    return neg ? 0 : 0xFFFFFFFFu;
  }
  const uint64_t mag = e >= sigBits ? sig << (e - sigBits) : sig >> (sigBits - e);
  if (!isSigned) return neg ? 0 : static_cast<uint32_t>(mag);
  return neg ? static_cast<uint32_t>(0 - mag) : static_cast<uint32_t>(mag);
}

uint32_t CvtF32ToInt(SCAluEvaluator& ev, uint32_t x, bool isSigned, uint32_t nanValue) {
  x = ev.PrepareF32(x);
  const bool nan = IsNanF32(x);
  if (IsZeroF32(x) || (!nan && ExpF32(x) == 0)) return 0;
  const bool neg = Neg(x);
  if (IsInfF32(x)) return ToInt(isSigned, neg, 200, 0, 23);
  if (nan) return nanValue;
  return ToInt(isSigned, neg, static_cast<int>(ExpF32(x)) - 127, FracF32(x) | 0x800000u, 23);
}
uint32_t CvtF64ToInt(SCAluEvaluator& ev, uint64_t x, bool isSigned) {
  x = ev.PrepareF64(x);
  if (IsNanF64(x) || IsZeroF64(x) || ExpF64(x) == 0) return 0;
  const bool neg = x >> 63;
  if (IsInfF64(x)) return ToInt(isSigned, neg, 2000, 0, 52);
  return ToInt(isSigned, neg, static_cast<int>(ExpF64(x)) - 1023, FracF64(x) | (1ull << 52), 52);
}
uint32_t NanBySign(uint32_t x) { return Neg(x) ? 0x80000000u : 0x7FFFFFFFu; }

bool DivScale(SCAluEvaluator& ev, bool f64) {
  const uint64_t o0 = f64 ? ev.input.Src64(0) : S0(ev);
  const uint64_t o1 = f64 ? ev.input.Src64(1) : S1(ev);
  const uint64_t s1 = f64 ? ev.PrepareF64(o1) : ev.PrepareF32(S1(ev));
  const uint64_t s2 = f64 ? ev.PrepareF64(ev.input.Src64(2)) : ev.PrepareF32(S2(ev));
  if (!f64) ev.PrepareF32(S0(ev));
  else ev.PrepareF64(o0);
  const int e1 = static_cast<int>(f64 ? ExpF64(s1) : ExpF32(static_cast<uint32_t>(s1)));
  const int e2 = static_cast<int>(f64 ? ExpF64(s2) : ExpF32(static_cast<uint32_t>(s2)));
  const int d = e2 - e1;
  const int far = f64 ? 768 : 96, high = f64 ? 2045 : 253, small = f64 ? 53 : 24, k0 = f64 ? 128 : 64;
  const bool same = o0 == o1;
  int k = 0;
  uint8_t vcc = 0;
  if (d >= far) {
    vcc = 1;
    k = same ? k0 : 0;
  } else if (e1 == 0) {
    k = k0;
  } else if (e1 >= high) {
    if (d <= -far) {
      vcc = 1;
      k = same ? -k0 : 0;
    } else {
      k = -k0;
    }
  } else if (d <= -far) {
    vcc = 1;
    k = same ? 0 : k0;
  } else {
    k = e2 <= small ? k0 : 0;
  }
  ev.result.cond = vcc;
  const bool zero = f64 ? (IsZeroF64(s1) || IsZeroF64(s2))
                        : (IsZeroF32(static_cast<uint32_t>(s1)) || IsZeroF32(static_cast<uint32_t>(s2)));
  if (f64) return Set64(ev, zero ? kF64DefaultNan : ev.LdexpF64(o0, k));
  return Set32(ev, zero ? kF32DefaultNan : ev.LdexpF32(static_cast<uint32_t>(o0), k));
}

bool DivFixupF32(SCAluEvaluator& ev) {
  const uint32_t q = S0(ev), den = ev.PrepareF32(S1(ev)), num = ev.PrepareF32(S2(ev));
  const uint32_t sign = (den ^ num) & kF32SignBit;
  if (IsNanF32(num)) return Set32(ev, num | 0x400000);
  if (IsNanF32(den)) return Set32(ev, den | 0x400000);
  if ((num & 0x7FFFFFFF) == (den & 0x7FFFFFFF) && (IsZeroF32(den) || IsInfF32(den))) {
    ev.exceptions = kEvalInvalid;
    return Set32(ev, kF32DefaultNan);
  }
  if (IsZeroF32(den) || IsInfF32(num)) {
    if (IsZeroF32(den) && !IsInfF32(num)) ev.exceptions = kEvalDivByZero;
    return Set32(ev, sign | kF32Inf);
  }
  if (IsInfF32(den) || IsZeroF32(num)) return Set32(ev, sign);
  const int mode = ev.roundF32;
  if (static_cast<int>(ExpF32(num)) - static_cast<int>(ExpF32(den)) < -150) {
    ev.exceptions |= kEvalUnderflow | kEvalInexact;
    const bool away = ev.keepDenormOutF32 && ((mode == kEvalRoundUp && !sign) || (mode == kEvalRoundDown && sign));
    return Set32(ev, sign | (away ? 1u : 0u));
  }
  if (ExpF32(q) == 0xFF) {
    ev.exceptions |= kEvalOverflow | kEvalInexact;
    const bool largest = mode == kEvalRoundZero || (mode == kEvalRoundUp && sign) || (mode == kEvalRoundDown && !sign);
    return Set32(ev, sign | (largest ? kF32Largest : kF32Inf));
  }
  return Set32(ev, (q & 0x7FFFFFFF) | sign);
}

bool DivFixupF64(SCAluEvaluator& ev) {
  const uint64_t q = ev.input.Src64(0), den = ev.PrepareF64(ev.input.Src64(1)), num = ev.PrepareF64(ev.input.Src64(2));
  const uint64_t sign = (den ^ num) & kF64SignBit;
  constexpr uint64_t kMag = ~kF64SignBit;
  if (IsNanF64(num)) return Set64(ev, num | (1ull << 51));
  if (IsNanF64(den)) return Set64(ev, den | (1ull << 51));
  if ((num & kMag) == (den & kMag) && (IsZeroF64(den) || IsInfF64(den))) {
    ev.exceptions = kEvalInvalid;
    return Set64(ev, kF64DefaultNan);
  }
  if (IsZeroF64(den) || IsInfF64(num)) {
    if (IsZeroF64(den) && !IsInfF64(num)) ev.exceptions = kEvalDivByZero;
    return Set64(ev, sign | kF64Inf);
  }
  if (IsInfF64(den) || IsZeroF64(num)) return Set64(ev, sign);
  const int mode = ev.roundF64;
  if (static_cast<int>(ExpF64(num)) - static_cast<int>(ExpF64(den)) < -1075) {
    ev.exceptions |= kEvalUnderflow | kEvalInexact;
    const bool away = ev.keepDenormOutF64 && ((mode == kEvalRoundUp && !sign) || (mode == kEvalRoundDown && sign));
    return Set64(ev, sign | (away ? 1u : 0u));
  }
  if (ExpF64(q) == 0x7FF) {
    ev.exceptions |= kEvalOverflow | kEvalInexact;
    const bool largest = mode == kEvalRoundZero || (mode == kEvalRoundUp && sign) || (mode == kEvalRoundDown && !sign);
    return Set64(ev, sign | (largest ? kF64Largest : kF64Inf));
  }
  return Set64(ev, (q & kMag) | sign);
}

// The binary fraction of 2/pi, most significant word first.
constexpr uint32_t kTwoOverPi[37] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046,
};

// Bit i of 2/pi's fraction (bit 0 the most significant); past the table 0.
uint64_t TwoOverPiBit(uint64_t i) {
  const uint64_t w = i / 32;
  if (w >= 37) return 0;
  return (kTwoOverPi[w] >> (31 - i % 32)) & 1;
}

bool TrigPreop(SCAluEvaluator& ev) {
  ev.roundF64 = kEvalRoundZero;
  const uint64_t x = ev.PrepareF64(ev.input.Src64(0));
  const int64_t e = ExpF64(x);
  const int64_t c = std::max<int64_t>(e - 1077, 0) + 53 * (S1(ev) & 31);
  uint64_t n = 0;
  for (int64_t i = 0; i < 53; ++i) n = (n << 1) | TwoOverPiBit(static_cast<uint64_t>(c + i));
  const bool big = e >= 1968;
  const int32_t scale = static_cast<int32_t>(big ? 75 - c : -c - 53);
  if (n == 0) return Set64(ev, 0);
  return Set64(ev, ev.RoundPackF64(false, scale, n));
}

uint32_t CvtF32FromF16(SCAluEvaluator& ev, uint32_t h) {
  const uint32_t sign = (h & 0x8000) << 16;
  const uint32_t e = (h >> 10) & 0x1F, frac = h & 0x3FF;
  if (e == 0x1F) {
    if (!frac) return sign | kF32Inf;
    uint32_t f = frac;
    if (!(f & 0x200)) {
      ev.exceptions = kEvalInvalid;
      if (ev.ieeeMode) f |= 0x200;
    }
    return sign | kF32Inf | (f << 13);
  }
  if (e == 0) {
    if (!frac) return sign;
    ev.exceptions |= kEvalDenormInput;
    return ev.RoundPackF32(sign != 0, -24, frac) | sign;
  }
  return sign | ((e + 112) << 23) | (frac << 13);
}

bool NormPack(SCAluEvaluator& ev, bool isSigned) {
  uint32_t r = 0;
  for (int i = 0; i < 2; ++i) {
    const uint32_t x = ev.PrepareF32(ev.input.src[i][0]);
    uint32_t n = 0;
    if (!IsNanF32(x)) {
      float v;
      const uint32_t bits = x;
      std::memcpy(&v, &bits, sizeof v);
      double d = std::clamp(static_cast<double>(v), isSigned ? -1.0 : 0.0, 1.0) * (isSigned ? 32767.0 : 65535.0);
      const double m = std::floor(std::fabs(d) + 0.5);
      const int32_t k = static_cast<int32_t>(d < 0 ? -m : m);
      n = static_cast<uint32_t>(k) & 0xFFFF;
    }
    r |= n << (16 * i);
  }
  return Set32(ev, r);
}

constexpr SCEvalOut F32 = SCEvalOut::F32;
constexpr SCEvalOut F64 = SCEvalOut::F64;
constexpr SCEvalOut I = SCEvalOut::Integer;
constexpr SCEvalModes Own = SCEvalModes::Own;

constexpr SCVecOpRow kFloatRows[] = {
    {O::v_add_f32, [](SCAluEvaluator& ev) { return Set32(ev, AddF32(ev, S0(ev), S1(ev))); }, F32, Own},
    {O::v_mul_f32, [](SCAluEvaluator& ev) { return Set32(ev, MulF32(ev, S0(ev), S1(ev))); }, F32, Own},
    {O::v_mul_legacy_f32, [](SCAluEvaluator& ev) { return Set32(ev, ev.FmaF32(S0(ev), S1(ev), 0, false)); }, F32, Own},
    {O::v_mad_f32, [](SCAluEvaluator& ev) { return Set32(ev, AddF32(ev, MulF32(ev, S0(ev), S1(ev)), S2(ev))); },
     F32, SCEvalModes::FlushAll},
    {O::v_mad_legacy_f32, [](SCAluEvaluator& ev) {
       const uint32_t p = ev.FmaF32(S0(ev), S1(ev), 0, false);
       const uint32_t r = AddF32(ev, p, S2(ev));
       ev.exceptions = 0;
       return Set32(ev, r);
     }, F32, SCEvalModes::FlushAll},
    {O::v_fma_f32, [](SCAluEvaluator& ev) {
       const uint32_t a = S0(ev), b = S1(ev), c = S2(ev);
       const uint32_t r = ev.FmaF32(a, b, c, true);
       const bool zeroProduct = ZeroIn(ev, a) || ZeroIn(ev, b);
       if (IsZeroF32(r) && zeroProduct && !IsNanF32(a) && !IsNanF32(b) && Neg(a) != Neg(b) && ZeroIn(ev, c) && Neg(c))
         return Set32(ev, kF32SignBit);
       return Set32(ev, r);
     }, F32, Own},
    // The scale input is not given to the evaluator.
    {O::v_div_fmas_f32, [](SCAluEvaluator&) { return false; }, F32, Own},
    {O::v_div_fmas_f64, [](SCAluEvaluator&) { return false; }, F64, Own},
    {O::v_add_f64, [](SCAluEvaluator& ev) {
       return Set64(ev, ev.FmaF64(ev.input.Src64(0), kF64One, ev.input.Src64(1)));
     }, F64, Own},
    {O::v_mul_f64, [](SCAluEvaluator& ev) {
       const uint64_t addend = ev.roundF64 == kEvalRoundDown ? 0 : kF64SignBit;
       return Set64(ev, ev.FmaF64(ev.input.Src64(0), ev.input.Src64(1), addend));
     }, F64, Own},
    {O::v_fma_f64, [](SCAluEvaluator& ev) {
       return Set64(ev, ev.FmaF64(ev.input.Src64(0), ev.input.Src64(1), ev.input.Src64(2)));
     }, F64, Own},
    {O::v_max_f32, [](SCAluEvaluator& ev) { return Set32(ev, MaxMinF32(ev, S0(ev), S1(ev), true)); }, F32, Own},
    {O::v_min_f32, [](SCAluEvaluator& ev) { return Set32(ev, MaxMinF32(ev, S0(ev), S1(ev), false)); }, F32, Own},
    {O::v_max_f64, [](SCAluEvaluator& ev) {
       return Set64(ev, MaxMinF64(ev, ev.input.Src64(0), ev.input.Src64(1), true));
     }, F64, Own},
    {O::v_min_f64, [](SCAluEvaluator& ev) {
       return Set64(ev, MaxMinF64(ev, ev.input.Src64(0), ev.input.Src64(1), false));
     }, F64, Own},
    {O::v_max_legacy_f32, [](SCAluEvaluator& ev) {
       const int c = CmpF32(ev.PrepareF32(S1(ev)), ev.PrepareF32(S0(ev)));
       return Set32(ev, (c == -1 || c == 0) ? S0(ev) : S1(ev));
     }, F32, Own},
    {O::v_min_legacy_f32, [](SCAluEvaluator& ev) {
       const int c = CmpF32(ev.PrepareF32(S1(ev)), ev.PrepareF32(S0(ev)));
       return Set32(ev, c == 1 ? S0(ev) : S1(ev));
     }, F32, Own},
    {O::v_max3_f32, [](SCAluEvaluator& ev) { return Max3Min3Med3(ev, 0); }, F32, Own},
    {O::v_min3_f32, [](SCAluEvaluator& ev) { return Max3Min3Med3(ev, 1); }, F32, Own},
    {O::v_med3_f32, [](SCAluEvaluator& ev) { return Max3Min3Med3(ev, 2); }, F32, Own},
    {O::v_floor_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       return Set32(ev, IsNanF32(x) ? x : ev.FloorF32(x));
     }, F32, Own},
    {O::v_ceil_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       return Set32(ev, IsNanF32(x) ? x : ev.FloorF32(x ^ kF32SignBit) ^ kF32SignBit);
     }, F32, Own},
    {O::v_trunc_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       return Set32(ev, IsNanF32(x) ? x : (ev.FloorF32(x & ~kF32SignBit) | (x & kF32SignBit)));
     }, F32, Own},
    {O::v_rndne_f32, RndneF32, F32, Own},
    {O::v_fract_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       if (IsInfF32(x)) {
         ev.exceptions |= kEvalInvalid;
         return Set32(ev, kF32DefaultNan);
       }
       if (IsNanF32(x)) return Set32(ev, x);
       const uint32_t r = ev.FmaF32(x, kF32One, ev.FloorF32(x) ^ kF32SignBit, true);
       return Set32(ev, IsZeroF32(r) ? 0 : r);
     }, F32, Own},
    {O::v_fract_f64, [](SCAluEvaluator& ev) {
       const uint64_t x = ev.PrepareF64(ev.input.Src64(0));
       if (IsInfF64(x)) {
         ev.exceptions |= kEvalInvalid;
         return Set64(ev, kF64DefaultNan);
       }
       if (IsNanF64(x)) return Set64(ev, x);
       if (IsZeroF64(x) || ExpF64(x) >= 1023 + 52) return Set64(ev, 0);
       const Unpacked ux = Unpack(x, kF64), uf = Unpack(FloorF64(x), kF64);
       bool sign;
       int exp;
       u128 sig;
       if (!AddExact(ux.sign, ux.exp, ux.sig, !uf.sign, uf.exp, uf.sig, &sign, &exp, &sig)) return Set64(ev, 0);
       return Set64(ev, ev.RoundPackF64(sign, exp, sig));
     }, F64, Own},
    {O::v_frexp_mant_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       if (IsZeroF32(x) || IsNanF32(x)) return Set32(ev, x);
       if (IsInfF32(x)) {
         ev.exceptions |= kEvalInvalid;
         return Set32(ev, kF32DefaultNan);
       }
       const Unpacked u = Unpack(x, kF32);
       const int s = 23 - (63 - std::countl_zero(u.sig));
       return Set32(ev, (x & kF32SignBit) | (126u << 23) | (static_cast<uint32_t>(u.sig << s) & 0x7FFFFF));
     }, F32, Own},
    {O::v_frexp_mant_f64, [](SCAluEvaluator& ev) {
       const uint64_t x = ev.PrepareF64(ev.input.Src64(0));
       if (IsZeroF64(x) || IsNanF64(x)) return Set64(ev, x);
       if (IsInfF64(x)) {
         ev.exceptions |= kEvalInvalid;
         return Set64(ev, kF64DefaultNan);
       }
       const Unpacked u = Unpack(x, kF64);
       const int s = 52 - (63 - std::countl_zero(u.sig));
       return Set64(ev, (x & kF64SignBit) | (1022ull << 52) | ((u.sig << s) & 0xFFFFFFFFFFFFFull));
     }, F64, Own},
    {O::v_frexp_exp_i32_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       if (IsZeroF32(x)) return Set32(ev, 0);
       if (ExpF32(x) == 0xFF) return Set32(ev, 0xFFFFFFFFu);
       const Unpacked u = Unpack(x, kF32);
       return Set32(ev, static_cast<uint32_t>(u.exp + (63 - std::countl_zero(u.sig)) + 1));
     }, I, Own},
    {O::v_frexp_exp_i32_f64, [](SCAluEvaluator& ev) {
       const uint64_t x = ev.PrepareF64(ev.input.Src64(0));
       if (IsZeroF64(x)) return Set32(ev, 0);
       if (ExpF64(x) == 0x7FF) return Set32(ev, 0xFFFFFFFFu);
       const Unpacked u = Unpack(x, kF64);
       return Set32(ev, static_cast<uint32_t>(u.exp + (63 - std::countl_zero(u.sig)) + 1));
     }, F64, Own},
    {O::v_ldexp_f32, [](SCAluEvaluator& ev) {
       return Set32(ev, ev.LdexpF32(S0(ev), static_cast<int32_t>(S1(ev))));
     }, F32, Own},
    {O::v_ldexp_f64, [](SCAluEvaluator& ev) {
       return Set64(ev, ev.LdexpF64(ev.input.Src64(0), static_cast<int32_t>(S1(ev))));
     }, F64, Own},
    {O::v_mullit_f32, [](SCAluEvaluator& ev) {
       const uint32_t b = ev.PrepareF32(S1(ev)), c = ev.PrepareF32(S2(ev));
       const bool low = b == (kF32SignBit | kF32Largest) || b == (kF32SignBit | kF32Inf) || IsNanF32(b) ||
                        IsNanF32(c) || Neg(c) || IsZeroF32(c);
       if (low) return Set32(ev, kF32SignBit | kF32Largest);
       return Set32(ev, ev.FmaF32(S0(ev), S1(ev), 0, false));
     }, F32, Own},
    {O::v_div_scale_f32, [](SCAluEvaluator& ev) { return DivScale(ev, false); }, F32, Own},
    {O::v_div_scale_f64, [](SCAluEvaluator& ev) { return DivScale(ev, true); }, F64, Own},
    {O::v_div_fixup_f32, DivFixupF32, F32, Own},
    {O::v_div_fixup_f64, DivFixupF64, F64, Own},
    {O::v_trig_preop_f64, TrigPreop, F64, SCEvalModes::NearestOnly},
    // Conversions.
    {O::v_cvt_f32_i32, [](SCAluEvaluator& ev) {
       const uint32_t v = S0(ev);
       const bool neg = v >> 31;
       return Set32(ev, ev.RoundPackF32(neg, 0, neg ? 0u - v : v));
     }, F32, Own},
    {O::v_cvt_f32_u32, [](SCAluEvaluator& ev) { return Set32(ev, ev.RoundPackF32(false, 0, S0(ev))); }, F32, Own},
    {O::v_cvt_f64_i32, [](SCAluEvaluator& ev) {
       const uint32_t v = S0(ev);
       const bool neg = v >> 31;
       return Set64(ev, ev.RoundPackF64(neg, 0, neg ? 0u - v : v));
     }, F64, Own},
    {O::v_cvt_f64_u32, [](SCAluEvaluator& ev) { return Set64(ev, ev.RoundPackF64(false, 0, S0(ev))); }, F64, Own},
    {O::v_cvt_f32_ubyte0, [](SCAluEvaluator& ev) { return Set32(ev, ev.RoundPackF32(false, 0, S0(ev) & 0xFF)); }, F32, Own},
    {O::v_cvt_f32_ubyte1, [](SCAluEvaluator& ev) { return Set32(ev, ev.RoundPackF32(false, 0, (S0(ev) >> 8) & 0xFF)); }, F32, Own},
    {O::v_cvt_f32_ubyte2, [](SCAluEvaluator& ev) { return Set32(ev, ev.RoundPackF32(false, 0, (S0(ev) >> 16) & 0xFF)); }, F32, Own},
    {O::v_cvt_f32_ubyte3, [](SCAluEvaluator& ev) { return Set32(ev, ev.RoundPackF32(false, 0, S0(ev) >> 24)); }, F32, Own},
    {O::v_cvt_off_f32_i4, [](SCAluEvaluator& ev) {
       const uint32_t k = S0(ev) & 0xF;
       const bool neg = k & 8;
       return Set32(ev, ev.RoundPackF32(neg, -4, neg ? 16 - k : k));
     }, F32, Own},
    {O::v_cvt_i32_f32, [](SCAluEvaluator& ev) { return Set32(ev, CvtF32ToInt(ev, S0(ev), true, 0)); }, I, Own},
    {O::v_cvt_u32_f32, [](SCAluEvaluator& ev) { return Set32(ev, CvtF32ToInt(ev, S0(ev), false, 0)); }, I, Own},
    {O::v_cvt_i32_f64, [](SCAluEvaluator& ev) { return Set32(ev, CvtF64ToInt(ev, ev.input.Src64(0), true)); }, F64, Own},
    {O::v_cvt_u32_f64, [](SCAluEvaluator& ev) { return Set32(ev, CvtF64ToInt(ev, ev.input.Src64(0), false)); }, F64, Own},
    {O::v_cvt_flr_i32_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       if (IsNanF32(x)) return Set32(ev, NanBySign(x));
       return Set32(ev, CvtF32ToInt(ev, ev.FloorF32(x), true, 0));
     }, I, Own},
    {O::v_cvt_rpi_i32_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       if (IsNanF32(x)) return Set32(ev, NanBySign(x));
       const bool skip = ExpF32(x) == 150 || x == 0x3EFFFFFFu;
       const uint32_t y = skip ? x : ev.FmaF32(x, kF32One, 0x3F000000u, true);
       return Set32(ev, CvtF32ToInt(ev, ev.FloorF32(y), true, 0));
     }, I, Own},
    {O::v_cvt_f32_f64, [](SCAluEvaluator& ev) {
       const uint64_t raw = ev.input.Src64(0);
       const uint32_t sign = static_cast<uint32_t>(raw >> 32) & kF32SignBit;
       if (IsNanF64(raw)) {
         ev.PrepareF64(raw);
         return Set32(ev, sign | kF32Inf | 0x400000 | static_cast<uint32_t>(FracF64(raw) >> 29));
       }
       const uint64_t x = ev.PrepareF64(raw);
       if (IsInfF64(x)) return Set32(ev, sign | kF32Inf);
       if (IsZeroF64(x)) return Set32(ev, sign);
       const Unpacked u = Unpack(x, kF64);
       return Set32(ev, ev.RoundPackF32(u.sign, u.exp, u.sig));
     }, F32, Own},
    {O::v_cvt_f64_f32, [](SCAluEvaluator& ev) {
       const uint32_t x = ev.PrepareF32(S0(ev));
       const uint64_t sign = static_cast<uint64_t>(x & kF32SignBit) << 32;
       if (IsNanF32(x) || IsInfF32(x)) return Set64(ev, sign | kF64Inf | (static_cast<uint64_t>(FracF32(x)) << 29));
       if (IsZeroF32(x)) return Set64(ev, sign);
       const Unpacked u = Unpack(x, kF32);
       return Set64(ev, ev.RoundPackF64(u.sign, u.exp, u.sig));
     }, F64, Own},
    {O::v_cvt_f32_f16, [](SCAluEvaluator& ev) { return Set32(ev, CvtF32FromF16(ev, S0(ev) & 0xFFFF)); }, F32, Own},
    {O::v_cvt_f16_f32, [](SCAluEvaluator& ev) { return Set32(ev, ev.CvtF16FromF32(S0(ev))); }, SCEvalOut::F16, Own},
    {O::v_cvt_pkrtz_f16_f32, [](SCAluEvaluator& ev) {
       ev.roundF32 = kEvalRoundZero;
       const uint32_t lo = ev.CvtF16FromF32(S0(ev)), hi = ev.CvtF16FromF32(S1(ev));
       return Set32(ev, lo | (hi << 16));
     }, F32, Own},
    {O::v_cvt_pknorm_i16_f32, [](SCAluEvaluator& ev) { return NormPack(ev, true); }, F32, Own},
    {O::v_cvt_pknorm_i16_f32_vop2, [](SCAluEvaluator& ev) { return NormPack(ev, false); }, F32, Own},
};

constexpr SCVecOpTable kFloatVecOps = MakeVecOpTable(kFloatRows);

}  // namespace

uint32_t SCAluEvaluator::CvtF16FromF32(uint32_t x) {
  x = PrepareF32(x);
  const uint32_t sign = (x >> 16) & 0x8000;
  if (IsNanF32(x)) return sign | 0x7C00 | 0x200 | (FracF32(x) >> 13);
  if (IsInfF32(x)) return sign | 0x7C00;
  if (IsZeroF32(x)) return sign;
  const Unpacked u = Unpack(x, kF32);
  return RoundPackF16(u.sign, u.exp, u.sig);
}

const SCVecOpTable& FloatVecOps() { return kFloatVecOps; }

}  // namespace orv::sc
