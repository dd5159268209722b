// Construct walks and flag registers of early-exit flattening.
#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/opt/construct_walks.h"
#include "sc/opt/early_exit_flags.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// An if (then-block, else-block, footer) placed after `before`; the footer
// leads to `after`.
struct If {
  IfHeader* header;
  Block* then;
  Block* otherwise;
  IfFooter* footer;
};
If MakeIf(OptFixture& f, Block* before) {
  auto* h = f.Linked<IfHeader>(false);
  AddEdge(before, h);
  Block* t = f.Plain();
  Block* e = f.Plain();
  auto* footer = f.Linked<IfFooter>(h);
  h->footer = footer;
  h->thenBlock = t;
  h->elseBlock = e;
  AddEdge(h, t);
  AddEdge(h, e);
  AddEdge(t, footer);
  AddEdge(e, footer);
  return {h, t, e, footer};
}

TEST(ConstructWalks, NextConstructEndStepsOverNestedIfsAndStopsAtFunctionEnd) {
  OptFixture f;
  Block* a = f.Plain();
  AddEdge(f.entry, a);
  If inner = MakeIf(f, a);
  Block* b = f.Plain();
  AddEdge(inner.footer, b);
  auto* end = f.Linked<InlineFuncEndBlock>(7);
  AddEdge(b, end);
  Block* c = f.Plain();
  AddEdge(end, c);
  AddEdge(c, f.exit);
  Block* last = nullptr;
  // The nested if is stepped over; the function end counts unless mainFlag.
  EXPECT_EQ(NextConstructEnd(f.cfg, 0, 7, a, &last), end);
  EXPECT_EQ(last, b);
  EXPECT_EQ(NextConstructEnd(f.cfg, 0, 3, a, &last), f.exit);
  EXPECT_EQ(last, c);
  EXPECT_EQ(NextConstructEnd(f.cfg, 1, 7, a, &last), f.exit);
  // From inside the if's then-block: its footer, through the first edge.
  bool onFirst = false;
  EXPECT_EQ(NextConstructEndSide(f.cfg, 0, 7, inner.then, &onFirst), inner.footer);
  EXPECT_TRUE(onFirst);
  EXPECT_EQ(NextConstructEndSide(f.cfg, 0, 7, inner.otherwise, &onFirst), inner.footer);
  EXPECT_FALSE(onFirst);
  // A footer as start is its own end.
  EXPECT_EQ(NextConstructEndSide(f.cfg, 0, 7, inner.footer, &onFirst), inner.footer);
  EXPECT_TRUE(onFirst);
}

TEST(ConstructWalks, OuterConstructBeforeFindsTheOutermostClosedConstruct) {
  // a -> if1 { then: b -> if2 { then: t2 | else: e2 } -> c | else: e1 } -> d -> end(5) -> exit
  OptFixture f;
  Block* a = f.Plain();
  AddEdge(f.entry, a);
  auto* h1 = f.Linked<IfHeader>(false);
  AddEdge(a, h1);
  Block* b = f.Plain();
  AddEdge(h1, b);
  h1->thenBlock = b;
  If inner = MakeIf(f, b);
  Block* c = f.Plain();
  AddEdge(inner.footer, c);
  Block* e1 = f.Plain();
  AddEdge(h1, e1);
  h1->elseBlock = e1;
  auto* footer1 = f.Linked<IfFooter>(h1);
  h1->footer = footer1;
  AddEdge(c, footer1);
  AddEdge(e1, footer1);
  Block* d = f.Plain();
  AddEdge(footer1, d);
  auto* end = f.Linked<InlineFuncEndBlock>(5);
  AddEdge(d, end);
  AddEdge(end, f.exit);
  // From the inner then-block both ifs close: the block before the outer one.
  EXPECT_EQ(OuterConstructBefore(f.cfg, 5, inner.then), a);
  // From the inner footer, likewise; from the outer footer, its own header's.
  EXPECT_EQ(OuterConstructBefore(f.cfg, 5, inner.footer), a);
  EXPECT_EQ(OuterConstructBefore(f.cfg, 5, footer1), a);
  // Nothing closes after the outer if.
  EXPECT_EQ(OuterConstructBefore(f.cfg, 5, d), nullptr);
}

TEST(ConstructWalks, OuterConstructBeforeInsideALoop) {
  // a -> loop { body: b -> if { t | e } -> c -> loop footer } -> post -> d -> exit
  OptFixture f;
  Block* a = f.Plain();
  AddEdge(f.entry, a);
  auto* loop = f.Linked<LoopHeader>();
  AddEdge(a, loop);
  Block* b = f.Plain();
  AddEdge(loop, b);
  If inner = MakeIf(f, b);
  Block* c = f.Plain();
  AddEdge(inner.footer, c);
  auto* lf = f.Linked<LoopFooter>(loop);
  loop->footer = lf;
  AddEdge(c, lf);
  AddEdge(lf, loop);
  Block* exitPath = f.Plain();
  AddEdge(loop, exitPath);
  auto* post = f.Linked<PostLoopFooter>(loop);
  loop->postFooter = post;
  AddEdge(exitPath, post);
  Block* d = f.Plain();
  AddEdge(post, d);
  AddEdge(d, f.exit);
  // Up to the loop footer (function negative): only the if closes.
  EXPECT_EQ(OuterConstructBefore(f.cfg, -1, inner.then), b);
  // Up to the exit: the loop closes too.
  EXPECT_EQ(OuterConstructBefore(f.cfg, 9, inner.then), a);
  // The walk from before the loop steps over it.
  Block* last = nullptr;
  EXPECT_EQ(NextConstructEnd(f.cfg, 1, 0, a, &last), f.exit);
  EXPECT_EQ(last, d);
}

TEST(EarlyExitFlags, ZeroOneAndCopiedFlagsAreFreshRegisters) {
  // Translation form: operands bound to registers, no links.
  OptFixture f;
  f.cfg->flags[0] = 0;
  Block* body = f.Plain();
  AddEdge(f.entry, body);
  AddEdge(body, f.exit);
  IRInst* zero = MakeZeroFlag(f.cfg);
  IRInst* one = MakeOneFlag(f.cfg);
  EXPECT_EQ(zero->block, f.entry);
  EXPECT_EQ(one->block, f.entry);
  EXPECT_EQ(zero->Opcode(), IrOp::IrMovFloat);
  EXPECT_NE(zero->ops[0].number, one->ops[0].number);
  EXPECT_LT(zero->ops[0].number, 0);
  const int32_t copy = CopyFlag(zero, body, f.cfg);
  EXPECT_NE(copy, zero->ops[0].number);
  EXPECT_NE(copy, one->ops[0].number);
  IRInst* mov = body->FirstInst();
  ASSERT_NE(mov, nullptr);
  EXPECT_EQ(mov->ops[0].number, copy);
  EXPECT_EQ(mov->ops[1].number, zero->ops[0].number);
  EXPECT_EQ(mov->ops[1].reg, zero->ops[0].reg);
  ASSERT_NE(zero->ops[1].reg, nullptr);
  EXPECT_NE(zero->ops[1].reg, one->ops[1].reg);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
