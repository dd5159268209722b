// Block merging and block-range normalisation.
#include "sc/opt/structured_cfg.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/opt_fixture.h"
#include "sc/opt/tests/program_generator.h"

namespace orv::sc::testing {
namespace {

// Builds entry -> a -> b -> c with a side edge entry -> b, then tries three merges in turn. The
// edges change between the calls, so the order of the steps decides which rule each call meets.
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
  // Folding b into a would leave the edge entry -> b without a block of its own, or make that path
  // run a's instructions too, so the join has to refuse.
  EXPECT_FALSE(TryMergeWithSuccessor(f.cfg, a, b));
  Block* last = f.Plain();
  RemoveEdge(c, f.exit);
  AddEdge(c, last);
  // last has no successor: refused.
  EXPECT_FALSE(TryMergeWithSuccessor(f.cfg, c, last));
  // With this edge the chain ends at the exit again, and last becomes the successor that b must
  // take over from c in the merge below.
  AddEdge(last, f.exit);
  f.build.SetInsertPoint(b);
  // Gives b an instruction of its own, so the merge has to append to a filled list. The count of 3
  // below is this export plus c's constant and export.
  IRInst* own = f.Keep(f.build.Create(IrOp::IrExportFloat, {k}));
  EXPECT_TRUE(TryMergeWithSuccessor(f.cfg, b, c));
  EXPECT_EQ(k->block, b);
  EXPECT_EQ(b->CountRealInstructions(), 3);
  EXPECT_EQ(b->Successor(0), last);
  // c's run follows b's own, linked both ways.
  std::vector<DListNode*> order = {b->entryMarker};
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) order.push_back(i);
  order.push_back(b->exitMarker);
  // Five entries are the two markers and three instructions. The merge must put c's run between
  // own and b's exit marker.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[1], own);
  EXPECT_EQ(order[2], k);
  // The loop above walked the forward links; this compares each backward link with that walk. A
  // splice that repaired one direction alone would pass the order checks and fail here.
  for (size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i]->previous, order[i - 1]);
  f.ExpectValid();
}

TEST(NormalizeBlockRange, PlainBlocksAroundHeadersAndFooters) {
  // An if whose then-block is a loop header, and an if footer running
  // straight into a second if.
  OptFixture f;
  auto* outer = f.Linked<IfHeader>(false);
  AddEdge(f.entry, outer);
  auto* loop = f.Linked<LoopHeader>();
  // The then-edge enters the loop header directly, which is the first of the two places where a
  // plain block has to appear. The second is the edge from footer to second.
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
  // The header names its then-block in a field as well as through its edge. Both must move to the
  // inserted block, or code reading thenBlock would still see the loop header.
  EXPECT_EQ(outer->thenBlock, beforeLoop);
  // The new block must also sit right before the loop in the block list, not just on the edge,
  // because list order and edges are kept separately.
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

// There is no header or footer between entry and exit, so no edge needs a plain block. Comparing
// whole listings also catches a block that was added or dropped without touching the export.
TEST(NormalizeBlockRange, OneBlockShaderStaysAsItIs) {
  OptFixture f;
  f.cfg->flags[0] |= kCfgKeepExitEdges;
  f.OnlyBlock();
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
  // Writes the given code into the compare's condition word and leaves both sides empty. The
  // then-edge is added before the else-edge, so Successor(0) starts out as thenB, which the swap
  // checks rely on.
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
    // Of the 19 codes tried, 0, 1 and 6 to 17 can be swapped, while 2 to 5 and 18 are refused. A
    // refusal must leave both the condition word and the branches as they were.
    const bool exact = code <= 1 || (code >= 6 && code <= 17);
    ASSERT_EQ(SwapBranches(f.cfg, f.h), exact) << code;
    if (!exact) {
      EXPECT_EQ(ConditionWord(f.cmp), code);
      EXPECT_EQ(f.h->thenBlock, f.thenB);
      continue;
    }
    EXPECT_NE(ConditionWord(f.cmp), code);
    EXPECT_EQ(f.h->thenBlock, f.elseB);
    // A swap has to show in three places that must agree: the thenBlock field, the edge order and
    // the block list, where the new then-block follows the header directly.
    EXPECT_EQ(f.h->Successor(0), f.elseB);
    EXPECT_EQ(f.cfg->NextBlock(f.h), f.elseB);
    f.ExpectValid();
    // The second swap must undo the first, so the accepted codes map to each other in pairs. The
    // listing check then shows that the block order came back along with the code.
    ASSERT_TRUE(SwapBranches(f.cfg, f.h));
    EXPECT_EQ(ConditionWord(f.cmp), code);
    EXPECT_EQ(f.h->Successor(0), f.thenB);
    EXPECT_EQ(f.Listing(), listing);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// entry -> outer if (then: a -> inner if (then: t | else e) -> inner footer
// -> after | else: o) -> outer footer -> exit.
struct NestedIfs : OptFixture {
  IfHeader *outer, *inner;
  IfFooter *outerFooter, *innerFooter;
  Block *a, *t, *e, *after, *o;
  NestedIfs() {
    // Blocks are created in the order they should have in the block list, and
    // NumberBlocksFromZeroAfterFirst depends on that order. Creating them in another order would
    // change the numbers it expects.
    outer = Linked<IfHeader>(false);
    a = Plain();
    inner = Linked<IfHeader>(false);
    t = Plain();
    e = Plain();
    innerFooter = Linked<IfFooter>(inner);
    after = Plain();
    o = Plain();
    outerFooter = Linked<IfFooter>(outer);
    outer->footer = outerFooter;
    inner->footer = innerFooter;
    outer->thenBlock = a;
    outer->elseBlock = o;
    inner->thenBlock = t;
    inner->elseBlock = e;
    AddEdge(entry, outer);
    AddEdge(outer, a);
    AddEdge(outer, o);
    AddEdge(a, inner);
    AddEdge(inner, t);
    AddEdge(inner, e);
    AddEdge(t, innerFooter);
    AddEdge(e, innerFooter);
    AddEdge(innerFooter, after);
    AddEdge(after, outerFooter);
    AddEdge(o, outerFooter);
    AddEdge(outerFooter, exit);
  }
};

// The shared-walk answers equal the walks' for every block of the graph,
// asked in list order and again in reverse (each order meets the other's
// memo from a different side).
void ExpectConstructsAgree(CFG* cfg, const std::string& where) {
  std::vector<Block*> blocks;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) blocks.push_back(b);
  for (int reverse = 0; reverse < 2; ++reverse) {
    // A new object for each direction starts with an empty memo, so answers stored in the forward
    // pass can't hide a mistake in the reverse one.
    EnclosingConstructs constructs(cfg);
    for (size_t n = 0; n < blocks.size(); ++n) {
      Block* b = blocks[reverse ? blocks.size() - 1 - n : n];
      bool wantThen = false, gotThen = false;
      // Both results start at -2, which is neither a case index nor the -1 given for no switch. If
      // just one of the two walks leaves its result unwritten, the comparison shows it.
      int32_t wantCase = -2, gotCase = -2;
      EXPECT_EQ(constructs.IfHeaderSide(b, &gotThen), EnclosingIfHeaderSide(cfg, b, &wantThen)) << where;
      EXPECT_EQ(gotThen, wantThen) << where;
      EXPECT_EQ(constructs.EnclosingIf(b), EnclosingIfHeader(cfg, b)) << where;
      EXPECT_EQ(constructs.JumpTable(b, &gotCase), EnclosingJumpTable(cfg, b, &wantCase)) << where;
      EXPECT_EQ(gotCase, wantCase) << where;
    }
  }
}

TEST(StructuredNavigation, EnclosingIfSkipsCompleteConstructs) {
  NestedIfs f;
  bool onThen = false;
  // From after, the walk meets the inner footer, steps over that finished if to its header, goes
  // on to a and reaches outer through its then-block. Stopping at the first header met would
  // wrongly give inner.
  EXPECT_EQ(EnclosingIfHeaderSide(f.cfg, f.after, &onThen), f.outer) << "the inner if is stepped over";
  EXPECT_TRUE(onThen);
  EXPECT_EQ(EnclosingIfHeaderSide(f.cfg, f.e, &onThen), f.inner);
  EXPECT_FALSE(onThen);
  // A header isn't inside its own if: asked about inner, the walk starts above it and finds outer.
  EXPECT_EQ(EnclosingIfHeaderSide(f.cfg, f.inner, &onThen), f.outer);
  EXPECT_TRUE(onThen);
  EXPECT_EQ(EnclosingIfHeaderSide(f.cfg, f.exit, &onThen), nullptr);
  ExpectConstructsAgree(f.cfg, "nested ifs");
}

TEST(StructuredNavigation, SharedWalksAgreeWithTheWalks) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    // Seeding with the loop counter makes each program repeatable, and the seed goes into the
    // failure text, so one failing graph can be rebuilt alone.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(128);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    OptFixture f;
    ByteSource src{bytes.data(), bytes.size()};
    ProgramGenerator(f, src).Build();
    ExpectConstructsAgree(f.cfg, "seed " + std::to_string(seed));
    RunChosenPasses(f, src);
    // The passes may reshape the graph, so the comparison runs again. Each call builds its own
    // EnclosingConstructs, so no memo from before the passes is reused on the changed graph.
    ExpectConstructsAgree(f.cfg, "seed " + std::to_string(seed) + " after passes");
  }
  {
    // The outer if's then-edge leads straight into the inner if: a walk
    // from past the inner footer comes in through the inner header.
    OptFixture f;
    auto* outer = f.Linked<IfHeader>(false);
    auto* inner = f.Linked<IfHeader>(false);
    Block* t = f.Plain();
    auto* innerFooter = f.Linked<IfFooter>(inner);
    Block* after = f.Plain();
    auto* outerFooter = f.Linked<IfFooter>(outer);
    outer->footer = outerFooter;
    inner->footer = innerFooter;
    AddEdge(f.entry, outer);
    AddEdge(outer, inner);
    AddEdge(outer, outerFooter);
    AddEdge(inner, t);
    AddEdge(inner, innerFooter);
    AddEdge(t, innerFooter);
    AddEdge(innerFooter, after);
    AddEdge(after, outerFooter);
    AddEdge(outerFooter, f.exit);
    EnclosingConstructs constructs(f.cfg);
    bool onThen = false;
    // The walk goes from after to the inner footer, over to the inner header, and from there
    // straight to outer. The side must be judged by the inner header, which sits on outer's first
    // edge, since no plain block lies between them.
    EXPECT_EQ(constructs.IfHeaderSide(after, &onThen), outer);
    EXPECT_TRUE(onThen);
    ExpectConstructsAgree(f.cfg, "if straight after if");
  }
  // A malformed graph whose first predecessors cycle: x <-> y, z after x,
  // and an if whose then-block leads into the cycle's side. Walks into the
  // cycle run out of steps; the if's own blocks still find it.
  OptFixture f;
  auto* h = f.Linked<IfHeader>(false);
  Block* t = f.Plain();
  Block* x = f.Plain();
  Block* y = f.Plain();
  Block* z = f.Plain();
  AddEdge(f.entry, h);
  AddEdge(h, t);
  // This edge must come before t -> x, so that x's first predecessor is y and y's is x. With t
  // first, a walk from z would go through x and t to h and find the if instead of circling.
  AddEdge(y, x);
  AddEdge(x, y);
  AddEdge(x, z);
  AddEdge(t, x);
  AddEdge(z, f.exit);
  EnclosingConstructs constructs(f.cfg);
  // z is asked first on purpose: its walk gives up in the cycle, and what that leaves in the memo
  // must not spoil the answer for t on the next line.
  EXPECT_EQ(constructs.EnclosingIf(z), nullptr);
  EXPECT_EQ(constructs.EnclosingIf(t), h);
  ExpectConstructsAgree(f.cfg, "cycle");
}

TEST(StructuredNavigation, BreaksAndContinuesOfTheIfButNotOfANestedLoop) {
  {
    NestedIfs f;
    EXPECT_FALSE(ContainsBreakOrContinue(f.cfg, f.outer));
    // A break on the inner then-path counts for both ifs.
    auto* loop = f.Linked<LoopHeader>();
    auto* k = NewBlock<BreakBlock>(f.c, static_cast<Block*>(loop), 1);
    f.cfg->InsertBlockBefore(f.exit, k);
    // Replaces the normal way from t to the inner footer with one through the break. The loop
    // header lies outside both ifs, so the jump leaves both of them.
    RemoveEdge(f.t, f.innerFooter);
    AddEdge(f.t, k);
    AddEdge(k, loop->postFooter);
    EXPECT_TRUE(ContainsBreakOrContinue(f.cfg, f.outer));
    EXPECT_TRUE(ContainsBreakOrContinue(f.cfg, f.inner));
  }
  {
    // if { loop { break } } : the break is the loop's.
    OptFixture f;
    auto* h = f.Linked<IfHeader>(false);
    auto* loop = f.Linked<LoopHeader>();
    Block* body = f.Plain();
    auto* k = NewBlock<BreakBlock>(f.c, static_cast<Block*>(loop), 0);
    f.cfg->InsertBlockBefore(f.exit, k);
    Block* skip = f.Plain();
    f.cfg->InsertBlockBefore(f.exit, loop->postFooter);
    auto* footer = f.Linked<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = loop;
    AddEdge(f.entry, h);
    AddEdge(h, loop);
    AddEdge(h, footer);
    AddEdge(loop, body);
    AddEdge(body, k);
    AddEdge(k, loop->postFooter);
    AddEdge(loop, skip);
    AddEdge(skip, loop->postFooter);
    AddEdge(loop->postFooter, footer);
    AddEdge(footer, f.exit);
    // The break is reachable from h, yet its loop header is inside the if as well. Control lands
    // on the loop's post-footer and still reaches the if's footer, so the answer is false.
    EXPECT_FALSE(ContainsBreakOrContinue(f.cfg, h));
  }
}

TEST(StructuredNavigation, EnclosingSwitchCaseAndSubroutine) {
  // entry -> switch [case 0: c0 | case 1: c1 -> if (t) -> d] -> switch footer -> exit;
  // a subroutine entry s -> x -> if -> u.
  OptFixture f;
  auto* sw = f.Linked<JumpTableHeader>(static_cast<IRInst*>(nullptr));
  Block* c0 = f.Plain();
  Block* c1 = f.Plain();
  auto* h = f.Linked<IfHeader>(false);
  Block* t = f.Plain();
  auto* hf = f.Linked<IfFooter>(h);
  h->footer = hf;
  h->thenBlock = t;
  Block* d = f.Plain();
  auto* swf = f.Linked<JumpTableFooter>(sw);
  AddEdge(f.entry, sw);
  // The order of these two edges gives the case indices expected below: c0 is successor 0 and c1
  // is successor 1.
  AddEdge(sw, c0);
  AddEdge(sw, c1);
  AddEdge(c0, swf);
  AddEdge(c1, h);
  AddEdge(h, t);
  AddEdge(h, hf);
  AddEdge(t, hf);
  AddEdge(hf, d);
  AddEdge(d, swf);
  AddEdge(swf, f.exit);
  // The subroutine's blocks have no edge to or from the main graph. A walk from u therefore has to
  // end at s, and a walk from d must never arrive there.
  auto* s = f.Linked<SubrEntryBlock>(3);
  Block* x = f.Plain();
  auto* g = f.Linked<IfHeader>(false);
  Block* u = f.Plain();
  AddEdge(s, x);
  AddEdge(x, g);
  AddEdge(g, u);

  int32_t caseIndex = -2;
  // From d the walk meets hf, steps over h to c1, and enters sw by its second edge, hence case 1.
  EXPECT_EQ(EnclosingJumpTable(f.cfg, d, &caseIndex), sw) << "the if in the case is stepped over";
  EXPECT_EQ(caseIndex, 1);
  EXPECT_EQ(EnclosingJumpTable(f.cfg, c0, &caseIndex), sw);
  EXPECT_EQ(caseIndex, 0);
  EXPECT_EQ(EnclosingJumpTable(f.cfg, f.exit, &caseIndex), nullptr);
  // The previous query left 0 here, so this also checks that a failed search overwrites the index
  // with -1 instead of leaving an old case behind.
  EXPECT_EQ(caseIndex, -1);
  EXPECT_EQ(EnclosingJumpTable(f.cfg, u, &caseIndex), nullptr) << "a subroutine entry ends the walk";
  EXPECT_EQ(EnclosingSubrEntry(f.cfg, u), s);
  EXPECT_EQ(EnclosingSubrEntry(f.cfg, d), nullptr);
  EXPECT_EQ(EnclosingIfHeader(f.cfg, u), g);
  EXPECT_EQ(EnclosingIfHeader(f.cfg, d), nullptr) << "a switch header is no if";
  ExpectConstructsAgree(f.cfg, "switch and subroutine");
}

TEST(StructuredNavigation, CompareAdjustedForInversionByKind) {
  // The negation of source 2 is made before the exchange: it moves to 3.
  struct Row {
    uint32_t kind;
    // The flags give the state after the call, by final source position, so with exchanged set
    // neg2 and neg3 describe the swapped sources.
    bool neg1, neg2, neg3, exchanged;
  };
  // Kind 1 shows the order of the steps: a, p, q first becomes -a, -p, q, and the exchange then
  // gives -a, q, -p, so neg3 is set and neg2 isn't. Kind 0 makes the same negations without the
  // exchange and keeps neg2.
  const Row rows[] = {
      {0, true, true, false, false},  {1, true, false, true, true},   {2, true, false, false, true},
      {3, false, false, false, false}, {4, false, false, false, true}, {5, true, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    OptFixture f;
    Block* b = f.Plain();
    f.build.SetInsertPoint(b);
    IRInst* a = f.Const(1);
    IRInst* p = f.Const(2);
    IRInst* q = f.Const(3);
    IRInst* cmp = f.build.Create(IrOp::IrMad, {a, p, q});
    // Success is expected for kind 3 too, though it changes nothing: the result tells whether the
    // adjustment could be made, not whether the instruction changed.
    ASSERT_TRUE(AdjustCompareForInversion(r.kind, cmp, f.c));
    EXPECT_EQ(cmp->GetOperandNeg(1), r.neg1);
    EXPECT_EQ(cmp->GetOperandNeg(2), r.neg2);
    EXPECT_EQ(cmp->GetOperandNeg(3), r.neg3);
    EXPECT_EQ(cmp->GetSourceInst(1), a);
    EXPECT_EQ(cmp->GetSourceInst(2), r.exchanged ? q : p);
    EXPECT_EQ(cmp->GetSourceInst(3), r.exchanged ? p : q);
  }
  OptFixture f;
  Block* b = f.Plain();
  f.build.SetInsertPoint(b);
  IRInst* one = f.Const(1);
  IRInst* two = f.build.Create(IrOp::IrCmp2, {one, one});
  EXPECT_FALSE(AdjustCompareForInversion(4, two, f.c)) << "no third source to exchange";
  EXPECT_EQ(two->GetSourceInst(2), one);
}

TEST(StructuredNavigation, RedirectToIfFooterTakesTheThenSlot) {
  // A break on the then-side of an if inside a loop becomes a plain block on
  // the footer's first edge.
  OptFixture f;
  auto* loop = f.Linked<LoopHeader>();
  auto* h = f.Linked<IfHeader>(false);
  auto* brk = NewBlock<BreakBlock>(f.c, loop, 0);
  f.cfg->InsertBlockBefore(f.exit, brk);
  Block* e = f.Plain();
  auto* footer = f.Linked<IfFooter>(h);
  Block* r = f.Plain();
  h->footer = footer;
  h->thenBlock = brk;
  h->elseBlock = e;
  AddEdge(f.entry, loop);
  AddEdge(loop, h);
  AddEdge(h, brk);
  AddEdge(h, e);
  AddEdge(e, footer);
  AddEdge(brk, r);
  AddEdge(footer, r);
  AddEdge(r, f.exit);
  Block* n = RedirectToIfFooter(f.cfg, brk);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->IsSimple());
  EXPECT_EQ(h->thenBlock, n);
  EXPECT_EQ(h->Successor(0), n);
  // Before the call e was the footer's sole predecessor, at index 0. The new block has to be put
  // in front of it, moving e to index 1, so that the predecessors follow the then, else order of
  // the header's edges.
  EXPECT_EQ(footer->Predecessor(0), n);
  EXPECT_EQ(footer->Predecessor(1), e);
  // r had two ways in, from brk and from footer. The edge from brk must go, since that path now
  // reaches r through the footer.
  EXPECT_EQ(r->NumPredecessors(), 1u);
  f.ExpectValid();
}

TEST(StructuredNavigation, MoveBreakAfterJoinsAndCopies) {
  OptFixture f;
  auto* loop = f.Linked<LoopHeader>();
  Block* p = f.Plain();
  auto* brk = NewBlock<BreakBlock>(f.c, loop, 2);
  f.cfg->InsertBlockBefore(f.exit, brk);
  Block* q = f.Plain();
  Block* c = f.Plain();
  Block* s = f.Plain();
  AddEdge(f.entry, loop);
  AddEdge(loop, p);
  AddEdge(loop, q);
  AddEdge(p, brk);
  AddEdge(q, c);
  AddEdge(brk, s);
  AddEdge(s, f.exit);
  // Before the call p leads to the break and q leads to c, which has no successor. Afterwards both
  // paths join in c, and a copy of the break follows it.
  ASSERT_TRUE(MoveBreakAfter(f.cfg, brk, c));
  ASSERT_EQ(c->NumPredecessors(), 2u);
  // The path that used to enter the break takes slot 0, ahead of q, although q's edge to c is the
  // older one.
  EXPECT_EQ(c->Predecessor(0), p);
  EXPECT_EQ(c->Predecessor(1), q);
  ASSERT_EQ(c->NumSuccessors(), 1u);
  Block* copy = c->Successor(0);
  ASSERT_TRUE(copy->IsBreak());
  // The original was created with 2 and the copy is expected to hold 1, so this pins the copy's
  // own value and not that argument.
  EXPECT_EQ(static_cast<BreakBlock*>(copy)->value, 1);
  EXPECT_EQ(copy->Successor(0), s);
  // The copy takes the place the old break had among the predecessors of s.
  EXPECT_EQ(s->Predecessor(0), copy);
  EXPECT_FALSE(MoveBreakAfter(f.cfg, p, c)) << "not a break";
}

TEST(StructuredNavigation, NumberBlocksFromZeroAfterFirst) {
  NestedIfs f;
  NumberBlocks(f.cfg, f.outer, f.innerFooter);
  // The block passed as first gets no number itself; counting starts at the block after it in list
  // order. That gives a 0, inner 1, t 2, e 3 and innerFooter 4, with the last block included.
  EXPECT_EQ(f.a->layoutNumber, 0);
  EXPECT_EQ(f.inner->layoutNumber, 1);
  EXPECT_EQ(f.innerFooter->layoutNumber, 4);
  EXPECT_EQ(f.after->layoutNumber, -1) << "past the last block";
}

}  // namespace
}  // namespace orv::sc::testing
