// Capability levels, tuning, program opening and the block list.
#include <gtest/gtest.h>

#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_list_passes.h"

namespace orv::svp {
namespace {

using namespace x86test;

// The level is not simply the feature word shifted: 3 gives 6 but 0x187 gives 414. Five of the six
// refused words have bit 0 clear; the sixth, 1 + 0x800000, sets bit 23 without bit 1, while 3 +
// 0x800000 is accepted.
TEST(X86Capability, FeatureWordsGiveLevelsOrAreRefused) {
  struct Case {
    uint32_t features;
    int status;
    uint32_t level;
  } const cases[] = {
      {1, 0, 2 + 0x20000},
      {3, 0, 6 + 0x20000},
      {3 + 0x800000, 0, 6 + 0x60000},
      {0x07, 0, 14 + 0x20000},
      {0x0F, 0, 30 + 0x20000},
      {0x187, 0, 414 + 0x20000},
      {2, 2, 0},
      {4, 2, 0},
      {398, 2, 0},
      {1 + 0x800000, 2, 0},
      {0x10, 2, 0},
      {0, 2, 0},
  };
  for (const Case& c : cases) {
    X86EmitContext ctx;
    const int status = svpCapabilityLevel(&ctx, Heap(), c.features, 1, FlatLayout());
    EXPECT_EQ(status, c.status) << c.features;
    if (status == 0) {
      EXPECT_EQ(ctx.flags, c.level) << c.features;
      EXPECT_EQ(ctx.error, 1) << "closed until a program begins";
    }
    // Refused contexts go through the release as well, so it has to cope with status 2.
    X86ReleaseContext(&ctx);
  }
  X86EmitContext ctx;
  // A null allocator or a null context gives the same status 2 as a refused feature word.
  EXPECT_EQ(svpCapabilityLevel(&ctx, nullptr, 3, 1, FlatLayout()), 2);
  EXPECT_EQ(svpCapabilityLevel(nullptr, Heap(), 3, 1, FlatLayout()), 2);
}

// Models below 0x100 take their tuning from the model number. In 0x0905 the high byte 9 is the
// tuning and the low byte 5 is what ctx.model keeps. Operation 59 is shufps and 147 is pshufd,
// chosen when the tuning has bit 0x08, as 0x6D does.
TEST(X86Capability, TuningByModelAndLevel) {
  struct Case {
    uint32_t features, model, tuning, shuffle;
  } const cases[] = {
      {1, 1, 0, 59},         // no SSE2: no tuning
      {3, 1, 0x02, 59},
      {3, 0x0905, 9, 147},   // high byte wins; 0x08 shuffles with pshufd
      {3, 4, 0x09, 147},
      {3, 7, 0x10, 59},
      {3, 12, 0x6D, 147},
      {3, 11, 0, 59},
      {3, 200, 0, 59},
  };
  for (const Case& c : cases) {
    X86EmitContext ctx;
    ASSERT_EQ(svpCapabilityLevel(&ctx, Heap(), c.features, c.model, FlatLayout()), 0);
    EXPECT_EQ(ctx.tuning, c.tuning) << c.model;
    EXPECT_EQ(ctx.model, c.model & 0xFF);
    EXPECT_EQ(ctx.genericOps[kGenShuffle], c.shuffle) << c.model;
    EXPECT_EQ(ctx.genericOps[kGenAdd], 53u);
    EXPECT_EQ(ctx.genericOps[kGenMove], 67u);
    X86ReleaseContext(&ctx);
  }
}

// A list initialised with capacity 0 is refused with 3 and leaves the context closed. Reserving a
// single byte is enough to open it.
TEST(X86Capability, BeginProgramNeedsAListWithStorage) {
  X86EmitContext ctx;
  ASSERT_EQ(svpCapabilityLevel(&ctx, Heap(), 3, 1, FlatLayout()), 0);
  SvpBuffer list;
  SvpBuffer::Init(&list, Heap(), 0);
  EXPECT_EQ(X86BeginProgram(&ctx, &list, 16, nullptr, 0, nullptr, nullptr, 0), 3);
  EXPECT_EQ(ctx.error, 1);
  ASSERT_EQ(SvpBufferReserve(&list, 1), 0);
  EXPECT_EQ(X86BeginProgram(&ctx, &list, 4096, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ctx.error, 0);
  EXPECT_GE(ctx.aux[kAuxIfStack].capacity, 8192u);
  SvpBufferRelease(&list);
  X86ReleaseContext(&ctx);
}

// The last entry is the end of the list, not a block: four plain records give 0 and 4. The words
// are copied, so the result does not depend on the block list's storage.
std::vector<uint32_t> BlockStarts(Emitter& e) {
  EXPECT_EQ(X86ComputeBlockList(&e.ctx.blockList), 0);
  uint32_t n = 0;
  const uint32_t* w = X86BlockPositions(e.ctx.blockList, &n);
  return std::vector<uint32_t>(w, w + n);
}

void Jump(Emitter& e, uint32_t op, uint32_t target, uint32_t cond = 4) {
  X86EmitDst(&e.ctx, op, int32_t(cond), R, 0);
  // Binding needs a record that is already in the list, so the jump is emitted first and then
  // found as the last one.
  svpBindBranch(&e.At(e.Count() - 1), target, 0);
}

TEST(X86Capability, BlockListSortsUniqueStartsAndFindsTheLoop) {
  Emitter e;
  for (int i = 0; i < 4; ++i) X86Emit(&e.ctx, 53, kX86Xmm0, R, 0, kX86Xmm0 + 1, R, 0);
  EXPECT_EQ(BlockStarts(e), (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(e.ctx.blockList.lastPosition, 3u);
  EXPECT_EQ(e.ctx.blockList.loopEnd, 0u);

  // Forward branch to the record after it, three records naming 6, and a
  // backward branch closing a loop at 2.
  Jump(e, kX86OpJcc, 5);            // 4 -> 5
  X86Emit(&e.ctx, 53, kX86Xmm0, R, 0, kX86Xmm0 + 1, R, 0);  // 5
  Jump(e, kX86OpJcc, 8);            // 6
  Jump(e, kX86OpJmp, 8);            // 7
  X86Emit(&e.ctx, 53, kX86Xmm0, R, 0, kX86Xmm0 + 1, R, 0);  // 8
  Jump(e, kX86OpJcc, 2);            // 9
  X86Emit(&e.ctx, 53, kX86Xmm0, R, 0, kX86Xmm0 + 1, R, 0);  // 10
  // 8 is named by the jumps at 6 and 7 and also follows the jump at 7, yet appears once. 7 and 10
  // start blocks only because a branch precedes them.
  EXPECT_EQ(BlockStarts(e), (std::vector<uint32_t>{0, 2, 5, 7, 8, 10, 11}));
  EXPECT_EQ(e.ctx.blockList.loopEnd, 9u);
  EXPECT_EQ(e.ctx.blockList.loopStart, 2u);
}

TEST(X86Capability, BlockListMapsNumbersToPositionsAfterInsertions) {
  Emitter e;
  for (int i = 0; i < 3; ++i) X86Emit(&e.ctx, 53, kX86Xmm0, R, 0, kX86Xmm0 + 1, R, 0);
  Jump(e, kX86OpJmp, 2);  // number 3 branches back to number 2
  // Two records inserted in front shift every position by two.
  svpInsertInstruction(&e.alloc, 0, 53, Reg(kX86Xmm0), Reg(kX86Xmm0));
  svpInsertInstruction(&e.alloc, 0, 53, Reg(kX86Xmm0), Reg(kX86Xmm0));
  // Number 2 now sits at position 4 and the jump at position 5, so the block after the jump starts
  // at 6, the end.
  EXPECT_EQ(BlockStarts(e), (std::vector<uint32_t>{0, 4, 6}));
  EXPECT_EQ(e.ctx.blockList.loopEnd, 5u);
  EXPECT_EQ(e.ctx.blockList.loopStart, 4u);
  // A branch to the number the next record would get ends at the list's end.
  Jump(e, kX86OpJmp, e.ctx.recordCount + 1);
  EXPECT_EQ(BlockStarts(e).back(), 7u);
}

}  // namespace
}  // namespace orv::svp
