#include <gtest/gtest.h>

#include "sc/target/brolla/tests/brolla_fixture.h"

namespace orv::sc {
namespace {

using testing::BrollaFixture;

TEST(Brolla, HolderPointsEveryStageAtOneModel) {
  for (uint32_t generation : {6u, 7u}) {
    BrollaFixture f(generation);
    ASSERT_EQ(f.c->status, 0);
    HwChip* holder = f.c->holder;
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->vertexModel, f.c->chip);
    EXPECT_EQ(holder->pixelModel, f.c->chip);
    EXPECT_EQ(holder->geometryModel, f.c->chip);
    EXPECT_EQ(holder->computeModel, f.c->chip);
    EXPECT_EQ(f.Model()->generation, static_cast<int32_t>(generation));
  }
}

}  // namespace
}  // namespace orv::sc
