// Orphan-block removal and the induction-variable step.
#include "sc/opt/small_passes.h"

#include <gtest/gtest.h>

#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(RemoveOrphanBlocks, AChainGoesInOneCallFootersStay) {
  OptFixture f;
  Block* live = f.Plain();
  AddEdge(f.entry, live);
  AddEdge(live, f.exit);
  // orphan -> o2 -> o3 -> footer -> o4; o4 keeps a predecessor (the footer).
  Block* o1 = f.Plain();
  Block* o2 = f.Plain();
  Block* o3 = f.Plain();
  auto* footer = f.Linked<IfFooter>(nullptr);
  Block* after = f.Plain();
  AddEdge(o1, o2);
  AddEdge(o2, o3);
  AddEdge(o3, footer);
  AddEdge(footer, after);
  const uint32_t before = f.cfg->NumBlocks();
  EXPECT_EQ(RemoveOrphanBlocks(f.cfg), 3);
  EXPECT_EQ(f.cfg->removedOrphanBlocks, 3);
  EXPECT_EQ(f.cfg->NumBlocks(), before - 3);
  EXPECT_FALSE(footer->HasPredecessors());
  EXPECT_EQ(after->NumPredecessors(), 1u);
  f.ExpectValid();
  EXPECT_EQ(RemoveOrphanBlocks(f.cfg), 0);
}

TEST(RunInductionVariables, EmptySlotOrNoChangeLeavesTheGraph) {
  OptFixture f;
  Block* b = f.Plain();
  AddEdge(f.entry, b);
  AddEdge(b, f.exit);
  const std::string listing = f.Listing();
  EXPECT_FALSE(RunInductionVariables(f.cfg, nullptr));
  EXPECT_FALSE(RunInductionVariables(f.cfg, [](CFG*) { return false; }));
  EXPECT_EQ(f.Listing(), listing);
  EXPECT_TRUE(RunInductionVariables(f.cfg, [](CFG*) { return true; }));
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
