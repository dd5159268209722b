#include "tools/ildis/il_image.h"

#include <gtest/gtest.h>

namespace orv::ildis {
namespace {

TEST(IlImage, HeaderAndRawForms) {
  // "IL  ", 8 bytes of tokens: 0x00010200, 0x28.
  const std::vector<uint8_t> image = {'I', 'L', ' ', ' ', 8, 0, 0, 0, 0, 2, 1, 0, 0x28, 0, 0, 0};
  IlImage parsed = ParseIlImage(image);
  EXPECT_TRUE(parsed.hasHeader);
  EXPECT_EQ(parsed.tokenOffset, 8u);
  EXPECT_EQ(parsed.words, (std::vector<uint32_t>{0x00010200, 0x28}));
  EXPECT_TRUE(parsed.warning.empty());

  std::vector<uint8_t> raw(image.begin() + 8, image.end());
  parsed = ParseIlImage(raw);
  EXPECT_FALSE(parsed.hasHeader);
  EXPECT_EQ(parsed.words, (std::vector<uint32_t>{0x00010200, 0x28}));

  // A header claiming more than the file holds: the file's bytes are used.
  std::vector<uint8_t> shortImage = image;
  shortImage[4] = 100;
  parsed = ParseIlImage(shortImage);
  EXPECT_EQ(parsed.byteSize, 8u);
  EXPECT_FALSE(parsed.warning.empty());

  // A partial last word is zero-padded.
  raw.push_back(0x7F);
  parsed = ParseIlImage(raw);
  EXPECT_EQ(parsed.byteSize, 9u);
  EXPECT_EQ(parsed.words.back(), 0x7Fu);
}

}  // namespace
}  // namespace orv::ildis
