// Random programs scheduled in every mode, with random budgets, client modes
// and parameters: every block's new order is a permutation keeping the
// dependences recomputed from the operands, the program check passes, and
// the program interprets to the same exports.
#include <gtest/gtest.h>

#include <random>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/sched/tests/sched_fixture.h"
#include "sc/sv/sched/tests/sched_order_check.h"

namespace orv::sc {
namespace {

using testing::SchedProgram;

// Builds seeded random programs, schedules them and compares what the interpreter exports before
// and after. Generator appends random instructions whose results become operands of later ones,
// BuildRandom joins such runs into a program with an optional if/else, and kSettings lists the
// ways to schedule it. Two further tests build small fixed control flow and check which block an
// instruction ends up in, and the last one stresses chain mode with one large block. Client words,
// options and the before-state must be settled ahead of Schedule, because it reorders the program
// itself.
struct Generator {
  SchedProgram& p;
  std::mt19937& rng;
  int nextExport = 0;

  // Gives 0 to n - 1. n must be positive, since zero would divide by zero, so callers check that a
  // list has entries before they pass its size.
  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  // A straight run of instructions over the values of `vec` and `sca`,
  // adding what it defines.
  void Run(int count, std::vector<SCOperand*>* vec, std::vector<SCOperand*>* sca) {
    static constexpr SCOpcode kVectorOps[] = {SCOpcode::v_add_f32, SCOpcode::v_mul_f32, SCOpcode::v_sub_f32,
                                              SCOpcode::v_add_i32, SCOpcode::v_xor_b32, SCOpcode::v_max_i32};
    for (int k = 0; k < count; ++k) {
      // Reads the size at each call, so a value pushed in one round can be an operand in the next.
      // `vec` must hold at least one value on entry.
      auto anyVec = [&] { return (*vec)[static_cast<size_t>(Pick(static_cast<int>(vec->size())))]; };
      switch (Pick(8)) {
        case 0:
          vec->push_back(p.D(p.Load(anyVec(), 4 * Pick(16))));
          break;
        case 1:
          sca->push_back(p.D(p.ScalarLoad(static_cast<uint32_t>(Pick(64)))));
          break;
        case 2: {
          // With no scalar value yet, the instruction becomes a move of the immediate alone, which
          // needs no operand and gives later rounds something to read.
          SCOperand* s = sca->empty() ? nullptr : (*sca)[static_cast<size_t>(Pick(static_cast<int>(sca->size())))];
          const SCOpcode op = !s ? SCOpcode::s_mov_b32 : Pick(2) ? SCOpcode::s_add_i32 : SCOpcode::s_xor_b32;
          sca->push_back(p.D(p.Scalar(op, s, static_cast<uint32_t>(Pick(99)))));
          break;
        }
        case 3: {
          // A physical scalar register written and read: ordering through the tracker.
          SCInst* w = p.PhysDef(SCOpcode::s_mov_b32, SCOperandKind::Sgpr, Pick(3), {}, static_cast<uint32_t>(Pick(50)));
          if (Pick(2)) sca->push_back(p.D(p.Scalar(SCOpcode::s_add_i32, p.D(w), 1)));
          break;
        }
        case 4:
          // One draw in three exports, and only while fewer than eight exports exist; otherwise
          // the case falls through to a vector operation, so each round still emits something.
          if (nextExport < 8 && Pick(3) == 0) {
            p.Export(nextExport++, {anyVec(), anyVec(), anyVec(), anyVec()});
            break;
          }
          [[fallthrough]];
        default:
          vec->push_back(p.D(p.Vec(kVectorOps[Pick(6)], {anyVec(), anyVec()})));
      }
    }
  }
};

struct Setting {
  const char* name;
  Option option;  // Scheduler means no extra option
  // Goes into the scheduling mode word unchanged; 0 leaves that word as the fixture made it.
  uint32_t clientMode;
  bool clientParameters;
  // Draws both budgets from 4 to 23. Both have to be nonzero, because one client budget alone does
  // not count.
  bool smallBudgets;
};

// Height and chain order are each reached twice, once by compiler option and once by client mode
// word, so both ways of choosing them are covered.
constexpr Setting kSettings[] = {
    {"typed", Option::Scheduler, 0, false, false},
    {"typed, small budgets", Option::Scheduler, 0, false, true},
    {"typed, client parameters", Option::Scheduler, 0, true, false},
    {"height", Option::HeightScheduling, 0, false, false},
    {"height by client mode", Option::Scheduler, 3, false, true},
    {"chain", Option::ReorderBlockInstructions, 0, false, false},
    {"chain by client mode", Option::Scheduler, 2, false, true},
};

void BuildRandom(SchedProgram& p, std::mt19937& rng, int size) {
  Generator g{p, rng};
  // Two lane values from the builder seed the list, so it is never empty and indices 0 and 1 are
  // valid in the final export.
  std::vector<SCOperand*> vec{p.D(p.laneInput), p.D(p.laneFloat)};
  std::vector<SCOperand*> sca;
  g.Run(size, &vec, &sca);
  if (g.Pick(2)) {
    SCInst* m = p.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, p.D(p.laneFloat), 20.0f);
    p.IfElse(
        p.D(m),
        [&] {
          // The arm works on copies: what it defines does not reach the code after the join, so
          // the outer lists must not offer it there. Export numbers still come from the shared
          // generator and stay distinct.
          std::vector<SCOperand*> inner = vec, innerS = sca;
          g.Run(size / 2, &inner, &innerS);
          p.Export(g.nextExport++, {inner.back(), inner.back(), inner.back(), inner.back()});
        },
        [&] {
          std::vector<SCOperand*> inner = vec, innerS = sca;
          g.Run(size / 3, &inner, &innerS);
        });
  }
  g.Run(size / 2, &vec, &sca);
  // Reads the newest value, one from the middle and the two oldest, so some values stay live
  // across the whole program while the scheduler moves work around them.
  p.Export(g.nextExport++, {vec.back(), vec[vec.size() / 2], vec[1], vec[0]});
  p.Finish();
}

TEST(SCSchedEquivalence, RandomProgramsKeepDependencesAndResults) {
  for (const Setting& s : kSettings) {
    int changed = 0;
    for (uint32_t seed = 0; seed < 12; ++seed) {
      // The seed does not depend on the setting, and the program is built before any setting draws
      // numbers, so each setting schedules the same twelve programs. Sizes run from 6 to 65.
      std::mt19937 rng(seed * 7919 + 13);
      SchedProgram p;
      const int size = 6 + static_cast<int>(rng() % 60);
      BuildRandom(p, rng, size);
      if (s.option != Option::Scheduler) testing::SetOption(p.C(), s.option);
      p.words[testing::W::kSchedulingMode] = s.clientMode;
      if (s.clientParameters) {
        // Fills six consecutive parameter words with values from 1 to 40, none of them zero.
        for (uint32_t k = 0; k < 6; ++k) p.words[testing::W::kSchedulerParameters + k] = 1 + rng() % 40;
      }
      if (s.smallBudgets) {
        p.words[testing::W::kVectorBudget] = 4 + rng() % 20;
        p.words[testing::W::kScalarBudget] = 4 + rng() % 20;
      }
      // Has to run before Schedule, since afterwards the original order is gone. An error here
      // means the generated program is itself invalid, so the test stops instead of blaming the
      // scheduler.
      const testing::SCInterpreter before = p.Run();
      ASSERT_TRUE(before.Error().empty()) << before.Error();
      // Holds pointers to blocks and instructions, not copies; the later comparison works because
      // scheduling moves the same instruction objects.
      const auto order = testing::ProgramOrder(p.cfg);
      p.Schedule();
      // Counts programs, not blocks: one moved instruction anywhere adds 1, so the largest total
      // is 12 per setting.
      changed += testing::ProgramOrder(p.cfg) != order ? 1 : 0;
      EXPECT_TRUE(testing::ProgramRespects(order, p.cfg)) << s.name << " seed " << seed;
      const testing::SCInterpreter after = p.Run();
      EXPECT_TRUE(after.Error().empty()) << s.name << " seed " << seed << ": " << after.Error();
      EXPECT_TRUE(before.Exports() == after.Exports()) << s.name << " seed " << seed;
    }
    // The check means something only when orders move.
    EXPECT_GT(changed, 0) << s.name;
  }
}

TEST(SCSchedEquivalence, ExtremeClientWordsGiveAPlainSchedule) {
  struct Case {
    uint32_t vectorBudget, scalarBudget, parameter;
  };
  // The words include 0xffffffff, the smallest nonzero value, and 0x80000000, the first that no
  // longer fits int32. Both budgets are nonzero in each case, so they are taken as client budgets
  // and do not fall back to the target's limits.
  const Case cases[] = {{0xffffffffu, 0xffffffffu, 0xffffffffu}, {1, 1, 1}, {0x80000000u, 3, 0x7fffffffu}};
  for (const Case& c : cases) {
    // 77 is a mode value that no setting above uses; the schedule must still be valid and keep the
    // exports.
    for (uint32_t mode : {0u, 2u, 3u, 77u}) {
      std::mt19937 rng(mode + c.scalarBudget);
      SchedProgram p;
      BuildRandom(p, rng, 40);
      p.words[testing::W::kVectorBudget] = c.vectorBudget;
      p.words[testing::W::kScalarBudget] = c.scalarBudget;
      p.words[testing::W::kSchedulingMode] = mode;
      for (uint32_t k = 0; k < 6; ++k) p.words[testing::W::kSchedulerParameters + k] = c.parameter;
      const testing::SCInterpreter before = p.Run();
      const auto order = testing::ProgramOrder(p.cfg);
      p.Schedule();
      EXPECT_TRUE(testing::ProgramRespects(order, p.cfg)) << mode;
      EXPECT_TRUE(before.Exports() == p.Run().Exports()) << mode;
    }
  }
}

TEST(SCSchedEquivalence, VertexShaderEntryWorkMovesOnlyIntoAPlainSuccessor) {
  struct Case {
    const char* name;
    bool loopFirst;
  };
  for (const Case& c : {Case{"into the block after the entry", false}, Case{"not into a loop header", true}}) {
    SchedProgram p(kSCStageVertex);
    SCBlock* entry = p.cur;
    std::vector<SCOperand*> carried{p.D(p.laneFloat)};
    // Puts an empty block between the entry and the loop, so the entry's successor is no loop
    // header. Without it the loop follows the entry directly.
    if (!c.loopFirst) {
      SCBlock* next = p.Block(p.main);
      SCBlockAddEdge(p.cur, next);
      p.cur = next;
    }
    // The body replaces carried[0], so each pass adds 1.5 to the value of the pass before and the
    // export depends on the loop.
    p.CountedLoop(3, &carried, [&] { carried[0] = p.D(p.Vec(SCOpcode::v_add_f32, {carried[0], nullptr}, {1.5f})); });
    p.Export(0, {carried[0], carried[0], carried[0], carried[0]});
    p.Finish();
    const testing::SCInterpreter before = p.Run();
    ASSERT_TRUE(before.Error().empty()) << before.Error();
    const auto order = testing::ProgramOrder(p.cfg);
    p.Schedule();
    std::string problem;
    // Validates the program directly instead of calling ProgramRespects, which wants each block to
    // keep its own instructions and would reject a conversion that moved to the next block.
    EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << c.name << ": " << problem;
    const testing::SCInterpreter after = p.Run();
    EXPECT_TRUE(after.Error().empty()) << c.name << ": " << after.Error();
    EXPECT_TRUE(before.Exports() == after.Exports()) << c.name;
    // The input stays; the conversion moves only when the successor is plain.
    EXPECT_EQ(p.laneInput->block, entry) << c.name;
    // Compares two truth values: the conversion must still be in the entry when the loop comes
    // first, and must have left it when the plain block does.
    EXPECT_EQ(p.laneFloat->block == entry, c.loopFirst) << c.name;
  }
}

TEST(SCSchedEquivalence, VertexStageExitWorkMovesOnlyFromAlwaysTakenEdges) {
  // The exit's work (up to a fence) joins its only predecessor when that
  // block always goes on to the exit; not when the predecessor branches.
  // A domain shader: a vertex-type stage without the entry move.
  for (bool branches : {false, true}) {
    SchedProgram p(kSCStageDomain);
    SCBlock* pred = p.cur;
    SCBlock* exit = p.Block(p.main);
    SCBlockAddEdge(pred, exit);
    // A second successor means that pred no longer always reaches the exit, so work moved up would
    // also run on the way to `other`.
    if (branches) {
      SCBlock* other = p.Block(p.main);
      SCBlockAddEdge(pred, other);
    }
    p.cur = exit;
    SCInst* work = p.Vec(SCOpcode::v_add_f32, {p.D(p.laneFloat), nullptr}, {1.0f});
    SCInst* fence = p.Emit(p.f.New(SCOpcode::fence));
    // Finish is not called here, so the exit and the dominators are set by hand before Schedule.
    p.main->exit = exit;
    p.SetDominators();
    p.Schedule();
    EXPECT_EQ(work->block, branches ? exit : pred) << branches;
    // The fence stays in the exit in both cases, even when the work ahead of it moves up.
    EXPECT_EQ(fence->block, exit);
    std::string problem;
    EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  }
}

TEST(SCSchedEquivalence, ChainModeOnLargeDenseBlocksLosesNoNode) {
  // Wide fan-out makes many chain-order candidates whose heights go stale.
  for (uint32_t seed = 0; seed < 4; ++seed) {
    std::mt19937 rng(seed);
    SchedProgram p;
    testing::SetOption(p.C(), Option::ReorderBlockInstructions);
    std::vector<SCOperand*> vec{p.D(p.laneInput), p.D(p.laneFloat)};
    for (int k = 0; k < 600; ++k) {
      // Picks one of the newest six values, or fewer while the list is short: with two values the
      // index is 1 or 0, so it cannot underflow. This operand makes long dependence chains, while
      // `b` may be any earlier value and spreads the fan-out.
      SCOperand* a = vec[vec.size() - 1 - rng() % std::min<size_t>(vec.size(), 6)];
      SCOperand* b = vec[rng() % vec.size()];
      vec.push_back(p.D(p.Vec(k % 3 ? SCOpcode::v_add_i32 : SCOpcode::v_xor_b32, {a, b})));
    }
    // The list holds 602 values by now, the two seeds and 600 results, so index 300 exists.
    p.Export(0, {vec.back(), vec[300], vec[5], vec[0]});
    p.Finish();
    const testing::SCInterpreter before = p.Run();
    const auto order = testing::ProgramOrder(p.cfg);
    p.Schedule();
    EXPECT_TRUE(testing::ProgramRespects(order, p.cfg)) << seed;
    EXPECT_TRUE(before.Exports() == p.Run().Exports()) << seed;
  }
}

}  // namespace
}  // namespace orv::sc
