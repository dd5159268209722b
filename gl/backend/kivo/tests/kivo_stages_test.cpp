// The Kivo stage predicates and the stage state the fragment stage reports.
#include "gl/backend/kivo/kivo_stages.h"

#include <gtest/gtest.h>

namespace orv::backend::kivo {
namespace {

TEST(KivoStages, DoubleTypes) {
  EXPECT_TRUE(IsDoubleGLType(0, 0x8F4E));
  EXPECT_TRUE(IsDoubleGLType(0, 0x140A));
  EXPECT_TRUE(IsDoubleGLType(0, 0x8FFD));
  EXPECT_FALSE(IsDoubleGLType(0, 0x1406));
  EXPECT_TRUE(IsDoubleGLType(1, 0x1406));
}

TEST(KivoStages, TexCoords) {
  const int32_t inputs[] = {3, 5, 3};
  EXPECT_EQ(TexCoordIndexOfInput(inputs, 5), 1);
  EXPECT_EQ(TexCoordIndexOfInput(inputs, 4), -1);
  uint32_t mask = 0;
  EXPECT_EQ(TexCoordMaskOfInputs(mask, inputs), 0u);
  mask = 1u << 3;
  EXPECT_EQ(TexCoordMaskOfInputs(mask, inputs), 0b101u);
  EXPECT_EQ(mask, 0u);
}

TEST(KivoStages, StageState) {
  StageStateRecord r;
  GetStageState({1, 6}, r);
  EXPECT_EQ(r.flag, 1);
  EXPECT_EQ(r.outputWord, 6);
  EXPECT_TRUE(MatchesStageState({1, 6}, r));
  EXPECT_FALSE(MatchesStageState({0, 7}, r));
  // An output word of -1 matches unless the flag test fails.
  EXPECT_TRUE(MatchesStageState({0, -1}, r));
  StageStateRecord cleared;
  EXPECT_FALSE(MatchesStageState({1, -1}, cleared));
}

}  // namespace
}  // namespace orv::backend::kivo

namespace orv::backend::kivo {
namespace {

// Declaration counts come from the compiler: at most the table's entries.
TEST(KivoStages, InputDeclarationCountsAreBounded) {
  for (KivoStage stage : {KivoStage::kVertex, KivoStage::kFragment}) {
    StageOutputImage o;
    o.record.assign(OutputRecordBytes(stage), 0);
    const uint32_t countWord = stage == KivoStage::kFragment ? kOutFragmentInputCount : kOutVertexInputCount;
    for (int i = 0; i < 4; ++i) o.record[4 * countWord + i] = 0xFF;
    EXPECT_EQ(InputDeclarations(stage, o).size(), stage == KivoStage::kFragment ? 48u : 32u);
    o.record.resize(kFragmentInputs + 20 * 3);  // a short record: only what is there
    if (stage == KivoStage::kFragment) EXPECT_EQ(InputDeclarations(stage, o).size(), 0u);
  }
}

}  // namespace
}  // namespace orv::backend::kivo
