/*
 * Tests the base resource and thread models beside their Tovan forms, and the factory that creates
 * the Tovan pair. Resource model tests set the counters directly or feed nodes through CountIn and
 * CountOut, then compare the estimates. Thread model tests pass nodes to Advance in rising cycle
 * order and look for the clause-start flag on the instructions. The factory tests run through the
 * fixture's client, which can be told to refuse a chosen request. Each test builds its own
 * SchedFixture, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "sc/vliw/sched/tests/sched_fixture.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;

// The smallest concrete resource model: only the base behaviour.
class PlainModel final : public ResourceModel {
 public:
  using ResourceModel::ResourceModel;
  // Overridden only to make the class concrete; no test here depends on placement succeeding.
  bool CanPlace(IRInst*) override { return false; }
  void Place(IRInst*) override {}
};

TEST(BaseModels, FreshModelAndGroupEstimates) {
  SchedFixture f;
  PlainModel m(f.c, f.c->chip);
  EXPECT_TRUE(m.IsGroupEmpty());
  EXPECT_FALSE(m.IsGroupFull());
  EXPECT_EQ(m.counterA + m.counterB + m.counterC, 0);
  // The expected groups fit the largest of a, b and half the sum rounded down: 5, 1, 2 gives 5
  // because of a, and 3, 3, 3 gives 9 / 2 = 4.
  struct Case {
    int32_t a, b, c, groups;
  } cases[] = {{5, 1, 2, 5}, {3, 3, 3, 4}, {1, 5, 2, 5}, {0, 0, 0, 0}};
  for (const Case& k : cases) {
    m.counterA = k.a;
    m.counterB = k.b;
    m.counterC = k.c;
    EXPECT_EQ(m.EstimateGroups(), k.groups);
  }
  EXPECT_EQ(m.GetUnitGroup(nullptr), 3);
  EXPECT_EQ(m.GetTightWindow(), 8);
  EXPECT_EQ(m.GetGprBudget(), 1024);
  EXPECT_EQ(m.GetModeMargin(), 10000);
  EXPECT_FALSE(m.CanGrowClause(0));
}

TEST(BaseModels, CountInThenOutRestoresEveryCounter) {
  SchedFixture f;
  PlainModel plain(f.c, f.c->chip);
  IRInst* a = f.Value();
  IRInst* xy = f.Inst(IrOp::IrAddFloat, 0x01010000, {{a, 0}, {a, 0}});
  IRInst* sr = f.Inst(IrOp::IrMovFloat, kWriteZ, {{a, 0}});
  sr->ops[0].kind = 82;  // SR
  // Covers unit groups 0 to 3, a movable node and an SR result, so that a kind of node counted in
  // but not out again shows up as a remainder.
  SchedNode nodes[] = {{.inst = xy, .unitGroup = 1},
                       {.inst = xy, .unitGroup = 1, .movableChannel = true},
                       {.inst = a, .unitGroup = 2},
                       {.inst = a, .unitGroup = 3},
                       {.inst = sr, .unitGroup = 0}};
  // The casts give both entries one pointer type, which the braced list needs in order to be
  // iterated.
  for (ResourceModel* m : {static_cast<ResourceModel*>(&plain), static_cast<ResourceModel*>(f.model)}) {
    for (SchedNode& n : nodes) m->CountIn(&n);
    // Checked before counting out; otherwise a model that counted nothing would pass the zero
    // checks below.
    EXPECT_GT(m->counterA, 0);
    EXPECT_GT(m->channelCounters[0], 0);
    for (SchedNode& n : nodes) m->CountOut(&n);
    EXPECT_EQ(m->counterA, 0);
    EXPECT_EQ(m->counterB, 0);
    EXPECT_EQ(m->counterC, 0);
    for (int32_t n : m->channelCounters) EXPECT_EQ(n, 0);
  }
  // The Tovan form counts a movable node by its channels and SR results too.
  SchedNode movable{.inst = xy, .unitGroup = 1, .movableChannel = true};
  // The loop left both models at zero, so the 2 and the 1 expected below come from this node
  // alone.
  f.model->CountIn(&movable);
  plain.CountIn(&movable);
  EXPECT_EQ(f.model->counterC, 2);
  EXPECT_EQ(plain.counterC, 1);
  // The SR result is written on z, hence index 2; the plain model leaves that channel at 0.
  SchedNode srNode{.inst = sr, .unitGroup = 1};
  f.model->CountIn(&srNode);
  plain.CountIn(&srNode);
  EXPECT_EQ(f.model->channelCounters[2], 1);
  EXPECT_EQ(plain.channelCounters[2], 0);
}

TEST(BaseModels, NodeEstimatesAndBuckets) {
  SchedFixture f;
  PlainModel m(f.c, f.c->chip);
  m.counterA = 6;
  m.counterB = 1;
  m.counterC = 1;
  SchedNode g1{.unitGroup = 1, .movableSuccessors = 4, .group1Successors = 2, .group2Successors = 3};
  SchedNode g2{.unitGroup = 2};
  SchedNode g0{.unitGroup = 0};
  EXPECT_EQ(m.EstimateNodeStart(&g1), 6);
  EXPECT_EQ(m.EstimateNodeStart(&g2), 1);
  EXPECT_EQ(m.EstimateNodeStart(&g0), 0);
  // With counterC at 1, the larger of the two group successor counts (3, not 2) is added to the 4
  // movable ones. Once counterC is 10, all three counts are added.
  EXPECT_EQ(m.EstimateNodeLength(&g1), 3 + 4);
  m.counterC = 9;
  EXPECT_EQ(m.EstimateNodeStart(&g1), 8);  // 16 / 2
  // Unlike EstimateGroups, this estimate rounds the half up: 6 + 1 + 10 = 17 gives 9.
  m.counterC = 10;
  EXPECT_EQ(m.EstimateNodeStart(&g1), 9);  // 17 / 2, rounded up
  EXPECT_EQ(m.EstimateNodeLength(&g1), 2 + 3 + 4);
  // Room for one node only: the count still goes to 2, but the second node must not be stored.
  // Anyone reading the bucket has to cap overflowCount at the capacity.
  SchedNode* overflow[1];
  ReadyBucket bucket{.overflow = overflow, .overflowCapacity = 1};
  m.BucketReadyNode(&g0, &bucket);
  m.BucketReadyNode(&g0, &bucket);
  EXPECT_EQ(bucket.overflowCount, 2u);
  EXPECT_EQ(overflow[0], &g0);
  // Six calls are enough to fill each entry of bucket.slots.
  for (int k = 0; k < 6; ++k) m.BucketReadyNode(&g1, &bucket);
  for (SchedNode* s : bucket.slots) EXPECT_EQ(s, &g1);
  // Pins the limits: with 15 and 16 as the first two arguments, the third flips the answer between
  // 64 and 65, while a first argument of 16 is enough by itself.
  EXPECT_FALSE(m.ChooseTightSchedule(15, 16, 64, 0, 0, nullptr));
  EXPECT_TRUE(m.ChooseTightSchedule(15, 16, 65, 0, 0, nullptr));
  EXPECT_TRUE(m.ChooseTightSchedule(16, 0, 0, 0, 0, nullptr));
  IRInst* mova = m.MakeMovaInst(nullptr, false, false, false);
  EXPECT_EQ(mova->Opcode(), IrOp::IrMovaFlr);
  EXPECT_EQ(m.MakeMovaInst(nullptr, true, false, false)->Opcode(), IrOp::IrMovaRoundFloat);
}

TEST(BaseModels, ThreadModelStartsClausesAfterLongLatency) {
  SchedFixture f;
  ThreadModel t(f.c);
  EXPECT_EQ(t.GetWindowStart(), 1);
  IRInst* a = f.Value();
  IRInst* fetch = f.Inst(IrOp::IrFetchVertex, kWriteAll, {{a, 0}});
  IRInst* use = f.Inst(IrOp::IrAddFloat, kWriteX, {{fetch, 0}, {a, 0}});
  SchedNode fetchNode{.inst = fetch, .cycle = 3};
  t.Advance(&fetchNode);
  EXPECT_EQ(t.lastLongLatency, 3);
  EXPECT_TRUE(t.HasLongLatencyInClause());
  // This edge is what ties the use to the fetch, so Advance has to start a new clause at cycle 5
  // and move the window start there.
  SchedEdge edge{&fetchNode, true};
  SchedNode useNode{.inst = use, .cycle = 5, .predecessors = &edge, .numPredecessors = 1};
  t.Advance(&useNode);
  EXPECT_TRUE(use->TestFlag(kInstFlagClauseStart));
  EXPECT_EQ(t.GetWindowStart(), 5);
  t.Reset();
  EXPECT_EQ(t.GetWindowStart(), 1);
  EXPECT_FALSE(t.HasLongLatencyInClause());
}

TEST(BaseModels, TovanThreadModelClauses) {
  SchedFixture f;
  TovanThreadModel t(f.c);
  IRInst* a = f.Value();
  SchedNode nodes[12];
  std::vector<IRInst*> fetches;
  // Fetches open one clause and stay in it up to the chip's fetch limit.
  for (int k = 0; k < 10; ++k) {
    IRInst* fetch = f.Inst(IrOp::IrFetchVertex, kWriteAll, {{a, 0}});
    fetches.push_back(fetch);
    nodes[k] = SchedNode{.inst = fetch, .cycle = 2 + k};
    t.Advance(&nodes[k]);
  }
  const int32_t limit = f.c->chip->GetClauseLimitA();
  // Expects a single restart within ten fetches, which holds for a limit of 5 or more; with a
  // smaller one a third clause would fit in the loop.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(fetches[k]->TestFlag(kInstFlagClauseStart), k == 0 || k == limit) << k;
  EXPECT_TRUE(t.IsLongLatency(fetches[0]));
  // A fetch needing a long-latency result of its own clause starts a new one.
  IRInst* dependent = f.Inst(IrOp::IrFetchVertex, kWriteAll, {{fetches[9], 0}});
  // Points at the last fetch, which belongs to the clause still open when dependent arrives.
  SchedEdge edge{&nodes[9], true};
  SchedNode dep{.inst = dependent, .cycle = 13, .predecessors = &edge, .numPredecessors = 1};
  t.Advance(&dep);
  EXPECT_TRUE(dependent->TestFlag(kInstFlagClauseStart));
  // An ALU instruction opens an ALU clause; an export always starts a clause.
  IRInst* add = f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}});
  SchedNode addNode{.inst = add, .cycle = 20};
  t.Advance(&addNode);
  // The open clause is 2 after an ALU instruction and 0 after an export, so an export leaves no
  // clause open for later instructions to join.
  EXPECT_EQ(t.openClause, 2);
  EXPECT_EQ(t.GetWindowStart(), 20);
  IRInst* exp = f.Inst(IrOp::IrExportFloat, kWriteAll, {{a, 0}});
  SchedNode expNode{.inst = exp, .cycle = 21};
  EXPECT_TRUE(t.ForcesClauseStart(exp));
  t.Advance(&expNode);
  EXPECT_TRUE(exp->TestFlag(kInstFlagClauseStart));
  EXPECT_EQ(t.openClause, 0);
  t.Reset();
  EXPECT_EQ(t.openClause, 0);
  EXPECT_EQ(t.edgeMode, 1);
}

TEST(BaseModels, FactoryCreatesTheTovanPairThroughTheClient) {
  SchedFixture f;
  HwLimits* chip = f.c->chip;
  // RunArmed hands back the status: 0 when the factory finishes and 2, as in the next test, when
  // the client refuses a request.
  EXPECT_EQ(f.c->RunArmed([&] { CreateTovanSchedulingModels(f.c, chip, nullptr); }), 0);
  ASSERT_NE(chip->resourceModel, nullptr);
  ASSERT_NE(chip->threadModel, nullptr);
  EXPECT_TRUE(f.c->GetResourceModel()->IsVliwModel());
  EXPECT_TRUE(f.c->GetResourceModel()->IsGroupEmpty());
  EXPECT_EQ(f.c->GetThreadModel()->GetWindowStart(), 1);
  EXPECT_EQ(static_cast<TovanThreadModel*>(f.c->GetThreadModel())->edgeMode, 1);
  // The client's live set holds the model's own address, which shows that the memory came from the
  // client.
  EXPECT_EQ(f.client.live.count(chip->resourceModel), 1u);
}

TEST(BaseModels, FactoryFailsWithStatusTwoWhenTheClientRefuses) {
  for (long refuse : {1, 2}) {
    SchedFixture f;
    HwLimits* chip = f.c->chip;
    // Counted from the requests the fixture has already made, so 1 refuses the factory's first
    // request and 2 its second.
    f.client.failAt = f.client.calls + refuse;
    EXPECT_EQ(f.c->RunArmed([&] { CreateTovanSchedulingModels(f.c, chip, nullptr); }), 2) << refuse;
    EXPECT_EQ(chip->threadModel, nullptr);
    // The resource model is created first: refusing the second request leaves it in place and only
    // the thread model missing.
    EXPECT_EQ(chip->resourceModel != nullptr, refuse == 2);
    // Whatever was made belongs to the chip model, which gives it back.
  }
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// A model that forgets placement cannot be built: the base leaves it open.
static_assert(std::is_abstract_v<ResourceModel>);
// Checked at compile time: a new pure virtual in a base class that one of these does not implement
// stops the build here.
static_assert(!std::is_abstract_v<TovanSchedModel>);
static_assert(!std::is_abstract_v<ThreadModel>);

}  // namespace
}  // namespace orv::sc
