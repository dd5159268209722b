#include "analysis/util/format_float.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orv {
namespace {

// Digits of |value| rounded to n significant digits, and the position of the
// decimal point relative to them (value = 0.d1d2... x 10^point).
struct Decimal {
  char digits[kFormatFloatMaxDigits + 1];
  int point;
};

Decimal ToDecimal(double magnitude, int n) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::scientific, n - 1);
  *result.ptr = '\0';
  // text is "d.ddde+XX" (or "de+XX" for one digit).
  Decimal d{};
  int count = 0;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits[count++] = *p;
  }
  d.digits[count] = '\0';
  const int exponent = std::atoi(p + 1);
  // Zero prints with its point after the first digit, as one unit.
  d.point = magnitude == 0.0 ? 1 : exponent + 1;
  return d;
}

}  // namespace

char* FormatFloat(float value, int digits, char* buffer) {
  const int n = std::clamp(digits, 1, kFormatFloatMaxDigits);
  char* out = buffer;
  const double v = value;
  if (std::signbit(v)) *out++ = '-';
  if (std::isnan(v) || std::isinf(v)) {
    std::strcpy(out, std::isnan(v) ? "nan" : "inf");
    return buffer;
  }
  const Decimal d = ToDecimal(std::fabs(v), n);
  const int p = d.point;

  if (p < 1 - n || p > n) {
    *out++ = d.digits[0];
    *out++ = '.';
    for (int i = 1; i < n; ++i) *out++ = d.digits[i];
    *out++ = 'e';
    int e = p - 1;
    if (e < 0) {
      *out++ = '-';
      e = -e;
    }
    char exp[16];
    const auto r = std::to_chars(exp, exp + sizeof(exp), e);
    for (const char* q = exp; q != r.ptr; ++q) *out++ = *q;
    *out = '\0';
    return buffer;
  }

  char* point = nullptr;
  if (p <= 0) {
    *out++ = '0';
    point = out;
    *out++ = '.';
    for (int i = 0; i < -p; ++i) *out++ = '0';
    for (int i = 0; i < n; ++i) *out++ = d.digits[i];
  } else {
    for (int i = 0; i < n; ++i) {
      if (i == p) {
        point = out;
        *out++ = '.';
      }
      *out++ = d.digits[i];
    }
  }
  if (point != nullptr) {
    // Trim trailing zeros, keeping one digit after the point.
    while (out > point + 2 && out[-1] == '0') --out;
  }
  *out = '\0';
  return buffer;
}

}  // namespace orv
