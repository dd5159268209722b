// The exponent/mantissa form double literals take when doubles are emulated.
#pragma once

#include <cstdint>

namespace orv::SCL {

// value = m x 2^e with m holding 31 significant bits (bit 30 the leading
// one, negated for a negative value); the low 22 fraction bits are dropped.
// Zero is not special: its exponent word is -1053.
void SplitDoubleForLiteral(int32_t out[2], double value);

}  // namespace orv::SCL
