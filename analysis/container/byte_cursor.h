// A bounded read position over untrusted bytes: every take checks the
// remaining length first, so the container reader never reads past its input.
#pragma once

#include "analysis/container/container_format.h"

#include <cstdint>
#include <cstring>

namespace orv::container {

class ByteCursor {
 public:
  ByteCursor(const std::uint8_t* begin, std::uint64_t length) : p_(begin), end_(begin + length) {}

  std::uint64_t Remaining() const { return static_cast<std::uint64_t>(end_ - p_); }
  const std::uint8_t* Position() const { return p_; }

  // Hands out the next n bytes; false (position unchanged) when fewer remain.
  bool Take(std::uint64_t n, const std::uint8_t*& out) {
    if (n > Remaining()) return false;
    out = p_;
    p_ += n;
    return true;
  }
  bool Skip(std::uint64_t n) {
    const std::uint8_t* ignored = nullptr;
    return Take(n, ignored);
  }
  bool U8(std::uint8_t& value) {
    const std::uint8_t* at = nullptr;
    if (!Take(1, at)) return false;
    value = *at;
    return true;
  }
  bool U32(std::uint32_t& value) {
    const std::uint8_t* at = nullptr;
    if (!Take(4, at)) return false;
    value = LoadU32(at);
    return true;
  }
  // Skips a NUL-terminated text; false when no NUL is left.
  bool SkipCString() {
    if (Remaining() == 0) return false;
    const void* nul = std::memchr(p_, 0, static_cast<std::size_t>(Remaining()));
    if (nul == nullptr) return false;
    p_ = static_cast<const std::uint8_t*>(nul) + 1;
    return true;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace orv::container
