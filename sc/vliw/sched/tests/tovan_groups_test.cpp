/*
 * Exercises how the Tovan model fills one instruction group and accounts for the clause around it.
 * Tests ask CanPlace, commit with Place, and call CloseGroup, which empties the slots, records the
 * previous results and adds the group's cost to clauseSlots or cuts the clause. The slots, clause
 * counters and literal state live in the model and carry over between calls, so several tests set
 * them directly to reach a limit. Mova creation and constant set allocation are checked on the
 * same fixture.
 */
#include <gtest/gtest.h>

#include <bit>

#include "sc/vliw/sched/tests/sched_fixture.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;

constexpr uint32_t kKindEnc = 55;
// Result kind that makes an instruction an index value; readers of such a value may not share a
// group with a mova.
constexpr uint32_t kKindAr = 94;

uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

class NoSharedIndexWriters : public TovanChipRules {
 public:
  // Turns off sharing so that IndexWritersShareAGroupOnlyWhereTheChipAllows can see the rule make
  // the difference.
  bool IndexWritersShareGroup() const override { return false; }
};

TEST(TovanGroups, FreshModelIsEmpty) {
  SchedFixture f;
  EXPECT_TRUE(f.model->IsGroupEmpty());
  EXPECT_FALSE(f.model->IsGroupFull());
  EXPECT_EQ(f.model->counterA + f.model->counterB + f.model->counterC, 0);
  for (int32_t n : f.model->channelCounters) EXPECT_EQ(n, 0);
  // Forwarding starts on; PreviousResultsAfterDotAndCube switches it off to see the recorded
  // results vanish.
  EXPECT_TRUE(f.model->forwarding);
}

TEST(TovanGroups, UnitClassesFromCapabilityRows) {
  SchedFixture f;
  IRInst* v = f.Value();
  struct Case {
    uint32_t opcode;
    uint32_t mask;
    // The class is finer than the group: classes 3, 4, 5 and 6 all map to group 1, while class 2
    // is the trans group 2, class 0 the whole-group fetches in group 3 and class 1 the
    // instructions without a slot in group 0.
    int32_t unitClass;
    int32_t group;
  } cases[] = {
      {IrOp::IrAddFloat, kWriteX, 4, 1},     {IrOp::IrSqrt, kWriteX, 2, 2},  {IrOp::IrDot4, kWriteX, 3, 1},
      {IrOp::IrFetchVertex, kWriteAll, 0, 3}, {IrOp::IrLDSRead, kWriteX, 6, 1}, {IrOp::IrMov64, 0x01010000, 5, 1},
      {IrOp::IrSqrt64, kWriteAll, 5, 1},     {IrOp::IrLoadConst, kWriteAll, 1, 0},
  };
  for (const Case& k : cases) {
    IRInst* i = f.Inst(k.opcode, k.mask, {{v, kIdentitySwizzle}});
    EXPECT_EQ(f.model->GetUnitClass(i), k.unitClass) << k.opcode;
    EXPECT_EQ(f.model->GetUnitGroup(i), k.group) << k.opcode;
  }
  IRInst* marked = f.Inst(IrOp::IrAddFloat, kWriteX, {});
  // The flag overrides the opcode: the same IrAddFloat is class 4 in the table above and class 1
  // once marked.
  marked->SetFlag(kInstFlagNoSlot);
  EXPECT_EQ(f.model->GetUnitClass(marked), 1);
}

TEST(TovanGroups, TransAndVectorShareAGroup) {
  SchedFixture f;
  IRInst* a = f.Value();
  // Placing the trans-only instruction first shows that the clause-start mark follows placement
  // order, not slot order.
  IRInst* sqrt = f.Inst(IrOp::IrSqrt, kWriteX, {{a, 0}});
  IRInst* add = f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}});
  ASSERT_TRUE(f.model->CanPlace(sqrt));
  f.model->Place(sqrt);
  EXPECT_EQ(f.model->slots[kSlotT], sqrt);
  ASSERT_TRUE(f.model->CanPlace(add));
  f.model->Place(add);
  EXPECT_EQ(f.model->slots[0], add);
  EXPECT_FALSE(add->TestFlag(kInstFlagTransPlaced));
  // The first ALU instruction of the clause carries the clause-start mark.
  EXPECT_TRUE(sqrt->TestFlag(kInstFlagClauseStart));
  EXPECT_FALSE(add->TestFlag(kInstFlagClauseStart));
  // A second trans-only instruction has no slot left.
  EXPECT_FALSE(f.model->CanPlace(f.Inst(IrOp::IrExp, kWriteY, {{a, 0}})));
}

TEST(TovanGroups, SecondWriterOfAChannelGoesToTransWhenAllowed) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* first = f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}});
  IRInst* second = f.Inst(IrOp::IrMulFloat, kWriteX, {{a, 0}, {a, 0}});
  // Writes the same channel as first but may not run in the trans slot, so it has nowhere to go.
  IRInst* never = f.Inst(IrOp::IrCountbitsInt, kWriteX, {{a, 0}});
  f.model->Place(first);
  EXPECT_FALSE(f.model->CanPlace(never));
  ASSERT_TRUE(f.model->CanPlace(second));
  // CanPlace itself sets the flag when it settles on the trans slot, and the Place that follows
  // puts the instruction there. Calling CanPlace is therefore not free of side effects.
  EXPECT_TRUE(second->TestFlag(kInstFlagTransPlaced));
  f.model->Place(second);
  EXPECT_EQ(f.model->slots[kSlotT], second);
  EXPECT_EQ(f.model->slots[0], first);
  // Writing two channels never fits the trans slot.
  IRInst* wide = f.Inst(IrOp::IrAddFloat, 0x01010000, {{a, 0}, {a, 0}});
  EXPECT_FALSE(f.model->CanUseTransSlot(wide));
  f.model->Unplace(second);
  EXPECT_EQ(f.model->slots[kSlotT], nullptr);
}

TEST(TovanGroups, WholeGroupInstructionsNeedAnEmptyGroup) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* fetch = f.Inst(IrOp::IrFetchVertex, kWriteAll, {{a, 0}});
  IRInst* add = f.Inst(IrOp::IrAddFloat, kWriteY, {{a, 0}, {a, 0}});
  f.model->Place(add);
  // One occupied slot is enough to refuse the fetch, because it takes all five.
  EXPECT_FALSE(f.model->CanPlace(fetch));
  // Closing the group frees the slots, so the same fetch is accepted right after.
  f.model->CloseGroup();
  ASSERT_TRUE(f.model->CanPlace(fetch));
  f.model->Place(fetch);
  EXPECT_TRUE(f.model->IsGroupFull());
  for (IRInst* s : f.model->slots) EXPECT_EQ(s, fetch);
  // A fetch is not ALU work: closing the group cuts the clause.
  f.model->CloseGroup();
  EXPECT_EQ(f.model->clauseSlots, 0);
}

TEST(TovanGroups, LiteralDwordsCountIntoTheClause) {
  for (int literals : {2, 3}) {
    SchedFixture f;
    // Each constant repeats one value in its four channels and the three values differ, so each
    // constant read costs exactly one literal.
    IRInst* k1 = f.Const(1, {FloatBits(2.0f), FloatBits(2.0f), FloatBits(2.0f), FloatBits(2.0f)}, kKindEnc);
    IRInst* k2 = f.Const(2, {FloatBits(3.0f), FloatBits(3.0f), FloatBits(3.0f), FloatBits(3.0f)}, kKindEnc);
    IRInst* k3 = f.Const(3, {FloatBits(5.0f), FloatBits(5.0f), FloatBits(5.0f), FloatBits(5.0f)}, kKindEnc);
    IRInst* op = literals == 2 ? f.Inst(IrOp::IrAddFloat, kWriteX, {{k1, 0}, {k2, 0}})
                               : f.Inst(IrOp::IrMulAddFloat, kWriteX, {{k1, 0}, {k2, 0}, {k3, 0}});
    ASSERT_TRUE(f.model->CanPlace(op));
    f.model->Place(op);
    EXPECT_EQ(f.model->constants.literalCount, literals);
    f.model->CloseGroup();
    // The instruction takes one clause slot and literals are stored two to a slot, rounded up: 1 +
    // 1 = 2 for two literals and 1 + 2 = 3 for three.
    EXPECT_EQ(f.model->clauseSlots, literals) << literals;
  }
}

TEST(TovanGroups, ClauseEndsWithoutEightSlotsOfHeadroom) {
  for (int32_t before : {119, 120}) {
    SchedFixture f;
    IRInst* a = f.Value();
    IRInst* add = f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}});
    f.model->Place(add);
    // Set after Place so that closing the group adds its single slot on top: 119 becomes 120 and
    // the clause stays open, while 120 would become 121 and the clause is cut to 0.
    f.model->clauseSlots = before;
    f.model->CloseGroup();
    // 120 slots leave room for 8 more; 121 do not.
    EXPECT_EQ(f.model->clauseSlots, before == 119 ? 120 : 0) << before;
    if (before == 119) {
      EXPECT_TRUE(f.model->CanGrowClause(8));
      // The clause goes on, so the closed group's result is still on record for the next group.
      EXPECT_EQ(f.model->previous[0], add);
    }
  }
  SchedFixture f;
  f.model->clauseSlots = 121;
  EXPECT_FALSE(f.model->CanGrowClause(8));
  f.model->clauseSlots = 100;
  // The figures fit a limit of 128 with each pending entry counted twice: 100 + 2 x 10 + 8 = 128
  // still fits, and asking for 9 gives 129.
  f.model->pendingQueue = 10;
  EXPECT_TRUE(f.model->CanGrowClause(8));
  EXPECT_FALSE(f.model->CanGrowClause(9));
}

TEST(TovanGroups, IndexWritersNeverJoinIndexReads) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* ar = f.Inst(IrOp::IrMovFloat, kWriteX, {{a, 0}});
  // The index kind sits on the result of ar; reader becomes an index read only through its first
  // source.
  ar->ops[0].kind = kKindAr;
  IRInst* reader = f.Inst(IrOp::IrAddFloat, kWriteY, {{ar, 0}, {a, 0}});
  IRInst* mova = f.Inst(IrOp::IrMovaFloorInt, kWriteX, {{a, 0}});
  ASSERT_TRUE(f.model->CanPlace(reader));
  f.model->Place(reader);
  EXPECT_FALSE(f.model->CanPlace(mova));
  f.model->CloseGroup();
  // Same pair in the other order: the rule has to hold whichever of the two is placed first.
  f.model->Place(mova);
  EXPECT_FALSE(f.model->CanPlace(reader));
}

TEST(TovanGroups, IndexWritersShareAGroupOnlyWhereTheChipAllows) {
  for (bool share : {true, false}) {
    // Declared outside the fixture's lifetime, since the fixture is given its address.
    NoSharedIndexWriters strict;
    SchedFixture f(share ? nullptr : &strict);
    IRInst* a = f.Value();
    IRInst* m1 = f.Inst(IrOp::IrMovaFloorInt, kWriteX, {{a, 0}});
    // Writes y while m1 writes x, so no channel clash can explain a refusal; only the chip rule
    // differs between the two passes.
    IRInst* m2 = f.Inst(IrOp::IrMovaFloorInt, kWriteY, {{a, 0x01010101}});
    f.model->Place(m1);
    EXPECT_EQ(f.model->CanPlace(m2), share);
  }
}

TEST(TovanGroups, PreviousResultsAfterDotAndCube) {
  for (uint32_t opcode : {static_cast<uint32_t>(IrOp::IrDot4), static_cast<uint32_t>(IrOp::IrCube)}) {
    SchedFixture f;
    IRInst* a = f.Value();
    // Both opcodes get the full write mask, yet the dot product leaves its result on record for x
    // alone while the cube instruction leaves it for all four channels.
    IRInst* op = f.Inst(opcode, kWriteAll, {{a, kIdentitySwizzle}, {a, 0x00010203}});
    ASSERT_TRUE(f.model->CanPlace(op));
    f.model->Place(op);
    f.model->CloseGroup();
    for (uint32_t j = 0; j < 4; ++j)
      EXPECT_EQ(f.model->previous[j], (opcode == IrOp::IrCube || j == 0) ? op : nullptr) << opcode << " " << j;
    // With forwarding off, closing a group records nothing, and what the earlier group left behind
    // is gone too.
    f.model->SetForwarding(false);
    f.model->Place(f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}}));
    f.model->CloseGroup();
    for (IRInst* p : f.model->previous) EXPECT_EQ(p, nullptr);
  }
}

TEST(TovanGroups, DescribeGroupReportsFreeSlotsAndLiteralRoom) {
  SchedFixture f;
  IRInst* a = f.Value();
  // Built without values, unlike the constants of the literal test, which is what makes
  // DescribeGroup return false at the end.
  IRInst* c0 = f.Const(0);
  f.model->Place(f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}}));
  SchedHole hole;
  EXPECT_TRUE(f.model->DescribeGroup(&hole));
  EXPECT_EQ(hole.freeSlot[0], 0);
  EXPECT_EQ(hole.freeSlot[1], 1);
  // Index 4 is the trans slot, still open because the add went into x.
  EXPECT_EQ(hole.freeSlot[4], 1);
  EXPECT_EQ(hole.allMayUseTrans, 1);
  // A constant read without a known value cannot become a literal.
  f.model->Place(f.Inst(IrOp::IrAddFloat, kWriteY, {{c0, 0}, {a, 0}}));
  EXPECT_FALSE(f.model->DescribeGroup(&hole));
}

TEST(TovanGroups, MovaInstructions) {
  SchedFixture f;
  IRInst* flr = f.model->MakeMovaInst(nullptr, false, false, false);
  EXPECT_EQ(flr->Opcode(), IrOp::IrMovaFlr);
  IRInst* round = f.model->MakeMovaInst(nullptr, true, false, false);
  EXPECT_EQ(round->Opcode(), IrOp::IrMovaRoundFloat);
  // The rounding variant also needs its mode in an operation word; the opcode alone does not carry
  // it.
  EXPECT_EQ(round->OpWord(kWordMovaRounding), 1u);
  EXPECT_EQ(f.model->MakeMovaInst(nullptr, false, true, false)->Opcode(), IrOp::IrMovaFloorInt);
  // The last flag hands the choice of opcode to the chip, although the flag before it is set as in
  // the line above.
  EXPECT_EQ(f.model->MakeMovaInst(flr, false, true, true)->Opcode(), f.c->chip->GetMovaOpcode());
}

TEST(TovanGroups, ConstantSetsOpenGrowAndRunOut) {
  SchedFixture f;
  f.c->chip->HwCapSet(0);  // keeps the options table consulted
  ConstantSet sets[2];
  auto read = [&](int32_t address, int32_t bank) {
    IRInst* load = f.Inst(IrOp::IrProjection, kWriteAll, {});
    load->regInfoWord = static_cast<uint32_t>(address);
    load->OpWord(9) = static_cast<uint32_t>(bank);
    // The limit of 2 matches the length of the sets array; the two must change together.
    return f.model->AllocateConstantSet(load, 2, sets);
  };
  // No line size: sets never grow.
  EXPECT_TRUE(read(32, 0));
  EXPECT_EQ(sets[0].start, 32);
  EXPECT_EQ(sets[0].size, 16);
  // Address 40 lies inside the first set, which covers 32 to 47, so no new set is opened. Bank 1
  // then takes the second set, and bank 2 finds none left.
  EXPECT_TRUE(read(40, 0));
  EXPECT_TRUE(read(100, 1));
  EXPECT_EQ(sets[1].bank, 1);
  EXPECT_FALSE(read(200, 2));
}

}  // namespace
}  // namespace orv::sc
