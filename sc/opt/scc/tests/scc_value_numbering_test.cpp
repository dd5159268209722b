#include "sc/opt/scc/scc_value_numbering.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/scc/tests/breaking_loop.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

bool Live(const IRInst* i) { return (i->flags[0] & kInstInBlock) != 0; }

// pre -> loop { i = phi(a, i2); j = phi(a, j2); i2 = i + 1; j2 = j + step;
// if (i2 > 6) break } -> post: export i, j, j2. With step the same 1 the
// two counters agree, which only a second look round the loop confirms.
struct TwoCounters : OptFixture {
  IRInst *a, *one, *i, *j, *i2, *j2;
  TwoCounters(bool sameStep, bool useLists) {
    if (!useLists) cfg->flags[0] &= ~kCfgUseLists;
    const BreakingLoop l = AddBreakingLoop(*this);
    LoopHeader* loop = l.loop;
    Block* body = l.body;
    IfHeader* h = l.test;
    PostLoopFooter* post = l.post;
    AddEdge(post, exit);

    build.SetInsertPoint(entry);
    a = Const(0x40000000u);
    one = Const(0x3f800000u);
    IRInst* step = sameStep ? one : Const(0x40000000u);
    IRInst* six = Const(0x40c00000u);
    build.SetInsertPoint(loop);
    i = build.Create(IrOp::IrPhi);
    build.SetResultLocation(i, 5, 0);
    j = build.Create(IrOp::IrPhi);
    build.SetResultLocation(j, 6, 0);
    build.SetInsertPoint(body);
    i2 = build.Create(IrOp::IrAddFloat, {i, one});
    build.SetResultLocation(i2, 7, 0);
    j2 = build.Create(IrOp::IrAddFloat, {j, step});
    build.SetResultLocation(j2, 8, 0);
    h->condition = build.Create(IrOp::IrCmp2, {i2, six});
    ConditionWord(h->condition) = 2;
    build.AppendSource(i, a);
    build.AppendSource(i, i2);
    build.AppendSource(j, a);
    build.AppendSource(j, j2);
    build.SetInsertPoint(post);
    Keep(build.Create(IrOp::IrExportFloat, {i}));
    Keep(build.Create(IrOp::IrExportFloat, {j}));
    Keep(build.Create(IrOp::IrExportFloat, {j2}));
  }
};

TEST(SccValueNumbering, LoopPhisThatAgreeOnASecondLookAreOne) {
  for (bool useLists : {true, false}) {
    TwoCounters f(true, useLists);
    f.ExpectValid();
    const std::string before = IrInterpreter(f.cfg, {}).Run();
    const SccVnStats s = RunSccValueNumbering(f.cfg);
    EXPECT_EQ(s.loops, 1);
    EXPECT_GE(s.mostRounds, 2);
    EXPECT_EQ(s.unsettled, 0);
    // j and its sum are i and i's sum.
    EXPECT_EQ(s.replaced, 2) << useLists;
    EXPECT_EQ(s.phisReplaced, 1);
    EXPECT_TRUE(Live(f.i) && Live(f.i2));
    EXPECT_FALSE(Live(f.j) || Live(f.j2));
    // The counter restarts each round: the loop's two values took two numbers.
    EXPECT_EQ(s.valueCounter, 4 + 2);
    f.ExpectValid();
    EXPECT_EQ(IrInterpreter(f.cfg, {}).Run(), before);
    // A second run finds nothing more.
    EXPECT_EQ(RunSccValueNumbering(f.cfg).replaced, 0);
  }
}

TEST(SccValueNumbering, FirstGuessDisprovedChangesNothing) {
  // Round one takes i and j both for a (their back edges unknown); the
  // sums then differ and the guess falls: the IR must not have followed it.
  TwoCounters f(false, true);
  const std::string before = IrInterpreter(f.cfg, {}).Run();
  const SccVnStats s = RunSccValueNumbering(f.cfg);
  EXPECT_EQ(s.unsettled, 0);
  EXPECT_EQ(s.replaced, 0);
  EXPECT_TRUE(Live(f.i) && Live(f.j) && Live(f.i2) && Live(f.j2));
  EXPECT_EQ(f.j->GetSourceInst(1), f.a);
  EXPECT_EQ(f.j->GetSourceInst(2), f.j2);
  f.ExpectValid();
  EXPECT_EQ(IrInterpreter(f.cfg, {}).Run(), before);
}

TEST(SccValueNumbering, LoopNotSettledWithinTheBoundIsNumberedPessimistically) {
  TwoCounters f(true, true);
  const std::string before = IrInterpreter(f.cfg, {}).Run();
  SccVnOptions options;
  options.roundLimit = 1;
  const SccVnStats s = RunSccValueNumbering(f.cfg, options);
  EXPECT_EQ(s.unsettled, 1);
  EXPECT_EQ(s.mostRounds, 1);
  // The phis have numbers of their own: nothing an optimistic round
  // believed reaches the IR.
  EXPECT_EQ(s.replaced, 0);
  EXPECT_TRUE(Live(f.j) && Live(f.j2));
  f.ExpectValid();
  EXPECT_EQ(IrInterpreter(f.cfg, {}).Run(), before);
}

TEST(SccValueNumbering, StraightCodeIsNumberedOnceAndKeepsSideEffects) {
  OptFixture f;
  f.OnlyBlock();
  IRInst* x = f.build.Create(IrOp::IrLoadInterp);
  IRInst* y = f.build.Create(IrOp::IrLoadInterp);
  IRInst* s1 = f.build.Create(IrOp::IrAddFloat, {x, y});
  IRInst* s2 = f.build.Create(IrOp::IrAddFloat, {x, y});
  IRInst* swapped = f.build.Create(IrOp::IrAddFloat, {y, x});
  IRInst* n1 = f.build.Create(IrOp::IrAddFloat, {x, y});
  f.build.SetModifiers(n1, 1, true, false);
  IRInst* m = f.build.Create(IrOp::IrMulFloat, {s2, n1});
  int32_t location = 1;
  for (IRInst* r : {s1, s2, swapped, n1, m}) f.build.SetResultLocation(r, location++, 0);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {m}));
  f.Keep(f.build.Create(IrOp::IrExportFloat, {swapped}));
  const std::string before = IrInterpreter(f.cfg, {{x, 3.0f}, {y, 5.0f}}).Run();
  const SccVnStats s = RunSccValueNumbering(f.cfg);
  EXPECT_EQ(s.loops, 0);
  EXPECT_EQ(s.rounds, 0);
  // Only the exact twin goes; the loads, the operand order and the negated
  // operand keep theirs.
  EXPECT_EQ(s.replaced, 1);
  EXPECT_FALSE(Live(s2));
  EXPECT_TRUE(Live(s1) && Live(x) && Live(y) && Live(swapped) && Live(n1));
  EXPECT_EQ(m->GetSourceInst(1), s1);
  f.ExpectValid();
  EXPECT_EQ(IrInterpreter(f.cfg, {{x, 3.0f}, {y, 5.0f}}).Run(), before);
}

TEST(SccValueNumbering, TwinsInSiblingArmsStayWithoutCodeMotion) {
  // if (x > 6) t = x * x else e = x * x; p = phi(t, e); after = x * x.
  OptFixture f;
  Block* pre = f.Plain();
  AddEdge(f.entry, pre);
  auto* h = f.Linked<IfHeader>(false);
  AddEdge(pre, h);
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
  AddEdge(footer, f.exit);
  f.build.SetInsertPoint(pre);
  IRInst* x = f.build.Create(IrOp::IrLoadInterp);
  IRInst* six = f.Const(0x40c00000u);
  h->condition = f.build.Create(IrOp::IrCmp2, {x, six});
  ConditionWord(h->condition) = 2;
  f.build.SetInsertPoint(t);
  IRInst* a = f.build.Create(IrOp::IrMulFloat, {x, x});
  f.build.SetInsertPoint(e);
  IRInst* b = f.build.Create(IrOp::IrMulFloat, {x, x});
  f.build.SetInsertPoint(footer);
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(phi, 9, 0);
  f.build.AppendSource(phi, a);
  f.build.AppendSource(phi, b);
  IRInst* after = f.build.Create(IrOp::IrMulFloat, {x, x});
  f.build.SetResultLocation(a, 1, 0);
  f.build.SetResultLocation(b, 2, 0);
  f.build.SetResultLocation(after, 3, 0);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {phi}));
  f.Keep(f.build.Create(IrOp::IrExportFloat, {after}));
  for (float v : {2.0f, 9.0f}) {
    const std::string before = IrInterpreter(f.cfg, {{x, v}}).Run();
    const SccVnStats s = RunSccValueNumbering(f.cfg);
    // Neither twin dominates the other or the footer; the product after
    // the if is the phi, which holds it on both paths.
    EXPECT_EQ(s.replaced, v == 2.0f ? 1 : 0);
    EXPECT_TRUE(Live(a) && Live(b) && Live(phi));
    EXPECT_FALSE(Live(after));
    f.ExpectValid();
    EXPECT_EQ(IrInterpreter(f.cfg, {{x, v}}).Run(), before);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(SccValueNumbering, UnusualGraphsEndInAResult) {
  // entry -> a, entry -> b, a <-> b (a loop with two ways in), each with
  // phis that read themselves and each other; an unreached block; and a
  // long chain of equal pairs in the entry block.
  OptFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  Block* lost = f.Plain();
  AddEdge(f.entry, a);
  AddEdge(f.entry, b);
  AddEdge(a, b);
  AddEdge(b, a);
  AddEdge(a, f.exit);
  AddEdge(lost, b);
  f.build.SetInsertPoint(f.entry);
  IRInst* x = f.build.Create(IrOp::IrLoadInterp);
  IRInst* prevA = x;
  IRInst* prevB = x;
  constexpr int32_t kChain = 20000;
  for (int32_t k = 0; k < kChain; ++k) {
    prevA = f.build.Create(IrOp::IrAddFloat, {prevA, x});
    f.build.SetResultLocation(prevA, 1, 0);
    prevB = f.build.Create(IrOp::IrAddFloat, {prevB, x});
    f.build.SetResultLocation(prevB, 2, 0);
  }
  f.build.SetInsertPoint(a);
  IRInst* pa = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(pa, 3, 0);
  IRInst* self = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(self, 4, 0);
  f.build.SetInsertPoint(b);
  IRInst* pb = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(pb, 5, 0);
  f.build.SetInsertPoint(lost);
  IRInst* orphan = f.build.Create(IrOp::IrAddFloat, {x, x});
  f.build.SetResultLocation(orphan, 6, 0);
  f.build.AppendSource(pa, prevA);
  f.build.AppendSource(pa, pb);
  f.build.AppendSource(self, self);
  f.build.AppendSource(self, self);
  f.build.AppendSource(pb, prevB);
  f.build.AppendSource(pb, pa);
  f.build.AppendSource(pb, orphan);
  f.build.SetInsertPoint(a);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {pa}));
  f.Keep(f.build.Create(IrOp::IrExportFloat, {self}));
  const SccVnStats s = RunSccValueNumbering(f.cfg);
  EXPECT_EQ(s.unsettled, 0);
  // Every twin of the chain goes; the phis keep their places (pa and pb
  // merge the chain's end with each other).
  EXPECT_EQ(s.replaced, kChain);
  EXPECT_TRUE(Live(pa) && Live(pb) && Live(self) && Live(orphan));
  EXPECT_EQ(pa->GetSourceInst(1), prevA);
  EXPECT_EQ(pb->GetSourceInst(1), prevA);
}

}  // namespace
}  // namespace orv::sc::testing
