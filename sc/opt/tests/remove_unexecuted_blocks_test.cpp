// Blocks value numbering marked unreachable, and decided ifs, leave the graph.
#include "sc/opt/remove_unexecuted_blocks.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kOne = 0x3f800000u;

bool InGraph(const CFG* cfg, const Block* b) {
  for (Block* x = cfg->FirstBlock(); x; x = cfg->NextBlock(x))
    if (x == b) return true;
  return false;
}

// entry -> pre -> if -> then | else -> footer (phi) -> post (export) -> exit;
// a second export reads the footer's other value.
struct Diamond : OptFixture {
  Block* pre = Plain();
  IfHeader* h = Linked<IfHeader>(false);
  Block* thenB = Plain();
  Block* elseB = Plain();
  IfFooter* footer = Linked<IfFooter>(h);
  Block* post = Plain();
  IRInst *input, *tv, *ev, *phi, *later;
  Diamond() {
    h->footer = footer;
    h->thenBlock = thenB;
    h->elseBlock = elseB;
    AddEdge(entry, pre);
    AddEdge(pre, h);
    AddEdge(h, thenB);
    AddEdge(h, elseB);
    AddEdge(thenB, footer);
    AddEdge(elseB, footer);
    AddEdge(footer, post);
    AddEdge(post, exit);
    build.SetInsertPoint(pre);
    input = build.Create(IrOp::IrLoadInterp);
    IRInst* one = Const(kOne);
    build.SetInsertPoint(h);
    h->condition = build.Create(IrOp::IrCmp1D, {input});
    ConditionWord(h->condition) = 0;
    build.SetInsertPoint(thenB);
    tv = build.Create(IrOp::IrAddFloat, {input, one});
    build.SetInsertPoint(elseB);
    ev = build.Create(IrOp::IrMulFloat, {input, input});
    build.SetInsertPoint(footer);
    phi = build.Create(IrOp::IrPhi);
    build.SetResultLocation(phi, 5, 0);
    build.AppendSource(phi, tv);
    build.AppendSource(phi, ev);
    // The footer computes from its phi: the code must survive the footer.
    later = build.Create(IrOp::IrAddFloat, {phi, phi});
    build.SetInsertPoint(post);
    Keep(build.Create(IrOp::IrExportFloat, {later}));
  }
  std::string Run(uint32_t x) {
    IrInterpreter run(cfg);
    run.SetInput(input, Word4{x, x, x, x});
    return run.Run();
  }
};

TEST(RemoveUnexecutedBlocks, NothingMarkedChangesNothing) {
  Diamond f;
  const std::string before = f.Listing();
  EXPECT_FALSE(RemoveUnexecutedBlocks(f.cfg));
  EXPECT_EQ(f.Listing(), before);
  f.ExpectValid();
}

TEST(RemoveUnexecutedBlocks, DecidedIfKeepsOnlyTheSideThatRuns) {
  for (int side : {1, 2}) {
    SCOPED_TRACE(side);
    Diamond f;
    // The value the surviving side gives, whatever the input.
    const uint32_t x = side == 1 ? 0 : kOne;
    const std::string want = f.Run(x);
    Block* dead = side == 1 ? f.elseB : f.thenB;
    Block* live = side == 1 ? f.thenB : f.elseB;
    IRInst* kept = side == 1 ? f.tv : f.ev;
    dead->executed = 0;
    f.h->decidedSide = static_cast<uint8_t>(side);
    EXPECT_TRUE(RemoveUnexecutedBlocks(f.cfg));
    EXPECT_FALSE(InGraph(f.cfg, dead));
    EXPECT_FALSE(InGraph(f.cfg, f.h));
    EXPECT_FALSE(InGraph(f.cfg, f.footer));
    EXPECT_EQ(f.pre->Successor(0), live);
    EXPECT_EQ(live->Successor(0), f.post);
    // The footer's phi is a move of the kept value, ahead of its reader.
    EXPECT_EQ(f.phi->Opcode(), uint32_t{IrOp::IrMovFloat});
    EXPECT_EQ(f.phi->block, f.post);
    EXPECT_EQ(f.phi->sourceCount, 1);
    EXPECT_EQ(f.phi->GetSourceInst(1), kept);
    EXPECT_EQ(f.later->block, f.post);
    f.ExpectValid();
    EXPECT_EQ(f.Run(x), want);
  }
}

// An if on the surviving side named the removed header as its parent: it
// takes that header's parent (none here), not a link to a removed block.
TEST(RemoveUnexecutedBlocks, IfOnTheSurvivingSideTakesTheRemovedIfsParent) {
  Diamond f;
  auto* inner = NewBlock<IfHeader>(f.c, false);
  auto* innerThen = NewBlock<Block>(f.c);
  auto* innerFooter = NewBlock<IfFooter>(f.c, inner);
  f.cfg->InsertBlockAfter(f.thenB, inner);
  f.cfg->InsertBlockAfter(inner, innerThen);
  f.cfg->InsertBlockAfter(innerThen, innerFooter);
  // thenB -> inner -> innerThen | (skip) -> innerFooter -> footer, the
  // footer's edge keeping its place.
  f.thenB->InsertOnEdge(f.footer, inner);
  inner->InsertOnEdge(f.footer, innerFooter);
  inner->InsertOnEdge(innerFooter, innerThen);
  AddEdge(inner, innerFooter);
  inner->footer = innerFooter;
  inner->thenBlock = innerThen;
  f.build.SetInsertPoint(inner);
  inner->condition = f.build.Create(IrOp::IrCmp1D, {f.input});
  ConditionWord(inner->condition) = 0;
  inner->parentIf = f.h;
  f.ExpectValid();
  f.elseB->executed = 0;
  f.h->decidedSide = 1;
  EXPECT_TRUE(RemoveUnexecutedBlocks(f.cfg));
  ASSERT_FALSE(InGraph(f.cfg, f.h));
  EXPECT_EQ(inner->parentIf, nullptr);
  f.ExpectValid();
}

// A join after an unexecuted block keeps its phis in step with its edges.
TEST(RemoveUnexecutedBlocks, JoinLosesTheRemovedPredecessorsOperands) {
  OptFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  Block* c = f.Plain();
  Block* join = f.Plain();
  AddEdge(f.entry, a);
  AddEdge(a, b);
  AddEdge(a, c);
  AddEdge(b, join);
  AddEdge(c, join);
  AddEdge(join, f.exit);
  f.build.SetInsertPoint(a);
  IRInst* one = f.Const(kOne);
  IRInst* two = f.Const(0x40000000u);
  f.build.SetInsertPoint(c);
  IRInst* dead = f.build.Create(IrOp::IrAddFloat, {one, two});
  f.build.SetInsertPoint(join);
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(phi, 5, 0);
  f.build.AppendSource(phi, one);
  f.build.AppendSource(phi, dead);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {phi}));
  c->executed = 0;
  EXPECT_TRUE(RemoveUnexecutedBlocks(f.cfg));
  EXPECT_FALSE(InGraph(f.cfg, c));
  ASSERT_EQ(phi->sourceCount, 1);
  EXPECT_EQ(phi->GetSourceInst(1), one);
  EXPECT_EQ(join->NumPredecessors(), 1u);
  EXPECT_EQ(two->UseCount(f.cfg), 0);
}

TEST(RemoveUnexecutedBlocks, PostLoopFooterCountsItsBreaks) {
  for (bool withBreak : {false, true}) {
    SCOPED_TRACE(withBreak);
    OptFixture f;
    auto* loop = f.Linked<LoopHeader>();
    loop->breakCount = 3;
    Block* brk = withBreak ? static_cast<Block*>(f.Linked<BreakBlock>(loop, 0)) : f.Plain();
    auto* after = f.Linked<PostLoopFooter>(loop);
    AddEdge(f.entry, loop);
    AddEdge(loop, brk);
    AddEdge(brk, after);
    AddEdge(after, f.exit);
    RemoveUnexecutedBlocks(f.cfg);
    EXPECT_EQ(loop->breakCount, withBreak ? 1 : -1);
  }
}

}  // namespace
}  // namespace orv::sc::testing
