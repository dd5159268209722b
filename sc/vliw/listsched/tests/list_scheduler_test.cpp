// The list scheduler on small blocks: the slice shaders with the scheduler
// and register assignment off and on, the frame, the graph edges, dropping
// dead results, clause modes and constant-cache windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <random>

#include "sc/core/cfg/block_kinds.h"
#include "sc/opt/channels/channel_passes.h"
#include "sc/vliw/listsched/tests/listsched_fixture.h"

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

// The slice pixel shader: two interpolated inputs, one 2D sample, a few ALU
// operations and one colour export.
struct SlicePixel {
  IRInst *uv, *tint, *sample, *mul, *add, *mad, *out;
  explicit SlicePixel(ListSchedFixture& f) {
    f.cfg->stage = 1;
    uv = f.Input(kWriteAll);
    tint = f.Input(kWriteAll);
    sample = f.Sample(uv);
    mul = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{sample, kId}, Pair{tint, kId}});
    add = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{mul, kId}, Pair{tint, kId}});
    mad = f.Alu(IrOp::IrMulAddFloat, kWriteAll, {Pair{add, kId}, Pair{tint, kId}, Pair{mul, kId}});
    out = f.Export(mad);
  }
};

TEST(ListScheduler, SlicePixelShaderKeepsProgramOrderWithSchedulerOff) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, false);
  f.Option(Option::LocalRegisterAssignment, false);
  SlicePixel s(f);
  const auto incoming = LiveInstructions(f.body);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, true), "");
  // One chain instruction per group, in incoming order.
  const auto groups = GroupsOf(f.body);
  ASSERT_EQ(groups.size(), incoming.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    ASSERT_EQ(groups[i].size(), 1u);
    EXPECT_EQ(groups[i][0], incoming[i]);
  }
  // The fetch and the export start clauses; fresh numbers above the old ones.
  EXPECT_TRUE(s.sample->TestFlag(10));
  EXPECT_TRUE(s.out->TestFlag(10));
  EXPECT_GT(s.mad->ops[0].number, s.out->id);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

TEST(ListScheduler, SliceShadersPackGroupsWithSchedulerOn) {
  for (bool vertex : {false, true}) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    std::vector<IRInst*> incoming;
    if (vertex) {
      f.cfg->stage = 0;
      IRInst* pos = f.Alu(IrOp::IrFetchVertex, kWriteAll, {});
      IRInst* uv = f.Alu(IrOp::IrFetchVertex, kWriteAll, {});
      IRInst* scaled = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{pos, kId}, Pair{pos, kId}});
      IRInst* moved = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{scaled, kId}, Pair{uv, kId}});
      IRInst* p = f.Export(moved);
      p->ops[0].kind = 7;
      f.Export(uv);
    } else {
      SlicePixel s(f);
    }
    incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0) << vertex;
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "") << vertex;
    EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
  }
}

TEST(ListScheduler, ProgramOrderEdgesAndSizeWindows) {
  // Scheduler off: every node after the first depends on its predecessor.
  {
    ListSchedFixture f;
    f.Option(Option::Scheduler, false);
    IRInst* a = f.Input();
    IRInst* b = f.Input();
    f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{a, kId}, Pair{b, kId}});
    IRListScheduler s(f.c, f.attempt);
    s.cfg = f.cfg;
    s.resources = f.model;
    s.threads = f.thread;
    f.PrepareChannels();
    s.BuildDag(f.body);
    ASSERT_EQ(s.nodes.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
      bool chained = false;
      for (ListEdge* e : s.nodes[i]->inEdges)
        if (e->from == s.nodes[i - 1] && e->kind == EdgeKind::Order && e->latency == 1) chained = true;
      EXPECT_TRUE(chained) << i;
    }
    s.FreeNodes();
  }
  // Scheduler on: 5,120 nodes get one barrier, 8,192 two.
  for (const auto& [count, barriers] : {std::pair<int, size_t>{5119, 0}, {5120, 1}, {8192, 2}}) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    for (int i = 0; i < count; ++i) f.Input();
    IRListScheduler s(f.c, f.attempt);
    s.cfg = f.cfg;
    s.resources = f.model;
    s.threads = f.thread;
    f.PrepareChannels();
    s.BuildDag(f.body);
    EXPECT_EQ(s.nodes.size(), static_cast<size_t>(count) + barriers) << count;
    s.FreeNodes();
  }
}

TEST(ListScheduler, PartialWritesGetOneEdgePerSupplyingWriter) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* src = f.Input();
  // w1 writes xy, w2 writes y (over w1), w3 writes z (over w2); the reader
  // reads xyz: w1 supplies x, w2 y, w3 z. w0 writes x only and is covered.
  IRInst* w0 = f.Alu(IrOp::IrMovFloat, PackChannels(0, 1, 1, 1), {Pair{src, kId}});
  IRInst* w1 = f.Alu(IrOp::IrMovFloat, PackChannels(0, 0, 1, 1), {Pair{src, kId}, Pair{w0, kId}});
  w1->SetFlag(8);
  IRInst* w2 = f.Alu(IrOp::IrMovFloat, PackChannels(1, 0, 1, 1), {Pair{src, kId}, Pair{w1, kId}});
  w2->SetFlag(8);
  IRInst* w3 = f.Alu(IrOp::IrMovFloat, PackChannels(1, 1, 0, 1), {Pair{src, kId}, Pair{w2, kId}});
  w3->SetFlag(8);
  IRInst* reader = f.Alu(IrOp::IrAddFloat, PackChannels(0, 0, 0, 1), {Pair{w3, kId}, Pair{src, kId}});
  for (IRInst* i : {src, w0, w1, w2, w3, reader}) i->writeChannels = WrittenOrConstChannelFlags(i->GetWriteMask());
  IRListScheduler s(f.c, f.attempt);
  s.cfg = f.cfg;
  s.resources = f.model;
  s.threads = f.thread;
  f.PrepareChannels();
  s.BuildDag(f.body);
  ListNode* r = s.NodeOf(reader);
  ASSERT_NE(r, nullptr);
  std::map<IRInst*, int> dataFrom;
  for (ListEdge* e : r->inEdges)
    if (e->kind == EdgeKind::Data && e->operand == 1) ++dataFrom[e->from->inst];
  EXPECT_EQ(dataFrom[w3], 1);
  EXPECT_EQ(dataFrom[w2], 1);
  EXPECT_EQ(dataFrom[w1], 1);
  EXPECT_EQ(dataFrom.count(w0), 0u);
  // w1 and w2 both write y: the earlier one goes first (kind 3).
  bool chain12 = false;
  for (ListEdge* e : s.NodeOf(w2)->inEdges)
    if (e->from->inst == w1 && e->kind == EdgeKind::PartialChain) chain12 = true;
  EXPECT_TRUE(chain12);
  s.FreeNodes();
}

TEST(ListScheduler, PreparationRewritesCalleeDefsAndSplitsQueueReads) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, false);
  IRInst* addr = f.Input();
  IRInst* callee = f.Alu(IrOp::IrCalleeDef, kWriteAll, {});
  IRInst* prev = f.Input();
  IRInst* lds = f.Alu(IrOp::IrLDSRead, PackChannels(0, 0, 1, 1), {Pair{addr, kId}, Pair{prev, kId}});
  lds->SetFlag(8);
  lds->SetFlag(5);
  f.Export(lds);
  f.Export(callee);
  IRListScheduler s(f.c, f.attempt);
  s.cfg = f.cfg;
  s.resources = f.model;
  s.threads = f.thread;
  s.compiler->chip = f.chip;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) s.blockList.push_back(b);
  s.PrepareProgram();
  EXPECT_EQ(callee->Opcode(), IrOp::IrMovFloat);
  // Queue write of x, then the copy that keeps the cross-block value, then
  // the original, now a move chained to its earlier value.
  IRInst* copy = f.body->NextInst(prev);
  ASSERT_NE(copy, nullptr);
  IRInst* queue = copy;
  EXPECT_EQ(queue->Opcode(), IrOp::IrLDSRead);
  EXPECT_EQ(ResultKind(queue), 102u);
  EXPECT_EQ(queue->GetWriteMask(), kWriteX);
  IRInst* third = f.body->NextInst(queue);
  ASSERT_NE(third, lds);
  EXPECT_EQ(third->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(third->GetSourceInst(1), queue);
  EXPECT_TRUE(third->GetOperand(1)->modifiers & 0x8);
  EXPECT_EQ(f.body->NextInst(third), lds);
  EXPECT_EQ(lds->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(lds->GetSourceInst(1), third);
  EXPECT_TRUE(lds->TestFlag(8));
  EXPECT_EQ(lds->GetSourceInst(static_cast<uint32_t>(lds->sourceCount)), prev);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

TEST(ListScheduler, DeadResultsAreDroppedButCrossBlockValuesStay) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* uv = f.Input();
  IRInst* deadFetch = f.Sample(uv);
  IRInst* deadAlu = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{uv, kId}, Pair{uv, kId}});
  IRInst* kept = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{uv, kId}, Pair{uv, kId}});
  IRInst* keptFetch = f.Sample(uv, 1);
  Block* next = f.Plain();
  f.cfg->InvalidateOrders();
  RemoveEdge(f.body, f.exit);
  AddEdge(f.body, next);
  AddEdge(next, f.exit);
  f.In(next, IrOp::IrExportFloat, kWriteAll, {Pair{kept, kId}})->ops[0].kind = 6;
  f.In(next, IrOp::IrExportFloat, kWriteAll, {Pair{keptFetch, kId}})->ops[0].kind = 6;
  f.Export(uv);
  const auto incoming = LiveInstructions(f.body);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_FALSE(deadFetch->TestFlag(0));
  EXPECT_FALSE(deadAlu->TestFlag(0));
  EXPECT_TRUE(kept->TestFlag(0));
  EXPECT_TRUE(kept->TestFlag(5));
  EXPECT_TRUE(keptFetch->TestFlag(0));
  EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

// A chip with few fetch levels spreads the widest level's fetches over the
// levels it has left; outside tight mode and without many resources behind
// deep fetches the clauses stay unbounded.
TEST(ListScheduler, FewFetchLevelsSpreadTheWidestLevel) {
  struct Case {
    int32_t limit, plain, chains;
    bool tight;
    int32_t target;
  };
  const Case cases[] = {
      {3, 6, 0, true, 2},      // 6 over 3 levels
      {3, 7, 0, true, 3},      // rounded up
      {1, 6, 0, true, 6},      // no level left
      {4, 2, 4, true, 3},      // levels 6 and 4: the two-level split wins
      {3, 6, 0, false, 1024},  // not tight, shallow
      {4, 2, 4, false, 3},     // not tight, deep over ten resources
      {1, 2, 1, true, -1},     // level 1 reaches the limit: code 11
  };
  for (const Case& k : cases) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.model->inputs.alwaysTight = k.tight;
    f.model->inputs.neverTight = !k.tight;
    // Coordinates from another block: the fetches alone make the levels.
    IRInst* uv = f.In(f.entry, IrOp::IrMovFloat, kWriteAll, {});
    int32_t resource = 0;
    for (int32_t i = 0; i < k.plain; ++i) f.Sample(uv, resource++);
    for (int32_t i = 0; i < k.chains; ++i) {
      IRInst* inner = f.Sample(uv, resource++);
      f.Sample(inner, resource++);
    }
    IRListScheduler s(f.c, f.attempt);
    s.cfg = f.cfg;
    s.resources = f.model;
    s.threads = f.thread;
    s.limits.fetchLevelLimit = k.limit;
    s.freeRegs.assign(1, 0);
    f.PrepareChannels();
    s.BuildDag(f.body);
    const int32_t status = f.c->RunArmed([&] { s.ComputeNodeMetrics(0); });
    s.FreeNodes();
    if (k.target < 0) {
      EXPECT_EQ(status, 11);
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(s.tightMode, k.tight) << k.limit << " " << k.plain << " " << k.chains;
    EXPECT_EQ(s.fetchClauseTarget, k.target) << k.limit << " " << k.plain << " " << k.chains << " " << k.tight;
  }
}

// A thread model that names chain nodes: each keeps its order to the next one
// of its chain, and ALU or fetch work ahead of a chain node goes first.
TEST(ListScheduler, ThreadModelChainsOrderTheirNodes) {
  struct ChainModel : TovanThreadModel {
    using TovanThreadModel::TovanThreadModel;
    IRInst* a[2] = {};
    IRInst* b = nullptr;
    bool QueryFalseA(SchedNode* n) override { return n->inst == a[0] || n->inst == a[1]; }
    bool QueryFalseB(SchedNode* n) override { return n->inst == b; }
  };
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  ChainModel chain(f.c);
  f.chip->threadModel = &chain;
  IRInst* uv = f.Input();
  IRInst* first = f.Alu(IrOp::IrMulFloat, kWriteAll, {{uv, kIdentitySwizzle}, {uv, kIdentitySwizzle}});
  IRInst* sample = f.Sample(uv);
  IRInst* alu = f.Alu(IrOp::IrAddFloat, kWriteAll, {{uv, kIdentitySwizzle}, {uv, kIdentitySwizzle}});
  IRInst* second = f.Alu(IrOp::IrMulFloat, kWriteAll, {{uv, kIdentitySwizzle}, {uv, kIdentitySwizzle}});
  IRInst* fetchTarget = f.Alu(IrOp::IrMaxFloat, kWriteAll, {{uv, kIdentitySwizzle}, {uv, kIdentitySwizzle}});
  f.Export(f.Alu(IrOp::IrAddFloat, kWriteAll, {{second, kIdentitySwizzle}, {fetchTarget, kIdentitySwizzle}}));
  f.Export(first);
  f.Export(sample);
  f.Export(alu);
  chain.a[0] = first;
  chain.a[1] = second;
  chain.b = fetchTarget;
  IRListScheduler s(f.c, f.attempt);
  s.cfg = f.cfg;
  s.resources = f.model;
  s.threads = &chain;
  s.freeRegs.assign(1, 0);
  f.PrepareChannels();
  s.BuildDag(f.body);
  auto chained = [&](IRInst* from, IRInst* to) {
    for (ListEdge* e : s.NodeOf(from)->outEdges)
      if (e->to->inst == to && e->kind == EdgeKind::LongLatency) return true;
    return false;
  };
  EXPECT_TRUE(chained(first, second));
  EXPECT_TRUE(chained(alu, second));
  EXPECT_TRUE(chained(sample, fetchTarget));
  EXPECT_FALSE(chained(sample, second));
  EXPECT_FALSE(chained(uv, fetchTarget));
  s.FreeNodes();
  const auto incoming = LiveInstructions(f.body);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
  f.chip->threadModel = f.thread;
}

TEST(ListScheduler, ClauseGroupingTurnsTightModeOffAndUsesTheFetchLimit) {
  for (bool grouping : {false, true}) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.attempt.clauseGrouping = grouping;
    f.attempt.alwaysTight = true;
    IRInst* uv = f.Input();
    for (int i = 0; i < 12; ++i) f.Export(f.Sample(uv, i));
    IRListScheduler s(f.c, f.attempt);
    s.cfg = f.cfg;
    s.resources = f.model;
    s.threads = f.thread;
    f.model->inputs.alwaysTight = true;
    s.freeRegs.assign(1, 0);
    f.PrepareChannels();
    s.BuildDag(f.body);
    s.ComputeNodeMetrics(0);
    EXPECT_EQ(s.tightMode, !grouping);
    EXPECT_EQ(s.fetchClauseTarget, grouping ? 8 : f.model->GetTightWindow());
    EXPECT_EQ(s.tightFetchLimit, grouping ? 128 : 0);
    s.FreeNodes();
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
  }
}

// The clause-grouping retry: a fetch clause lasts at most the fetch target
// plus one cycle, and during the first 128 cycles of an ALU clause the mode
// turns to fetch only when no ALU node is ready, however the levels stand.
TEST(ListScheduler, ClauseGroupingBoundsFetchClausesAndHoldsAluClauses) {
  for (bool grouping : {true, false}) {
    ListSchedFixture f;
    f.attempt.clauseGrouping = grouping;
    IRListScheduler s(f.c, f.attempt);
    s.cfg = f.cfg;
    s.resources = f.model;
    s.threads = f.thread;
    ListNode fetch, alu;
    s.readyFetch.PushBack(&fetch);
    s.fetchClauseTarget = 8;
    s.tightFetchLimit = grouping ? 128 : 0;
    s.longestPath = 1;
    // Fetch mode as AdvanceCycle runs it: the cycle count grows, then the rule.
    s.fetchMode = true;
    s.cyclesInMode = 0;
    int32_t fetchCycles = 0;
    for (; s.fetchMode && fetchCycles < 100; ++fetchCycles) {
      ++s.cycle;
      ++s.cyclesInMode;
      s.UpdateClauseMode(0, 0, 0);
    }
    // Without grouping (and no ALU node ready) the fetches go on.
    EXPECT_EQ(fetchCycles, grouping ? 9 : 100);
    if (grouping) { EXPECT_EQ(s.cyclesInMode, 0); }

    // ALU mode with both lists ready and the fetches a level above: without
    // grouping the fetches start at once.
    s.fetchMode = false;
    s.readyAlu.PushBack(&alu);
    s.maxFetchLevel = 2;
    s.maxAluLevel = 0;
    for (int32_t c : {0, 1, 64, 128}) {
      s.cyclesInMode = c;
      s.UpdateClauseMode(0, 0, 0);
      EXPECT_EQ(s.fetchMode, !grouping) << "cycle " << c;
      s.fetchMode = false;
    }
    // Past 128 cycles the ordinary rule decides again.
    s.cyclesInMode = 129;
    s.UpdateClauseMode(0, 0, 0);
    EXPECT_TRUE(s.fetchMode);
    // With no ALU node ready the fetches start whatever the cycle.
    s.fetchMode = false;
    s.readyAlu.Remove(&alu);
    s.cyclesInMode = 3;
    s.UpdateClauseMode(0, 0, 0);
    EXPECT_TRUE(s.fetchMode);
    s.readyFetch.Remove(&fetch);
  }
}

TEST(ListScheduler, ConstantCacheWindowsOpenGrowAndStayPerSlot) {
  // A window at 32 serves 40; 56 grows it to 32 constants; 20 to start 16.
  struct Case {
    std::vector<int32_t> reads;
    int32_t start, size;
  };
  const Case cases[] = {{{32, 40}, 32, 16}, {{32, 56}, 32, 32}, {{32, 20}, 16, 32}};
  for (const Case& k : cases) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, false);
    // One reader of both constants: both reads land in its clause.
    IRInst* first = f.CacheRead(k.reads[0]);
    IRInst* second = f.CacheRead(k.reads[1]);
    f.Export(f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{first, kId}, Pair{second, kId}}));
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    int windows = 0;
    for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst)) {
      if (!IsMemInitCK(inst)) continue;
      ++windows;
      EXPECT_EQ(static_cast<int32_t>(inst->OpWord(kWordWindowStart)), k.start);
      EXPECT_EQ(static_cast<int32_t>(inst->OpWord(kWordWindowSize)), k.size);
    }
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
  }
  // Option 172: constants 0-7 use slot 0, others start at slot 1.
  ListSchedFixture f;
  f.Option(Option::Scheduler, false);
  f.Option(Option::ClampConstRegs0To7, true);
  IRInst* low = f.CacheRead(3);
  IRInst* high = f.CacheRead(100);
  f.Export(f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{high, kId}, Pair{low, kId}}));
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(low->GetSourceInst(1)->ops[0].number, 0);
  EXPECT_EQ(high->GetSourceInst(1)->ops[0].number, 1);
}

TEST(ListScheduler, BadFetchInputFailsWithTheFetchCodes) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* uv = f.Input();
  f.Export(f.Sample(uv, 300));
  EXPECT_EQ(f.Run(), 5);
}

TEST(ListScheduler, BlocksOfMarkersAndFoldedEntryAndExit) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, false);
  // The entry holds an instruction: it moves to the front of its successor.
  IRInst* early = f.In(f.entry, IrOp::IrMovFloat, kWriteAll, {});
  IRInst* mid = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{early, kId}, Pair{early, kId}});
  IRInst* late = f.In(f.exit, IrOp::IrExportFloat, kWriteAll, {Pair{mid, kId}});
  late->ops[0].kind = 6;
  Block* markersOnly = f.Plain();
  Block* empty = f.Plain();
  f.cfg->InvalidateOrders();
  RemoveEdge(f.body, f.exit);
  AddEdge(f.body, markersOnly);
  AddEdge(markersOnly, empty);
  AddEdge(empty, f.exit);
  ASSERT_EQ(f.Run(), 0);
  // Scheduled blocks carry the scheduler's stamp; the block of markers was
  // left alone.
  EXPECT_EQ(f.body->schedStamp, f.cfg->schedStamp);
  EXPECT_EQ(empty->schedStamp, f.cfg->schedStamp);
  EXPECT_NE(markersOnly->schedStamp, f.cfg->schedStamp);
  EXPECT_FALSE(markersOnly->instructions.HasInnerNodes());
  EXPECT_EQ(early->block, f.body);
  EXPECT_EQ(f.body->FirstInst(), early);
  // The exit's single predecessor takes its instructions and is scheduled.
  EXPECT_EQ(late->block, empty);
  EXPECT_TRUE(late->TestFlag(10));
}

// Folding the entry takes its leading declarations along, and its
// declaration cursor must not follow them: literals the preparation declares
// afterwards belong in the entry, not after the moved declarations in the
// successor while naming the entry.
TEST(ListScheduler, DeclarationsAfterEntryFoldingStayInTheEntry) {
  for (const bool declaresLiterals : {false, true}) {
    SCOPED_TRACE(declaresLiterals ? "dot product padding literals" : "no later declarations");
    ListSchedFixture f;
    f.Option(Option::Scheduler, false);
    IRInst* declared = NewIRInst(IrOp::IrLoadConst, f.c);
    declared->ops[0].kind = 13;
    declared->ops[0].number = -1;
    f.entry->InsertDeclaration(declared);
    ASSERT_EQ(f.entry->cursor, declared);
    IRInst* a = f.Input();
    IRInst* b = f.Input();
    f.Export(declaresLiterals ? f.Alu(IrOp::IrDot3, kWriteX, {Pair{a, kId}, Pair{b, kId}})
                              : f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{a, kId}, Pair{b, kId}}));
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(declared->block, f.body);
    if (declaresLiterals) {
      ASSERT_NE(f.entry->FirstInst(), nullptr);
      EXPECT_EQ(f.entry->cursor->block, f.entry);
    } else {
      EXPECT_EQ(f.entry->cursor, f.entry->entryMarker);
    }
    for (Block* blk : {static_cast<Block*>(f.entry), f.body})
      for (IRInst* inst = blk->FirstInst(); inst; inst = blk->NextInst(inst)) EXPECT_EQ(inst->block, blk);
    const IrReport report = f.Validate();
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

size_t GroupIndex(const std::vector<std::vector<IRInst*>>& groups, const IRInst* inst) {
  for (size_t g = 0; g < groups.size(); ++g)
    for (IRInst* m : groups[g])
      if (m == inst) return g;
  return groups.size();
}

TEST(ListScheduler, TightModeLeavesFarNodesThatFreeNothing) {
  for (bool tight : {true, false}) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.attempt.alwaysTight = tight;
    f.attempt.neverTight = !tight;
    std::vector<IRInst*> chain{f.Input(kWriteX)};
    for (int i = 0; i < 80; ++i)
      chain.push_back(f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{chain.back(), 0}, Pair{chain.back(), 0}}));
    IRInst* far1 = f.Input(PackChannels(1, 0, 1, 1));
    IRInst* far2 = f.Input(PackChannels(1, 1, 0, 1));
    f.Export(chain.back());
    f.Export(far1)->ops[1].swizzle = 0x01010101u;
    f.Export(far2)->ops[1].swizzle = 0x02020202u;
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
    const auto groups = GroupsOf(f.body);
    // The far nodes (orders 81, 82) wait until the oldest unscheduled node
    // is within the margin of 60 of them; otherwise they join the first groups.
    const size_t g1 = GroupIndex(groups, far1);
    if (tight) {
      EXPECT_GT(g1, GroupIndex(groups, chain[15]));
    } else {
      EXPECT_LE(g1, GroupIndex(groups, chain[2]));
    }
  }
}

// In tight mode a sorted list is searched from the node inserted last. With
// arrivals in any order and members leaving in between, every list must come
// out in rank order (pressure high first, then order low first), equal ranks
// in arrival order: what a walk from the tail gives.
TEST(ListScheduler, TightListsStayInRankOrderWhateverTheArrivalOrder) {
  ListSchedFixture f;
  IRListScheduler s(f.c, f.attempt);
  s.tightMode = true;
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<ListNode> nodes(60 + round * 5);
    std::vector<ListNode*> expected;
    NodeList list{ListId::CacheWriters};
    for (size_t i = 0; i < nodes.size(); ++i) {
      ListNode& n = nodes[i];
      n.pressure = static_cast<int32_t>(rng() % 3);
      // Runs of rising orders, as a window's reads arrive, and repeats.
      n.order = round % 2 ? static_cast<int32_t>(rng() % 40) : static_cast<int32_t>(i % 17 + rng() % 3);
      s.InsertSorted(list, &n);
      auto at = std::find_if(expected.begin(), expected.end(), [&](const ListNode* x) {
        return n.pressure != x->pressure ? n.pressure > x->pressure : n.order < x->order;
      });
      expected.insert(at, &n);
      if (rng() % 4 == 0) {
        ListNode* gone = expected[rng() % expected.size()];
        list.Remove(gone);
        expected.erase(std::find(expected.begin(), expected.end(), gone));
      }
    }
    std::vector<ListNode*> got;
    for (ListNode* n = list.head; n; n = n->next) got.push_back(n);
    ASSERT_EQ(got, expected) << "round " << round;
    ASSERT_EQ(list.count, static_cast<int32_t>(expected.size()));
  }
}

// The thread model as it is, noting the cycle each instruction issues at.
class IssueCycles : public TovanThreadModel {
 public:
  explicit IssueCycles(Compiler* c) : TovanThreadModel(c) {}
  std::map<const IRInst*, int32_t> at;
  void Advance(SchedNode* n) override {
    at[n->inst] = n->cycle;
    TovanThreadModel::Advance(n);
  }
  // Every pop of the LDS queue issues at least five cycles after the read
  // that wrote its entry; "" when all do.
  std::string LatePops(Block* b) const {
    int pops = 0;
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      const uint32_t q = FindLdsQueueSource(inst);
      if (!q) continue;
      ++pops;
      const auto pop = at.find(inst), read = at.find(inst->GetSourceInst(q));
      if (pop == at.end() || read == at.end()) return "pop or read not issued: id " + std::to_string(inst->id);
      if (pop->second < read->second + 5) return "pop too early: id " + std::to_string(inst->id);
    }
    return pops ? "" : "no pop";
  }
};

TEST(ListScheduler, QueueReadsWaitWithSevenPendingAndPopInOrder) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IssueCycles cycles(f.c);
  f.chip->threadModel = &cycles;
  IRInst* addr = f.Input(kWriteX);
  std::vector<IRInst*> reads;
  for (int i = 0; i < 10; ++i) reads.push_back(f.Alu(IrOp::IrLDSRead, kWriteX, {Pair{addr, 0}}));
  for (IRInst* r : reads) f.Export(r)->ops[1].swizzle = 0;
  const auto incoming = LiveInstructions(f.body);
  ASSERT_EQ(f.Run(), 0);
  // Walk the emitted program: pops take the queue in the order of its writes
  // (a paired read holds two entries), and at most 7 reads are pending.
  std::map<const IRInst*, int> popsLeft;
  for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst))
    if (const uint32_t q = FindLdsQueueSource(inst)) ++popsLeft[inst->GetSourceInst(q)];
  std::vector<IRInst*> queue;
  size_t most = 0;
  for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst)) {
    if (ResultKind(inst) == 102) {
      queue.push_back(inst);
      most = std::max(most, queue.size());
    }
    if (const uint32_t q = FindLdsQueueSource(inst)) {
      ASSERT_FALSE(queue.empty());
      EXPECT_EQ(inst->GetSourceInst(q), queue.front()) << DumpGroups(f.body);
      if (--popsLeft[queue.front()] == 0) queue.erase(queue.begin());
    }
  }
  EXPECT_LE(most, 7u);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(cycles.LatePops(f.body), "") << DumpGroups(f.body);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
  f.chip->threadModel = f.thread;
}

TEST(ListScheduler, FusedPairsGetZeroLatencyOnlyForTheListedPairings) {
  // Producer: a unit-group-1 instruction writing z. Consumers: an add reading
  // it as operand 1 (fused), a multiply-add as operand 3 (fused) and as
  // operand 1 (not), and a max (not).
  struct Case {
    uint32_t opcode;
    int32_t operand;
    bool zero;
  };
  const Case cases[] = {{IrOp::IrAddFloat, 1, true},
                        {IrOp::IrMulAddFloat, 3, true},
                        {IrOp::IrMulAddFloat, 1, false},
                        {IrOp::IrMaxFloat, 1, false}};
  for (const Case& k : cases) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.Option(Option::FusedOperandPairs, true);
    IRInst* a = f.Input(PackChannels(1, 1, 0, 1));
    IRInst* p = f.Alu(IrOp::IrMulFloat, PackChannels(1, 1, 0, 1), {Pair{a, 0x02020202u}, Pair{a, 0x02020202u}});
    std::vector<Pair> sources{Pair{a, 0x02020202u}, Pair{a, 0x02020202u}, Pair{a, 0x02020202u}};
    sources[static_cast<size_t>(k.operand - 1)] = Pair{p, 0x02020202u};
    IRInst* consumer = k.opcode == IrOp::IrMulAddFloat
                           ? f.Alu(k.opcode, kWriteX, {sources[0], sources[1], sources[2]})
                           : f.Alu(k.opcode, kWriteX, {sources[0], sources[1]});
    f.PrepareChannels();
    IRListScheduler s(f.c, f.attempt);
    s.cfg = f.cfg;
    s.resources = f.model;
    s.threads = f.thread;
    s.BuildDag(f.body);
    ListNode* pn = s.NodeOf(p);
    ListNode* cn = s.NodeOf(consumer);
    pn->unitGroup = 1;
    pn->issueCycle = 5;
    cn->pendingPreds = 1;
    for (ListEdge* e : cn->inEdges)
      if (e->from != pn) e->from->issueCycle = 0;
    std::vector<ListEdge*> keep;
    for (ListEdge* e : pn->outEdges)
      if (e->to == cn) keep.push_back(e);
    pn->outEdges.Assign(keep.data(), keep.data() + keep.size(), s.edgeSlots);
    cn->readyCycle = 0;
    s.cycle = 5;
    s.ReleaseSuccessors(pn);
    EXPECT_EQ(cn->readyCycle, k.zero ? 5 : 6) << k.opcode << " operand " << k.operand;
    s.readyAlu = NodeList{ListId::ReadyAlu};
    s.waiting = NodeList{ListId::Waiting};
    s.FreeNodes();
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// A two-block shader with fetches whose sources the model copies, values
// read in the next block and, optionally, an IrCalleeDef.
void BuildPreparedShader(ListSchedFixture& f, bool callee) {
  IRInst* a = f.Input();
  IRInst* k = f.Alu(IrOp::IrLoadConst, kWriteAll, {});
  k->ops[0].kind = 2;
  IRInst* s1 = f.Sample(a);
  IRInst* s2 = f.Sample(k, 1);
  IRInst* sum = f.Alu(IrOp::IrAddFloat, kWriteAll, {{s1, kIdentitySwizzle}, {a, kIdentitySwizzle}});
  if (callee) f.Alu(IrOp::IrCalleeDef, kWriteAll, {});
  Block* next = f.Plain();
  f.cfg->InvalidateOrders();
  RemoveEdge(f.body, f.exit);
  AddEdge(f.body, next);
  AddEdge(next, f.exit);
  IRInst* use = f.In(next, IrOp::IrMulFloat, kWriteAll, {{sum, kIdentitySwizzle}, {s2, kIdentitySwizzle}});
  f.In(next, IrOp::IrExportFloat, kWriteAll, {{use, kIdentitySwizzle}})->ops[0].kind = 6;
}

// Every instruction in block order: id, opcode, flags, written channels and
// source ids.
std::vector<std::vector<int64_t>> PreparedState(ListSchedFixture& f) {
  std::vector<std::vector<int64_t>> out;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      std::vector<int64_t> row{i->id, i->Opcode(), i->flags[0], i->flags[1], i->writeChannels};
      for (uint32_t j = 1; j <= static_cast<uint32_t>(i->sourceCount); ++j)
        row.push_back(i->GetSourceInst(j) ? i->GetSourceInst(j)->id : -1);
      out.push_back(row);
    }
  out.push_back({f.cfg->regs.registerCounter});
  return out;
}

// The preparation inside the model's walk leaves the shader as the model's
// walk followed by a walk of its own does (the IrCalleeDef, whose renaming
// the model would see, takes the second way).
TEST(ListScheduler, PreparationInsideTheModelsWalkMatchesTwoWalks) {
  for (const bool callee : {false, true}) {
    std::vector<std::vector<int64_t>> state[2];
    for (const bool shared : {false, true}) {
      ListSchedFixture f;
      f.Option(Option::Scheduler, true);
      BuildPreparedShader(f, callee);
      IRListScheduler s(f.c, f.attempt);
      s.cfg = f.cfg;
      s.resources = f.model;
      s.threads = f.thread;
      for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) s.blockList.push_back(b);
      if (!shared) f.model->PrepareProgram(f.cfg);
      s.PrepareProgram(shared);
      state[shared] = PreparedState(f);
      EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
    }
    EXPECT_EQ(state[0], state[1]) << "callee " << callee;
    // The model moved the constant for the fetch into a register: seven
    // instructions, the move, the callee and the register counter.
    EXPECT_EQ(state[0].size(), callee ? 10u : 9u);
  }
}

TEST(ListScheduler, FixedRegistersReadLaterStayOutOfTheFreeSet) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  // body: r5 := fixed value; next: reads it. The value is live out of body.
  IRInst* fixed = f.Input();
  fixed->SetFlag(6);
  fixed->ops[0].number = 5;
  Block* next = f.Plain();
  f.cfg->InvalidateOrders();
  RemoveEdge(f.body, f.exit);
  AddEdge(f.body, next);
  AddEdge(next, f.exit);
  IRInst* use = f.In(next, IrOp::IrAddFloat, kWriteAll, {{fixed, kIdentitySwizzle}, {fixed, kIdentitySwizzle}});
  f.In(next, IrOp::IrExportFloat, kWriteAll, {{use, kIdentitySwizzle}})->ops[0].kind = 6;
  IRListScheduler s(f.c, f.attempt);
  s.cfg = f.cfg;
  s.resources = f.model;
  s.threads = f.thread;
  s.gprCount = s.regCount = 64;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) s.blockList.push_back(b);
  s.PrepareProgram();
  s.ComputeRegisterLiveness();
  const auto body = static_cast<size_t>(s.BlockPosition(f.body));
  const auto reader = static_cast<size_t>(s.BlockPosition(next));
  EXPECT_TRUE(s.readSets[reader][5]);
  EXPECT_TRUE(s.liveOut[body][5]);
  EXPECT_FALSE(s.liveOut[reader][5]);
  EXPECT_FALSE(s.liveOut[body][4]);
  // The value crosses blocks: it keeps flag bit 5 and a whole run keeps it.
  EXPECT_TRUE(fixed->TestFlag(5));
  ASSERT_EQ(f.Run(), 0);
  EXPECT_TRUE(fixed->TestFlag(0));
  EXPECT_EQ(fixed->ops[0].number, 5);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

// A plain copy shares its source's register: when a later block reads the
// copy, the whole web crosses blocks, the source too, though both come
// before that reader. A copy read only in its own block stays local.
TEST(ListScheduler, CopyWebsCrossBlocksWhenAnyMemberIsReadLater) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* a = f.Input();
  IRInst* copy = f.Alu(IrOp::IrMovFloat, kWriteAll, {Pair{a, kId}});
  IRInst* b = f.Input();
  IRInst* local = f.Alu(IrOp::IrMovFloat, kWriteAll, {Pair{b, kId}});
  IRInst* sum = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{local, kId}, Pair{b, kId}});
  Block* next = f.Plain();
  f.cfg->InvalidateOrders();
  RemoveEdge(f.body, f.exit);
  AddEdge(f.body, next);
  AddEdge(next, f.exit);
  f.In(next, IrOp::IrAddFloat, kWriteAll, {{copy, kId}, {sum, kId}});
  IRListScheduler s(f.c, f.attempt);
  s.cfg = f.cfg;
  s.resources = f.model;
  s.threads = f.thread;
  s.gprCount = s.regCount = 64;
  for (Block* blk = f.cfg->FirstBlock(); blk; blk = f.cfg->NextBlock(blk)) s.blockList.push_back(blk);
  s.PrepareProgram();
  EXPECT_TRUE(copy->TestFlag(5));
  EXPECT_TRUE(a->TestFlag(5));
  EXPECT_TRUE(sum->TestFlag(5));
  EXPECT_FALSE(b->TestFlag(5));
  EXPECT_FALSE(local->TestFlag(5));
  ASSERT_EQ(f.Run(), 0);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// A queue read placed at every point of a long stretch of four-channel ALU
// work: some land where the clause fills up, and the clause start that
// follows must take their pops first (the queue does not carry over).
TEST(ListScheduler, ClauseStartsDrainTheQueue) {
  int drainedEarly = 0;
  for (int at = 0; at < 80; at += 4) {
    SCOPED_TRACE(at);
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    IssueCycles cycles(f.c);
    f.chip->threadModel = &cycles;
    IRInst* addr = f.Input(kWriteX);
    std::vector<IRInst*> values;
    IRInst* read = nullptr;
    for (int i = 0; i < 80; ++i) {
      if (i == at) read = f.Alu(IrOp::IrLDSRead, kWriteX, {Pair{addr, 0}});
      values.push_back(f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{addr, 0}, Pair{addr, 0}}));
    }
    IRInst* acc = read;
    for (IRInst* v : values) acc = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{acc, 0}, Pair{v, kId}});
    f.Export(acc);
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
    const auto groups = GroupsOf(f.body);
    size_t queueWrite = groups.size(), pop = groups.size();
    for (size_t g = 0; g < groups.size(); ++g)
      for (IRInst* m : groups[g]) {
        if (ResultKind(m) == 102) queueWrite = g;
        if (FindLdsQueueSource(m)) pop = g;
      }
    ASSERT_LT(queueWrite, groups.size());
    ASSERT_LT(pop, groups.size());
    // Never later than the queue latency; earlier only when the clause
    // filled up in between and its successor's start drained the queue.
    EXPECT_LE(pop - queueWrite, 5u);
    if (pop - queueWrite < 5) ++drainedEarly;
    // Drained or not, the pop waits out the queue latency in cycles.
    EXPECT_EQ(cycles.LatePops(f.body), "");
    const IrReport report = f.Validate();
    EXPECT_TRUE(report.Ok()) << report.Text();
    f.chip->threadModel = f.thread;
  }
  EXPECT_GT(drainedEarly, 0);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The allocation instructions order the exports: with the position exports
// last, a flagged parameter export goes ahead of the position allocation;
// without, a colour allocation over the chip's limit comes after the
// position exports.
TEST(ListScheduler, ExportAllocationsOrderTheExports) {
  struct Case {
    bool positionLast;
    uint32_t colourExports;
    bool paramBeforePositionAlloc;
    bool positionBeforeColourAlloc;
  };
  const Case cases[] = {{true, 12, true, false}, {false, 12, false, true}, {false, 2, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.positionLast ? "position exports last" : "position exports free");
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.Option(Option::PositionExportLast, k.positionLast);
    f.chip->exportLimit = 9;
    IRInst* v = f.Input();
    IRInst* colour = f.Alu(IrOp::IrAllocColor, kWriteAll, {});
    IRInst* position = f.Alu(IrOp::IrAllocPos, kWriteAll, {});
    colour->OpWord(kWordAllocExportCount) = k.colourExports;
    f.cfg->special[kSpecialColourAllocInst] = colour;
    f.cfg->special[kSpecialPositionAllocInst] = position;
    IRInst* pos = f.Export(v);
    pos->AppendSourceCopy(position, f.c);
    IRInst* param = f.Export(v);
    param->ops[0].kind = 41;
    param->SetFlag(1);
    param->AppendSourceCopy(colour, f.c);
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
    const auto groups = GroupsOf(f.body);
    const size_t gParam = GroupIndex(groups, param), gPos = GroupIndex(groups, pos);
    const size_t gPositionAlloc = GroupIndex(groups, position), gColourAlloc = GroupIndex(groups, colour);
    ASSERT_LT(std::max({gParam, gPos, gPositionAlloc, gColourAlloc}), groups.size()) << DumpGroups(f.body);
    // Ahead of, or in the same group as, the allocation.
    if (k.paramBeforePositionAlloc) {
      EXPECT_LE(gParam, gPositionAlloc) << DumpGroups(f.body);
    }
    if (k.positionBeforeColourAlloc) {
      EXPECT_LE(gPos, gColourAlloc) << DumpGroups(f.body);
    }
    const IrReport report = f.Validate();
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Index-register writers read address-register loads the scheduler makes:
// one load per value and channel while its slot lasts, a new slot for
// another value, a freed slot once its load has no reader left.
TEST(ListScheduler, IndexRegisterWritersShareLoadsPerValue) {
  struct Case {
    int values;       // distinct values indexed (channel x of each)
    bool sameTwice;   // the first value indexed by a second writer too
    int slotKind;     // result kind of the writers
  };
  const Case cases[] = {{1, true, 43}, {3, false, 43}, {6, true, 94}, {2, true, 62}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.values);
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    std::vector<IRInst*> values, writers;
    for (int i = 0; i < k.values; ++i) values.push_back(f.Input(kWriteX));
    IRInst* acc = f.Input();
    auto index = [&](IRInst* v) {
      IRInst* w = f.Alu(IrOp::IrProjection, kWriteAll, {Pair{v, 0}});
      w->ops[0].kind = static_cast<uint32_t>(k.slotKind);
      writers.push_back(w);
      acc = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{acc, kId}, Pair{w, kId}});
    };
    for (IRInst* v : values) index(v);
    if (k.sameTwice) index(values[0]);
    f.Export(acc);
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
    const IrReport report = f.Validate();
    EXPECT_TRUE(report.Ok()) << report.Text() << DumpGroups(f.body);
    std::set<IRInst*> loads;
    for (IRInst* w : writers) {
      IRInst* load = w->GetSourceInst(1);
      ASSERT_NE(load, nullptr);
      ASSERT_EQ(ResultKind(load), 35u);
      EXPECT_EQ(load->Opcode(), IrOp::IrMovaFlr);
      const int32_t ch = ReplicatedSelector(w->GetOperandSwizzle(1));
      ASSERT_GE(ch, 0);
      EXPECT_NE(load->GetOperandSwizzleByte(0, static_cast<uint32_t>(ch)), kMaskKeep);
      EXPECT_TRUE(load->TestFlag(0));
      loads.insert(load);
    }
    // Each value gets its own load; the second writer of a value shares it.
    EXPECT_EQ(loads.size(), static_cast<size_t>(k.values));
    // TBI and SBI writers use one slot only: every load is channel x of A0.
    if (k.slotKind == 62) {
      for (IRInst* l : loads) EXPECT_EQ(l->ops[0].number * 4 + WriteMaskFirstChannel(l->GetWriteMask()), 0);
    }
  }
}

// The writer's two mode bytes choose the load: rounding, integer, and the
// chip's integer load for texture-index writers.
TEST(ListScheduler, IndexLoadOpcodeFollowsTheWritersModeBytes) {
  struct Case {
    uint32_t modes;
    uint32_t kind;
    uint32_t opcode;
  };
  ListSchedFixture probe;
  const uint32_t gprInt = probe.chip->GetMovaOpcode();
  const Case cases[] = {{0x0000, 43, IrOp::IrMovaFlr},
                        {0x0001, 43, IrOp::IrMovaRoundFloat},
                        {0x0100, 94, IrOp::IrMovaFloorInt},
                        {0x0100, 62, gprInt}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.modes);
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    IRInst* v = f.Input(kWriteAll);
    IRInst* w = f.Alu(IrOp::IrProjection, kWriteAll, {Pair{v, 0x02020202u}});
    w->ops[0].kind = k.kind;
    w->OpWord(kWordIndexLoadModes) = k.modes;
    f.Export(f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{v, kId}, Pair{w, kId}}));
    ASSERT_EQ(f.Run(), 0);
    IRInst* load = w->GetSourceInst(1);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Opcode(), k.opcode);
    EXPECT_EQ(load->GetSourceInst(1), v);
    // The load reads the writer's channel (z) replicated.
    EXPECT_EQ(load->GetOperandSwizzle(1), 0x02020202u);
    EXPECT_EQ(load->OpWord(kWordMovaRounding), k.modes & 1);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The attempt's strategy and tight bytes reach the resource model's inputs.
TEST(ListScheduler, AttemptSettingsReachTheModel) {
  for (int32_t strategy : {0, 2, 5}) {
    ListSchedFixture f;
    f.attempt.strategy = strategy;
    f.attempt.alwaysTight = strategy == 2;
    f.attempt.neverTight = strategy == 5;
    f.Export(f.Input());
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(f.model->inputs.strategy, strategy);
    EXPECT_EQ(f.model->inputs.alwaysTight, strategy == 2);
    EXPECT_EQ(f.model->inputs.neverTight, strategy == 5);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Buffer loads of a fetch clause that an ALU clause follows are marked to
// synchronise (their byte of the sync word) under the buffer-load option;
// the scratch-fetch option leaves them alone.
TEST(ListScheduler, BufferLoadsBeforeAClauseStartGetTheirSyncByte) {
  struct Case {
    bool bufferLoads, scratchFetches;
    uint32_t expected;
  };
  const Case cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 0x100}, {true, true, 0x100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected + (k.scratchFetches ? 1u : 0u));
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.Option(Option::GroupBufferLoads, k.bufferLoads);
    f.Option(Option::GroupTextureFetches, k.scratchFetches);
    IRInst* address = f.Input();
    std::vector<IRInst*> loads;
    for (int i = 0; i < 3; ++i) {
      loads.push_back(f.Alu(IrOp::IrLdBuffer, kWriteAll, {Pair{address, kId}}));
      loads.back()->SetResourceId(i);
    }
    IRInst* sum = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{loads[0], kId}, Pair{loads[1], kId}});
    sum = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{sum, kId}, Pair{loads[2], kId}});
    f.Export(sum);
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
    for (IRInst* l : loads) EXPECT_EQ(l->OpWord(kWordMemorySync), k.expected) << DumpGroups(f.body);
    EXPECT_EQ(address->OpWord(kWordMemorySync), 0u);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// With more constant buffers in use than window slots, a constant read that
// the clause's windows can serve moves into a free slot of an earlier group
// of the clause (a copy of the read with a fresh register), through that
// window.
TEST(ListScheduler, ConstantReadsMoveIntoHolesOfEarlierGroups) {
  // The chain's groups are holes of three shapes: all four channels taken
  // (the copy can take the trans slot), only y taken (the copy can cover x),
  // a lone x writer with two channels read (the copy covers x, y in front of
  // it, or the member moves to trans). Every copy's placement is checked;
  // the trans and swap placements must both turn up.
  enum Where { Trans, Cover, Swap };
  struct Case {
    uint32_t chainMask, readMask, readSwizzle;
    Where where;
  };
  const Case cases[] = {{kWriteAll, kWriteX, 0, Trans},
                        {kWriteY, kWriteX, 0, Cover},
                        {kWriteX, PackChannels(0, 0, 1, 1), kId, Swap}};
  std::set<Where> seen;
  for (const Case& k : cases) {
    for (int banks = 4; banks <= 5; ++banks) {
      SCOPED_TRACE(std::to_string(k.where) + " " + std::to_string(banks));
      ListSchedFixture f;
      f.Option(Option::Scheduler, true);
      f.Option(Option::SchedulingHoles, true);
      // The chain keeps the channels it writes (capability bit 9): the hole
      // shapes are the case.
      f.SetRow(IrOp::IrMulFloat, 0x1B | 0x200, 0);
      IRInst* chain = f.Input();
      const uint32_t own = k.chainMask == kWriteY ? 0x01010101u : 0;
      for (int i = 0; i < 6; ++i) chain = f.Alu(IrOp::IrMulFloat, k.chainMask, {Pair{chain, own}, Pair{chain, own}});
      IRInst* acc = f.Alu(IrOp::IrMovFloat, kWriteAll, {Pair{chain, own}});
      // Two windows serve banks 0 and 1; the reads of banks 2.. wait for
      // one, the last read fits the first window grown to 32 constants.
      std::vector<std::pair<int, int>> reads;
      for (int i = 0; i < banks; ++i) reads.push_back({0, i});
      reads.push_back({20, 0});
      for (const auto& [address, bank] : reads) {
        IRInst* cr = f.CacheRead(address, bank);
        acc = f.Alu(IrOp::IrAddFloat, k.readMask, {Pair{acc, k.readSwizzle}, Pair{cr, k.readSwizzle}});
      }
      f.Export(acc);
      const auto incoming = LiveInstructions(f.body);
      ASSERT_EQ(f.Run(), 0);
      EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "") << DumpGroups(f.body);
      const IrReport report = f.Validate();
      EXPECT_TRUE(report.Ok()) << report.Text() << DumpGroups(f.body);
      if (getenv("SHOW")) std::printf("%s\n", DumpGroups(f.body).c_str());
      int moved = 0;
      for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst)) {
        IRInst* src = inst->Opcode() == IrOp::IrMovFloat ? inst->GetSourceInst(1) : nullptr;
        if (!src || !WritesConstCacheReg(src)) continue;
        ++moved;
        EXPECT_TRUE(inst->TestFlag(5));
        EXPECT_TRUE(IsMemInitCK(src->GetSourceInst(1)));
        // The copy sits in a chain group, ahead of the reads.
        IRInst* next = f.body->NextInst(inst);
        if (inst->TestFlag(11)) {
          EXPECT_FALSE(inst->TestFlag(2));
          seen.insert(Trans);
        } else if (inst->TestFlag(2) && next && next->TestFlag(11)) {
          EXPECT_EQ(next->Opcode(), IrOp::IrMulFloat);
          seen.insert(Swap);
        } else {
          seen.insert(Cover);
        }
      }
      EXPECT_EQ(moved, 1);
    }
  }
  EXPECT_TRUE(seen.count(Trans));
  EXPECT_TRUE(seen.count(Swap));
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Liveness across a call: the call site needs what the subroutine reads,
// and the subroutine's exit keeps alive what the code after the call reads.
TEST(ListScheduler, FixedRegistersStayLiveAcrossSubroutineCalls) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  IRInst* argument = f.Input();
  argument->SetFlag(6);
  argument->ops[0].number = 7;
  auto* call = f.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
  Block* after = f.Plain();
  auto* entry = f.Linked<SubrEntryBlock>(1);
  Block* inside = f.Plain();
  auto* exitBlock = f.Linked<SubrExitBlock>();
  f.cfg->InvalidateOrders();
  RemoveEdge(f.body, f.exit);
  AddEdge(f.body, call);
  AddEdge(call, after);
  AddEdge(after, f.exit);
  AddEdge(entry, inside);
  AddEdge(inside, exitBlock);
  call->callee = entry;
  entry->AddCallSite(call);
  exitBlock->subroutineEntry = entry;
  IRInst* read = f.In(inside, IrOp::IrAddFloat, kWriteAll, {{argument, kId}, {argument, kId}});
  read->SetFlag(6);
  read->ops[0].number = 5;
  f.In(after, IrOp::IrExportFloat, kWriteAll, {{read, kId}})->ops[0].kind = 6;
  IRListScheduler s(f.c, f.attempt);
  s.cfg = f.cfg;
  s.resources = f.model;
  s.threads = f.thread;
  s.gprCount = s.regCount = 64;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) s.blockList.push_back(b);
  s.ComputeRegisterLiveness();
  auto at = [&](const Block* b) { return static_cast<size_t>(s.BlockPosition(b)); };
  EXPECT_TRUE(s.liveOut[at(f.body)][7]);
  EXPECT_TRUE(s.liveOut[at(call)][7]);
  EXPECT_TRUE(s.readSets[at(entry)][7]);
  EXPECT_TRUE(s.liveOut[at(exitBlock)][5]);
  EXPECT_TRUE(s.liveOut[at(inside)][5]);
  EXPECT_FALSE(s.liveOut[at(after)][5]);
  EXPECT_FALSE(s.liveOut[at(exitBlock)][7]);
}

// What a gradient needs runs for the whole quad: the coordinate's inputs, the
// if and loop that decide whether the sample runs, and the loop's break
// condition; an unrelated value stays as it was.
TEST(ListScheduler, WholeQuadSliceFollowsSourcesAndDecidingBranches) {
  ListSchedFixture f;
  constexpr uint32_t kFlag = 12, kBlockFlag = 0x8000;
  Block* top = f.body;
  // Room for the loop's internal constant.
  f.chip->intConstCount = 32;
  for (uint32_t& w : f.chip->intConstMask) w = 0xffffffffu;
  auto* loop = f.Linked<LoopHeader>(0, 0u, true);
  auto* ifHeader = f.Linked<IfHeader>(false);
  Block* then = f.Plain();
  auto* breakIf = f.Linked<IfHeader>(false);
  auto* exitBlock = f.Linked<BreakBlock>(loop, 0);
  Block* after = f.Plain();
  loop->idom = top;
  ifHeader->idom = loop;
  then->idom = ifHeader;
  breakIf->idom = loop;
  exitBlock->idom = breakIf;
  after->idom = top;
  IRInst* a = f.Input();
  IRInst* b = f.Input();
  IRInst* unrelated = f.Input();
  IRInst* counter = f.Input();
  loop->loopStart = f.In(loop, IrOp::IrMovFloat, kWriteX, {{counter, 0}});
  IRInst* cv = f.Input();
  ifHeader->condition = f.In(ifHeader, IrOp::IrMovFloat, kWriteX, {{cv, 0}});
  IRInst* bv = f.Input();
  breakIf->condition = f.In(breakIf, IrOp::IrMovFloat, kWriteX, {{bv, 0}});
  IRInst* coord = f.In(then, IrOp::IrAddFloat, kWriteAll, {{a, kIdentitySwizzle}, {b, kIdentitySwizzle}});
  IRInst* sample = f.In(then, IrOp::IrFetchTextureMap, kWriteAll, {{coord, kIdentitySwizzle}});
  IRInst* later = f.In(after, IrOp::IrAddFloat, kWriteAll, {{unrelated, kIdentitySwizzle}});

  AddEdge(exitBlock, loop->postFooter);

  MarkStacks stacks;
  coord->SetFlag(kFlag);
  stacks.insts.push_back(coord);
  PropagateMark(f.cfg, &stacks, kFlag, kBlockFlag);
  for (IRInst* in : {coord, a, b, counter, loop->loopStart, cv, ifHeader->condition, bv, breakIf->condition})
    EXPECT_TRUE(in->TestFlag(kFlag)) << in->id;
  for (IRInst* out : {unrelated, sample, later}) EXPECT_FALSE(out->TestFlag(kFlag)) << out->id;
  for (Block* in : std::initializer_list<Block*>{top, loop, ifHeader, then, breakIf, exitBlock})
    EXPECT_TRUE(in->flags & kBlockFlag) << in->id;
  EXPECT_FALSE(after->flags & kBlockFlag);
}

// The preparation marks the slice only for pixel shaders under option 94.
TEST(ListScheduler, WholeQuadSliceOnlyForPixelShadersUnderTheOption) {
  struct Case {
    int32_t stage;
    bool option;
    bool marked;
  };
  for (const Case& k : {Case{1, true, true}, Case{1, false, false}, Case{0, true, false}}) {
    ListSchedFixture f;
    f.cfg->stage = k.stage;
    f.Option(Option::ValidPixelMode, k.option);
    IRInst* a = f.Input();
    IRInst* unrelated = f.Input();
    IRInst* coord = f.Alu(IrOp::IrMulFloat, kWriteAll, {{a, kIdentitySwizzle}, {a, kIdentitySwizzle}});
    f.Export(f.Sample(coord));
    f.Export(unrelated);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(coord->TestFlag(12), k.marked) << k.stage << k.option;
    EXPECT_EQ(a->TestFlag(12), k.marked) << k.stage << k.option;
    EXPECT_FALSE(unrelated->TestFlag(12));
  }
}

}  // namespace
}  // namespace orv::sc::testing
