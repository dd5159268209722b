#include "analysis/util/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orv {
namespace {

// Plain byte-at-a-time lookup3 (unsigned bytes), written out independently.
#define ROT(x, k) (((x) << (k)) | ((x) >> (32 - (k))))
std::uint32_t PlainLookup3(const void* key, std::size_t length, std::uint32_t initval) {
  std::uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(length) + initval;
  const auto* k = static_cast<const std::uint8_t*>(key);
  while (length > 12) {
    a += k[0] + (static_cast<std::uint32_t>(k[1]) << 8) + (static_cast<std::uint32_t>(k[2]) << 16) +
         (static_cast<std::uint32_t>(k[3]) << 24);
    b += k[4] + (static_cast<std::uint32_t>(k[5]) << 8) + (static_cast<std::uint32_t>(k[6]) << 16) +
         (static_cast<std::uint32_t>(k[7]) << 24);
    c += k[8] + (static_cast<std::uint32_t>(k[9]) << 8) + (static_cast<std::uint32_t>(k[10]) << 16) +
         (static_cast<std::uint32_t>(k[11]) << 24);
    a -= c; a ^= ROT(c, 4); c += b;
    b -= a; b ^= ROT(a, 6); a += c;
    c -= b; c ^= ROT(b, 8); b += a;
    a -= c; a ^= ROT(c, 16); c += b;
    b -= a; b ^= ROT(a, 19); a += c;
    c -= b; c ^= ROT(b, 4); b += a;
    length -= 12;
    k += 12;
  }
  switch (length) {
    case 12: c += static_cast<std::uint32_t>(k[11]) << 24; [[fallthrough]];
    case 11: c += static_cast<std::uint32_t>(k[10]) << 16; [[fallthrough]];
    case 10: c += static_cast<std::uint32_t>(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += static_cast<std::uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<std::uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<std::uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<std::uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<std::uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<std::uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    case 0: return c;
  }
  c ^= b; c -= ROT(b, 14);
  a ^= c; a -= ROT(c, 11);
  b ^= a; b -= ROT(a, 25);
  c ^= b; c -= ROT(b, 16);
  a ^= c; a -= ROT(c, 4);
  b ^= a; b -= ROT(a, 14);
  c ^= b; c -= ROT(b, 24);
  return c;
}
#undef ROT

TEST(HashBytesTest, PublishedValues) {
  EXPECT_EQ(HashBytes("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(HashBytes(nullptr, 0, 0), 0xdeadbeefu);
  EXPECT_EQ(HashBytes("", 0, 0xdeadbeef), 0xbd5b7ddeu);
  const char* text = "Four score and seven years ago";
  ASSERT_EQ(std::strlen(text), 30u);
  EXPECT_EQ(HashBytes(text, 30, 0), 0x17770551u);
  EXPECT_EQ(HashBytes(text, 30, 1), 0xcd628161u);
}

TEST(HashBytesTest, AsciiKeysMatchPlainLookup3AtEveryTailLength) {
  std::string key;
  for (int len = 0; len <= 40; ++len) {
    for (std::uint32_t seed : {0u, 1u, 0x9e3779b9u}) {
      EXPECT_EQ(HashBytes(key.data(), key.size(), seed), PlainLookup3(key.data(), key.size(), seed))
          << "length " << len;
    }
    key.push_back(static_cast<char>('!' + (len * 7) % 90));
  }
}

TEST(HashBytesTest, HighBytesAreSignExtended) {
  // A byte >= 0x80 changes the hash unless it is the top byte of its word,
  // where the sign extension is shifted out.
  for (std::size_t len = 1; len <= 26; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      std::string key(len, 'a');
      key[at] = static_cast<char>(0x80 + at);
      const bool topByte = at % 4 == 3;
      EXPECT_EQ(HashBytes(key.data(), len, 0) == PlainLookup3(key.data(), len, 0), topByte) << len << " " << at;
    }
  }
  // One byte 0xff adds 0xffffffff to the first word: the same as plain
  // lookup3 over four 0xff bytes, with the seed making up the length.
  const unsigned char ff = 0xff;
  const std::uint32_t word = 0xffffffffu;
  EXPECT_EQ(HashBytes(&ff, 1, 0), PlainLookup3(&word, 4, static_cast<std::uint32_t>(-3)));
}

// The signed reading byte by byte: lookup3 over the key with each byte
// widened as a signed char before it is shifted into its word.
std::uint32_t SignedBytesReference(const unsigned char* k, std::size_t length, std::uint32_t seed) {
  unsigned char words[64] = {};
  std::uint32_t sums[16] = {};
  for (std::size_t i = 0; i < length; ++i)
    sums[i / 4] += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(k[i])))
                   << (8 * (i % 4));
  // Plain lookup3 of the word sums, padded to whole words with zeros, reads
  // the same words; the length term is made up through the seed.
  for (std::size_t w = 0; w < 16; ++w)
    for (int b = 0; b < 4; ++b) words[4 * w + b] = static_cast<unsigned char>(sums[w] >> (8 * b));
  const std::size_t padded = (length + 3) / 4 * 4;
  return PlainLookup3(words, padded, seed + static_cast<std::uint32_t>(length - padded));
}

TEST(HashBytesTest, RandomHighBytesMatchTheSignedReading) {
  std::uint32_t x = 12345;
  unsigned char key[40];
  for (int round = 0; round < 200; ++round) {
    for (unsigned char& c : key) {
      x = x * 1103515245u + 12345u;
      c = static_cast<unsigned char>(x >> 16);
    }
    for (std::size_t len = 1; len <= sizeof(key); ++len) {
      ASSERT_EQ(HashBytes(key, len, x), SignedBytesReference(key, len, x)) << "length " << len;
    }
  }
}

}  // namespace
}  // namespace orv
