// The list passes on small allocated lists.
#include <gtest/gtest.h>

#include <cstring>

#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_list_passes.h"

namespace orv::svp {
namespace {

using namespace x86test;

// Builds short record lists by hand, runs a list pass over them and checks which records moved,
// changed or went. CloseBlocks has to come after the last Op and before the pass, since it appends
// the final ret and computes the block list. A dropped record keeps its place and becomes
// kX86OpAlign, so the positions given to At stay valid. The label test at the end works on the
// context's tables instead and needs no block list.
constexpr int32_t x0 = 0xC0, x1 = 0xC1, x2 = 0xC2, x3 = 0xC3, x4 = 0xC4;

// A fatal assertion leaves only this helper, so the calling test would still go on to run its
// pass.
void CloseBlocks(Emitter& e) {
  X86EmitDst(&e.ctx, 16, 0, kX86NoOperand, 0);  // ret closes the block
  ASSERT_EQ(X86ComputeBlockList(&e.ctx.blockList), 0);
}

TEST(X86ListPasses, StoresForwardToLaterLoads) {
  Emitter e;
  Op(e, 67, HomeOf(TempKey(1)), Reg(x1));
  Op(e, 67, Reg(x2), HomeOf(TempKey(1)));
  Op(e, 67, HomeOf(TempKey(2)), Reg(x3));
  Op(e, 67, Reg(x3), HomeOf(TempKey(2)));
  Op(e, 67, HomeOf(kOutputBase), Reg(x4));  // an output slot is left alone
  Op(e, 67, Reg(x1), HomeOf(kOutputBase));
  CloseBlocks(e);
  EXPECT_TRUE(svpForwardStores(&e.ctx));
  // 0xC2 - 1 is 0xC1, the register that record 0 stored.
  EXPECT_EQ(e.At(1).src.reg, x2 - 1) << "loads from the register instead";
  EXPECT_EQ(X86ModeByte(e.At(1).src.mode), kX86Register);
  EXPECT_EQ(e.At(3).op, kX86OpAlign) << "a load into the stored register is dropped";
  EXPECT_TRUE(X86IsHome(e.At(5).src));
}

TEST(X86ListPasses, StoreRunsAreSortedByDisplacement) {
  Emitter e;
  Op(e, 53, Reg(x0), Reg(x1));
  Op(e, 67, HomeOf(0x2060), Reg(x1));
  Op(e, 67, HomeOf(0x2020), Reg(x2));
  Op(e, 67, HomeOf(0x2040), Reg(x3));
  CloseBlocks(e);
  EXPECT_TRUE(svpSortStores(&e.ctx));
  EXPECT_EQ(e.At(1).dst.disp, 0x2020);
  EXPECT_EQ(e.At(2).dst.disp, 0x2040);
  EXPECT_EQ(e.At(3).dst.disp, 0x2060);
  // The source travels with its displacement: x1 moves from record 1 to record 3 along with
  // 0x2060.
  EXPECT_EQ(e.At(3).src.reg, x1);
  // A sorted run leaves nothing to move, so the second call reports no change.
  EXPECT_FALSE(svpSortStores(&e.ctx));
}

TEST(X86ListPasses, OverwrittenWritesAreRemovedUnlessRead) {
  Emitter e;
  Op(e, 67, Reg(x1), HomeOf(TempKey(1)));  // 0 dead: overwritten before any read
  Op(e, 67, Reg(x1), HomeOf(TempKey(2)));  // 1
  Op(e, 53, Reg(x2), Reg(x1));             // 2 reads it
  Op(e, 67, Reg(x1), HomeOf(TempKey(3)));  // 3 never read up to the program's end
  Op(e, 67, HomeOf(kOutputBase), Reg(x2)); // 4 protected
  X86EmitDst(&e.ctx, kX86OpJcc, 4, R, 0);  // 5 ends the block
  // Record 6 is the ret that CloseBlocks appends next, so adding a record above means changing
  // this target.
  svpBindBranch(&e.At(5), 6, 0);
  CloseBlocks(e);
  EXPECT_TRUE(svpRemoveDeadWrites(&e.ctx));
  EXPECT_EQ(e.At(0).op, kX86OpAlign);
  EXPECT_EQ(e.At(1).op, 67);
  EXPECT_EQ(e.At(2).op, 53);
  EXPECT_EQ(e.At(3).op, kX86OpAlign);
  EXPECT_EQ(e.At(4).op, 67);

  // In the block that holds the program's last record nothing goes.
  Emitter last;
  // This write is overwritten unread as well, but here the ret shares its block.
  Op(last, 67, Reg(x1), HomeOf(TempKey(1)));
  Op(last, 67, Reg(x1), HomeOf(TempKey(2)));
  CloseBlocks(last);
  EXPECT_FALSE(svpRemoveDeadWrites(&last.ctx));
}

TEST(X86ListPasses, StoresSinkTowardsTheOverwriteOfTheirSource) {
  Emitter e;
  for (int i = 0; i < 3; ++i) Op(e, 53, Reg(x0), Reg(x0));
  Op(e, 67, HomeOf(TempKey(1)), Reg(x1));  // 3
  Op(e, 53, Reg(x2), Reg(x2));             // 4
  Op(e, 53, Reg(x3), Reg(x3));             // 5
  Op(e, 53, Reg(x4), Reg(x4));             // 6
  Op(e, 53, Reg(x1), Reg(x2));             // 7 overwrites the store's source
  CloseBlocks(e);
  EXPECT_TRUE(svpSinkStores(&e.ctx));
  // The store passes records 4 and 5, which move up by one, and lands at 5. It must stay ahead of
  // record 7, or it would save the changed x1.
  EXPECT_EQ(e.At(5).op, 67);
  EXPECT_EQ(e.At(5).src.reg, x1);
  EXPECT_EQ(e.At(3).dst.reg, x2);
  EXPECT_EQ(e.At(7).dst.reg, x1);
}

TEST(X86ListPasses, SchedulerHoistsAnIndependentRecordBetweenADependentPair) {
  Emitter e;
  Op(e, 67, Reg(x0), HomeOf(TempKey(1)));  // A
  Op(e, 62, Reg(x2), Reg(x0));             // B reads A
  Op(e, 64, Reg(x3), Reg(x1));             // C: free to move up
  // Each filler reads and writes x4, so they form a chain that shares no register with A, B or C.
  for (int i = 0; i < 16; ++i) Op(e, 53, Reg(x4), Reg(x4));
  CloseBlocks(e);
  EXPECT_TRUE(svpScheduleList(&e.ctx));
  EXPECT_EQ(e.At(1).dst.reg, x3);
  EXPECT_EQ(e.At(2).dst.reg, x2);
}

TEST(X86ListPasses, SchedulerKeepsTwoWritesOfARegisterInOrder) {
  Emitter e;
  Op(e, 67, Reg(x0), HomeOf(TempKey(1)));  // A
  Op(e, 62, Reg(x2), Reg(x0));             // B reads A
  Op(e, 67, Reg(x4), Reg(x0));             // a write of x4 nobody reads, held by A
  Op(e, 67, Reg(x4), Reg(x3));             // the write that must stay last
  for (int i = 0; i < 16; ++i) Op(e, 53, Reg(x1), Reg(x1));
  Op(e, 67, HomeOf(TempKey(2)), Reg(x4));
  CloseBlocks(e);
  // The result is ignored because any order will do that leaves the write from x3 last; otherwise
  // the closing store would save the copy of x0.
  svpScheduleList(&e.ctx);
  // Finds the last record that writes register x4. The mode test skips memory destinations, and -1
  // means no such write was found.
  int last = -1;
  for (size_t i = 0; i < e.Count(); ++i)
    if (e.At(i).dst.reg == x4 && X86ModeByte(e.At(i).dst.mode) == kX86Register) last = int(i);
  ASSERT_GE(last, 0);
  EXPECT_EQ(e.At(size_t(last)).src.reg, x3);
}

TEST(X86ListPasses, BindingALabelWithAFullFunctionTableStillBindsItsCalls) {
  Emitter e;
  X86EmitDst(&e.ctx, kX86OpCallRel, 0, kX86NoOperand, 0);
  // The pending pair ties label 7 to the call at record 0. With one record in the list, the next
  // one is number 1.
  const uint32_t call[2] = {7, 0};
  std::memcpy(e.ctx.aux[kAuxPendingCalls].data, call, 8);
  e.ctx.aux[kAuxPendingCalls].length = 8;
  SvpBuffer& table = e.ctx.aux[kAuxFunctionTable];
  // Eight bytes are still free, the size of one entry, yet the table already counts as full and
  // its length stays put.
  table.length = table.capacity - 8;
  svpBindLabel(&e.ctx, 7);
  EXPECT_EQ(e.ctx.currentLabel, 7);
  EXPECT_EQ(uint32_t(e.At(0).src.reg), 1u) << "bound to the next record, unbound flag cleared";
  EXPECT_EQ(table.length, table.capacity - 8);
  table.length = 0;
  svpBindLabel(&e.ctx, 9);
  EXPECT_EQ(table.length, 8u);
}

}  // namespace
}  // namespace orv::svp
