/*
 * Checks the figures the Tovan scheduling model reports without placing anything: group counts,
 * node start and length estimates, the choice of a tight schedule, window limits, pair latencies
 * and target settings. Tests write counters and inputs straight into the fixture's model and
 * compare what its query methods return. Those fields stay set until overwritten, so the order of
 * the writes within a test decides what each expectation sees. PairingChip changes one chip rule
 * for the latency test.
 */
#include <gtest/gtest.h>

#include "sc/vliw/sched/tests/sched_fixture.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;

class PairingChip : public TovanChipRules {
 public:
  // Together with Option::FusedOperandPairs this lets a multiply feed a multiply-add at latency 0
  // in SpecialLatencies.
  bool PairsDependentMultiplies() const override { return true; }
};

void SetCounters(ResourceModel* m, int32_t a, int32_t b, int32_t c) {
  m->counterA = a;
  m->counterB = b;
  m->counterC = c;
}

TEST(TovanEstimates, GroupBounds) {
  SchedFixture f;
  struct Case {
    // The expected counts fit the largest of a, b and (4a + b + c) / 5 rounded down. For 2, 8, 30
    // that is 46 / 5 = 9, above b; for 8, 2, 3 it is 37 / 5 = 7, so a = 8 wins.
    int32_t a, b, c, groups;
  } cases[] = {{8, 2, 3, 8}, {2, 8, 30, 9}, {0, 0, 0, 0}, {2, 3, 4, 3}, {5, 5, 10, 7}};
  for (const Case& k : cases) {
    SetCounters(f.model, k.a, k.b, k.c);
    EXPECT_EQ(f.model->EstimateGroups(), k.groups) << k.a << " " << k.b << " " << k.c;
  }
  // Still sees the counters of the last case: 5, 5 and 10.
  EXPECT_FALSE(f.model->IsLeftOverB());
}

TEST(TovanEstimates, NodeStartsAndLengths) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* lds = f.Inst(IrOp::IrLDSRead, kWriteX, {{a, 0}});
  SchedNode plain{.inst = a, .unitGroup = 1};
  SchedNode ldsNode{.inst = lds, .unitGroup = 1};
  SetCounters(f.model, 0, 0, 0);
  EXPECT_EQ(f.model->EstimateNodeStart(&plain), 0);
  // Even with empty counters an LDS read starts one group later than a plain instruction.
  EXPECT_EQ(f.model->EstimateNodeStart(&ldsNode), 1);
  // Vector side ahead: vector nodes start after A, trans nodes after B.
  SetCounters(f.model, 10, 2, 1);
  SchedNode trans{.inst = a, .unitGroup = 2};
  EXPECT_EQ(f.model->EstimateNodeStart(&plain), 10);
  EXPECT_EQ(f.model->EstimateNodeStart(&trans), 2);
  SchedNode lengths{.inst = a, .unitGroup = 1, .movableSuccessors = 8, .group1Successors = 5, .group2Successors = 3};
  // A leads here, so group 2 successors and movable successors simply add up to 11.
  EXPECT_EQ(f.model->EstimateNodeLength(&lengths), 3 + 8);
  SetCounters(f.model, 1, 10, 2);
  // With B leading, the movable successors are spread over four slots before the group 1
  // successors are added: 2 + 5 = 7.
  EXPECT_EQ(f.model->EstimateNodeLength(&lengths), 8 / 4 + 5);
  SetCounters(f.model, 4, 4, 8);
  // With A and B level the work is spread over five slots and group 1 weighs four times: 31 / 5 =
  // 6. The start estimate below weighs counter A the same way: 28 / 5 = 5.
  EXPECT_EQ(f.model->EstimateNodeLength(&lengths), (3 + 20 + 8) / 5);
  EXPECT_EQ(f.model->EstimateNodeStart(&plain), (8 + 16 + 4) / 5);
}

TEST(TovanEstimates, TightScheduleDecision) {
  SchedFixture f;
  f.model->inputs.strategy = 1;
  // The learned score: length class 6, ratio class 6, pressure 10, fourth figure 5.
  EXPECT_TRUE(f.model->ChooseTightSchedule(10, 20, 60, 5, 1, nullptr));
  EXPECT_FALSE(f.model->ChooseTightSchedule(1, 1, 5, 1, 1, nullptr));
  // Out-of-range figures are clamped, not read past the tables.
  EXPECT_FALSE(f.model->ChooseTightSchedule(-5, -5, -1000, -3, 1, nullptr));
  // The answer is left open: the call only has to return with figures far above the other ones
  // used here.
  f.model->ChooseTightSchedule(1000, 100000, 1 << 30, 1000, 1, nullptr);
  f.model->inputs.strategy = 0;
  // Under strategy 0 a third figure of 90 is refused and 91 accepted, which matches
  // GetTightThreshold. Raising the first figure from 5 to 6 gives a tight schedule even at 20.
  EXPECT_FALSE(f.model->ChooseTightSchedule(5, 10, 90, 12, 1, nullptr));
  EXPECT_TRUE(f.model->ChooseTightSchedule(5, 10, 91, 12, 1, nullptr));
  EXPECT_TRUE(f.model->ChooseTightSchedule(6, 10, 20, 12, 1, nullptr));
  f.model->inputs.neverTight = true;
  EXPECT_FALSE(f.model->ChooseTightSchedule(6, 10, 200, 12, 1, nullptr));
  // Cleared first, so that the last expectation does not depend on which of the two overrides
  // wins.
  f.model->inputs.neverTight = false;
  f.model->inputs.alwaysTight = true;
  EXPECT_TRUE(f.model->ChooseTightSchedule(0, 0, 0, 0, 1, nullptr));
}

TEST(TovanEstimates, WindowRows) {
  SchedFixture f;
  EXPECT_FALSE(f.model->FitsWindow(0, 0, 0));
  EXPECT_TRUE(f.model->FitsWindow(10 + 1 + 3, 3, 1));
  EXPECT_FALSE(f.model->FitsWindow(10 + 1 + 3 + 1, 3, 1));
  // n beyond 8 uses row 8.
  EXPECT_TRUE(f.model->FitsWindow(142 + 12 + 44, 44, 12));
  // The total still has the form 142 + 12 + second figure, so the refusal comes from the second
  // figure passing 44. The next line goes one over the total alone.
  EXPECT_FALSE(f.model->FitsWindow(142 + 12 + 45, 45, 12));
  EXPECT_FALSE(f.model->FitsWindow(142 + 12 + 44 + 1, 44, 12));
}

TEST(TovanEstimates, SpecialLatencies) {
  for (bool brolla : {false, true}) {
    // Declared before the fixture, which takes its address, so that it is destroyed after it.
    PairingChip pairing;
    SchedFixture f(brolla ? &pairing : nullptr);
    if (brolla) testing::SetOption(f.c, Option::FusedOperandPairs);
    IRInst* a = f.Value();
    IRInst* index = f.Inst(IrOp::IrProjection, kWriteX, {{a, 0}});
    index->ops[0].kind = 94;  // AR
    IRInst* reader = f.Inst(IrOp::IrAddFloat, kWriteX, {{index, 0}, {a, 0}});
    IRInst* cfIndex = f.Inst(IrOp::IrSetCFIndex, kWriteX, {{index, 0}});
    int32_t latency = -1;
    EXPECT_TRUE(f.model->GetPairLatency(index, reader, 1, &latency));
    EXPECT_EQ(latency, 5);
    // A false return does not mean the latency is untouched: the 5 from the call before becomes 1.
    EXPECT_FALSE(f.model->GetPairLatency(index, cfIndex, 1, &latency));
    EXPECT_EQ(latency, 1);
    IRInst* mul = f.Inst(IrOp::IrMulFloat, kWriteZ, {{a, 0}, {a, 0}});
    // Source 3 reads z, the channel mul writes, and 3 is also the operand number passed to
    // GetPairLatency.
    IRInst* mad = f.Inst(IrOp::IrMulAddFloat, kWriteX, {{a, 0}, {a, 0}, {mul, 0x02020202}});
    latency = -1;
    EXPECT_EQ(f.model->GetPairLatency(mul, mad, 3, &latency), brolla);
    EXPECT_EQ(latency, brolla ? 0 : -1);
    // A modifier on the consumer keeps the default latency.
    mad->SetOperandNeg(1, true);
    EXPECT_FALSE(f.model->GetPairLatency(mul, mad, 3, &latency));
  }
}

TEST(TovanEstimates, StageSettings) {
  SchedFixture f;
  EXPECT_EQ(f.model->GetTightWindow(), 4);
  EXPECT_EQ(f.model->GetModeMargin(), 60);
  EXPECT_EQ(f.model->GetTightThreshold(), 91);
  EXPECT_EQ(f.model->GetDefaultLatency(), 1);
  EXPECT_FALSE(f.model->BankAliasEnabled());
  static uint32_t info[2610] = {};
  info[0] = 1;
  info[2] = 0x2;
  info[2607] = 7;
  info[2608] = 30;
  f.model->inputs.targetInfo = info;
  f.model->inputs.targetInfoWords = 2610;
  EXPECT_EQ(f.model->GetTightWindow(), 7);
  EXPECT_EQ(f.model->GetModeMargin(), 30);
  EXPECT_TRUE(f.model->BankAliasEnabled());
  // The second bank counts modulo 32 within the mask in word 2: 33 tests bit 1, which 0x2 sets,
  // and 32 tests bit 0, which is clear.
  EXPECT_TRUE(f.model->BanksAlias(1, 33));
  EXPECT_FALSE(f.model->BanksAlias(1, 32));
  // Banks past the block never alias and read nothing beyond it.
  f.model->inputs.targetInfoWords = 3;
  EXPECT_TRUE(f.model->BanksAlias(1, 1));
  EXPECT_FALSE(f.model->BanksAlias(2, 1));
  EXPECT_FALSE(f.model->BanksAlias(1 << 30, 1));
  EXPECT_FALSE(f.model->BanksAlias(-1, 1));
}

}  // namespace
}  // namespace orv::sc
