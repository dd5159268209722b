// The two fingerprints: the CRC against its published check values and its
// chaining, the lookup2 hash's sensitivity to every byte and to the length.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "svp/program/svp_fingerprint.h"

namespace orv::svp {
namespace {

TEST(SvpFingerprint, Crc32CheckValuesAndChaining) {
  EXPECT_EQ(svpCrc32("abc", 3, 0), 0x352441C2u);
  EXPECT_EQ(svpCrc32("123456789", 9, 0), 0xCBF43926u);
  EXPECT_EQ(svpCrc32("123456789", 0, 77), 77u);
  EXPECT_EQ(svpCrc32(nullptr, 9, 77), 77u);
  EXPECT_EQ(svpCrc32("6789", 4, svpCrc32("12345", 5, 0)), 0xCBF43926u);
}

TEST(SvpFingerprint, HashSeesEveryByteAndTheLength) {
  EXPECT_EQ(svpHashTokens(nullptr, 8), 0u);
  EXPECT_EQ(svpHashTokens("abc", 0), 0u);
  // Every length up to three blocks, and every byte of each: flipping one
  // bit changes the hash, and no two lengths of the same bytes collide.
  std::vector<uint8_t> bytes(36);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
  std::set<uint32_t> byLength;
  for (size_t n = 1; n <= bytes.size(); ++n) {
    const uint32_t h = svpHashTokens(bytes.data(), n);
    byLength.insert(h);
    EXPECT_EQ(h, svpHashTokens(bytes.data(), n));
    for (size_t i = 0; i < n; ++i) {
      std::vector<uint8_t> changed(bytes.begin(), bytes.begin() + n);
      changed[i] ^= 0x10;
      EXPECT_NE(svpHashTokens(changed.data(), n), h) << n << " " << i;
    }
  }
  EXPECT_EQ(byLength.size(), bytes.size());
}

TEST(SvpFingerprint, HashSeedsFromTheFirstByteThroughThePermutation) {
  // Two one-byte inputs differ only in the seed word the permutation gives.
  const uint8_t a = 0, b = 14;  // the table maps 14 to 0
  EXPECT_NE(svpHashTokens(&a, 1), svpHashTokens(&b, 1));
}

}  // namespace
}  // namespace orv::svp
