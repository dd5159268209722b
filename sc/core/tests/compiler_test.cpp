/*
 * Checks the compiler object from construction to cleanup: its starting state, how failures come
 * back, how chip models are created and released, which output record a stage writes to, and the
 * temporary arena. Most tests use a fixture that builds the compiler on a tracking client, which
 * counts calls and can refuse one. Code that may fail runs inside RunArmed, which returns the
 * status, so the tests need no try blocks.
 */
#include "sc/core/compiler.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/cfg.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::TestParts;
using testing::TrackingClient;

struct CompilerFixture {
  // The client and parts are declared before the compiler pointer and outlive the destructor body,
  // so both still exist while Cleanup and delete run.
  TrackingClient client;
  TestParts parts;
  Compiler* compiler = nullptr;

  CompilerFixture() { compiler = new Compiler(client.Callbacks(), 0, 0, parts); }
  ~CompilerFixture() {
    compiler->Cleanup(true);
    delete compiler;
  }
};

TEST(Compiler, ConstructionState) {
  CompilerFixture f;
  Compiler& c = *f.compiler;
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.self, &c);
  EXPECT_NE(c.chip, nullptr);
  EXPECT_EQ(c.holder, nullptr);
  for (Arena* arena : c.arenas) EXPECT_NE(arena, nullptr);
  EXPECT_EQ(c.perShaderCounters[2], 1);
  EXPECT_EQ(c.vnWords[0], -32);
  EXPECT_EQ(c.vnWords[1], -65536);
  EXPECT_EQ(c.vnWords[5], -1);
  EXPECT_EQ(c.vnSlot, -1);
  EXPECT_EQ(c.flagWord & 0x2u, 0x2u);
  EXPECT_NE(c.scOpcodeTable, nullptr);
  EXPECT_EQ(c.options.Setting(NumericSetting::MaxAttempts), 32);
}

TEST(Compiler, FailReportsEveryStatusButOutOfMemoryAndRetry) {
  CompilerFixture f;
  Compiler& c = *f.compiler;
  const struct {
    int32_t status;
    bool reported;
  } cases[] = {{2, false}, {23, false}, {26, true}, {13, true}, {1, true}};
  for (const auto& k : cases) {
    // The counter keeps adding up over the loop, so each case compares against its own starting
    // value. Reusing one compiler also shows that RunArmed works again after a failure.
    const uint32_t before = c.stats.eventsReported;
    const int32_t got = c.RunArmed([&] { c.Fail(k.status, 77); });
    EXPECT_EQ(got, k.status);
    EXPECT_EQ(c.status, k.status);
    EXPECT_EQ(c.failureValue, 77u);
    EXPECT_EQ(c.stats.eventsReported - before, k.reported ? 1u : 0u) << k.status;
  }
}

TEST(Compiler, ClientAllocFailureIsOutOfMemory) {
  CompilerFixture f;
  Compiler& c = *f.compiler;
  // Construction has already made client calls, so the one to refuse is counted from the current
  // total.
  f.client.failAt = f.client.calls + 1;
  EXPECT_EQ(c.RunArmed([&] { c.ClientAlloc(16); }), 2);
  EXPECT_EQ(c.failureValue, 0xffffffffu);
}

TEST(Compiler, ProvisionalModelReleasedWithoutHolder) {
  // Built without the fixture, so that the client can be inspected after the compiler is deleted.
  TrackingClient client;
  TestParts parts;
  auto* c = new Compiler(client.Callbacks(), 0, 0, parts);
  ASSERT_NE(c->chip, nullptr);
  c->Cleanup(true);
  EXPECT_EQ(c->chip, nullptr);
  delete c;
  EXPECT_TRUE(client.live.empty());
}

TEST(Compiler, ChipModelIndexBeyondTwelveLeavesNoModel) {
  CompilerFixture f;
  Compiler& c = *f.compiler;
  // Index 13 is one past the last model. The provisional model from construction does not stay in
  // place, and the two queries below must answer false with no model to ask.
  c.CreateChipModel(13);
  EXPECT_EQ(c.chip, nullptr);
  EXPECT_EQ(c.holder, nullptr);
  EXPECT_FALSE(c.IsOption(Option::RecordLiteralDefinitions));
  EXPECT_FALSE(c.UseHwDenormHandling());
}

TEST(Compiler, StageOutputRecordBySlot) {
  for (bool scalar : {false, true}) {
    CompilerFixture f;
    f.parts.chip.scalarBackEnd = scalar;
    Compiler& c = *f.compiler;
    ASSERT_EQ(c.RunArmed([&] { c.CreateChipModel(6); }), 0);
    SCHandle handle{};
    SCCompileOutput outs[5] = {};
    for (uint32_t s = 0; s < 5; ++s) handle.outputSlots[kStageSlotOrder[s]] = &outs[s];
    CFG cfg;
    c.handle = &handle;
    c.cfg = &cfg;
    // Only stage 4 depends on the chip: it has record 4 with a scalar back end and shares record 0
    // otherwise. Stage 5 uses record 0 in both cases, and stage 6 has none.
    const int expected[] = {0, 1, 2, 3, scalar ? 4 : 0, 0};
    for (int stage = 0; stage < 6; ++stage) {
      cfg.stage = stage;
      EXPECT_EQ(c.GetStageOutputRecord(), &outs[expected[stage]]) << stage;
    }
    cfg.stage = 6;
    EXPECT_EQ(c.GetStageOutputRecord(), nullptr);
    cfg.stage = 1;
    c.MarkOutputBitB(40);
    // Bit 40 is 32 + 8, so it lands in word 1 as bit 8, in the record of the current stage 1.
    EXPECT_EQ(outs[1].bitSetB[1], 1u << 8);
    // The local cfg is destroyed before the fixture, whose destructor runs Cleanup, so the
    // compiler must let go of it here.
    c.cfg = nullptr;
  }
}

TEST(Compiler, TempArenaLifecycle) {
  CompilerFixture f;
  Compiler& c = *f.compiler;
  c.EnsureTempArena();
  ASSERT_NE(c.tempArena, nullptr);
  ArenaAlloc(c.tempArena, 100);
  // A reset returns the blocks but keeps the arena object for reuse; only FreeTempArena sets the
  // pointer back to null.
  c.ResetArenaTemp();
  EXPECT_EQ(c.tempArena->currentBlock, nullptr);
  c.FreeTempArena();
  EXPECT_EQ(c.tempArena, nullptr);
}

}  // namespace
}  // namespace orv::sc
