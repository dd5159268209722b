/*
 * Turns decimal text into a long double without calling the C library. ConvertFloatText reads
 * sign, digits, fraction and exponent into an integer mantissa, a numerator over a power of ten,
 * and a decimal exponent. It then draws binary digits from the fraction by long division, packs
 * them into a 53-bit double, and only then scales by PowerOfTen in extended precision.
 */
#include "glsl/parse/float_text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orv::glsl {

namespace {

// A value below this limit can still take one more decimal digit: ten times 2^58 plus 9 stays
// under 2^62, so neither the accumulation nor the doubling in nextFractionBit overflows 64 bits.
constexpr uint64_t kAccumulateLimit = (uint64_t{1} << 58) - 1;
// Exponents beyond this scale every non-zero value to zero or infinity.
constexpr int64_t kExponentClamp = 100000;

long double PowerOfTen(int64_t n) {
  long double result = 1.0L, base = 10.0L;
  // Square and multiply: for n = 5 (binary 101) the result picks up 10 and then 10^4.
  for (uint64_t e = static_cast<uint64_t>(n); e; e >>= 1) {
    if (e & 1) result *= base;
    base *= base;
  }
  return result;
}

bool StartsWithWord(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if ((s[i] | 0x20) != word[i]) return false;
  return true;
}

}  // namespace

long double ConvertFloatText(std::string_view s) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skipBlanks();
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  skipBlanks();
  const std::string_view rest = s.substr(i);
  if (StartsWithWord(rest, "inf")) {
    const long double inf = std::numeric_limits<long double>::infinity();
    return negative ? -inf : inf;
  }
  if (StartsWithWord(rest, "nan")) return std::numeric_limits<long double>::quiet_NaN();

  uint64_t mantissa = 0, numerator = 0, denominator = 1;
  int64_t exponent10 = 0;
  bool fractionSeen = false, exponentSeen = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (mantissa < kAccumulateLimit) mantissa = mantissa * 10 + uint64_t(s[i] - '0');
    else if (exponent10 < kExponentClamp) ++exponent10;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      const uint64_t d = uint64_t(s[i] - '0');
      // Leading zeros of a pure fraction move into the exponent and cost no precision: "0.001"
      // becomes 1/10 with exponent10 = -2.
      if (mantissa == 0 && numerator == 0 && d == 0) {
        if (exponent10 > -kExponentClamp) --exponent10;
      } else if (denominator < kAccumulateLimit) {
        numerator = numerator * 10 + d;
        denominator *= 10;
        fractionSeen = true;
      }
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    int64_t e = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      exponentSeen = true;
      if (e < kExponentClamp) e = e * 10 + (s[i] - '0');
    }
    exponent10 += expNegative ? -e : e;
  }

  if (mantissa == 1 && !fractionSeen && !exponentSeen && exponent10 == 0) return negative ? -1.0L : 1.0L;
  // Zero must leave here, since the search for a leading one below would never end on a zero
  // numerator. The sign is dropped, so "-0.0" gives +0.0.
  if (mantissa == 0 && numerator == 0) return 0.0L;

  // Normalise: the top bit of `bits` is the leading one of the value.
  uint64_t bits = mantissa;
  // Chosen so that 1086 - shifts is the biased exponent: mantissa 1 has 63 leading zeros and gives
  // 1023, and 0.5 finds its one on the first bit, giving 64 and 1022.
  int shifts = 0;
  auto nextFractionBit = [&] {
    numerator *= 2;
    if (numerator >= denominator) {
      numerator -= denominator;
      return uint64_t{1};
    }
    return uint64_t{0};
  };
  if (bits == 0) {
    uint64_t bit = nextFractionBit();
    ++shifts;
    while (!bit) {
      bit = nextFractionBit();
      ++shifts;
    }
    bits = 1;
    shifts += 63;
    for (int k = 0; k < 63; ++k) bits = (bits << 1) | nextFractionBit();
  } else {
    const int lead = std::countl_zero(bits);
    shifts = lead;
    for (int k = 0; k < lead; ++k) bits = (bits << 1) | nextFractionBit();
  }

  uint64_t fraction = (bits >> 11) & ((uint64_t{1} << 52) - 1);
  if (bits & (uint64_t{1} << 10)) fraction = (fraction + 1) & ((uint64_t{1} << 52) - 1);
  const int64_t biased = 1086 - shifts;
  double value;
  if (biased > 2047) {
    value = std::numeric_limits<double>::infinity();
  } else if (biased < 0) {
    value = 0.0;
  } else {
    const uint64_t word = (static_cast<uint64_t>(biased) << 52) | fraction;
    std::memcpy(&value, &word, sizeof value);
  }
  long double result = value;
  if (exponent10 > 0) {
    result *= PowerOfTen(exponent10);
  } else if (exponent10 < 0) {
    // Dividing by one power less and then multiplying by 0.1 completes the scale: -3 divides by
    // 100, then takes a tenth.
    result /= PowerOfTen(-(exponent10 + 1));
    result *= 0.1L;
  }
  return negative ? -result : result;
}

}  // namespace orv::glsl
