// The dependence graph: numbering, edge kinds from registers, virtual uses,
// deduplication, linear edge counts, and the budgets.
#include <gtest/gtest.h>

#include "sc/sv/sched/tests/sched_fixture.h"
#include "sc/sv/sched/tests/sched_order_check.h"

namespace orv::sc {
namespace {

using testing::SchedProgram;

std::vector<SCSchedEdgeKind> KindsBetween(const SCSchedBlock& b, const SCInst* from, const SCInst* to) {
  std::vector<SCSchedEdgeKind> out;
  for (const SCSchedEdge& e : b.NodeOf(from)->succs) {
    if (e.node == b.NodeOf(to)) out.push_back(e.kind);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SCSchedGraph, NumbersNodesWithTheTerminatorLast) {
  for (bool withTerminator : {false, true}) {
    SchedProgram p;
    SCInst* a = p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), nullptr}, {1.0f});
    SCInst* m = p.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, p.D(a), 4.0f);
    if (withTerminator) p.TestLanes(p.D(m));
    SCSchedUses uses;
    SCSchedBlock b(p.C(), p.cur, SCSchedMode::kTyped, &uses);
    b.InitHeuristics();
    b.BuildGraph();
    const auto order = testing::BlockOrder(p.cur);
    const auto n = static_cast<int32_t>(order.size());
    for (int32_t k = 0; k < n; ++k) {
      const int32_t expected = withTerminator && k == n - 1 ? n - 1 : k;
      EXPECT_EQ(b.NodeOf(order[static_cast<size_t>(k)])->index, expected) << withTerminator << " " << k;
    }
    if (withTerminator) {
      // Everything else comes before the terminator.
      for (int32_t k = 0; k + 1 < n; ++k)
        EXPECT_TRUE(b.HasEdge(b.NodeOf(order[static_cast<size_t>(k)]), b.NodeOf(order.back()), SCSchedEdgeKind::kOrder));
    }
  }
}

TEST(SCSchedGraph, PhysicalRegistersGiveTrueAntiAndOutputEdges) {
  struct Case {
    const char* name;
    bool readBetween;
    std::vector<SCSchedEdgeKind> firstToSecond;  // the two writes
  };
  const Case cases[] = {
      {"two writes", false, {SCSchedEdgeKind::kOutput}},
      {"a read between", true, {SCSchedEdgeKind::kOutput}},
  };
  for (const Case& c : cases) {
    SchedProgram p;
    SCInst* w1 = p.PhysDef(SCOpcode::s_mov_b32, SCOperandKind::Sgpr, 5);
    SCInst* r = c.readBetween ? p.Scalar(SCOpcode::s_add_i32, p.D(w1), 3) : nullptr;
    SCInst* w2 = p.PhysDef(SCOpcode::s_mov_b32, SCOperandKind::Sgpr, 5, {}, 7);
    SCSchedUses uses;
    SCSchedBlock b(p.C(), p.cur, SCSchedMode::kTyped, &uses);
    b.InitHeuristics();
    b.BuildGraph();
    EXPECT_EQ(KindsBetween(b, w1, w2), c.firstToSecond) << c.name;
    if (r) {
      EXPECT_EQ(KindsBetween(b, w1, r), std::vector<SCSchedEdgeKind>{SCSchedEdgeKind::kTrue}) << c.name;
      EXPECT_EQ(KindsBetween(b, r, w2), std::vector<SCSchedEdgeKind>{SCSchedEdgeKind::kAnti}) << c.name;
    }
  }
}

TEST(SCSchedGraph, VirtualUsesMakeNoTrackerEdgeAndNoneAcrossBlocks) {
  SchedProgram p;
  SCInst* x = p.Vec(SCOpcode::v_mul_f32, {p.D(p.laneFloat), nullptr}, {2.0f});
  SCBlock* second = p.Block(p.main);
  SCBlockAddEdge(p.cur, second);
  p.cur = second;
  SCInst* y = p.Vec(SCOpcode::v_add_f32, {p.D(x), p.D(x)});
  SCInst* z = p.Vec(SCOpcode::v_add_f32, {p.D(y), p.D(x)});
  p.Finish();
  for (SCSchedMode mode : {SCSchedMode::kTyped, SCSchedMode::kChain}) {
    SCSchedUses uses;
    SCSchedBlock b(p.C(), second, mode, &uses);
    if (mode != SCSchedMode::kChain) b.InitHeuristics();
    b.BuildGraph();
    // y reads x from the entry block: no edge at all; z reads y: one true edge.
    EXPECT_TRUE(b.NodeOf(y)->preds.empty());
    EXPECT_EQ(KindsBetween(b, y, z), std::vector<SCSchedEdgeKind>{SCSchedEdgeKind::kTrue});
    EXPECT_EQ(b.NodeOf(z)->preds.size(), 1u);
  }
}

TEST(SCSchedGraph, EdgesAreDeduplicatedAndLinearInTheBlock) {
  // An EXEC writer before many vector instructions, each reading one value
  // twice: one EXEC edge and one true edge per reader.
  SchedProgram p;
  SCInst* exec = p.PhysDef(SCOpcode::s_mov_b64, SCOperandKind::Exec, 0, {}, ~0u);
  constexpr int kReaders = 300;
  std::vector<SCInst*> readers;
  for (int k = 0; k < kReaders; ++k) readers.push_back(p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), p.D(p.laneFloat)}));
  SCSchedUses uses;
  SCSchedBlock b(p.C(), p.cur, SCSchedMode::kTyped, &uses);
  b.InitHeuristics();
  b.BuildGraph();
  for (SCInst* r : readers) {
    EXPECT_EQ(KindsBetween(b, exec, r), std::vector<SCSchedEdgeKind>{SCSchedEdgeKind::kExec});
    EXPECT_EQ(KindsBetween(b, p.laneFloat, r), std::vector<SCSchedEdgeKind>{SCSchedEdgeKind::kTrue});
  }
  // Adding an edge again changes nothing.
  const size_t before = b.NodeOf(exec)->succs.size();
  EXPECT_TRUE(b.AddEdge(b.NodeOf(exec), b.NodeOf(readers[0]), SCSchedEdgeKind::kExec));
  EXPECT_EQ(b.NodeOf(exec)->succs.size(), before);
  EXPECT_LE(b.edgeKeys.size(), static_cast<size_t>(4 * (kReaders + 4)));
}

TEST(SCSchedGraph, AnyRegisterNumberIsTrackedWithoutATableOfThatSize) {
  // Numbers far outside the files (or negative) still order their writers.
  for (int32_t number : {-1, 103, 0x7FFF, INT32_MAX - 1}) {
    SchedProgram p;
    SCInst* w1 = p.PhysDef(SCOpcode::s_mov_b32, SCOperandKind::Sgpr, number);
    SCInst* w2 = p.PhysDef(SCOpcode::s_mov_b32, SCOperandKind::Sgpr, number, {}, 9);
    // A pair at the int32 edge.
    p.PhysDef(SCOpcode::s_mov_b64, SCOperandKind::Sgpr, INT32_MAX)->GetDstOperand(0)->size = 8;
    SCInst* other = p.PhysDef(SCOpcode::s_mov_b32, SCOperandKind::Sgpr, number == 103 ? 5 : 103, {}, 4);
    SCSchedUses uses;
    SCSchedBlock b(p.C(), p.cur, SCSchedMode::kTyped, &uses);
    b.InitHeuristics();
    b.BuildGraph();
    EXPECT_EQ(KindsBetween(b, w1, w2), std::vector<SCSchedEdgeKind>{SCSchedEdgeKind::kOutput}) << number;
    EXPECT_TRUE(KindsBetween(b, w2, other).empty()) << number;
  }
}

TEST(SCSchedGraph, BudgetsFromClientOrTarget) {
  struct Case {
    uint32_t clientVector, clientScalar, targetVector, targetScalar;
    int32_t vector, scalar;
  };
  const Case cases[] = {
      {0, 0, 256, 104, 128, 104},                 // no client budgets: the target, vector capped at 128
      {64, 0, 200, 90, 128, 90},                  // one client budget alone does not count
      {0, 64, 100, 90, 100, 90},
      {64, 40, 256, 104, 64, 40},                 // both: as they are
      {256, 256, 256, 104, 256, 256},             // not capped: the client chose them
      {0xffffffffu, 0xffffffffu, 256, 104, INT32_MAX, INT32_MAX},  // held to int32
  };
  for (const Case& c : cases) {
    SchedProgram p;
    p.words[testing::W::kVectorBudget] = c.clientVector;
    p.words[testing::W::kScalarBudget] = c.clientScalar;
    p.words[testing::kTargetVectorLimitWord] = c.targetVector;
    p.words[testing::kTargetScalarLimitWord] = c.targetScalar;
    SCInstScheduler* s = SCMakeInstScheduler(p.C());
    EXPECT_EQ(s->vectorBudget, c.vector) << c.clientVector << "/" << c.clientScalar;
    EXPECT_EQ(s->scalarBudget, c.scalar) << c.clientVector << "/" << c.clientScalar;
  }
}

TEST(SCSchedGraph, BarriersComeFirstInTheIndexOrder) {
  // A position export and what leads to it are numbered before unrelated work,
  // and loads after the export depend on it.
  SchedProgram p;
  SCInst* alu = p.Vec(SCOpcode::v_mul_f32, {p.D(p.laneFloat), nullptr}, {3.0f});
  SCInst* pos = p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), nullptr}, {1.0f});
  SCInst* e = p.f.New(SCOpcode::exp);
  e->SetDstReg(p.C(), 0, SCOperandKind::ExportPosition, 0, 16);
  e->SetSrcOperand(0, p.D(pos), p.C());
  p.Emit(e);
  SCInst* load = p.Load(p.D(alu), 16);
  SCSchedUses uses;
  SCSchedBlock b(p.C(), p.cur, SCSchedMode::kTyped, &uses);
  b.InitHeuristics();
  b.BuildGraph();
  EXPECT_LT(b.NodeOf(e)->index, b.NodeOf(alu)->index);
  EXPECT_LT(b.NodeOf(pos)->index, b.NodeOf(alu)->index);
  EXPECT_TRUE(b.HasEdge(b.NodeOf(e), b.NodeOf(load), SCSchedEdgeKind::kAnti));
  std::vector<SCSchedNode*> order;
  EXPECT_TRUE(b.TopologicalOrder(&order));
}

}  // namespace
}  // namespace orv::sc
