// Result-channel choice of the Tovan model over the scheduler's nodes: the
// move of a result and its readers, the channel chosen at graph build, the
// channel found at placement and the peeling of a channel that fits
// nowhere else.
#include <gtest/gtest.h>

#include "sc/vliw/listsched/tests/listsched_fixture.h"

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

// A scheduler whose nodes and edges the tests make by hand.
struct ChannelFixture : ListSchedFixture {
  IRListScheduler s{c, ListSchedAttempt{}};
  ChannelFixture() {
    s.cfg = cfg;
    s.resources = model;
    s.threads = thread;
    PrepareChannels();
  }
  ListNode* Node(IRInst* inst) {
    inst->writeChannels = WrittenOrConstChannelFlags(inst->GetWriteMask());
    return s.NewNode(inst, nullptr, 0);
  }
  // A data edge from the producer to operand `operand` of the reader,
  // carrying the channels the reader's swizzle names.
  ListEdge* Read(ListNode* producer, ListNode* reader, int32_t operand) {
    uint8_t ch[4] = {};
    const uint32_t swizzle = reader->inst->GetOperandSwizzle(static_cast<uint32_t>(operand));
    for (uint32_t p = 0; p < 4; ++p)
      if (ChannelByte(swizzle, p) < 4) ch[ChannelByte(swizzle, p)] = 1;
    return s.AddDataEdge(producer, reader, operand, 0, ch);
  }
  // Takes a slot of the open group.
  void Occupy(uint32_t slot) {
    IRInst* filler = Alu(IrOp::IrMovFloat, WithChannelByte(kWriteNone, slot, kMaskWrite), {});
    model->slots[slot] = filler;
  }
};

constexpr uint32_t kMaskAll = 0x01010101u;

TEST(ChannelChoice, SingleChannelAddMovesToTheFreeSlotWithItsReaders) {
  ChannelFixture f;
  IRInst* a = f.Input();
  IRInst* add = f.Alu(IrOp::IrAddFloat, kWriteY, {Pair{a, 0x04040104u}, Pair{a, 0x04040004u}});
  IRInst* use = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{add, 0x01010101u}, Pair{a, kId}});
  ListNode* na = f.Node(a);
  ListNode* n = f.Node(add);
  ListNode* u = f.Node(use);
  f.Read(na, n, 1);
  f.Read(n, u, 1);
  EXPECT_EQ(n->pendingUses[1], 1);
  f.Occupy(1);
  ASSERT_EQ(f.model->PlaceNode(n, &f.s.placementTables, 0), n);
  EXPECT_EQ(add->GetWriteMask(), kWriteX);
  EXPECT_EQ(add->writeChannels, 0x00000001u);
  // The reader's y selectors now name x; the per-channel add reads at x.
  EXPECT_EQ(use->GetOperandSwizzle(1), 0x00000000u);
  EXPECT_EQ(use->GetOperandSwizzle(2), kId);
  EXPECT_EQ(add->GetOperandSwizzle(1), 0x04040401u);
  EXPECT_EQ(add->GetOperandSwizzle(2), 0x04040400u);
  EXPECT_EQ(n->pendingUses[0], 1);
  EXPECT_EQ(n->pendingUses[1], 0);
  EXPECT_EQ(n->outEdges[0]->channels[0], 1);
  EXPECT_EQ(n->outEdges[0]->channels[1], 0);
  EXPECT_TRUE(f.model->CanPlace(add));
}

TEST(ChannelChoice, MovesToTheCurrentChannelOrPastWChangeNothing) {
  ChannelFixture f;
  IRInst* a = f.Input();
  IRInst* xy = f.Alu(IrOp::IrAddFloat, PackChannels(0, 0, 1, 1), {Pair{a, kId}, Pair{a, kId}});
  IRInst* use = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{xy, 0x01000100u}, Pair{xy, kId}});
  ListNode* n = f.Node(xy);
  ListNode* u = f.Node(use);
  f.Read(n, u, 1);
  n->pendingUses[0] = 7;  // whatever the counts were, they stay
  const int32_t before[4] = {f.model->channelCounters[0], f.model->channelCounters[1],
                             f.model->channelCounters[2], f.model->channelCounters[3]};
  for (int32_t ch : {0, 3, 4, -1}) {
    SCOPED_TRACE(ch);
    f.model->MoveToChannel(n, ch);
    EXPECT_EQ(xy->GetWriteMask(), PackChannels(0, 0, 1, 1));
    EXPECT_EQ(use->GetOperandSwizzle(1), 0x01000100u);
    EXPECT_EQ(n->pendingUses[0], 7);
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(f.model->channelCounters[c], before[c]);
  }
  // z, w is a position for two channels.
  f.model->MoveToChannel(n, 2);
  EXPECT_EQ(xy->GetWriteMask(), PackChannels(1, 1, 0, 0));
  EXPECT_EQ(use->GetOperandSwizzle(1), 0x03020302u);
}

TEST(ChannelChoice, GraphBuildTakesTheLeastUsedPosition) {
  ChannelFixture f;
  IRInst* a = f.Input();
  IRInst* one = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{a, kId}, Pair{a, kId}});
  ListNode* n = f.Node(one);
  const int32_t counters[4] = {3, 1, 1, 2};
  std::copy(std::begin(counters), std::end(counters), f.model->channelCounters);
  f.model->AssignChannel(n);
  EXPECT_EQ(one->GetWriteMask(), kWriteY);
  // Counted once, at its new channel.
  EXPECT_EQ(f.model->channelCounters[0], 3);
  EXPECT_EQ(f.model->channelCounters[1], 2);

  // A two-channel half-double operation compares x+y = 4 with z+w = 3.
  f.SetRow(IrOp::IrMaxFloat, 0x1B, 10);
  IRInst* wide = f.Alu(IrOp::IrMaxFloat, PackChannels(0, 0, 1, 1), {Pair{a, kId}, Pair{a, kId}});
  ListNode* w = f.Node(wide);
  ASSERT_TRUE(f.model->IsHalfDoubleOp(wide));
  std::copy(std::begin(counters), std::end(counters), f.model->channelCounters);
  f.model->AssignChannel(w);
  EXPECT_EQ(wide->GetWriteMask(), PackChannels(1, 1, 0, 0));

  // Results that must stay where they are.
  IRInst* fixed = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{a, kId}, Pair{a, kId}});
  fixed->SetFlag(6);
  IRInst* ring = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{a, kId}, Pair{a, kId}});
  IRInst* store = f.Alu(IrOp::IrExportRing, kWriteAll, {Pair{ring, kId}});
  ListNode* nf = f.Node(fixed);
  ListNode* nr = f.Node(ring);
  f.Read(nr, f.Node(store), 1);
  std::copy(std::begin(counters), std::end(counters), f.model->channelCounters);
  f.model->AssignChannel(nf);
  f.model->AssignChannel(nr);
  EXPECT_EQ(fixed->GetWriteMask(), kWriteX);
  EXPECT_EQ(ring->GetWriteMask(), kWriteX);
  EXPECT_FALSE(f.model->NodeHasMovableChannel(nr));
}

// Option 106: a multiply goes beside its tallest add reader (x -> z,
// y -> w); an add reading a single-channel multiply takes x or y by the
// counters.
TEST(ChannelChoice, MultiplyChainsPairUnderTheFusionOption) {
  for (bool option : {true, false}) {
    SCOPED_TRACE(option);
    ChannelFixture f;
    f.Option(Option::FusedOperandPairs, option);
    IRInst* a = f.Input();
    IRInst* mul = f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{a, kId}, Pair{a, kId}});
    IRInst* low = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{mul, 0}, Pair{a, kId}});
    IRInst* tall = f.Alu(IrOp::IrAddFloat, kWriteY, {Pair{mul, 0}, Pair{a, kId}});
    ListNode* n = f.Node(mul);
    ListNode* nl = f.Node(low);
    ListNode* nt = f.Node(tall);
    f.Read(n, nl, 1);
    f.Read(n, nt, 1);
    nt->height = 5;
    const int32_t counters[4] = {0, 0, 0, 0};
    std::copy(std::begin(counters), std::end(counters), f.model->channelCounters);
    f.model->AssignChannel(n);
    EXPECT_EQ(mul->GetWriteMask(), option ? kWriteW : kWriteX);

    // The reader side: counters x 2, y 1 put the add at y.
    IRInst* m2 = f.Alu(IrOp::IrMulFloat, kWriteZ, {Pair{a, kId}, Pair{a, kId}});
    IRInst* add = f.Alu(IrOp::IrAddFloat, kWriteZ, {Pair{m2, 0x02020202u}, Pair{a, kId}});
    ListNode* p2 = f.Node(m2);
    ListNode* na = f.Node(add);
    f.Read(p2, na, 1);
    const int32_t skewed[4] = {2, 1, 0, 0};
    std::copy(std::begin(skewed), std::end(skewed), f.model->channelCounters);
    f.model->AssignChannel(na);
    EXPECT_EQ(add->GetWriteMask(), option ? kWriteY : kWriteZ);
  }
}

TEST(ChannelChoice, ThreeChannelsThatFitNowhereGiveUpTheHighest) {
  ChannelFixture f;
  IRInst* a = f.Input();
  IRInst* xyz = f.Alu(IrOp::IrAddFloat, PackChannels(0, 0, 0, 1), {Pair{a, kId}, Pair{a, kId}});
  IRInst* use = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{xyz, 0x02020100u}, Pair{a, kId}});
  ListNode* n = f.Node(xyz);
  ListNode* u = f.Node(use);
  f.Read(n, u, 1);
  const size_t before = f.s.nodes.size();
  f.Occupy(2);
  auto* peeled = static_cast<ListNode*>(f.model->PlaceNode(n, &f.s.placementTables, 0));
  ASSERT_NE(peeled, nullptr);
  ASSERT_NE(peeled, n);
  EXPECT_EQ(f.s.nodes.size(), before + 1);
  // z went to the free w slot; x, y stay with the original.
  EXPECT_EQ(peeled->inst->GetWriteMask(), kWriteW);
  EXPECT_EQ(xyz->GetWriteMask(), PackChannels(0, 0, 1, 1));
  EXPECT_EQ(ChannelByte(xyz->writeChannels, 2), 0u);
  // The reader's z now comes from the new node's w; the original chains it.
  EXPECT_EQ(use->GetSourceInst(1), xyz);
  EXPECT_EQ(xyz->GetPredicateSource(), peeled->inst);
  EXPECT_EQ(peeled->regGroup, n->regGroup);
  ASSERT_NE(n->regGroup, nullptr);
  bool readsPeeled = false;
  for (ListEdge* e : peeled->outEdges) readsPeeled = readsPeeled || e->to == u;
  EXPECT_TRUE(readsPeeled);
  EXPECT_TRUE(f.model->CanPlace(peeled->inst));
}

TEST(ChannelChoice, CurrentChannelIgnoresTheMaskAndAFixedNodeStays) {
  ChannelFixture f;
  f.Option(Option::ScheduleLookaheadForLds, true);
  IRInst* a = f.Input();
  IRInst* fixed = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{a, kId}, Pair{a, kId}});
  fixed->SetFlag(5);
  ListNode* nf = f.Node(fixed);
  EXPECT_EQ(f.model->PlaceNodeAnyChannel(nf, 0x01010100u), nf);
  EXPECT_EQ(fixed->GetWriteMask(), kWriteX);
  EXPECT_FALSE(f.model->PlaceNodeAtChannel(nf, 1));

  // A movable node leaves x for the first free allowed channel.
  IRInst* free = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{a, kId}, Pair{a, kId}});
  ListNode* nm = f.Node(free);
  ASSERT_TRUE(f.model->NodeHasMovableChannel(nm));
  f.Occupy(1);
  EXPECT_EQ(f.model->PlaceNodeAnyChannel(nm, 0x01010100u), nm);
  EXPECT_EQ(free->GetWriteMask(), kWriteZ);
  EXPECT_TRUE(f.model->PlaceNodeAtChannel(nm, 3));
  EXPECT_EQ(free->GetWriteMask(), kWriteW);
}

}  // namespace
}  // namespace orv::sc::testing
