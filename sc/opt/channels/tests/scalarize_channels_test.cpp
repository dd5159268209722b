/*
 * Checks how ScalarizeChannels splits instructions into copies that write fewer channels. Its two
 * switches ask for a split of everything or for w alone to be separated, while phis are split
 * under either setting or none. In each split the new copies stand before the original, which
 * keeps the last written channel and its identity. Ordinary instructions are chained through their
 * previous value, phis through a link word.
 */
#include <gtest/gtest.h>

#include "sc/core/regs/inst_channels.h"
#include "sc/opt/channels/tests/channel_fixture.h"

namespace orv::sc::testing {
namespace {

// Indexes the block's instructions by id, because split phis name the next one by id. An id that
// is not in the block gives null. Build it after the pass, which creates instructions and so
// raises nextInstId.
std::vector<IRInst*> ById(Compiler* c, Block* b) {
  std::vector<IRInst*> byId(static_cast<size_t>(c->nextInstId), nullptr);
  for (IRInst* i : Insts(b)) byId[static_cast<size_t>(i->id)] = i;
  return byId;
}

TEST(ScalarizeChannels, FourChannelPhiBecomesChainedSingleChannelPhis) {
  // A phi splits the same way in all three settings, even with both switches off.
  for (const auto& [all, w] : {std::pair{false, false}, {true, false}, {false, true}}) {
    ChannelFixture f;
    Block* b = f.Plain();
    AddEdge(f.entry, b);
    IRInst* a = f.Input(b, 1);
    IRInst* phi = f.Emit(b, IrOp::IrPhi, 2, kWriteAll, {{a, kIdentitySwizzle}});
    ScalarizeChannels(f.cfg, all, w);
    const auto insts = Insts(b);
    ASSERT_EQ(insts.size(), 5u);
    EXPECT_EQ(insts[1]->GetWriteMask(), kWriteX);
    EXPECT_EQ(insts[2]->GetWriteMask(), kWriteY);
    EXPECT_EQ(insts[3]->GetWriteMask(), kWriteZ);
    EXPECT_EQ(insts[4], phi);
    EXPECT_EQ(phi->GetWriteMask(), kWriteW);
    // Each copy is a register of its own, reading what the phi read.
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(insts[k]->Opcode(), IrOp::IrPhi);
      EXPECT_EQ(insts[k]->ops[0].number, insts[k]->id);
      EXPECT_EQ(insts[k]->GetSourceInst(1), a);
    }
    // w -> z -> y -> x -> end.
    const auto byId = ById(f.c, b);
    EXPECT_EQ(NextSplitPhi(phi, byId), insts[3]);
    EXPECT_EQ(NextSplitPhi(insts[3], byId), insts[2]);
    EXPECT_EQ(NextSplitPhi(insts[2], byId), insts[1]);
    // The phi that writes x ends the chain.
    EXPECT_EQ(NextSplitPhi(insts[1], byId), nullptr);
    EXPECT_EQ(f.Validate(), "");
  }
}

TEST(ScalarizeChannels, SplitAllChainsPartialWrites) {
  ChannelFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  // Writes x, y and z. That gives two copies and the original, four instructions with the input.
  IRInst* add = f.Emit(b, IrOp::IrAddFloat, 2, PackChannels(0, 0, 0, 1), {{a, kIdentitySwizzle}, {a, kIdentitySwizzle}});
  ScalarizeChannels(f.cfg, true, false);
  const auto insts = Insts(b);
  ASSERT_EQ(insts.size(), 4u);
  IRInst* x = insts[1];
  IRInst* y = insts[2];
  EXPECT_EQ(x->GetWriteMask(), kWriteX);
  EXPECT_EQ(y->GetWriteMask(), kWriteY);
  EXPECT_EQ(add->GetWriteMask(), kWriteZ);
  // The original had no previous value, so the chain starts with none. Each later part keeps what
  // the part before it wrote, and the original at the end holds all three channels.
  EXPECT_EQ(x->GetPredicateSource(), nullptr);
  EXPECT_EQ(y->GetPredicateSource(), x);
  EXPECT_EQ(add->GetPredicateSource(), y);
  // The copy gets a register number of its own instead of the original's 2.
  EXPECT_NE(x->ops[0].number, 2);
  // The original reads only the channel it still writes.
  EXPECT_EQ(add->GetOperandSwizzle(1), PackChannels(4, 4, 2, 4));
  EXPECT_EQ(add->GetOperandSwizzle(2), PackChannels(4, 4, 2, 4));
  EXPECT_EQ(f.Validate(), "");
}

TEST(ScalarizeChannels, SplitAllKeepsFixedDestinationNumber) {
  ChannelFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  IRInst* add = f.Emit(b, IrOp::IrAddFloat, 7, PackChannels(0, 0, 1, 1), {{a, kIdentitySwizzle}, {a, kIdentitySwizzle}});
  add->flags[0] |= kInstFixedDest;
  ScalarizeChannels(f.cfg, true, false);
  const auto insts = Insts(b);
  ASSERT_EQ(insts.size(), 3u);
  // A fixed destination must not be renamed, so the copy keeps 7 where other copies get a new
  // number.
  EXPECT_EQ(insts[1]->ops[0].number, 7);
  EXPECT_EQ(add->GetWriteMask(), kWriteY);
}

// A dot product's last channel still needs every position of its sources:
// narrowing by the written channels would leave only w * w.
TEST(ScalarizeChannels, SplitAllKeepsDotProductSourcesWhole) {
  ChannelFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  IRInst* c = f.Input(b, 2);
  IRInst* dot = f.Emit(b, IrOp::IrDot4, 3, kWriteAll, {{a, kIdentitySwizzle}, {c, kIdentitySwizzle}});
  ScalarizeChannels(f.cfg, true, false);
  EXPECT_EQ(dot->GetWriteMask(), kWriteW);
  EXPECT_EQ(dot->GetOperandSwizzle(1), kIdentitySwizzle);
  EXPECT_EQ(dot->GetOperandSwizzle(2), kIdentitySwizzle);
  // Two inputs and one dot product for each of the four channels.
  EXPECT_EQ(Insts(b).size(), 6u);
  EXPECT_EQ(f.Validate(), "");
}

TEST(ScalarizeChannels, SplitWSeparatesWOnly) {
  struct Row {
    uint32_t mask;
    bool split;
  };
  // The first row writes x and w and is split. The second writes w alone and the third xyz, so
  // there is nothing to separate.
  for (const Row& row : {Row{PackChannels(0, 1, 1, 0), true}, Row{kWriteW, false}, Row{PackChannels(0, 0, 0, 1), false},
                         Row{kWriteAll, true}}) {
    ChannelFixture f;
    Block* b = f.Plain();
    IRInst* a = f.Input(b, 1);
    IRInst* add = f.Emit(b, IrOp::IrAddFloat, 2, row.mask, {{a, kIdentitySwizzle}, {a, kIdentitySwizzle}});
    ScalarizeChannels(f.cfg, false, true);
    const auto insts = Insts(b);
    ASSERT_EQ(insts.size(), row.split ? 3u : 2u) << std::hex << row.mask;
    if (row.split) {
      // The copy takes the old mask with w set to keep: (0, 1, 1, 0) becomes (0, 1, 1, 1), which
      // writes x. The original then writes w on top of it.
      EXPECT_EQ(insts[1]->GetWriteMask(), WithChannelByte(row.mask, 3, kMaskKeep));
      EXPECT_EQ(add->GetWriteMask(), kWriteW);
      EXPECT_EQ(add->GetPredicateSource(), insts[1]);
    } else {
      EXPECT_EQ(add->GetWriteMask(), row.mask);
    }
    EXPECT_EQ(f.Validate(), "");
  }
}

TEST(ScalarizeChannels, LeavesWholeWhatMayNotSplit) {
  ChannelFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  // A 64-bit operation (capability word 4), and a split all with no flags.
  IRInst* wide = f.Emit(b, IrOp::IrAddFlt64, 2, kWriteAll, {{a, kIdentitySwizzle}, {a, kIdentitySwizzle}});
  ScalarizeChannels(f.cfg, true, true);
  EXPECT_EQ(Insts(b).size(), 2u);
  EXPECT_EQ(wide->GetWriteMask(), kWriteAll);
  // Emitted after the first run, so it meets the pass with both switches off; unlike a phi, it
  // then stays whole.
  IRInst* add = f.Emit(b, IrOp::IrAddFloat, 3, kWriteAll, {{a, kIdentitySwizzle}, {a, kIdentitySwizzle}});
  ScalarizeChannels(f.cfg, false, false);
  EXPECT_EQ(Insts(b).size(), 3u);
  EXPECT_EQ(add->GetWriteMask(), kWriteAll);
}

}  // namespace
}  // namespace orv::sc::testing
