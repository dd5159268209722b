// Two ifs on equal conditions become one: the earlier if's code moves into
// the later one, with the program's results unchanged.
#include "sc/opt/merge_equal_ifs.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sc/core/cfg/dominator.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// pre -> if1 (then x1 | else y1) -> f1 (phi1) -> mid (w) -> if2 (then x2 |
// else y2) -> f2 (phi2) -> post (exports of phi1, phi2, w).
struct TwoIfs : OptFixture {
  // Member initialisers run in declaration order, so each header must stand above the footer that
  // takes it.
  Block* pre = Plain();
  IfHeader* h1 = Linked<IfHeader>(false);
  Block* t1 = Plain();
  Block* e1 = Plain();
  IfFooter* f1 = Linked<IfFooter>(h1);
  Block* mid = Plain();
  IfHeader* h2 = Linked<IfHeader>(false);
  Block* t2 = Plain();
  Block* e2 = Plain();
  IfFooter* f2 = Linked<IfFooter>(h2);
  Block* post = Plain();
  IRInst *a, *b, *x1, *x2, *phi1, *phi2, *w;

  // Wires one if. elseFirst sets only the order in which the two sides join the footer, not which
  // side is then or else.
  void If(IfHeader* h, Block* t, Block* e, IfFooter* f, bool elseFirst) {
    h->footer = f;
    h->thenBlock = t;
    h->elseBlock = e;
    AddEdge(h, t);
    AddEdge(h, e);
    AddEdge(elseFirst ? e : t, f);
    AddEdge(elseFirst ? t : e, f);
  }
  IRInst* Phi(IfFooter* f, Block* t, IRInst* tv, IRInst* ev, int32_t n) {
    build.SetInsertPoint(f);
    IRInst* phi = build.Create(IrOp::IrPhi);
    build.SetResultLocation(phi, n, 0);
    // Operands follow the footer's predecessor order, so its edges must exist before this runs.
    // With f2 joined else first, the else value becomes source 1 and the then value source 2.
    for (uint32_t k = 0; k < 2; ++k) build.AppendSource(phi, f->Predecessor(k) == t ? tv : ev);
    return phi;
  }
  explicit TwoIfs(bool negateSecond = false, bool headerReadsMid = false) {
    AddEdge(entry, pre);
    AddEdge(pre, h1);
    If(h1, t1, e1, f1, false);
    AddEdge(f1, mid);
    AddEdge(mid, h2);
    // Joins in the opposite order to f1, so a phi moved from f1 to f2 with its operands copied by
    // position would take the wrong side.
    If(h2, t2, e2, f2, true);
    AddEdge(f2, post);
    AddEdge(post, exit);
    build.SetInsertPoint(pre);
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    // Each header gets its own compare, so the conditions are equal in content but are not the
    // same instruction.
    for (IfHeader* h : {h1, h2}) {
      build.SetInsertPoint(h);
      h->condition = build.Create(IrOp::IrCmp2, {a, b});
      ConditionWord(h->condition) = 2;
    }
    if (negateSecond) build.SetModifiers(h2->condition, 1, true, false);
    build.SetInsertPoint(t1);
    x1 = build.Create(IrOp::IrAddFloat, {a, b});
    build.SetInsertPoint(e1);
    IRInst* y1 = build.Create(IrOp::IrMulFloat, {a, b});
    phi1 = Phi(f1, t1, x1, y1, 20);
    build.SetInsertPoint(mid);
    // Reads phi1, so once phi1 sits in f2 this has to come after f2 as well.
    w = build.Create(IrOp::IrMaxFloat, {phi1, b});
    // Here h2 itself needs w, and w needs phi1. Moving phi1 down to f2 would leave both reading a
    // value not yet made.
    if (headerReadsMid) {
      build.SetInsertPoint(h2);
      Keep(build.Create(IrOp::IrExportFloat, {build.Create(IrOp::IrMinFloat, {w, a})}));
    }
    build.SetInsertPoint(t2);
    x2 = build.Create(IrOp::IrMinFloat, {a, b});
    build.SetInsertPoint(e2);
    IRInst* y2 = build.Create(IrOp::IrMaxFloat, {a, a});
    phi2 = Phi(f2, t2, x2, y2, 21);
    build.SetInsertPoint(post);
    // Exporting all three makes a wrong side or a lost value show up in Results().
    for (IRInst* v : {phi1, phi2, w}) Keep(build.Create(IrOp::IrExportFloat, {v}));
    c->EnsureTempArena();
    ComputeDominanceFrontiers(cfg);
  }
  // Runs six input pairs: a is below b in three, such as -1 and 0, and above it in the other
  // three, such as 2 and 1.
  std::string Results() {
    std::string out;
    for (float va : {-1.0f, 0.5f, 2.0f})
      for (float vb : {0.0f, 1.0f}) {
        IrInterpreter run(cfg);
        const uint32_t ua = std::bit_cast<uint32_t>(va), ub = std::bit_cast<uint32_t>(vb);
        run.SetInput(a, Word4{ua, ua, ua, ua});
        run.SetInput(b, Word4{ub, ub, ub, ub});
        out += run.Run() + ";";
      }
    return out;
  }
};

TEST(MergeEqualIfs, EarlierIfMovesIntoTheLaterOne) {
  TwoIfs f;
  // Taken first, because the pass rewrites this same graph.
  const std::string want = f.Results();
  MergeEqualIfs(f.cfg);
  // Both then-parts in the later then-block, the earlier one's last.
  EXPECT_EQ(f.x2->block, f.t2);
  EXPECT_EQ(f.x1->block, f.t2);
  EXPECT_EQ(f.t2->FirstInst(), f.x2);
  EXPECT_EQ(f.phi1->block, f.f2);
  // The phi reads by side: its footer joins else first.
  EXPECT_EQ(f.phi1->GetSourceInst(f.f2->Predecessor(0) == f.t2 ? 1 : 2), f.x1);
  // The code between goes below the later if.
  EXPECT_EQ(f.w->block, f.post);
  EXPECT_EQ(f.t1->FirstInst(), nullptr);
  EXPECT_EQ(f.f1->FirstInst(), nullptr);
  f.ExpectValid();
  // y1 has no pointer in the fixture, so its move is checked only through these results and the
  // validator.
  EXPECT_EQ(f.Results(), want);
}

TEST(MergeEqualIfs, IfsThatStay) {
  struct Case {
    const char* name;
    bool negateSecond, headerReadsMid;
  };
  const Case cases[] = {
      {"conditions differ in a negate", true, false},
      {"code between feeds the later if's header", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TwoIfs f(k.negateSecond, k.headerReadsMid);
    // The listing holds opcodes per block, not operands, hence the separate check on x1 below.
    const std::string before = f.Listing();
    MergeEqualIfs(f.cfg);
    EXPECT_EQ(f.Listing(), before);
    EXPECT_EQ(f.x1->block, f.t1);
  }
}

}  // namespace
}  // namespace orv::sc::testing
