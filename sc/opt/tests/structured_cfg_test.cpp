// Block merging and block-range normalisation.
#include "sc/opt/structured_cfg.h"

#include <gtest/gtest.h>

#include "sc/core/simplify/rule_support.h"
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

namespace orv::sc::testing {
namespace {

// entry -> if (cmp) -> then | else -> footer -> exit.
struct IfElse : OptFixture {
  IfHeader* h;
  Block* thenB;
  Block* elseB;
  IRInst* cmp;
  explicit IfElse(uint32_t code) {
    h = Linked<IfHeader>(false);
    thenB = Plain();
    elseB = Plain();
    auto* footer = Linked<IfFooter>(h);
    h->footer = footer;
    AddEdge(entry, h);
    AddEdge(h, thenB);
    AddEdge(h, elseB);
    AddEdge(thenB, footer);
    AddEdge(elseB, footer);
    AddEdge(footer, exit);
    h->thenBlock = thenB;
    h->elseBlock = elseB;
    build.SetInsertPoint(entry);
    IRInst* k = Const(1);
    cmp = build.Create(IrOp::IrCmp2, {k, k});
    ConditionWord(cmp) = code;
    h->condition = cmp;
  }
};

TEST(SwapBranches, TwiceRestoresExactCodesAndRefusesTheRest) {
  for (uint32_t code = 0; code <= 18; ++code) {
    IfElse f(code);
    const std::string listing = f.Listing();
    const bool exact = code <= 1 || (code >= 6 && code <= 17);
    ASSERT_EQ(SwapBranches(f.cfg, f.h), exact) << code;
    if (!exact) {
      EXPECT_EQ(ConditionWord(f.cmp), code);
      EXPECT_EQ(f.h->thenBlock, f.thenB);
      continue;
    }
    EXPECT_NE(ConditionWord(f.cmp), code);
    EXPECT_EQ(f.h->thenBlock, f.elseB);
    EXPECT_EQ(f.h->Successor(0), f.elseB);
    EXPECT_EQ(f.cfg->NextBlock(f.h), f.elseB);
    f.ExpectValid();
    ASSERT_TRUE(SwapBranches(f.cfg, f.h));
    EXPECT_EQ(ConditionWord(f.cmp), code);
    EXPECT_EQ(f.h->Successor(0), f.thenB);
    EXPECT_EQ(f.Listing(), listing);
  }
}

}  // namespace
}  // namespace orv::sc::testing
