// Rewrites of compares, selects and kills, and of the not of a compare.

#include <gtest/gtest.h>

#include <initializer_list>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using ir_test::LiteralAt;
using rewrite_test::ExpectLiteral;
using rewrite_test::Fixture;
using rewrite_test::LiteralFixture;
using rewrite_test::kNaN;

// ---------------------------------------------------------------- not of a compare

TEST(NotIntRewrite, InvertsIntegerAndAllOnesComparesOnly) {
  struct Case {
    uint32_t compare;
    int32_t inverted;  // -1: left alone
  };
  // not (a > b) is b >= a, so greater and greater-or-equal turn into each other with the operands
  // exchanged. Equality is symmetric, so the same exchange is harmless there.
  const Case cases[] = {
      {IrOp::IrSetEInt, IrOp::IrSetNEInt},
      {IrOp::IrSetNEInt, IrOp::IrSetEInt},
      {IrOp::IrSetGTInt, IrOp::IrSetGEInt},
      {IrOp::IrSetGEInt, IrOp::IrSetGTInt},
      {IrOp::IrSetGTUint, IrOp::IrSetGEUint},
      {IrOp::IrSetGEUint, IrOp::IrSetGTUint},
      {IrOp::IrSetE_Dx10, IrOp::IrSetNE_Dx10},
      {IrOp::IrSetNE_Dx10, IrOp::IrSetE_Dx10},
      // 1.0/0.0 results: their bitwise not is no truth value.
      {IrOp::IrSetEFloat, -1},
      {IrOp::IrSetGTFloat, -1},
      {IrOp::IrSetGEFloat, -1},
      {IrOp::IrSetNEFloat, -1},
      // Ordered all-ones compares: false on NaN either way round.
      {IrOp::IrSetGTDx10, -1},
      {IrOp::IrSetGE_Dx10, -1},
  };
  // A new fixture for each case keeps the use counts checked below from carrying over.
  for (const Case& k : cases) {
    Fixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* p = f.Op(k.compare, {a, b});
    // Reverses the channels of a, while b keeps the identity swizzle, so a mix-up of the two
    // operands shows in the reads.
    p->SetOperandSwizzle(1, 0x00010203);
    IRInst* n = f.Op(IrOp::IrNotInt, {p});
    n->SetOperandSwizzle(1, 0x01010101);
    if (k.inverted < 0) {
      f.ExpectUnchanged(n);
      continue;
    }
    EXPECT_EQ(f.Rewrite(n), 1u) << k.compare;
    EXPECT_EQ(n->Opcode(), static_cast<uint32_t>(k.inverted));
    // Exchanged operands, swizzles composed through the not's swizzle.
    ExpectReads(n, 1, b, 0x01010101);
    // The not reads channel 1 of the compare, and byte 1 of a's swizzle 0x00010203 is 2.
    ExpectReads(n, 2, a, 0x02020202);
    EXPECT_EQ(f.Uses(p), 0);
    // One use each shows that the dead compare has given up its own reads; otherwise a and b would
    // count two.
    EXPECT_EQ(f.Uses(a), 1);
    EXPECT_EQ(f.Uses(b), 1);
  }
}

TEST(NotIntRewrite, NotOfNotIsAMoveAndUnwrittenChannelsRefuse) {
  Fixture f;
  IRInst* x = f.Value();
  IRInst* inner = f.Op(IrOp::IrNotInt, {x});
  IRInst* outer = f.Op(IrOp::IrNotInt, {inner});
  EXPECT_EQ(f.Rewrite(outer), 1u);
  EXPECT_EQ(outer->Opcode(), IrOp::IrMov);
  ExpectReads(outer, 1, x);
  EXPECT_EQ(f.Uses(inner), 0);

  IRInst* p = f.Op(IrOp::IrSetEInt, {f.Value(), f.Value()});
  // The compare writes x alone while the not reads its y, a channel that holds no result of this
  // compare to invert.
  p->SetOperandSwizzle(0, kWriteX);
  IRInst* n = f.Op(IrOp::IrNotInt, {p});
  n->SetOperandSwizzle(1, 0x01010101);
  f.ExpectUnchanged(n);
}

// ---------------------------------------------------------------- one-source compare

TEST(Cmp1DRewrite, OneSourceTestOfACompareBecomesOneCompare) {
  struct Case {
    uint32_t test;
    uint32_t compare;
    int32_t condition;  // -1: left alone
  };
  // A zero test of an ordered float compare stays: with a NaN operand the
  // compare gives 0 although neither exchanged compare holds.
  const Case cases[] = {
      {0, IrOp::IrSetEFloat, 1},   {0, IrOp::IrSetNEFloat, 0}, {0, IrOp::IrSetGTFloat, -1}, {0, IrOp::IrSetGEFloat, -1},
      {1, IrOp::IrSetGTFloat, 2},  {1, IrOp::IrSetEFloat, 0},  {7, IrOp::IrSetGTInt, 10},   {7, IrOp::IrSetNE_Dx10, 1},
      {7, IrOp::IrSetGTFloat, -1}, {0, IrOp::IrSetEInt, -1},   {7, IrOp::IrSetGTUint, -1},  {3, IrOp::IrSetEFloat, -1},
  };
  // Tests 0 and 1 are paired with compares that give 1.0 or 0.0, and test 7 with compares that
  // give all ones or 0. Crossed pairs such as {7, IrSetGTFloat} and {0, IrSetEInt} must stay, and
  // so does the unsigned greater. A zero test reverses the compare: on IrSetEFloat, test 0 gives
  // condition 1 where test 1 gives condition 0.
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::Cmp1DOfCompare);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* p = f.Op(k.compare, {a, b});
    IRInst* t = f.Op(IrOp::IrCmp1D, {p});
    ConditionWord(t) = k.test;
    if (k.condition < 0) {
      f.ExpectUnchanged(t);
      continue;
    }
    EXPECT_EQ(f.Rewrite(t), 1u) << k.test << " " << k.compare;
    EXPECT_EQ(t->Opcode(), IrOp::IrCmp2);
    EXPECT_EQ(ConditionWord(t), static_cast<uint32_t>(k.condition));
    // The operands keep their order here, unlike in the not rewrites; the outcome is carried by
    // the condition word alone.
    EXPECT_EQ(t->GetSourceInst(1), a);
    EXPECT_EQ(t->GetSourceInst(2), b);
    EXPECT_EQ(f.Uses(p), 0);
  }
}

// One fixture runs through the checks in sequence, so each depends on the options left by the one
// before it.
TEST(Cmp1DRewrite, GatedByOptionsAndSingleUse) {
  Fixture f;
  IRInst* p = f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()});
  IRInst* t = f.Op(IrOp::IrCmp1D, {p});
  f.ExpectUnchanged(t);  // option 143 off
  f.Option(Option::Cmp1DOfCompare);
  f.Option(Option::BranchFlags);
  f.ExpectUnchanged(t);  // option 100 blocks it
  // Switched off again, so that the last refusal cannot be put down to this option.
  f.Option(Option::BranchFlags, false);
  IRInst* other = f.Op(IrOp::IrMovFloat, {p});
  f.ExpectUnchanged(t);  // p has a second user
  (void)other;
}

// ---------------------------------------------------------------- selects

TEST(SelectRewrite, ConstantConditionPicksAnOperand) {
  struct Case {
    uint32_t opcode;
    // The backing arrays live as long as the cases table, because brace-initialising the aggregate
    // extends their lifetime as binding a reference would.
    std::initializer_list<uint32_t> condition;
    uint32_t modifiers;
    // The number of the operand the select must become: 2 when the condition holds, 3 when it does
    // not.
    int pick;  // 0: left alone
  };
  // Modifiers apply before the test: -2 with the absolute value becomes 2 and picks operand 2.
  // -0.0 compares equal to 0, so >= holds for it, while 0 > 0 is false and picks operand 3. A NaN
  // condition is not folded.
  const Case cases[] = {
      {IrOp::IrCndGEFloat, {F(2.0f)}, 0, 2},
      {IrOp::IrCndGEFloat, {F(-2.0f)}, 0, 3},
      {IrOp::IrCndGEFloat, {F(-2.0f)}, kModAbs, 2},
      {IrOp::IrCndGEFloat, {F(2.0f)}, kModNegate, 3},
      {IrOp::IrCndGEFloat, {F(-0.0f)}, 0, 2},
      {IrOp::IrCndEFloat, {F(0.0f)}, 0, 2},
      {IrOp::IrCndEFloat, {F(1.0f)}, 0, 3},
      {IrOp::IrCndGTFloat, {F(0.0f)}, 0, 3},
      {IrOp::IrCndGEFloat, {kNaN}, 0, 0},
      {IrOp::IrCndGEFloat, {F(1.0f), F(-1.0f)}, 0, 0},  // channels disagree
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::SelectOfConstantCondition);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(k.opcode, {f.Const(k.condition), a, b});
    s->GetOperand(1)->modifiers = k.modifiers;
    if (!k.pick) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
    ExpectReads(s, 1, k.pick == 2 ? a : b);
    // The operand that was not picked must lose its only use, or its definition would be kept for
    // nothing.
    EXPECT_EQ(f.Uses(k.pick == 2 ? b : a), 0);
  }
}

// The same select as the first case above, which is folded once SelectOfConstantCondition is on.
TEST(SelectRewrite, OptionOffLeavesConstantSelects) {
  Fixture f;
  IRInst* s = f.Op(IrOp::IrCndGEFloat, {f.Const(F(2.0f)), f.Value(), f.Value()});
  f.ExpectUnchanged(s);
}

TEST(SelectRewrite, SelectOfSelfBecomesAbsoluteValue) {
  struct Case {
    uint32_t m1, m2, m3;
    int result;  // 1 |x|, -1 -|x|, 0 left alone
  };
  // The first row is x >= 0 ? x : -x, which is |x|. In the third, -x >= 0 ? x : -x, both x = 3 and
  // x = -3 give -3, hence -|x|. With equal arms there is no sign change to turn into an absolute
  // value. The last row gives x itself: for x = -3 it picks -|x|, which is -3.
  const Case cases[] = {
      {0, 0, kModNegate, 1},
      {0, kModNegate, 0, -1},
      {kModNegate, 0, kModNegate, -1},
      {kModNegate, kModNegate, 0, 1},
      {0, 0, 0, 0},
      // |x| >= 0 always holds: the select is x, not |x|.
      {kModAbs, 0, kModNegate, 0},
      {0, kModAbs, kModNegate | kModAbs, 0},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::CndGEOfSelfToAbs);
    IRInst* x = f.Value();
    IRInst* s = f.Op(IrOp::IrCndGEFloat, {x, x, x});
    s->GetOperand(1)->modifiers = k.m1;
    s->GetOperand(2)->modifiers = k.m2;
    s->GetOperand(3)->modifiers = k.m3;
    if (!k.result) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
    ExpectReads(s, 1, x, kIdentitySwizzle, k.result > 0 ? kModAbs : kModAbs | kModNegate);
    // Three reads of x have become one.
    EXPECT_EQ(f.Uses(x), 1);
  }
}

// Both forms are restated through >=. -|c| reaches 0 only when c is 0, so c == 0 ? a : b is -|c|
// >= 0 ? a : b with the arms in place. c > 0 ? a : b is -c >= 0 ? b : a, which exchanges them.
TEST(SelectRewrite, EqualAndGreaterSelectsTakeTheGreaterOrEqualForm) {
  Fixture f;
  f.Option(Option::CndGEOfConstantSelect);
  IRInst* c = f.Value();
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  IRInst* e = f.Op(IrOp::IrCndEFloat, {c, a, b});
  EXPECT_EQ(f.Rewrite(e), 1u);
  EXPECT_EQ(e->Opcode(), IrOp::IrCndGEFloat);
  ExpectReads(e, 1, c, kIdentitySwizzle, kModNegate | kModAbs);
  ExpectReads(e, 2, a);

  IRInst* g = f.Op(IrOp::IrCndGTFloat, {c, a, b});
  EXPECT_EQ(f.Rewrite(g), 1u);
  EXPECT_EQ(g->Opcode(), IrOp::IrCndGEFloat);
  ExpectReads(g, 1, c, kIdentitySwizzle, kModNegate);
  ExpectReads(g, 2, b);
  ExpectReads(g, 3, a);

  // A fresh fixture, as the first one has the option on.
  Fixture off;
  IRInst* e2 = off.Op(IrOp::IrCndEFloat, {off.Value(), off.Value(), off.Value()});
  off.ExpectUnchanged(e2);
}

TEST(SelectRewrite, SelectOfConstantSelectUsesItsCondition) {
  struct Case {
    float k2, k3;
    uint32_t modifiers;  // on the outer condition operand
    int result;          // 2 or 3: move of that operand; 1 kept order; -1 exchanged
  };
  // The inner select yields k2 or k3, and the outer one only asks for the sign. With 1 and -1 the
  // outer test agrees with the inner condition; with -1 and 1 it is the opposite, so a and b
  // change places. When both signs agree, the inner condition no longer matters and a move is
  // enough. The outer modifier is applied first: negating 1 and -1 gives the exchanged case, and
  // the absolute values of -1 and 2 are both positive.
  const Case cases[] = {
      {1.0f, -1.0f, 0, 1}, {-1.0f, 1.0f, 0, -1}, {1.0f, 2.0f, 0, 2},
      {-1.0f, -2.0f, 0, 3}, {1.0f, -1.0f, kModNegate, -1}, {-1.0f, 2.0f, kModAbs, 2},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::CndGEOfConstantSelect);
    IRInst* q = f.Value();
    IRInst* r = f.Op(IrOp::IrCndGEFloat, {q, f.Const(F(k.k2)), f.Const(F(k.k3))});
    // Negates q so that the check below can tell whether the inner condition's modifier travels
    // along with it.
    r->SetOperandNeg(1, true);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(IrOp::IrCndGEFloat, {r, a, b});
    s->GetOperand(1)->modifiers = k.modifiers;
    // An answer of 0 does not mean that nothing changed: in those cases the select has new
    // operands, as the reads below show.
    EXPECT_EQ(f.Rewrite(s), k.result >= 2 ? 1u : 0u);
    if (k.result >= 2) {
      EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
      ExpectReads(s, 1, k.result == 2 ? a : b);
      continue;
    }
    EXPECT_EQ(s->Opcode(), IrOp::IrCndGEFloat);
    ExpectReads(s, 1, q, kIdentitySwizzle, kModNegate);
    ExpectReads(s, 2, k.result > 0 ? a : b);
    ExpectReads(s, 3, k.result > 0 ? b : a);
    EXPECT_EQ(f.Uses(r), 0);
  }
}

TEST(SelectRewrite, IntegerSelectsOfCompares) {
  {  // c == 0 ? 0 : -1 of a compare is the compare itself
    Fixture f;
    IRInst* c = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
    IRInst* s = f.Op(IrOp::IrCndEInt, {c, f.Const(0), f.Const(0xffffffffu)});
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
    ExpectReads(s, 1, c);
  }
  struct Case {
    uint32_t compare;
    bool zeroFirst;
    int32_t opcode;  // -1: left alone
    bool exchanged;
  };
  // The select takes a when the compare gives 0. For x == 0 that means x is non-zero, so testing x
  // directly needs the arms exchanged; for x != 0 they stay. x > 0 and x >= 0 become the greater
  // and greater-or-equal selects, with b first. Equality accepts the zero on either side, but 0 >
  // x asks for a negative x, which none of these selects tests.
  const Case cases[] = {
      {IrOp::IrSetEInt, false, IrOp::IrCndEInt, true},   {IrOp::IrSetEInt, true, IrOp::IrCndEInt, true},
      {IrOp::IrSetNEInt, false, IrOp::IrCndEInt, false}, {IrOp::IrSetGTInt, false, IrOp::IrCndGTInt, true},
      {IrOp::IrSetGEInt, false, IrOp::IrCndGEInt, true}, {IrOp::IrSetGTInt, true, -1, false},
  };
  for (const Case& k : cases) {
    Fixture f;
    IRInst* x = f.Value();
    IRInst* zero = f.Const(0);
    IRInst* c = k.zeroFirst ? f.Op(k.compare, {zero, x}) : f.Op(k.compare, {x, zero});
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(IrOp::IrCndEInt, {c, a, b});
    if (k.opcode < 0) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), static_cast<uint32_t>(k.opcode));
    ExpectReads(s, 1, x);
    ExpectReads(s, 2, k.exchanged ? b : a);
    ExpectReads(s, 3, k.exchanged ? a : b);
  }
  {  // the and of a compare with a non-zero constant tests the compare
    // The compare is all ones or 0, so and-ing it with 1 gives 0 exactly when the compare does.
    Fixture f;
    IRInst* c = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
    IRInst* m = f.Op(IrOp::IrAndInt, {c, f.Const(1)});
    IRInst* s = f.Op(IrOp::IrCndEInt, {m, f.Value(), f.Value()});
    EXPECT_EQ(f.Rewrite(s), 2u);
    ExpectReads(s, 1, c);
    EXPECT_EQ(f.Uses(m), 0);
    // With 0 as the mask the result is 0 whatever the compare says, so the select must not be made
    // to read the compare.
    IRInst* m0 = f.Op(IrOp::IrAndInt, {c, f.Const(0)});
    f.ExpectUnchanged(f.Op(IrOp::IrCndEInt, {m0, f.Value(), f.Value()}));
  }
  {  // not on the scalar back end
    Fixture f;
    f.parts.chip.scalarBackEnd = true;
    f.c->CreateChipModel(6);
    IRInst* c = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
    // The same pattern as in the first block, so the chip is what makes the difference.
    f.ExpectUnchanged(f.Op(IrOp::IrCndEInt, {c, f.Const(0), f.Const(0xffffffffu)}));
  }
}

TEST(SelectRewrite, SelectOfHalfMinusValueBecomesSelectAgainstHalf) {
  // Looks for the first register kind that has the flag, so the test does not depend on one
  // particular kind.
  uint32_t kind = 0;
  while (kind < 123 && !RegKindFlagMask11(kind)) ++kind;
  // Without this, a search that found nothing would go on with 123, which is past the kinds
  // searched.
  ASSERT_LT(kind, 123u);
  struct Case {
    uint32_t iNeg, xNeg, halfNeg;
    bool applies;
  };
  // The first two rows both test 0.5 - x >= 0, once as -x + 0.5 and once as -(x - 0.5). That is x
  // <= 0.5, so the select against one half takes b first and a second. The other two put the
  // threshold at -0.5: x + 0.5 >= 0 and -x - 0.5 >= 0.
  const Case cases[] = {{0, kModNegate, 0, true}, {kModNegate, 0, kModNegate, true}, {0, 0, 0, false},
                        {0, kModNegate, kModNegate, false}};
  for (const Case& k : cases) {
    Fixture f(kCfgLinkedMode | kCfgUseLists);
    f.Option(Option::CndGEOfHalfOffset);
    IRInst* x = f.Value();
    // Sets the register kind on the result operand of x, the value that the new select will read
    // directly.
    x->ops[0].kind = kind;
    IRInst* q = f.Op(IrOp::IrAddFloat, {x, f.Const(F(0.5f))});
    q->GetOperand(1)->modifiers = k.xNeg;
    q->GetOperand(2)->modifiers = k.halfNeg;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(IrOp::IrCndGEFloat, {q, a, b});
    s->GetOperand(1)->modifiers = k.iNeg;
    if (!k.applies) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrCnd05);
    ExpectReads(s, 1, x);
    ExpectReads(s, 2, b);
    ExpectReads(s, 3, a);
    EXPECT_EQ(f.Uses(q), 0);
  }
  Fixture f(kCfgUseLists);  // not linked: left alone
  f.Option(Option::CndGEOfHalfOffset);
  IRInst* x = f.Value();
  x->ops[0].kind = kind;
  IRInst* q = f.Op(IrOp::IrAddFloat, {x, f.Const(F(0.5f))});
  q->SetOperandNeg(1, true);
  f.ExpectUnchanged(f.Op(IrOp::IrCndGEFloat, {q, f.Value(), f.Value()}));
}

TEST(SelectRewrite, FloatSetsBecomeSelectsOnTheDifference) {
  struct Case {
    uint32_t opcode;
    bool subtractFirst;
    uint32_t selectModifiers;
    float ifTrue, ifFalse;
  };
  // The set becomes a test of the difference t. Equality is -|t| >= 0, and not-equal is the same
  // test with the two constants exchanged. x > y has no direct >= form, so it subtracts the other
  // way and exchanges the constants: for x = 3 and y = 1, t is -2, the test fails and 1.0 is
  // picked.
  const Case cases[] = {
      {IrOp::IrSetEFloat, false, kModNegate | kModAbs, 1.0f, 0.0f},
      {IrOp::IrSetNEFloat, false, kModNegate | kModAbs, 0.0f, 1.0f},
      {IrOp::IrSetGEFloat, false, 0, 1.0f, 0.0f},
      {IrOp::IrSetGTFloat, true, 0, 0.0f, 1.0f},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::SetToCndGE);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* set = f.Op(k.opcode, {x, y});
    // One written channel is enough to see that the new add and the select's operands are narrowed
    // to the channels in use.
    set->SetOperandSwizzle(0, kWriteX);
    EXPECT_EQ(f.Rewrite(set), 1u);
    EXPECT_EQ(set->Opcode(), IrOp::IrCndGEFloat);
    IRInst* t = set->GetSourceInst(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Opcode(), IrOp::IrAddFloat);
    EXPECT_EQ(t->GetWriteMask(), kWriteX);
    ExpectReads(t, 1, x, kIdentitySwizzle, k.subtractFirst ? kModNegate : 0);
    ExpectReads(t, 2, y, kIdentitySwizzle, k.subtractFirst ? 0 : kModNegate);
    // Channel x reads t.x; the other selectors are 4, which reads nothing.
    ExpectReads(set, 1, t, 0x04040400, k.selectModifiers);
    EXPECT_EQ(LiteralAt(set, 2, 0), F(k.ifTrue));
    EXPECT_EQ(LiteralAt(set, 3, 0), F(k.ifFalse));
    EXPECT_EQ(set->GetOperandSwizzleByte(2, 1), kSelectorUnused);
    // Only the subtraction reads x now, as the set reads t in its place.
    EXPECT_EQ(f.Uses(x), 1);
    EXPECT_EQ(f.Uses(t), 1);
  }
  LiteralFixture f;  // option 150 off
  f.ExpectUnchanged(f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()}));
}

TEST(CompareRewrite, CompareOfASelectBetweenConstants) {
  struct Case {
    float g, f, k;
    uint32_t condition;
    bool constantFirst;  // the compare reads the constant as its first operand
    int32_t result;      // 3/4: compare of the condition, 1: the literal g, 0: left alone
  };
  // The select gives g when c >= 0 and f otherwise. 1 >= 0.5 holds and 0 >= 0.5 does not, so the
  // compare is true just when c >= 0. With g and f exchanged it is true when c < 0, which is
  // condition 4. With 1 and 2 it holds on both sides, so c drops out. 0.5 <= select, with the
  // constant first, is the first row again.
  const Case cases[] = {
      {1.0f, 0.0f, 0.5f, 3, false, 3}, {0.0f, 1.0f, 0.5f, 3, false, 4}, {1.0f, 2.0f, 0.5f, 3, false, 1},
      {1.0f, 0.0f, 0.5f, 5, true, 3},  {1.0f, 0.0f, 0.5f, 6, false, 0},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::Cmp2OfSelectConstants);
    IRInst* c = f.Value();
    IRInst* sel = f.Op(IrOp::IrCndGEFloat, {c, f.Const(F(k.g)), f.Const(F(k.f))});
    IRInst* kc = f.Const(F(k.k));
    IRInst* cmp = k.constantFirst ? f.Op(IrOp::IrCmp2, {kc, sel}) : f.Op(IrOp::IrCmp2, {sel, kc});
    ConditionWord(cmp) = k.condition;
    if (!k.result) {
      f.ExpectUnchanged(cmp);
      continue;
    }
    // The compare is changed in place even though the answer is 0.
    EXPECT_EQ(f.Rewrite(cmp), 0u);
    // The literal g stands in for the select: either constant gives the same outcome, so one of
    // them is enough.
    if (k.result == 1) {
      ExpectLiteral(cmp, 1, F(k.g));
      EXPECT_EQ(f.Uses(sel), 0);
      continue;
    }
    EXPECT_EQ(ConditionWord(cmp), static_cast<uint32_t>(k.result));
    ExpectReads(cmp, 1, c);
    // The constant k has done its work in choosing the condition; what is left is c against 0.
    ExpectLiteral(cmp, 2, 0);
    EXPECT_EQ(f.Uses(sel), 0);
    EXPECT_EQ(f.Uses(kc), 0);
  }
  LiteralFixture f;  // option 153 off
  IRInst* sel = f.Op(IrOp::IrCndGEFloat, {f.Value(), f.Const(F(1.0f)), f.Const(0)});
  IRInst* cmp = f.Op(IrOp::IrCmp2, {sel, f.Const(F(0.5f))});
  ConditionWord(cmp) = 3;
  f.ExpectUnchanged(cmp);
}

TEST(CompareRewrite, CompareOfTwoValuesBecomesCompareOfTheirDifference) {
  struct Case {
    uint32_t condition, expect;
    bool reversed;
    uint32_t s1, s2;
    uint32_t writes, reads1, readsD;
  };
  // x >= y is x - y >= 0 and keeps its condition. x > y becomes y - x < 0 and x <= y becomes y - x
  // >= 0, so the conditions that remain are 3 and 4. Two reads of x put the difference in x; the
  // other rows put it in w. Read mask 0x01040404 has 1 in its top byte, so channel w of the
  // difference takes x.y.
  const Case cases[] = {
      {3, 3, false, 0x00000000, 0x00000000, kWriteX, 0x04040400, 0x00000000},
      {2, 4, true, 0x03030303, 0x03030303, kWriteW, 0x03040404, 0x03030303},
      {5, 3, true, 0x01010101, 0x02020202, kWriteW, 0x01040404, 0x03030303},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::Cmp2AgainstZero);
    Block* body = f.BodyBlock(true);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* cmp = f.Op(IrOp::IrCmp2, {x, y});
    cmp->SetOperandSwizzle(1, k.s1);
    cmp->SetOperandSwizzle(2, k.s2);
    ConditionWord(cmp) = k.condition;
    body->Append(cmp);
    EXPECT_EQ(f.Rewrite(cmp), 2u);
    IRInst* d = cmp->GetSourceInst(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Opcode(), IrOp::IrAddFloat);
    // The compare sits in the body block, but the difference is made in the entry block ahead of
    // it.
    EXPECT_EQ(d->block, f.cfg->entry);
    EXPECT_EQ(d->GetWriteMask(), k.writes);
    EXPECT_EQ(d->resultCount, 0);
    EXPECT_TRUE(d->TestFlag(25));
    // The difference and the compare that reads it must carry the same condition word.
    EXPECT_EQ(ConditionWord(d), k.expect);
    ExpectReads(d, 1, x, k.reads1, k.reversed ? kModNegate : 0);
    EXPECT_EQ(d->GetSourceInst(2), y);
    // Exactly one addend is negated: y for x - y, and x for the reversed y - x.
    EXPECT_EQ(d->GetOperandNeg(2), !k.reversed);
    ExpectReads(cmp, 1, d, k.readsD);
    EXPECT_EQ(ConditionWord(cmp), k.expect);
    ExpectLiteral(cmp, 2, 0);
    // The compare has let go of y; the difference is its only reader.
    EXPECT_EQ(f.Uses(y), 1);
  }
  LiteralFixture f;  // option 154 off
  Block* body = f.BodyBlock(false);
  IRInst* cmp = f.Op(IrOp::IrCmp2, {f.Value(), f.Value()});
  cmp->SetOperandSwizzle(1, 0);
  cmp->SetOperandSwizzle(2, 0);
  body->Append(cmp);
  f.ExpectUnchanged(cmp);
}

TEST(CompareRewrite, CompareAgainstZeroIsMadeInThePredecessor) {
  struct Case {
    uint32_t condition;
    bool negated;      // the compare's operand
    bool inPredecessor;
    uint32_t expect;
    bool vFlipped;
  };
  const Case cases[] = {
      {2, false, true, 4, true},   // v > 0 is -v < 0
      {2, true, true, 4, false},   // -v > 0 is v < 0
      {3, false, true, 3, false},  // v >= 0 as it is
      {5, false, true, 3, true},   // v <= 0 is -v >= 0
      {2, false, false, 4, false},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::Cmp2AgainstZero);
    Block* body = f.BodyBlock(false);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    // A product changes sign when one factor does, so -v can be had by negating operand 1 of the
    // multiply without a new instruction.
    IRInst* v = f.Op(IrOp::IrMulFloat, {a, b});
    (k.inPredecessor ? f.cfg->entry : body)->Append(v);
    IRInst* cmp = f.Op(IrOp::IrCmp2, {v, f.Const(0)});
    cmp->SetOperandSwizzle(1, 0);
    cmp->SetOperandSwizzle(2, 0);
    cmp->SetOperandNeg(1, k.negated);
    ConditionWord(cmp) = k.condition;
    body->Append(cmp);
    EXPECT_EQ(f.Rewrite(cmp), 2u);
    EXPECT_EQ(ConditionWord(cmp), k.expect);
    IRInst* setter = cmp->GetSourceInst(1);
    ASSERT_NE(setter, nullptr);
    // A negation on the compare's operand is absorbed: it is either cancelled by the change of
    // condition or moved into the instruction that makes the value.
    EXPECT_FALSE(cmp->GetOperandNeg(1));
    EXPECT_TRUE(setter->TestFlag(25));
    EXPECT_EQ(ConditionWord(setter), k.expect);
    EXPECT_EQ(setter->block, f.cfg->entry);
    EXPECT_EQ(setter->resultCount, 0);
    // A multiply already in the predecessor is used directly. Otherwise a move there takes on the
    // condition and the negation, and the multiply keeps its own signs.
    if (k.inPredecessor) {
      EXPECT_EQ(setter, v);
      EXPECT_EQ(v->GetOperandNeg(1), k.vFlipped);
    } else {
      EXPECT_EQ(setter->Opcode(), IrOp::IrMovFloat);
      EXPECT_TRUE(setter->TestFlag(28));
      ExpectReads(setter, 1, v, 0x04040400, kModNegate);
      EXPECT_FALSE(v->GetOperandNeg(1));
    }
  }
}

// ---------------------------------------------------------------- kills and compare ands

TEST(KillRewrite, KillOfSumComparesTheAddends) {
  struct Case {
    // Position of the sum in the kill; the other operand is the zero.
    uint32_t a;
    bool negated;
    uint32_t negatedAddend;
  };
  // x + y > 0 is x > -y, which negates the second addend. 0 > x + y is -x > y, which negates the
  // first. Negating the sum turns one form into the other, so the addend to negate changes with
  // it.
  const Case cases[] = {{1, false, 2}, {1, true, 1}, {2, false, 1}, {2, true, 2}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::KillOfSum);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* sum = f.Op(IrOp::IrAddFloat, {x, y});
    IRInst* zero = f.Const(0);
    IRInst* kill = k.a == 1 ? f.Op(IrOp::IrKillGTFloat, {sum, zero}) : f.Op(IrOp::IrKillGTFloat, {zero, sum});
    kill->SetOperandNeg(k.a, k.negated);
    EXPECT_EQ(f.Rewrite(kill), 1u);
    ExpectReads(kill, 1, x, kIdentitySwizzle, k.negatedAddend == 1 ? kModNegate : 0);
    ExpectReads(kill, 2, y, kIdentitySwizzle, k.negatedAddend == 2 ? kModNegate : 0);
    EXPECT_EQ(f.Uses(sum), 0);
    EXPECT_EQ(f.Uses(zero), 0);
  }
  Fixture f;
  IRInst* kill = f.Op(IrOp::IrKillGTFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Value()}), f.Const(0)});
  f.ExpectUnchanged(kill);  // option 142 off
  f.Option(Option::KillOfSum);
  // The option is on by now, so it is the constant that stops the rewrite: -0.0 is not taken for
  // the zero, although it compares equal to it.
  IRInst* negZero = f.Op(IrOp::IrKillGTFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Value()}), f.Const(F(-0.0f))});
  f.ExpectUnchanged(negZero);
}

TEST(KillRewrite, KillNotEqualOfACompareBecomesTheCompareKill) {
  Fixture f;
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  IRInst* c = f.Op(IrOp::IrSetGTDx10, {a, b});
  IRInst* kill = f.Op(IrOp::IrKillNEInt, {c, f.Const(0)});
  // The same kill is used again after the option is set, so the option is the only difference
  // between the two checks.
  f.ExpectUnchanged(kill);
  f.Option(Option::KillOfSum);
  EXPECT_EQ(f.Rewrite(kill), 1u);
  EXPECT_EQ(kill->Opcode(), IrOp::IrKillGTFloat);
  ExpectReads(kill, 1, a);
  ExpectReads(kill, 2, b);
  // A sum can be any integer, so its test against 0 is not the outcome of a compare and has to
  // stay.
  IRInst* kill2 = f.Op(IrOp::IrKillNEInt, {f.Op(IrOp::IrAddInt, {a, b}), f.Const(0)});
  f.ExpectUnchanged(kill2);
}

TEST(CompareRewrite, EqualToAllOnesOfACompareIsTheCompare) {
  Fixture f;
  IRInst* c = f.Op(IrOp::IrSetGEUint, {f.Value(), f.Value()});
  // The constant comes first here, so the rewrite has to find the compare in the second operand
  // and take over its swizzle.
  IRInst* e = f.Op(IrOp::IrSetEInt, {f.Const(0xffffffffu), c});
  e->SetOperandSwizzle(2, 0x00000000);
  EXPECT_EQ(f.Rewrite(e), 1u);
  EXPECT_EQ(e->Opcode(), IrOp::IrMovFloat);
  ExpectReads(e, 1, c, 0x00000000);
  // For an arbitrary value the equality is not the value itself: 5 == -1 gives 0, not 5.
  IRInst* notCompare = f.Op(IrOp::IrSetEInt, {f.Value(), f.Const(0xffffffffu)});
  f.ExpectUnchanged(notCompare);
}

TEST(CompareRewrite, AndWithOneOfAnAllOnesCompareIsAFloatSet) {
  struct Case {
    uint32_t compare;
    int32_t floatSet;
  };
  // A true compare is all ones, and and-ing that with 0x3f800000 leaves the bits of 1.0f; a false
  // one leaves 0.0. That is the result of the float set on the same operands. The integer compares
  // also give all ones, but a float set would read their operands as floats.
  const Case cases[] = {{IrOp::IrSetGTDx10, IrOp::IrSetGTFloat},
                        {IrOp::IrSetE_Dx10, IrOp::IrSetEFloat},
                        {IrOp::IrSetNE_Dx10, IrOp::IrSetNEFloat},
                        {IrOp::IrSetGE_Dx10, IrOp::IrSetGEFloat},
                        {IrOp::IrSetGTInt, -1},
                        {IrOp::IrSetEInt, -1}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::CompareResultRewrites);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* c = f.Op(k.compare, {a, b});
    IRInst* andOne = f.Op(IrOp::IrAndInt, {c, f.Const(0x3f800000)});
    if (k.floatSet < 0) {
      f.ExpectUnchanged(andOne);
      continue;
    }
    EXPECT_EQ(f.Rewrite(andOne), 1u);
    EXPECT_EQ(andOne->Opcode(), static_cast<uint32_t>(k.floatSet));
    ExpectReads(andOne, 1, a);
    ExpectReads(andOne, 2, b);
  }
  Fixture f;
  IRInst* c = f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()});
  f.ExpectUnchanged(f.Op(IrOp::IrAndInt, {c, f.Const(0x3f800000)}));  // option 144 off
}

}  // namespace
}  // namespace orv::sc
