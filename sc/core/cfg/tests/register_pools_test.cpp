// Physical register pools, node tables and the read-back of allocated registers.
#include <gtest/gtest.h>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"

namespace orv::sc::testing {
namespace {

// A chip with 8 general registers, 4 clause temporaries and 2 previous-result
// registers.
class PoolChip {
 public:
  static void Configure(CfgFixture& f, int32_t gprs) {
    auto* chip = static_cast<TestChip*>(f.c->chip);
    chip->numGprsOverride = gprs;
  }
};

TEST(RegisterPools, ClassesAreLaidEndToEndAndCountUsedRegisters) {
  CfgFixture f;
  PoolChip::Configure(f, 8);
  f.cfg->regs.registerCounter = 5;
  f.cfg->InitRegisterPools();
  EXPECT_EQ(f.cfg->RegisterClassStart(0), 0);
  EXPECT_EQ(f.cfg->RegisterClassEnd(0), 8);
  EXPECT_EQ(f.cfg->RegisterClassEnd(1), 8);
  EXPECT_EQ(f.cfg->RegisterClassEnd(3), 8);
  EXPECT_EQ(f.cfg->RegisterClassEnd(4), -1);
  EXPECT_EQ(f.cfg->regs.nodeCount, 6);
  EXPECT_EQ(f.cfg->HighestUsedRegister(0), -1);
  f.cfg->MarkRegisterUsed(0);
  f.cfg->MarkRegisterUsed(5);
  EXPECT_EQ(f.cfg->HighestUsedRegister(0), 5);
  EXPECT_EQ(f.cfg->CountUsedInClass(0), 2);
  EXPECT_EQ(f.cfg->CountUsedRegisters(), 2);
  f.cfg->MarkRegisterFree(5);
  EXPECT_TRUE(f.cfg->IsRegisterFree(5));
  EXPECT_FALSE(f.cfg->IsRegisterFree(99));  // outside the pool
  f.cfg->ClearAllocatable(3);
  EXPECT_FALSE(f.cfg->IsAllocatable(3));
  f.cfg->SetAllocatable(3);
  EXPECT_TRUE(f.cfg->IsAllocatable(3));
  // Pools set up again count the used registers as physical nodes.
  f.cfg->InitRegisterPools();
  EXPECT_EQ(f.cfg->regs.physicalOffset, 1);
  EXPECT_EQ(f.cfg->regs.nodeCount, 7);
}

TEST(RegisterPools, AllocFixedRegisterTakesTheNextRegisterOfItsClass) {
  CfgFixture f;
  PoolChip::Configure(f, 40);
  f.cfg->regs.registerCounter = 3;  // nodes 0-3 are the allocator's
  f.cfg->InitRegisterPools();
  f.cfg->MarkRegisterUsed(0);
  f.cfg->regs.assignment[0] = 0;
  const int32_t a = f.cfg->AllocFixedRegister(0);
  EXPECT_EQ(f.cfg->regs.assignment[a], 1);
  EXPECT_EQ(f.cfg->regs.nodeClass[a], 0);
  // A node of its own, past the allocator's: node 0 still names register 0.
  EXPECT_EQ(a, 4);
  EXPECT_EQ(f.cfg->regs.assignment[0], 0);
  EXPECT_EQ(f.cfg->regs.nodeCount, a + 1);
  // Class 1 looks at 32 + its used count; that register is free here.
  const int32_t b = f.cfg->AllocFixedRegister(1);
  EXPECT_EQ(f.cfg->regs.assignment[b], 32);
  EXPECT_FALSE(f.cfg->IsRegisterFree(32));
  // A taken candidate fails the compile with 3.
  // Class 0 (registers 0-39) now holds 0, 3 and 32: candidate 3 is taken.
  f.cfg->MarkRegisterFree(1);
  f.cfg->MarkRegisterUsed(3);
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->AllocFixedRegister(0); }), 3);
}

TEST(RegisterPools, NoRegistersFailsInsteadOfLooping) {
  CfgFixture f;
  PoolChip::Configure(f, 0);
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->InitRegisterPools(); }), 3);
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->GrowNodeTables(100); }), 3);
}

TEST(RegisterPools, GrowNodeTablesKeepsEntriesAndFillsNewOnesWithMinusOne) {
  CfgFixture f;
  PoolChip::Configure(f, 4);
  f.cfg->InitRegisterPools();
  const int32_t before = f.cfg->regs.capacity;
  f.cfg->regs.assignment[1] = 3;
  f.cfg->GrowNodeTables(before + 1000);
  EXPECT_GT(f.cfg->regs.capacity, before + 1000);
  EXPECT_EQ(f.cfg->regs.assignment[1], 3);
  EXPECT_EQ(f.cfg->regs.assignment[before + 1000], -1);
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->GrowNodeTables(0x7ffffff0); }), 3);
}

TEST(RegisterPools, AllocatedRegisterReadsTheAssignmentTable) {
  CfgFixture f;
  PoolChip::Configure(f, 8);
  f.cfg->InitRegisterPools();
  Block* b = f.Plain();
  IRInst* add = f.Append(b, IrOp::IrAddFloat);
  add->SetOperandNumKindRaw(0, 2, 0);
  add->ops[0].swizzle = 0;
  ASSERT_TRUE(HasPlainRegisterResult(add));
  f.cfg->regs.assignment[2] = 6;
  f.cfg->regs.nodeClass[2] = 0;
  EXPECT_EQ(f.cfg->AllocatedRegister(add), 6);
  EXPECT_EQ(f.cfg->RegisterClassOf(add), 0);
  // Register-fixed results keep their number until the allocation started.
  add->SetFlag(6);
  EXPECT_EQ(f.cfg->AllocatedRegister(add), 2);
  f.cfg->flags[0] |= kCfgAllocationStarted;
  EXPECT_EQ(f.cfg->AllocatedRegister(add), 6);
  // Through the union-find array in read mode 2.
  f.cfg->regs.readMode = 2;
  f.cfg->regs.unionFind = static_cast<int32_t*>(ArenaAlloc(f.c->arenas[1], sizeof(int32_t) * f.cfg->regs.capacity));
  for (int32_t i = 0; i < f.cfg->regs.capacity; ++i) f.cfg->regs.unionFind[i] = i;
  f.cfg->regs.unionFind[2] = 1;
  f.cfg->regs.assignment[1] = 4;
  EXPECT_EQ(f.cfg->AllocatedRegister(add), 4);
  // A result writing no channel gives 0; a K result its own number.
  add->ops[0].swizzle = 0x01010101;
  EXPECT_EQ(f.cfg->AllocatedRegister(add), 0);
  add->ops[0].kind = 13;
  EXPECT_EQ(f.cfg->AllocatedRegister(add), 2);
  // A number outside the tables is its own register.
  add->ops[0].kind = 0;
  add->ops[0].swizzle = 0;
  add->ops[0].number = 1 << 30;
  EXPECT_EQ(f.cfg->AllocatedRegister(add), 1 << 30);
}

}  // namespace
}  // namespace orv::sc::testing
