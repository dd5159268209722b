/*
 * Checks how two partial writes of one register are compared and when the pass marks them as a
 * pair. WriteMaskOrder is tested by itself first, then OrderPartialWrites on two neighbouring
 * moves. A pair is marked when the chip bit is set, both writes carry the split flag and the first
 * writes lower channels than the second.
 */
#include <gtest/gtest.h>

#include "sc/opt/channels/tests/channel_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kSplitWrite = 0x40000000;

TEST(WriteMaskOrder, ComparesWrittenRanges) {
  // In a mask, byte 0 writes the channel and 1 leaves it, so this compares x with zw: x lies
  // wholly below, giving -1.
  EXPECT_EQ(WriteMaskOrder(kWriteX, PackChannels(1, 1, 0, 0)), -1);
  EXPECT_EQ(WriteMaskOrder(PackChannels(1, 1, 0, 0), kWriteX), 1);
  // xy against yz: the ranges share y, so neither comes first.
  EXPECT_EQ(WriteMaskOrder(PackChannels(0, 0, 1, 1), PackChannels(1, 0, 0, 1)), 0);
  // Nothing written counts as channel x.
  EXPECT_EQ(WriteMaskOrder(kWriteNone, kWriteY), -1);
  EXPECT_EQ(WriteMaskOrder(kWriteNone, kWriteX), 0);
}

TEST(OrderPartialWrites, MarksAscendingSplitPairs) {
  struct Row {
    uint32_t first, second;
    bool marked;
  };
  for (const Row& row : {Row{kWriteX, PackChannels(1, 1, 0, 0), true}, Row{PackChannels(1, 1, 0, 0), kWriteX, false},
                         Row{PackChannels(0, 0, 1, 1), PackChannels(1, 0, 0, 1), false}}) {
    ChannelFixture f;
    f.chip->flagWord |= 0x20000000;
    Block* b = f.Plain();
    IRInst* a = f.Emit(b, IrOp::IrMovFloat, 1, row.first);
    IRInst* n = f.Emit(b, IrOp::IrMovFloat, 1, row.second);
    a->flags[0] |= kSplitWrite;
    n->flags[0] |= kSplitWrite;
    OrderPartialWrites(f.cfg);
    EXPECT_EQ((a->flags[0] & kInstPairedNext) != 0, row.marked);
    // The mark belongs on the first of the two alone.
    EXPECT_EQ(n->flags[0] & kInstPairedNext, 0u);
    EXPECT_EQ(f.chip->shrinkRuns, 1);
    EXPECT_EQ(f.Validate(), "");
  }
}

TEST(OrderPartialWrites, OnlyChipPassWithoutFlagBit29OrSplitFlag) {
  ChannelFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Emit(b, IrOp::IrMovFloat, 1, kWriteX);
  // x then w ascends, so the missing chip bit is all that keeps this pair unmarked.
  IRInst* n = f.Emit(b, IrOp::IrMovFloat, 1, kWriteW);
  a->flags[0] |= kSplitWrite;
  n->flags[0] |= kSplitWrite;
  OrderPartialWrites(f.cfg);
  EXPECT_EQ(a->flags[0] & kInstPairedNext, 0u);
  EXPECT_EQ(f.chip->shrinkRuns, 1);
  // With the chip bit, a pair without the split flag on the second stays apart.
  f.chip->flagWord |= 0x20000000;
  n->flags[0] &= ~kSplitWrite;
  OrderPartialWrites(f.cfg);
  EXPECT_EQ(a->flags[0] & kInstPairedNext, 0u);
  // The count adds up over both runs: the chip's own pass ran each time, paired or not.
  EXPECT_EQ(f.chip->shrinkRuns, 2);
}

}  // namespace
}  // namespace orv::sc::testing
