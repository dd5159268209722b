// The retry policy alone: rows prepared by InitAttempt, events as the
// compile loop and the assembly step report them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "sc/core/compile_stats.h"
#include "sc/core/compiler.h"
#include "sc/driver/tests/driver_fixture.h"

namespace orv::sc::testing {
namespace {

struct PolicyFixture : DriverFixture {
  CompileStats& s;
  PolicyFixture() : DriverFixture(nullptr), s(c->stats) {
    EXPECT_EQ(c->RunArmed([&] { s.Init(c); }), 0);
    s.InitAttempt();
  }
  ~PolicyFixture() { s.Release(); }
  CompileSettingsRow& Row() { return s.settingsRows[s.count]; }
};

TEST(RetryPolicy, StatusesThatNeverRetry) {
  PolicyFixture f;
  // 2 and 23 never reach the policy; 26 asks for no retry.
  for (int32_t status : {2, 23}) {
    const uint32_t before = f.s.eventsReported;
    f.c->RunArmed([&] { f.c->Fail(status, 0); });
    EXPECT_EQ(f.s.eventsReported, before) << status;
  }
  f.c->RunArmed([&] { f.c->Fail(26, 0); });
  EXPECT_EQ(f.s.retry, 0);
  EXPECT_EQ(f.s.count, 0u);
}

TEST(RetryPolicy, RegisterFailuresRelaxOneSettingAtATime) {
  PolicyFixture f;
  CompileSettingsRow& first = f.Row();
  first.localRegisters = 1;
  first.unnamed10 = 1;
  first.minimizeRegs = 0;
  first.minimizeInsts = 1;
  first.inlineCalls = 1;
  struct Expect {
    uint8_t g, h, a, b, c;
  };
  const Expect steps[] = {{0, 1, 0, 1, 1}, {0, 0, 0, 1, 1}, {0, 0, 1, 0, 1}, {0, 0, 1, 0, 0}};
  for (const Expect& e : steps) {
    f.s.OnEvent(3);
    ASSERT_EQ(f.s.retry, 1);
    const CompileSettingsRow& r = f.Row();
    EXPECT_EQ(r.strategy, kStrategyAfterFailure);
    EXPECT_EQ((std::array{r.localRegisters, r.unnamed10, r.minimizeRegs, r.minimizeInsts, r.inlineCalls}),
              (std::array{e.g, e.h, e.a, e.b, e.c}));
  }
  // Nothing left to relax: no further attempt.
  f.s.OnEvent(3);
  EXPECT_EQ(f.s.retry, 0);
  EXPECT_EQ(f.s.count, 4u);
}

TEST(RetryPolicy, AttemptsAreBounded) {
  PolicyFixture f;
  f.s.count = f.s.rowCount - 2;
  f.Row().localRegisters = 1;
  f.Row().unnamed10 = 1;
  f.s.OnEvent(3);
  EXPECT_EQ(f.s.retry, 1);
  EXPECT_EQ(f.s.count, f.s.rowCount - 1);
  f.s.OnEvent(3);
  EXPECT_EQ(f.s.retry, 0);
  EXPECT_EQ(f.s.count, f.s.rowCount - 1);
}

TEST(RetryPolicy, OtherFailureEvents) {
  struct Case {
    int32_t event;
    bool inlineCalls;
    bool retry;
  } cases[] = {{10, false, true}, {16, false, true}, {16, true, false}, {4, true, true}, {4, false, false},
               {5, false, false}};
  for (const Case& k : cases) {
    PolicyFixture f;
    f.Row().inlineCalls = k.inlineCalls;
    f.s.OnEvent(k.event);
    EXPECT_EQ(f.s.retry, k.retry) << k.event << " " << k.inlineCalls;
  }
}

TEST(RetryPolicy, ScalarChipRetriesOnlyOnEvent16) {
  PolicyFixture f;
  f.Chip()->config.scalarBackEnd = true;
  f.Row().localRegisters = 1;
  f.s.OnEvent(3);
  EXPECT_EQ(f.s.retry, 0);
  f.s.OnEvent(16);
  EXPECT_EQ(f.s.retry, 1);
}

TEST(RetryPolicy, RatioStrategyTriedThenRestored) {
  PolicyFixture f;
  CFG cfg;
  cfg.stage = 3;
  f.c->cfg = &cfg;
  f.s.ratioSwitch = 1;
  f.Chip()->depthDefault = true;  // the chip's feature query 88
  f.Chip()->numGprs = 4;          // below the compute register threshold
  // s12 = (m5 / m7) x wave estimate: 250 then 90.
  AttemptMeasurements m;
  m.m1 = 1;
  m.m2 = 32;
  m.m5 = 250;
  m.m7 = 32;
  m.m12 = 0;  // a chip answering 0 gives D = 0 and W = 32
  f.s.measurements = m;
  const CompileSettingsRow first = f.Row();
  f.s.OnEvent(kEventShaderAssembled);
  ASSERT_EQ(f.s.retry, 1);
  EXPECT_EQ(f.s.count, 1u);
  EXPECT_EQ(f.Row().strategy, kStrategyFewerRegisters);
  EXPECT_FLOAT_EQ(f.s.statisticsRows[0].s12, 250.f);

  f.s.measurements.m5 = 90;
  f.s.OnEvent(kEventShaderAssembled);
  ASSERT_EQ(f.s.retry, 1);
  EXPECT_EQ(f.s.count, 2u);
  EXPECT_EQ(std::memcmp(&f.Row(), &first, sizeof first), 0);
  // The restored attempt is the last.
  f.s.OnEvent(kEventShaderAssembled);
  EXPECT_EQ(f.s.retry, 0);
  EXPECT_EQ(f.s.count, 2u);
  f.c->cfg = nullptr;
}

TEST(RetryPolicy, WaveEstimate) {
  // (m1, m2, m3, m4, m10, m12) -> W
  const struct {
    int32_t m[6];
    int32_t w;
  } cases[] = {
      {{0, 0, 0, 0, 10, 4}, 3 * (32 / 3)},  // D = 3, W = 32 rounded down to a multiple of 3
      {{4, 64, 0, 0, 8, 4}, 16},            // W = 64 / 4 = 16, D = 2
      {{4, 64, 2, 8, 8, 4}, 8},             // min(16, 2 x 4)
      {{4, 64, 2, 8, 8, 0}, 32},            // wavefront size 0: D = 0
      {{1, 2147483647, 0, 0, 1, 1}, 32},    // clamped, no overflow
  };
  for (const auto& k : cases)
    EXPECT_EQ(WaveEstimate(k.m[0], k.m[1], k.m[2], k.m[3], k.m[4], k.m[5]), k.w) << k.m[0] << " " << k.m[5];
}

}  // namespace
}  // namespace orv::sc::testing
