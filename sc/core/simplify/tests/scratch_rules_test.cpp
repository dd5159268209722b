#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/texture_rule_fixture.h"

namespace orv::sc {
namespace {

using texture_test::Fixture;
using texture_test::kCap1;
using texture_test::kCap7;
using texture_test::kCap8;

// ---------------------------------------------------------------- immediate offsets

// A base made of known non-negative parts: a loop counter phi(0, phi + 1).
IRInst* LoopCounter(Fixture& f) {
  IRInst* phi = f.New(IrOp::IrPhi);
  phi->sourceCount = 2;
  IRInst* step = f.Op(IrOp::IrAddInt, {phi, f.Const(1)});
  phi->SetSource(1, f.Const(0), true, f.c);
  phi->SetSource(2, step, true, f.c);
  return phi;
}

TEST(ScratchOffset, NonNegativeConstantBecomesTheOffset) {
  struct Case {
    uint32_t opcode;
    uint32_t k;
    bool loopBase;
    uint32_t constPosition;  // operand of the add holding the constant
    bool folds;
  };
  const Case cases[] = {
      {IrOp::IrScratchLoad, 16, false, 2, true},
      {IrOp::IrScratchStore, 16, false, 2, true},
      {IrOp::IrScratchLoad, 16, true, 2, true},
      {IrOp::IrScratchLoad, 16, false, 1, true},
      {IrOp::IrScratchLoad, 0, false, 2, true},
      {IrOp::IrScratchLoad, static_cast<uint32_t>(-16), false, 2, false},
      {IrOp::IrScratchStore, 0x80000000u, true, 1, false},
  };
  for (const Case& k : cases) {
    Fixture f;
    IRInst* base = k.loopBase ? LoopCounter(f) : f.Op(IrOp::IrMulLowInt, {f.Const(3), f.Const(5)});
    IRInst* konst = f.Const(k.k);
    IRInst* address = k.constPosition == 2 ? f.Op(IrOp::IrAddInt, {base, konst}) : f.Op(IrOp::IrAddInt, {konst, base});
    address->SetOperandSwizzle(k.constPosition == 2 ? 1 : 2, 0x00010203);
    IRInst* access = f.Access(address, k.opcode);
    if (!k.folds) {
      const auto before = f.Snapshot();
      EXPECT_EQ(f.Rewrite(access), 0u);
      EXPECT_TRUE(before == f.Snapshot());
      continue;
    }
    EXPECT_EQ(f.Rewrite(access), 1u);
    EXPECT_EQ(access->GetSourceInst(2), base);
    // Channel x of the address was the base's w.
    EXPECT_EQ(access->GetOperandSwizzle(2), 0x03030303u);
    EXPECT_EQ(access->OpWord(kWordMemoryOffset), k.k);
    EXPECT_EQ(access->OpWord(kWordAddressKind), kLoadStoreOffsetKind);
    EXPECT_EQ(f.Uses(address), 0);
    // Asked again: nothing more to fold.
    EXPECT_EQ(f.Rewrite(access), 0u);
  }
}

TEST(ScratchOffset, BaseMustBeProvedNonNegative) {
  enum Base { Unknown, NegativeConstant, NegatedTerm, Predicated };
  for (Base which : {Unknown, NegativeConstant, NegatedTerm, Predicated}) {
    Fixture f;
    IRInst* base = nullptr;
    switch (which) {
      case Unknown:  // an input nothing is known about
        base = f.Op(IrOp::IrAddInt, {f.Value(), f.Const(4)});
        break;
      case NegativeConstant:
        base = f.Op(IrOp::IrAddInt, {LoopCounter(f), f.Const(static_cast<uint32_t>(-4))});
        break;
      case NegatedTerm:
        base = f.Op(IrOp::IrAddInt, {LoopCounter(f), f.Const(4)});
        base->SetOperandNeg(1, true);
        break;
      case Predicated:
        base = f.Op(IrOp::IrAddInt, {LoopCounter(f), f.Const(4)}, kWriteX);
        base->SetPredicate(f.Const(0), true, f.c);
        break;
    }
    IRInst* access = f.Access(f.Op(IrOp::IrAddInt, {base, f.Const(16)}));
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(access), 0u) << which;
    EXPECT_TRUE(before == f.Snapshot()) << which;
  }
}

TEST(ScratchOffset, RepeatedFoldsAddUpTheOffsets) {
  Fixture f;
  IRInst* base = LoopCounter(f);
  IRInst* inner = f.Op(IrOp::IrAddInt, {base, f.Const(16)});
  IRInst* outer = f.Op(IrOp::IrAddInt, {inner, f.Const(8)});
  IRInst* access = f.Access(outer);
  EXPECT_EQ(f.Rewrite(access), 1u);
  EXPECT_EQ(access->GetSourceInst(2), inner);
  EXPECT_EQ(access->OpWord(kWordMemoryOffset), 8u);
  EXPECT_EQ(f.Rewrite(access), 1u);
  EXPECT_EQ(access->GetSourceInst(2), base);
  EXPECT_EQ(access->OpWord(kWordMemoryOffset), 24u);
  EXPECT_EQ(f.Rewrite(access), 0u);
}

TEST(ScratchOffset, GatedByOptionAndChannelX) {
  {
    Fixture f;  // option off: the default answer
    f.Option(Option::ScratchAddressFolding, false);
    IRInst* access = f.Access(f.Op(IrOp::IrAddInt, {LoopCounter(f), f.Const(16)}));
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(access), 4u);
    EXPECT_FALSE(access->info->FoldWithKnown(access, f.c));
    EXPECT_TRUE(before == f.Snapshot());
  }
  for (uint32_t swizzle : {0x01010101u, 0x00000001u}) {
    Fixture f;  // the access reads another channel of the address
    IRInst* access = f.Access(f.Op(IrOp::IrAddInt, {LoopCounter(f), f.Const(16)}));
    access->SetOperandSwizzle(2, swizzle);
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(access), 0u);
    EXPECT_FALSE(access->info->FoldWithKnown(access, f.c));
    EXPECT_TRUE(before == f.Snapshot());
  }
}

// ---------------------------------------------------------------- address in channel x

// v = a * b writing channel y, read by the access through a move.
struct ChannelYAddress {
  IRInst* a;
  IRInst* b;
  IRInst* v;
  IRInst* move;
  IRInst* access;
  explicit ChannelYAddress(Fixture& f, uint32_t vOpcode = IrOp::IrMulLowInt) {
    a = f.Value();
    b = f.Value();
    v = f.Op(vOpcode, {a, b}, kWriteY);
    v->SetOperandSwizzle(1, 0x03020100);
    v->SetOperandSwizzle(2, 0x00000303);
    move = f.Op(IrOp::IrMovFloat, {v}, kWriteX);
    move->SetOperandSwizzle(1, 0x01010101);
    access = f.Access(move);
  }
};

bool FoldWithKnown(Fixture& f, IRInst* access) { return access->info->FoldWithKnown(access, f.c); }

TEST(ScratchAddress, PerChannelDefinitionMovesIntoChannelX) {
  Fixture f;
  f.Caps(IrOp::IrMulLowInt, kCap1);
  ChannelYAddress t(f);
  IRInst* other = f.Op(IrOp::IrMulLowInt, {t.v, f.Value()}, kWriteZ);  // another per-channel user of v.y
  other->SetOperandSwizzle(1, 0x04010404);
  EXPECT_FALSE(FoldWithKnown(f, t.access));
  EXPECT_EQ(t.access->GetSourceInst(2), t.v);
  EXPECT_EQ(t.access->GetOperandSwizzle(2), 0u);
  EXPECT_EQ(t.v->GetWriteMask(), kWriteX);
  // Each source's selector for y moved to x.
  EXPECT_EQ(t.v->GetOperandSwizzle(1), 0x03020401u);
  EXPECT_EQ(t.v->GetOperandSwizzle(2), 0x00000403u);
  EXPECT_EQ(other->GetOperandSwizzle(1), 0x04000404u);
  EXPECT_EQ(t.move->GetOperandSwizzle(1), 0u);
  EXPECT_EQ(f.Uses(t.move), 0);
  EXPECT_EQ(f.Uses(t.v), 3);
}

TEST(ScratchAddress, DefinitionAlreadyWritingX) {
  struct Case {
    uint32_t moveSelector;     // the channel of v the address comes from
    uint32_t s1, s2;           // v's source swizzles
    bool readsV;               // the access reads v afterwards
  };
  const Case cases[] = {
      {1, 0x00000000, 0x02020202, true},   // x computes what y does
      {1, 0x03020100, 0x02020202, false},  // x and y differ
      {0, 0x03020100, 0x03020100, true},   // already in x: only the move goes
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Caps(IrOp::IrMulLowInt, kCap1);
    IRInst* v = f.Op(IrOp::IrMulLowInt, {f.Value(), f.Value()}, 0x01010000);
    v->SetOperandSwizzle(1, k.s1);
    v->SetOperandSwizzle(2, k.s2);
    IRInst* move = f.Op(IrOp::IrMovFloat, {v}, kWriteX);
    move->SetOperandSwizzle(1, k.moveSelector * 0x01010101u);
    IRInst* access = f.Access(move);
    const auto before = f.Snapshot();
    EXPECT_FALSE(FoldWithKnown(f, access));
    if (!k.readsV) {
      EXPECT_TRUE(before == f.Snapshot());
      continue;
    }
    EXPECT_EQ(access->GetSourceInst(2), v);
    EXPECT_EQ(access->GetOperandSwizzle(2), 0u);
    EXPECT_EQ(v->GetWriteMask(), 0x01010000u);
    EXPECT_EQ(v->GetOperandSwizzle(1), k.s1);
    EXPECT_EQ(move->GetOperandSwizzle(1), 0u);
  }
}

TEST(ScratchAddress, KeptWhenAUserCannotFollow) {
  enum Variant {
    PlainUserReadsY,
    PredicatedUser,
    PreviousValueReadsX,
    NegatingMove,
    NoCapability,
    OptionOff,
    AccessReadsY
  };
  for (Variant which : {PlainUserReadsY, PredicatedUser, PreviousValueReadsX, NegatingMove, NoCapability, OptionOff,
                        AccessReadsY}) {
    Fixture f;
    f.Caps(IrOp::IrMulLowInt, which == NoCapability ? kCap1 | kCap7 : kCap1);
    ChannelYAddress t(f);
    switch (which) {
      case PlainUserReadsY: {  // no per-channel opcode, reads v.y
        IRInst* user = f.Op(IrOp::IrDot3, {t.v, f.Value()}, kWriteX);  // IrDot3
        user->SetOperandSwizzle(1, 0x01010101);
        break;
      }
      case PredicatedUser: {  // keeps v as its previous value
        IRInst* user = f.Op(IrOp::IrMulLowInt, {f.Value(), f.Value()}, kWriteZ);
        user->SetPredicate(t.v, true, f.c);
        user->SetOperandSwizzle(3, kIdentitySwizzle);
        break;
      }
      case PreviousValueReadsX:  // v's channel x comes from its previous value
        t.v->SetPredicate(f.Value(), true, f.c);
        t.v->SetOperandSwizzle(3, 0x03020100);
        break;
      case NegatingMove:  // the move is no plain copy and has no capability
        t.move->SetOperandNeg(1, true);
        break;
      case NoCapability:
        break;
      case OptionOff:
        f.Option(Option::ScratchAddressFolding, false);
        break;
      case AccessReadsY:  // the walk follows channel x only
        t.access->SetOperandSwizzle(2, 0x01010101);
        break;
    }
    const auto before = f.Snapshot();
    EXPECT_FALSE(FoldWithKnown(f, t.access)) << which;
    EXPECT_TRUE(before == f.Snapshot()) << which;
  }
}

TEST(ScratchAddress, ChannelIndependentDefinitionWritesX) {
  Fixture f;
  f.Caps(IrOp::IrLDSRead, kCap8);
  IRInst* v = f.Op(IrOp::IrLDSRead, {f.Value()}, kWriteZ);
  IRInst* move = f.Op(IrOp::IrMovFloat, {v}, kWriteX);
  move->SetOperandSwizzle(1, 0x02020202);
  IRInst* access = f.Access(move, IrOp::IrScratchStore);
  const uint32_t sourceSwizzle = v->GetOperandSwizzle(1);
  EXPECT_FALSE(FoldWithKnown(f, access));
  EXPECT_EQ(access->GetSourceInst(2), v);
  EXPECT_EQ(v->GetWriteMask(), kWriteX);
  EXPECT_EQ(v->GetOperandSwizzle(1), sourceSwizzle);
  EXPECT_EQ(move->GetOperandSwizzle(1), 0u);

  // Behind an add of a constant: the add reads the new channel.
  Fixture g;
  g.Caps(IrOp::IrLDSRead, kCap8);
  IRInst* w = g.Op(IrOp::IrLDSRead, {g.Value()}, kWriteZ);
  IRInst* d = g.Op(IrOp::IrAddInt, {w, g.Const({7, 8, 9, 10})}, kWriteX);
  d->SetOperandSwizzle(1, 0x02020202);
  IRInst* store = g.Access(d, IrOp::IrScratchStore);
  EXPECT_FALSE(FoldWithKnown(g, store));
  EXPECT_EQ(store->GetSourceInst(2), d);
  EXPECT_EQ(w->GetWriteMask(), kWriteX);
  EXPECT_EQ(d->GetSourceInst(1), w);
  EXPECT_EQ(d->GetOperandSwizzle(1), 0u);
  EXPECT_EQ(d->GetOperandSwizzle(2), kIdentitySwizzle);
}

TEST(ScratchAddress, AddOfConstantIsKeptInFrontOfTheDefinition) {
  // access reads d.x; d = v.y + k.z; v writes y.
  Fixture f;
  f.Caps(IrOp::IrMulLowInt, kCap1);
  IRInst* v = f.Op(IrOp::IrMulLowInt, {f.Value(), f.Value()}, kWriteY);
  IRInst* k = f.Const({1, 2, 3, 4});
  IRInst* d = f.Op(IrOp::IrAddInt, {v, k}, kWriteX);
  d->SetOperandSwizzle(1, 0x01010101);
  d->SetOperandSwizzle(2, 0x02020202);
  IRInst* access = f.Access(d);
  EXPECT_FALSE(FoldWithKnown(f, access));
  EXPECT_EQ(access->GetSourceInst(2), d);
  EXPECT_EQ(v->GetWriteMask(), kWriteX);
  EXPECT_EQ(d->GetWriteMask(), kWriteX);
  EXPECT_EQ(d->GetSourceInst(1), v);
  EXPECT_EQ(ChannelByte(d->GetOperandSwizzle(1), 0), 0u);
  EXPECT_EQ(ChannelByte(d->GetOperandSwizzle(2), 0), 2u);
}

TEST(ScratchAddress, AddInChannelYMovesToX) {
  // access reads m.x; m = mov d.y; d.y = v.x + k.w through a move of v;
  // v is channel independent and writes x.
  Fixture f;
  f.Caps(IrOp::IrLDSRead, kCap8);
  IRInst* v = f.Op(IrOp::IrLDSRead, {f.Value()}, kWriteX);
  IRInst* copy = f.Op(IrOp::IrMovFloat, {v}, kWriteZ);
  copy->SetOperandSwizzle(1, 0x00000000);
  IRInst* k = f.Const({1, 2, 3, 4});
  IRInst* d = f.Op(IrOp::IrAddInt, {copy, k}, kWriteY);
  d->SetOperandSwizzle(1, 0x02020202);
  d->SetOperandSwizzle(2, 0x03030303);
  IRInst* m = f.Op(IrOp::IrMovFloat, {d}, kWriteX);
  m->SetOperandSwizzle(1, 0x01010101);
  IRInst* access = f.Access(m);
  EXPECT_FALSE(FoldWithKnown(f, access));
  EXPECT_EQ(access->GetSourceInst(2), d);
  EXPECT_EQ(d->GetWriteMask(), kWriteX);
  EXPECT_EQ(d->GetSourceInst(1), v);
  EXPECT_EQ(d->GetOperandSwizzle(1), 0x02020400u);
  EXPECT_EQ(d->GetOperandSwizzle(2), 0x03030403u);
  EXPECT_EQ(m->GetOperandSwizzle(1), 0u);
  EXPECT_EQ(f.Uses(copy), 0);
}

TEST(ScratchAddress, AddWithOtherUsersIsNotSkipped) {
  // v writes x and is channel independent; d = v.x + k has a second user the
  // rule cannot change. Reading v directly would lose k: nothing changes.
  Fixture f;
  f.Caps(IrOp::IrLDSRead, kCap8);
  IRInst* v = f.Op(IrOp::IrLDSRead, {f.Value()}, kWriteX);
  IRInst* d = f.Op(IrOp::IrAddInt, {v, f.Const(12)}, kWriteX);
  d->SetOperandSwizzle(1, 0x00000000);
  IRInst* access = f.Access(d);
  IRInst* other = f.Op(IrOp::IrDot3, {d, f.Value()}, kWriteX);  // IrDot3
  other->SetOperandSwizzle(1, 0x00000000);
  const auto before = f.Snapshot();
  EXPECT_FALSE(FoldWithKnown(f, access));
  EXPECT_TRUE(before == f.Snapshot());
  EXPECT_EQ(access->GetSourceInst(2), d);
}

TEST(ScratchAddress, AddReadInAnotherChannelIsKept) {
  // d writes x and y; a per-channel user reads d.y, which the add would stop
  // writing. (d is per-channel too: v may keep it as a user.)
  Fixture f;
  f.Caps(IrOp::IrMulLowInt, kCap1);
  f.Caps(IrOp::IrAddInt, kCap1);
  IRInst* v = f.Op(IrOp::IrMulLowInt, {f.Value(), f.Value()}, kWriteY);
  IRInst* d = f.Op(IrOp::IrAddInt, {v, f.Const({1, 2, 3, 4})}, 0x01010000);
  d->SetOperandSwizzle(1, 0x01010101);
  IRInst* access = f.Access(d);
  IRInst* other = f.Op(IrOp::IrMulLowInt, {d, f.Value()}, kWriteX);
  other->SetOperandSwizzle(1, 0x01010101);
  const auto before = f.Snapshot();
  EXPECT_FALSE(FoldWithKnown(f, access));
  EXPECT_TRUE(before == f.Snapshot());
  // Read only in channel x, the add may change.
  other->SetOperandSwizzle(1, 0);
  EXPECT_FALSE(FoldWithKnown(f, access));
  EXPECT_EQ(d->GetWriteMask(), kWriteX);
  EXPECT_EQ(v->GetWriteMask(), kWriteX);
}

}  // namespace
}  // namespace orv::sc
