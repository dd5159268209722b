// The Kivo helper's target description: the words each stage code gives on
// the chips where they differ, and the code each stage asks for.
#include "gl/backend/kivo/kivo_helper.h"

#include <gtest/gtest.h>

#include "gl/backend/kivo/kivo_stages.h"

namespace orv::backend::kivo {
namespace {

// Sets just the fields these tests vary; the rest of the context keeps its defaults.
BackendContext ChipContext(int32_t chip, uint32_t family, bool modeD = false) {
  BackendContext c;
  c.chipIndex = chip;
  c.familyCode = family;
  c.describeFragmentModeD = modeD;
  return c;
}

TEST(KivoHelper, StageWordsByCodeAndChip) {
  struct Case {
    DescribeCode code;
    int32_t chip;
    // The short names a, b, c and d stand for the expected limitA, limitB, wordC and wordD, in
    // that order.
    int32_t stage, variant, a, b, c, d;
  };
  // Several rows sit on both sides of a change between neighbouring chips: the vertex coordinates
  // code drops limitA from 32 to 16 between chips 4 and 5, and geometry raises limitB from 30 to
  // 32 between chips 5 and 6. Keep such pairs together when editing, as one row alone would not
  // show where the change lies.
  const Case cases[] = {
      {DescribeCode::kVertex, 0, 2, 0, 128, 124, 0, 0},
      {DescribeCode::kVertex, 3, 2, 0, 40, 124, 0, 0},
      {DescribeCode::kVertex, 33, 2, 0, 40, 124, 0, 0},  // no chip: chip 2
      {DescribeCode::kVertexSecondWord, 8, 2, 2, 40, 124, 0, 0},
      {DescribeCode::kVertexCoordinates, 4, 2, 1, 32, 44, 0, 0},
      {DescribeCode::kVertexCoordinates, 5, 2, 1, 16, 44, 0, 0},
      {DescribeCode::kGeometry, 5, 2, 0, 32, 30, 32, 8},
      {DescribeCode::kGeometry, 6, 2, 0, 32, 32, 32, 8},
      {DescribeCode::kFragment, 1, 0, 0, 40, 124, 0, 0},
      {DescribeCode::kFragment, 5, 0, 0, 128, 124, 0, 0},
      {DescribeCode::kFragmentOption, 6, 0, 0, 128, 32, 0, 0},
      {DescribeCode::kFragmentOption, 5, 0, 0, 128, 98, 0, 0},
      {DescribeCode::kFragmentOption, 0, 0, 0, 128, 124, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << static_cast<int>(k.code) << " chip " << k.chip);
    // Each case gets a new helper, so no word can be left over from the stage described before it.
    BeiKivoHelper helper(ChipContext(k.chip, 71));
    helper.DescribeStage(k.code);
    const KivoTargetDescription& d = helper.Description();
    EXPECT_EQ(d.stageWord, k.stage);
    EXPECT_EQ(d.variantWord, k.variant);
    EXPECT_EQ(d.limitA, k.a);
    EXPECT_EQ(d.limitB, k.b);
    EXPECT_EQ(d.wordC, k.c);
    EXPECT_EQ(d.wordD, k.d);
    // All rows use family 71, so the chip class is the same for each of them and does not depend
    // on the stage code.
    EXPECT_EQ(d.chipClass, 4);
    // Geometry alone asks for the 48-element table; the other codes leave the count at zero.
    EXPECT_EQ(d.tableCount, k.code == DescribeCode::kGeometry ? 48u : 0u);
  }
}

TEST(KivoHelper, FragmentModeWordAndChipClass) {
  // The two helpers differ only in the context flag, so the flag alone accounts for mode word 3
  // being 2 here and 0 below.
  BeiKivoHelper asked(ChipContext(2, 71, true));
  asked.DescribeStage(DescribeCode::kFragment);
  EXPECT_EQ(asked.Description().modeWords[3], 2);
  BeiKivoHelper plain(ChipContext(2, 71));
  plain.DescribeStage(DescribeCode::kFragment);
  EXPECT_EQ(plain.Description().modeWords[3], 0);
  EXPECT_EQ(ChipClassWord(17, 100), 0);
  EXPECT_EQ(ChipClassWord(26, 105), 0);
  EXPECT_EQ(ChipClassWord(22, 110), 0);
  EXPECT_EQ(ChipClassWord(9, 90), 4);
}

TEST(KivoHelper, CodeOfEachStage) {
  BackendOptions plain, option;
  // A nonzero first option word takes precedence over the third argument: with 7 there, the plain
  // options give the second-word code, but these options give the coordinates code. Geometry keeps
  // its one code even with the option set.
  option.optionWords[0] = 1;
  EXPECT_EQ(DescribeCodeFor(KivoStage::kVertex, plain, 0), DescribeCode::kVertex);
  EXPECT_EQ(DescribeCodeFor(KivoStage::kVertex, plain, 7), DescribeCode::kVertexSecondWord);
  EXPECT_EQ(DescribeCodeFor(KivoStage::kVertex, option, 7), DescribeCode::kVertexCoordinates);
  EXPECT_EQ(DescribeCodeFor(KivoStage::kGeometry, option, 0), DescribeCode::kGeometry);
  EXPECT_EQ(DescribeCodeFor(KivoStage::kFragment, plain, 0), DescribeCode::kFragment);
  EXPECT_EQ(DescribeCodeFor(KivoStage::kFragment, option, 0), DescribeCode::kFragmentOption);
}

}  // namespace
}  // namespace orv::backend::kivo

namespace orv::backend::kivo {
namespace {

// The description reaches the compiler as numbered words: each stage code's
// words at their numbers, the geometry's cleared 48-element table, and an
// enabled stream-out layout in place of that table.
TEST(KivoHelper, DescriptionWordsAtTheirNumbers) {
  using W = TargetDescriptionWord;
  BeiKivoHelper fragment(ChipContext(2, 71, true));
  fragment.DescribeStage(DescribeCode::kFragment);
  std::vector<uint32_t> w = DescriptionWords(fragment.Description(), nullptr);
  // The block has a fixed size of 2700 words, whichever stage is described and whether or not
  // there is a layout.
  ASSERT_EQ(w.size() * 4, 10800u);
  const KivoTargetDescription& f = fragment.Description();
  EXPECT_EQ(w[W::kModeWords + 3], 2u);
  EXPECT_EQ(w[W::kLimitA], static_cast<uint32_t>(f.limitA));
  EXPECT_EQ(w[W::kLimitB], 124u);
  EXPECT_EQ(w[W::kChipClass], static_cast<uint32_t>(f.chipClass));
  EXPECT_EQ(w[W::kStreamOutCount], 0u);

  BeiKivoHelper geometry(ChipContext(5, 71));
  geometry.DescribeStage(DescribeCode::kGeometry);
  w = DescriptionWords(geometry.Description(), nullptr);
  EXPECT_EQ(w[W::kStage], 2u);
  EXPECT_EQ(w[W::kLimitB], 30u);
  EXPECT_EQ(w[W::kWordC], 32u);
  EXPECT_EQ(w[W::kWordD], 8u);
  // Without a layout the count is still 48 while the enabled word is 0, so the count alone does
  // not tell whether stream output is on.
  EXPECT_EQ(w[W::kStreamOutEnabled], 0u);
  EXPECT_EQ(w[W::kStreamOutCount], 48u);

  // The layout is handed over apart from the description, so the same geometry helper serves again
  // without describing the stage anew. Its count of 2 replaces the 48.
  StreamOutLayout layout;
  layout.enabled = true;
  layout.count = 2;
  layout.elements[0] = {3, 0, 0, 15, 0};
  layout.elements[1] = {4, 6, 1, 1, 2};
  w = DescriptionWords(geometry.Description(), &layout);
  EXPECT_EQ(w[W::kStreamOutEnabled], 1u);
  EXPECT_EQ(w[W::kStreamOutCount], 2u);
  const uint32_t second[] = {4, 6, 1, 1, 2};
  // An element takes five words, so element 1 starts at offset 5 and its fields follow in the
  // order of the initialiser.
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(w[W::kStreamOutElements + 5 + k], second[k]) << k;
  EXPECT_EQ(w[W::kStreamOutElements], 3u);
  // Offset 10 would be the start of a third element. It must be zero, as only two are laid out.
  EXPECT_EQ(w[W::kStreamOutElements + 10], 0u);
}

}  // namespace
}  // namespace orv::backend::kivo
