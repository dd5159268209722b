// Copies of block ranges.
#include "sc/opt/clone_blocks.h"

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

#include "sc/core/options.h"
#include "sc/core/tests/test_chip.h"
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

TEST(CloneBlockRange, CopiesKeepTheJumpListsAndNameTheirOwnResults) {
  LoopWithBreak f;
  SetOption(f.c, Option::LoopCloning);
  SetOption(f.c, Option::LoopContinueList);
  // A continue beside the break: body -> if -> [continue | break].
  auto* k = NewBlock<ContinueBlock>(f.c, static_cast<Block*>(f.loop), 1);
  f.cfg->InsertBlockBefore(f.loop->postFooter, k);
  f.cfg->InsertBlockBefore(f.loop->postFooter, f.loop->footer);
  AddEdge(f.body, k);
  AddEdge(k, f.loop->footer);
  AddEdge(f.loop->footer, f.loop);
  f.build.SetResultLocation(f.inside, f.inside->id, 0);
  RemoveEdge(f.pre, f.loop);
  std::vector<Block*> copies;
  Block* first = CloneBlockRange(f.cfg, f.loop, f.loop->postFooter, f.loop->footer, &copies);
  ASSERT_EQ(copies.size(), 5u);
  auto* loopCopy = static_cast<LoopHeader*>(first);
  ASSERT_NE(loopCopy->breakList, nullptr);
  ASSERT_EQ(loopCopy->breakList->size, 1u);
  EXPECT_EQ(reinterpret_cast<Block*>(loopCopy->breakList->data[0]), copies[2]);
  ASSERT_EQ(f.cfg->continueBlocks.size(), 1u);
  EXPECT_EQ(f.cfg->continueBlocks[0], copies[3]);
  EXPECT_EQ(static_cast<ContinueBlock*>(copies[3])->target, first);
  // In linked form the copied add is named by its own id.
  IRInst* copiedAdd = copies[1]->FirstInst();
  ASSERT_NE(copiedAdd, nullptr);
  EXPECT_EQ(copiedAdd->ops[0].number, copiedAdd->id);
  EXPECT_NE(copiedAdd->id, f.inside->id);
}

TEST(CloneBlockRange, EarlyExitsCopiedWithoutAMapJoinTheList) {
  OptFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  IRInst* ret = f.Append(a, IrOp::IrDynamicReturn);
  ret->OpWord(13) = 4;
  CloneBlockInstructions(f.cfg, a, b, nullptr);
  ASSERT_EQ(f.cfg->earlyExits.size(), 1u);
  IRInst* copy = f.cfg->earlyExits[0];
  EXPECT_EQ(copy->block, b);
  EXPECT_EQ(copy->OpWord(13), 4u);
}

// A marker instruction in the list is not copied, and nothing after an
// exit marker is.
TEST(CloneBlockRange, InstructionCopiesSkipMarkersAndStopAtTheExitMarker) {
  OptFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  f.Append(a, IrOp::IrEntry);
  IRInst* kept = f.Append(a, IrOp::IrMovFloat);
  f.Append(a, IrOp::IrExit);
  f.Append(a, IrOp::IrMovFloat);
  std::unordered_map<const IRInst*, IRInst*> map;
  CloneBlockInstructions(f.cfg, a, b, &map);
  ASSERT_NE(b->FirstInst(), nullptr);
  EXPECT_EQ(b->FirstInst()->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(b->NextInst(b->FirstInst()), nullptr);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains(kept));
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
