// Loop-body replication: the layout of a partial unroll, a full unroll that
// dissolves the loop and keeps the accumulated value, copied call blocks, and
// refusals that change nothing; the program check after every edit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/sc_unroller.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {
namespace {

using K = SCOperandKind;
using O = SCOpcode;

// pre -> H -> Ft -> H (loop), H -> X -> E. The counter i = phi(0, i1),
// i1 = i + step (I), cond = i1 <= 4 (C) in H; step = one * 1 (K) in Ft,
// with acc = phi(0.0, acc1) in H and acc1 = acc + 1.0 in Ft; E reads acc.
struct LoopProgram {
  SvFixture f;
  SCBlock *pre, *h, *ft, *x, *e;
  FuncRegion* main;
  WhileLoop* loop;
  LoopTripInfo trip;
  SCInst *counter, *inc, *cmp, *step, *acc, *acc1, *out;

  explicit LoopProgram(bool withCall = false) {
    SCCFG* cfg = f.Cfg();
    pre = cfg->NewBlock();
    h = cfg->NewBlock();
    ft = cfg->NewBlock();
    x = cfg->NewBlock();
    e = cfg->NewBlock();
    SCBlockAddEdge(pre, h);
    SCBlockAddEdge(h, ft);
    SCBlockAddEdge(h, x);
    SCBlockAddEdge(ft, h);
    SCBlockAddEdge(x, e);
    SCBlockSetImmediateDominator(pre, h);
    SCBlockSetImmediateDominator(h, ft);
    SCBlockSetImmediateDominator(h, x);
    SCBlockSetImmediateDominator(x, e);
    Arena* arena = f.compiler.arenas[kSCShaderArena];
    main = ArenaMake<FuncRegion>(arena, pre, e);
    main->isMain = 1;
    cfg->regions.PushBack(main);
    loop = ArenaMake<WhileLoop>(arena, h, x, ft);
    loop->parent = main;
    loop->depth = 1;
    pre->region = e->region = main;
    h->region = ft->region = x->region = loop;

    SCInst* zero = Append(pre, Scalar(O::s_mov_b32));
    zero->SetSrcImmed(0, 0, f.C());
    SCInst* one = Append(pre, Scalar(O::s_mov_b32));
    one->SetSrcImmed(0, 1, f.C());
    SCInst* accZero = Append(pre, f.Def(K::VirtualVector, O::v_mov_b32));
    accZero->SetSrcFloat(0, 0.0f, f.C());

    counter = Append(h, Scalar(O::phi));
    acc = Append(h, f.Def(K::VirtualVector, O::phi));
    step = Scalar(O::s_mul_i32);
    step->SetSrcOperand(0, one->GetDstOperand(0), f.C());
    step->SetSrcImmed(1, 1, f.C());
    inc = Append(h, Scalar(O::s_add_i32));
    inc->SetSrcOperand(0, counter->GetDstOperand(0), f.C());
    inc->SetSrcOperand(1, step->GetDstOperand(0), f.C());
    cmp = Append(h, f.New(O::s_cmp_i32));
    cmp->SetDstRegAutoSize(f.C(), 0, K::Scc, 0);
    cmp->SetSrcOperand(0, inc->GetDstOperand(0), f.C());
    cmp->SetSrcImmed(1, 4, f.C());
    static_cast<SCInstScalarOpc*>(cmp)->condition = static_cast<int32_t>(SCCondition::Le);
    counter->SetSrcOperand(0, zero->GetDstOperand(0), f.C());
    counter->SetSrcOperand(1, inc->GetDstOperand(0), f.C());

    acc1 = Append(ft, f.Def(K::VirtualVector, O::v_add_f32));
    acc1->SetSrcOperand(0, acc->GetDstOperand(0), f.C());
    acc1->SetSrcFloat(1, 1.0f, f.C());
    if (withCall) AddCall();
    Append(ft, step);
    acc->SetSrcOperand(0, accZero->GetDstOperand(0), f.C());
    acc->SetSrcOperand(1, acc1->GetDstOperand(0), f.C());

    out = Append(e, f.Def(K::VirtualVector, O::v_mov_b32));
    out->SetSrcOperand(0, acc->GetDstOperand(0), f.C());
    cfg->Pin(cmp);
    trip = {cmp, 4, 4};
    loop->passData = &trip;
  }

  // A subroutine whose entry phi takes acc1 at each call site; the call
  // sits in its own block in the loop body.
  FuncRegion* callee = nullptr;
  SCInst* calleePhi = nullptr;
  SCBlock* callBlock = nullptr;
  void AddCall() {
    SCCFG* cfg = f.Cfg();
    callBlock = SCBlockSplitEdge(ft, h, true);
    callBlock->region = loop;
    // The footer is the block that branches back.
    loop->footer = callBlock;
    SCBlock* subEntry = cfg->NewBlock();
    callee = ArenaMake<FuncRegion>(f.compiler.arenas[kSCShaderArena], subEntry, subEntry);
    cfg->regions.PushBack(callee);
    subEntry->region = callee;
    SCBlockSetCallTarget(callBlock, callee, -1);
    calleePhi = Append(subEntry, f.Def(K::VirtualVector, O::phi));
    calleePhi->SetSrcOperand(0, acc1->GetDstOperand(0), f.C());
  }

  SCInst* Scalar(O op) { return f.Def(K::VirtualScalar, op); }
  SCInst* Append(SCBlock* b, SCInst* i) {
    SCBlockAppend(b, i);
    return i;
  }

  void ExpectValid() {
    std::string problem;
    EXPECT_TRUE(SCValidateProgram(f.Cfg(), &problem)) << problem << "\n" << SCListProgram(f.Cfg());
  }
};

std::vector<int32_t> BlockIds(const SCCFG* cfg) {
  std::vector<int32_t> out;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    out.push_back(static_cast<SCBlock*>(n)->id);
  }
  return out;
}

// The value a straight-line float chain computes: moves of immediates,
// copies through phis whose sources agree, and adds.
float Evaluate(const SCOperand* r, int depth = 0) {
  if (!r || depth > 100) return -1000.0f;
  if (r->kind == K::Immediate) {
    float v;
    std::memcpy(&v, &r->valueLow, sizeof v);
    return v;
  }
  const SCInst* d = r->definer;
  if (!d) return -1000.0f;
  switch (d->opcode) {
    case O::v_mov_b32:
      return Evaluate(d->GetSrcOperand(0), depth + 1);
    case O::phi:
      if (d->GetSrcOperand(0) != d->GetSrcOperand(1)) return -2000.0f;
      return Evaluate(d->GetSrcOperand(0), depth + 1);
    case O::v_add_f32:
      return Evaluate(d->GetSrcOperand(0), depth + 1) + Evaluate(d->GetSrcOperand(1), depth + 1);
    default:
      return -3000.0f;
  }
}

TEST(SCUnroller, TwoBlockLoopByTwo) {
  LoopProgram p;
  p.ExpectValid();
  SCUnroller unroller(p.f.C(), p.f.Cfg());
  ASSERT_TRUE(unroller.Unroll(p.loop, 1, false));
  p.ExpectValid();
  // pre, H, Ft, H', Ft', X, E.
  const std::vector<int32_t> order = BlockIds(p.f.Cfg());
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order[3], 5);
  EXPECT_EQ(order[4], 6);
  SCBlock* hCopy = SCBlockNextInList(p.ft);
  SCBlock* ftCopy = SCBlockNextInList(hCopy);
  EXPECT_EQ(p.loop->footer, ftCopy);
  // I and C end the header again; K, now times 2, ends the copied footer.
  EXPECT_EQ(p.h->LastInst(), p.cmp);
  EXPECT_EQ(SCBlock::Next(p.inc), p.cmp);
  EXPECT_EQ(ftCopy->LastInst(), p.step);
  EXPECT_EQ(p.step->GetSrcOperand(1)->valueLow, 2u);
  EXPECT_EQ(SCBlockSuccessor(p.ft, 0), hCopy);
  EXPECT_EQ(SCBlockSuccessor(hCopy, 0), ftCopy);
  EXPECT_EQ(SCBlockSuccessor(ftCopy, 0), p.h);
  EXPECT_EQ(hCopy->region, p.loop);
  EXPECT_EQ(ftCopy->region, p.loop);
  // The header's phi takes the second copy's value; the copy adds to the first's.
  const SCInst* addCopy = ftCopy->FirstInst();
  EXPECT_EQ(p.acc->GetSrcOperand(1), addCopy->GetDstOperand(0));
  const SCInst* phiCopy = addCopy->GetSrcOperand(0)->definer;
  EXPECT_EQ(phiCopy->block, hCopy);
  EXPECT_EQ(phiCopy->GetSrcOperand(0), p.acc1->GetDstOperand(0));
  EXPECT_EQ(phiCopy->GetSrcOperand(1), p.acc1->GetDstOperand(0));
  // The counter keeps its increment (not copied) as its loop value.
  EXPECT_EQ(p.counter->GetSrcOperand(1), p.inc->GetDstOperand(0));
  EXPECT_TRUE(p.f.Cfg()->IsPinned(p.cmp));
}

TEST(SCUnroller, FullUnrollDissolvesTheLoop) {
  for (int32_t copies : {0, 1, 3}) {
    LoopProgram p;
    SCUnroller unroller(p.f.C(), p.f.Cfg());
    ASSERT_TRUE(unroller.Unroll(p.loop, copies, true)) << copies;
    p.ExpectValid();
    EXPECT_EQ(p.f.Cfg()->blocks.Count(), 5u + 2u * static_cast<uint32_t>(copies));
    EXPECT_FALSE(p.f.Cfg()->IsPinned(p.cmp));
    EXPECT_TRUE(p.cmp->flags & kSCInstRemoved);
    for (DListNode* n = p.f.Cfg()->blocks.head.next; n != p.f.Cfg()->blocks.End(); n = n->next) {
      const auto* b = static_cast<SCBlock*>(n);
      EXPECT_EQ(b->region, p.main) << b->id;
      EXPECT_EQ(SCBlockLoopDepth(b), 0);
      if (b != p.pre) {
        for (uint32_t i = 0; i < b->SuccCount(); ++i) EXPECT_NE(SCBlockSuccessor(b, i), p.h) << "back edge";
      }
    }
    EXPECT_EQ(SCBlockFirstNonPhi(p.h), nullptr);  // no phi, nothing else
    // The accumulated value: one add per copy of the body.
    EXPECT_EQ(Evaluate(p.out->GetSrcOperand(0)), 1.0f + static_cast<float>(copies)) << copies;
    EXPECT_EQ(p.acc->block, p.x);
  }
}

TEST(SCUnroller, CopiedCallBlocksJoinTheCallSites) {
  LoopProgram p(true);
  p.ExpectValid();
  SCUnroller unroller(p.f.C(), p.f.Cfg());
  ASSERT_TRUE(unroller.Unroll(p.loop, 2, false));
  p.ExpectValid();
  ASSERT_EQ(p.callee->callSites.size, 3u);
  EXPECT_EQ(p.calleePhi->SrcCount(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    const SCBlock* site = reinterpret_cast<SCBlock*>(p.callee->callSites.data[k]);
    EXPECT_EQ(site->callTarget, p.callee);
    // Each site passes its own copy's value.
    const SCOperand* passed = p.calleePhi->GetSrcOperand(k);
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(passed->definer->opcode, O::v_add_f32);
    EXPECT_EQ(SCBlockSuccessor(passed->definer->block, 0), site);
  }
}

TEST(SCUnroller, RefusalsChangeNothing) {
  const struct {
    const char* why;
    void (*spoil)(LoopProgram&);
  } cases[] = {
      {"no trip information", [](LoopProgram& p) { p.loop->passData = nullptr; }},
      {"no compare", [](LoopProgram& p) { p.trip.compare = nullptr; }},
      {"compare of an immediate", [](LoopProgram& p) { p.cmp->SetSrcImmed(0, 3, p.f.C()); }},
      {"increment of an immediate", [](LoopProgram& p) { p.inc->SetSrcImmed(1, 1, p.f.C()); }},
      {"no footer", [](LoopProgram& p) { p.loop->footer = nullptr; }},
  };
  for (const auto& c : cases) {
    LoopProgram p;
    c.spoil(p);
    const std::string before = SCListProgram(p.f.Cfg());
    SCUnroller unroller(p.f.C(), p.f.Cfg());
    EXPECT_FALSE(unroller.Unroll(p.loop, 1, false)) << c.why;
    EXPECT_EQ(SCListProgram(p.f.Cfg()), before) << c.why;
  }
  // One copy of the body and the loop kept: already so.
  LoopProgram p;
  const std::string before = SCListProgram(p.f.Cfg());
  SCUnroller unroller(p.f.C(), p.f.Cfg());
  EXPECT_TRUE(unroller.Unroll(p.loop, 0, false));
  EXPECT_EQ(SCListProgram(p.f.Cfg()), before);
}

TEST(SCUnroller, OnlyTheFirstSuccessorMovesBehindTheCopies) {
  SvFixture f;
  SCCFG* cfg = f.Cfg();
  // a -> t, a -> u (both dominated by a); the copied range first -> last.
  SCBlock* a = cfg->NewBlock();
  SCBlock* t = cfg->NewBlock();
  SCBlock* u = cfg->NewBlock();
  SCBlock* first = cfg->NewBlock();
  SCBlock* last = cfg->NewBlock();
  SCBlockAddEdge(a, t);
  SCBlockAddEdge(a, u);
  SCBlockAddEdge(first, last);
  SCBlockSetImmediateDominator(a, t);
  SCBlockSetImmediateDominator(a, u);
  SCBlockSetImmediateDominator(first, last);
  SCUnroller unroller(f.C(), cfg);
  unroller.CloneBlocks(a, first, last, nullptr);
  SCBlock* firstCopy = unroller.GetClone(first);
  SCBlock* lastCopy = unroller.GetClone(last);
  ASSERT_NE(firstCopy, nullptr);
  EXPECT_EQ(SCBlockSuccessor(a, 0), u);
  EXPECT_EQ(SCBlockSuccessor(a, 1), firstCopy);
  EXPECT_EQ(SCBlockSuccessor(firstCopy, 0), lastCopy);
  EXPECT_EQ(SCBlockSuccessor(lastCopy, 0), t);
  EXPECT_EQ(t->idom, lastCopy);
  EXPECT_EQ(u->idom, a);
  EXPECT_EQ(firstCopy->idom, a);
  EXPECT_EQ(lastCopy->idom, firstCopy);
  EXPECT_EQ(a->firstChild, u);
  EXPECT_EQ(u->nextSibling, firstCopy);
  EXPECT_EQ(a->lastChild, firstCopy);
  EXPECT_EQ(lastCopy->firstChild, t);
}

TEST(SCUnroller, RegionsAndOutsideValues) {
  LoopProgram p;
  SCUnroller unroller(p.f.C(), p.f.Cfg());
  EXPECT_EQ(unroller.CloneRegion(p.main), nullptr);
  // An operand defined outside the copied blocks stays as it is.
  const SCOperand* outside = p.acc->GetSrcOperand(0);
  unroller.RemapSources(p.acc);
  EXPECT_EQ(p.acc->GetSrcOperand(0), outside);
  ASSERT_TRUE(unroller.Unroll(p.loop, 1, false));
  EXPECT_EQ(p.acc->GetSrcOperand(0), outside);
  EXPECT_EQ(unroller.Epoch(), 1);
  // A merge of the unrolled program, then the check.
  for (DListNode* n = p.f.Cfg()->blocks.head.next; n != p.f.Cfg()->blocks.End(); n = n->next) {
    SCBlockMergeWithNext(static_cast<SCBlock*>(n));
  }
  p.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// pre -> H -> P -> B -> C -> Ft -> H (loop), H -> X -> Y; B -> E -> X is the
// early exit. X's phi takes acc from H and pv (defined in P) from E.
struct ExitProgram {
  SvFixture f;
  SCBlock *pre, *h, *p, *b, *c, *e, *ft, *x, *y;
  WhileLoop* loop;
  IfWithBreak* ifb;
  SCInst *acc, *pv, *exitPhi;

  ExitProgram() {
    SCCFG* cfg = f.Cfg();
    for (SCBlock** slot : {&pre, &h, &p, &b, &c, &e, &ft, &x, &y}) *slot = cfg->NewBlock();
    const std::pair<SCBlock*, SCBlock*> edges[] = {{pre, h}, {h, p}, {h, x}, {p, b}, {b, c},
                                                   {b, e},   {c, ft}, {ft, h}, {e, x}, {x, y}};
    for (const auto& [from, to] : edges) SCBlockAddEdge(from, to);
    const std::pair<SCBlock*, SCBlock*> doms[] = {{pre, h}, {h, p}, {p, b}, {b, c}, {b, e},
                                                  {c, ft},  {h, x}, {x, y}};
    for (const auto& [parent, child] : doms) SCBlockSetImmediateDominator(parent, child);
    Arena* arena = f.compiler.arenas[kSCShaderArena];
    auto* main = ArenaMake<FuncRegion>(arena, pre, y);
    main->isMain = 1;
    cfg->regions.PushBack(main);
    loop = ArenaMake<WhileLoop>(arena, h, x, ft);
    loop->parent = main;
    loop->depth = 1;
    ifb = ArenaMake<IfWithBreak>(arena, b, c);
    ifb->parent = loop;
    pre->region = y->region = main;
    h->region = p->region = ft->region = x->region = loop;
    b->region = c->region = e->region = ifb;

    SCInst* init = f.Def(SCOperandKind::VirtualVector);
    init->SetSrcFloat(0, 1.0f, f.C());
    SCBlockAppend(pre, init);
    acc = f.Def(SCOperandKind::VirtualVector, SCOpcode::phi);
    SCBlockAppend(h, acc);
    pv = f.Def(SCOperandKind::VirtualVector);
    pv->SetSrcFloat(0, 2.0f, f.C());
    SCBlockAppend(p, pv);
    SCInst* add = f.Def(SCOperandKind::VirtualVector, SCOpcode::v_add_f32);
    add->SetSrcOperand(0, acc->GetDstOperand(0), f.C());
    add->SetSrcFloat(1, 1.0f, f.C());
    SCBlockAppend(ft, add);
    acc->SetSrcOperand(0, init->GetDstOperand(0), f.C());
    acc->SetSrcOperand(1, add->GetDstOperand(0), f.C());
    SCBlockAppend(e, f.Def(SCOperandKind::VirtualVector));
    exitPhi = f.Def(SCOperandKind::VirtualVector, SCOpcode::phi);
    exitPhi->SetSrcOperand(0, acc->GetDstOperand(0), f.C());
    exitPhi->SetSrcOperand(1, pv->GetDstOperand(0), f.C());
    SCBlockAppend(x, exitPhi);
  }

  void ExpectValid() {
    std::string problem;
    EXPECT_TRUE(SCValidateProgram(f.Cfg(), &problem)) << problem << "\n" << SCListProgram(f.Cfg());
  }
};

TEST(SCUnrollerExitPath, RemovedWithoutPeeling) {
  ExitProgram q;
  q.ExpectValid();
  SCUnroller unroller(q.f.C(), q.f.Cfg());
  const int32_t eId = q.e->id;
  ASSERT_TRUE(unroller.RemoveExitPath(q.loop, q.b, q.e, false));
  q.ExpectValid();
  for (DListNode* n = q.f.Cfg()->blocks.head.next; n != q.f.Cfg()->blocks.End(); n = n->next) {
    EXPECT_NE(static_cast<SCBlock*>(n)->id, eId);
  }
  // The exit's phi now stands in Y and carries the loop's value only.
  EXPECT_EQ(q.exitPhi->block, q.y);
  EXPECT_EQ(q.y->FirstInst(), q.exitPhi);
  EXPECT_EQ(q.exitPhi->GetSrcOperand(1), q.acc->GetDstOperand(0));
  EXPECT_EQ(q.exitPhi->GetSrcOperand(0), q.acc->GetDstOperand(0));
  EXPECT_EQ(q.b->SuccCount(), 1u);
  EXPECT_EQ(q.x->PredCount(), 1u);
  // The if-with-break's blocks join the branch's first predecessor's region.
  EXPECT_EQ(q.b->region, q.loop);
  EXPECT_EQ(q.c->region, q.loop);
}

TEST(SCUnrollerExitPath, PeeledCopyFeedsTheExitPhi) {
  ExitProgram q;
  SCUnroller unroller(q.f.C(), q.f.Cfg());
  ASSERT_TRUE(unroller.RemoveExitPath(q.loop, q.b, q.e, true));
  q.ExpectValid();
  SCBlock* copy = SCBlockNextInList(q.x);
  ASSERT_NE(copy, q.y);
  EXPECT_EQ(SCBlockSuccessor(q.x, 0), copy);
  EXPECT_EQ(SCBlockSuccessor(copy, 0), q.y);
  EXPECT_EQ(q.y->idom, copy);
  // The phi takes the peeled copy of pv on both sides.
  const SCOperand* s = q.exitPhi->GetSrcOperand(1);
  EXPECT_EQ(s->definer->block, copy);
  EXPECT_EQ(q.exitPhi->GetSrcOperand(0), s);
}

TEST(SCUnrollerExitPath, RefusalsChangeNothing) {
  ExitProgram q;
  const std::string before = SCListProgram(q.f.Cfg());
  SCUnroller unroller(q.f.C(), q.f.Cfg());
  EXPECT_FALSE(unroller.RemoveExitPath(q.loop, q.b, q.c, false));  // C does not reach X
  EXPECT_FALSE(unroller.RemoveExitPath(q.loop, q.y, q.e, false));  // E's path never meets Y
  EXPECT_FALSE(unroller.RemoveExitPath(nullptr, q.b, q.e, false));
  EXPECT_EQ(SCListProgram(q.f.Cfg()), before);
}

}  // namespace
}  // namespace orv::sc::testing
