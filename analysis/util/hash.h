// HashBytes: the byte hash of the value-numbering tables. It is the
// byte-at-a-time lookup3 hash, except that every byte is read as a signed
// 8-bit value, so bytes 0x80..0xFF hash differently from plain lookup3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

std::uint32_t HashBytes(const void* key, std::size_t length, std::uint32_t seed);

}  // namespace orv
