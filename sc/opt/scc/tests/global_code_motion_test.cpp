#include "sc/opt/scc/global_code_motion.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/scc/tests/breaking_loop.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {
namespace motion {

bool Live(const IRInst* i) { return (i->flags[0] & kInstInBlock) != 0; }

// Position of inst in its block, counting every instruction.
int32_t PositionOf(const IRInst* inst) {
  int32_t n = 0;
  for (IRInst* i = inst->block->FirstInst(); i; i = inst->block->NextInst(i), ++n)
    if (i == inst) return n;
  return -1;
}

// pre: x = interpolant; if (x > 6) { t: a = x*x; a2 = a + x; c1 = x > x } else
// { e: b = x*x; b2 = b + x; c2 = x > x }; footer: p = phi(a2, b2),
// q = phi(c1, c2), after = x*x; export p, q, after.
struct SiblingArms : OptFixture {
  Block *pre, *t, *e;
  IfFooter* footer;
  IRInst *in, *x, *a, *a2, *c1, *b, *b2, *c2, *after, *p, *q;
  explicit SiblingArms(bool useLists) {
    if (!useLists) cfg->flags[0] &= ~kCfgUseLists;
    pre = Plain();
    AddEdge(entry, pre);
    auto* h = Linked<IfHeader>(false);
    AddEdge(pre, h);
    t = Plain();
    e = Plain();
    footer = Linked<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = t;
    h->elseBlock = e;
    AddEdge(h, t);
    AddEdge(h, e);
    AddEdge(t, footer);
    AddEdge(e, footer);
    AddEdge(footer, exit);
    build.SetInsertPoint(pre);
    in = build.Create(IrOp::IrLoadInterp);
    x = build.Create(IrOp::IrMovFloat, {in});
    IRInst* six = Const(0x40c00000u);
    h->condition = build.Create(IrOp::IrCmp2, {x, six});
    ConditionWord(h->condition) = 2;
    int32_t location = 1;
    build.SetResultLocation(x, location++, 0);
    auto arm = [&](Block* at, IRInst** m, IRInst** m2, IRInst** c) {
      build.SetInsertPoint(at);
      *m = build.Create(IrOp::IrMulFloat, {x, x});
      *m2 = build.Create(IrOp::IrAddFloat, {*m, x});
      *c = build.Create(IrOp::IrSetGTFloat, {x, x});
      for (IRInst* r : {*m, *m2, *c}) build.SetResultLocation(r, location++, 0);
    };
    arm(t, &a, &a2, &c1);
    arm(e, &b, &b2, &c2);
    build.SetInsertPoint(footer);
    p = build.Create(IrOp::IrPhi);
    q = build.Create(IrOp::IrPhi);
    build.AppendSource(p, a2);
    build.AppendSource(p, b2);
    build.AppendSource(q, c1);
    build.AppendSource(q, c2);
    after = build.Create(IrOp::IrMulFloat, {x, x});
    for (IRInst* r : {p, q, after}) build.SetResultLocation(r, location++, 0);
    Keep(build.Create(IrOp::IrExportFloat, {p}));
    Keep(build.Create(IrOp::IrExportFloat, {q}));
    Keep(build.Create(IrOp::IrExportFloat, {after}));
  }
};

TEST(GlobalCodeMotion, TwinsInSiblingArmsBecomeOneBeforeTheBranch) {
  for (bool useLists : {true, false}) {
    for (float v : {2.0f, 9.0f}) {
      SiblingArms f(useLists);
      f.ExpectValid();
      const std::string before = IrInterpreter(f.cfg, {{f.in, v}}).Run();
      const GcmStats s = RunGlobalCodeMotion(f.cfg);
      // b and b2 go; a and a2 move above the if, in program order. `after`
      // only feeds its block's export, which pins it where it is.
      EXPECT_EQ(s.merged, 2);
      EXPECT_EQ(s.moved, 2);
      EXPECT_TRUE(Live(f.a) && Live(f.a2) && Live(f.after));
      EXPECT_FALSE(Live(f.b) || Live(f.b2));
      EXPECT_EQ(f.after->block, f.footer);
      EXPECT_EQ(f.a->block, f.pre);
      EXPECT_EQ(f.a2->block, f.pre);
      EXPECT_LT(PositionOf(f.a), PositionOf(f.a2));
      EXPECT_EQ(f.p->GetSourceInst(2), f.a2);
      // The compares are pinned: both stay, each in its arm.
      EXPECT_TRUE(Live(f.c1) && Live(f.c2));
      EXPECT_EQ(f.c1->block, f.t);
      EXPECT_EQ(f.c2->block, f.e);
      f.ExpectValid();
      EXPECT_EQ(IrInterpreter(f.cfg, {{f.in, v}}).Run(), before) << useLists << " " << v;
      // Nothing is left to do.
      const GcmStats again = RunGlobalCodeMotion(f.cfg);
      EXPECT_EQ(again.merged + again.moved, 0);
    }
  }
}

// pre: x; loop { i = phi(x, mi); body: k = x + x; i2 = i + k;
// if (i2 > 6) break else { e: m = x*x; mi = m + i2 } } post: n = x*x;
// out: export n + i2.
struct LoopAndAfter : OptFixture {
  Block *pre, *body, *e, *post;
  IRInst *in, *x, *k, *i, *i2, *m, *n;
  LoopAndAfter() {
    const BreakingLoop l = AddBreakingLoop(*this);
    pre = l.pre;
    LoopHeader* loop = l.loop;
    body = l.body;
    IfHeader* h = l.test;
    e = l.stay;
    PostLoopFooter* postFooter = l.post;
    post = Plain();
    AddEdge(postFooter, post);
    Block* out = Plain();
    AddEdge(post, out);
    AddEdge(out, exit);

    build.SetInsertPoint(pre);
    in = build.Create(IrOp::IrLoadInterp);
    x = build.Create(IrOp::IrMovFloat, {in});
    IRInst* six = Const(0x40c00000u);
    build.SetInsertPoint(loop);
    i = build.Create(IrOp::IrPhi);
    build.SetInsertPoint(body);
    k = build.Create(IrOp::IrAddFloat, {x, x});
    i2 = build.Create(IrOp::IrAddFloat, {i, k});
    h->condition = build.Create(IrOp::IrCmp2, {i2, six});
    ConditionWord(h->condition) = 2;
    build.SetInsertPoint(e);
    m = build.Create(IrOp::IrMulFloat, {x, x});
    IRInst* mi = build.Create(IrOp::IrAddFloat, {m, i2});
    build.AppendSource(i, x);
    build.AppendSource(i, mi);
    build.SetInsertPoint(post);
    n = build.Create(IrOp::IrMulFloat, {x, x});
    build.SetInsertPoint(out);
    IRInst* sum = build.Create(IrOp::IrAddFloat, {n, i2});
    int32_t location = 1;
    for (IRInst* r : {x, i, k, i2, m, mi, n, sum}) build.SetResultLocation(r, location++, 0);
    Keep(build.Create(IrOp::IrExportFloat, {sum}));
  }
};

TEST(GlobalCodeMotion, TwinInALoopAndAfterItMovesOutOfTheLoop) {
  for (float v : {0.5f, 1.0f, 4.0f}) {
    LoopAndAfter f;
    f.ExpectValid();
    const std::string before = IrInterpreter(f.cfg, {{f.in, v}}).Run();
    const GcmStats s = RunGlobalCodeMotion(f.cfg);
    EXPECT_EQ(s.merged, 1);
    EXPECT_EQ(s.moved, 1);
    // One of the twins is left. The nearest common dominator of the two is
    // inside the loop; the least deep block on the way up to x's block is
    // the one before the loop.
    ASSERT_NE(Live(f.m), Live(f.n));
    EXPECT_EQ((Live(f.m) ? f.m : f.n)->block, f.pre);
    // k dominates its uses already: it stays in the loop.
    EXPECT_EQ(f.k->block, f.body);
    f.ExpectValid();
    EXPECT_EQ(IrInterpreter(f.cfg, {{f.in, v}}).Run(), before) << v;
  }
}

TEST(GlobalCodeMotion, UnusualGraphsEndInAResult) {
  // entry -> a, entry -> b, a <-> b (a loop with two ways in) with a twin
  // in each of a and b, a self-referencing phi, an unreached block with a
  // third twin, and a long chain of sums in the entry's successor.
  OptFixture f;
  Block* pre = f.Plain();
  Block* a = f.Plain();
  Block* b = f.Plain();
  Block* lost = f.Plain();
  AddEdge(f.entry, pre);
  AddEdge(pre, a);
  AddEdge(pre, b);
  AddEdge(a, b);
  AddEdge(b, a);
  Block* out = f.Plain();
  AddEdge(a, out);
  AddEdge(out, f.exit);
  AddEdge(lost, b);
  f.build.SetInsertPoint(pre);
  IRInst* in = f.build.Create(IrOp::IrLoadInterp);
  IRInst* x = f.build.Create(IrOp::IrMovFloat, {in});
  f.build.SetResultLocation(x, 1, 0);
  IRInst* chain = x;
  constexpr int32_t kChain = 20000;
  for (int32_t k = 0; k < kChain; ++k) {
    chain = f.build.Create(IrOp::IrAddFloat, {chain, x});
    f.build.SetResultLocation(chain, 2, 0);
  }
  auto twin = [&](Block* at, int32_t location) {
    f.build.SetInsertPoint(at);
    IRInst* t = f.build.Create(IrOp::IrMulFloat, {x, chain});
    f.build.SetResultLocation(t, location, 0);
    return t;
  };
  f.build.SetInsertPoint(a);
  IRInst* self = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(self, 3, 0);
  IRInst* ta = twin(a, 4);
  IRInst* tb = twin(b, 5);
  IRInst* tl = twin(lost, 6);
  f.build.AppendSource(self, self);
  f.build.AppendSource(self, self);
  f.build.SetInsertPoint(b);
  IRInst* sb = f.build.Create(IrOp::IrAddFloat, {tb, x});
  f.build.SetResultLocation(sb, 7, 0);
  f.build.SetInsertPoint(a);
  IRInst* sa = f.build.Create(IrOp::IrAddFloat, {ta, x});
  f.build.SetResultLocation(sa, 8, 0);
  f.build.SetInsertPoint(out);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {sa}));
  f.Keep(f.build.Create(IrOp::IrExportFloat, {self}));
  const GcmStats s = RunGlobalCodeMotion(f.cfg);
  // The twins of a and b (and their sums) become one each before the
  // cycle, in program order; the unreached block is left alone.
  EXPECT_EQ(s.merged, 2);
  EXPECT_EQ(s.moved, 2);
  ASSERT_NE(Live(ta), Live(tb));
  ASSERT_NE(Live(sa), Live(sb));
  IRInst* t = Live(ta) ? ta : tb;
  IRInst* sum = Live(sa) ? sa : sb;
  EXPECT_EQ(t->block, pre);
  EXPECT_EQ(sum->block, pre);
  EXPECT_LT(PositionOf(t), PositionOf(sum));
  EXPECT_TRUE(Live(tl) && Live(self));
  EXPECT_EQ(tl->block, lost);
}

}  // namespace motion
}  // namespace
}  // namespace orv::sc::testing
