#include "analysis/util/hash.h"

#include <bit>
#include <cstring>

namespace orv {
namespace {

constexpr std::uint32_t Rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

// The sum of bytes k[0..n) of a 4-byte group, each sign-extended and at its
// little-endian position, read as one word: a byte b >= 0x80 adds b - 0x100,
// so each such byte of the low three takes 0x100 off at its position (the
// top byte's 0x100 << 24 is 0 modulo 2^32).
inline std::uint32_t Group(const unsigned char* k, std::size_t n) {
  std::uint32_t w = 0;
  if (n == 4 && std::endian::native == std::endian::little) {
    std::memcpy(&w, k, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint32_t>(k[i]) << (8 * i);
  }
  return w - ((w & 0x00808080u) << 1);
}

}  // namespace

std::uint32_t HashBytes(const void* key, std::size_t length, std::uint32_t seed) {
  const auto* k = static_cast<const unsigned char*>(key);
  std::uint32_t a = 0xdeadbeefu + static_cast<std::uint32_t>(length) + seed;
  std::uint32_t b = a;
  std::uint32_t c = a;
  while (length > 12) {
    a += Group(k, 4);
    b += Group(k + 4, 4);
    c += Group(k + 8, 4);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  // The tail: bytes 0-3 go to a, 4-7 to b, 8-11 to c.
  a += Group(k, length < 4 ? length : 4);
  if (length > 4) b += Group(k + 4, length < 8 ? length - 4 : 4);
  if (length > 8) c += Group(k + 8, length - 8);
  Final(a, b, c);
  return c;
}

}  // namespace orv
