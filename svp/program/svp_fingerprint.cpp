/*
 * Computes two 32-bit fingerprints of a byte range. The hash takes 12-byte blocks into three
 * words, mixes them after each block and folds the tail and the length into a last mix. The CRC
 * runs byte by byte through a table built at compile time. Neither keeps state between calls.
 */
#include "svp/program/svp_fingerprint.h"

#include <array>

namespace orv::svp {

namespace {

// Indexed by the first byte of the range to give the hash its starting c, so changing an entry
// changes the hashes of ranges that begin with that byte.
constexpr uint8_t kSeedPermutation[256] = {
    251, 175, 119, 215, 81,  14,  79,  191, 103, 49,  181, 143, 186, 157, 0,   232,  //
    31,  32,  55,  60,  152, 58,  17,  237, 174, 70,  160, 144, 220, 90,  57,  223,  //
    59,  3,   18,  140, 111, 166, 203, 196, 134, 243, 124, 95,  222, 179, 197, 65,   //
    180, 48,  36,  15,  107, 46,  233, 130, 165, 30,  123, 161, 209, 23,  97,  16,   //
    40,  91,  219, 61,  100, 10,  210, 109, 250, 127, 22,  138, 29,  108, 244, 67,   //
    207, 9,   178, 204, 74,  98,  126, 249, 167, 116, 34,  77,  193, 200, 121, 5,    //
    20,  113, 71,  35,  128, 13,  182, 94,  25,  226, 227, 199, 75,  27,  41,  245,  //
    230, 224, 43,  225, 177, 26,  155, 150, 212, 142, 218, 115, 241, 73,  88,  105,  //
    39,  114, 62,  255, 192, 201, 145, 214, 168, 158, 221, 148, 154, 122, 12,  84,   //
    82,  163, 44,  139, 228, 236, 205, 242, 217, 11,  187, 146, 159, 64,  86,  239,  //
    195, 42,  106, 198, 118, 112, 184, 172, 87,  2,   173, 117, 176, 229, 247, 253,  //
    137, 185, 99,  164, 102, 147, 45,  66,  231, 52,  141, 211, 194, 206, 246, 238,  //
    56,  110, 78,  248, 63,  240, 189, 93,  92,  51,  53,  183, 19,  171, 72,  50,   //
    33,  104, 101, 69,  8,   252, 83,  120, 76,  135, 85,  54,  202, 125, 188, 213,  //
    96,  235, 136, 208, 162, 129, 190, 132, 156, 38,  47,  1,   7,   254, 24,  4,    //
    216, 131, 89,  21,  28,  133, 37,  153, 149, 80,  170, 68,  6,   169, 234, 151,  //
};

constexpr std::array<uint32_t, 256> BuildCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Each step shifts out the low bit and applies the reflected polynomial if it was set: 128
    // reaches 1 after seven shifts, and the eighth gives t[128] = 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = BuildCrcTable();

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

inline uint32_t Word(const uint8_t* p) {
  // Builds the word from single bytes, so neither alignment nor host byte order matters: 01 02 03
  // 04 gives 0x04030201.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t svpHashTokens(const void* bytes, size_t length) {
  if (!bytes || length == 0) return 0;
  const auto* k = static_cast<const uint8_t*>(bytes);
  uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = kSeedPermutation[k[0]];
  size_t left = length;
  for (; left >= 12; left -= 12, k += 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    Mix(a, b, c);
  }
  // The length takes the low byte of c, which is why tail bytes 8 to 10 start at bit 8 there. For
  // 13 bytes, one block is mixed, c gains 13 and the last byte goes into a.
  c += static_cast<uint32_t>(length);
  for (size_t i = left; i-- > 0;) {
    const uint32_t byte = k[i];
    if (i >= 8)
      c += byte << (8 * (i - 7));
    else if (i >= 4)
      b += byte << (8 * (i - 4));
    else
      a += byte << (8 * i);
  }
  Mix(a, b, c);
  return c;
}

uint32_t svpCrc32(const void* bytes, size_t length, uint32_t seed) {
  if (!bytes || length == 0) return seed;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Undoes the final inversion of an earlier call, so passing that result as the seed continues
  // the same CRC. With seed 0 the ASCII digits 1 to 9 give 0xCBF43926.
  uint32_t crc = ~seed;
  for (size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace orv::svp
