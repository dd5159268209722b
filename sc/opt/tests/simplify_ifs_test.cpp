// Empty ifs, loops and plain blocks go; ifs with content stay.
#include "sc/opt/simplify_ifs.h"

#include <gtest/gtest.h>

#include <set>

#include "sc/core/options.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// entry -> pre -> if -> then | else -> footer -> post -> exit; pre computes
// the compare's input, post exports.
struct EmptyIf : OptFixture {
  Block* pre;
  IfHeader* h;
  Block* thenB;
  Block* elseB;
  IfFooter* footer;
  Block* post;
  IRInst* x;
  explicit EmptyIf(bool removeUnused) {
    SetOption(c, Option::RemoveUnusedInstructions, removeUnused);
    SetOption(c, Option::SwapEmptyThenBranches, false);
    pre = Plain();
    h = Linked<IfHeader>(false);
    thenB = Plain();
    elseB = Plain();
    footer = Linked<IfFooter>(h);
    post = Plain();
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
    IRInst* k = Const(1);
    x = build.Create(IrOp::IrAddFloat, {k, k});
    build.SetInsertPoint(h);
    h->condition = build.Create(IrOp::IrCmp2, {x, k});
    build.SetInsertPoint(post);
    Keep(build.Create(IrOp::IrExportFloat, {k}));
  }
};

TEST(SimplifyIfs, EmptyIfGoesItsCompareStaysUntilOption14) {
  for (const bool option14 : {false, true}) {
    EmptyIf f(option14);
    SimplifyIfs(f.cfg);
    // pre and post merge once the if is gone.
    EXPECT_EQ(f.entry->Successor(0), f.pre);
    EXPECT_EQ(f.pre->Successor(0), f.exit);
    EXPECT_EQ(static_cast<bool>(f.x->flags[0] & kInstInBlock), !option14);
    f.ExpectValid();
  }
}

// With dominators current, the blocks of a removed if leave every dominator
// list: a merge after the removal re-parents the children it finds there.
TEST(SimplifyIfs, RemovedIfLeavesNoDominatorChildBehind) {
  EmptyIf f(true);
  auto dominates = [](Block* parent, Block* child) {
    child->idom = parent;
    parent->AppendDomChild(child);
  };
  dominates(f.entry, f.pre);
  dominates(f.pre, f.h);
  dominates(f.h, f.thenB);
  dominates(f.h, f.elseB);
  dominates(f.h, f.footer);
  dominates(f.footer, f.post);
  dominates(f.post, f.exit);
  ASSERT_TRUE(HasDominators(f.cfg));
  SimplifyIfs(f.cfg);
  std::set<Block*> live;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) live.insert(b);
  for (Block* b : live) {
    if (b->idom) { EXPECT_TRUE(live.count(b->idom)); }
    for (uint32_t i = 0; i < b->NumDomChildren(); ++i) {
      EXPECT_TRUE(live.count(b->DomChild(i)));
      EXPECT_EQ(b->DomChild(i)->idom, b);
    }
  }
  EXPECT_EQ(f.exit->idom, f.pre);
  f.ExpectValid();
}

TEST(SimplifyIfs, IfsWithContentBreaksOrCallsStay) {
  {
    EmptyIf f(true);
    f.build.SetInsertPoint(f.elseB);
    f.Keep(f.build.Create(IrOp::IrExportFloat, {f.x}));
    SimplifyIfs(f.cfg);
    EXPECT_EQ(f.pre->Successor(0), f.h);
    f.ExpectValid();
  }
  {
    // Under the empty-then option the branches swap.
    EmptyIf f(true);
    SetOption(f.c, Option::SwapEmptyThenBranches);
    f.build.SetInsertPoint(f.elseB);
    f.Keep(f.build.Create(IrOp::IrExportFloat, {f.x}));
    ConditionWord(f.h->condition) = 8;
    SimplifyIfs(f.cfg);
    EXPECT_EQ(f.h->thenBlock, f.elseB);
    f.ExpectValid();
  }
  {
    // A break of an outer loop inside the if keeps it.
    EmptyIf f(true);
    auto* outer = f.Linked<LoopHeader>();
    auto* brk = NewBlock<BreakBlock>(f.c, outer, 0);
    f.cfg->InsertBlockBefore(f.elseB, brk);
    RemoveEdge(f.h, f.thenB);
    AddEdge(f.h, brk);
    std::swap(f.h->successors.data[0], f.h->successors.data[1]);
    AddEdge(brk, f.thenB);
    f.h->thenBlock = brk;
    SimplifyIfs(f.cfg);
    EXPECT_EQ(f.pre->Successor(0), f.h);
  }
}

TEST(SimplifyIfs, EmptyPlainBlockBetweenPlainBlocksGoes) {
  OptFixture f;
  Block* a = f.Plain();
  Block* empty = f.Plain();
  Block* b = f.Plain();
  AddEdge(f.entry, a);
  AddEdge(a, empty);
  AddEdge(empty, b);
  AddEdge(b, f.exit);
  f.build.SetInsertPoint(a);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {f.Const(1)}));
  f.build.SetInsertPoint(b);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {f.Const(2)}));
  SimplifyIfs(f.cfg);
  EXPECT_EQ(a->Successor(0), b);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
