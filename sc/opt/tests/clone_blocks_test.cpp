// Copies of block ranges.
#include "sc/opt/clone_blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// entry -> pre -> loop header -> body -> break -> post footer -> exit, the
// body computing a value from one made before the loop.
struct LoopWithBreak : OptFixture {
  Block* pre;
  LoopHeader* loop;
  Block* body;
  BreakBlock* brk;
  IRInst* outside;
  IRInst* inside;
  LoopWithBreak() {
    pre = Plain();
    loop = Linked<LoopHeader>();
    body = Plain();
    brk = NewBlock<BreakBlock>(c, loop, 0);
    cfg->InsertBlockBefore(exit, brk);
    cfg->InsertBlockBefore(exit, loop->postFooter);
    AddEdge(entry, pre);
    AddEdge(pre, loop);
    AddEdge(loop, body);
    AddEdge(body, brk);
    AddEdge(brk, loop->postFooter);
    AddEdge(loop->postFooter, exit);
    build.SetInsertPoint(pre);
    outside = Const(1);
    build.SetInsertPoint(body);
    inside = build.Create(IrOp::IrAddFloat, {outside, outside});
    Keep(build.Create(IrOp::IrExportFloat, {inside}));
  }
};

TEST(CloneBlockRange, CopiedBreakTargetsTheCopiedLoop) {
  LoopWithBreak f;
  // The range loop .. break; its only entry edge is cut first.
  RemoveEdge(f.pre, f.loop);
  std::vector<Block*> copies;
  Block* first = CloneBlockRange(f.cfg, f.loop, f.loop->postFooter, f.brk, &copies);
  AddEdge(f.pre, f.loop);
  ASSERT_EQ(copies.size(), 3u);
  ASSERT_TRUE(first->IsLoopHeader());
  EXPECT_NE(first, f.loop);
  auto* copyBreak = static_cast<BreakBlock*>(copies[2]);
  ASSERT_TRUE(copyBreak->IsBreak());
  EXPECT_EQ(copyBreak->target, first);
  EXPECT_EQ(f.brk->target, f.loop);
  EXPECT_EQ(first->Successor(0), copies[1]);
  EXPECT_EQ(f.cfg->NextBlock(f.brk), first);
  // The copied add reads the value from outside the range: one more use.
  IRInst* copiedAdd = copies[1]->FirstInst();
  ASSERT_NE(copiedAdd, nullptr);
  EXPECT_NE(copiedAdd, f.inside);
  EXPECT_EQ(copiedAdd->GetSourceInst(1), f.outside);
  EXPECT_EQ(f.outside->UseCount(f.cfg), 4);
  EXPECT_EQ(copiedAdd->UseCount(f.cfg), 1);
  // The copy's entry is connected by the caller; until then it is an orphan.
  AddEdge(f.entry, first);
  f.ExpectValid();
}

TEST(CloneBlockRange, PredecessorOutsideTheRangeFailsWith13) {
  LoopWithBreak f;
  const uint32_t blocks = f.cfg->NumBlocks();
  const int32_t status =
      f.c->RunArmed([&] { CloneBlockRange(f.cfg, f.loop, f.loop->postFooter, f.brk, nullptr); });
  EXPECT_EQ(status, 13);
  EXPECT_EQ(f.cfg->NumBlocks(), blocks);
}

}  // namespace
}  // namespace orv::sc::testing
