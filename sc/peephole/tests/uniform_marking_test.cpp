// Uniform marking: what depends on lane inputs or runs under a thread-bit
// branch is varying; everything else gets the uniform flag.
#include <gtest/gtest.h>

#include "sc/peephole/tests/equivalence.h"

namespace orv::sc::testing {
namespace {

bool Uniform(const SCInst* i) { return i->flags & kSCInstUniform; }

TEST(PeepholeUniform, LaneValuesAndThreadBitRegionsAreVarying) {
  PeepholeRig r;
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* k = r.Op(SCOpcode::v_mov_b32, {nullptr}, {7});
  SCInst* y = r.Op(SCOpcode::v_add_i32, {x, r.D(k)});
  SCInst* s = r.Op(SCOpcode::s_add_i32, {nullptr, nullptr}, {1, 2}, SCOperandKind::VirtualScalar);
  SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f);
  SCInst *inThen = nullptr, *inElse = nullptr;
  r.b.IfElse(r.D(mask), [&] { inThen = r.Op(SCOpcode::v_mov_b32, {nullptr}, {1}); },
             [&] { inElse = r.Op(SCOpcode::v_mov_b32, {nullptr}, {2}); });
  SCInst* after = r.Op(SCOpcode::v_mov_b32, {nullptr}, {3});
  r.b.Export(0, {r.D(y), r.D(inThen), r.D(inElse), r.D(after)});
  r.b.Finish();
  r.TableOf(nullptr, 0);
  r.Run();
  EXPECT_TRUE(r.problems.empty());
  EXPECT_FALSE(Uniform(r.b.laneInput));
  EXPECT_FALSE(Uniform(y));
  EXPECT_FALSE(Uniform(mask));
  EXPECT_TRUE(Uniform(k));
  EXPECT_TRUE(Uniform(s));
  // Blocks inside the branch's region run under part of the wave.
  EXPECT_FALSE(Uniform(inThen));
  EXPECT_FALSE(Uniform(inElse));
  EXPECT_TRUE(Uniform(after));
}

// Random straight programs over the lane input and constants: every
// instruction marked uniform has one value in all lanes.
TEST(PeepholeUniform, MarkedValuesAreTheSameInEveryLane) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    PeepholeRig r;
    std::mt19937 rng(seed);
    std::vector<SCOperand*> values = {r.D(r.b.laneInput)};
    std::vector<SCInst*> insts;
    constexpr SCOpcode kOps[] = {SCOpcode::v_add_i32, SCOpcode::v_xor_b32, SCOpcode::v_and_b32,
                                 SCOpcode::v_mul_lo_u32};
    for (int i = 0; i < 30; ++i) {
      SCOperand* a = values[rng() % values.size()];
      SCInst* inst = rng() % 3 == 0 ? r.Op(SCOpcode::v_mov_b32, {nullptr}, {static_cast<uint32_t>(rng())})
                                    : r.Op(kOps[rng() % 4], {a, nullptr}, {static_cast<uint32_t>(rng() % 5)});
      if (rng() % 2 && values.size() > 1) inst->SetSrcOperand(1, values[rng() % values.size()], r.c);
      values.push_back(r.D(inst));
      insts.push_back(inst);
    }
    r.b.Export(0, {values.back()});
    r.b.Finish();
    r.TableOf(nullptr, 0);
    r.Run();
    SCInterpreter interp = r.b.Run();
    ASSERT_EQ(interp.Error(), "");
    for (SCInst* inst : insts) {
      if (!Uniform(inst)) continue;
      for (int l = 1; l < kWaveLanes; ++l) {
        EXPECT_EQ(interp.ValueOf(r.D(inst), l), interp.ValueOf(r.D(inst), 0)) << SCListInst(inst);
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
