#include <gtest/gtest.h>

#include "sc/core/ir_queries.h"
#include "sc/opt/channels/tests/channel_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kReadX = PackChannels(0, 4, 4, 4);

struct Balanced {
  ChannelFixture f;
  Block* b = f.Plain();
  IRInst* in = f.Input(b, 1);
  // A root that reads both values in x, so the values themselves may move.
  IRInst* Join(IRInst* a, IRInst* c) {
    IRInst* sum = f.Emit(b, IrOp::IrAddFloat, 20, kWriteX, {{a, kReadX}, {c, kReadX}});
    IRInst* out = f.Emit(b, IrOp::IrExport, 0, kWriteAll, {{sum, PackChannels(0, 0, 0, 0)}, {in, kIdentitySwizzle}});
    out->ops[0].kind = kKindEP;
    f.cfg->TrackInstruction(out);
    return sum;
  }
};

TEST(BalanceScalarChannels, EqualCountsStartAtTheTopAndStepDown) {
  // The first movable value goes to w (y when only x, y, z are allowed); the
  // next starts one lower; a value already in its channel stays.
  struct Row {
    uint32_t firstMask;
    bool capBit2, featureG;
    uint32_t first, second;
  };
  for (const Row& row : {Row{kWriteX, false, false, kWriteW, kWriteZ}, Row{kWriteW, false, false, kWriteW, kWriteZ},
                         Row{kWriteX, true, false, kWriteY, kWriteX}, Row{kWriteX, true, true, kWriteW, kWriteZ}}) {
    Balanced t;
    if (row.capBit2) t.f.chip->capTable[IrOp::IrAddFloat].words[0] |= 4;
    t.f.chip->featureG = row.featureG;
    const uint32_t firstRead = row.firstMask == kWriteW ? PackChannels(4, 4, 4, 0) : kReadX;
    IRInst* a = t.f.Emit(t.b, IrOp::IrAddFloat, 10, row.firstMask, {{t.in, firstRead}, {t.in, firstRead}});
    IRInst* c = t.f.Emit(t.b, IrOp::IrAddFloat, 11, kWriteX, {{t.in, kReadX}, {t.in, kReadX}});
    IRInst* sum = t.Join(a, c);
    if (row.firstMask == kWriteW) sum->SetOperandSwizzle(1, PackChannels(3, 4, 4, 4));
    BalanceScalarChannels(t.f.cfg);
    EXPECT_EQ(a->GetWriteMask(), row.first);
    EXPECT_EQ(c->GetWriteMask(), row.second);
    // A moved value's live-channel word names its new channel only.
    if (row.second != kWriteX) { EXPECT_EQ(c->writeChannels, WrittenChannelFlags(row.second)); }
    // A channel-wise value still reads channel x of the input, from its new
    // position; the one-channel form reads fixed positions.
    const uint32_t to = static_cast<uint32_t>(WriteMaskSingleChannel(row.second));
    EXPECT_EQ(c->GetOperandSwizzle(1), row.capBit2 ? kReadX : WithChannelByte(kSwizzleNone, to, 0));
    // The reader follows both values.
    EXPECT_EQ(ChannelByte(sum->GetOperandSwizzle(1), 0), static_cast<uint32_t>(WriteMaskSingleChannel(row.first)));
    EXPECT_EQ(ChannelByte(sum->GetOperandSwizzle(2), 0), to);
    EXPECT_EQ(sum->GetWriteMask(), kWriteX);  // read by an export: fixed
    EXPECT_EQ(t.f.Validate(), "");
  }
}

TEST(BalanceScalarChannels, PartialWriteMovesWithItsPreviousValue) {
  Balanced t;
  IRInst* prev = t.f.Emit(t.b, IrOp::IrAddFloat, 10, kWriteX, {{t.in, kReadX}, {t.in, kReadX}});
  IRInst* part = t.f.Emit(t.b, IrOp::IrMulFloat, 10, kWriteX, {{t.in, kReadX}, {t.in, kReadX}});
  part->SetPredicate(prev, false, t.f.c);
  part->flags[0] |= kInstPredicateLast;
  part->SetOperandSwizzle(3, kSwizzleNone);
  IRInst* other = t.f.Emit(t.b, IrOp::IrAddFloat, 11, kWriteX, {{t.in, kReadX}, {t.in, kReadX}});
  t.Join(part, other);
  BalanceScalarChannels(t.f.cfg);
  EXPECT_EQ(prev->GetWriteMask(), kWriteW);
  EXPECT_EQ(part->GetWriteMask(), kWriteW);
  EXPECT_EQ(part->GetPredicateSource(), prev);
  EXPECT_EQ(other->GetWriteMask(), kWriteZ);
  EXPECT_EQ(t.f.Validate(), "");
}

TEST(BalanceScalarChannels, MemoryRingAndExportSourcesKeepTheirChannels) {
  for (uint32_t op : {IrOp::IrScratchStore, IrOp::IrUavStore, IrOp::IrExportRing, IrOp::IrExport}) {
    Balanced t;
    IRInst* a = t.f.Emit(t.b, IrOp::IrAddFloat, 10, kWriteX, {{t.in, kReadX}, {t.in, kReadX}});
    IRInst* user = t.f.Emit(t.b, op, 30, kWriteAll, {{a, PackChannels(0, 0, 0, 0)}});
    t.f.cfg->TrackInstruction(user);
    IRInst* c = t.f.Emit(t.b, IrOp::IrAddFloat, 11, kWriteX, {{t.in, kReadX}, {t.in, kReadX}});
    t.Join(a, c);
    BalanceScalarChannels(t.f.cfg);
    EXPECT_EQ(a->GetWriteMask(), kWriteX) << op;
    EXPECT_EQ(user->GetOperandSwizzle(1), PackChannels(0, 0, 0, 0)) << op;
    EXPECT_NE(c->GetWriteMask(), kWriteX) << op;
  }
}

TEST(BalanceScalarChannels, FetchesTakeTheirComponentToTheNewChannel) {
  // Fetches count apart from the other values: each class starts at w. The
  // fetch's destination select moves with its result; its reader follows.
  for (uint32_t op : {IrOp::IrFetchVertex, IrOp::IrSampleL, IrOp::IrUavLoad}) {
    Balanced t;
    IRInst* fetch = t.f.Emit(t.b, op, 10, kWriteX, {{t.in, kReadX}});
    SetAuxValue(fetch, PackChannels(2, 1, 0, 3));
    IRInst* c = t.f.Emit(t.b, IrOp::IrAddFloat, 11, kWriteX, {{t.in, kReadX}, {t.in, kReadX}});
    IRInst* sum = t.Join(fetch, c);
    BalanceScalarChannels(t.f.cfg);
    EXPECT_EQ(fetch->GetWriteMask(), kWriteW) << op;
    EXPECT_EQ(GetAuxValue(fetch), PackChannels(7, 1, 0, 2)) << op;
    EXPECT_EQ(ChannelByte(sum->GetOperandSwizzle(1), 0), 3u) << op;
    EXPECT_EQ(c->GetWriteMask(), kWriteW) << op;
    EXPECT_EQ(t.f.Validate(), "") << op;
  }
}

}  // namespace
}  // namespace orv::sc::testing
