// Block merging and block-range normalisation.
#include "sc/opt/structured_cfg.h"

#include <gtest/gtest.h>

#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(TryMergeWithSuccessor, MergesAChainAndRefusesJoinsAndEnds) {
  OptFixture f;
  f.cfg->flags[0] |= kCfgKeepExitEdges;
  Block* a = f.Plain();
  Block* b = f.Plain();
  Block* c = f.Plain();
  AddEdge(f.entry, a);
  AddEdge(a, b);
  AddEdge(f.entry, b);  // b: two predecessors
  AddEdge(b, c);
  AddEdge(c, f.exit);
  f.build.SetInsertPoint(c);
  IRInst* k = f.Const(1);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {k}));
  EXPECT_FALSE(TryMergeWithSuccessor(f.cfg, a, b));
  Block* last = f.Plain();
  RemoveEdge(c, f.exit);
  AddEdge(c, last);
  // last has no successor: refused.
  EXPECT_FALSE(TryMergeWithSuccessor(f.cfg, c, last));
  AddEdge(last, f.exit);
  EXPECT_TRUE(TryMergeWithSuccessor(f.cfg, b, c));
  EXPECT_EQ(k->block, b);
  EXPECT_EQ(b->CountRealInstructions(), 2);
  EXPECT_EQ(b->Successor(0), last);
  f.ExpectValid();
}

TEST(NormalizeBlockRange, PlainBlocksAroundHeadersAndFooters) {
  // An if whose then-block is a loop header, and an if footer running
  // straight into a second if.
  OptFixture f;
  auto* outer = f.Linked<IfHeader>(false);
  AddEdge(f.entry, outer);
  auto* loop = f.Linked<LoopHeader>();
  AddEdge(outer, loop);
  outer->thenBlock = loop;
  auto* footer = f.Linked<IfFooter>(outer);
  outer->footer = footer;
  auto* second = f.Linked<IfHeader>(false);
  AddEdge(loop, footer);
  AddEdge(footer, second);
  AddEdge(second, f.exit);
  NormalizeBlockRange(f.cfg, f.entry, f.exit);
  // The entry counts as plain before a header.
  EXPECT_EQ(f.entry->Successor(0), outer);
  Block* beforeLoop = outer->Successor(0);
  ASSERT_NE(beforeLoop, loop);
  EXPECT_TRUE(beforeLoop->IsSimple());
  EXPECT_EQ(outer->thenBlock, beforeLoop);
  EXPECT_EQ(f.cfg->NextBlock(beforeLoop), loop);
  Block* between = footer->Successor(0);
  ASSERT_NE(between, second);
  EXPECT_TRUE(between->IsSimple());
  EXPECT_EQ(f.cfg->NextBlock(footer), between);
  EXPECT_EQ(between->Successor(0), second);
  f.ExpectValid();
  // Running again changes nothing.
  const std::string listing = f.Listing();
  NormalizeBlockRange(f.cfg, f.entry, f.exit);
  EXPECT_EQ(f.Listing(), listing);
}

TEST(NormalizeBlockRange, OneBlockShaderStaysAsItIs) {
  OptFixture f;
  f.cfg->flags[0] |= kCfgKeepExitEdges;
  Block* body = f.Plain();
  AddEdge(f.entry, body);
  AddEdge(body, f.exit);
  f.build.SetInsertPoint(body);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {f.Const(4)}));
  const std::string before = f.Listing();
  NormalizeBlockRange(f.cfg, f.entry, f.exit);
  EXPECT_EQ(f.Listing(), before);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
