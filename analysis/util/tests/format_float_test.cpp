/*
 * Pins down the text a float is printed as: known values, rounding at few digits, non-finite
 * values, a random comparison with the C library and independence from the locale. The tests go
 * through one helper that supplies the buffer and defaults to 10 significant digits. Positional
 * texts drop trailing zeros but keep one digit after the point, while exponent texts keep their
 * full digit count.
 */
#include "analysis/util/format_float.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace orv {
namespace {

std::string Format(float v, int digits = 10) {
  char buffer[kFormatFloatBufferSize];
  // Prefilled with a visible character, so a result that leans on bytes the formatter did not
  // write would show stray X characters.
  std::memset(buffer, 'X', sizeof(buffer));
  return FormatFloat(v, digits, buffer);
}

TEST(FormatFloatTest, KnownTexts) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.25f, "0.25"},
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {-2.0f, "-2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e10f, "1.000000000e10"},
      {1e-12f, "9.999999960e-13"},  // the float nearest 1e-12
      {1e-12, "9.999999960e-13"},
      {123.5f, "123.5"},
      {1234567936.0f, "1234567936"},  // exactly 10 digits: no point, nothing trimmed
      {0.001f, "0.001000000047"},
      {1.5e-9f, "0.000000001500000013"},  // p = -8: still positional
      {0.0078125f, "0.0078125"},
      {std::numeric_limits<float>::max(), "3.402823466e38"},
      {std::numeric_limits<float>::denorm_min(), "1.401298464e-45"},
      {16777216.0f, "16777216.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.value;
}

TEST(FormatFloatTest, ExponentDigitsAndFewDigits) {
  // The nearest float is about 9.99999996e-13, so three digits round up to the next power of ten.
  EXPECT_EQ(Format(1e-12f, 3), "1.00e-12");
  // Five integer digits do not fit in three, which forces the exponent form; 999 just fits and
  // stays positional.
  EXPECT_EQ(Format(12345.0f, 3), "1.23e4");
  EXPECT_EQ(Format(999.0f, 3), "999");
  EXPECT_EQ(Format(9999.0f, 3), "1.00e4");  // rounding carries into the exponent
  EXPECT_EQ(Format(0.5f, 1), "0.5");
  // With one digit nothing follows the point, yet the point itself is kept.
  EXPECT_EQ(Format(36.0f, 1), "4.e1");
  EXPECT_EQ(Format(25.0f, 1), "2.e1");  // an exact tie rounds to even
  EXPECT_EQ(Format(1.0f, 0), Format(1.0f, 1));  // clamped
  EXPECT_EQ(Format(1.0f, 1000), Format(1.0f, kFormatFloatMaxDigits));
}

TEST(FormatFloatTest, NonFinite) {
  EXPECT_EQ(Format(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(Format(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(Format(std::numeric_limits<float>::quiet_NaN()), "nan");
}

// The printed number equals the correctly rounded 10-digit value, and the
// exponent form is used exactly when the decimal point falls outside.
TEST(FormatFloatTest, AgreesWithCorrectlyRoundedScientific) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns rather than random values reach denormals, both signs and every
    // exponent; infinities and NaNs are skipped below.
    const std::uint32_t b = bits(rng);
    float v;
    std::memcpy(&v, &b, 4);
    if (!std::isfinite(v)) continue;
    char reference[64];
    // One digit before the point and nine after it make the same 10 significant digits as the
    // helper's default.
    std::snprintf(reference, sizeof(reference), "%.9e", static_cast<double>(v));
    const std::string text = Format(v);
    // Comparing parsed values ignores trimmed zeros and the choice of form, which is checked
    // separately.
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(reference, nullptr)) << text << " vs " << reference;
    const int exponent = std::atoi(std::strchr(reference, 'e') + 1);
    // Position of the decimal point relative to the first digit: 123.5 is 1.235e+02, so 3. For
    // 1.5e-9 it is -8, still positional; for 1e10 it is 11, so exponent form.
    const int point = v == 0.0f ? 1 : exponent + 1;
    const bool exponentForm = point < -9 || point > 10;
    ASSERT_EQ(text.find('e') != std::string::npos, exponentForm) << text;
  }
}

TEST(FormatFloatTest, IgnoresTheCLocale) {
  const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
  // Copied into a string because a later setlocale call may overwrite the returned text.
  std::string old = std::setlocale(LC_NUMERIC, nullptr);
  bool set = false;
  for (const char* l : locales) {
    if (std::setlocale(LC_NUMERIC, l) != nullptr) {
      set = true;
      break;
    }
  }
  EXPECT_EQ(Format(0.25f), "0.25");
  EXPECT_EQ(Format(1e10f), "1.000000000e10");
  // Restored before the skip, which returns from the test, so later tests run in the original
  // locale.
  std::setlocale(LC_NUMERIC, old.c_str());
  if (!set) GTEST_SKIP() << "no other locale installed";
}

}  // namespace
}  // namespace orv
