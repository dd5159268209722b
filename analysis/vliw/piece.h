// A small stack buffer for building one piece of a disassembly line without
// going through printf on the hot path. Text past 255 characters is cut, as
// the line writer would cut a formatted piece.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::vliw {

class Piece {
 public:
  static constexpr int kMax = 255;

  Piece& Str(std::string_view s) {
    const int n = static_cast<int>(s.size()) < kMax - len_ ? static_cast<int>(s.size()) : kMax - len_;
    std::memcpy(buf_ + len_, s.data(), static_cast<std::size_t>(n));
    len_ += n;
    return *this;
  }
  Piece& Chr(char c) {
    if (len_ < kMax) buf_[len_++] = c;
    return *this;
  }
  Piece& Spaces(int n) {
    while (n-- > 0) Chr(' ');
    return *this;
  }
  // Decimal, right-aligned in width, zero-padded when zeroPad ("%0Nd").
  Piece& Int(std::int64_t v, int width = 0, bool zeroPad = false) {
    char tmp[24];
    int n = 0;
    const bool neg = v < 0;
    std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    const int total = n + (neg ? 1 : 0);
    if (!zeroPad) Spaces(width - total);
    if (neg) Chr('-');
    if (zeroPad) {
      for (int i = total; i < width; ++i) Chr('0');
    }
    while (n > 0) Chr(tmp[--n]);
    return *this;
  }
  // "0x%08X"
  Piece& Hex8(std::uint32_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Str("0x");
    for (int s = 28; s >= 0; s -= 4) Chr(kDigits[(v >> s) & 0xF]);
    return *this;
  }
  // Left-aligned in a field of width ("%-Ns").
  Piece& LeftPad(std::string_view s, int width) {
    Str(s);
    return Spaces(width - static_cast<int>(s.size()));
  }

  std::string_view view() const { return {buf_, static_cast<std::size_t>(len_)}; }
  int size() const { return len_; }

 private:
  char buf_[kMax + 1];
  int len_ = 0;
};

}  // namespace orv::vliw
