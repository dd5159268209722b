// Ifs on known constants fold to the branch that runs.
#include "sc/opt/fold_constant_ifs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kMinusZero = 0x80000000u;
constexpr uint32_t kOne = 0x3f800000u;
constexpr uint32_t kNaN = 0x7fc00000u;

// Compares pointers only: a removed block's storage is gone.
bool InGraph(const CFG* cfg, const Block* b) {
  for (Block* x = cfg->FirstBlock(); x; x = cfg->NextBlock(x))
    if (x == b) return true;
  return false;
}

TEST(FoldConstantIfs, DecisionByCodeAndValue) {
  struct Row {
    uint32_t code;
    uint32_t bits;
    int32_t then;
  };
  const Row rows[] = {
      {0, 0, 1},         {0, kMinusZero, 1}, {0, kOne, 0},  {0, kNaN, 0},        {1, 0, 0},
      {1, kMinusZero, 0}, {1, kOne, 1},      {6, 0, 1},     {6, kMinusZero, 0},  {7, kMinusZero, 1},
      {8, 0, 1},         {9, 5, 1},          {9, 0, 0},     {2, 0, -1},          {18, 1, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ConstantIfTakesThen(r.code, r.bits), r.then) << "code " << r.code << " bits " << r.bits;
}

// entry -> pre -> if -> then [| else] -> footer (phi) -> post -> exit.
struct ConstIf : OptFixture {
  Block* pre;
  IfHeader* h;
  Block* thenB;
  Block* elseB = nullptr;
  IfFooter* footer;
  Block* post;
  IRInst *tv, *ev, *phi, *k;
  ConstIf(uint32_t code, uint32_t bits, bool withElse) {
    pre = Plain();
    h = Linked<IfHeader>(false);
    thenB = Plain();
    if (withElse) elseB = Plain();
    footer = Linked<IfFooter>(h);
    post = Plain();
    h->footer = footer;
    h->thenBlock = thenB;
    h->elseBlock = elseB;
    AddEdge(entry, pre);
    AddEdge(pre, h);
    AddEdge(h, thenB);
    AddEdge(h, elseB ? elseB : static_cast<Block*>(footer));
    AddEdge(thenB, footer);
    if (elseB) AddEdge(elseB, footer);
    AddEdge(footer, post);
    AddEdge(post, exit);
    build.SetInsertPoint(pre);
    k = Const(bits);
    IRInst* one = Const(kOne);
    ev = build.Create(IrOp::IrMulFloat, {one, one});
    build.SetInsertPoint(h);
    h->condition = build.Create(IrOp::IrCmp1D, {k});
    ConditionWord(h->condition) = code;
    build.SetInsertPoint(thenB);
    tv = build.Create(IrOp::IrAddFloat, {one, one});
    if (elseB) {
      build.SetInsertPoint(elseB);
      ev = build.Create(IrOp::IrAddFloat, {ev, one});
    }
    build.SetInsertPoint(footer);
    phi = build.Create(IrOp::IrPhi);
    build.SetResultLocation(phi, 5, 0);
    // Sources in the footer's predecessor order.
    for (uint32_t i = 0; i < footer->NumPredecessors(); ++i)
      build.AppendSource(phi, footer->Predecessor(i) == thenB ? tv : ev);
    build.SetInsertPoint(post);
    Keep(build.Create(IrOp::IrExportFloat, {phi}));
  }
};

TEST(FoldConstantIfs, SurvivingBranchReplacesTheIf) {
  struct Case {
    uint32_t code;
    uint32_t bits;
    bool withElse;
    bool thenRuns;
  };
  const Case cases[] = {
      {0, kMinusZero, true, true}, {0, kOne, true, false}, {7, 3, true, true},
      {1, 0, false, false},        {1, kOne, false, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << t.code << " bits " << t.bits << " else " << t.withElse);
    ConstIf f(t.code, t.bits, t.withElse);
    const FoldConstantIfsResult r = FoldConstantIfs(f.cfg);
    EXPECT_EQ(r.decided, 1);
    EXPECT_EQ(r.folded, 1);
    EXPECT_FALSE(InGraph(f.cfg, f.h) || InGraph(f.cfg, f.footer));
    // The phi is now a move of the surviving side's value, first in post.
    EXPECT_EQ(f.phi->Opcode(), uint32_t{IrOp::IrMovFloat});
    EXPECT_EQ(f.phi->block, f.post);
    EXPECT_EQ(f.post->FirstInst(), f.phi);
    EXPECT_EQ(f.phi->sourceCount, 1);
    EXPECT_EQ(f.phi->GetSourceInst(1), t.thenRuns ? f.tv : f.ev);
    Block* survivor = t.thenRuns ? f.thenB : f.elseB;
    if (survivor) {
      EXPECT_EQ(f.pre->Successor(0), survivor);
      EXPECT_EQ(survivor->Successor(0), f.post);
      EXPECT_EQ(survivor->idom, f.pre);
    } else {
      EXPECT_EQ(f.pre->Successor(0), f.post);
    }
    Block* dead = t.thenRuns ? f.elseB : f.thenB;
    if (dead) {
      EXPECT_FALSE(InGraph(f.cfg, dead));
    }
    f.ExpectValid();
  }
}

// A value the header computes besides its condition runs whichever side is
// taken: it stays, at the end of the block before the if, for its readers.
TEST(FoldConstantIfs, TheHeadersOtherValuesStayForTheirReaders) {
  for (const bool thenRuns : {true, false}) {
    SCOPED_TRACE(thenRuns);
    ConstIf f(0, thenRuns ? 0 : kOne, true);
    f.build.SetInsertPoint(f.h);
    IRInst* one = f.Const(kOne);
    IRInst* hv = f.build.Create(IrOp::IrMulFloat, {one, one});
    f.build.SetInsertPoint(f.post);
    f.Keep(f.build.Create(IrOp::IrExportFloat, {hv}));
    EXPECT_EQ(FoldConstantIfs(f.cfg).folded, 1);
    EXPECT_TRUE(hv->flags[0] & kInstInBlock);
    EXPECT_EQ(hv->block, f.pre);
    f.ExpectValid();
  }
}

// The folded if sits in the then-side of an if on a plain value; its parent
// holds another if or not.
TEST(FoldConstantIfs, TheParentIfLearnsWhetherItStillHoldsAnIf) {
  for (bool sibling : {false, true}) {
    SCOPED_TRACE(sibling);
    ConstIf f(7, 3, true);
    auto* outer = NewBlock<IfHeader>(f.c, false);
    f.cfg->InsertBlockAfter(f.entry, outer);
    auto* outerFooter = f.Linked<IfFooter>(outer);
    outer->footer = outerFooter;
    outer->thenBlock = f.pre;
    Block* after = f.Plain();
    RemoveEdge(f.entry, f.pre);
    AddEdge(f.entry, outer);
    AddEdge(outer, f.pre);
    RemoveEdge(f.post, f.exit);
    AddEdge(f.post, outerFooter);
    f.build.SetInsertPoint(outer);
    outer->condition = f.build.Create(IrOp::IrCmp2, {f.k, f.k});
    Block* e = NewBlock<Block>(f.c);
    f.cfg->InsertBlockBefore(outerFooter, e);
    AddEdge(outer, e);
    outer->elseBlock = e;
    IfHeader* other = nullptr;
    if (sibling) {
      // else { if (k) {} }
      other = NewBlock<IfHeader>(f.c, false);
      f.cfg->InsertBlockAfter(e, other);
      auto* of = NewBlock<IfFooter>(f.c, other);
      f.cfg->InsertBlockAfter(other, of);
      other->footer = of;
      Block* ot = NewBlock<Block>(f.c);
      f.cfg->InsertBlockAfter(other, ot);
      other->thenBlock = ot;
      f.build.SetInsertPoint(other);
      other->condition = f.build.Create(IrOp::IrCmp2, {f.k, f.k});
      AddEdge(e, other);
      AddEdge(other, ot);
      AddEdge(other, of);
      AddEdge(ot, of);
      AddEdge(of, outerFooter);
      other->parentIf = outer;
    } else {
      AddEdge(e, outerFooter);
    }
    AddEdge(outerFooter, after);
    AddEdge(after, f.exit);
    f.h->parentIf = outer;
    f.h->topLevel = 0;
    outer->noNestedIf = 0;
    f.ExpectValid();
    EXPECT_EQ(FoldConstantIfs(f.cfg).folded, 1);
    EXPECT_EQ(outer->noNestedIf, sibling ? 0 : 1);
    f.ExpectValid();
  }
}

// The surviving side holds a loop with an if inside that named the folded
// if as its parent; the walk that hands the folded if's place over steps
// over loops, yet that if must take the folded if's parent (none here).
TEST(FoldConstantIfs, IfInsideALoopOfTheSurvivingSideTakesTheFoldedIfsParent) {
  ConstIf f(0, kMinusZero, true);
  auto* loop = NewBlock<LoopHeader>(f.c);
  Block* body = NewBlock<Block>(f.c);
  auto* inner = NewBlock<IfHeader>(f.c, false);
  Block* innerThen = NewBlock<Block>(f.c);
  auto* innerFooter = NewBlock<IfFooter>(f.c, inner);
  Block* skip = NewBlock<Block>(f.c);
  Block* at = f.thenB;
  for (Block* b : {static_cast<Block*>(loop), body, static_cast<Block*>(inner), innerThen,
                   static_cast<Block*>(innerFooter), static_cast<Block*>(loop->footer), skip,
                   static_cast<Block*>(loop->postFooter)}) {
    f.cfg->InsertBlockAfter(at, b);
    at = b;
  }
  // thenB -> loop -> (skip -> post-loop footer -> footer) | body -> inner
  // if -> loop footer -> loop; the footer's edge keeps its place.
  f.thenB->InsertOnEdge(f.footer, loop->postFooter);
  f.thenB->InsertOnEdge(loop->postFooter, loop);
  loop->InsertOnEdge(loop->postFooter, skip);
  AddEdge(loop, body);
  AddEdge(body, inner);
  AddEdge(inner, innerThen);
  AddEdge(inner, innerFooter);
  AddEdge(innerThen, innerFooter);
  AddEdge(innerFooter, loop->footer);
  AddEdge(loop->footer, loop);
  inner->footer = innerFooter;
  inner->thenBlock = innerThen;
  f.build.SetInsertPoint(inner);
  inner->condition = f.build.Create(IrOp::IrCmp2, {f.k, f.k});
  inner->parentIf = f.h;
  inner->topLevel = 0;
  f.h->noNestedIf = 0;
  f.ExpectValid();
  EXPECT_EQ(FoldConstantIfs(f.cfg).folded, 1);
  ASSERT_FALSE(InGraph(f.cfg, f.h));
  EXPECT_EQ(inner->parentIf, nullptr);
  f.ExpectValid();
}

TEST(FoldConstantIfs, UnknownConditionOrUndecidableCodeStops) {
  {
    // A non-constant condition is left as it is.
    ConstIf f(0, 0, true);
    f.build.SetInsertPoint(f.pre);
    IRInst* x = f.build.Create(IrOp::IrAddFloat, {f.k, f.k});
    f.h->condition->SetSource(1, x, true, f.c);
    const std::string before = f.Listing();
    EXPECT_EQ(FoldConstantIfs(f.cfg).decided, 0);
    EXPECT_EQ(f.Listing(), before);
  }
  {
    // Code 2 first: nothing after it is decided.
    ConstIf f(2, 0, true);
    const FoldConstantIfsResult r = FoldConstantIfs(f.cfg);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.decided, 0);
    EXPECT_TRUE(InGraph(f.cfg, f.h));
  }
}

TEST(FoldConstantIfs, EarlierDecisionsStayWhenALaterCodeStops) {
  ConstIf f(0, 0, true);
  // A second if on code 2 after the first one's post block.
  auto* h2 = f.Linked<IfHeader>(false);
  Block* t2 = f.Plain();
  auto* f2 = f.Linked<IfFooter>(h2);
  h2->footer = f2;
  h2->thenBlock = t2;
  RemoveEdge(f.post, f.exit);
  AddEdge(f.post, h2);
  AddEdge(h2, t2);
  AddEdge(h2, f2);
  AddEdge(t2, f2);
  Block* tail = f.Plain();
  AddEdge(f2, tail);
  AddEdge(tail, f.exit);
  f.build.SetInsertPoint(h2);
  h2->condition = f.build.Create(IrOp::IrCmp1D, {f.k});
  ConditionWord(h2->condition) = 2;
  const FoldConstantIfsResult r = FoldConstantIfs(f.cfg);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.folded, 1);
  EXPECT_FALSE(InGraph(f.cfg, f.h));
  EXPECT_TRUE(InGraph(f.cfg, h2));
  f.ExpectValid();
}

// loop header -> body -> if (then: break | else) -> footer -> b2 -> break2;
// the loop's exit block r joins the two breaks and the header's skip edge.
TEST(FoldConstantIfs, BreakOfTheDeadBranchLeavesItsTargetsPhi) {
  OptFixture f;
  auto* loop = f.Linked<LoopHeader>();
  Block* body = f.Plain();
  auto* h = f.Linked<IfHeader>(false);
  auto* deadBreak = NewBlock<BreakBlock>(f.c, loop, 0);
  f.cfg->InsertBlockBefore(f.exit, deadBreak);
  Block* elseB = f.Plain();
  auto* footer = f.Linked<IfFooter>(h);
  Block* b2 = f.Plain();
  auto* liveBreak = NewBlock<BreakBlock>(f.c, loop, 0);
  f.cfg->InsertBlockBefore(f.exit, liveBreak);
  Block* skip = f.Plain();
  Block* r = f.Plain();
  h->footer = footer;
  h->thenBlock = deadBreak;
  h->elseBlock = elseB;
  AddEdge(f.entry, loop);
  AddEdge(loop, body);
  AddEdge(loop, skip);
  AddEdge(body, h);
  AddEdge(h, deadBreak);
  AddEdge(h, elseB);
  AddEdge(elseB, footer);
  AddEdge(footer, b2);
  AddEdge(b2, liveBreak);
  AddEdge(deadBreak, r);
  AddEdge(liveBreak, r);
  AddEdge(skip, r);
  AddEdge(r, f.exit);
  f.build.SetInsertPoint(f.entry);
  IRInst* one = f.Const(kOne);
  IRInst* zero = f.Const(0);
  IRInst* a = f.Const(0x40000000u);
  IRInst* b = f.Const(0x40400000u);
  f.build.SetInsertPoint(h);
  h->condition = f.build.Create(IrOp::IrCmp1D, {one});
  ConditionWord(h->condition) = 0;  // zero-taking on 1.0: the else side runs
  f.build.SetInsertPoint(r);
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(phi, 5, 0);
  f.build.AppendSource(phi, zero);
  f.build.AppendSource(phi, a);
  f.build.AppendSource(phi, b);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {phi}));

  const FoldConstantIfsResult res = FoldConstantIfs(f.cfg);
  EXPECT_EQ(res.folded, 1);
  EXPECT_FALSE(InGraph(f.cfg, deadBreak));
  ASSERT_EQ(phi->sourceCount, 2);
  EXPECT_EQ(phi->GetSourceInst(1), a);
  EXPECT_EQ(phi->GetSourceInst(2), b);
  EXPECT_EQ(r->NumPredecessors(), 2u);
  EXPECT_EQ(body->Successor(0), elseB);
  EXPECT_EQ(elseB->Successor(0), b2);
  f.ExpectValid();
}

// A loop whose body holds an if on a constant, one side ending in a break
// or continue, code after the if (optionally with a break of its own on
// input 0), optionally all inside an if on input 1 (whose else side may
// break as well):
//
//   L: i = phi(0, lf)
//   body: x = i + 1; export x
//   [if in1 {]
//     if c { t = x * 2; export t; jump } else { u = x + 2; export u }
//     y = x + x; export y; [if in0 { break }]
//   [} else { export 2; [break] }]
//   LF: lf = phi(x from the fall-through, t from a continue)
//   R (after the loop): r = phi(0 from the skip path, t, y, ...); export r
struct JumpFold : OptFixture {
  struct Shape {
    bool continues;   // the jump is a continue, else a break
    bool jumpOnThen;  // the jump ends the then-side, else the else-side
    uint32_t c;       // the constant's bits
    bool tailBreak;
    bool enclosed;
    bool enclosingElseBreaks;
  };
  IRInst *in0, *in1;
  IfHeader* h = nullptr;
  LoopHeader* loop = nullptr;
  std::vector<std::pair<Block*, IRInst*>> toR, toLF;  // phi operands by edge

  explicit JumpFold(const Shape& s) {
    build.SetInsertPoint(entry);
    IRInst* zero = Const(0);
    IRInst* one = Const(0x3f800000u);
    IRInst* two = Const(0x40000000u);
    IRInst* k = Const(s.c);
    in0 = build.Create(IrOp::IrAddFloat, {zero, zero});
    in1 = build.Create(IrOp::IrAddFloat, {zero, zero});
    Block* pre = Plain();
    AddEdge(entry, pre);
    loop = Linked<LoopHeader>();
    AddEdge(pre, loop);
    Block* body = Plain();
    AddEdge(loop, body);
    build.SetInsertPoint(body);
    IRInst* x = build.Create(IrOp::IrAddFloat, {zero, one});  // source 1 becomes the header phi
    Keep(build.Create(IrOp::IrExportFloat, {x}));
    Block* cur = body;
    IfHeader* e = nullptr;
    Block* eElseEnd = nullptr;
    if (s.enclosed) {
      e = If(cur, in1);
      cur = e->thenBlock;
    }
    h = If(cur, k);
    Block* t = h->thenBlock;
    build.SetInsertPoint(t);
    IRInst* tv = build.Create(IrOp::IrMulFloat, {x, two});
    Keep(build.Create(IrOp::IrExportFloat, {tv}));
    Block* el = Plain();
    AddEdge(h, el);
    h->elseBlock = el;
    build.SetInsertPoint(el);
    IRInst* u = build.Create(IrOp::IrAddFloat, {x, two});
    Keep(build.Create(IrOp::IrExportFloat, {u}));
    Block* jumpFrom = s.jumpOnThen ? t : el;
    Block* fallFrom = s.jumpOnThen ? el : t;
    Jump(jumpFrom, s.continues, s.jumpOnThen ? tv : u);
    AddEdge(fallFrom, h->footer);
    cfg->InsertBlockBefore(exit, h->footer);
    Block* n = Plain();
    AddEdge(h->footer, n);
    build.SetInsertPoint(n);
    IRInst* y = build.Create(IrOp::IrAddFloat, {x, x});
    Keep(build.Create(IrOp::IrExportFloat, {y}));
    cur = n;
    if (s.tailBreak) {
      IfHeader* g = If(cur, in0);
      Jump(g->thenBlock, false, y);
      AddEdge(g, g->footer);
      cfg->InsertBlockBefore(exit, g->footer);
      cur = Plain();
      AddEdge(g->footer, cur);
    }
    if (e) {
      Block* ee = Plain();
      AddEdge(e, ee);
      e->elseBlock = ee;
      build.SetInsertPoint(ee);
      Keep(build.Create(IrOp::IrExportFloat, {two}));
      if (s.enclosingElseBreaks) Jump(ee, false, two);
      else eElseEnd = ee;
      AddEdge(cur, e->footer);
      if (eElseEnd) AddEdge(eElseEnd, e->footer);
      cfg->InsertBlockBefore(exit, e->footer);
      cur = Plain();
      AddEdge(e->footer, cur);
    }
    // The loop closes: footer phi, back edge, skip path, exit block phi.
    LoopFooter* lf = loop->footer;
    cfg->InsertBlockBefore(exit, lf);
    AddEdge(cur, lf);
    toLF.emplace_back(cur, x);
    build.SetInsertPoint(lf);
    IRInst* lfPhi = Phi(lf, toLF);
    AddEdge(lf, loop);
    Block* skip = Plain();
    AddEdge(loop, skip);
    cfg->InsertBlockBefore(exit, loop->postFooter);
    AddEdge(skip, loop->postFooter);
    toR.emplace_back(skip, zero);
    IRInst* r = Phi(loop->postFooter, toR);
    Block* after = Plain();
    AddEdge(loop->postFooter, after);
    AddEdge(after, exit);
    build.SetInsertPoint(after);
    Keep(build.Create(IrOp::IrExportFloat, {r}));
    // The header phi: 0 from before the loop, the footer's value after.
    build.SetInsertPoint(loop);
    IRInst* i = Phi(loop, {{pre, zero}, {lf, lfPhi}});
    x->SetSource(1, i, true, c);
  }

  IfHeader* If(Block* from, IRInst* value) {
    auto* hh = Linked<IfHeader>(false);
    AddEdge(from, hh);
    build.SetInsertPoint(hh);
    hh->condition = build.Create(IrOp::IrCmp1D, {value});
    ConditionWord(hh->condition) = 7;  // the then-side on non-zero
    hh->footer = NewBlock<IfFooter>(c, hh);
    Block* t = Plain();
    AddEdge(hh, t);
    hh->thenBlock = t;
    return hh;
  }
  void Jump(Block* from, bool isContinue, IRInst* value) {
    Block* j = isContinue ? static_cast<Block*>(NewBlock<ContinueBlock>(c, static_cast<Block*>(loop), 1))
                          : static_cast<Block*>(NewBlock<BreakBlock>(c, static_cast<Block*>(loop), 1));
    cfg->InsertBlockBefore(exit, j);
    AddEdge(from, j);
    if (isContinue) {
      AddEdge(j, loop->footer);
      toLF.emplace_back(j, value);
      ++loop->continueCount;
    } else {
      AddEdge(j, loop->postFooter);
      toR.emplace_back(j, value);
      ++loop->breakCount;
    }
  }
  // A phi of b with the operand for each predecessor, in predecessor order.
  IRInst* Phi(Block* b, const std::vector<std::pair<Block*, IRInst*>>& byEdge) {
    build.SetInsertPoint(b);
    IRInst* phi = build.Create(IrOp::IrPhi);
    build.SetResultLocation(phi, 5, 0);
    for (uint32_t p = 0; p < b->NumPredecessors(); ++p)
      for (const auto& [from, v] : byEdge)
        if (from == b->Predecessor(p)) build.AppendSource(phi, v);
    return phi;
  }
  std::map<const IRInst*, float> Inputs(int bits) const {
    return {{in0, static_cast<float>(bits & 1)}, {in1, static_cast<float>(bits >> 1 & 1)}};
  }
};

// Every shape, both constants: the exports agree before and after on every
// input, the IR stays valid, and the if goes whichever side survives.
TEST(FoldConstantIfs, SurvivingJumpTakesTheCodeAfterTheIfWithIt) {
  int jumpFolds = 0;
  for (int m = 0; m < 32; ++m) {
    const JumpFold::Shape shape{(m & 1) != 0, (m & 2) != 0, (m & 4) ? 0x3f800000u : 0u, (m & 8) != 0,
                                (m & 16) != 0, false};
    SCOPED_TRACE(::testing::Message() << "shape " << m);
    std::vector<std::string> before;
    {
      JumpFold f(shape);
      f.ExpectValid();
      for (int bits = 0; bits < 4; ++bits) before.push_back(IrInterpreter(f.cfg, f.Inputs(bits)).Run());
    }
    JumpFold f(shape);
    const bool jumpSurvives = (shape.c != 0) == shape.jumpOnThen;
    const int32_t breaksBefore = f.loop->breakCount;
    const int32_t continuesBefore = f.loop->continueCount;
    const FoldConstantIfsResult r = FoldConstantIfs(f.cfg);
    EXPECT_EQ(r.folded, 1);
    f.ExpectValid();
    for (int bits = 0; bits < 4; ++bits) EXPECT_EQ(IrInterpreter(f.cfg, f.Inputs(bits)).Run(), before[bits]) << bits;
    if (jumpSurvives) {
      ++jumpFolds;
      // The tail's own break went with it.
      EXPECT_EQ(f.loop->breakCount, breaksBefore - (shape.tailBreak ? 1 : 0));
      EXPECT_EQ(f.loop->continueCount, continuesBefore);
    }
  }
  EXPECT_EQ(jumpFolds, 16);
}

// The if sits in the then-side of an if whose else-side breaks too: removing
// the code after the folded if would leave the outer footer unreachable, so
// the if stays whole.
TEST(FoldConstantIfs, SurvivingJumpThatWouldStrandAnOuterFooterKeepsTheIf) {
  JumpFold f({false, true, 0x3f800000u, false, true, true});
  const std::string listing = f.Listing();
  const FoldConstantIfsResult r = FoldConstantIfs(f.cfg);
  EXPECT_EQ(r.decided, 1);
  EXPECT_EQ(r.folded, 0);
  EXPECT_TRUE(InGraph(f.cfg, f.h));
  f.ExpectValid();
}

TEST(FoldConstantIfs, SurvivingBreakWithNoRegionEndAfterTheFooterKeepsTheIf) {
  // A constant-true if whose then-branch breaks out, the code after its
  // footer running into the exit with no loop footer closing it: nothing
  // bounds the code to remove, so the if is decided but left whole.
  OptFixture f;
  auto* loop = f.Linked<LoopHeader>();
  Block* body = f.Plain();
  auto* h = f.Linked<IfHeader>(false);
  auto* brk = NewBlock<BreakBlock>(f.c, loop, 0);
  f.cfg->InsertBlockBefore(f.exit, brk);
  auto* footer = f.Linked<IfFooter>(h);
  Block* skip = f.Plain();
  Block* r = f.Plain();
  h->footer = footer;
  h->thenBlock = brk;
  AddEdge(f.entry, loop);
  AddEdge(loop, body);
  AddEdge(loop, skip);
  AddEdge(body, h);
  AddEdge(h, brk);
  AddEdge(h, footer);
  AddEdge(footer, r);
  AddEdge(brk, r);
  AddEdge(skip, r);
  AddEdge(r, f.exit);
  f.build.SetInsertPoint(f.entry);
  IRInst* one = f.Const(kOne);
  f.build.SetInsertPoint(h);
  h->condition = f.build.Create(IrOp::IrCmp1D, {one});
  ConditionWord(h->condition) = 1;
  const FoldConstantIfsResult res = FoldConstantIfs(f.cfg);
  EXPECT_EQ(res.decided, 1);
  EXPECT_EQ(res.folded, 0);
  EXPECT_TRUE(InGraph(f.cfg, h));
  f.ExpectValid();
}

// The surviving then-branch holds a loop: pre -> if -> [loop header <-> body
// -> loop footer; header -> leave -> post footer] -> footer -> after. The
// walk along the surviving path must step over the loop, not follow its
// back edge.
TEST(FoldConstantIfs, SurvivingBranchHoldingALoopFolds) {
  OptFixture f;
  Block* pre = f.Plain();
  auto* h = f.Linked<IfHeader>(false);
  auto* loop = f.Linked<LoopHeader>();
  Block* body = f.Plain();
  f.cfg->InsertBlockBefore(f.exit, loop->footer);
  Block* leave = f.Plain();
  f.cfg->InsertBlockBefore(f.exit, loop->postFooter);
  Block* elseB = f.Plain();
  auto* footer = f.Linked<IfFooter>(h);
  Block* after = f.Plain();
  h->footer = footer;
  h->thenBlock = loop;
  h->elseBlock = elseB;
  AddEdge(f.entry, pre);
  AddEdge(pre, h);
  AddEdge(h, loop);
  AddEdge(h, elseB);
  AddEdge(loop, body);
  AddEdge(body, loop->footer);
  AddEdge(loop->footer, loop);
  AddEdge(loop, leave);
  AddEdge(leave, loop->postFooter);
  AddEdge(loop->postFooter, footer);
  AddEdge(elseB, footer);
  AddEdge(footer, after);
  AddEdge(after, f.exit);
  f.build.SetInsertPoint(pre);
  IRInst* one = f.Const(kOne);
  f.build.SetInsertPoint(h);
  h->condition = f.build.Create(IrOp::IrCmp1D, {one});
  ConditionWord(h->condition) = 1;  // non-zero taking: the loop runs
  f.build.SetInsertPoint(body);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {f.build.Create(IrOp::IrAddFloat, {one, one})}));
  f.build.SetInsertPoint(elseB);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {one}));

  const FoldConstantIfsResult res = FoldConstantIfs(f.cfg);
  EXPECT_EQ(res.folded, 1);
  EXPECT_FALSE(InGraph(f.cfg, elseB));
  EXPECT_EQ(pre->Successor(0), loop);
  EXPECT_EQ(loop->postFooter->Successor(0), after);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
