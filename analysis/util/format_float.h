// FormatFloat: the float printer of the disassemblers. It rounds to a number
// of significant digits and prints positional text with trailing zeros
// trimmed ("0.25", "1.0") or, for far exponents, "1.000000000e10".
#pragma once

#include <cstddef>

namespace orv {

// Digit counts are clamped to 1..kFormatFloatMaxDigits.
inline constexpr int kFormatFloatMaxDigits = 24;
// Large enough for any result at any digit count.
inline constexpr std::size_t kFormatFloatBufferSize = 64;

// Writes the text of value into buffer (at least kFormatFloatBufferSize
// bytes) and returns buffer. Independent of the C locale.
char* FormatFloat(float value, int digits, char* buffer);

}  // namespace orv
