// Breaks and continues turned into flags: the flattened program computes
// what the program with the jumps computed, on every input, and stays valid.
#include "sc/opt/flatten_loop_exits.h"

#include <gtest/gtest.h>

#include "sc/opt/tests/flag_programs.h"

namespace orv::sc::testing {
namespace {

int CountBlocks(const CFG* cfg, bool (Block::*test)() const) {
  int n = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if ((b->*test)()) ++n;
  return n;
}

// Outside the entry block (where the zero and one registers go).
int CountInstructions(const CFG* cfg) {
  int n = 0;
  for (Block* b = cfg->NextBlock(cfg->entry); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++n;
  return n;
}

LoopHeader* FirstLoop(const CFG* cfg) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsLoopHeader()) return static_cast<LoopHeader*>(b);
  return nullptr;
}

// loop { o1 = in9; if in0 { o2 = in1; break } ... `breaks` conditional
// breaks on in0..in(breaks-1), each after an output; o7 = o8; o8 = in9;
// break when o7 (the second round) } o5 = in4.
void BreakLadder(Program& p, int breaks, bool topLevel) {
  p.Plain();
  LoopHeader* l = p.Loop();
  l->topLevelBreak = topLevel ? 1 : 0;
  p.Out(1, 9);
  for (int i = 0; i < breaks; ++i) {
    p.Out(2 + i % 2, i);
    p.ListedBreakIf(l, 100 + i);
  }
  p.Out(4, 9);
  p.Move(p.cursor, 7, 8);
  p.Out(8, 9);
  p.BreakIf(l, 7);
  p.EndLoop(l);
  p.Out(5, 4);
}

TEST(FlattenBreaks, FourConditionalBreaksAreAllFlattened) {
  ExpectSameTraces([](Program& p) { BreakLadder(p, 4, false); }, 4, [](Program& after) {
    const int before = CountBlocks(after.cfg, &Block::IsBreak);
    FlattenBreaks(after.cfg);
    LoopHeader* l = FirstLoop(after.cfg);
    EXPECT_EQ(l->breakCount, 0);
    EXPECT_EQ(l->breakList->size, 0u);
    // Four breaks gone, one guard break at the top of the loop.
    EXPECT_EQ(CountBlocks(after.cfg, &Block::IsBreak), before - 4 + 1);
  });
}

TEST(FlattenBreaks, ThreeConditionalBreaksStayUnlessOneIsAtTopLevel) {
  for (bool topLevel : {false, true}) {
    ExpectSameTraces([&](Program& p) { BreakLadder(p, 3, topLevel); }, 3, [&](Program& after) {
      const int before = CountBlocks(after.cfg, &Block::IsBreak);
      FlattenBreaks(after.cfg);
      EXPECT_EQ(FirstLoop(after.cfg)->breakCount, topLevel ? 0 : 3);
      EXPECT_EQ(CountBlocks(after.cfg, &Block::IsBreak), topLevel ? before - 3 + 1 : before);
    });
  }
}

TEST(FlattenBreaks, BreaksOfAnIfThatNeverFallsThroughMoveAfterIt) {
  // loop { o1 = in9; if in0 { o2 = in2; break } else { o3 = in3; break } }
  // o5 = in4: one break after the footer, no flag, whatever the count.
  ExpectSameTraces([](Program& p) {
    p.Plain();
    LoopHeader* l = p.Loop();
    p.Out(1, 9);
    p.IfBothJump(l, 0, 2, 3, false);
    p.CloseLoop(l);
    p.Out(5, 4);
  }, 2, [](Program& after) {
    FlattenBreaks(after.cfg);
    LoopHeader* l = FirstLoop(after.cfg);
    EXPECT_EQ(l->breakCount, 1);
    EXPECT_EQ(CountBlocks(after.cfg, &Block::IsBreak), 1);
    EXPECT_EQ(CountBlocks(after.cfg, &Block::IsIfHeader), 1);
  });
}

TEST(FlattenBreaks, ABreakBesideAContinueStillLeavesTheLoop) {
  // loop { o1 = in9; o7 = o8; o8 = in9; if o7 { o2 = in2; break } else
  // { o3 = in3; continue } }: the break's footer has no edge, and nothing
  // else joins it; the break must survive the move.
  ExpectSameTraces([](Program& p) {
    p.Plain();
    LoopHeader* l = p.Loop();
    p.Out(1, 9);
    p.Move(p.cursor, 7, 8);
    p.Out(8, 9);
    IfHeader* h = p.IfReg(7);
    p.Out(2, 2);
    auto* k1 = p.Linked<BreakBlock>(static_cast<Block*>(l), 1);
    p.Next(k1);
    AddEdge(k1, l->postFooter);
    p.ListBreak(l, k1);
    p.Else(h);
    p.Out(3, 3);
    auto* k2 = p.Linked<ContinueBlock>(static_cast<Block*>(l), 1);
    p.Next(k2);
    AddEdge(k2, l->footer);
    p.cfg->InsertBlockBefore(p.exit, h->footer);
    p.CloseLoop(l);
    p.Out(5, 4);
  }, 0, [](Program& after) {
    FlattenBreaks(after.cfg);
    EXPECT_EQ(FirstLoop(after.cfg)->breakCount, 1);
    EXPECT_EQ(CountBlocks(after.cfg, &Block::IsBreak), 1);
  });
}

TEST(FlattenContinues, AContinueSkipsTheRestOfTheBodyThroughAFlag) {
  // loop { o1 = in9; o7 = o8; o8 = in9; break when o7; if in0 { o2 = in2;
  //        if in1 { continue } o3 = in3 } o4 = in3 } o5 = in4
  ExpectSameTraces([](Program& p) {
    p.Plain();
    LoopHeader* l = p.Loop();
    p.Out(1, 9);
    p.Move(p.cursor, 7, 8);
    p.Out(8, 9);
    p.BreakIf(l, 7);
    IfHeader* a = p.If(0);
    p.Out(2, 2);
    p.ContinueIf(l, 101);
    p.Out(3, 3);
    p.EndIf(a);
    p.Out(4, 3);
    p.EndLoop(l);
    p.Out(5, 4);
  }, 2, [](Program& after) {
    FlattenContinues(after.cfg);
    EXPECT_TRUE(after.cfg->continueBlocks.empty());
    EXPECT_EQ(FirstLoop(after.cfg)->continueCount, 0);
    EXPECT_EQ(CountBlocks(after.cfg, &Block::IsContinue), 0);
  });
}

TEST(FlattenContinues, AnIfThatNeverFallsThroughTakesTheContinueOver) {
  // loop { o1 = in9; o7 = o8; o8 = in9; if o7 { o2 = in2; break } else
  // { o3 = in3; continue } } o5 = in4: the footer leads to the loop's end.
  ExpectSameTraces([](Program& p) {
    p.Plain();
    LoopHeader* l = p.Loop();
    p.Out(1, 9);
    p.Move(p.cursor, 7, 8);
    p.Out(8, 9);
    p.IfBothJump(l, 7 - 100, 2, 3, true);
    p.CloseLoop(l);
    p.Out(5, 4);
  }, 0, [](Program& after) {
    EXPECT_EQ(CountBlocks(after.cfg, &Block::IsContinue), 1);
    const int before = CountInstructions(after.cfg);
    FlattenContinues(after.cfg);
    EXPECT_EQ(FirstLoop(after.cfg)->continueCount, 0);
    EXPECT_EQ(CountBlocks(after.cfg, &Block::IsContinue), 0);
    // No flag: only the zero and one registers were made.
    EXPECT_EQ(CountInstructions(after.cfg), before);
  });
}

TEST(FlattenContinues, NothingListedNothingMade) {
  Program p;
  p.cursor = p.entry;
  BreakLadder(p, 1, false);
  FlattenContinues(p.cfg);
  EXPECT_EQ(p.cfg->entry->FirstInst(), nullptr);
  p.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
