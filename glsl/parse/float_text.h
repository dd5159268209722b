// The front end's own decimal-to-binary conversion of floating constants,
// so literal values do not depend on the host C library.
#pragma once

#include <string_view>

namespace orv::glsl {

// Converts a decimal floating text (digits, optional point and fraction,
// optional exponent; also "inf", "infinity" and "nan") in extended
// precision; the caller rounds to float or double.
long double ConvertFloatText(std::string_view text);

}  // namespace orv::glsl
