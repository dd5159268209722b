// The scalar/vector helper's target description, read back at its byte
// offsets, the resource-kind classes and the driver-side copy of a stage
// output.
#include "gl/backend/zelvan/zelvan_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "sc/core/chip_select.h"
#include "sc/core/compile_request.h"

namespace orv::backend::zelvan {
namespace {

BackendContext Family110() {
  BackendContext c;
  c.familyCode = 110;
  c.revision = 1;
  c.chipIndex = 22;
  c.generation = 2;
  return c;
}

// The description word at a byte offset.
uint32_t At(const BeiZelvanHelper& h, uint32_t byteOffset) {
  const std::span<const uint32_t> words = const_cast<BeiZelvanHelper&>(h).GetTargetDescription();
  EXPECT_EQ(words.size_bytes(), 10548u);
  return byteOffset / 4 < words.size() ? words[byteOffset / 4] : 0xDEADBEEFu;
}

TEST(ZelvanDescription, CreationSetsTheCapacitiesOnly) {
  BeiZelvanHelper h(Family110());
  const std::span<const uint32_t> words = h.GetTargetDescription();
  for (uint32_t offset = 0; offset < 10548; offset += 4) {
    const uint32_t expected = offset == 132 || offset == 140 || offset == 160 ? 16u : 0u;
    ASSERT_EQ(words[offset / 4], expected) << offset;
  }
}

TEST(ZelvanDescription, CommonWordsOfEveryStage) {
  BeiZelvanHelper h(Family110());
  ASSERT_TRUE(h.DescribeStage(ZelvanStageCode::kVertex));
  const struct {
    uint32_t offset, value;
  } words[] = {{0, sc::ChipWavefrontSize(110, 1)}, {4, sc::ChipEngineCount(110, 1)}, {8, 256}, {12, 104}, {16, 16},
               {20, 2}, {24, 16}, {32, 16}, {36, 16}, {40, 16}, {44, 4}, {48, 8}, {92, 0}, {96, 24}, {100, 25},
               {104, 19}, {108, 22}, {112, 23}, {120, 21}, {124, 0}, {128, 0}, {132, 16}, {140, 16}, {160, 16}};
  for (const auto& w : words) EXPECT_EQ(At(h, w.offset), w.value) << w.offset;
  EXPECT_NE(At(h, 0), 0u);
}

TEST(ZelvanDescription, HardwareStageByStageCode) {
  constexpr uint32_t kCodes[kStageCodeCount] = {4, 2, 0, 4, 1, 4, 2, 4, 3, 5, 0xFFFF, 5, 6};
  for (int32_t code = 0; code < kStageCodeCount; ++code) {
    BeiZelvanHelper h(Family110());
    h.SetWord(ZelvanDescriptionWord::kHardwareStage, 0xFFFF);
    ASSERT_TRUE(h.DescribeStage(static_cast<ZelvanStageCode>(code)));
    EXPECT_EQ(At(h, 84), kCodes[code]) << code;
    // Only the first four codes run as a stage pair.
    EXPECT_EQ(At(h, 20), code <= 3 ? 2u : 0u) << code;
    // Bit 0 of the flag word for codes 3 and 7.
    EXPECT_EQ(At(h, 88) & 1u, code == 3 || code == 7 ? 1u : 0u) << code;
    // The pixel variant words for codes 9 and 11.
    for (uint32_t offset = 164; offset <= 192; offset += 4)
      EXPECT_EQ(At(h, offset), code == 9 || code == 11 ? 4u : 0u) << code;
  }
}

// The compiler reads the constant file from the buffer the description
// names, for every stage the helper describes: buffer 0, the one the IL
// patcher puts driver constants in. What the helper writes around the word
// (the stage, its flags, the table registers) leaves it alone.
TEST(ZelvanDescription, EveryStageNamesBufferZeroAsTheConstantFile) {
  static_assert(ZelvanDescriptionWord::kLiteralBuffer == sc::ScalarTargetDescriptionWord::kLiteralBufferId);
  static_assert(ZelvanDescriptionWord::kHardwareStage == sc::ScalarTargetDescriptionWord::kHardwareStage &&
                ZelvanDescriptionWord::kStageFlags == sc::ScalarTargetDescriptionWord::kStageFlags);
  static_assert(kLiteralBufferId == 0);
  auto d = std::make_unique<sc::StageDescriptor>();
  for (int32_t code = 0; code < kStageCodeCount; ++code) {
    BeiZelvanHelper h(Family110());
    h.SetWord(ZelvanDescriptionWord::kLiteralBuffer, 0xFFFF);
    ASSERT_TRUE(h.DescribeStage(static_cast<ZelvanStageCode>(code)));
    const std::span<const uint32_t> words = h.GetTargetDescription();
    sc::ReadScalarTargetDescription(words.data(), static_cast<uint32_t>(words.size()), *d);
    EXPECT_EQ(d->scalar.literalCbId, kLiteralBufferId) << code;
  }
}

// A stage helper of a threaded set starts from what the stage before it
// left, as the one helper of a one-thread set does: the next stage's
// description is the same either way.
TEST(ZelvanDescription, AdoptingCarriesTheWordsAnEarlierStageLeft) {
  BeiZelvanHelper one(Family110());
  ASSERT_TRUE(one.DescribeStage(ZelvanStageCode::kDomain));
  one.SetWord(ZelvanDescriptionWord::kStageFlags, one.Word(ZelvanDescriptionWord::kStageFlags) | 2u);
  BeiZelvanHelper next(Family110());
  next.AdoptDescription(one);
  ASSERT_TRUE(one.DescribeStage(ZelvanStageCode::kVertex));
  ASSERT_TRUE(next.DescribeStage(ZelvanStageCode::kVertex));
  const std::span<const uint32_t> a = one.GetTargetDescription(), b = next.GetTargetDescription();
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
  EXPECT_EQ(next.Word(ZelvanDescriptionWord::kStageFlags) & 2u, 2u);
}

TEST(ZelvanDescription, AStageCodeOutsideTheTableChangesNothing) {
  for (int32_t code : {-1, 13, 1000}) {
    BeiZelvanHelper h(Family110());
    h.DescribeStage(ZelvanStageCode::kGeometry);
    const std::vector<uint32_t> before(h.GetTargetDescription().begin(), h.GetTargetDescription().end());
    EXPECT_FALSE(h.DescribeStage(static_cast<ZelvanStageCode>(code)));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), h.GetTargetDescription().begin())) << code;
    EXPECT_EQ(At(h, 84), 3u);
  }
}

TEST(ZelvanDescription, OptionFlagWord) {
  const struct {
    int32_t first, second;
    uint32_t old, expected;
  } cases[] = {
      {-1, 0, 0, 3},          // the first word at its default: bits 0 and 1
      {-1, -1, 0, 3},
      {0, 1, 0, 1},           // bit 0 follows the second word
      {0, 0, 0xF3u, 0xF0u},   // bit 1 cleared, the others kept
      {5, 3, 0x10u, 0x11u},
  };
  for (const auto& c : cases) {
    BackendContext context = Family110();
    context.optionMinusOnes[0] = c.first;
    context.optionMinusOnes[1] = c.second;
    BeiZelvanHelper h(context);
    h.SetWord(ZelvanDescriptionWord::kOptionFlags, c.old);
    h.DescribeStage(ZelvanStageCode::kFragment);
    EXPECT_EQ(At(h, 80), c.expected) << c.first << " " << c.second;
  }
}

TEST(ZelvanDescription, TheLastOptionWordSetsItsWordOnlyWhenNonZero) {
  BackendContext context = Family110();
  BeiZelvanHelper h(context);
  h.SetWord(ZelvanDescriptionWord::kLastOption, 7);
  h.DescribeStage(ZelvanStageCode::kVertex);
  EXPECT_EQ(At(h, 10464), 7u);
  context.lastOptionWord = 1;
  BeiZelvanHelper g(context);
  g.DescribeStage(ZelvanStageCode::kVertex);
  EXPECT_EQ(At(g, 10464), 2u);
}

TEST(ZelvanDescription, ResourceKindClasses) {
  for (uint32_t kind = 0; kind < 40; ++kind) {
    const uint32_t expected = kind <= 6 ? 1u : kind == 17 || (kind >= 19 && kind <= 24) ? 2u : 0u;
    EXPECT_EQ(ClassifyResourceKind(kind), expected) << kind;
  }
  EXPECT_EQ(ClassifyResourceKind(0xFFFFFFFFu), 0u);
}

TEST(ZelvanDescription, StreamOutputLandsInTheTableAndLeavesNothingForTheNextStage) {
  BeiZelvanHelper h(Family110());
  h.DescribeStage(ZelvanStageCode::kVertex);
  const StageOutputVarying outputs[] = {{"a", 0x8B52, 3, 0}, {"b", 0x1406, 5, 0}};  // vec4, float
  const std::string_view names[] = {"a", "b"};
  TransformFeedbackRequest request;
  request.names = names;
  StreamOutInfo info;
  int32_t status = 0;
  GrowString log;
  ASSERT_EQ(h.DescribeVaryings(StreamStage::kVertex, outputs, request, info, status, log), 1) << log.CStr();
  EXPECT_EQ(At(h, 196), 2u);
  // Element 0: register 3, offset 0, buffer 0, mask xyzw, stream 0.
  const uint32_t first[] = {3, 0, 0, 0xF, 0};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(At(h, 200 + 4 * i), first[i]) << i;
  EXPECT_EQ(At(h, 220 + 4), 4u);   // the float follows the vec4
  EXPECT_EQ(At(h, 220 + 12), 1u);  // one component
  EXPECT_EQ(At(h, 10440), 5u);     // stride in components
  EXPECT_EQ(At(h, 10456), 1u);     // one stream
  EXPECT_EQ(At(h, 10460), 0u);
  EXPECT_EQ(At(h, 88) & kStageFlagStreamOut, kStageFlagStreamOut);

  TransformFeedbackRequest none;
  ASSERT_EQ(h.DescribeVaryings(StreamStage::kVertex, outputs, none, info, status, log), 1);
  EXPECT_EQ(At(h, 196), 0u);
  EXPECT_EQ(At(h, 200), 0u);
  EXPECT_EQ(At(h, 10440), 0u);
  EXPECT_EQ(At(h, 10456), 1u);
  EXPECT_EQ(At(h, 10460), 0u);
  EXPECT_EQ(At(h, 88) & kStageFlagStreamOut, 0u);
}

TEST(ZelvanDescription, ClientBuffersAreAttachedEmptyWithTheirCapacity) {
  BeiZelvanHelper h(Family110());
  sc::SCCompileInput input{};
  h.AttachClientBuffers(input);
  ASSERT_NE(input.inputRegisterEntries, nullptr);
  ASSERT_NE(input.copyInputRegisterEntries, nullptr);
  EXPECT_EQ(input.inputRegisterCapacity, 16u);
  EXPECT_EQ(input.copyInputRegisterCapacity, 16u);
  EXPECT_EQ(input.userDataEntries, nullptr);
  input.inputRegisterEntries[4] = 21;
  EXPECT_EQ(h.StageEntries(2).size(), 8u);
  EXPECT_EQ(h.StageEntries(2)[4], 21u);
  // A count past the capacity reads the capacity's entries only.
  EXPECT_EQ(h.StageEntries(1000).size(), 64u);
  h.AttachClientBuffers(input);
  EXPECT_EQ(h.StageEntries(2)[4], 0u);
}

}  // namespace
}  // namespace orv::backend::zelvan
