// Loop replication keeps what a program computes: hand-built and random
// counted loops (divergent and uniform ifs, inner loops, continues, breaks,
// rounding modes) export the same values in the interpreter before and after
// Unroll (one to three copies, or fully) and after merging every block with
// its next; the program check holds after each edit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_random_program.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

struct Shape {
  int32_t trips;
  int32_t copies;
  bool full;
};

// Copies and trip counts as the induction-variable pass pairs them: the
// trip count a multiple of copies + 1, full when they are equal.
constexpr Shape kShapes[] = {{6, 1, false}, {6, 2, false}, {8, 3, false}, {2, 1, true},
                             {3, 2, true},  {4, 3, true},  {1, 0, true}};

// Runs, replicates `loop`, runs again, merges, runs again; every run must
// succeed and export what the first did.
void ExpectSameAfterEdits(ProgramBuilder& p, ProgramBuilder::Loop& loop, const Shape& s, const std::string& what,
                          uint32_t* unrolledCount = nullptr) {
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << what << ": " << problem << "\n" << SCListProgram(p.cfg);
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "") << what << "\n" << SCListProgram(p.cfg);
  ASSERT_FALSE(before.Exports().empty()) << what;

  loop.trip.tripCount = s.trips;
  loop.loop->passData = &loop.trip;
  SCUnroller unroller(p.f.C(), p.cfg);
  if (loop.exit->PredCount() > 1) {
    // A loop that breaks is refused and left as it was.
    const std::string listing = SCListProgram(p.cfg);
    EXPECT_FALSE(unroller.Unroll(loop.loop, s.copies, s.full)) << what;
    EXPECT_EQ(SCListProgram(p.cfg), listing) << what;
    return;
  }
  ASSERT_TRUE(unroller.Unroll(loop.loop, s.copies, s.full)) << what;
  if (unrolledCount) ++*unrolledCount;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << what << " unrolled: " << problem << "\n" << SCListProgram(p.cfg);
  const SCInterpreter unrolled = p.Run();
  ASSERT_EQ(unrolled.Error(), "") << what << " unrolled\n" << SCListProgram(p.cfg);
  EXPECT_TRUE(unrolled.Exports() == before.Exports()) << what << " unrolled\n" << SCListProgram(p.cfg);
  if (!s.full && s.copies > 0) {
    EXPECT_EQ(unrolled.RunsOf(loop.header), static_cast<uint32_t>(s.trips / (s.copies + 1) + 1)) << what;
  }

  for (DListNode* n = p.cfg->blocks.head.next; n != p.cfg->blocks.End(); n = n->next) {
    while (SCBlockMergeWithNext(static_cast<SCBlock*>(n))) {
    }
  }
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << what << " merged: " << problem << "\n" << SCListProgram(p.cfg);
  const SCInterpreter merged = p.Run();
  ASSERT_EQ(merged.Error(), "") << what << " merged\n" << SCListProgram(p.cfg);
  EXPECT_TRUE(merged.Exports() == before.Exports()) << what << " merged";
}

TEST(SCUnrollEquivalence, HandBuiltLoops) {
  for (const Shape& s : kShapes) {
    const std::string what = std::to_string(s.trips) + " trips, " + std::to_string(s.copies) + " copies" +
                             (s.full ? ", full" : "");
    // A loop carrying three values through a divergent if/else and a
    // continue, with a value from before the loop and one rounding mode
    // that is not the default.
    ProgramBuilder p;
    SCOperand* lane = ProgramBuilder::D(p.laneFloat);
    SCInst* third = p.Vec(O::v_mul_f32, {lane, nullptr}, {1.0f / 3.0f});
    SCInst* high = p.LaneMask(O::v_cmp_f32, SCCondition::Gt, lane, 40.0f);
    std::vector<SCOperand*> carried{lane, ProgramBuilder::D(third), lane};
    ProgramBuilder::Loop loop = p.CountedLoop(s.trips, &carried, [&] {
      auto* up = static_cast<SCInstVectorAlu*>(p.Vec(O::v_add_f32, {carried[1], nullptr}, {0.1f}));
      up->roundMode = 2;
      carried[1] = ProgramBuilder::D(up);
      SCInst* odd = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, carried[0], 30.0f);
      SCOperand *a = nullptr, *b = nullptr;
      p.IfElse(
          ProgramBuilder::D(odd), [&] { a = ProgramBuilder::D(p.Vec(O::v_mul_f32, {carried[0], nullptr}, {1.5f})); },
          [&] { b = ProgramBuilder::D(p.Vec(O::v_sub_f32, {carried[0], ProgramBuilder::D(third)})); });
      carried[0] = ProgramBuilder::D(p.Phi(p.lastJoin, {a, b}));
      p.LeaveIf(ProgramBuilder::D(high), &carried, false, [&] {
        carried[2] = ProgramBuilder::D(p.Vec(O::v_mad_f32, {carried[2], carried[1], nullptr}, {2.0f}));
      });
      carried[2] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[2], carried[0]}));
    });
    p.Export(0, carried);
    p.Finish();
    ExpectSameAfterEdits(p, loop, s, what);
  }
}

TEST(SCUnrollEquivalence, InnerLoopWithBreakCopiedWithTheBody) {
  for (const Shape& s : kShapes) {
    ProgramBuilder p;
    SCOperand* lane = ProgramBuilder::D(p.laneFloat);
    std::vector<SCOperand*> carried{lane};
    ProgramBuilder::Loop inner;
    ProgramBuilder::Loop outer = p.CountedLoop(s.trips, &carried, [&] {
      inner = p.CountedLoop(5, &carried, [&] {
        carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {3.0f}));
        SCInst* big = p.LaneMask(O::v_cmp_f32, SCCondition::Gt, carried[0], 50.0f);
        p.LeaveIf(ProgramBuilder::D(big), &carried, true, [] {});
      });
      carried[0] = ProgramBuilder::D(p.Vec(O::v_mul_f32, {carried[0], nullptr}, {0.75f}));
    });
    p.Export(0, carried);
    p.Finish();
    // The inner loop breaks: it is refused, with nothing changed.
    inner.trip.tripCount = 5;
    inner.loop->passData = &inner.trip;
    const std::string listing = SCListProgram(p.cfg);
    EXPECT_FALSE(SCUnroller(p.f.C(), p.cfg).Unroll(inner.loop, 4, true));
    EXPECT_EQ(SCListProgram(p.cfg), listing);
    ExpectSameAfterEdits(p, outer, s, "inner loop, " + std::to_string(s.trips) + " trips");
  }
}

// A random loop body: arithmetic on the carried values with random rounding
// modes, divergent and uniform ifs with joins, inner loops, continues and
// breaks.
struct RandomBody : RandomChoices {
  void Arithmetic() {
    static constexpr O kOps[] = {O::v_add_f32, O::v_sub_f32, O::v_mul_f32, O::v_mad_f32,
                                 O::v_fma_f32, O::v_max_f32, O::v_min_f32};
    const O op = kOps[Pick(std::size(kOps))];
    const uint32_t j = Pick(static_cast<uint32_t>(carried.size()));
    const bool three = op == O::v_mad_f32 || op == O::v_fma_f32;
    std::vector<SCOperand*> srcs{carried[j], Pick(3) ? Any() : nullptr};
    if (three) srcs.push_back(Pick(2) ? Any() : nullptr);
    auto* inst = static_cast<SCInstVectorAlu*>(p.Vec(op, srcs, {Imm(), Imm()}));
    inst->roundMode = static_cast<int32_t>(1 + Pick(4));
    inst->denormMode = static_cast<int32_t>(Pick(4));
    inst->negBits = static_cast<uint8_t>(Pick(8) == 0 ? 1 : 0);
    carried[j] = ProgramBuilder::D(inst);
  }

  // Statement kinds: arithmetic, a divergent or a uniform if/else, an inner
  // counted loop, and (at a loop's top level) a continue or a break.
  enum Kind : uint32_t { kArith, kArith2, kIf, kUniformIf, kInnerLoop, kContinue, kBreak };

  void Statements(int depth, bool top) {
    const uint32_t n = 1 + Pick(3);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t kind = depth > 0 ? Pick(top ? kBreak + 1 : kContinue) : kArith;
      if (kind <= kArith2) {
        Arithmetic();
      } else if (kind <= kUniformIf) {
        const std::vector<SCOperand*> before = carried;
        std::vector<SCOperand*> thenValues;
        const auto thenBody = [&] {
          Statements(depth - 1, false);
          thenValues = carried;
        };
        const auto elseBody = [&] {
          carried = before;
          Statements(depth - 1, false);
        };
        if (kind == kIf) {
          p.IfElse(Mask(), thenBody, elseBody);
        } else {
          p.IfElseUniform(Any(), SCCondition::Gt, Imm() * 8.0f, thenBody, elseBody);
        }
        SCBlock* join = p.lastJoin;
        for (size_t i = 0; i < carried.size(); ++i) {
          if (thenValues[i] != carried[i]) carried[i] = ProgramBuilder::D(p.Phi(join, {thenValues[i], carried[i]}));
        }
      } else if (kind == kInnerLoop) {
        p.CountedLoop(static_cast<int32_t>(1 + Pick(3)), &carried, [&] { Statements(depth - 1, true); });
      } else {
        p.LeaveIf(Mask(), &carried, kind == kBreak, [&] { Statements(0, false); });
      }
    }
  }
};

TEST(SCUnrollEquivalence, RandomLoops) {
  uint32_t unrolled = 0;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    const Shape& s = kShapes[rng() % std::size(kShapes)];
    ProgramBuilder p;
    SCOperand* lane = ProgramBuilder::D(p.laneFloat);
    SCInst* init = p.Vec(O::v_mul_f32, {lane, nullptr}, {0.5f});
    std::vector<SCOperand*> carried{lane, ProgramBuilder::D(init), lane};
    RandomBody body{p, rng, carried};
    ProgramBuilder::Loop loop = p.CountedLoop(s.trips, &carried, [&] { body.Statements(2, true); });
    p.Export(0, carried);
    p.Finish();
    ExpectSameAfterEdits(p, loop, s, "seed " + std::to_string(seed), &unrolled);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Most bodies have no break and are replicated.
  EXPECT_GT(unrolled, 75u);
}

}  // namespace
}  // namespace orv::sc::testing
