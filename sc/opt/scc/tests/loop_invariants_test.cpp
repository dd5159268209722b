/*
 * Runs HoistLoopInvariants on two small hand-built programs and checks which block their
 * instructions end in. One is a loop with a product of two outside values; the other is an if
 * whose arms each hold a kill. Both fixtures compute the dominance frontiers last, once the edges
 * and instructions are in place. Each negative case changes one thing in a shape that otherwise
 * moves, so a result of "stays" is due to that change.
 */
#include "sc/opt/scc/loop_invariants.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/dominator.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/scc/tests/breaking_loop.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// entry: a, b, zero, six -> pre -> loop { live = phi(zero, u); body:
// t = a * b; u = live + t; if (u > 6) break } -> post: export t, live.
struct InvariantLoop : OptFixture {
  Block* pre;
  Block* body;
  LoopHeader* loop;
  IRInst *a, *b, *zero, *t, *u, *live;
  InvariantLoop() {
    const BreakingLoop l = AddBreakingLoop(*this);
    pre = l.pre;
    loop = l.loop;
    body = l.body;
    IfHeader* h = l.test;
    BreakBlock* brk = l.brk;
    Block* e = l.stay;
    IfFooter* ifFooter = l.ifFooter;
    LoopFooter* lf = l.footer;
    PostLoopFooter* post = l.post;
    AddEdge(post, exit);
    // The hoist goes by nestingLevel, so the loop's blocks get their depth by hand. With body left
    // at 0 nothing would move, as the last case of WhatStays shows.
    for (Block* x : {static_cast<Block*>(loop), body, static_cast<Block*>(h), static_cast<Block*>(brk), e,
                     static_cast<Block*>(ifFooter), static_cast<Block*>(lf)})
      x->nestingLevel = 1;

    build.SetInsertPoint(entry);
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    zero = Const(0);
    IRInst* six = Const(0x40c00000u);
    build.SetInsertPoint(loop);
    // Made without sources because u does not exist yet. They are appended below in the order of
    // the loop's incoming edges: zero for pre, then u for the loop footer.
    live = build.Create(IrOp::IrPhi);
    build.SetResultLocation(live, 5, 0);
    build.SetInsertPoint(body);
    t = build.Create(IrOp::IrMulFloat, {a, b});
    build.SetResultLocation(t, 6, 0);
    u = build.Create(IrOp::IrAddFloat, {live, t});
    build.SetResultLocation(u, 7, 0);
    h->condition = build.Create(IrOp::IrCmp2, {u, six});
    ConditionWord(h->condition) = 2;
    build.AppendSource(live, zero);
    build.AppendSource(live, u);
    build.SetInsertPoint(post);
    Keep(build.Create(IrOp::IrExportFloat, {t}));
    Keep(build.Create(IrOp::IrExportFloat, {live}));
    ComputeDominanceFrontiers(cfg);
  }
  // With a = 1 and b = 2, t is 2 and u runs 2, 4, 6, 8. Six is not above 6, so the fourth pass
  // breaks, and the exports are t = 2 and live = 6.
  std::string Run() { return IrInterpreter(cfg, {{a, 1.0f}, {b, 2.0f}}).Run(); }
};

TEST(HoistLoopInvariants, InvariantMovesAboveTheLoopAndTheProgramAgrees) {
  InvariantLoop f;
  f.ExpectValid();
  const std::string before = f.Run();
  // Only t counts: a and b are made in the entry, outside the loop.
  EXPECT_EQ(HoistLoopInvariants(f.cfg), 1);
  EXPECT_EQ(f.t->block, f.pre);
  EXPECT_TRUE(f.t->flags[0] & kInstInBlock);
  EXPECT_EQ(f.u->block, f.body);  // reads the loop's phi
  f.ExpectValid();
  EXPECT_EQ(f.Run(), before);
  EXPECT_EQ(HoistLoopInvariants(f.cfg), 0);
}

// Each case takes a fresh loop, from which the test above hoists one instruction, and spoils a
// single condition for t.
TEST(HoistLoopInvariants, WhatStays) {
  {
    // Read by the loop header's phi.
    InvariantLoop f;
    f.build.AppendSource(f.live, f.t);  // a third source stands for another edge's value
    f.live->SetSource(3, f.t, true, f.c);
    EXPECT_EQ(HoistLoopInvariants(f.cfg), 0);
    EXPECT_EQ(f.t->block, f.body);
  }
  {
    // Seven sources.
    InvariantLoop f;
    // Two sources plus five make seven; the assertion keeps the case honest about the count it
    // tests.
    for (int k = 0; k < 5; ++k) f.build.AppendSource(f.t, f.a);
    ASSERT_EQ(f.t->sourceCount, 7);
    EXPECT_EQ(HoistLoopInvariants(f.cfg), 0);
  }
  {
    // Not in a loop by its nesting level.
    InvariantLoop f;
    f.body->nestingLevel = 0;
    EXPECT_EQ(HoistLoopInvariants(f.cfg), 0);
  }
}

// entry: x, one, two -> pre -> if (x <code> 0) { then: [store] kill } else
// { e: kill } -> footer -> exit
struct KillInArm : OptFixture {
  Block* pre;
  IfHeader* h;
  IRInst *x, *thenKill, *elseKill;
  // `code` is the relation between x and 0 that leads to the then arm. `storeFirst` puts a scratch
  // store ahead of the then arm's kill. `valueInHeader` makes x in the if header, so that it is
  // not available in pre.
  KillInArm(uint32_t code, bool storeFirst, bool valueInHeader = false) {
    pre = Plain();
    AddEdge(entry, pre);
    h = Linked<IfHeader>(false);
    AddEdge(pre, h);
    Block* t = Plain();
    Block* e = Plain();
    auto* footer = Linked<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = t;
    h->elseBlock = e;
    AddEdge(h, t);
    AddEdge(h, e);
    AddEdge(t, footer);
    AddEdge(e, footer);
    AddEdge(footer, exit);
    build.SetInsertPoint(valueInHeader ? static_cast<Block*>(h) : entry);
    x = build.Create(IrOp::IrLoadInterp);
    // The constants stay in the entry in both variants, so only the place of x differs.
    build.SetInsertPoint(entry);
    IRInst* one = Const(1);
    IRInst* two = Const(2);
    build.SetInsertPoint(h);
    h->condition = build.Create(IrOp::IrCmp1D, {x});
    ConditionWord(h->condition) = code;
    build.SetInsertPoint(t);
    if (storeFirst) Keep(build.Create(IrOp::IrScratchStore, {x, one}));
    // 1 != 2 and, in the other arm, 2 == 2 always hold, so each kill fires whenever its arm is
    // entered. The branch condition alone then decides who is killed.
    thenKill = Keep(build.Create(IrOp::IrKillNEInt, {one, two}));
    thenKill->SetOperandNumKindRaw(0, 0, 36);
    build.SetInsertPoint(e);
    elseKill = Keep(build.Create(IrOp::IrKillEInt, {two, two}));
    elseKill->SetOperandNumKindRaw(0, 0, 36);
    ComputeDominanceFrontiers(cfg);
  }
};

TEST(HoistLoopInvariants, AlwaysFiringKillBecomesAConditionalKillBeforeTheIf) {
  struct Case {
    uint32_t code;
    uint32_t thenOpcode;  // 0: stays
    uint32_t elseOpcode;
  };
  // Take code 0: x == 0 enters the then arm, so that kill becomes "equal" and the else arm's
  // becomes "not equal", the inverse. The other rows move one kill each, because the expected
  // kills cover only ==, !=, > and >=.
  const Case cases[] = {
      {2, IrOp::IrKillGTFloat, 0},  // x > 0: the inverse (<=) has no kill
      {3, IrOp::IrKillGEFloat, 0},
      {0, IrOp::IrKillEFloat, IrOp::IrKillNEFloat},
      {5, 0, IrOp::IrKillGTFloat},  // x <= 0 has none; its else-arm is x > 0
  };
  for (const Case& k : cases) {
    KillInArm f(k.code, false);
    HoistLoopInvariants(f.cfg);
    for (auto [kill, opcode] : {std::pair{f.thenKill, k.thenOpcode}, std::pair{f.elseKill, k.elseOpcode}}) {
      if (!opcode) {
        EXPECT_NE(kill->block, f.pre) << k.code;
        continue;
      }
      EXPECT_EQ(kill->block, f.pre) << k.code;
      EXPECT_EQ(kill->Opcode(), opcode) << k.code;
      EXPECT_EQ(kill->GetSourceInst(1), f.x) << k.code;
      // The branch compare has x as its only source and zero implied. The moved kill needs that
      // zero as a real second source, with zero bits in all four channels.
      IRInst* literal = kill->GetSourceInst(2);
      ASSERT_NE(literal, nullptr);
      for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(GetConstComponent(literal, ch), 0u) << k.code;
    }
    f.ExpectValid();
  }
}

// Both cases use code 2, for which the previous test sees the then arm's kill move.
TEST(HoistLoopInvariants, KillStaysWhenMovingItWouldBeWrong) {
  {
    // Killed pixels would no longer store.
    KillInArm f(2, true);
    HoistLoopInvariants(f.cfg);
    EXPECT_NE(f.thenKill->block, f.pre);
    // The old opcode shows that the kill was not rewritten in place either.
    EXPECT_EQ(f.thenKill->Opcode(), uint32_t{IrOp::IrKillNEInt});
  }
  {
    // The compared value is made after the block before the if.
    KillInArm f(2, false, true);
    HoistLoopInvariants(f.cfg);
    EXPECT_NE(f.thenKill->block, f.pre);
    f.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing
