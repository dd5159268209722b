// The orders: typed picks (bursts, waiting loads, the pressure fallback), the
// height order, trial selection, merges in the final order, and chain mode's
// registers and occupancy guard.
#include <gtest/gtest.h>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/sched/tests/sched_fixture.h"
#include "sc/sv/sched/tests/sched_order_check.h"

namespace orv::sc {
namespace {

using testing::SchedProgram;

std::vector<SCInst*> Insts(const std::vector<SCSchedNode*>& order) {
  std::vector<SCInst*> out;
  for (const SCSchedNode* g : order) out.push_back(g->inst);
  return out;
}

TEST(SCSchedOrders, AluOnlyBlockKeepsItsOrderInTypedMode) {
  SchedProgram p;
  SCOperand* x = p.D(p.laneFloat);
  for (int k = 0; k < 12; ++k) x = p.D(p.Vec(k % 2 ? SCOpcode::v_add_f32 : SCOpcode::v_mul_f32, {x, nullptr}, {1.5f}));
  p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), nullptr}, {2.0f});
  p.Finish();
  const auto before = testing::BlockOrder(p.cur);
  p.Schedule();
  EXPECT_EQ(testing::BlockOrder(p.cur), before);
}

// Ready lists filled by hand: loads in list 3, ALU work in list 6.
struct PickCase {
  const char* name;
  int loads;
  int sinceVectorLoad;
  int32_t scalarPressureBelowBudget;  // the block's scalar pressure is the budget minus this
  std::vector<bool> expectLoads;      // the picks in turn: a load (true) or other work
};

TEST(SCSchedOrders, TypedPicksBurstsWaitingLoadsAndThePressureFallback) {
  const PickCase cases[] = {
      {"two loads wait for a full burst", 2, 10, 100, {false}},
      {"five loads after four placed: four back to back", 5, 4, 100, {true, true, true, true, false}},
      {"too soon after the last load", 5, 3, 100, {false}},
      {"pressure within 8 of the budget: lowest index", 5, 10, 5, {false, false}},
  };
  for (const PickCase& c : cases) {
    SchedProgram p;
    // Two ALU instructions first (lowest indices), then the loads.
    std::vector<SCInst*> alu;
    for (int k = 0; k < 2; ++k) alu.push_back(p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), nullptr}, {1.0f}));
    for (int k = 0; k < c.loads; ++k) p.Load(p.D(p.laneInput), 4 * k);
    SCSchedUses uses;
    SCSchedBlock b(p.C(), p.cur, SCSchedMode::kTyped, &uses);
    b.InitHeuristics();
    b.BuildGraph();
    b.ResetScheduled();
    b.scalarBudget = 104;
    b.vectorBudget = 128;
    b.scalarPressure = b.scalarBudget - c.scalarPressureBelowBudget;
    b.weights->sinceVectorLoad = c.sinceVectorLoad;
    for (SCSchedNode* g : b.nodes) {
      if (g->inst == p.laneInput || g->inst == p.laneFloat) continue;
      b.ready->Insert(g, false);
    }
    for (size_t k = 0; k < c.expectLoads.size(); ++k) {
      SCSchedNode* g = b.PickTyped();
      ASSERT_NE(g, nullptr) << c.name;
      EXPECT_EQ(g->inst->opcode == SCOpcode::buffer_load_dword, c.expectLoads[k]) << c.name << " pick " << k;
      if (c.scalarPressureBelowBudget <= 8) {
        EXPECT_EQ(g->inst, alu[k]) << c.name;
      }
    }
  }
}

TEST(SCSchedOrders, HeightModePlacesTheLongLatencyChainFirst) {
  SchedProgram p;
  std::vector<SCInst*> independent;
  for (int k = 0; k < 4; ++k) independent.push_back(p.Vec(SCOpcode::v_mul_f32, {p.D(p.laneFloat), nullptr}, {3.0f}));
  SCInst* load = p.Load(p.D(p.laneInput), 8);
  SCOperand* x = p.D(load);
  for (int k = 0; k < 3; ++k) x = p.D(p.Vec(SCOpcode::v_add_i32, {x, p.D(p.laneInput)}));
  SCSchedUses uses;
  SCSchedBlock b(p.C(), p.cur, SCSchedMode::kHeight, &uses);
  b.InitHeuristics();
  b.BuildGraph();
  b.ResetScheduled();
  b.ScheduleByHeight();
  const auto order = Insts(b.schedule);
  ASSERT_EQ(order.size(), b.nodes.size());
  const auto at = [&](const SCInst* i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
  for (SCInst* i : independent) EXPECT_LT(at(load), at(i));
}

TEST(SCSchedOrders, AnEqualCostOrderDoesNotReplaceTheBest) {
  // b1, a1, a2 (a1 feeds a2): the height order a1, b1, a2 costs the same as
  // the index order, which therefore stays; alone (height mode) it is taken.
  for (bool heightMode : {false, true}) {
    SchedProgram p;
    SCInst* b1 = p.Vec(SCOpcode::v_mul_f32, {p.D(p.laneFloat), nullptr}, {3.0f});
    SCInst* a1 = p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), nullptr}, {1.0f});
    SCInst* a2 = p.Vec(SCOpcode::v_add_f32, {p.D(a1), nullptr}, {1.0f});
    p.Finish();
    if (heightMode) testing::SetOption(p.C(), Option::HeightScheduling);
    p.Schedule();
    const auto order = testing::BlockOrder(p.cur);
    const auto at = [&](const SCInst* i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
    EXPECT_EQ(at(b1) < at(a1), !heightMode);
    EXPECT_LT(at(a1), at(a2));
  }
}

TEST(SCSchedOrders, AMergeLandsRightBeforeItsFirstUser) {
  SchedProgram p;
  SCInst* lo = p.Vec(SCOpcode::v_mul_f32, {p.D(p.laneFloat), nullptr}, {3.0f});
  SCInst* hi = p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), nullptr}, {1.0f});
  SCInst* merge = p.f.New(SCOpcode::merge);
  merge->SetDstReg(p.C(), 0, SCOperandKind::VirtualVector, NextVirtualRegister(p.C(), SCOperandKind::VirtualVector), 8);
  merge->SetSrcOperand(0, p.D(lo), p.C());
  merge->SetSrcOperand(1, p.D(hi), p.C());
  p.Emit(merge);
  std::vector<SCInst*> between;
  for (int k = 0; k < 3; ++k) between.push_back(p.Vec(SCOpcode::v_mul_f32, {p.D(p.laneFloat), nullptr}, {5.0f}));
  SCInst* user = p.f.New(SCOpcode::v_add_f32);
  user->SetDstRegAutoSize(p.C(), 0, SCOperandKind::VirtualVector, NextVirtualRegister(p.C(), SCOperandKind::VirtualVector));
  user->SetSrcOperandPart(0, p.D(merge), 4, 4, p.C());
  user->SetSrcFloat(1, 1.0f, p.C());
  p.Emit(user);
  SCSchedUses uses;
  SCSchedBlock b(p.C(), p.cur, SCSchedMode::kTyped, &uses);
  b.InitHeuristics();
  b.BuildGraph();
  b.ResetScheduled();
  b.ScheduleInIndexOrder();
  std::vector<SCSchedNode*> final;
  SCInstScheduler::FinalOrder(b.schedule, &final);
  const auto order = Insts(final);
  ASSERT_EQ(order.size(), b.nodes.size());
  const auto at = [&](const SCInst* i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
  EXPECT_EQ(at(merge) + 1, at(user));
  for (SCInst* i : between) EXPECT_LT(at(i), at(merge));
  EXPECT_TRUE(b.IsValidOrder(final));
}

// Chain mode on one block: chains, renaming and the register-aware order.
struct ChainBlock {
  SchedProgram p;
  SCSchedUses uses;
  std::unique_ptr<SCSchedBlock> b;
  void Build() {
    b = std::make_unique<SCSchedBlock>(p.C(), p.cur, SCSchedMode::kChain, &uses);
    b->BuildGraph();
  }
};

TEST(SCSchedOrders, ChainModeGivesOneNodeWebsNoRegister) {
  // One value read by several leaves: one leaf continues its chain, the
  // others start chains of their own that end at once.
  ChainBlock c;
  SCInst* v = c.p.Vec(SCOpcode::v_add_f32, {c.p.D(c.p.laneFloat), nullptr}, {1.0f});
  for (int k = 0; k < 4; ++k) c.p.Vec(SCOpcode::v_mul_f32, {c.p.D(v), nullptr}, {static_cast<float>(k)});
  c.Build();
  ASSERT_TRUE(c.b->ChainSchedule());
  int single = 0;
  for (const auto& chain : c.b->chains) {
    if (chain.size() != 1) continue;
    ++single;
    EXPECT_EQ(chain[0]->reg, -1);
  }
  EXPECT_GE(single, 3);
  EXPECT_TRUE(c.b->IsValidOrder(c.b->schedule));
}

TEST(SCSchedOrders, ChainModeKeepsPhysicalNumbersAndPacksVirtualWebsAroundThem) {
  ChainBlock c;
  SCInst* w = c.p.PhysDef(SCOpcode::v_mov_b32, SCOperandKind::Vgpr, 5);
  SCInst* r = c.p.Vec(SCOpcode::v_add_f32, {c.p.D(w), nullptr}, {1.0f});
  SCOperand* x = c.p.D(r);
  for (int k = 0; k < 3; ++k) x = c.p.D(c.p.Vec(SCOpcode::v_mul_f32, {x, c.p.D(c.p.laneFloat)}));
  c.Build();
  ASSERT_TRUE(c.b->ChainSchedule());
  EXPECT_EQ(c.b->NodeOf(w)->reg, 5);
  EXPECT_GE(c.b->vectorRegisters, 6);
  // The virtual chains take colours below 5 where they are free.
  EXPECT_GE(c.b->NodeOf(r)->reg, 0);
  EXPECT_NE(c.b->NodeOf(r)->reg, 5);
}

TEST(SCSchedOrders, ChainModeHeightsReadFinishedSuccessors) {
  // A straight chain of five: the renaming's height of the first is 4, not
  // the 1 a walk in block order (successors not done yet) would give.
  ChainBlock c;
  std::vector<SCInst*> line{c.p.Vec(SCOpcode::v_add_f32, {c.p.D(c.p.laneFloat), nullptr}, {1.0f})};
  for (int k = 0; k < 4; ++k) line.push_back(c.p.Vec(SCOpcode::v_mul_f32, {c.p.D(line.back()), nullptr}, {2.0f}));
  c.Build();
  ASSERT_TRUE(c.b->ChainSchedule());
  for (size_t k = 0; k < line.size(); ++k) EXPECT_EQ(c.b->NodeOf(line[k])->depth, static_cast<int32_t>(4 - k)) << k;
}

TEST(SCSchedOrders, ChainModeStalledListGivesTheHeadsChainANewRegister) {
  // Two chains forced onto one register while both are live: the ready list
  // stalls until the head's chain gets a fresh register.
  ChainBlock c;
  SCInst* a1 = c.p.Vec(SCOpcode::v_mul_f32, {c.p.D(c.p.laneFloat), nullptr}, {2.0f});
  SCInst* b1 = c.p.Vec(SCOpcode::v_mul_f32, {c.p.D(c.p.laneFloat), nullptr}, {3.0f});
  SCInst* a2 = c.p.Vec(SCOpcode::v_add_f32, {c.p.D(a1), c.p.D(b1)});
  SCInst* b2 = c.p.Vec(SCOpcode::v_sub_f32, {c.p.D(b1), c.p.D(a1)});
  c.p.Vec(SCOpcode::v_add_f32, {c.p.D(a2), c.p.D(b2)});
  c.Build();
  SCSchedBlock& b = *c.b;
  b.BuildReachability();
  b.FormChains();
  b.RenameRegisters();
  const int32_t counted = b.vectorRegisters;
  for (auto& chain : b.chains) {
    for (size_t k = 0; k + 1 < chain.size(); ++k) {
      if (chain[k]->chain >= 0 && chain[k]->reg >= 0) chain[k]->reg = 0;
    }
  }
  b.vectorRegisters = 1;
  ASSERT_TRUE(b.ScheduleWithRegisters());
  EXPECT_TRUE(b.IsValidOrder(b.schedule));
  EXPECT_GT(b.vectorRegisters, 1);
  EXPECT_GE(counted, 2);
}

TEST(SCSchedOrders, ChainModeRefusesChainEdgesThatCloseACycle) {
  // A mask feeds an EXEC write W and a select V at the head of a long chain.
  // Chain heights ignore EXEC edges, so W looks shorter than V and is
  // preferred although W reaches V through EXEC: the chain edge V -> W would
  // close a cycle whose nodes never become ready.
  ChainBlock c;
  SCInst* mask = c.p.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, c.p.D(c.p.laneFloat), 8.0f);
  SCInst* w = c.p.f.New(SCOpcode::s_mov_b64);
  w->SetDstReg(c.p.C(), 0, SCOperandKind::Exec, 0, 8);
  w->SetSrcOperand(0, c.p.D(mask), c.p.C());
  c.p.Emit(w);
  SCInst* v = c.p.f.Def(SCOperandKind::VirtualVector, SCOpcode::v_cndmask_b32);
  v->SetSrcOperand(0, c.p.D(mask), c.p.C());
  v->SetSrcOperand(1, c.p.D(c.p.laneFloat), c.p.C());
  v->SetSrcOperand(2, c.p.D(c.p.laneInput), c.p.C());
  c.p.Emit(v);
  SCOperand* x = c.p.D(v);
  for (int k = 0; k < 4; ++k) x = c.p.D(c.p.Vec(SCOpcode::v_add_f32, {x, nullptr}, {1.0f}));
  c.Build();
  ASSERT_TRUE(c.b->HasEdge(c.b->NodeOf(w), c.b->NodeOf(v), SCSchedEdgeKind::kExec));
  ASSERT_TRUE(c.b->ChainSchedule());
  EXPECT_GT(c.b->refusedChainEdges, 0);
  EXPECT_FALSE(c.b->HasEdge(c.b->NodeOf(v), c.b->NodeOf(w), SCSchedEdgeKind::kChain));
  std::vector<SCSchedNode*> order;
  EXPECT_TRUE(c.b->TopologicalOrder(&order));
  EXPECT_TRUE(c.b->IsValidOrder(c.b->schedule));
}

TEST(SCSchedOrders, ChainModeKeepsTheBlockOrderWhenItNeedsFewerRegisters) {
  // The block interleaves definitions and uses; an order that defines all
  // first needs more registers and loses to it.
  ChainBlock c;
  std::vector<SCInst*> defs, usesOf;
  for (int k = 0; k < 8; ++k) {
    defs.push_back(c.p.Vec(SCOpcode::v_mul_f32, {c.p.D(c.p.laneFloat), nullptr}, {static_cast<float>(k)}));
    usesOf.push_back(c.p.Vec(SCOpcode::v_add_f32, {c.p.D(defs.back()), c.p.D(defs.back())}));
  }
  c.Build();
  SCSchedBlock& b = *c.b;
  b.schedule.clear();
  for (SCInst* i : {c.p.laneInput, c.p.laneFloat}) b.schedule.push_back(b.NodeOf(i));
  for (SCInst* i : defs) b.schedule.push_back(b.NodeOf(i));
  for (SCInst* i : usesOf) b.schedule.push_back(b.NodeOf(i));
  EXPECT_GT(SCSchedBlock::CountRegisters(b.schedule, true), SCSchedBlock::CountRegisters(b.nodes, true));
  b.KeepBetterOccupancy();
  EXPECT_EQ(b.schedule, b.nodes);
}

}  // namespace
}  // namespace orv::sc
