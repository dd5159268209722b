// The faults the scheduler guards against: a node that fits no group, a
// node held back for good (the idle-cycle bound), graph edges that close a
// cycle, nodes that can never issue, successor masks of far nodes, and
// constant reads that find no free window, blocks the model's preparation
// adds.
#include <gtest/gtest.h>

#include "sc/core/regs/vreg.h"
#include "sc/vliw/listsched/tests/listsched_fixture.h"
#include "sc/vliw/sched/wyran_sched_model.h"

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

// A model that refuses one instruction everywhere, even in an empty group.
class RefusingModel : public TovanSchedModel {
 public:
  RefusingModel(Compiler* c, HwLimits* chip) : TovanSchedModel(c, chip, nullptr) {}
  IRInst* refused = nullptr;
  bool CanPlace(IRInst* inst) override { return inst != refused && TovanSchedModel::CanPlace(inst); }
};

TEST(ListSchedulerFaults, NodeThatFitsNoGroupIsPlacedAloneOnEveryChip) {
  for (uint32_t flags : {kKivoFlags, kKivoFlags & ~(1u << 9)}) {
    for (bool scheduler : {false, true}) {
      ListSchedFixture f(flags);
      f.Option(Option::Scheduler, scheduler);
      alignas(RefusingModel) unsigned char store[sizeof(RefusingModel)];
      auto* refusing = new (store) RefusingModel(f.c, f.chip);
      f.chip->resourceModel = refusing;
      IRInst* a = f.Input();
      IRInst* b = f.Input();
      IRInst* stubborn = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{a, kId}, Pair{b, kId}});
      f.Export(f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{stubborn, kId}, Pair{a, kId}}));
      refusing->refused = stubborn;
      const auto incoming = LiveInstructions(f.body);
      EXPECT_EQ(f.Run(), 0) << flags << scheduler;
      // It issued, alone in its group.
      bool alone = false;
      for (const auto& g : GroupsOf(f.body))
        if (g.size() == 1 && g[0] == stubborn) alone = true;
      EXPECT_TRUE(alone) << flags << scheduler;
      refusing->refused = nullptr;
      EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, !scheduler), "");
      f.chip->resourceModel = f.model;
      refusing->~RefusingModel();
    }
  }
}

// A three-source instruction that fits no empty group: where the chip has
// kind-1 registers its first source is copied into one, once; without them
// (every real chip) it is placed alone with no copy. Either way the block
// completes.
TEST(ListSchedulerFaults, SourceCopyForAGroupOnlyWhereKindOneExistsAndOnlyOnce) {
  for (int32_t rt : {0, 4}) {
    SCOPED_TRACE(rt);
    ListSchedFixture f;
    f.chip->rtRegisters = rt;
    f.Option(Option::Scheduler, true);
    alignas(RefusingModel) unsigned char store[sizeof(RefusingModel)];
    auto* refusing = new (store) RefusingModel(f.c, f.chip);
    f.chip->resourceModel = refusing;
    IRInst* a = f.Input();
    IRInst* b = f.Input();
    IRInst* c = f.Input();
    IRInst* stubborn = f.Alu(IrOp::IrMulAddIEEE, kWriteAll, {Pair{a, kId}, Pair{b, kId}, Pair{c, kId}});
    f.Export(stubborn);
    refusing->refused = stubborn;
    ASSERT_EQ(f.Run(), 0);
    int copies = 0;
    for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst))
      if (inst->Opcode() == IrOp::IrMovFloat && inst->GetSourceInst(1) == a) {
        ++copies;
        EXPECT_EQ(ResultKind(inst), kRegKindRt);
        EXPECT_EQ(stubborn->GetSourceInst(1), inst);
      }
    EXPECT_EQ(copies, rt ? 1 : 0);
    if (!rt) { EXPECT_EQ(stubborn->GetSourceInst(1), a); }
    bool alone = false;
    for (const auto& g : GroupsOf(f.body))
      if (g.size() == 1 && g[0] == stubborn) alone = true;
    EXPECT_TRUE(alone);
    EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
    f.chip->resourceModel = f.model;
    refusing->~RefusingModel();
  }
}

// A thread model that never lets one instruction through: it stays ready
// and is deferred cycle after cycle, in a group it would fit.
class StallingThreads : public TovanThreadModel {
 public:
  explicit StallingThreads(Compiler* c) : TovanThreadModel(c) {}
  IRInst* held = nullptr;
  bool QueryTrue(SchedNode* n) override { return n->inst != held; }
};

// The fourth-generation model puts a dummy LDS read in a block of its own
// before a barrier that follows a byte write: that block is scheduled like
// the others, and the blocks around it still are.
TEST(ListSchedulerFaults, BlockTheModelAddsBeforeABarrierIsScheduled) {
  constexpr uint32_t kKindLds = 90;
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  f.Option(Option::DisableLdsBug298501Workaround, false);
  f.SetRow(IrOp::IrLDSWriteByte, 0xA, 0);
  alignas(WyranSchedModel) unsigned char store[sizeof(WyranSchedModel)];
  auto* wyran = new (store) WyranSchedModel(f.c, f.chip, nullptr);
  f.chip->resourceModel = wyran;
  IRInst* address = f.Input(kWriteX);
  IRInst* write = f.Alu(IrOp::IrLDSWriteByte, kWriteX, {Pair{address, 0}, Pair{address, 0}});
  write->ops[0].kind = kKindLds;
  IRInst* fence = NewIRInst(IrOp::IrTimer, f.c);
  fence->OpWord(kWordAux) = 1;
  fence->SetOperandReg(1, VregFindOrCreate(f.c, kKindLds, 0, 0), f.c);
  fence->sourceCount = 1;
  auto* barrier = NewBlock<SyncBarrierBlock>(f.c, fence);
  f.cfg->InsertBlockAfter(f.body, barrier);
  f.body->InsertOnEdge(f.exit, barrier);
  const uint32_t blocks = f.cfg->NumBlocks();

  ASSERT_EQ(f.Run(), 0);
  ASSERT_EQ(f.cfg->NumBlocks(), blocks + 1);
  Block* middle = f.cfg->NextBlock(f.body);
  ASSERT_NE(middle, barrier);
  IRInst* read = middle->FirstInst();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Opcode(), IrOp::IrLDSRead);
  // Scheduled blocks carry the run's stamp; the read issued as a group of
  // its own (a fetch-class node opens the block's one clause).
  EXPECT_EQ(middle->schedStamp, f.cfg->schedStamp);
  EXPECT_EQ(f.body->schedStamp, f.cfg->schedStamp);
  EXPECT_TRUE(SchedIsLive(read));
  EXPECT_FALSE(read->TestFlag(2));
  EXPECT_TRUE(read->TestFlag(10));
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
  f.chip->resourceModel = f.model;
  wyran->~WyranSchedModel();
}

TEST(ListSchedulerFaults, CyclesWithoutAnIssueEndTheBlockInACleanFailure) {
  for (bool scheduler : {false, true}) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, scheduler);
    StallingThreads stalling(f.c);
    f.chip->threadModel = &stalling;
    IRInst* a = f.Input();
    IRInst* b = f.Input();
    stalling.held = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{a, kId}, Pair{b, kId}});
    f.Export(stalling.held);
    EXPECT_EQ(f.Run(), kFailIncomplete) << scheduler;
    f.chip->threadModel = f.thread;
  }
}

TEST(ListSchedulerFaults, BackwardSpecialEdgesThatCloseACycleAreDropped) {
  // A fetch reads the result of an allocation node; the long-latency rule
  // would add fetch -> allocation, closing a cycle with the data edge.
  for (bool scheduler : {false, true}) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, scheduler);
    IRInst* alloc = f.Alu(IrOp::IrAllocColor, kWriteAll, {});
    IRInst* fetch = f.Sample(alloc);
    f.Export(fetch);
    IRListScheduler s(f.c, f.attempt);
    s.cfg = f.cfg;
    s.resources = f.model;
    s.threads = f.thread;
    f.PrepareChannels();
    s.BuildDag(f.body);
    for (ListEdge* e : s.NodeOf(fetch)->outEdges) EXPECT_NE(e->to->inst, alloc);
    s.FreeNodes();
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, !scheduler), "");
  }
}

TEST(ListSchedulerFaults, NodesThatCannotIssueFailTheAttemptInsteadOfVanishing) {
  // An index-register writer that names no channel of its value can never
  // get an address-register load: the block cannot be completed.
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* a = f.Input();
  IRInst* index = f.Alu(IrOp::IrProjection, kWriteX, {Pair{a, 0x04040404u}});
  index->ops[0].kind = 62;
  f.Export(f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{a, kId}, Pair{index, 0}}));
  EXPECT_EQ(f.Run(), kFailIncomplete);
}

TEST(ListSchedulerFaults, SuccessorMasksIgnoreNodesThirtyTwoOrMoreAhead) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* first = f.Input();
  std::vector<IRInst*> fillers;
  for (int i = 0; i < 40; ++i) fillers.push_back(f.Input());
  IRInst* far = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{first, kId}, Pair{fillers[0], kId}});
  IRInst* near = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{fillers[30], kId}, Pair{far, kId}});
  f.Export(near);
  IRListScheduler s(f.c, f.attempt);
  s.cfg = f.cfg;
  s.resources = f.model;
  s.threads = f.thread;
  s.freeRegs.assign(1, 0);
  f.PrepareChannels();
  s.BuildDag(f.body);
  s.ComputeNodeMetrics(0);
  // `far` is 41 nodes after `first`: no bit. fillers[30] is 11 before `far`.
  EXPECT_EQ(s.NodeOf(first)->successorMask, 0u);
  EXPECT_NE(s.NodeOf(fillers[30])->successorMask, 0u);
  s.FreeNodes();
}

TEST(ListSchedulerFaults, ReaderWithoutAFreeWindowWaitsForTheNextClause) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* a = f.Input();
  IRInst* c0 = f.CacheRead(4, 0);
  IRInst* c1 = f.CacheRead(4, 1);
  IRInst* c2 = f.CacheRead(4, 2);
  IRInst* both = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{c0, kId}, Pair{c1, kId}});
  IRInst* third = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{c2, kId}, Pair{a, kId}});
  f.Export(both);
  f.Export(third);
  const auto incoming = LiveInstructions(f.body);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "") << DumpGroups(f.body);
  // The third bank got a window of its own in a later group.
  ASSERT_TRUE(IsMemInitCK(c2->GetSourceInst(1)));
  size_t gBoth = 0, gThird = 0;
  const auto groups = GroupsOf(f.body);
  for (size_t g = 0; g < groups.size(); ++g)
    for (IRInst* m : groups[g]) {
      if (m == both) gBoth = g;
      if (m == third) gThird = g;
    }
  EXPECT_NE(gBoth, gThird);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

}  // namespace
}  // namespace orv::sc::testing
