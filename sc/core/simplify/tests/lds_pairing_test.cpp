#include "sc/core/simplify/lds_pairing.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc {
namespace {

constexpr uint32_t kAddressX = 0x04040400;  // reads channel x only

// An arena CFG with two blocks; new instructions go to the first.
struct LdsFixture : ir_test::IrFixture {
  Block* block;
  Block* other;

  LdsFixture() : IrFixture({.graph = ir_test::Graph::kArena}) {
    block = NewBlock<Block>(c);
    other = NewBlock<Block>(c);
    cfg->AppendBlock(block);
    cfg->AppendBlock(other);
    home = block;
    Option(sc::Option::PairLdsWrites);
  }

  // A literal (register kind C) with the same value in every channel.
  IRInst* Literal(uint32_t v) {
    IRInst* k = New(IrOp::IrLoadConst);
    k->ops[0].kind = 2;
    for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(k, ch, 3, v);
    return k;
  }
  // An integer add writing x only, reading channel x of both sources.
  IRInst* AddX(IRInst* a, IRInst* b) {
    IRInst* add = Op(IrOp::IrAddInt, {a, b});
    add->SetOperandSwizzle(0, kWriteX);
    add->SetOperandSwizzle(1, kAddressX);
    add->SetOperandSwizzle(2, kAddressX);
    return add;
  }
  IRInst* Write(IRInst* address, IRInst* data, IRInst* chain, Block* in = nullptr) {
    IRInst* w = Op(IrOp::IrLDSWrite, {address, data, chain}, in);
    w->SetOperandSwizzle(1, kAddressX);
    return w;
  }
  bool InBlock(const IRInst* inst) const { return (inst->flags[0] & kInstInBlock) != 0; }
};

TEST(LdsPairing, NearbyConstantAddressesPairInEitherOrder) {
  for (bool lowFirst : {true, false}) {
    LdsFixture f;
    IRInst* low = f.Literal(16);
    IRInst* high = f.Literal(20);
    IRInst* dLow = f.Value();
    IRInst* dHigh = f.Value();
    IRInst* start = f.Value();
    IRInst* p = lowFirst ? f.Write(low, dLow, start) : f.Write(high, dHigh, start);
    IRInst* w = lowFirst ? f.Write(high, dHigh, p) : f.Write(low, dLow, p);
    EXPECT_EQ(f.Rewrite(w), 0u);
    ASSERT_EQ(w->Opcode(), IrOp::IrLDSWriteRel) << lowFirst;
    EXPECT_EQ(w->sourceCount, 3);
    EXPECT_EQ(w->GetSourceInst(1), low);
    EXPECT_EQ(w->GetSourceInst(2), dLow);
    EXPECT_EQ(w->GetSourceInst(3), dHigh);
    EXPECT_EQ(w->GetSourceInst(4), start);
    EXPECT_EQ(w->OpWord(13), 1u);
    EXPECT_FALSE(f.InBlock(p));
    for (IRInst* used : {low, dLow, dHigh, start}) EXPECT_EQ(f.Uses(used), 1) << lowFirst << (used == start);
    EXPECT_EQ(f.Uses(high), 0);
  }
}

TEST(LdsPairing, DistanceMustBeWholeWordsBelow256AndNonZero) {
  struct Case {
    uint32_t first, second;
    int32_t offset;  // -1: left alone
  };
  const Case cases[] = {{0, 256, -1}, {0, 252, 63}, {16, 16, -1}, {300, 40, -1}, {260, 8, 63},
                       // the relative write reaches whole words only
                       {16, 18, -1}, {18, 16, -1}, {0, 6, -1}};
  for (const Case& k : cases) {
    LdsFixture f;
    IRInst* p = f.Write(f.Literal(k.first), f.Value(), f.Value());
    IRInst* w = f.Write(f.Literal(k.second), f.Value(), p);
    EXPECT_EQ(PairLdsWrites(w, f.c), k.offset >= 0) << k.first << " " << k.second;
    if (k.offset >= 0) {
      EXPECT_EQ(w->OpWord(13), static_cast<uint32_t>(k.offset));
    } else {
      EXPECT_EQ(w->Opcode(), IrOp::IrLDSWrite);
      EXPECT_TRUE(f.InBlock(p));
      EXPECT_EQ(w->GetSourceInst(3), p);
    }
  }
}

TEST(LdsPairing, PartnerMustBeAnUnreadSingleUseWriteOfTheSameBlock) {
  {  // a second use of the earlier write
    LdsFixture f;
    IRInst* p = f.Write(f.Literal(0), f.Value(), f.Value());
    f.Op(IrOp::IrMovFloat, {p});
    IRInst* w = f.Write(f.Literal(4), f.Value(), p);
    EXPECT_FALSE(PairLdsWrites(w, f.c));
  }
  {  // the earlier write in another block
    LdsFixture f;
    IRInst* p = f.Write(f.Literal(0), f.Value(), f.Value(), f.other);
    IRInst* w = f.Write(f.Literal(4), f.Value(), p);
    EXPECT_FALSE(PairLdsWrites(w, f.c));
  }
  {  // an LDS read between the two
    LdsFixture f;
    IRInst* p = f.Write(f.Literal(0), f.Value(), f.Value());
    f.Op(IrOp::IrLDSRead, {f.Literal(0)});
    IRInst* w = f.Write(f.Literal(4), f.Value(), p);
    EXPECT_FALSE(PairLdsWrites(w, f.c));
  }
  {  // chained to something other than an LDS write
    LdsFixture f;
    IRInst* w = f.Write(f.Literal(4), f.Value(), f.Value());
    EXPECT_FALSE(PairLdsWrites(w, f.c));
  }
  {  // option 155 off: the rewrite does nothing
    LdsFixture f;
    f.Option(Option::PairLdsWrites, false);
    IRInst* p = f.Write(f.Literal(0), f.Value(), f.Value());
    IRInst* w = f.Write(f.Literal(4), f.Value(), p);
    EXPECT_EQ(f.Rewrite(w), 0u);
    EXPECT_EQ(w->Opcode(), IrOp::IrLDSWrite);
    EXPECT_TRUE(f.InBlock(p));
  }
}

TEST(LdsPairing, AddressesOnOneBasePair) {
  LdsFixture f;
  IRInst* base = f.New(IrOp::IrMulLowInt);  // some computed address
  base->SetOperandSwizzle(0, kWriteX);
  IRInst* p = f.Write(f.AddX(base, f.Literal(8)), f.Value(), f.Value());
  IRInst* w = f.Write(f.AddX(base, f.Literal(4)), f.Value(), p);
  ASSERT_TRUE(PairLdsWrites(w, f.c));
  EXPECT_EQ(w->OpWord(13), 1u);
  // The write at base + 4 keeps its address; base + 8 is the second value.
  EXPECT_EQ(w->GetSourceInst(1)->GetSourceInst(2)->Opcode(), IrOp::IrLoadConst);
  EXPECT_EQ(GetConstComponent(w->GetSourceInst(1)->GetSourceInst(2), 0), 4u);

  // The earlier write's address itself as the base.
  LdsFixture g;
  IRInst* a = g.Value();
  a->SetOperandSwizzle(0, kWriteX);
  IRInst* q = g.Write(a, g.Value(), g.Value());
  IRInst* v = g.Write(g.AddX(a, g.Literal(12)), g.Value(), q);
  ASSERT_TRUE(PairLdsWrites(v, g.c));
  EXPECT_EQ(v->GetSourceInst(1), a);
  EXPECT_EQ(v->OpWord(13), 3u);
}

TEST(LdsPairing, DifferentChannelsOfOneBaseDoNotPair) {
  LdsFixture f;
  IRInst* base = f.Value();
  IRInst* px = f.AddX(base, f.Literal(4));
  IRInst* py = f.AddX(base, f.Literal(8));
  py->SetOperandSwizzle(1, 0x04040401);  // base.y
  IRInst* p = f.Write(px, f.Value(), f.Value());
  IRInst* w = f.Write(py, f.Value(), p);
  EXPECT_FALSE(PairLdsWrites(w, f.c));
  EXPECT_TRUE(f.InBlock(p));
}

TEST(LdsPairing, AnAddressWithoutAKnownConstantPartDoesNotPair) {
  // Both addresses add to one base, but a clamp on one add hides its
  // constant part: the analysis gives up (-1), which is no offset.
  LdsFixture f;
  IRInst* base = f.New(IrOp::IrMulLowInt);
  base->SetOperandSwizzle(0, kWriteX);
  IRInst* p = f.Write(f.AddX(base, f.Literal(200)), f.Value(), f.Value());
  IRInst* clamped = f.AddX(base, f.Literal(8));
  clamped->clamp = 1;
  IRInst* w = f.Write(clamped, f.Value(), p);
  EXPECT_EQ(LdsConstantAddress(w), -1);
  AddressSplit shared;
  EXPECT_TRUE(AddressBaseOf(w, &shared) && AddressBaseOf(p, &shared));
  EXPECT_FALSE(PairLdsWrites(w, f.c));
  EXPECT_TRUE(f.InBlock(p));
}

TEST(LdsAddresses, ConstantPartsOfAddresses) {
  LdsFixture f;
  IRInst* buffer = f.New(IrOp::IrLdBuffer);
  IRInst* onBuffer = f.Write(f.AddX(buffer, f.Literal(12)), f.Value(), f.Value());
  EXPECT_EQ(LdsConstantAddress(onBuffer), 12);
  EXPECT_FALSE(HasConstantAddress(onBuffer));

  // A literal moved into place is found through the move.
  IRInst* moved = f.Op(IrOp::IrMovFloat, {f.Literal(40)});
  IRInst* direct = f.Write(moved, f.Value(), f.Value());
  uint32_t value = 0;
  EXPECT_TRUE(TraceConstantAddress(direct, &value));
  EXPECT_EQ(value, 40u);
  EXPECT_EQ(LdsConstantAddress(direct), 40);

  // A moved literal under an add keeps the add's constant too.
  IRInst* sum = f.Write(f.AddX(f.Op(IrOp::IrMovFloat, {f.Literal(16)}), f.Literal(8)), f.Value(), f.Value());
  EXPECT_EQ(LdsConstantAddress(sum), 24);

  // A negated move ends the trace.
  IRInst* negated = f.Op(IrOp::IrMovFloat, {f.Literal(40)});
  negated->SetOperandNeg(1, true);
  EXPECT_FALSE(TraceConstantAddress(f.Write(negated, f.Value(), f.Value()), &value));

  // Only scratch, UAV and LDS-write addresses are known.
  EXPECT_EQ(AddressOperandIndex(f.New(IrOp::IrLDSWriteRel)), -1);
  EXPECT_EQ(AddressOperandIndex(f.New(IrOp::IrScratchLoad)), 2);
  EXPECT_EQ(AddressOperandIndex(f.New(IrOp::IrUavStore)), 2);
}

TEST(LdsAddresses, AnAddressOnTwoBuffersHasNoSplit) {
  // buffer1 + (buffer2 + 4): recording only the second buffer would make
  // addresses on different first buffers look alike.
  LdsFixture f;
  IRInst* first = f.New(IrOp::IrLdBuffer);
  IRInst* second = f.New(IrOp::IrLdBuffer);
  IRInst* w = f.Write(f.AddX(first, f.AddX(second, f.Literal(4))), f.Value(), f.Value());
  AddressSplit split;
  int32_t offset = 0;
  EXPECT_FALSE(MatchAddressBase(w, &split, &offset));
  IRInst* moved = f.Write(f.AddX(first, f.Op(IrOp::IrMovFloat, {second})), f.Value(), f.Value());
  split = AddressSplit{};
  EXPECT_FALSE(MatchAddressBase(moved, &split, &offset));
}

TEST(LdsAddresses, MoveCyclesEndTheWalk) {
  LdsFixture f;
  IRInst* m1 = f.New(IrOp::IrMovFloat);
  IRInst* m2 = f.Op(IrOp::IrMovFloat, {m1});
  m1->SetSource(1, m2, true, f.c);
  IRInst* w = f.Write(m2, f.Value(), f.Value());
  uint32_t value = 0;
  EXPECT_FALSE(TraceConstantAddress(w, &value));
  EXPECT_EQ(LdsConstantAddress(w), -1);
}

}  // namespace
}  // namespace orv::sc
