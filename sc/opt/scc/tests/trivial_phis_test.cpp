#include "sc/opt/scc/trivial_phis.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/regs/channels.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/scc/tests/breaking_loop.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(FindSinglePhiInput, Cases) {
  OptFixture f;
  Block* b = f.OnlyBlock();
  IRInst* a = f.build.Create(IrOp::IrLoadInterp);
  f.build.SetResultLocation(a, 1, 0);
  IRInst* other = f.build.Create(IrOp::IrLoadInterp);
  f.build.SetResultLocation(other, 2, 0);
  IRInst* copy = f.build.Create(IrOp::IrMovFloat, {a});
  f.build.SetResultLocation(copy, 3, 0);
  IRInst* negated = f.build.Create(IrOp::IrMovFloat, {a});
  f.build.SetModifiers(negated, 1, true, false);
  IRInst* swapped = f.build.Create(IrOp::IrMovFloat, {a});
  swapped->SetOperandSwizzle(1, PackChannels(1, 0, 2, 3));
  IRInst* self = reinterpret_cast<IRInst*>(1);  // stands for the phi itself
  struct Case {
    const char* name;
    std::vector<IRInst*> sources;
    IRInst* expected;
  };
  const Case cases[] = {
      {"same twice", {a, a}, a},
      {"itself", {a, self}, a},
      {"only itself", {self, self}, nullptr},
      {"two values", {a, other}, nullptr},
      {"through a copy", {copy, a}, a},
      {"copy with a modifier is its own value", {negated, a}, nullptr},
      {"copy reading other channels", {swapped, a}, nullptr},
      {"missing source", {nullptr, a}, a},
  };
  for (const Case& k : cases) {
    IRInst* phi = f.build.Create(IrOp::IrPhi);
    f.build.SetResultLocation(phi, 9, 0);
    for (IRInst* s : k.sources) f.build.AppendSource(phi, s == self ? phi : s);
    EXPECT_EQ(FindSinglePhiInput(phi), k.expected) << k.name;
  }
  (void)b;
}

// pre -> loop { p1 = phi(a, p3); live = phi(a, sum); m = copy p1;
// sum = live + x; if (sum > 6) break; latch: p3 = phi(m) } -> post:
// export p1, live. p1 and p3 only ever hold a.
struct LoopOfTrivialPhis : OptFixture {
  IRInst *a, *x, *p1, *p3, *m, *live;
  explicit LoopOfTrivialPhis(bool useLists) {
    if (!useLists) cfg->flags[0] &= ~kCfgUseLists;
    const BreakingLoop l = AddBreakingLoop(*this);
    LoopHeader* loop = l.loop;
    Block* body = l.body;
    IfHeader* h = l.test;
    LoopFooter* lf = l.footer;
    PostLoopFooter* post = l.post;
    AddEdge(post, exit);

    build.SetInsertPoint(entry);
    a = Const(0x40a00000u);
    x = build.Create(IrOp::IrLoadInterp);
    IRInst* six = Const(0x40c00000u);
    build.SetInsertPoint(loop);
    p1 = build.Create(IrOp::IrPhi);
    build.SetResultLocation(p1, 5, 0);
    // A phi with two values stays.
    live = build.Create(IrOp::IrPhi);
    build.SetResultLocation(live, 6, 0);
    build.SetInsertPoint(body);
    m = build.Create(IrOp::IrMovFloat, {p1});
    build.SetResultLocation(m, 7, 0);
    IRInst* sum = build.Create(IrOp::IrAddFloat, {live, x});
    h->condition = build.Create(IrOp::IrCmp2, {sum, six});
    ConditionWord(h->condition) = 2;
    build.SetInsertPoint(lf);
    p3 = build.Create(IrOp::IrPhi);
    build.SetResultLocation(p3, 8, 0);
    build.AppendSource(p3, m);
    build.AppendSource(p1, a);
    build.AppendSource(p1, p3);
    build.AppendSource(live, a);
    build.AppendSource(live, sum);
    build.SetInsertPoint(post);
    Keep(build.Create(IrOp::IrExportFloat, {p1}));
    Keep(build.Create(IrOp::IrExportFloat, {live}));
  }
};

TEST(RemoveTrivialPhis, ChainInALoopCollapsesAndTheProgramAgrees) {
  for (bool useLists : {true, false}) {
    LoopOfTrivialPhis f(useLists);
    f.ExpectValid();
    const std::string before = IrInterpreter(f.cfg, {{f.x, 1.0f}}).Run();
    // Twice round the loop: the entry value, then 5 + 1.
    EXPECT_EQ(before, "e 40a00000 40a00000 40a00000 40a00000 e 40c00000 40c00000 40c00000 40c00000 ");
    EXPECT_EQ(RemoveTrivialPhis(f.cfg), 2) << useLists;
    EXPECT_FALSE(f.p1->flags[0] & kInstInBlock);
    EXPECT_FALSE(f.p3->flags[0] & kInstInBlock);
    EXPECT_TRUE(f.live->flags[0] & kInstInBlock);
    // The copy now reads the entry value.
    EXPECT_EQ(f.m->GetSourceInst(1), f.a);
    f.ExpectValid();
    EXPECT_EQ(IrInterpreter(f.cfg, {{f.x, 1.0f}}).Run(), before);
    // Nothing left to remove.
    EXPECT_EQ(RemoveTrivialPhis(f.cfg), 0);
  }
}

TEST(RemoveTrivialPhis, SwizzledOperandStays) {
  // Users of the phi read its channels: through a swizzled operand they
  // would read other channels of the value.
  LoopOfTrivialPhis f(true);
  f.p1->SetOperandSwizzle(1, PackChannels(1, 1, 2, 3));
  EXPECT_EQ(RemoveTrivialPhis(f.cfg), 1);  // p3 still goes (into p1)
  EXPECT_TRUE(f.p1->flags[0] & kInstInBlock);
  EXPECT_EQ(f.p1->GetSourceInst(2), f.p1);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
