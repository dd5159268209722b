// The SoftIL assembler's pool and array, driven directly.
#include <gtest/gtest.h>

#include <bit>

#include "sc/core/compiler.h"
#include "sc/target/softil/tests/softil_fixture.h"

namespace orv::sc::testing {
namespace {

struct PoolFixture {
  SoftIlCompiler s;
  Compiler* c = s.handle->compiler;
  SoftILMachineAssembler assembler{s.Chip(), c};

  // The finished array: literal records first.
  std::vector<SoftIlRecord> Finish() {
    int32_t dwords = 0;
    EXPECT_EQ(c->RunArmed([&] { assembler.FinishCode(&dwords, c); }), 0);
    SoftIL* chip = s.Chip();
    std::vector<SoftIlRecord> out(chip->ownedCodeBytes / sizeof(SoftIlRecord));
    if (!out.empty()) std::memcpy(out.data(), chip->ownedCode, chip->ownedCodeBytes);
    EXPECT_EQ(static_cast<uint32_t>(dwords) * 4, chip->ownedCodeBytes);
    return out;
  }
  std::pair<int32_t, int32_t> Add(uint32_t v) {
    int32_t reg = -1, slot = -1;
    EXPECT_EQ(c->RunArmed([&] { EXPECT_TRUE(assembler.AddPoolLiteral(v, &reg, &slot)); }), 0);
    return {reg, slot};
  }
};

TEST(SoftIlPool, FiveLiteralsMakeTwoLiteralRecordsInFront) {
  PoolFixture f;
  const uint32_t values[] = {10, 20, 30, 40, 50};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(f.Add(values[i]), std::make_pair(64 + static_cast<int32_t>(i / 4), static_cast<int32_t>(i % 4)));
  ASSERT_EQ(f.c->RunArmed([&] { *f.assembler.AppendRecord() = SoftIlRecord{}; }), 0);
  const auto records = f.Finish();
  ASSERT_EQ(records.size(), 3u);
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(Opcode(records[k]), 121u);
    EXPECT_EQ(DstType(records[k]), 32u);
    EXPECT_EQ(DstReg(records[k]), 64u + k);
    EXPECT_EQ(Mask(records[k]), 0u);
  }
  EXPECT_EQ(records[0].words[7], 10u);
  EXPECT_EQ(records[0].words[10], 40u);
  EXPECT_EQ(records[1].words[7], 50u);
  EXPECT_EQ(records[1].words[8], 0u);  // slots 1-3 of the last node stay empty
  EXPECT_EQ(Opcode(records[2]), 0u);
}

TEST(SoftIlPool, EqualValuesShareASlotAndZeroTakesTheNextFreeOne) {
  PoolFixture f;
  EXPECT_EQ(f.Add(7), std::make_pair(64, 0));
  EXPECT_EQ(f.Add(7), std::make_pair(64, 0));
  // The unfilled slots read 0 but hold no value yet.
  EXPECT_EQ(f.Add(0), std::make_pair(64, 1));
  EXPECT_EQ(f.Add(0), std::make_pair(64, 1));
  EXPECT_EQ(f.assembler.PoolNodeCount(), 1);
}

TEST(SoftIlPool, WithoutLiteralsTheArrayIsTheRecordsAlone) {
  PoolFixture f;
  ASSERT_EQ(f.c->RunArmed([&] {
    for (int i = 0; i < 3; ++i) *f.assembler.AppendRecord() = SoftIlRecord{};
  }), 0);
  EXPECT_EQ(f.assembler.GetCodeSize(), 3 * 76);
  EXPECT_EQ(f.Finish().size(), 3u);
}

// Many distinct literals: every lookup finds its own first slot.
TEST(SoftIlPool, LargePoolKeepsFirstSlots) {
  PoolFixture f;
  for (uint32_t v = 0; v < 4000; ++v) f.Add(v * 3);
  for (uint32_t v = 0; v < 4000; v += 37) EXPECT_EQ(f.Add(v * 3), std::make_pair(64 + static_cast<int32_t>(v / 4), static_cast<int32_t>(v % 4)));
  EXPECT_EQ(f.assembler.PoolNodeCount(), 1000);
}

// A refused record or pool node fails the compile with 2; nothing leaks.
TEST(SoftIlPool, RefusedNodesFailWithTwo) {
  for (int which = 0; which < 2; ++which) {
    PoolFixture f;
    f.s.client.failAt = f.s.client.calls + 1;
    const int32_t status = f.c->RunArmed([&] {
      int32_t reg, slot;
      if (which == 0) f.assembler.AppendRecord();
      else f.assembler.AddPoolLiteral(5, &reg, &slot);
    });
    EXPECT_EQ(status, 2) << which;
    f.s.client.failAt = 0;
  }
}

}  // namespace
}  // namespace orv::sc::testing
