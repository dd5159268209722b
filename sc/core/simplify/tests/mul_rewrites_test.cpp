// Multiply and multiply-add rewrites, and multiply-adds that become dot products.

#include <gtest/gtest.h>

#include <cmath>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using ir_test::LiteralAt;
using rewrite_test::ExpectLiteral;
using rewrite_test::Fixture;
using rewrite_test::FloatEval;
using rewrite_test::GateFixture;
using rewrite_test::LiteralFixture;

// Expected sums follow from 0.5 * (x + n) - n = 0.5 * (x - n). With x = 3 and n = 5, both sides
// give -1. The rule needs the factor 0.5 and an addend whose sign is opposite to n's sign inside
// the scaled sum. With the factor 2 the coefficients of x and n differ in size (2 against 1 or 3),
// so one add with one output shift cannot hold them.
TEST(MulRewrite, HalfSumMulAddsBecomeAddsThatKeepTheValue) {
  // Every sign combination: when the rule applies, the add computes the same value.
  int applied = 0;
  // The six bits of index choose the factor (bit 5) and the signs of x, n, the addend, the sum
  // operand and the constant (bits 4 down to 0), so 64 values cover each combination once.
  for (uint32_t index = 0; index < 64; ++index) {
    Fixture f;  // hardware denormals: the power-of-two scale rule stays out of the way
    f.Option(Option::FloatAddMulRewrites);
    const bool two = index & 32;
    const float sx = (index & 16) ? -1.0f : 1.0f, sn = (index & 8) ? -1.0f : 1.0f;
    const float s3 = (index & 4) ? -1.0f : 1.0f, si = (index & 2) ? -1.0f : 1.0f, sc = (index & 1) ? -1.0f : 1.0f;
    IRInst* x = f.Value();
    IRInst* n = f.Value();
    IRInst* a = f.Op(IrOp::IrAddFloat, {x, n});
    a->SetOperandNeg(1, sx < 0);
    a->SetOperandNeg(2, sn < 0);
    IRInst* mad = f.Op(IrOp::IrMulAddFloat, {a, f.Const(F(two ? 2.0f : 0.5f)), n});
    mad->SetOperandNeg(1, si < 0);
    mad->SetOperandNeg(2, sc < 0);
    mad->SetOperandNeg(3, s3 < 0);
    const float vx = 3.0f, vn = 5.0f;
    // Computed from the plain numbers before the rewrite, because Rewrite changes mad in place.
    // The values are small multiples of 0.5, exact in float, so the comparison below can demand
    // equality.
    const float before = si * (sx * vx + sn * vn) * sc * (two ? 2.0f : 0.5f) + s3 * vn;
    const uint32_t answer = f.Rewrite(mad);
    if (mad->Opcode() != IrOp::IrAddFloat) continue;
    ++applied;
    EXPECT_EQ(answer, 1u) << index;
    // Operands are told apart by pointer, so the check accepts x and n in either order. The output
    // shift is then applied to the sum as a power of two, where -1 halves it.
    auto value = [&](uint32_t i) {
      const float v = mad->GetSourceInst(i) == x ? vx : vn;
      return mad->GetOperandNeg(i) ? -v : v;
    };
    const float after = std::ldexp(value(1) + value(2), mad->outputShift);
    EXPECT_EQ(before, after) << "index " << index;
    EXPECT_EQ(f.Uses(a), 0);
  }
  // Half of the 64 cases use the factor 0.5, and in half of those 32 the signs of n are opposite.
  // The count also keeps the test from passing when the rule does not fire at all, since cases
  // that stay multiply-adds are skipped above.
  EXPECT_EQ(applied, 16);
}

// Hardware denormal handling off, literals, and the mul-add to dot product
// rule (option 141) on or off.
struct DotFixture : LiteralFixture {
  explicit DotFixture(bool dots = true) {
    // The enum has to be written as sc::Option here because the inherited member function Option
    // hides its name inside the struct.
    Option(sc::Option::FloatAddMulRewrites);
    if (dots) Option(sc::Option::MulAddToDot);
    Option(sc::Option::UseNonIeeeOps);
  }
  // mad(a, b, m) with m = a * other written at y; the mad writes `writes`
  // and reads m through `swizzle3`.
  IRInst* MadOfProduct(IRInst* a, IRInst* b, IRInst* other, uint32_t writes, uint32_t swizzle3,
                       IRInst** product = nullptr) {
    // The product is written at y alone, so swizzle3 must select channel 1 at the position that
    // the mad writes: 0x04040401 for x, 0x01040404 for w. A selector byte of 4 marks a position
    // that is not read.
    IRInst* m = Op(IrOp::IrMulFloat, {a, other});
    m->SetOperandSwizzle(0, kWriteY);
    IRInst* mad = Op(IrOp::IrMulAddFloat, {a, b, m});
    mad->SetOperandSwizzle(0, writes);
    mad->SetOperandSwizzle(3, swizzle3);
    if (product) *product = m;
    return mad;
  }
  // mad(b.z, a.z, d) written at x, with d = dot2add(a, b, addend) written at x.
  IRInst* MadOfDot2(IRInst* a, IRInst* b, IRInst* addend, IRInst** dot) {
    // The two-term dot covers x and y, and the mad adds the z product, which makes a three-term
    // dot if the addend is zero. The mad takes b before a while the dot takes a before b, so a
    // match has to accept exchanged factors.
    IRInst* d = Op(IrOp::IrDot2Add, {a, b, addend});
    d->SetOperandSwizzle(0, kWriteX);
    IRInst* mad = Op(IrOp::IrMulAddFloat, {b, a, d});
    mad->SetOperandSwizzle(0, kWriteX);
    mad->SetOperandSwizzle(1, 0x04040402);
    mad->SetOperandSwizzle(2, 0x04040402);
    *dot = d;
    return mad;
  }
};

TEST(MulRewrite, MulAddsOfProductsBecomeDotProducts) {
  {  // a.x * b.x + a.y * b.y
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* m = nullptr;
    IRInst* mad = f.MadOfProduct(a, b, b, kWriteX, 0x04040401, &m);
    EXPECT_EQ(f.Rewrite(mad), 1u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrDot2Add);
    // The lowest byte is position x. It reads channel y, taken from the product, and the next
    // position reads channel x, the mad's own term. In the case written at w below, the same order
    // gives 0x04040301: y first, then w.
    ExpectReads(mad, 1, a, 0x04040001);
    ExpectReads(mad, 2, b, 0x04040001);
    ExpectLiteral(mad, 3, 0);
    EXPECT_EQ(f.Uses(m), 0);
  }
  {  // written at w: the zero addend is still read at x
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* mad = f.MadOfProduct(a, b, b, kWriteW, 0x01040404);
    EXPECT_EQ(f.Rewrite(mad), 1u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrDot2Add);
    ExpectReads(mad, 1, a, 0x04040301);
    ExpectReads(mad, 2, b, 0x04040301);
    EXPECT_EQ(LiteralAt(mad, 3, 2), 0u);
  }
  {  // a dot2-add whose addend is 0 only away from z is no sum of products
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* d = nullptr;
    f.ExpectUnchanged(f.MadOfDot2(a, b, f.Const({0, 0, F(5.0f), 0}), &d));
  }
  {  // a.z * b.z + dot2add(a.xy, b.xy, 0), with the product's operands exchanged
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* d = nullptr;
    IRInst* mad = f.MadOfDot2(a, b, f.Const(0), &d);
    EXPECT_EQ(f.Rewrite(mad), 1u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrDot3);
    // The result keeps the mad's operand order, b then a, and places the mad's z term at the third
    // position after the x and y terms of the dot.
    ExpectReads(mad, 1, b, 0x04020100);
    ExpectReads(mad, 2, a, 0x04020100);
    EXPECT_EQ(f.Uses(d), 0);
  }
  {  // different values, or option 141 off
    DotFixture f(false);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    // This shape matches apart from the disabled option. The second check turns the option on and
    // changes one factor instead, giving a.x * b.x + a.y * c.y, which has no common pair of
    // vectors. Each check thus isolates one condition.
    f.ExpectUnchanged(f.MadOfProduct(a, b, b, kWriteX, 0x04040401));
    f.Option(Option::MulAddToDot);
    f.ExpectUnchanged(f.MadOfProduct(a, b, f.Value(), kWriteX, 0x04040401));
  }
}

TEST(MulRewrite, ScalarTimesDotOfOnesAndProductOfExponents) {
  for (bool negatedOperand : {false, true}) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::MulOfDotByScalar);
    IRInst* v = f.Value();
    IRInst* one = f.Const(F(1.0f));
    // A dot with ones adds up channels: dot3(1, v) * k.z = (v.x + v.y + v.z) * k.z, which equals
    // dot3(v, k.zzz). The multiply can therefore become the dot itself, and both the old dot and
    // the constant lose their last use.
    IRInst* d = f.Op(IrOp::IrDot3, {one, v});
    d->SetOperandSwizzle(0, kWriteX);
    IRInst* k = f.Value();
    IRInst* mul = f.Op(IrOp::IrMulFloat, {d, k});
    mul->SetOperandSwizzle(1, 0);
    mul->SetOperandSwizzle(2, 0x02020202);
    mul->SetOperandNeg(1, negatedOperand);
    if (negatedOperand) {
      f.ExpectUnchanged(mul);
      continue;
    }
    EXPECT_EQ(f.Rewrite(mul), 1u);
    EXPECT_EQ(mul->Opcode(), IrOp::IrDot3);
    ExpectReads(mul, 1, v);
    ExpectReads(mul, 2, k, 0x04020202);
    EXPECT_EQ(f.Uses(d), 0);
    EXPECT_EQ(f.Uses(one), 0);
  }
  for (bool sameSign : {true, false}) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::MulOfExpsToExpOfSum);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* ea = f.Op(IrOp::IrExp, {a});
    ea->SetOperandSwizzle(1, 0x01010101);
    IRInst* eb = f.Op(IrOp::IrExp, {b});
    eb->SetOperandSwizzle(1, 0x02020202);
    IRInst* mul = f.Op(IrOp::IrMulFloat, {ea, eb});
    // Exponentials multiply by adding exponents: exp(a.y) * exp(b.z) = exp(a.y + b.z). A negative
    // sign on one factor cannot go into the exponent, so that case expects a move that negates a
    // separate exponential of the sum.
    mul->SetOperandNeg(2, !sameSign);
    EXPECT_EQ(f.Rewrite(mul), 1u);
    IRInst* sum = nullptr;
    if (sameSign) {
      EXPECT_EQ(mul->Opcode(), IrOp::IrExp);
      sum = mul->GetSourceInst(1);
      ExpectReads(mul, 1, sum, 0x03030303);
    } else {
      EXPECT_EQ(mul->Opcode(), IrOp::IrMovFloat);
      IRInst* e = mul->GetSourceInst(1);
      ASSERT_NE(e, nullptr);
      ExpectReads(mul, 1, e, 0x03030303, kModNegate);
      EXPECT_EQ(e->Opcode(), IrOp::IrExp);
      sum = e->GetSourceInst(1);
      ExpectReads(e, 1, sum, 0x03040404);
    }
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->Opcode(), IrOp::IrAddFloat);
    EXPECT_EQ(sum->GetWriteMask(), kWriteW);
    ExpectReads(sum, 1, a, 0x01010101);
    ExpectReads(sum, 2, b, 0x02020202);
    EXPECT_EQ(f.Uses(ea), 0);
    EXPECT_EQ(f.Uses(eb), 0);
  }
  Fixture f;  // an exponent with a second use stays
  f.Option(Option::FloatAddMulRewrites);
  f.Option(Option::MulOfExpsToExpOfSum);
  IRInst* ea = f.Op(IrOp::IrExp, {f.Value()});
  // The result is dropped on purpose; the move exists to give ea its second reader.
  f.Op(IrOp::IrMovFloat, {ea});
  f.ExpectUnchanged(f.Op(IrOp::IrMulFloat, {ea, f.Op(IrOp::IrExp, {f.Value()})}));
}

TEST(MulRewrite, MultiplyOfIncrementBecomesMulAdd) {
  struct Case {
    float increment;
    uint32_t xModifiers, iModifiers, yModifiers;
    uint32_t expectX, expectY3;
    bool applies;
  };
  // The sign of x comes from its own modifier and that of the sum. The addend's sign combines the
  // increment, the sum's modifier and y's modifier. In the fourth row (-x + 1) * -y = (-x) * (-y)
  // + (-y). An increment of 2 would need 2 * y as addend, and an absolute value around the sum
  // does not distribute over its terms.
  const Case cases[] = {
      {1.0f, 0, 0, 0, 0, 0, true},                          // (x + 1) * y = x * y + y
      {-1.0f, 0, 0, 0, 0, kModNegate, true},                // (x - 1) * y = x * y - y
      {1.0f, 0, kModNegate, 0, kModNegate, kModNegate, true},  // -(x + 1) * y
      {1.0f, kModNegate, 0, kModNegate, kModNegate, kModNegate, true},
      {2.0f, 0, 0, 0, 0, 0, false},
      {1.0f, 0, kModAbs, 0, 0, 0, false},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::FloatDistribution);
    f.Option(Option::UseNonIeeeOps);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* inc = f.Op(IrOp::IrAddFloat, {x, f.Const(F(k.increment))});
    inc->GetOperand(1)->modifiers = k.xModifiers;
    IRInst* mul = f.Op(IrOp::IrMulFloat, {inc, y});
    mul->GetOperand(1)->modifiers = k.iModifiers;
    mul->GetOperand(2)->modifiers = k.yModifiers;
    if (!k.applies) {
      f.ExpectUnchanged(mul);
      continue;
    }
    EXPECT_EQ(f.Rewrite(mul), 1u);
    EXPECT_EQ(mul->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(mul, 1, x, kIdentitySwizzle, k.expectX);
    ExpectReads(mul, 2, y, kIdentitySwizzle, k.yModifiers);
    ExpectReads(mul, 3, y, kIdentitySwizzle, k.expectY3);
    EXPECT_EQ(f.Uses(inc), 0);
  }
  Fixture f;  // option 61 off
  f.Option(Option::FloatAddMulRewrites);
  f.Option(Option::UseNonIeeeOps);
  f.ExpectUnchanged(f.Op(IrOp::IrMulFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))}), f.Value()}));
}

TEST(MulRewrite, MulAddByPowerOfTwoOrOneBecomesAnAdd) {
  struct Case {
    float scale;
    int32_t shift;  // expected on x's definition; 99: becomes x + y without a shift; 0: left alone
    bool negated;
  };
  // The sign of the factor moves to a negate on x and its size to the shift, so -2 gives shift 1
  // plus a negate. 3 is no power of two; 8 is one, but would need a shift of 3 and is left alone,
  // while 4 with shift 2 is accepted.
  const Case cases[] = {{2.0f, 1, false}, {-2.0f, 1, true}, {0.5f, -1, false}, {4.0f, 2, false},
                        {1.0f, 99, false}, {3.0f, 0, false}, {8.0f, 0, false}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::UseNonIeeeOps);
    IRInst* x = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    IRInst* y = f.Value();
    IRInst* mad = f.Op(IrOp::IrMulAddFloat, {x, f.Const(F(k.scale)), y});
    if (!k.shift) {
      f.ExpectUnchanged(mad);
      continue;
    }
    // The answer differs by path: 3 when a shift was placed on the definition of x, 1 when the
    // factor 1 was simply dropped.
    EXPECT_EQ(f.Rewrite(mad), k.shift == 99 ? 1u : 3u) << k.scale;
    EXPECT_EQ(mad->Opcode(), IrOp::IrAddFloat);
    // x's definition takes the shift and passes it on to its first factor.
    EXPECT_EQ(x->outputShift, 0);
    EXPECT_EQ(x->GetSourceInst(1)->outputShift, k.shift == 99 ? 0 : k.shift);
    ExpectReads(mad, 1, x, kIdentitySwizzle, k.negated ? kModNegate : 0);
    ExpectReads(mad, 2, y);
  }
  {  // x read twice: scaling its definition would change the addend too
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::UseNonIeeeOps);
    IRInst* x = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    // Doubling the shared definition would turn 2x + x into 2x + 2x, so x = 1 would yield 4
    // instead of 3.
    f.ExpectUnchanged(f.Op(IrOp::IrMulAddFloat, {x, f.Const(F(2.0f)), x}));
  }
  {  // option 31 off
    Fixture f;
    f.Option(Option::UseNonIeeeOps);
    f.ExpectUnchanged(
        f.Op(IrOp::IrMulAddFloat, {f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}), f.Const(F(2.0f)), f.Value()}));
  }
}

// mad(a + b, 2.0, y): the add takes the shift and passes it on to both its
// sources when both can take it; the value stays.
TEST(MulRewrite, PowerOfTwoShiftIsPushedIntoTheSourcesOfAnAdd) {
  // Each blocker spoils m2 alone: a clamp on its result, a second reader that would see a doubled
  // value, or an existing shift of 2 that would have to become 3.
  enum Blocker { None, ClampedSource, SharedSource, ShiftOutOfRange };
  for (Blocker blocker : {None, ClampedSource, SharedSource, ShiftOutOfRange}) {
    SCOPED_TRACE(blocker);
    GateFixture f;
    FloatEval eval;
    auto leaf = [&](float v) {
      IRInst* l = f.Put(f.Value());
      eval.leaves.push_back({l, {v, v, v, v}});
      return l;
    };
    // Without a blocker, m1 = 1.5 and m2 = -0.5, so sum = 1.5 + 0.5 = 2 and mad = 2 * 2 + 1 = 5.
    IRInst* m1 = f.Put(f.Op(IrOp::IrMulFloat, {leaf(0.5f), leaf(3.0f)}));
    IRInst* m2 = f.Put(f.Op(IrOp::IrMulFloat, {leaf(2.0f), leaf(-0.25f)}));
    if (blocker == ClampedSource) m2->clamp = 1;
    if (blocker == ShiftOutOfRange) m2->outputShift = 2;
    IRInst* sum = f.Put(f.Op(IrOp::IrAddFloat, {m1, m2}));
    sum->SetOperandNeg(2, true);
    IRInst* reader = blocker == SharedSource ? f.Put(f.Op(IrOp::IrMovFloat, {m2})) : nullptr;
    IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {sum, f.Const(F(2.0f)), leaf(1.0f)}));
    const float before = eval.At(mad, 0);
    const float readerBefore = reader ? eval.At(reader, 0) : 0.0f;
    EXPECT_EQ(f.Rewrite(mad), 3u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrAddFloat);
    EXPECT_EQ(eval.At(mad, 0), before);
    if (reader) {
      EXPECT_EQ(eval.At(reader, 0), readerBefore);
    }
    EXPECT_FALSE(eval.broken);
    const bool pushed = blocker == None;
    // The push is all or nothing. Doubling m1 alone would make the sum 3 + 0.5 = 3.5 instead of 4,
    // so when m2 cannot take the shift it stays on the add, and m1 is left untouched too.
    EXPECT_EQ(sum->outputShift, pushed ? 0 : 1);
    // Each product passes the shift on to its first factor.
    EXPECT_EQ(m1->outputShift + m1->GetSourceInst(1)->outputShift, pushed ? 1 : 0);
    EXPECT_EQ(m2->outputShift, blocker == ShiftOutOfRange ? 2 : 0);
    EXPECT_EQ(m2->GetSourceInst(1)->outputShift, pushed ? 1 : 0);
    // Three firings fit one push from the add to its two sources and one from each product to its
    // first factor.
    EXPECT_EQ(RuleCount(f.c, RuleCounter::OutputShiftPushed), pushed ? 3 : 0);
  }
}

TEST(MulRewrite, HalfSumNeedsPlainRegisterInformation) {
  for (bool indexed : {false, true}) {
    Fixture f;  // hardware denormals: the power-of-two scale rule stays out of the way
    f.Option(Option::FloatAddMulRewrites);
    IRInst* x = f.Value();
    IRInst* n = f.Value();
    IRInst* a = f.Op(IrOp::IrAddFloat, {x, n});
    IRInst* mad = f.Op(IrOp::IrMulAddFloat, {a, f.Const(F(0.5f)), n});
    mad->SetOperandNeg(2, true);
    // A nonzero register information word on the inner add is the sole difference between the two
    // runs. Without it, -0.5 * (x + n) + n becomes 0.5 * (n - x); with it, the rewrite must leave
    // everything as it was.
    if (indexed) a->regInfoWord = 3;
    if (indexed) {
      f.ExpectUnchanged(mad);
    } else {
      EXPECT_EQ(f.Rewrite(mad), 1u);
      EXPECT_EQ(mad->Opcode(), IrOp::IrAddFloat);
    }
  }
}

}  // namespace
}  // namespace orv::sc
