// The product's scalar pass order runs the scheduler in its slot through the
// target's factory, and keeps it in the compiler.
#include <gtest/gtest.h>

#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/sv_backend_driver.h"
#include "sc/sv/sched/tests/sched_fixture.h"
#include "sc/sv/sched/tests/sched_order_check.h"

namespace orv::sc::testing {
namespace {

TEST(ProductScalarPasses, SchedulerSlotRunsTheTargetsScheduler) {
  const DriverConfig config = ProductDriverConfig();
  const SCBackEndPasses& p = config.scalar.passes;
  ASSERT_TRUE(p.scheduler);
  // b1, a1, a2 (a1 feeds a2): height mode puts a1 first.
  SchedProgram f;
  SCInst* b1 = f.Vec(SCOpcode::v_mul_f32, {f.D(f.laneFloat), nullptr}, {3.0f});
  SCInst* a1 = f.Vec(SCOpcode::v_add_f32, {f.D(f.laneFloat), nullptr}, {1.0f});
  f.Vec(SCOpcode::v_add_f32, {f.D(a1), nullptr}, {1.0f});
  f.Finish();
  SetOption(f.C(), Option::HeightScheduling);
  SCBackEndContext context;
  context.compiler = f.C();
  context.cfg = f.cfg;
  EXPECT_EQ(f.C()->scTargetInfo->NewScheduler(), nullptr);  // no maker before the slot ran
  EXPECT_TRUE(p.scheduler(context));
  EXPECT_NE(f.C()->scScheduler, nullptr);
  const auto order = BlockOrder(f.cur);
  EXPECT_LT(std::find(order.begin(), order.end(), a1), std::find(order.begin(), order.end(), b1));
  // Without a target there is nothing to run.
  f.C()->scTargetInfo = nullptr;
  EXPECT_FALSE(p.scheduler(context));
}

}  // namespace
}  // namespace orv::sc::testing
