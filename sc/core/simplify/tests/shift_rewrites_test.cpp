// Shift rewrites: constant shift pairs, masks of shifts and bit-field extracts.

#include <gtest/gtest.h>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using rewrite_test::ExpectLiteral;
using rewrite_test::Fixture;
using rewrite_test::LiteralFixture;

TEST(ShiftRewrite, ConstantShiftPairsCombine) {
  struct Case {
    const char* name;
    uint32_t inner, t, outer, d;
    // For the cases that apply, literal is the expected constant in operand 2: a shift amount, a
    // mask or an extract's offset.
    int32_t opcode;  // -1: left alone
    uint32_t literal;
  };
  // Arithmetic shifts of 20 and 20 add up to 40, which becomes 31 because by then only sign copies
  // are left. A shift by 32 counts as a shift by 0, hence the move. A left shift by 8 and an
  // arithmetic right shift by 12 leave 20 bits starting at bit 4, a signed extract. In the last
  // case the right shift is the smaller one, so the field would have to move left, which an
  // extract cannot do.
  const Case cases[] = {
      {"ashr(ashr(x,20),20)", IrOp::IrAshrInt, 20, IrOp::IrAshrInt, 20, IrOp::IrAshrInt, 31},
      {"lshr(lshr(x,4),8)", IrOp::IrLshrInt, 4, IrOp::IrLshrInt, 8, IrOp::IrLshrInt, 12},
      {"shl(shl(x,20),20)", IrOp::IrLshlInt, 20, IrOp::IrLshlInt, 20, -1, 0},
      {"lshr(shl(x,8),8)", IrOp::IrLshlInt, 8, IrOp::IrLshrInt, 8, IrOp::IrAndInt, 0x00ffffff},
      {"shl(lshr(x,8),8)", IrOp::IrLshrInt, 8, IrOp::IrLshlInt, 8, IrOp::IrAndInt, 0xffffff00},
      {"shl(ashr(x,8),8)", IrOp::IrAshrInt, 8, IrOp::IrLshlInt, 8, IrOp::IrAndInt, 0xffffff00},
      {"lshr(shl(x,0),32)", IrOp::IrLshlInt, 0, IrOp::IrLshrInt, 32, IrOp::IrMovFloat, 0},
      {"ashr(shl(y,8),12)", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 12, IrOp::IrBitExtractInt, 4},
      {"lshr(shl(y,4),8)", IrOp::IrLshlInt, 4, IrOp::IrLshrInt, 8, IrOp::IrBitExtractUint, 4},
      {"lshr(shl(y,8),4)", IrOp::IrLshlInt, 8, IrOp::IrLshrInt, 4, -1, 0},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* x = f.Value();
    IRInst* inner = f.Op(k.inner, {x, f.Const(k.t)});
    IRInst* outer = f.Op(k.outer, {inner, f.Const(k.d)});
    if (k.opcode < 0) {
      f.ExpectUnchanged(outer);
      continue;
    }
    EXPECT_EQ(f.Rewrite(outer), 1u) << k.name;
    EXPECT_EQ(outer->Opcode(), static_cast<uint32_t>(k.opcode)) << k.name;
    EXPECT_EQ(outer->GetSourceInst(1), x) << k.name;
    // A move has no second operand to check.
    if (k.opcode != IrOp::IrMovFloat) ExpectLiteral(outer, 2, k.literal);
    // The outer shift by d leaves 32 - d bits: 20 for the shift by 12.
    if (k.opcode == IrOp::IrBitExtractInt || k.opcode == IrOp::IrBitExtractUint) ExpectLiteral(outer, 3, 32 - k.d);
    // The outer instruction now reads x directly, so the inner shift must have lost its use.
    EXPECT_EQ(f.Uses(inner), 0) << k.name;
  }
  Fixture off(kCfgLinkedMode | kCfgUseLists, true);  // option 71 off
  // The same pair as the first case above, so only the option explains why it stays.
  IRInst* inner = off.Op(IrOp::IrAshrInt, {off.Value(), off.Const(20)});
  off.ExpectUnchanged(off.Op(IrOp::IrAshrInt, {inner, off.Const(20)}));
}

TEST(ShiftRewrite, MasksOfShiftsAndMasksMakeExtractsAndOneMask) {
  struct Case {
    const char* name;
    uint32_t shift, amount, mask;
    int32_t opcode;
    uint32_t offset, width;
  };
  // An extract needs a mask of ones from bit 0 and a field that ends within the word. The
  // arithmetic shift by 24 fits, as 24 + 8 = 32 and the mask drops the sign copies; 28 + 8 = 36
  // does not, and 0xf0 does not start at bit 0.
  const Case cases[] = {
      {"(x >> 4) & 0xff", IrOp::IrLshrInt, 4, 0xff, IrOp::IrBitExtractUint, 4, 8},
      {"ashr(x, 24) & 0xff", IrOp::IrAshrInt, 24, 0xff, IrOp::IrBitExtractUint, 24, 8},
      {"(x >> 28) & 0xff", IrOp::IrLshrInt, 28, 0xff, -1, 0, 0},
      {"(x >> 4) & 0xf0", IrOp::IrLshrInt, 4, 0xf0, -1, 0, 0},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* x = f.Value();
    IRInst* shift = f.Op(k.shift, {x, f.Const(k.amount)});
    IRInst* a = f.Op(IrOp::IrAndInt, {shift, f.Const(k.mask)});
    if (k.opcode < 0) {
      f.ExpectUnchanged(a);
      continue;
    }
    EXPECT_EQ(f.Rewrite(a), 2u) << k.name;
    EXPECT_EQ(a->Opcode(), static_cast<uint32_t>(k.opcode));
    ExpectReads(a, 1, x);
    // The shift amount becomes the offset and the number of ones in the mask the width.
    ExpectLiteral(a, 2, k.offset);
    ExpectLiteral(a, 3, k.width);
  }
  LiteralFixture f;
  IRInst* y = f.Value();
  IRInst* inner = f.Op(IrOp::IrAndInt, {y, f.Const(0xf0)});
  IRInst* a = f.Op(IrOp::IrAndInt, {inner, f.Const(0x3c)});
  EXPECT_EQ(f.Rewrite(a), 2u);
  ExpectReads(a, 1, y);
  // Two masks in a row keep only the bits they share: 0xf0 & 0x3c = 0x30.
  ExpectLiteral(a, 2, 0x30);
  EXPECT_EQ(f.Uses(inner), 0);
  // A chip without the unsigned extract keeps the and of a shift.
  f.c->chip->capTable[IrOp::IrBitExtractUint].words[3] = 0xffffffffu;
  f.ExpectUnchanged(f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrLshrInt, {y, f.Const(4)}), f.Const(0xff)}));
}

TEST(ShiftRewrite, OrOfMasksAndShiftOfMaskedShift) {
  {  // (a & 0xf0) | (b & 0xffffff0f) is a bit-field insert where the chip has one
    LiteralFixture f;
    // Any word other than 0xffffffff would do as far as this test shows, but that value marks the
    // insert as missing, as used further down.
    f.c->chip->capTable[228].words[3] = 228;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* a1 = f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)});
    IRInst* a2 = f.Op(IrOp::IrAndInt, {b, f.Const(0xffffff0fu)});
    IRInst* o = f.Op(IrOp::IrOrInt, {a1, a2});
    EXPECT_EQ(f.Rewrite(o), 1u);
    EXPECT_EQ(o->Opcode(), IrOp::IrBitInsertUint);
    // The mask comes first; operand 2 supplies the bits where it is set and operand 3 the rest.
    ExpectLiteral(o, 1, 0xf0);
    ExpectReads(o, 2, a);
    ExpectReads(o, 3, b);
    EXPECT_EQ(f.Uses(a1), 0);
    EXPECT_EQ(f.Uses(a2), 0);
    // masks that are not complements, or no insert on the chip
    IRInst* c1 = f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)});
    // 0xf0 and 0x0f leave bits 8 to 31 clear, whereas an insert would let b's upper bits through.
    f.ExpectUnchanged(f.Op(IrOp::IrOrInt, {c1, f.Op(IrOp::IrAndInt, {b, f.Const(0x0f)})}));
    f.c->chip->capTable[228].words[3] = 0xffffffffu;
    // New masks are built because the rewrite above already took the first pair apart.
    IRInst* d1 = f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)});
    f.ExpectUnchanged(f.Op(IrOp::IrOrInt, {d1, f.Op(IrOp::IrAndInt, {b, f.Const(0xffffff0fu)})}));
  }
  {  // (a & 0xf0) | (a & 0x0f) is a & 0xff; complementary masks of one value are a move
    LiteralFixture f;
    IRInst* a = f.Value();
    IRInst* o =
        f.Op(IrOp::IrOrInt, {f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)}), f.Op(IrOp::IrAndInt, {a, f.Const(0x0f)})});
    EXPECT_EQ(f.Rewrite(o), 1u);
    EXPECT_EQ(o->Opcode(), IrOp::IrAndInt);
    ExpectReads(o, 1, a);
    // With one source the masks merge: 0xf0 | 0x0f = 0xff. When the union is all ones, as in the
    // next pair, nothing is masked and a move remains.
    ExpectLiteral(o, 2, 0xff);
    IRInst* m = f.Op(IrOp::IrOrInt, {f.Op(IrOp::IrAndInt, {a, f.Const(0xffff0000u)}),
                                     f.Op(IrOp::IrAndInt, {a, f.Const(0x0000ffffu)})});
    EXPECT_EQ(f.Rewrite(m), 1u);
    EXPECT_EQ(m->Opcode(), IrOp::IrMovFloat);
    ExpectReads(m, 1, a);
  }
  {  // shl(lshr(y, 4) & 0xff, 4) is y & 0xff0; with different amounts it stays
    LiteralFixture f;
    IRInst* y = f.Value();
    IRInst* masked = f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrLshrInt, {y, f.Const(4)}), f.Const(0xff)});
    IRInst* shl = f.Op(IrOp::IrLshlInt, {masked, f.Const(4)});
    EXPECT_EQ(f.Rewrite(shl), 1u);
    EXPECT_EQ(shl->Opcode(), IrOp::IrAndInt);
    ExpectReads(shl, 1, y);
    // For y = 0x12345 the steps give 0x1234, 0x34 and 0x340, the same as y & 0xff0. A final shift
    // by 5 would leave the bits one place higher than in y, so no mask alone could replace it.
    ExpectLiteral(shl, 2, 0xff0);
    IRInst* other = f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrLshrInt, {y, f.Const(4)}), f.Const(0xff)});
    f.ExpectUnchanged(f.Op(IrOp::IrLshlInt, {other, f.Const(5)}));
  }
}

TEST(ShiftRewrite, ExtractOfALogicalShiftThroughMoves) {
  struct Case {
    uint32_t shift, offset, width;
    bool throughMove;
    bool applies;
  };
  // The offsets add up, and the field must still end within 32 bits: 4 + 8 + 8 = 20 does, 20 + 8 +
  // 8 = 36 does not.
  for (const Case& k : {Case{4, 8, 8, false, true}, Case{4, 8, 8, true, true}, Case{20, 8, 8, false, false}}) {
    LiteralFixture f;
    IRInst* y = f.Value();
    IRInst* s = f.Op(IrOp::IrLshrInt, {y, f.Const(k.shift)});
    // Reverses the channels, so the swizzle has to be followed through the shift: its channel 0
    // reads channel 3 of y.
    s->SetOperandSwizzle(1, 0x00010203);
    IRInst* v = s;
    if (k.throughMove) {
      v = f.Op(IrOp::IrMovFloat, {s});
      // The move reads channel 1 of the shift, which in turn reads channel 2 of y.
      v->SetOperandSwizzle(1, 0x01010101);
    }
    IRInst* width = f.Const(k.width);
    IRInst* e = f.Op(IrOp::IrBitExtractUint, {v, f.Const(k.offset), width});
    e->SetOperandSwizzle(0, kWriteX);
    if (!k.applies) {
      f.ExpectUnchanged(e);
      continue;
    }
    EXPECT_EQ(f.Rewrite(e), 2u);
    // Only x is written, so just the low selector is composed, to 2 through the move and 3 without
    // it; the 04 bytes stand for channels that are not read.
    ExpectReads(e, 1, y, k.throughMove ? 0x04040402u : 0x04040403u);
    ExpectLiteral(e, 2, k.offset + k.shift);
    ExpectReads(e, 3, width);
  }
}

TEST(ShiftRewrite, ExtractOfArithmeticShiftMovesTheOffset) {
  struct Case {
    uint32_t shift, offset, width;
    bool applies;
  };
  // A field ending exactly at bit 32 still applies (16 + 8 + 8). Beyond that it would include sign
  // copies made by the shift, which y itself does not hold at those positions.
  for (const Case& k : {Case{4, 8, 8, true}, Case{20, 8, 8, false}, Case{16, 8, 8, true}}) {
    LiteralFixture f;
    IRInst* y = f.Value();
    IRInst* width = f.Const(k.width);
    IRInst* e = f.Op(IrOp::IrBitExtractInt, {f.Op(IrOp::IrAshrInt, {y, f.Const(k.shift)}), f.Const(k.offset), width});
    if (!k.applies) {
      f.ExpectUnchanged(e);
      continue;
    }
    EXPECT_EQ(f.Rewrite(e), 2u);
    ExpectReads(e, 1, y);
    ExpectLiteral(e, 2, k.offset + k.shift);
    // Only the offset changes; the width operand is carried over as the same instruction.
    ExpectReads(e, 3, width);
  }
}

}  // namespace
}  // namespace orv::sc
