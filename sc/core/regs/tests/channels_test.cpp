/*
 * Checks the packed channel helpers against hand-worked values, 2000 swizzle pairs from a fixed
 * seed and the sixteen possible flag sets. Three encodings are in play, with one byte per channel.
 * In a swizzle, 0 to 3 select a source channel and 4 reads nothing; in a write mask, 0 means
 * written, 1 masked, and 2 or 3 a constant kept in that channel; in a flag set, 1 means yes. Masks
 * and flags thus have opposite senses, and the compiler cannot tell them apart, since they are
 * plain uint32_t.
 */
#include "sc/core/regs/channels.h"

#include <gtest/gtest.h>

#include <random>

namespace orv::sc {
namespace {

// x goes into the lowest byte, so W(1, 0, 2, 0) equals 0x00020001.
constexpr uint32_t W(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return PackChannels(x, y, z, w); }

TEST(Channels, Packing) {
  EXPECT_EQ(W(0, 1, 2, 3), kIdentitySwizzle);
  EXPECT_EQ(W(4, 4, 4, 4), kSwizzleNone);
  EXPECT_EQ(W(0, 1, 1, 1), kWriteX);
  EXPECT_EQ(W(1, 1, 1, 0), kWriteW);
}

// The second swizzle picks positions of the first. In the first line x selects 2, and position z
// of (3, 2, 1, 0) holds 1, so x becomes 1.
TEST(Channels, SwizzleCompose) {
  EXPECT_EQ(SwizzleCompose(W(3, 2, 1, 0), W(2, 1, 0, 4)), W(1, 2, 3, 4));
  EXPECT_EQ(SwizzleCompose(kIdentitySwizzle, W(2, 2, 4, 1)), W(2, 2, 4, 1));
  EXPECT_EQ(SwizzleCompose(W(1, 1, 1, 1), kIdentitySwizzle), W(1, 1, 1, 1));
  // A selector read through a position that reads nothing stays 4.
  EXPECT_EQ(SwizzleCompose(W(4, 0, 0, 0), W(0, 0, 1, 4)), W(4, 4, 0, 4));
}

TEST(Channels, SwizzleComposeIsReadingTwice) {
  // Composing equals reading a vector through s and then through t.
  std::mt19937 rng(2);
  for (int i = 0; i < 2000; ++i) {
    uint32_t s = 0, t = 0;
    for (uint32_t c = 0; c < 4; ++c) {
      // s stays within 0 to 3 because its bytes index source below; t may also draw 4, which is
      // compared apart.
      s = WithChannelByte(s, c, rng() % 4);
      t = WithChannelByte(t, c, rng() % 5);
    }
    const int source[4] = {10, 11, 12, 13};
    int once[4];
    for (uint32_t c = 0; c < 4; ++c) once[c] = source[ChannelByte(s, c)];
    const uint32_t st = SwizzleCompose(s, t);
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t sel = ChannelByte(t, c);
      if (sel == 4) {
        ASSERT_EQ(ChannelByte(st, c), 4u);
      } else {
        ASSERT_EQ(source[ChannelByte(st, c)], once[sel]);
      }
    }
  }
}

// Unused positions are ignored, so a swizzle that reads nothing is both identity and replicate,
// yet it has no selector to report and gives -1.
TEST(Channels, SwizzlePredicates) {
  struct Case {
    uint32_t s;
    bool identity;
    bool replicate;
    int32_t first;
    int32_t replicated;
  };
  const Case cases[] = {
      {kIdentitySwizzle, true, false, 0, -1}, {W(4, 4, 4, 4), true, true, -1, -1},
      {W(2, 4, 2, 4), false, true, 2, 2},     {W(4, 1, 4, 3), true, false, 1, -1},
      {W(1, 1, 1, 1), false, true, 1, 1},     {W(4, 4, 4, 3), true, true, 3, 3},
      {W(0, 0, 2, 3), false, false, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIdentitySwizzle(c.s), c.identity) << std::hex << c.s;
    EXPECT_EQ(IsReplicateSwizzle(c.s), c.replicate) << std::hex << c.s;
    EXPECT_EQ(FirstUsedSelector(c.s), c.first) << std::hex << c.s;
    EXPECT_EQ(ReplicatedSelector(c.s), c.replicated) << std::hex << c.s;
    EXPECT_EQ(ReplicatedSelector2(c.s), c.replicated) << std::hex << c.s;
  }
}

// Compatible swizzles agree wherever both read. Covering is one-sided: the first must hold the
// same selector at each position the second uses, so a 4 in z against a 2 fails.
TEST(Channels, SwizzlePairs) {
  EXPECT_TRUE(SwizzlesCompatible(W(0, 4, 2, 4), W(4, 1, 2, 4)));
  EXPECT_FALSE(SwizzlesCompatible(W(0, 4, 2, 4), W(1, 1, 2, 4)));
  EXPECT_TRUE(SwizzleCovers(W(0, 1, 2, 3), W(4, 1, 4, 3)));
  EXPECT_FALSE(SwizzleCovers(W(0, 1, 4, 3), W(4, 1, 2, 3)));
  EXPECT_TRUE(SwizzleCovers(W(4, 4, 4, 4), kSwizzleNone));
}

TEST(Channels, SwizzleRewrites) {
  EXPECT_EQ(SwizzleFillUnused(W(4, 2, 4, 1)), W(2, 2, 2, 1));
  EXPECT_EQ(SwizzleFillUnused(kSwizzleNone), kSwizzleNone);
  EXPECT_EQ(SwizzleFillFrom(W(4, 2, 4, 1), W(3, 3, 0, 0)), W(3, 2, 0, 1));
  EXPECT_EQ(SwizzleKeepFlagged(W(0, 1, 2, 3), W(1, 0, 1, 0)), W(0, 4, 2, 4));
  // The second argument picks the target position: 2 gives x, 1 gives w and 3 gives y, while 0 and
  // 4 place nothing.
  EXPECT_EQ(SwizzlePlaceFirstUsed(W(4, 3, 4, 4), 2), W(3, 4, 4, 4));
  EXPECT_EQ(SwizzlePlaceFirstUsed(W(4, 3, 4, 4), 1), W(4, 4, 4, 3));
  EXPECT_EQ(SwizzlePlaceFirstUsed(W(4, 3, 4, 4), 3), W(4, 3, 4, 4));
  EXPECT_EQ(SwizzlePlaceFirstUsed(W(1, 3, 4, 4), 0), kSwizzleNone);
  EXPECT_EQ(SwizzlePlaceFirstUsed(W(1, 3, 4, 4), 4), kSwizzleNone);
  // 255 is the low byte of -1, which FirstUsedSelector returns for a swizzle that reads nothing.
  EXPECT_EQ(SwizzlePlaceFirstUsed(kSwizzleNone, 2), W(255, 4, 4, 4));
  EXPECT_EQ(IdentitySwizzleForMask(W(0, 1, 2, 0)), W(0, 4, 4, 3));
  EXPECT_EQ(IdentitySwizzleForUsed(W(3, 4, 3, 0)), W(0, 4, 2, 3));
}

TEST(Channels, ChannelSetsAndReadMasks) {
  EXPECT_EQ(SwizzleReadMask(W(2, 2, 4, 4)), W(1, 1, 0, 1));
  EXPECT_EQ(SwizzleReadMask2(W(2, 2, 4, 4)), W(1, 1, 0, 1));
  EXPECT_EQ(SwizzleChannelsRead(W(2, 2, 4, 4)), W(0, 0, 1, 0));
  EXPECT_EQ(SwizzleUsedPositions(W(2, 2, 4, 4)), W(1, 1, 0, 0));
  EXPECT_EQ(SwizzleChannelsRead(W(3, 0, 7, 4)), W(1, 0, 0, 1));
  // Selector 7 counts as used but reads no channel.
  EXPECT_EQ(SwizzleUsedMask(W(3, 0, 7, 4)), W(0, 0, 0, 1));
  // The position holding 7 is masked here, although SwizzleUsedMask above marks it with 0.
  EXPECT_EQ(SwizzleUsedPositionsMask(W(3, 0, 7, 4)), W(0, 0, 1, 1));
}

TEST(Channels, WriteMaskCombinations) {
  // Constant bytes of the first mask survive both intersection and union. The union is not
  // symmetric: a 2 in the second mask over a masked channel gives 1.
  EXPECT_EQ(WriteMaskIntersect(W(0, 1, 2, 3), W(1, 1, 1, 1)), W(1, 1, 2, 3));
  EXPECT_EQ(WriteMaskIntersect(W(0, 0, 0, 0), W(0, 1, 0, 1)), W(0, 1, 0, 1));
  EXPECT_EQ(WriteMaskUnion(W(1, 1, 2, 3), W(0, 0, 0, 0)), W(0, 0, 2, 3));
  EXPECT_EQ(WriteMaskUnion(W(1, 1, 1, 1), W(1, 0, 2, 1)), W(1, 0, 1, 1));
  EXPECT_EQ(WriteMaskSubtract(W(0, 0, 2, 1), W(0, 1, 2, 1)), W(1, 0, 2, 1));
  // The second argument is a flag set, not a mask: a nonzero byte keeps the channel, so z and w
  // become 1.
  EXPECT_EQ(WriteMaskRestrict(W(0, 2, 3, 0), W(1, 1, 0, 0)), W(0, 2, 1, 1));
  EXPECT_EQ(MaskedChannelSelect(W(1, 0, 1, 2), W(7, 8, 9, 6)), W(7, 0, 9, 0));
  uint32_t m = W(0, 1, 0, 1);
  WriteMaskOverlay(m, W(1, 3, 2, 1));
  EXPECT_EQ(m, W(0, 3, 2, 1));
}

// A constant channel counts as not masked: (3, 2, 2, 0) has first channel 0 and no single channel,
// although w alone is written. In these rows notXYZW is true exactly when fewer than two bytes are
// 0.
TEST(Channels, WriteMaskQueries) {
  struct Case {
    uint32_t m;
    int32_t single;
    int32_t first;
    int32_t last;
    int32_t firstMasked;
    bool notXYZW;
    uint32_t written;
    uint32_t writtenOrConst;
  };
  const Case cases[] = {
      {W(1, 1, 1, 0), 3, 3, 3, 0, true, W(0, 0, 0, 1), W(0, 0, 0, 1)},
      {W(0, 0, 0, 0), -1, 0, 3, -1, false, W(1, 1, 1, 1), W(1, 1, 1, 1)},
      {W(1, 1, 1, 1), -1, -1, -1, 0, true, 0, 0},
      {W(0, 1, 1, 1), 0, 0, 0, 1, true, W(1, 0, 0, 0), W(1, 0, 0, 0)},
      {W(2, 0, 1, 0), -1, 0, 3, 2, false, W(0, 1, 0, 1), W(1, 1, 0, 1)},
      {W(3, 2, 2, 0), -1, 0, 3, -1, true, W(0, 0, 0, 1), W(1, 1, 1, 1)},
      {W(0, 1, 0, 0), -1, 0, 3, 1, false, W(1, 0, 1, 1), W(1, 0, 1, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteMaskSingleChannel(c.m), c.single) << std::hex << c.m;
    EXPECT_EQ(IsSingleChannelWriteMask(c.m), c.single >= 0) << std::hex << c.m;
    EXPECT_EQ(WriteMaskFirstChannel(c.m), c.first) << std::hex << c.m;
    EXPECT_EQ(WriteMaskLastChannel(c.m), c.last) << std::hex << c.m;
    EXPECT_EQ(WriteMaskFirstMasked(c.m), c.firstMasked) << std::hex << c.m;
    EXPECT_EQ(WriteMaskNotXYZW(c.m), c.notXYZW) << std::hex << c.m;
    EXPECT_EQ(WrittenChannelFlags(c.m), c.written) << std::hex << c.m;
    EXPECT_EQ(WrittenOrConstChannelFlags(c.m), c.writtenOrConst) << std::hex << c.m;
  }
  EXPECT_EQ(WriteMaskSingleChannel(kWriteY), 1);
  EXPECT_EQ(WriteMaskSingleChannel(kWriteZ), 2);
}

// FlagsToWriteMask produces no constant bytes, so both flag queries must return the same set. An
// identity swizzle reads a channel at its own position, so it leads back to the flags and the
// mask.
TEST(Channels, FlagsAndMasksRoundTrip) {
  for (uint32_t bits = 0; bits < 16; ++bits) {
    const uint32_t f = W(bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1);
    const uint32_t m = FlagsToWriteMask(f);
    EXPECT_EQ(WrittenChannelFlags(m), f);
    EXPECT_EQ(WrittenOrConstChannelFlags(m), f);
    EXPECT_EQ(SwizzleUsedPositions(IdentitySwizzleForMask(m)), f);
    EXPECT_EQ(SwizzleReadMask(IdentitySwizzleForMask(m)), m);
  }
}

// The flagged coordinates need not be contiguous: 1darray uses x and z. Past the table the name is
// null, but the coordinates fall back to x, y and z, as for code 0.
TEST(Channels, DimensionCoordinates) {
  struct Case {
    uint32_t code;
    const char* name;
    uint32_t coords;
  };
  const Case cases[] = {
      {0, "unknown", W(1, 1, 1, 0)},    {1, "1d", W(1, 0, 0, 0)},         {2, "2d", W(1, 1, 0, 0)},
      {3, "3d", W(1, 1, 1, 0)},         {4, "cubemap", W(1, 1, 1, 0)},    {5, "2dmsaa", W(1, 1, 0, 0)},
      {6, "4c", W(1, 1, 1, 1)},         {7, "buffer", W(1, 0, 0, 0)},     {8, "1darray", W(1, 0, 1, 0)},
      {9, "2darray", W(1, 1, 1, 0)},    {10, "2darraymsaa", W(1, 1, 1, 0)}, {11, "2d_plus_w", W(1, 1, 0, 1)},
      {12, "cubemap_plus_w", W(1, 1, 1, 1)}, {13, "cubemaparray", W(1, 1, 1, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DimensionName(c.code), c.name);
    EXPECT_EQ(DimensionCoordChannels(c.code), c.coords) << c.code;
  }
  EXPECT_EQ(DimensionName(14), nullptr);
  EXPECT_EQ(DimensionCoordChannels(14), W(1, 1, 1, 0));
}

}  // namespace
}  // namespace orv::sc
