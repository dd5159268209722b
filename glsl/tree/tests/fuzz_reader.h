// Draws bounded choices from a fuzzer's bytes for the GLSL fuzz targets;
// once the bytes run out every draw is zero, so any input is a full run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::glsl {

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Four bytes, big end first, reduced modulo `bound` (unless it is zero).
  uint32_t Next(uint32_t bound) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (pos_ < size_ ? data_[pos_++] : 0);
    return bound == 0 ? v : v % bound;
  }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace orv::glsl
