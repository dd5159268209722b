// The two fingerprints of the program compile: a lookup2 hash seeded by a
// byte permutation, and the reflected CRC-32 that chains over consecutive
// ranges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::svp {

// 0 for a null pointer or an empty range.
uint32_t svpHashTokens(const void* bytes, size_t length);
// The seed for a null pointer or an empty range.
uint32_t svpCrc32(const void* bytes, size_t length, uint32_t seed);

}  // namespace orv::svp
