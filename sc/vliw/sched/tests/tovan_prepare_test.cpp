/*
 * Tests how the Tovan model rewrites a program before scheduling: dot products widened to eight
 * sources, per-channel splits, moves inserted for constants, fetches, exports and linked results.
 * A test builds instructions in the fixture's body block, runs PrepareProgram, then reads opcodes,
 * operands and block order back and has the program validated. The rewrites often reuse the
 * original instruction object, so pointers taken before the call are still compared after it.
 * ExpandInstruction and TryPairLdsReads, which work on the open group, and the block's table of
 * moves are tested here as well.
 */
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "sc/vliw/sched/tests/sched_fixture.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;

// Snapshots the block's list, so that positions can be compared after moves have been inserted or
// instructions split.
std::vector<IRInst*> Order(const Block* b) {
  std::vector<IRInst*> all;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) all.push_back(i);
  return all;
}

// The known value that source i reads at position p.
uint32_t ReadValue(const IRInst* inst, uint32_t i, uint32_t p) {
  const IRInst* def = inst->GetSourceInst(i);
  // Byte p of the swizzle names the channel read at position p; for 0x00010203, position 0 reads
  // channel 3.
  const uint32_t ch = (inst->GetOperandSwizzle(i) >> (8 * p)) & 0xff;
  // A selector of 4 or more is no channel, so the marker value is returned and makes the
  // comparison fail instead of reading a component that does not exist.
  return def && ch < 4 ? GetConstComponent(def, ch) : 0xdeadbeef;
}

// Sets byte p to sel and leaves the other positions unread, the form each source of an
// eight-source dot product takes.
uint32_t OnlyAt(uint32_t p, uint32_t sel) { return WithChannelByte(kSwizzleNone, p, sel); }
// Multiplying copies the channel into the four bytes: channel 2 gives 0x02020202.
uint32_t ReplicateChannel(uint32_t ch) { return ch * 0x01010101u; }

void ExpectValid(const SchedFixture& f) {
  // Validates the program as it stands after the rewrite, so a test also fails on a broken link it
  // did not look at itself.
  const IrReport report = f.Validate();
  EXPECT_TRUE(report.Ok()) << report.Text();
}

TEST(TovanPrepare, Dot3BecomesEightSourceDot) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  // The second source is reversed, so a rewrite that ignored the original swizzles would show:
  // position 0 must read channel 3, position 1 channel 2, position 2 channel 1.
  IRInst* dot = f.Inst(IrOp::IrDot3, kWriteX, {{a, 0x03020100}, {b, 0x00010203}});
  f.model->PrepareProgram(f.cfg);
  ASSERT_EQ(dot->Opcode(), IrOp::IrDot4_8S);
  for (uint32_t k = 0; k < 3; ++k) {
    // Pair k sits in sources 2k + 1 and 2k + 2, and each source is read only at position k.
    EXPECT_EQ(dot->GetSourceInst(2 * k + 1), a);
    EXPECT_EQ(dot->GetSourceInst(2 * k + 2), b);
    EXPECT_EQ(dot->GetOperandSwizzle(2 * k + 1), OnlyAt(k, k));
    EXPECT_EQ(dot->GetOperandSwizzle(2 * k + 2), OnlyAt(k, 3 - k));
  }
  // The unused fourth pair is -0.0 x 0.0, which gives -0.0. Adding that leaves any sum as it was,
  // even a sum of -0.0, which +0.0 would turn into +0.0.
  EXPECT_EQ(ReadValue(dot, 7, 3), 0x80000000u);
  EXPECT_EQ(ReadValue(dot, 8, 3), 0u);
  EXPECT_EQ(dot->GetWriteMask(), kWriteX);
  EXPECT_EQ(f.model->GetUnitClass(dot), 3);
  ExpectValid(f);
}

TEST(TovanPrepare, Dot2AddPairs) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  IRInst* c = f.Value();
  IRInst* dot = f.Inst(IrOp::IrDot2Add, kWriteY, {{a, 0x03020100}, {b, 0x03020100}, {c, 0x02020202}});
  f.model->PrepareProgram(f.cfg);
  ASSERT_EQ(dot->Opcode(), IrOp::IrDot4_8S);
  EXPECT_EQ(dot->GetSourceInst(1), a);
  EXPECT_EQ(dot->GetSourceInst(2), b);
  EXPECT_EQ(dot->GetOperandSwizzle(3), OnlyAt(1, 1));
  // Pair 2 carries the addend: c.z in source 5 times 1.0 in source 6. The first two pairs are the
  // real products and pair 3 is the neutral one.
  EXPECT_EQ(dot->GetSourceInst(5), c);
  EXPECT_EQ(dot->GetOperandSwizzle(5), OnlyAt(2, 2));
  EXPECT_EQ(ReadValue(dot, 6, 2), std::bit_cast<uint32_t>(1.0f));
  EXPECT_EQ(ReadValue(dot, 7, 3), 0x80000000u);
  EXPECT_EQ(ReadValue(dot, 8, 3), 0u);
  // The 1.0 multiplier is an inline value: the dot product still takes one group.
  EXPECT_TRUE(f.model->CanPlace(dot));
  // Pairs past the 1.0 multiplier need no multiply of their own.
  EXPECT_EQ(f.model->DotProductBucket(dot), 1);
  ExpectValid(f);
}

TEST(TovanPrepare, SplitPerChannelChainsTheCopies) {
  SchedFixture f;
  testing::SetOption(f.c, Option::SplitIntoScalar);
  // Fetched values: whole-group instructions that are never split.
  IRInst* a = f.Inst(IrOp::IrFetchVertex, kWriteAll, {});
  IRInst* b = f.Inst(IrOp::IrFetchVertex, kWriteAll, {});
  // Mask 0x01000000 writes x, y and z, so the split gives three instructions: two new ones and the
  // original.
  IRInst* add = f.Inst(IrOp::IrAddFloat, 0x01000000, {{a, 0x03020100}, {b, 0x03020100}});
  f.model->PrepareProgram(f.cfg);
  const std::vector<IRInst*> order = Order(f.body);
  ASSERT_EQ(order.size(), 5u);
  IRInst* x = order[2];
  IRInst* y = order[3];
  // The original instruction stays last and keeps the highest channel, so a pointer to it still
  // names the end of the chain.
  EXPECT_EQ(order[4], add);
  EXPECT_EQ(x->GetWriteMask(), kWriteX);
  EXPECT_EQ(y->GetWriteMask(), kWriteY);
  EXPECT_EQ(add->GetWriteMask(), kWriteZ);
  // Each piece names the one before it as its previous definition, so reading the last piece
  // reaches x and y too. The first piece has nothing before it and ends the chain.
  EXPECT_EQ(y->GetPredicateSource(), x);
  EXPECT_EQ(add->GetPredicateSource(), y);
  EXPECT_EQ(x->GetPredicateSource(), nullptr);
  EXPECT_EQ(x->GetSourceInst(1), a);
  ExpectValid(f);
}

TEST(TovanPrepare, IdenticalMovesAreSharedAndExportsReadRegisters) {
  SchedFixture f;
  // Both exports read the same constant through the same swizzle, which makes the two moves they
  // need identical.
  IRInst* k = f.Const(3);
  IRInst* e1 = f.Inst(IrOp::IrExportFloat, kWriteAll, {{k, kIdentitySwizzle}});
  IRInst* e2 = f.Inst(IrOp::IrExportFloat, kWriteAll, {{k, kIdentitySwizzle}});
  f.model->PrepareProgram(f.cfg);
  IRInst* move = e1->GetSourceInst(1);
  ASSERT_NE(move, k);
  EXPECT_EQ(move->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(move->GetSourceInst(1), k);
  EXPECT_EQ(e2->GetSourceInst(1), move);
  // The constant, one shared move and the two exports.
  EXPECT_EQ(Order(f.body).size(), 4u);
  // One copy placed (the second export shares it); it writes the four channels.
  EXPECT_EQ(f.cfg->insertedCopyCount, 1);
  // Here a byte of 1 means the channel is written, the reverse of the write mask, where 0 does.
  EXPECT_EQ(move->writeChannels, 0x01010101u);
  EXPECT_FALSE(IsConstantLikeSource(e1, 1));
  ExpectValid(f);
}

TEST(TovanPrepare, FetchMovesGoAboveTheFetchRun) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* k = f.Const(1);
  IRInst* f1 = f.Inst(IrOp::IrFetchVertex, kWriteAll, {{a, 0}});
  // Only the second fetch reads a constant, but a move directly above it would break up the run of
  // two fetches. It has to land above f1 instead.
  IRInst* f2 = f.Inst(IrOp::IrFetchVertex, kWriteAll, {{k, 0}});
  f.model->PrepareProgram(f.cfg);
  const std::vector<IRInst*> order = Order(f.body);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], a);
  EXPECT_EQ(order[1], k);
  EXPECT_EQ(order[2]->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(order[3], f1);
  EXPECT_EQ(order[4], f2);
  EXPECT_EQ(f2->GetSourceInst(1), order[2]);
  ExpectValid(f);
}

// A caller walking the program inside the preparation sees every
// instruction of the final list once and in order, the moves placed above a
// fetch run included; with channel splitting on it is told to walk itself.
TEST(TovanPrepare, VisitsFollowTheFinalOrder) {
  for (const bool split : {false, true}) {
    SchedFixture f;
    testing::SetOption(f.c, Option::SplitIntoScalar, split);
    IRInst* a = f.Value();
    IRInst* k = f.Const(1);
    // The first fetch needs no move and the second does, so one move lands above an instruction
    // that comes earlier in the list.
    f.Inst(IrOp::IrFetchVertex, kWriteAll, {{a, 0}});
    f.Inst(IrOp::IrFetchVertex, kWriteAll, {{k, 0}});
    f.Inst(IrOp::IrAddFloat, kWriteAll, {{a, 0}, {a, 0}});
    std::vector<const DListNode*> seen;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
    // travels through the void pointer beside it.
    ResourceModel::ProgramVisitor visit{[](void* out, Block* b, IRInst* inst) {
                                          if (inst->block == b)
                                            static_cast<std::vector<const DListNode*>*>(out)->push_back(inst);
                                        },
                                        &seen};
    // The return value tells the caller whether the visits took place. If it is false, the caller
    // must walk the program itself.
    const bool visited = f.model->PrepareProgram(f.cfg, visit);
    EXPECT_EQ(visited, !split);
    std::vector<const DListNode*> all;
    // With splitting on the loop is skipped and all stays empty, so the comparison below then
    // proves that the visitor was not called even once.
    for (Block* b = f.cfg->FirstBlock(); b && !split; b = f.cfg->NextBlock(b))
      for (const DListNode* q = b->instructions.First(); q && q != b->instructions.End(); q = q->next)
        if (static_cast<const IRInst*>(q)->block == b) all.push_back(q);
    EXPECT_EQ(seen, all);
    if (!split) {
      // The inserted move follows a and k, directly above the first fetch.
      EXPECT_EQ(Order(f.body)[2]->Opcode(), IrOp::IrMovFloat);
    }
    ExpectValid(f);
  }
}

TEST(Block, FindOrAddMoveRemembersUpToThirtyTwoMoves) {
  SchedFixture f;
  IRInst* a = f.Value();
  auto move = [&](uint32_t swizzle, bool negate) {
    // Builds a fresh instruction on every call, so getting an earlier pointer back can only come
    // from the block's table.
    IRInst* m = NewIRInst(IrOp::IrMovFloat, f.c);
    m->SetSource(1, a, false, f.c);
    m->SetOperandSwizzle(1, swizzle);
    m->SetOperandNeg(1, negate);
    return m;
  };
  IRInst* first = move(0, false);
  EXPECT_EQ(f.body->FindOrAddMove(first), first);
  EXPECT_EQ(f.body->FindOrAddMove(move(0, false)), first);
  // Negation is part of what is compared: the same source and swizzle with a minus sign is a
  // different move.
  IRInst* negated = move(0, true);
  EXPECT_EQ(f.body->FindOrAddMove(negated), negated);
  // Two entries are taken by first and negated, so starting at 2 with distinct swizzles fills the
  // table exactly.
  for (uint32_t k = 2; k < Block::kMoveTableSize; ++k) f.body->FindOrAddMove(move(k + 0x100, false));
  IRInst* late = move(0x77, false);
  // A full table still hands the move back for use but does not remember it, so an equal move on
  // the next line is not matched to it.
  EXPECT_EQ(f.body->FindOrAddMove(late), late);
  EXPECT_EQ(f.body->FindOrAddMove(move(0x77, false)) == late, false);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(TovanPrepare, ExpandPeelsOneMultiplyOffADotProduct) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  IRInst* c = f.Value();
  IRInst* dot3 = f.Inst(IrOp::IrDot3, kWriteX, {{a, 0x03020100}, {b, 0x03020100}});
  // Prepared beside dot3 to show the second form a peeled piece can take.
  IRInst* dot2 = f.Inst(IrOp::IrDot2Add, kWriteY, {{a, 0x03020100}, {b, 0x03020100}, {c, 0x02020202}});
  f.model->PrepareProgram(f.cfg);
  ASSERT_EQ(dot3->Opcode(), IrOp::IrDot4_8S);
  // The -0.0 x 0.0 pair is dropped: the last real pair (z) comes first, into x.
  EXPECT_EQ(f.model->DotProductBucket(dot3), 2);
  // Both outputs start at -1, so the values checked below must have been written by the call.
  int32_t pair = -1, channel = -1;
  IRInst* mul = f.model->ExpandInstruction(dot3, &pair, &channel);
  ASSERT_NE(mul, nullptr);
  EXPECT_EQ(mul->Opcode(), IrOp::IrMulFloat);
  EXPECT_EQ(pair, 2);
  EXPECT_EQ(channel, 0);
  EXPECT_EQ(mul->GetWriteMask(), kWriteX);
  EXPECT_EQ(mul->writeChannels, 0x00000001u);
  EXPECT_EQ(mul->GetSourceInst(1), a);
  // The piece computes in x but must still read z, so selector 2 moves to position 0.
  EXPECT_EQ(mul->GetOperandSwizzle(1), OnlyAt(0, 2));
  // Dot2Add: the 1.0 pair makes the piece a multiply-add of c.z.
  IRInst* mad = f.model->ExpandInstruction(dot2, &pair, &channel);
  ASSERT_NE(mad, nullptr);
  EXPECT_EQ(mad->Opcode(), IrOp::IrMulAddFloat);
  // Pair 2 holds c.z times 1.0 and is folded in as the addend, so the multiply comes from pair 1,
  // the y products.
  EXPECT_EQ(pair, 1);
  EXPECT_EQ(mad->GetSourceInst(3), c);
  EXPECT_EQ(mad->GetOperandSwizzle(3), OnlyAt(0, 2));
  // With x and the trans slot taken, the piece moves to the next channel.
  f.model->Place(f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}}));
  // A trans-only instruction fills the trans slot; its mask names z, but the vector slots y, z and
  // w stay free.
  f.model->Place(f.Inst(IrOp::IrSqrt, kWriteZ, {{b, ReplicateChannel(2)}}));
  mul = f.model->ExpandInstruction(dot3, &pair, &channel);
  ASSERT_NE(mul, nullptr);
  EXPECT_EQ(channel, 1);
  EXPECT_EQ(mul->writeChannels, 0x00000100u);
  // A value that is not a dot product has nothing to peel, and the call answers with null.
  EXPECT_EQ(f.model->ExpandInstruction(a, &pair, &channel), nullptr);
}

TEST(TovanPrepare, LinkedFetchResultsMoveThroughACopy) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* fetch = f.Inst(IrOp::IrFetchVertex, kWriteAll, {{a, 0}});
  // Links on the fetch itself trigger the rewrite.
  fetch->sideLinks[0] = 0x5;
  IRInst* use = f.Inst(IrOp::IrAddFloat, kWriteX, {{fetch, 0}, {a, 0}});
  f.model->PrepareProgram(f.cfg);
  // The original object turns into the move and a new instruction does the fetching. Users such as
  // use, and the links, keep pointing at the same object and need no update.
  EXPECT_EQ(fetch->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(fetch->sideLinks[0], 0x5u);
  IRInst* copy = fetch->GetSourceInst(1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Opcode(), IrOp::IrFetchVertex);
  // The new fetch must not carry the links as well, or the value would be linked twice.
  EXPECT_EQ(copy->sideLinks[0], 0u);
  EXPECT_EQ(copy->GetSourceInst(1), a);
  EXPECT_EQ(use->GetSourceInst(1), fetch);
  EXPECT_EQ(fetch->GetOperandSwizzle(1), kIdentitySwizzle);
  ExpectValid(f);
}

TEST(TovanPrepare, FogExportsReadTheFogOutputAsIs) {
  SchedFixture f;
  static uint32_t info[32] = {};
  // Stage word that the fog rewrite depends on in this test; the word count below has to cover it.
  info[22] = 1;
  f.model->inputs.targetInfo = info;
  f.model->inputs.targetInfoWords = 32;
  IRInst* a = f.Value();
  IRInst* fog = f.Inst(IrOp::IrPsColorFog, kWriteAll, {{a, 0x00010203}});
  IRInst* exp = f.Inst(IrOp::IrExportFloat, kWriteAll, {{fog, 0x03000102}});
  f.model->PrepareProgram(f.cfg);
  EXPECT_EQ(exp->GetOperandSwizzle(1), kIdentitySwizzle);
  // The export's swizzle moves into the fog instruction. The export's x took position z of the fog
  // output, which read a.y, so after the rewrite the fog output must read a.y at x.
  EXPECT_EQ(fog->GetOperandSwizzle(1), SwizzleCompose(0x00010203, 0x03000102));
  ExpectValid(f);
}

TEST(TovanGroups, LdsReadsPairIntoOneRead) {
  SchedFixture f;
  // Gives the paired opcode a capability row before the merge turns r1 into it.
  f.SetRow(IrOp::IrLDSRead2, 0xA, 0);
  IRInst* a1 = f.Value();
  IRInst* a2 = f.Value();
  // Both reads name the same ordering value, which the merged read keeps once, as its third
  // source.
  IRInst* order = f.Value();
  IRInst* r1 = f.Inst(IrOp::IrLDSRead, kWriteX, {{a1, 0}, {order, 0}});
  IRInst* r2 = f.Inst(IrOp::IrLDSRead, kWriteX, {{a2, 0}, {order, 0}});
  ASSERT_TRUE(f.model->CanPlace(r1));
  f.model->Place(r1);
  // Taken after r1 is placed, so the difference measures what the merge alone adds to the queue.
  const int32_t pending = f.model->pendingQueue;
  SchedNode n1{.inst = r1}, n2{.inst = r2};
  ASSERT_TRUE(f.model->TryPairLdsReads(&n1, &n2));
  EXPECT_EQ(r1->Opcode(), IrOp::IrLDSRead2);
  EXPECT_EQ(r1->GetSourceInst(1), a1);
  EXPECT_EQ(r1->GetSourceInst(2), a2);
  EXPECT_EQ(r1->GetSourceInst(3), order);
  // The merged read writes x and y, one channel for each address.
  EXPECT_EQ(r1->GetWriteMask(), 0x01010000u);
  EXPECT_EQ(f.model->pendingQueue, pending + 1);
  // No pairing without clause room.
  f.model->clauseSlots = 125;
  SchedNode n3{.inst = f.Inst(IrOp::IrLDSRead, kWriteX, {{a2, 0}, {order, 0}})};
  EXPECT_FALSE(f.model->TryPairLdsReads(&n3, &n2));
  ExpectValid(f);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(TovanPrepare, ConstantCachePreviousDefinitionsAreMoved) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* load = f.Inst(IrOp::IrProjection, kWriteAll, {});
  load->ops[0].kind = 73;  // a constant-cache register
  IRInst* add = f.Inst(IrOp::IrAddFloat, kWriteY, {{a, 0}, {a, 0}});
  add->SetPredicate(load, true, f.c);
  // Operand 3 follows the two sources and holds the previous definition. Its swizzle reads y
  // alone, since the other bytes are 4 and name no channel.
  add->GetOperand(3)->swizzle = 0x04040104;
  f.model->PrepareProgram(f.cfg);
  IRInst* move = add->GetPredicateSource();
  ASSERT_NE(move, load);
  EXPECT_EQ(move->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(move->GetSourceInst(1), load);
  // Writes only the channel the operand reads, and sits directly before its user.
  EXPECT_EQ(move->GetWriteMask(), kWriteY);
  EXPECT_EQ(f.body->NextInst(move), add);
  ExpectValid(f);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

class StreamOutChip : public testing::TestChip {
 public:
  StreamOutChip(Compiler* c, const testing::ChipConfig& config) : TestChip(c, config) {}
  bool UsesOutputStreams(Compiler*) override { return true; }
  // Answers yes for key 7 alone, so the case with key 8 shows an export that is not streamed.
  bool HasStreamOutRegister(uint32_t key, Compiler*) override { return key == 7; }
};

// An export the stage streams out reads its value whole through a compact
// copy, only under the strategies that allow it and only when the value is
// not already streamed on its own.
TEST(TovanPrepare, StreamOutputExportsReadTheirValueWhole) {
  constexpr uint32_t kSwizzled = 0x00010203;
  struct Case {
    int32_t strategy;
    uint32_t key;
    uint8_t streamFlag;
    uint32_t swizzle;
    // True only when the strategy is 0, 4 or 5, the key is 7, the flag is clear and the swizzle is
    // not already the identity. The false rows each break one of these conditions.
    bool copied;
  };
  const Case cases[] = {
      {0, 7, 0, kSwizzled, true},         {4, 7, 0, kSwizzled, true},  {5, 7, 0, kSwizzled, true},
      {1, 7, 0, kSwizzled, false},        {2, 7, 0, kSwizzled, false}, {0, 8, 0, kSwizzled, false},
      {0, 7, 1, kSwizzled, false},        {0, 7, 0, kIdentitySwizzle, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "strategy " << k.strategy << " key " << k.key << " flag "
                                    << int{k.streamFlag} << " swizzle " << k.swizzle);
    SchedFixture f;
    // Kept so that the compiler can be handed back its own chip before the fixture is torn down.
    HwLimits* original = f.c->chip;
    StreamOutChip chip(f.c, testing::ChipConfig{});
    // The replacement chip shares the capability table, so opcodes classify as they do in the
    // other tests.
    chip.capTable = original->capTable;
    f.c->chip = &chip;
    {
      // A model of its own, because the fixture's model was built with the original chip. The
      // inner scope destroys it while the replacement chip is still installed.
      TovanSchedModel model(f.c, &chip, nullptr);
      model.inputs.strategy = k.strategy;
      IRInst* v = f.Value();
      IRInst* e = f.Inst(IrOp::IrExportFloat, kWriteAll, {{v, k.swizzle}});
      e->ops[0].kind = 6;
      e->OpWord(kWordStreamKey) = k.key;
      e->streamFlag = k.streamFlag;
      model.PrepareProgram(f.cfg);
      IRInst* read = e->GetSourceInst(1);
      EXPECT_EQ(read != v, k.copied);
      if (k.copied) {
        ASSERT_EQ(read->Opcode(), IrOp::IrMovFloat);
        EXPECT_EQ(read->GetSourceInst(1), v);
        EXPECT_EQ(read->GetOperandSwizzle(1), kSwizzled);
        // The copy takes over the reordering, so the export is left reading the four channels in
        // order.
        EXPECT_EQ(e->GetOperandSwizzle(1), kIdentitySwizzle);
      }
      ExpectValid(f);
    }
    // The local chip is destroyed before the fixture, so the pointer must not be left on it.
    f.c->chip = original;
  }
}

}  // namespace
}  // namespace orv::sc
