// The chip's extension support: byte k is 1 when the chip supports extension
// k of the front end's extension table. One record per front-end context (the
// GL layer fills it for the context's chip), read while built-in tables are
// made, so two contexts for different chips never see each other's flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orv::glsl {

class ExtensionSupport {
 public:
  static constexpr int kCount = 46;

  bool Supports(int index) const {
    return index >= 0 && index < kCount && flags_[static_cast<size_t>(index)] != 0;
  }
  // Indices outside 0..45 are ignored.
  void Set(int index, bool supported);
  void Clear() { flags_.fill(0); }
  const std::array<uint8_t, kCount>& Bytes() const { return flags_; }
  std::array<uint8_t, kCount>& Bytes() { return flags_; }

 private:
  std::array<uint8_t, kCount> flags_{};
};

}  // namespace orv::glsl
