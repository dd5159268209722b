// Reads a fuzz input as little-endian fields. Past the end every read gives
// 0, so a target never needs to check the length before it asks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::fuzz {

struct FuzzReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool Done() const { return at >= size; }
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Half() { return Byte() | Byte() << 8; }
  uint32_t Word() { return Half() | Half() << 16; }
  // One of n choices (n > 0).
  uint32_t Pick(uint32_t n) { return Byte() % n; }
};

}  // namespace orv::fuzz
