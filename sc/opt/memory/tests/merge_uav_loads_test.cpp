#include <gtest/gtest.h>

#include "sc/core/simplify/lds_pairing.h"
#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/tests/memory_fixture.h"
#include "sc/opt/tests/ir_interpreter.h"

namespace orv::sc::testing {
namespace {

struct LoadMerging : MemoryFixture {
  // Loads of elements `elements` of UAV 0 at constant addresses, each
  // exported; answers the loads in program order.
  std::vector<IRInst*> LoadsOf(std::initializer_list<uint32_t> elements) {
    std::vector<IRInst*> loads;
    for (uint32_t e : elements) loads.push_back(UavLoad(0, At(e)));
    for (IRInst* l : loads) Export(l);
    return loads;
  }
  // Exports of a run with UAV 0's elements 0-15 set to 100 + element.
  std::string Run() {
    IrInterpreter run(cfg);
    run.UavElements();
    for (uint32_t a = 0; a < 16; ++a) run.SetMemory(MemorySpace::Uav, 0, a, 0, 100 + a);
    return run.Run();
  }
  std::string Merged() {
    const std::string before = Run();
    MergeUavLoads(cfg);
    ExpectValid();
    EXPECT_EQ(Run(), before);
    return before;
  }
};

uint32_t WrittenCount(const IRInst* inst) { return static_cast<uint32_t>(__builtin_popcount(WrittenBits(inst))); }

TEST_F(LoadMerging, TwoLoadsOfOneElementBecomeALoadAndMoves) {
  const auto loads = LoadsOf({5, 5});
  Merged();
  ASSERT_EQ(Live(IrOp::IrUavLoad).size(), 1u);
  EXPECT_EQ(loads[1]->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(loads[1]->GetSourceInst(1), loads[0]);
  EXPECT_EQ(loads[0]->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(loads[0]->GetSourceInst(1), Live(IrOp::IrUavLoad)[0]);
}

TEST_F(LoadMerging, RunsOfNeighboursUpToFourChannels) {
  const struct {
    std::initializer_list<uint32_t> elements;
    std::vector<uint32_t> channels;  // of the loads left, in program order
  } cases[] = {
      {{4, 5, 6, 7, 8}, {4, 1}},
      {{8, 7, 6, 5, 4}, {4, 1}},
      {{4, 6}, {1, 1}},
      {{1, 2, 9, 10, 11}, {2, 3}},
  };
  for (const auto& k : cases) {
    Fresh<LoadMerging> f;
    f.LoadsOf(k.elements);
    f.Merged();
    std::vector<uint32_t> channels;
    for (IRInst* l : f.Live(IrOp::IrUavLoad)) channels.push_back(WrittenCount(l));
    EXPECT_EQ(channels, k.channels);
    EXPECT_TRUE(f.Live(IrOp::IrUavLoad).size() == k.channels.size());
  }
}

TEST_F(LoadMerging, SeparateRunsGetTheirOwnAddresses) {
  LoadsOf({4, 6});
  Merged();
  const auto loads = Live(IrOp::IrUavLoad);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_NE(loads[0]->GetSourceInst(2), loads[1]->GetSourceInst(2));
}

TEST_F(LoadMerging, FlaggedLoadsJoinButNeverHeadAndRunsMustAgree) {
  constexpr uint32_t kFlag = 0x10;
  {
    // The flagged load is the latest: it heads nothing, and the plain one
    // above finds no partner.
    Fresh<LoadMerging> f;
    const auto loads = f.LoadsOf({4, 5});
    loads[1]->OpWord(kWordFormat) |= kFlag;
    f.Merged();
    EXPECT_EQ(loads[1]->Opcode(), IrOp::IrUavLoad);
    EXPECT_EQ(f.Live(IrOp::IrUavLoad).size(), 2u);
  }
  {
    // Both flagged loads join the group the plain one heads, as a run of
    // their own; the run mixing flags stays.
    Fresh<LoadMerging> f;
    const auto loads = f.LoadsOf({0, 1, 8});
    loads[0]->OpWord(kWordFormat) |= kFlag;
    loads[1]->OpWord(kWordFormat) |= kFlag;
    f.Merged();
    ASSERT_EQ(f.Live(IrOp::IrUavLoad).size(), 2u);
    EXPECT_EQ(WrittenCount(f.Live(IrOp::IrUavLoad)[0]), 2u);
    EXPECT_TRUE(f.Live(IrOp::IrUavLoad)[0]->OpWord(kWordFormat) & kFlag);
  }
  {
    Fresh<LoadMerging> f;
    const auto loads = f.LoadsOf({0, 1});
    loads[0]->OpWord(kWordFormat) |= kFlag;
    f.Merged();
    EXPECT_EQ(loads[0]->Opcode(), IrOp::IrUavLoad);
    EXPECT_EQ(loads[1]->Opcode(), IrOp::IrUavLoad);
  }
}

TEST_F(LoadMerging, OnlyAluWorkLiesBetweenMembers) {
  IRInst* first = UavLoad(0, At(0));
  UavStore(1, At(9), first);
  IRInst* second = UavLoad(0, At(1));
  build.Create(IrOp::IrAddFloat, {first, second});
  IRInst* third = UavLoad(0, At(2));
  Export(first);
  Export(second);
  Export(third);
  Merged();
  // The store splits the first load off; the add is passed over.
  EXPECT_EQ(first->Opcode(), IrOp::IrUavLoad);
  EXPECT_EQ(second->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(third->Opcode(), IrOp::IrMovFloat);
}

TEST_F(LoadMerging, WiderLoadsOtherUavsAndTypedUavsAreLeft) {
  IRInst* wide = UavLoad(0, At(0));
  build.SetWriteMask(wide, kWriteNone & ~0xffffu);
  IRInst* other = UavLoad(1, At(1));
  IRInst* typed0 = UavLoad(2, At(0));
  IRInst* typed1 = UavLoad(2, At(1));
  for (IRInst* l : {wide, other, typed0, typed1}) Export(l);
  MergeUavLoads(cfg);
  ExpectValid();
  for (IRInst* l : {wide, other, typed0, typed1}) EXPECT_EQ(l->Opcode(), IrOp::IrUavLoad);
}

TEST_F(LoadMerging, BasedAddressesShareTheirBase) {
  // A buffer load plus a varying value plus 12 and 13: one two-channel load
  // at a single base the pass adds up once.
  IRInst* buffer = build.Create(IrOp::IrLdBuffer);
  IRInst* varying = Unknown();
  IRInst* sum = build.Create(IrOp::IrAddInt, {varying, buffer});
  sum->GetOperand(1)->swizzle = 0;
  sum->GetOperand(2)->swizzle = 0;
  IRInst* a = build.Create(IrOp::IrAddInt, {sum, At(12)});
  IRInst* b = build.Create(IrOp::IrAddInt, {sum, At(13)});
  IRInst* l0 = UavLoad(0, a);
  IRInst* l1 = UavLoad(0, b);
  Export(l0);
  Export(l1);
  EXPECT_EQ(LdsConstantAddress(l0), 12);
  auto run = [&] {
    IrInterpreter interpreter(cfg);
    interpreter.UavElements().SetInput(buffer, {3, 3, 3, 3}).SetInput(varying, {2, 2, 2, 2});
    for (uint32_t e = 0; e < 24; ++e) interpreter.SetMemory(MemorySpace::Uav, 0, e, 0, 100 + e);
    return interpreter.Run();
  };
  const std::string before = run();
  MergeUavLoads(cfg);
  ExpectValid();
  EXPECT_EQ(run(), before);
  ASSERT_EQ(Live(IrOp::IrUavLoad).size(), 1u);
  EXPECT_EQ(WrittenCount(Live(IrOp::IrUavLoad)[0]), 2u);
}

TEST_F(LoadMerging, OffWhenTheAttemptTurnsLoadMergingOff) {
  LoadsOf({0, 1});
  CompileSettingsRow rows[2] = {};
  c->stats.settingsRows = rows;
  MergeUavLoads(cfg);
  c->stats.settingsRows = nullptr;
  EXPECT_EQ(Live(IrOp::IrUavLoad).size(), 2u);
}

}  // namespace
}  // namespace orv::sc::testing
