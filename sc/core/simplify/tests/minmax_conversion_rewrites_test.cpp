// Min/max, exponent and float-to-integer conversion rewrites.

#include <gtest/gtest.h>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using rewrite_test::ExpectLiteral;
using rewrite_test::Fixture;
using rewrite_test::LiteralFixture;

// ---------------------------------------------------------------- min/max

TEST(MinMaxRewrite, ClampToUnitRangeBecomesSaturate) {
  // The instruction under test is outer(inner(x, innerK), outerK): inner feeds operand 1 of outer,
  // and both constants sit in operand 2.
  struct Case {
    uint32_t outer, inner;
    float outerK, innerK;
    bool applies;
  };
  // min(max(x, 0), 1) and max(min(x, 1), 0) both keep x in [0, 1], so either nesting must match. A
  // bound of 2 is no unit range, and two max operations give no upper bound. The last row differs
  // from the first only in the sign bit of its zero, and that alone must block the rewrite.
  const Case cases[] = {
      {IrOp::IrMinFloat, IrOp::IrMaxFloat, 1.0f, 0.0f, true},   {IrOp::IrMaxFloat, IrOp::IrMinFloat, 0.0f, 1.0f, true},
      {IrOp::IrMinFloat, IrOp::IrMaxFloat, 2.0f, 0.0f, false},  {IrOp::IrMaxFloat, IrOp::IrMaxFloat, 0.0f, 1.0f, false},
      {IrOp::IrMinFloat, IrOp::IrMaxFloat, 1.0f, -0.0f, false},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::SaturateFromMinMax);
    IRInst* x = f.Value();
    IRInst* inner = f.Op(k.inner, {x, f.Const(F(k.innerK))});
    // Reads x.x in every position. The identity swizzle on the outer operand would hide a lost
    // inner swizzle, so the saturating move is checked for 0x00000000 below.
    inner->SetOperandSwizzle(1, 0x00000000);
    IRInst* outer = f.Op(k.outer, {inner, f.Const(F(k.outerK))});
    if (!k.applies) {
      f.ExpectUnchanged(outer);
      continue;
    }
    EXPECT_EQ(f.Rewrite(outer), 1u);
    EXPECT_EQ(outer->Opcode(), IrOp::IrMovFloat);
    EXPECT_EQ(outer->clamp, 1);
    ExpectReads(outer, 1, x, 0x00000000);
    // The move reads x directly, so inner has lost its only use.
    EXPECT_EQ(f.Uses(inner), 0);
  }
  // The same clamp without turning the option on stays a min and a max. Const(0) is the bit
  // pattern of 0.0f.
  Fixture f;
  IRInst* inner = f.Op(IrOp::IrMaxFloat, {f.Value(), f.Const(0)});
  f.ExpectUnchanged(f.Op(IrOp::IrMinFloat, {inner, f.Const(F(1.0f))}));
}

TEST(MinMaxRewrite, MaxOfValueAndNegationIsAbsoluteValue) {
  struct Case {
    uint32_t opcode;
    uint32_t m1, m2;
    int result;  // 1 |x|, -1 -|x|, 0 left alone
  };
  // max(x, -x) is |x| and min(-x, x) is -|x|; an abs on both operands changes nothing about that.
  // The operands must differ in the negate bit and in nothing else: max(x, x) has no negation, and
  // max(|x|, -x) mixes abs with no abs, so both stay.
  const Case cases[] = {{IrOp::IrMaxFloat, 0, kModNegate, 1},
                        {IrOp::IrMinFloat, kModNegate, 0, -1},
                        {IrOp::IrMaxFloat, kModAbs, kModAbs | kModNegate, 1},
                        {IrOp::IrMaxFloat, 0, 0, 0},
                        {IrOp::IrMaxFloat, kModAbs, kModNegate, 0}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::AbsFromMaxMin);
    f.Option(Option::UseNonIeeeOps);  // no hardware denormal handling
    IRInst* x = f.Value();
    IRInst* m = f.Op(k.opcode, {x, x});
    m->GetOperand(1)->modifiers = k.m1;
    m->GetOperand(2)->modifiers = k.m2;
    // The rewrite is given the instruction that reads m and the operand number it reads it
    // through. The last check of this test shows that the rule does nothing without them.
    IRInst* user = f.Op(IrOp::IrMovFloat, {m});
    if (!k.result) {
      f.ExpectUnchanged(m, user, 1);
      continue;
    }
    EXPECT_EQ(f.Rewrite(m, user, 1), 1u);
    ExpectReads(m, 1, x, kIdentitySwizzle, k.result > 0 ? kModAbs : kModAbs | kModNegate);
    // Two uses of x drop to one, which shows that the second operand was unlinked as well.
    EXPECT_EQ(f.Uses(x), 1);
  }
  // Negation alone is not enough: max(x, -y) reads two different values and must stay.
  Fixture f;
  f.Option(Option::AbsFromMaxMin);
  f.Option(Option::UseNonIeeeOps);
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* m = f.Op(IrOp::IrMaxFloat, {x, y});
  m->SetOperandNeg(2, true);
  f.ExpectUnchanged(m, f.Op(IrOp::IrMovFloat, {m}), 1);
  IRInst* m2 = f.Op(IrOp::IrMaxFloat, {x, x});
  m2->SetOperandNeg(2, true);
  f.ExpectUnchanged(m2);  // reached without a user
}

TEST(ExpRewrite, ExponentOfScaledLogarithmIsAPower) {
  struct Case {
    float factor;
    int32_t shift;  // on the multiply
    bool hasSqrt;
    int32_t opcode;  // -1: left alone
  };
  // exp(k * log(x)) is x to the power k, where k is the factor scaled by the multiply's output
  // shift. Factor 1 with shift 1 gives k = 2 and so x * x, like factor 2 without a shift. Power 1
  // is a plain move, and 0.5 needs opcode 66 on the chip. Powers 3 and 8 are left alone.
  const Case cases[] = {{2.0f, 0, false, IrOp::IrMulFloat},
                        {1.0f, 1, false, IrOp::IrMulFloat},
                        {1.0f, 0, false, IrOp::IrMovFloat},
                        {0.5f, 0, true, 66},
                        {0.5f, 0, false, -1},
                        {3.0f, 0, false, -1},
                        {8.0f, 0, false, -1}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::ExpLogRewrites);
    // A capability entry whose word 3 equals its own opcode marks the opcode as known; any other
    // value makes the chip lack it.
    f.c->chip->capTable[66].words[3] = k.hasSqrt ? 66 : 0xffffffffu;
    IRInst* x = f.Value();
    IRInst* log = f.Op(IrOp::IrLogClamp, {x});
    log->SetOperandSwizzle(0, kWriteY);
    log->SetOperandSwizzle(1, 0x04040204);  // reads x.z at y
    log->SetOperandAbs(1, true);
    IRInst* mul = f.Op(IrOp::IrMulFloat, {f.Const(F(k.factor)), log});
    mul->outputShift = k.shift;
    mul->SetOperandSwizzle(0, kWriteY);
    IRInst* e = f.Op(IrOp::IrExp, {mul});
    e->SetOperandSwizzle(0, kWriteX);
    // The channel has to be followed through the whole chain: exp reads y of the multiply, which
    // reads y of the logarithm, which reads x.z there. The result must therefore read x with
    // 0x02020202, and the abs on the logarithm's source must come along.
    e->SetOperandSwizzle(1, 0x01010101);
    if (k.opcode < 0) {
      f.ExpectUnchanged(e);
      continue;
    }
    EXPECT_EQ(f.Rewrite(e), 1u) << k.factor;
    EXPECT_EQ(e->Opcode(), static_cast<uint32_t>(k.opcode));
    ExpectReads(e, 1, x, 0x02020202, kModAbs);
    if (k.opcode == IrOp::IrMulFloat) ExpectReads(e, 2, x, 0x02020202, kModAbs);
    EXPECT_EQ(f.Uses(mul), 0);
  }
  {  // exp(log(x) + log(x)) is x * x; without option 34 nothing changes
    Fixture f;
    IRInst* x = f.Value();
    IRInst* log = f.Op(IrOp::IrLogClamp, {x});
    log->SetOperandSwizzle(0, kWriteX);
    IRInst* sum = f.Op(IrOp::IrAddFloat, {log, log});
    // The logarithm writes only x, so both addends read that channel.
    sum->SetOperandSwizzle(1, 0);
    sum->SetOperandSwizzle(2, 0);
    IRInst* e = f.Op(IrOp::IrExp, {sum});
    e->SetOperandSwizzle(0, kWriteX);
    e->SetOperandSwizzle(1, 0);
    // Tried first with the option not yet set, then again on the same instruction, so the option
    // is the only difference between the two outcomes.
    f.ExpectUnchanged(e);
    f.Option(Option::ExpLogRewrites);
    EXPECT_EQ(f.Rewrite(e), 1u);
    EXPECT_EQ(e->Opcode(), IrOp::IrMulFloat);
    ExpectReads(e, 1, x, 0);
  }
  {  // a negated logarithm is no power
    Fixture f;
    f.Option(Option::ExpLogRewrites);
    IRInst* log = f.Op(IrOp::IrLogClamp, {f.Value()});
    log->SetOperandSwizzle(0, kWriteX);
    // The negate is on the logarithm's source. With factor 2 the chain would otherwise become a
    // multiply.
    log->SetOperandNeg(1, true);
    IRInst* e = f.Op(IrOp::IrExp, {f.Op(IrOp::IrMulFloat, {f.Const(F(2.0f)), log})});
    e->SetOperandSwizzle(0, kWriteX);
    e->SetOperandSwizzle(1, 0);
    f.ExpectUnchanged(e);
  }
}

TEST(ExpRewrite, ZeroAndFourthPowers) {
  for (float factor : {0.0f, 4.0f}) {
    LiteralFixture f;
    f.Option(Option::ExpLogRewrites);
    IRInst* x = f.Value();
    IRInst* log = f.Op(IrOp::IrLogClamp, {x});
    log->SetOperandSwizzle(0, kWriteX);
    IRInst* mul = f.Op(IrOp::IrMulFloat, {log, f.Const(F(factor))});
    mul->SetOperandSwizzle(0, kWriteX);
    IRInst* e = f.Op(IrOp::IrExp, {mul});
    // The result goes to z while x is read at channel x, so the checks below can tell the source
    // channel from the destination channel.
    e->SetOperandSwizzle(0, kWriteZ);
    e->SetOperandSwizzle(1, 0);
    e->outputShift = 1;
    EXPECT_EQ(f.Rewrite(e), 1u);
    EXPECT_EQ(f.Uses(mul), 0);
    if (factor == 0.0f) {
      EXPECT_EQ(e->Opcode(), IrOp::IrMovFloat);
      // Power 0 no longer depends on x and becomes a move of the literal 1.0.
      ExpectLiteral(e, 1, F(1.0f));
      continue;
    }
    // t = x * x on x's channel, then t * t; the shift stays on the outer multiply.
    EXPECT_EQ(e->Opcode(), IrOp::IrMulFloat);
    IRInst* t = e->GetSourceInst(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(e->GetSourceInst(2), t);
    EXPECT_EQ(t->Opcode(), IrOp::IrMulFloat);
    EXPECT_EQ(t->GetWriteMask(), kWriteX);
    // With shift 1 the result is 2 * x^4. If the inner square kept the shift too, it would be 2 *
    // (2x^2) * (2x^2) = 8 * x^4.
    EXPECT_EQ(t->outputShift, 0);
    EXPECT_EQ(e->outputShift, 1);
    ExpectReads(t, 1, x, 0);
    ExpectReads(t, 2, x, 0);
    EXPECT_EQ(f.Uses(t), 2);
  }
}

// ---------------------------------------------------------------- float-to-integer

struct ConversionCase {
  const char* name;
  uint32_t toInt;
  uint32_t toFloat;
  int input;  // 0 a compare result (0 or -1), 1 a 16-bit mask, 2 unconstrained
  bool applies;
};

TEST(ConversionRewrite, IntegerThroughFloatAndBackCancels) {
  // The pair cancels only if the integer survives the float exactly. A 16-bit mask or a compare
  // result fits the 24-bit significand, but an unconstrained 16777217 would come back as 16777216.
  // Masked values are also never negative, so signed and unsigned conversions agree on them, and
  // floor has no fraction to remove.
  const ConversionCase cases[] = {
      {"f2i(i2f(compare))", IrOp::IrF2Int, IrOp::IrInt2F, 0, true},
      {"f2i(i2f(x & 0xffff))", IrOp::IrF2Int, IrOp::IrInt2F, 1, true},
      {"floor(i2f(x & 0xffff))", IrOp::IrF2IntFloor, IrOp::IrInt2F, 1, true},
      {"f2i(u2f(x & 0xffff))", IrOp::IrF2Int, IrOp::IrUInt2F, 1, true},
      {"f2u(u2f(x & 0xffff))", IrOp::IrF2UInt, IrOp::IrUInt2F, 1, true},
      {"f2u(i2f(x & 0xffff))", IrOp::IrF2UInt, IrOp::IrInt2F, 1, true},
      {"f2i(i2f(x))", IrOp::IrF2Int, IrOp::IrInt2F, 2, false},
      // -1 converts to -1.0 and back to unsigned 0, not to itself.
      {"f2u(i2f(compare))", IrOp::IrF2UInt, IrOp::IrInt2F, 0, false},
  };
  for (const ConversionCase& k : cases) {
    Fixture f;
    IRInst* x = k.input == 0   ? f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()})
                : k.input == 1 ? f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xffff)})
                               : f.Value();
    IRInst* conv = f.Op(k.toFloat, {x});
    IRInst* back = f.Op(k.toInt, {conv});
    if (!k.applies) {
      f.ExpectUnchanged(back);
      continue;
    }
    EXPECT_EQ(f.Rewrite(back), 1u) << k.name;
    EXPECT_EQ(back->Opcode(), IrOp::IrMovFloat);
    ExpectReads(back, 1, x);
    EXPECT_EQ(f.Uses(conv), 0);
  }
}

TEST(ConversionRewrite, SumOfConvertedIntegersBecomesAnIntegerAdd) {
  Fixture f;
  // a lies in 0..65535 and b is 0 or -1, so the sum lies in -1..65535 and single precision holds
  // it exactly.
  IRInst* a = f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xffff)});
  IRInst* b = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
  IRInst* ca = f.Op(IrOp::IrInt2F, {a});
  IRInst* cb = f.Op(IrOp::IrInt2F, {b});
  IRInst* sum = f.Op(IrOp::IrAddFloat, {ca, cb});
  IRInst* back = f.Op(IrOp::IrF2Int, {sum});
  EXPECT_EQ(f.Rewrite(back), 1u);
  EXPECT_EQ(back->Opcode(), IrOp::IrAddInt);
  ExpectReads(back, 1, a);
  ExpectReads(back, 2, b);
  // The integer add reads a and b directly, leaving the float add and both conversions without
  // uses.
  EXPECT_EQ(f.Uses(sum), 0);
  EXPECT_EQ(f.Uses(ca), 0);
  EXPECT_EQ(f.Uses(cb), 0);

  // f2u of a sum that may be negative stays: the float result converts to 0.
  IRInst* neg = f.Op(IrOp::IrF2UInt, {f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrInt2F, {b}), f.Op(IrOp::IrInt2F, {a})})});
  f.ExpectUnchanged(neg);
  // 1.0 + 2^30 rounds to 2^30 in single precision: no integer add for it.
  IRInst* big =
      f.Op(IrOp::IrF2Int, {f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrInt2F, {f.Const(1)}), f.Const(F(1073741824.0f))})});
  f.ExpectUnchanged(big);
  // A fraction is never an integer literal.
  IRInst* frac = f.Op(IrOp::IrF2Int, {f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrInt2F, {a}), f.Const(F(3.5f))})});
  f.ExpectUnchanged(frac);
}

TEST(ConversionRewrite, ConstantAddendBecomesAnIntegerLiteral) {
  struct Case {
    float constant;
    uint32_t toInt;
    bool applies;
  };
  // An integral addend moves into the integer add: f2i(i2f(a) + 3.0) becomes a + 3. The limit on
  // its size is tighter than exactness demands: 8388608 is 2^23 and is refused, although 65535 +
  // 8388608 = 8454143 still fits 24 bits.
  const Case cases[] = {
      {3.0f, IrOp::IrF2Int, true},
      {-3.0f, IrOp::IrF2Int, true},
      {3.5f, IrOp::IrF2Int, false},
      // 1 + 2^30 rounds to 2^30 as a float.
      {1073741824.0f, IrOp::IrF2Int, false},
      {8388608.0f, IrOp::IrF2Int, false},
      // A negative float sum converts to unsigned 0.
      {-3.0f, IrOp::IrF2UInt, false},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* a = f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xffff)});
    IRInst* conv = f.Op(IrOp::IrInt2F, {a});
    IRInst* sum = f.Op(IrOp::IrAddFloat, {conv, f.Const(F(k.constant))});
    IRInst* back = f.Op(k.toInt, {sum});
    if (!k.applies) {
      f.ExpectUnchanged(back);
      continue;
    }
    EXPECT_EQ(f.Rewrite(back), 1u) << k.constant;
    EXPECT_EQ(back->Opcode(), IrOp::IrAddInt);
    ExpectReads(back, 1, a);
    // The literal holds the integer value, not the float's bits: -3.0f must appear as 0xfffffffd.
    ExpectLiteral(back, 2, static_cast<uint32_t>(static_cast<int32_t>(k.constant)));
    EXPECT_EQ(f.Uses(sum), 0);
    EXPECT_EQ(f.Uses(conv), 0);
  }
}

}  // namespace
}  // namespace orv::sc
