// Integer rewrites: negations into subtractions, masks of shifts and extracts.

#include <gtest/gtest.h>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using rewrite_test::Fixture;

// Each rule removes a negation by switching between add and subtract. Besides the new opcode, the
// test checks which value lands in which source, because subtraction is not symmetric.
TEST(IntegerRewrite, NegationsFoldIntoSubtractions) {
  Fixture f;
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  // x + (0 - y) and (0 - y) + x
  for (bool negFirst : {false, true}) {
    // Built anew in each round, so that the use count checked below belongs to this add alone.
    IRInst* neg = f.Op(IrOp::IrSubInt, {f.Const(0), y});
    IRInst* add = negFirst ? f.Op(IrOp::IrAddInt, {neg, x}) : f.Op(IrOp::IrAddInt, {x, neg});
    EXPECT_EQ(f.Rewrite(add), 3u);
    EXPECT_EQ(add->Opcode(), IrOp::IrSubInt);
    ExpectReads(add, 1, x);
    ExpectReads(add, 2, y);
    EXPECT_EQ(f.Uses(neg), 0);
  }
  // x + (c & 1) with c an all-ones compare
  IRInst* c = f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()});
  // A true compare is -1, so c & 1 equals 0 - c and the sum becomes x - c. The rewritten
  // subtraction reads the compare itself and skips the mask.
  IRInst* add = f.Op(IrOp::IrAddInt, {f.Op(IrOp::IrAndInt, {c, f.Const(1)}), x});
  EXPECT_EQ(f.Rewrite(add), 3u);
  EXPECT_EQ(add->Opcode(), IrOp::IrSubInt);
  ExpectReads(add, 1, x);
  ExpectReads(add, 2, c);
  // 0 - (0 - y), x - (0 - y), 0 - (a - b)
  IRInst* mv = f.Op(IrOp::IrSubInt, {f.Const(0), f.Op(IrOp::IrSubInt, {f.Const(0), y})});
  EXPECT_EQ(f.Rewrite(mv), 3u);
  EXPECT_EQ(mv->Opcode(), IrOp::IrMovFloat);
  ExpectReads(mv, 1, y);
  IRInst* plus = f.Op(IrOp::IrSubInt, {x, f.Op(IrOp::IrSubInt, {f.Const(0), y})});
  EXPECT_EQ(f.Rewrite(plus), 3u);
  EXPECT_EQ(plus->Opcode(), IrOp::IrAddInt);
  ExpectReads(plus, 1, x);
  ExpectReads(plus, 2, y);
  // Negating a difference swaps its sides: with x = 7 and y = 2, 0 - 5 is the same as 2 - 7.
  IRInst* diff = f.Op(IrOp::IrSubInt, {f.Const(0), f.Op(IrOp::IrSubInt, {x, y})});
  EXPECT_EQ(f.Rewrite(diff), 3u);
  EXPECT_EQ(diff->Opcode(), IrOp::IrSubInt);
  ExpectReads(diff, 1, y);
  ExpectReads(diff, 2, x);
  // x + (1 - y) and x + (y & 2) stay
  f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {x, f.Op(IrOp::IrSubInt, {f.Const(1), y})}));
  // An all-ones c masked with 2 gives 2, which is not the negation of c, so only the mask 1
  // qualifies.
  f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {x, f.Op(IrOp::IrAndInt, {c, f.Const(2)})}));
}

TEST(IntegerRewrite, MasksOfShiftsAndExtracts) {
  struct Case {
    const char* name;
    // The inner shift is applied to y first and the outer one to its result, and the mask comes
    // last.
    uint32_t inner, innerAmount, outer, outerAmount, mask;
    bool applies;
  };
  // and(outer(inner(y, t), s), m)
  const Case shiftCases[] = {
      {"ashr(shl(y,8),8) & 0xffffff", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 8, 0x00ffffff, true},
      {"ashr(shl(y,8),8) & 0x1ffffff", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 8, 0x01ffffff, false},
      {"ashr(shl(y,8),4) & 0xff", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 4, 0xff, false},
      {"ashr(shl(y,40),8) & 0xff", IrOp::IrLshlInt, 40, IrOp::IrAshrInt, 8, 0xff, true},
      {"ashr(shl(y,8),8) & 0xf0", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 8, 0xf0, false},
  };
  // Shifting left and back by 8 keeps bits 0 to 23 of y and fills the rest with sign copies. Mask
  // 0xffffff avoids the copies, while 0x1ffffff takes in bit 24. Amount 40 acts as 8, so it pairs
  // with 8. Amounts 8 and 4 would leave the field moved, and a mask that does not start at bit 0
  // is expected to stay.
  for (const Case& k : shiftCases) {
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* y = f.Value();
    IRInst* inner = f.Op(k.inner, {y, f.Const(k.innerAmount)});
    IRInst* outer = f.Op(k.outer, {inner, f.Const(k.outerAmount)});
    IRInst* mask = f.Const(k.mask);
    IRInst* a = f.Op(IrOp::IrAndInt, {outer, mask});
    if (!k.applies) {
      f.ExpectUnchanged(a);
      continue;
    }
    EXPECT_EQ(f.Rewrite(a), 2u) << k.name;
    EXPECT_EQ(a->Opcode(), IrOp::IrAndInt);
    ExpectReads(a, 1, y);
    // The existing mask constant is kept as source 2, and both shifts lose their last use.
    ExpectReads(a, 2, mask);
    EXPECT_EQ(f.Uses(outer), 0);
    EXPECT_EQ(f.Uses(inner), 0);
  }
  {  // a full mask of a left shift is the shift
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* y = f.Value();
    IRInst* amount = f.Const(3);
    IRInst* shl = f.Op(IrOp::IrLshlInt, {y, amount});
    shl->SetOperandSwizzle(1, 0x00000000);
    IRInst* a = f.Op(IrOp::IrAndInt, {shl, f.Const(0xffffffffu)});
    // The swizzles must be composed when the mask goes away. The AND reads channel y of the shift,
    // and the shift reads x of its value in every channel, so the value is read at x and the
    // amount at y.
    a->SetOperandSwizzle(1, 0x01010101);
    EXPECT_EQ(f.Rewrite(a), 2u);
    EXPECT_EQ(a->Opcode(), IrOp::IrLshlInt);
    ExpectReads(a, 1, y, 0x00000000);
    ExpectReads(a, 2, amount, 0x01010101);
  }
  // The unsigned extract replaces the mask only if the mask covers the field exactly: for width 8,
  // 0x7f also clears bit 7, which the extract would keep. Width 28 at offset 4 ends exactly at bit
  // 31 and still qualifies.
  struct Extract {
    uint32_t width, mask;
    bool applies;
  };
  // At offset 4 a 31-bit field runs past bit 31: the signed extract then
  // keeps sign copies that the mask would not clear.
  for (const Extract& k : {Extract{8, 0xff, true}, Extract{8, 0x7f, false}, Extract{28, 0x0fffffff, true},
                           Extract{31, 0x7fffffff, false}}) {
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* y = f.Value();
    IRInst* offset = f.Const(4);
    IRInst* width = f.Const(k.width);
    IRInst* e = f.Op(IrOp::IrBitExtractInt, {y, offset, width});
    IRInst* a = f.Op(IrOp::IrAndInt, {e, f.Const(k.mask)});
    if (!k.applies) {
      f.ExpectUnchanged(a);
      continue;
    }
    EXPECT_EQ(f.Rewrite(a), 2u);
    EXPECT_EQ(a->Opcode(), IrOp::IrBitExtractUint);
    ExpectReads(a, 1, y);
    ExpectReads(a, 2, offset);
    ExpectReads(a, 3, width);
    EXPECT_EQ(f.Uses(e), 0);
  }
}

// A left shift by s drops the top s bits, so the mask is redundant if it keeps the low 32 - s
// bits.
TEST(IntegerRewrite, ShiftOfAMaskThatKeepsEverySurvivingBit) {
  struct Case {
    uint32_t mask, shift;
    bool applies;
  };
  // 0x0fffffff is enough for a shift by 4, but with 3 bit 28 survives as bit 31 and the mask had
  // cleared it. 0x00ffff00 clears low bits that stay in the result.
  for (const Case& k : {Case{0x00ffffff, 8, true}, Case{0x00ffff00, 8, false}, Case{0x0fffffff, 4, true},
                        Case{0x0fffffff, 3, false}, Case{0xffffffff, 0, true}}) {
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* x = f.Value();
    IRInst* amount = f.Const(k.shift);
    IRInst* shl = f.Op(IrOp::IrLshlInt, {f.Op(IrOp::IrAndInt, {x, f.Const(k.mask)}), amount});
    if (!k.applies) {
      f.ExpectUnchanged(shl);
      continue;
    }
    EXPECT_EQ(f.Rewrite(shl), 1u);
    ExpectReads(shl, 1, x);
    ExpectReads(shl, 2, amount);
  }
}

// The first two graphs match rules tested above, so only the missing option keeps them as they
// are. The option is then turned on for two graphs that must stay even so.
TEST(IntegerRewrite, OptionOffChangesNothing) {
  Fixture f;
  IRInst* y = f.Value();
  IRInst* outer = f.Op(IrOp::IrAshrInt, {f.Op(IrOp::IrLshlInt, {y, f.Const(8)}), f.Const(8)});
  f.ExpectUnchanged(f.Op(IrOp::IrAndInt, {outer, f.Const(0xff)}));
  f.ExpectUnchanged(f.Op(IrOp::IrLshlInt, {f.Op(IrOp::IrAndInt, {y, f.Const(0xffffff)}), f.Const(8)}));
  IRInst* mul = f.Op(IrOp::IrMulLowInt, {y, y});
  f.Option(Option::BitfieldRewrites);
  f.ExpectUnchanged(mul);  // no 24-bit multiply on this chip
  f.ExpectUnchanged(f.Op(IrOp::IrAshrInt, {y, f.Const(3)}));
}

}  // namespace
}  // namespace orv::sc
