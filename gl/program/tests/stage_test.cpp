/*
 * Pins the numbers that each pipeline stage has in nine numbering orders. One table row per stage
 * feeds both directions of the conversion, stage to number and number to stage. The second test
 * covers what a row can't express: extra numbers for a stage, and input that belongs to no stage.
 */
#include "gl/program/stage.h"

#include <gtest/gtest.h>

namespace orv::SCL {
namespace {

struct Row {
  Stage stage;
  int32_t compiler, sources, link, backEnd, ilType, container, kind, bit, backEndOrder;
};
constexpr Row kRows[] = {
    {Stage::kVertex, 0, 1, 0, 0, 0, 1, 2, 2, 4},   {Stage::kHull, 4, 3, 1, 3, 4, 4, 5, 5, 3},
    {Stage::kDomain, 3, 4, 2, 4, 5, 5, 6, 6, 2},   {Stage::kGeometry, 1, 2, 3, 2, 2, 2, 3, 3, 1},
    {Stage::kFragment, 2, 0, 4, 1, 1, 0, 4, 4, 0}, {Stage::kCompute, 5, 5, 5, 5, 3, 6, 7, -1, 5},
};

TEST(StageTest, EveryOrderConvertsBothWays) {
  for (const Row& r : kRows) {
    const std::pair<StageOrder, int32_t> numbers[] = {
        {StageOrder::kCompilerStage, r.compiler}, {StageOrder::kProgramSources, r.sources},
        {StageOrder::kLinkResult, r.link},        {StageOrder::kBackEndSet, r.backEnd},
        {StageOrder::kIlShaderType, r.ilType},    {StageOrder::kContainerStage, r.container},
        {StageOrder::kSourceKind, r.kind},        {StageOrder::kStageBit, r.bit},
        {StageOrder::kBackEndCompileOrder, r.backEndOrder},
    };
    for (const auto& [order, number] : numbers) {
      EXPECT_EQ(StageNumber(r.stage, order), number) << static_cast<int>(r.stage) << " " << static_cast<int>(order);
      // Compute has -1 in the bit column, which means no number in that order, so there is nothing
      // to convert back.
      if (number >= 0) {
        EXPECT_EQ(StageFromNumber(order, number), r.stage);
      }
    }
  }
}

TEST(StageTest, SecondKindsAndNumbersOutsideAnOrder) {
  EXPECT_EQ(StageFromNumber(StageOrder::kSourceKind, 10), Stage::kVertex);
  EXPECT_EQ(StageFromNumber(StageOrder::kSourceKind, 11), Stage::kFragment);
  // 10 and 11 convert one way only: the table's forward numbers for vertex and fragment are 2 and
  // 4.
  for (int32_t n : {-1, 0, 1, 8, 9, 12, 13}) EXPECT_FALSE(StageFromNumber(StageOrder::kSourceKind, n)) << n;
  // The container column uses 0, 1, 2, 4, 5 and 6, so 3 is a gap inside the range.
  EXPECT_FALSE(StageFromNumber(StageOrder::kContainerStage, 3));
  EXPECT_FALSE(StageFromNumber(StageOrder::kStageBit, -1));
  EXPECT_FALSE(StageFromNumber(StageOrder::kCompilerStage, 6));
  EXPECT_EQ(StageNumber(static_cast<Stage>(9), StageOrder::kLinkResult), -1);
}

}  // namespace
}  // namespace orv::SCL
