// Instruction groups, clause breaks, redundant moves and the group resource check.
#include <gtest/gtest.h>

#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace {

// The trailing true joins an instruction to the one after it, so a, m and z form one group and
// next begins another. The group queries must give the same answer whichever member they are
// handed.
TEST(Groups, FirstLastAndContainment) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1, 0, true);
  IRInst* m = f.Input(b, 2, 0, true);
  IRInst* z = f.Input(b, 3);
  IRInst* next = f.Input(b, 4);
  EXPECT_EQ(GroupFirst(z), a);
  EXPECT_EQ(GroupFirst(a), a);
  EXPECT_EQ(GroupLast(a), z);
  EXPECT_EQ(NextGroup(m), next);
  EXPECT_TRUE(GroupContains(m, a));
  EXPECT_FALSE(GroupContains(next, a));
  EXPECT_TRUE(GroupHasAluInstruction(a));
  // Marked through the last member, the clause start still lands on a, the group's first
  // instruction, which is why z itself stays unflagged.
  MarkGroupClauseStart(z);
  EXPECT_TRUE(a->TestFlag(10));
  EXPECT_FALSE(z->TestFlag(10));
  EXPECT_TRUE(GroupHasClauseStart(m));
  ClearGroupClauseStart(m);
  EXPECT_FALSE(GroupHasClauseStart(m));
  EXPECT_TRUE(IsDefinedInSameGroupBase(1, f.Add(b, 5, next, next)) == false);
}

TEST(Groups, ClauseBreakAfter128InstructionsWithoutAClauseStart) {
  RegallocFixture f;
  Block* b = f.Plain();
  std::vector<IRInst*> insts;
  // Even indexes are joined to the odd one after them, so the groups are the pairs 0-1, 2-3 and so
  // on. Asking about index 126 therefore also counts 127, which brings the total to 128.
  for (int i = 0; i < 130; ++i) insts.push_back(f.Input(b, i + 1, 0, i % 2 == 0));
  EXPECT_FALSE(NeedsClauseBreakKivo(insts[125]));  // 126 counted
  EXPECT_TRUE(NeedsClauseBreakKivo(insts[126]));   // its own group holds the 128th
  EXPECT_TRUE(NeedsClauseBreakKivo(insts[127]));
  // Index 5 is the second member of its pair, so a clause start restarts the count even when it
  // isn't on the group's first instruction.
  insts[5]->SetFlag(10);
  EXPECT_FALSE(NeedsClauseBreakKivo(insts[127]));
  EXPECT_TRUE(NeedsClauseBreakKivo(insts[129]) == false);  // clause start 124 back
  EXPECT_FALSE(f.chip->HwLimits::NeedsClauseBreak(insts[129]));
}

TEST(Groups, RedundantMoveNeedsTheSameRegisterAndChannels) {
  // The lowest byte of swizzle and mask belongs to x. A move is redundant only if source and copy
  // share a register and each written channel reads itself: 0x03020103 under mask 0x01010100
  // writes x alone, but from w, so it must stay.
  struct Case {
    const char* name;
    int32_t copyRegister;  // the source is in register 4
    uint32_t swizzle, mask;
    bool redundant;
  };
  // Mask byte 1 leaves the channel unwritten.
  const Case cases[] = {
      {"other register", 5, kIdentitySwizzle, 0, false},
      {"same register, in place", 4, kIdentitySwizzle, 0, true},
      {"in place, x only", 4, 0x03020100, 0x01010100, true},
      {"w into x", 4, 0x03020103, 0x01010100, false},
      {"z into x", 4, 0x02020202, 0x01010100, false},
      {"swapped channels", 4, 0x02030001, 0, false},
  };
  for (const Case& k : cases) {
    for (bool kivo : {false, true}) {
      RegallocFixture f;
      Block* b = f.Plain();
      IRInst* v = f.Input(b, 1);
      IRInst* m = f.Copy(b, 2, v, k.swizzle, k.mask);
      // Fakes a finished allocation: the pools are set up with the counter covering ids 1 and 2,
      // and only then are the two registers written in by hand.
      f.cfg->regs.registerCounter = 2;
      f.cfg->InitRegisterPools();
      f.cfg->flags[0] |= kCfgAllocationStarted;
      f.cfg->regs.assignment[1] = 4;
      f.cfg->regs.assignment[2] = k.copyRegister;
      EXPECT_EQ(kivo ? IsRedundantMoveKivo(m, f.cfg) : IsRedundantMoveBase(m, f.cfg), k.redundant)
          << k.name << (kivo ? " (kivo)" : " (base)");
    }
  }
}

TEST(Groups, ReadsOfThePreviousGroupAreMarked) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* x = f.Input(b, 1);
  IRInst* a = f.Add(b, 2, x, x, 0, true);  // previous group: a, c
  IRInst* c = f.Add(b, 3, x, x);
  IRInst* u = f.Add(b, 4, a, c, 0, true);  // this group reads both
  IRInst* v = f.Add(b, 5, a, x);           // x is not a previous-group result
  // Called on u alone, yet v is marked too, since the marking covers the whole group.
  MarkPreviousGroupReadsKivo(u, f.c);
  EXPECT_TRUE(u->TestFlag(32 + 4));
  EXPECT_TRUE(u->GetOperand(1)->modifiers & 0x04);
  EXPECT_TRUE(u->GetOperand(2)->modifiers & 0x04);
  EXPECT_TRUE(v->GetOperand(1)->modifiers & 0x04);
  EXPECT_FALSE(v->GetOperand(2)->modifiers & 0x04);
  EXPECT_EQ(PreviousGroupFirst(v), a);
  // A clause start on the group stops the marking.
  IRInst* w = f.Add(b, 6, u, u);
  // Both operands of w read u, a result of the group just before, so the flag is the only thing
  // that keeps them unmarked.
  w->SetFlag(10);
  MarkPreviousGroupReadsKivo(w, f.c);
  EXPECT_FALSE(w->GetOperand(1)->modifiers & 0x04);
}

TEST(Groups, GroupFitsResourcesPlacesEveryLinkedMember) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1, 0, true);
  f.Input(b, 2, 0, true);
  IRInst* unlinked = f.Input(b, 3, 0, true);
  unlinked->ClearFlag(0);
  f.Input(b, 4, 0, true);
  f.Input(b, 5);
  SlotModel model;
  EXPECT_TRUE(GroupFitsResources(a, model));  // four linked members
  EXPECT_EQ(model.used, 4);
  // Relinking the third input makes five members, one more than can be placed.
  unlinked->SetFlag(0);
  EXPECT_FALSE(GroupFitsResources(a, model));
  IRInst* lit = f.Emit(b, IrOp::IrLit, 6, 0, {}, false);
  EXPECT_TRUE(GroupFitsResources(lit, model));
  // The question leaves no clause start behind, and keeps one that was there.
  EXPECT_FALSE(a->TestFlag(kInstFlagClauseStart));
  EXPECT_FALSE(lit->TestFlag(kInstFlagClauseStart));
  a->SetFlag(kInstFlagClauseStart);
  // Back to four linked members, so the reused model must start afresh for the group to fit again.
  unlinked->ClearFlag(0);
  EXPECT_TRUE(GroupFitsResources(a, model));
  EXPECT_TRUE(a->TestFlag(kInstFlagClauseStart));
}

}  // namespace
}  // namespace orv::sc::testing
