#include "analysis/util/hash.h"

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

// Byte i of a 4-byte group, sign-extended, at its little-endian position.
inline std::uint32_t Lane(const unsigned char* k, int i) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(k[i]))) << (8 * (i & 3));
}

}  // namespace

std::uint32_t HashBytes(const void* key, std::size_t length, std::uint32_t seed) {
  const auto* k = static_cast<const unsigned char*>(key);
  std::uint32_t a = 0xdeadbeefu + static_cast<std::uint32_t>(length) + seed;
  std::uint32_t b = a;
  std::uint32_t c = a;
  while (length > 12) {
    for (int i = 0; i < 4; ++i) a += Lane(k, i);
    for (int i = 4; i < 8; ++i) b += Lane(k, i);
    for (int i = 8; i < 12; ++i) c += Lane(k, i);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  // The tail: bytes 0-3 go to a, 4-7 to b, 8-11 to c.
  std::uint32_t* const word[3] = {&a, &b, &c};
  for (std::size_t i = 0; i < length; ++i) *word[i / 4] += Lane(k, static_cast<int>(i));
  Final(a, b, c);
  return c;
}

}  // namespace orv
