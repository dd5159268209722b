// Float add rewrites: multiplies fused into multiply-adds, sums made dot
// products, and the float rules' values under random shapes and their option gates.

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using ir_test::LiteralAt;
using rewrite_test::BlockChainFixture;
using rewrite_test::ChipSetup;
using rewrite_test::Fixture;
using rewrite_test::FloatEval;
using rewrite_test::GateFixture;
using rewrite_test::Lcg;
using rewrite_test::LiteralChipFixture;
using rewrite_test::LiteralFixture;
using rewrite_test::Replicate;
using rewrite_test::lastLiteral;

// Swizzles here hold one byte per destination channel, x in the lowest, and the byte names the
// source channel, with 4 for no read. So 0x00010203 reads w, z, y, x for x, y, z, w. Operand 0 is
// the destination, whose swizzle acts as the write mask.
TEST(FloatAddRewrite, MultiplyFusesIntoMulAdd) {
  struct Case {
    bool mulFirst;
    // The expected modifiers follow from pushing the add's view of the product into its factors. A
    // negate goes to the first factor alone, so a negate on both levels cancels. An absolute value
    // goes to both factors, because |-a * b| = |a| * |b|, and it discards the inner negate. With
    // negate and absolute value together the result is -|a| * |b|, the negate again on the first
    // factor.
    uint32_t addModifiers;  // on the add's operand to the multiply
    uint32_t aModifiers;
    uint32_t expect1, expect2;
  };
  const Case cases[] = {
      {true, 0, 0, 0, 0},
      {false, 0, 0, 0, 0},
      {true, kModNegate, 0, kModNegate, 0},
      {true, kModNegate, kModNegate, 0, 0},
      {true, kModAbs, kModNegate, kModAbs, kModAbs},
      {true, kModAbs | kModNegate, 0, kModAbs | kModNegate, kModAbs},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* c = f.Value();
    IRInst* m = f.Op(IrOp::IrMulFloat, {a, b});
    m->GetOperand(1)->modifiers = k.aModifiers;
    // The factor swizzle is composed with the one the add uses on the product. The first factor
    // reads x everywhere, so reordering leaves 0x00000000, while the second factor is read in
    // order and takes over 0x00010203 unchanged.
    m->SetOperandSwizzle(1, 0x00000000);
    IRInst* add = k.mulFirst ? f.Op(IrOp::IrAddFloat, {m, c}) : f.Op(IrOp::IrAddFloat, {c, m});
    // The operand index of the multiply is 1 or 2, so 3 - mk is the index of the other addend.
    // That addend must reach slot 3 with its own negate, whichever side it started on.
    const uint32_t mk = k.mulFirst ? 1 : 2;
    add->GetOperand(mk)->modifiers = k.addModifiers;
    add->SetOperandSwizzle(mk, 0x00010203);
    add->GetOperand(3 - mk)->modifiers = kModNegate;
    EXPECT_EQ(f.Rewrite(add), 0u);  // the add body reports only its first rule
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(add, 1, a, 0x00000000, k.expect1);
    ExpectReads(add, 2, b, 0x00010203, k.expect2);
    ExpectReads(add, 3, c, kIdentitySwizzle, kModNegate);
    // Zero uses on the product show that the fused instruction reads the factors directly. The
    // addend still has exactly one reader, because moving it from an add slot to slot 3 must not
    // count it twice.
    EXPECT_EQ(f.Uses(m), 0);
    EXPECT_EQ(f.Uses(c), 1);
  }
  {  // a multiply used twice still fuses when the other addend has one use
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    IRInst* m = f.Op(IrOp::IrMulFloat, {a, a});
    IRInst* keep = f.Op(IrOp::IrMovFloat, {m});
    IRInst* add = f.Op(IrOp::IrAddFloat, {m, f.Value()});
    // This move gives the add a reader of its own, so that the use counts below describe a live
    // result.
    f.Op(IrOp::IrMovFloat, {add});
    EXPECT_EQ(f.Rewrite(add), 0u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    EXPECT_EQ(f.Uses(m), 1);
    // The multiply survives for the other move, so its two reads of the value stay and the fused
    // add contributes two more. The multiply itself drops from two readers to one.
    EXPECT_EQ(f.Uses(a), 4);
    (void)keep;
  }
  {  // option 31 off, a clamped multiply, a multiply read in unwritten channels
    // The first shape is checked before the option is switched on in the same fixture. The later
    // two shapes then have the option on and must stay because of their own form.
    Fixture f;
    IRInst* m = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {m, f.Value()}));
    f.Option(Option::FloatAddMulRewrites);
    IRInst* clamped = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    clamped->clamp = 1;
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {clamped, f.Value()}));
    IRInst* partial = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    // The multiply now writes x alone while the add still reads it in all four channels. Fusing
    // would compute products in y, z and w that the multiply did not provide.
    partial->SetOperandSwizzle(0, kWriteX);
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {partial, f.Value()}));
  }
}

// The IEEE multiply pairs with a separate fused opcode, so permission comes from the chip
// configuration as well as from the option. Both runs build the same graph with the product as the
// second addend, and they differ in that one setting.
TEST(FloatAddRewrite, IeeeMultiplyFusesOnlyWhereTheChipAllowsIt) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Fixture f;
    // The setting has to be in place before the rewrite runs, since the expected outcome of the
    // run depends on it.
    static_cast<testing::TestChip*>(f.c->chip)->config.ieeeMulAdd = allowed;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* c = f.Value();
    IRInst* m = f.Op(IrOp::IrMulIEEE, {a, b});
    IRInst* add = f.Op(IrOp::IrAddFloat, {c, m});
    if (!allowed) {
      f.ExpectUnchanged(add);
      continue;
    }
    EXPECT_EQ(f.Rewrite(add), 0u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddIEEE);
    // The fused form has fixed slots: factors in 1 and 2, addend in 3. The add held its addend
    // first, so the operands have to be moved and not just extended.
    EXPECT_EQ(add->GetSourceInst(1), a);
    EXPECT_EQ(add->GetSourceInst(2), b);
    EXPECT_EQ(add->GetSourceInst(3), c);
    EXPECT_EQ(f.Uses(m), 0);
  }
}

// The identity is (a * a + r) + e = a * a + (r + e). The inner multiply becomes a multiply-add
// that takes e, and the outer add is left as a move of the middle instruction. Three different
// write channels are used so that a mistake in carrying a swizzle inward would show.
TEST(FloatAddRewrite, AddOfNestedMulAddMovesIntoTheInnerMultiply) {
  for (bool subtracted : {false, true}) {
    LiteralFixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::NestMulAddChain);
    f.Option(Option::FloatReassociation);
    Block* body = f.cfg->entry;
    IRInst* a = f.Value();
    IRInst* e = f.Value();
    // Block order matters here. The addend will become a source of the inner multiply, so it has
    // to be defined ahead of it.
    body->Append(e);
    IRInst* r = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    r->SetOperandSwizzle(0, kWriteY);
    body->Append(r);
    IRInst* p = f.Op(IrOp::IrMulAddFloat, {a, a, r});
    p->SetOperandSwizzle(0, kWriteX);
    // The middle instruction writes x and takes the inner product from y, as the low byte 1 says.
    // It may also subtract that product, which flips the sign that the moved addend needs.
    p->SetOperandSwizzle(3, 0x04040401);
    p->SetOperandNeg(3, subtracted);
    body->Append(p);
    IRInst* add = f.Op(IrOp::IrAddFloat, {p, e});
    add->SetOperandSwizzle(0, kWriteZ);
    // The add works in z and reads the middle result from x. A value used at z therefore belongs
    // at x in the middle instruction and at y in the inner one.
    add->SetOperandSwizzle(1, 0x04000404);
    add->SetOperandSwizzle(2, 0x04030404);  // e.w at z
    add->SetOperandNeg(2, true);
    body->Append(add);
    EXPECT_EQ(f.Rewrite(add), 3u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMovFloat);
    ExpectReads(add, 1, p, 0x04000404);
    EXPECT_EQ(r->Opcode(), IrOp::IrMulAddFloat);
    // The addend's w, first read at z, is now read at y, the channel the inner multiply writes,
    // which gives 0x04040304. Its negate stays when the product is added, since r - e is wanted.
    // When the product is subtracted, a * a - r - e = a * a - (r + e), so the negate disappears.
    ExpectReads(r, 3, e, 0x04040304, subtracted ? 0 : kModNegate);
    // One use means the read was transferred: the inner instruction holds it and the outer one has
    // let go.
    EXPECT_EQ(f.Uses(e), 1);
    EXPECT_EQ(f.Uses(p), 1);
  }
  LiteralFixture f;  // e defined after the inner multiply: it cannot move in
  f.Option(Option::FloatAddMulRewrites);
  f.Option(Option::NestMulAddChain);
  f.Option(Option::FloatReassociation);
  IRInst* r = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
  f.cfg->entry->Append(r);
  IRInst* p = f.Op(IrOp::IrMulAddFloat, {f.Value(), f.Value(), r});
  f.cfg->entry->Append(p);
  IRInst* e = f.Value();
  // Appending the addend last puts its definition behind the inner multiply. Moving it in would
  // make that multiply read a value not yet computed, so the graph has to stay as built.
  f.cfg->entry->Append(e);
  f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {p, e}));
}

TEST(FloatAddRewrite, SumOfScaledComparesHalvesTheSum) {
  Fixture f;
  f.Option(Option::CompareResultRewrites);
  IRInst* c1 = f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()});
  IRInst* a1 = f.Op(IrOp::IrAndInt, {c1, f.Const(0x3e800000)});
  IRInst* c2 = f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()});
  IRInst* half = f.Op(IrOp::IrMovFloat, {c2});
  half->outputShift = -1;
  IRInst* add = f.Op(IrOp::IrAddFloat, {a1, half});
  // The sign belongs to the term and not to the scale. With both compares true the value is 0.25 -
  // 0.5 = -0.25 before, and (0.5 - 1.0) / 2 = -0.25 after.
  add->SetOperandNeg(2, true);  // a difference of the terms stays one
  EXPECT_EQ(f.Rewrite(add), 1u);
  EXPECT_EQ(add->outputShift, -1);
  ExpectReads(add, 1, c1);
  ExpectReads(add, 2, c2, kIdentitySwizzle, kModNegate);
  // The mask compare has to change opcode, because its all-ones result is not a usable float once
  // the AND is bypassed. The second compare already produces a float and keeps its opcode and
  // scale.
  EXPECT_EQ(c1->Opcode(), IrOp::IrSetGTFloat);
  EXPECT_EQ(c1->outputShift, -1);
  EXPECT_EQ(c2->Opcode(), IrOp::IrSetEFloat);

  Fixture g;
  g.Option(Option::CompareResultRewrites);
  IRInst* i1 = g.Op(IrOp::IrSetGTInt, {g.Value(), g.Value()});
  IRInst* i2 = g.Op(IrOp::IrSetGTDx10, {g.Value(), g.Value()});
  // The second term would qualify by itself. The rule needs both terms, so one unsuitable compare
  // has to leave the other untouched as well.
  IRInst* sum = g.Op(IrOp::IrAddFloat, {g.Op(IrOp::IrAndInt, {i1, g.Const(0x3e800000)}),
                                        g.Op(IrOp::IrAndInt, {i2, g.Const(0x3e800000)})});
  g.ExpectUnchanged(sum);  // an integer condition has no float set

  Fixture h;  // a term read where it writes nothing
  h.Option(Option::CompareResultRewrites);
  IRInst* t1 = h.Op(IrOp::IrMovFloat, {h.Op(IrOp::IrSetEFloat, {h.Value(), h.Value()})});
  t1->outputShift = -1;
  // This move writes x, and the sum below reads y from it through 0x01010101. Skipping the move
  // and reading the compare directly would put a defined value where there was none.
  t1->SetOperandSwizzle(0, kWriteX);
  IRInst* t2 = h.Op(IrOp::IrMovFloat, {h.Op(IrOp::IrSetEFloat, {h.Value(), h.Value()})});
  t2->outputShift = -1;
  IRInst* partial = h.Op(IrOp::IrAddFloat, {t1, t2});
  partial->SetOperandSwizzle(1, 0x01010101);
  h.ExpectUnchanged(partial);
}

// The chain x.x + x.y + x.z equals the dot product of x with (1, 1, 1). Both adds write y, so the
// swizzles place the three channels of the same source at y. The sign cases need one common sign:
// three negates give -(x.x + x.y + x.z), but a single negate cannot be expressed by a modifier on
// the whole operand.
TEST(FloatAddRewrite, SumOfThreeChannelsBecomesADotProduct) {
  struct Case {
    uint32_t aNeg, bNeg, cNeg;
    bool applies;
  };
  for (const Case& k : {Case{0, 0, 0, true}, Case{kModNegate, kModNegate, kModNegate, true},
                        Case{0, kModNegate, 0, false}}) {
    LiteralFixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::SumOfChannelsToDot3);
    IRInst* x = f.Value();
    IRInst* a = f.Op(IrOp::IrAddFloat, {x, x});
    a->SetOperandSwizzle(0, kWriteY);
    a->SetOperandSwizzle(1, 0x04040004);  // x.x at y
    a->SetOperandSwizzle(2, 0x04040104);  // x.y at y
    a->GetOperand(1)->modifiers = k.aNeg;
    a->GetOperand(2)->modifiers = k.bNeg;
    IRInst* sum = f.Op(IrOp::IrAddFloat, {a, x});
    sum->SetOperandSwizzle(0, kWriteY);
    sum->SetOperandSwizzle(1, 0x04040104);
    sum->SetOperandSwizzle(2, 0x04040204);  // x.z at y
    sum->GetOperand(2)->modifiers = k.cNeg;
    if (!k.applies) {
      f.ExpectUnchanged(sum);
      continue;
    }
    EXPECT_EQ(f.Rewrite(sum), 0u);
    EXPECT_EQ(sum->Opcode(), IrOp::IrDot3);
    // The three channel reads are gathered into one operand, 0x04020100, which reads x, y and z in
    // order and leaves w unread. The common negate sits on this operand, and the ones keep no
    // modifier.
    ExpectReads(sum, 1, x, 0x04020100, k.cNeg);
    // The dot product reads the plain 1.0 at x, y and z.
    for (uint32_t position = 0; position < 3; ++position) EXPECT_EQ(LiteralAt(sum, 2, position), F(1.0f));
    EXPECT_EQ(sum->GetOperand(2)->modifiers & 3u, 0u);
    EXPECT_EQ(f.Uses(a), 0);
    // The source had three reads, two in the first add and one in the sum. One read remains, which
    // shows that the dead first add has released its operands.
    EXPECT_EQ(f.Uses(x), 1);
  }
}

// An output shift of n scales a result by 2 to the power n. The move can therefore be dropped if
// its scale becomes the literal factor of a multiply-add, provided that the chip model supplies
// such a literal.
TEST(FloatAddRewrite, ShiftedMoveBecomesMulAdd) {
  // A full graph without chain folding.
  const ChipSetup setup{.full = true, .chains = false};
  {
    LiteralChipFixture f(setup);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* mv = f.Op(IrOp::IrMovFloat, {x});
    // A shift of 2 means times 4, so y + (-x) * 4 becomes a multiply-add of -x, 4.0 and y. The
    // negate inside the move follows its source into slot 1.
    mv->outputShift = 2;
    mv->SetOperandNeg(1, true);
    IRInst* add = f.Op(IrOp::IrAddFloat, {y, mv});
    EXPECT_EQ(f.Rewrite(add), 0u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(add, 1, x, kIdentitySwizzle, kModNegate);
    ExpectReads(add, 3, y);
    // The literal must exist before it is compared, since the following lines read its components.
    // It is taken to be the most recent one made, so nothing may create another literal between
    // the rewrite and these checks.
    ASSERT_NE(lastLiteral, nullptr);
    ExpectReads(add, 2, lastLiteral);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(4.0f));
    EXPECT_EQ(f.Uses(mv), 0);
  }
  {  // the add reads a channel the move does not write
    LiteralChipFixture f(setup);
    IRInst* mv = f.Op(IrOp::IrMovFloat, {f.Value()});
    mv->outputShift = 1;
    mv->SetOperandSwizzle(0, kWriteX);
    IRInst* add = f.Op(IrOp::IrAddFloat, {mv, f.Value()});
    // The move writes x and this operand reads y. Reading the move's source directly would replace
    // an unwritten channel with a real one.
    add->SetOperandSwizzle(1, 0x01010101);
    f.ExpectUnchanged(add);
  }
  {  // no literal from the chip model, or the add has its own shift
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::UseNonIeeeOps);
    IRInst* mv = f.Op(IrOp::IrMovFloat, {f.Value()});
    mv->outputShift = 1;
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {mv, f.Value()}));
    LiteralChipFixture g(setup);
    IRInst* mv2 = g.Op(IrOp::IrMovFloat, {g.Value()});
    mv2->outputShift = 1;
    IRInst* shifted = g.Op(IrOp::IrAddFloat, {mv2, g.Value()});
    // With its own shift the add computes (2 * v + w) * 2. This shape has to stay, even though the
    // literal is available here and the move alone would suit the rule.
    shifted->outputShift = 1;
    g.ExpectUnchanged(shifted);
  }
}

// Of two multiplies, the second is fused when the first is read elsewhere
// more often or cannot be absorbed.
TEST(FloatAddRewrite, SecondMultiplyFusesWhenTheFirstCannot) {
  // The three reasons have different causes: the reader count, the channels the add reads, and a
  // clamp on the product itself. The second multiply is the same in each run, so the result
  // differs just in how the first is read.
  enum Why { FirstReadTwiceElsewhere, FirstReadInOtherChannels, FirstClamped };
  for (Why why : {FirstReadTwiceElsewhere, FirstReadInOtherChannels, FirstClamped}) {
    SCOPED_TRACE(why);
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* m1 = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    IRInst* m2 = f.Op(IrOp::IrMulFloat, {a, b});
    IRInst* add = f.Op(IrOp::IrAddFloat, {m1, m2});
    if (why == FirstReadTwiceElsewhere) {
      // These two moves raise the first multiply to three readers. Fusing it would leave the
      // multiply alive and save nothing, while the second multiply has the add as its sole reader
      // and can disappear.
      f.Op(IrOp::IrMovFloat, {m1});
      f.Op(IrOp::IrMovFloat, {m1});
    }
    if (why == FirstReadInOtherChannels) add->SetOperandSwizzle(1, 0x00000000);
    if (why == FirstClamped) m1->clamp = 1;
    // The negate is on the operand that is not fused. It has to travel with that operand into the
    // addend slot and must not end up on a factor.
    add->SetOperandNeg(1, true);
    EXPECT_EQ(f.Rewrite(add), 0u);
    ASSERT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(add, 1, a);
    ExpectReads(add, 2, b);
    // The first product is kept as a plain addend, with the swizzle and negate it had in the add.
    // Its count is then three with the two extra moves and one otherwise.
    ExpectReads(add, 3, m1, why == FirstReadInOtherChannels ? 0x00000000u : kIdentitySwizzle, kModNegate);
    EXPECT_EQ(f.Uses(m2), 0);
    EXPECT_EQ(f.Uses(m1), why == FirstReadTwiceElsewhere ? 3 : 1);
  }
}

// A dot product gives one scalar in the channels it writes, so adding a scalar to it fits a single
// instruction. The operands of the dot product keep their swizzles as they are, because they
// select its terms and do not depend on the channel the add writes.
TEST(FloatAddRewrite, AddOfDotProductBecomesDp3Add) {
  GateFixture f;
  f.Option(Option::AddOfDot3ToDp3Add);
  IRInst* a = f.Put(f.Value());
  IRInst* b = f.Put(f.Value());
  IRInst* c = f.Put(f.Value());
  IRInst* d = f.Put(f.Op(IrOp::IrDot3, {a, b}));
  d->SetOperandSwizzle(1, 0x04000102);
  d->SetOperandNeg(2, true);
  IRInst* add = f.Put(f.Op(IrOp::IrAddFloat, {d, c}));
  add->SetOperandSwizzle(1, 0);
  // The add writes z and so uses just w of the addend, from byte 2 of this swizzle. The combined
  // instruction takes a scalar addend, so the expected read is w replicated to the four channels,
  // 0x03030303, with the absolute value kept.
  add->SetOperandSwizzle(2, 0x04040403);  // c.w read at z only
  add->SetOperandSwizzle(0, kWriteZ);
  add->GetOperand(2)->modifiers = kModAbs;
  EXPECT_EQ(f.Rewrite(add), 0u);  // not reported
  EXPECT_EQ(add->Opcode(), IrOp::IrDp3Add);
  ExpectReads(add, 1, a, 0x04000102);
  ExpectReads(add, 2, b, kIdentitySwizzle, kModNegate);
  ExpectReads(add, 3, c, 0x03030303, kModAbs);
  EXPECT_EQ(f.Uses(d), 0);
  // The value was read by the dot product alone. Exactly one use afterwards means the combined
  // instruction took over that read and the old dot product dropped it.
  EXPECT_EQ(f.Uses(a), 1);
  {  // a dot product read twice, or read through a negate, stays
    GateFixture g;
    g.Option(Option::AddOfDot3ToDp3Add);
    IRInst* shared = g.Put(g.Op(IrOp::IrDot3, {g.Value(), g.Value()}));
    g.Put(g.Op(IrOp::IrMovFloat, {shared}));
    IRInst* top = g.Put(g.Op(IrOp::IrAddFloat, {shared, g.Value()}));
    top->SetOperandSwizzle(1, 0);
    top->SetOperandSwizzle(2, 0);
    g.ExpectUnchanged(top);
    IRInst* negated = g.Put(g.Op(IrOp::IrAddFloat, {g.Put(g.Op(IrOp::IrDot3, {g.Value(), g.Value()})), g.Value()}));
    negated->SetOperandSwizzle(1, 0);
    negated->SetOperandSwizzle(2, 0);
    // The negate covers the whole dot product. It is the one thing that separates this shape from
    // the form that is absorbed, as both reads are scalar and the dot product has a single reader.
    negated->SetOperandNeg(1, true);
    g.ExpectUnchanged(negated);
    IRInst* partial = g.Put(g.Op(IrOp::IrDot3, {g.Value(), g.Value()}));
    partial->SetOperandSwizzle(0, kWriteX);
    IRInst* unwritten = g.Put(g.Op(IrOp::IrAddFloat, {partial, g.Value()}));
    unwritten->SetOperandSwizzle(1, 0x01010101);  // reads y, which the dot product leaves
    unwritten->SetOperandSwizzle(2, 0);
    g.ExpectUnchanged(unwritten);
  }
}

// The absolute value encloses the move, so the move's inner negate has no effect on the value. The
// outer negate does and must survive on the source, while the factor 2 is positive and can leave
// the absolute value.
TEST(FloatAddRewrite, ShiftedMoveUnderAbsoluteValueDropsItsNegate) {
  BlockChainFixture f(true);
  f.Option(Option::ReassociateConstants, false);
  IRInst* x = f.Value();
  IRInst* mv = f.Op(IrOp::IrMovFloat, {x});
  mv->outputShift = 1;
  mv->SetOperandNeg(1, true);
  IRInst* add = f.Op(IrOp::IrAddFloat, {mv, f.Value()});
  add->GetOperand(1)->modifiers = kModAbs | kModNegate;  // -|(-x) * 2| = -|x| * 2
  f.Rewrite(add);
  EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
  ExpectReads(add, 1, x, kIdentitySwizzle, kModAbs | kModNegate);
}

// A clamp or output shift on the instruction a rule would absorb changes its
// value: each rule leaves such shapes alone.
TEST(FloatRewrites, ClampedOrShiftedPartsAreNotAbsorbed) {
  enum Shape { FuseMul, FuseMulInPlace, Increment, DotByScalar, NestedMulAdd, ProductToDot2 };
  for (Shape shape : {FuseMul, FuseMulInPlace, Increment, DotByScalar, NestedMulAdd, ProductToDot2}) {
    for (bool shift : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << shape << (shift ? " shifted" : " clamped"));
      LiteralFixture f;
      f.Option(Option::FloatAddMulRewrites);
      f.Option(Option::UseNonIeeeOps);
      // The clamp and the shift are tried in separate runs. If they were set together, a rule that
      // checked just one of them would still pass.
      auto mark = [&](IRInst* inst) {
        if (shift) {
          inst->outputShift = 1;
        } else {
          inst->clamp = 1;
        }
      };
      IRInst* a = f.Value();
      IRInst* b = f.Value();
      IRInst* top = nullptr;
      switch (shape) {
        case FuseMul:
        case FuseMulInPlace: {
          // The two multiply shapes share one graph. This option opens a second way to fuse, and
          // that way has to respect the mark too.
          if (shape == FuseMulInPlace) f.Option(Option::FuseMulIntoAddInPlace);
          IRInst* m = f.Op(IrOp::IrMulFloat, {a, b});
          mark(m);
          top = f.Op(IrOp::IrAddFloat, {m, f.Value()});
          break;
        }
        case Increment: {
          f.Option(Option::FloatDistribution);
          // The unmarked form is (a + 1) * b = a * b + b. With the sum doubled, the correct result
          // would be 2 * a * b + 2 * b, which that multiply-add does not give.
          IRInst* inc = f.Op(IrOp::IrAddFloat, {a, f.Const(F(1.0f))});
          mark(inc);
          top = f.Op(IrOp::IrMulFloat, {inc, b});
          break;
        }
        case DotByScalar: {
          f.Option(Option::MulOfDotByScalar);
          IRInst* d = f.Op(IrOp::IrDot3, {f.Const(F(1.0f)), a});
          d->SetOperandSwizzle(0, kWriteX);
          top = f.Op(IrOp::IrMulFloat, {d, b});
          top->SetOperandSwizzle(1, 0);
          top->SetOperandSwizzle(2, 0);
          // Here the mark is on the multiply and not on the dot product, since the multiply is the
          // instruction that would turn into the dot product of b and a.
          mark(top);
          break;
        }
        case NestedMulAdd: {
          f.Option(Option::NestMulAddChain);
          f.Option(Option::FloatReassociation);
          IRInst* e = f.Value();
          // The addend is placed ahead of the inner multiply, so its position gives no reason to
          // refuse. The mark on the middle multiply-add has to be the reason.
          f.cfg->entry->Append(e);
          IRInst* r = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
          f.cfg->entry->Append(r);
          IRInst* p = f.Op(IrOp::IrMulAddFloat, {a, b, r});
          mark(p);
          f.cfg->entry->Append(p);
          top = f.Op(IrOp::IrAddFloat, {p, e});
          f.cfg->entry->Append(top);
          break;
        }
        case ProductToDot2: {
          f.Option(Option::MulAddToDot);
          IRInst* m = f.Op(IrOp::IrMulFloat, {a, b});
          // The product is computed in y and added to the x product, which is a.x * b.x + a.y *
          // b.y, a two-channel dot product. A clamp on the y term would be lost inside such an
          // instruction.
          m->SetOperandSwizzle(0, kWriteY);
          mark(m);
          top = f.Op(IrOp::IrMulAddFloat, {a, b, m});
          top->SetOperandSwizzle(0, kWriteX);
          top->SetOperandSwizzle(3, 0x04040401);
          break;
        }
      }
      const auto before = f.Snapshot();
      f.Rewrite(top);
      // The whole snapshot is compared and not just the opcode, so a changed operand or a helper
      // instruction left behind would fail as well.
      EXPECT_TRUE(before == f.Snapshot());
    }
  }
}

// Random trees of float adds, multiplies, multiply-adds and shifted moves keep
// the values of every instruction read from outside through the float rules.
TEST(FloatRewrites, RandomTreesKeepTheirValues) {
  Lcg next{777};
  constexpr float kValues[] = {-2.0f, -1.0f, -0.5f, 0.5f, 1.0f, 2.0f, 3.0f};
  constexpr float kConstants[] = {0.5f, 1.0f, 2.0f, -1.0f, 0.25f, 4.0f, 3.0f, -2.0f};
  int changed = 0;
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f;
    for (sc::Option option :
         {sc::Option::FloatDistribution, sc::Option::AddOfDot3ToDp3Add, sc::Option::SumOfChannelsToDot3,
          sc::Option::FuseMulIntoAddInPlace, sc::Option::NestMulAddChain, sc::Option::FloatReassociation,
          sc::Option::MulOfDotByScalar, sc::Option::MulOfExpsToExpOfSum, sc::Option::MulAddToDot,
          sc::Option::CompareResultRewrites})
      f.Option(option);
    FloatEval eval;
    std::vector<IRInst*> nodes;
    for (int k = 0; k < 3; ++k) {
      IRInst* leaf = f.Put(f.Value());
      std::array<float, 4> values{};
      for (float& v : values) v = kValues[next(7)];
      // The evaluator finds leaf values by instruction pointer, so the leaf is registered here,
      // before it can be read.
      eval.leaves.push_back({leaf, values});
      nodes.push_back(leaf);
    }
    // The three leaves and two constants fill indices 0 to 4 of the pool. Later nodes are added
    // behind them, so drawing an index below 5 still picks a leaf or a constant.
    for (int k = 0; k < 2; ++k) nodes.push_back(f.Put(f.Const(F(kConstants[next(8)]))));
    std::vector<IRInst*> inner;
    const auto count = static_cast<int>(3 + next(6));
    for (int k = 0; k < count; ++k) {
      static constexpr uint32_t kOpcodes[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMulAddFloat, IrOp::IrMovFloat,
                                              IrOp::IrAddFloat};
      // Runs of one opcode make chains.
      const uint32_t opcode = !inner.empty() && next(2) ? inner.back()->Opcode() : kOpcodes[next(5)];
      const uint32_t sources = opcode == IrOp::IrMulAddFloat ? 3 : opcode == IrOp::IrMovFloat ? 1 : 2;
      IRInst* inst = f.New(opcode);
      for (uint32_t i = 1; i <= sources; ++i) {
        // Mostly the newest inner nodes, so that trees form.
        IRInst* s = nullptr;
        // For the first operand the newest node is taken in three draws of four, which grows the
        // tree in depth. Otherwise an inner node is taken in one draw of four, which gives shared
        // nodes with several readers, the case where absorbing is restricted.
        if (i == 1 && !inner.empty() && next(4)) {
          s = inner.back();
        } else if (!inner.empty() && next(4) == 0) {
          s = inner[next(static_cast<uint32_t>(inner.size()))];
        } else {
          s = nodes[next(5)];  // a leaf or a constant
        }
        inst->SetSource(i, s, true, f.c);
        if (next(5) == 0) inst->SetOperandNeg(i, true);
        if (next(10) == 0) inst->SetOperandAbs(i, true);
        if (next(4) == 0) inst->SetOperandSwizzle(i, Replicate(next(4)));
      }
      if (opcode == IrOp::IrMovFloat)
        inst->outputShift = next(2) ? 1 : -1;
      else if (next(8) == 0) inst->outputShift = next(2) ? 1 : -1;
      if (next(10) == 0) inst->clamp = 1;
      f.Put(inst);
      inner.push_back(inst);
      nodes.push_back(inst);
    }
    // Observers: the last node, and now and then an inner one.
    std::vector<IRInst*> observers;
    for (IRInst* inst : inner)
      if (inst == inner.back() || next(4) == 0) observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {inst})));
    std::vector<std::array<float, 4>> before;
    for (IRInst* o : observers) {
      std::array<float, 4> v{};
      for (uint32_t ch = 0; ch < 4; ++ch) v[ch] = eval.At(o, ch);
      before.push_back(v);
    }
    // The instructions in this test keep their full write masks, so reading an unwritten channel
    // would mean the trial was built wrongly. That is why it stops the test here and is not
    // skipped.
    ASSERT_FALSE(eval.broken);
    const auto snapshot = f.Snapshot();
    // As the chip model does: fold, then rewrite while asked to, top down.
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
      IRInst* inst = *it;
      // Rewriting a reader can absorb a node or take it out of the block. Going from the last node
      // to the first meets such nodes later, and they are passed over because nothing reads them
      // any more.
      if (f.Uses(inst) == 0 || !(inst->flags[0] & kInstInBlock)) continue;
      if (inst->info->FoldAll(inst, f.c)) continue;
      // The low bit of the result asks for another round. The limit of eight makes the test end
      // even if two rules keep undoing each other.
      for (int round = 0; round < 8 && (f.Rewrite(inst) & 1); ++round) {
      }
    }
    if (!(snapshot == f.Snapshot())) ++changed;
    for (size_t k = 0; k < observers.size(); ++k)
      for (uint32_t ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(eval.At(observers[k], ch), before[k][ch]) << "observer " << k << " channel " << ch;
      }
    EXPECT_FALSE(eval.broken);
    for (IRInst* inst : f.Order())
      for (int32_t i = 1; i <= inst->sourceCount; ++i)
        if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i)); s && s->block) {
          EXPECT_TRUE(s->IsBefore(inst));
        }
  }
  // Without this bound the test would also pass if no rule fired. More than 100 of the 600 trees
  // have to differ after folding and rewriting.
  EXPECT_GT(changed, 100);
}

// The shapes of the float add and multiply rules, built with random
// swizzles, masks and modifiers: whatever rule fires keeps every observed value.
TEST(FloatRewrites, RandomShapesKeepTheirValues) {
  Lcg next{99};
  // The three kinds are equally likely: channels in order, one channel repeated, or four free
  // picks. None leaves a channel unread, so a source with a narrow mask can make the shape
  // unreadable, which is sorted out before the rewrite.
  auto swizzle = [&] {
    switch (next(3)) {
      case 0: return kIdentitySwizzle;
      case 1: return Replicate(next(4));
      default: return PackChannels(next(4), next(4), next(4), next(4));
    }
  };
  auto mask = [&] { return next(2) ? kWriteAll : WithChannelByte(kWriteNone, next(4), kMaskWrite); };
  // A negate comes up in one draw of three and an absolute value in one of six of the rest, about
  // 11 percent. The two are not combined here.
  auto modifiers = [&] { return next(3) == 0 ? kModNegate : next(6) == 0 ? kModAbs : 0u; };
  constexpr float kValues[] = {-2.0f, -1.0f, 0.5f, 1.0f, 3.0f};
  int changed = 0;
  for (int trial = 0; trial < 1300; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f;
    for (sc::Option option :
         {sc::Option::FloatDistribution, sc::Option::AddOfDot3ToDp3Add, sc::Option::SumOfChannelsToDot3,
          sc::Option::FuseMulIntoAddInPlace, sc::Option::NestMulAddChain, sc::Option::FloatReassociation,
          sc::Option::MulOfDotByScalar, sc::Option::MulOfExpsToExpOfSum, sc::Option::MulAddToDot,
          sc::Option::CompareResultRewrites})
      f.Option(option);
    FloatEval eval;
    auto leaf = [&] {
      IRInst* v = f.Put(f.Value());
      std::array<float, 4> values{};
      for (float& x : values) x = kValues[next(5)];
      eval.leaves.push_back({v, values});
      return v;
    };
    // Operand swizzles, modifiers and the write mask are random from the start. The shapes below
    // then overwrite some of them, so that a good share of trials meets the rule's conditions
    // while the rest stay near misses.
    auto op = [&](uint32_t opcode, std::initializer_list<IRInst*> sources) {
      IRInst* inst = f.Put(f.Op(opcode, sources));
      for (uint32_t i = 1; i <= sources.size(); ++i) {
        inst->SetOperandSwizzle(i, swizzle());
        inst->GetOperand(i)->modifiers = modifiers();
      }
      inst->SetOperandSwizzle(0, mask());
      return inst;
    };
    std::vector<IRInst*> observers;
    IRInst* top = nullptr;
    const int shape = trial % 13;
    switch (shape) {
      case 0: {  // x.a + x.b + x.c, each add writing one channel
        IRInst* x = leaf();
        IRInst* a = op(IrOp::IrAddFloat, {x, x});
        top = op(IrOp::IrAddFloat, {a, x});
        // Three trials of four are steered to fit the rule. With ca 1 and ct 2, the first add
        // writes y, the sum writes z, and the sum reads y at z. One common sign is used for the
        // three channel reads, as the dot product form needs.
        if (next(4)) {
          const uint32_t ca = next(4), ct = next(4), neg = next(2) ? kModNegate : 0;
          a->SetOperandSwizzle(0, WithChannelByte(kWriteNone, ca, kMaskWrite));
          top->SetOperandSwizzle(0, WithChannelByte(kWriteNone, ct, kMaskWrite));
          top->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, ct, ca));
          top->GetOperand(1)->modifiers = 0;
          a->GetOperand(1)->modifiers = a->GetOperand(2)->modifiers = top->GetOperand(2)->modifiers = neg;
        }
        break;
      }
      case 1: {  // (a * b + c * d) + e
        // The addend is created first, so it stands ahead of the inner multiply in the block and
        // the rule is free to move it there.
        IRInst* e = leaf();
        IRInst* r = op(IrOp::IrMulFloat, {leaf(), leaf()});
        IRInst* p = op(IrOp::IrMulAddFloat, {leaf(), leaf(), r});
        top = op(IrOp::IrAddFloat, {p, e});
        if (next(4)) {
          for (IRInst* inst : {r, p, top}) inst->SetOperandSwizzle(0, kWriteAll);
          // The mask removes the absolute value and keeps a possible negate. The addend can pass
          // through a subtraction, but |r| + e cannot be rewritten by adding e inside the absolute
          // value.
          p->GetOperand(3)->modifiers &= kModNegate;
          top->GetOperand(1)->modifiers = 0;
          if (next(2)) top->SetOperandSwizzle(1, kIdentitySwizzle);
        }
        break;
      }
      case 2: {  // dot3(a, b) + c
        IRInst* d = op(IrOp::IrDot3, {leaf(), leaf()});
        top = op(IrOp::IrAddFloat, {d, leaf()});
        if (next(4)) {
          top->SetOperandSwizzle(1, Replicate(next(4)));
          top->SetOperandSwizzle(2, Replicate(next(4)));
          top->GetOperand(1)->modifiers = 0;
          d->SetOperandSwizzle(0, kWriteAll);
        }
        break;
      }
      case 3: {  // a * b + a * b over two channels
        IRInst* a = leaf();
        IRInst* b = leaf();
        // The addend is either one product or a two-channel dot product with zero added. This
        // covers both steps of the growth: two products into a two-channel dot product, and two
        // channels plus one into three.
        IRInst* m = next(2) ? op(IrOp::IrMulFloat, {a, b}) : op(IrOp::IrDot2Add, {a, b, f.Put(f.Const(0))});
        top = op(IrOp::IrMulAddFloat, {a, b, m});
        if (next(4)) {
          const uint32_t cm = next(4), ct = next(4);
          m->SetOperandSwizzle(0, WithChannelByte(kWriteNone, cm, kMaskWrite));
          top->SetOperandSwizzle(0, WithChannelByte(kWriteNone, ct, kMaskWrite));
          // The addend is read from the one channel it was given and placed at the one channel the
          // top instruction writes. With cm 1 and ct 0 this is y read at x.
          top->SetOperandSwizzle(3, WithChannelByte(kSwizzleNone, ct, cm));
          top->GetOperand(3)->modifiers = 0;
          for (IRInst* inst : {m, top})
            for (uint32_t i = 1; i <= 2; ++i) inst->GetOperand(i)->modifiers = 0;
        }
        break;
      }
      case 4: {  // add(move of x with a shift, y)
        IRInst* mv = op(IrOp::IrMovFloat, {leaf()});
        mv->outputShift = next(2) ? 1 : -1;
        top = op(IrOp::IrAddFloat, {mv, leaf()});
        break;
      }
      case 5: {  // k * dot(1, v)
        IRInst* d = op(next(2) ? IrOp::IrDot3 : IrOp::IrDot4, {f.Put(f.Const(F(1.0f))), leaf()});
        top = op(IrOp::IrMulFloat, {d, leaf()});
        if (next(4)) {
          d->SetOperandSwizzle(0, kWriteAll);
          // A modifier on the constant or the vector would change the plain dot product of ones
          // and v. It is cleared in the steered trials and left random in the others.
          d->GetOperand(1)->modifiers = d->GetOperand(2)->modifiers = 0;
          top->GetOperand(1)->modifiers = 0;
          top->SetOperandSwizzle(2, Replicate(next(4)));
        }
        break;
      }
      case 7: {  // exp(a) * exp(b), exact for whole a and b
        auto whole = [&] {
          IRInst* v = leaf();
          // Rounding changes the values of the leaf that was registered last, so it has to follow
          // the call that makes the leaf. The 0.5 becomes 1.0 and the other values are whole
          // already.
          for (float& x : eval.leaves.back().second) x = std::round(x);
          return v;
        };
        IRInst* e1 = op(IrOp::IrExp, {whole()});
        IRInst* e2 = op(IrOp::IrExp, {whole()});
        for (IRInst* e : {e1, e2}) {
          e->SetOperandSwizzle(1, Replicate(next(4)));
          if (next(2)) e->GetOperand(1)->modifiers = 0;
        }
        top = op(IrOp::IrMulFloat, {e1, e2});
        break;
      }
      case 8: {  // (a >= b scaled to 0.25) + (c >= d scaled to 0.25)
        IRInst* terms[2];
        for (IRInst*& t : terms) {
          if (next(2)) {
            IRInst* c = op(IrOp::IrSetGE_Dx10, {leaf(), leaf()});
            t = op(IrOp::IrAndInt, {c, f.Put(f.Const(F(0.25f)))});
            t->GetOperand(1)->modifiers = 0;
            // The AND writes the same channels as its compare and reads them in order, so it
            // cannot read a channel that the compare leaves unwritten. Its modifiers are cleared
            // because its operand is a bit mask and not a float.
            t->SetOperandSwizzle(0, c->GetWriteMask());
            t->SetOperandSwizzle(1, kIdentitySwizzle);
          } else {
            IRInst* c = op(IrOp::IrSetGEFloat, {leaf(), leaf()});
            t = op(IrOp::IrMovFloat, {c});
            t->outputShift = -1;
            t->GetOperand(1)->modifiers = 0;
          }
          t->GetOperand(2)->modifiers = 0;
        }
        top = op(IrOp::IrAddFloat, {terms[0], terms[1]});
        top->outputShift = 0;
        break;
      }
      case 9: {  // (x +- 1) * y
        IRInst* inc = op(IrOp::IrAddFloat, {leaf(), f.Put(f.Const(F(next(2) ? 1.0f : -1.0f)))});
        if (next(2)) inc->SetOperandSwizzle(0, kWriteAll);
        top = op(IrOp::IrMulFloat, {inc, leaf()});
        break;
      }
      case 10: {  // mad(x, 2^k or 1, y), x perhaps behind a move
        IRInst* x = op(IrOp::IrMulFloat, {leaf(), leaf()});
        if (next(2)) x = op(IrOp::IrMovFloat, {x});
        // The scales mix powers of two, both signs of one, and 3.0, which is neither and so cannot
        // become an output shift. A negative power also needs a sign change: -2.0 is a shift of 1
        // and a negate.
        static constexpr float kScales[] = {0.5f, 2.0f, 4.0f, -2.0f, 1.0f, -1.0f, 3.0f};
        top = op(IrOp::IrMulAddFloat, {x, f.Put(f.Const(F(kScales[next(7)]))), leaf()});
        // In one trial of three the scaled value gets another reader. A rule that moved the scale
        // onto it regardless would change what this observer sees.
        if (next(3) == 0) observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {x})));
        break;
      }
      case 11: {  // (x + y) * 0.5 + y and its relatives
        IRInst* y = leaf();
        IRInst* a = op(IrOp::IrAddFloat, {leaf(), y});
        top = op(IrOp::IrMulAddFloat, {a, f.Put(f.Const(F(next(2) ? 0.5f : 2.0f))), y});
        if (next(2)) {
          a->SetOperandSwizzle(0, kWriteAll);
          for (IRInst* inst : {a, top})
            for (uint32_t i = 1; i <= 3 && i <= static_cast<uint32_t>(inst->sourceCount); ++i) {
              inst->SetOperandSwizzle(i, kIdentitySwizzle);
              inst->GetOperand(i)->modifiers &= kModNegate;
            }
        }
        break;
      }
      case 12: {  // ((x * c1) * c2) * y + z: the product's constants meet
        // The two constants can be merged into one factor: 2.0 and 3.0 make 6.0, and -0.5 and 0.5
        // make -0.25. These products are exact in binary, so merging them brings no rounding
        // difference.
        IRInst* inner = op(IrOp::IrMulFloat, {leaf(), f.Put(f.Const(F(next(2) ? 2.0f : -0.5f)))});
        IRInst* middle = op(IrOp::IrMulFloat, {inner, f.Put(f.Const(F(next(2) ? 3.0f : 0.5f)))});
        if (next(2)) {
          for (IRInst* inst : {inner, middle}) {
            inst->SetOperandSwizzle(0, kWriteAll);
            inst->GetOperand(1)->modifiers = 0;
          }
        }
        top = op(IrOp::IrMulAddFloat, {middle, leaf(), leaf()});
        top->GetOperand(1)->modifiers = 0;
        break;
      }
      default: {  // a * b + c, the product perhaps read elsewhere too
        IRInst* m = op(IrOp::IrMulFloat, {leaf(), leaf()});
        top = op(IrOp::IrAddFloat, {m, leaf()});
        if (next(3) == 0) observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {m})));
        break;
      }
    }
    // The top is an add, a multiply or a multiply-add, and in each the first two operands commute.
    // Swapping whole operands carries swizzles and modifiers along and tests the rules from the
    // other side. Both belong to the same instruction, so no use count changes.
    if (next(2)) std::swap(*top->GetOperand(1), *top->GetOperand(2));
    observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {top})));
    // Observers read every channel their source writes.
    for (IRInst* o : observers) o->SetOperandSwizzle(0, o->GetSourceInst(1)->GetWriteMask());
    std::vector<std::array<float, 4>> before;
    bool readable = true;
    for (IRInst* o : observers) {
      std::array<float, 4> v{};
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (IsWrittenChannel(o, ch)) v[ch] = eval.At(o, ch);
      before.push_back(v);
    }
    // Shapes that read unwritten channels are not programs.
    for (IRInst* inst : f.Order())
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (IsWrittenChannel(inst, ch)) eval.At(inst, ch);
    readable = !eval.broken;
    // Such a trial is left out before the rewrite and does not count as changed. After the rewrite
    // the flag must still be clear, so a rule that introduces a read of an unwritten channel fails
    // the test.
    if (!readable) continue;
    const auto snapshot = f.Snapshot();
    // Here just the top instruction is rewritten, without folding first, so a change comes from
    // the rules that start at that opcode.
    for (int round = 0; round < 8 && (f.Rewrite(top) & 1); ++round) {
    }
    if (!(snapshot == f.Snapshot())) ++changed;
    for (size_t k = 0; k < observers.size(); ++k)
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (IsWrittenChannel(observers[k], ch)) {
          EXPECT_EQ(eval.At(observers[k], ch), before[k][ch])
              << "shape " << shape << " observer " << k << " channel " << ch;
        }
    EXPECT_FALSE(eval.broken) << "shape " << shape;
    for (IRInst* inst : f.Order())
      for (int32_t i = 1; i <= inst->sourceCount; ++i)
        if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i)); s && s->block) {
          EXPECT_TRUE(s->IsBefore(inst));
        }
  }
  EXPECT_GT(changed, 50);
}

// ---------------------------------------------------------------- option gates of the float rules

// Each float rule fires on its own shape with its options on, and leaves
// the shape exactly as it was when any one of them is off.
TEST(FloatRewrites, EachRuleIsGatedByItsOptions) {
  struct Gate {
    const char* rule;
    std::vector<Option> options;
    uint32_t opcodeAfter;
    // The lambdas capture nothing, so they convert to plain function pointers. The builder is
    // called again for every run because a rewrite alters the graph it works on.
    IRInst* (*build)(GateFixture& f);
    // Off in every run: the shape would also suit a rule of that option.
    std::optional<Option> alsoOff = std::nullopt;
  };
  const Gate gates[] = {
      {"sum of scaled compares",
       {Option::CompareResultRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         IRInst* c1 = f.Put(f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()}));
         IRInst* a1 = f.Put(f.Op(IrOp::IrAndInt, {c1, f.Const(0x3e800000)}));
         IRInst* half = f.Put(f.Op(IrOp::IrMovFloat, {f.Put(f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()}))}));
         half->outputShift = -1;
         return f.Put(f.Op(IrOp::IrAddFloat, {a1, half}));
       },
       Option::FloatAddMulRewrites},  // the halving move would become a multiply-add
      {"chain constants",
       {Option::FloatAddMulRewrites, Option::ReassociateConstants},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         // (v + 1) + 2 becomes v + 3. The opcode stays an add, so the opcode check cannot see this
         // rule and the snapshot comparison has to.
         IRInst* inner = f.Put(f.Op(IrOp::IrAddFloat, {f.Put(f.Value()), f.Const(F(1.0f))}));
         return f.Put(f.Op(IrOp::IrAddFloat, {inner, f.Const(F(2.0f))}));
       }},
      {"multiply into multiply-add",
       {Option::FloatAddMulRewrites},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         IRInst* m = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         return f.Put(f.Op(IrOp::IrAddFloat, {m, f.Value()}));
       }},
      {"multiply read in part into multiply-add",
       {Option::FloatAddMulRewrites, Option::FuseMulIntoAddInPlace},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         IRInst* m = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         IRInst* add = f.Put(f.Op(IrOp::IrAddFloat, {m, f.Value()}));
         // The multiply writes four channels and the add uses just x of it. That partial read is
         // the difference from the entry above, and it brings in the second option.
         add->SetOperandSwizzle(0, kWriteX);
         return add;
       }},
      {"sum of channels",
       {Option::FloatAddMulRewrites, Option::SumOfChannelsToDot3},
       IrOp::IrDot3,
       [](GateFixture& f) {
         IRInst* x = f.Put(f.Value());
         IRInst* a = f.Put(f.Op(IrOp::IrAddFloat, {x, x}));
         a->SetOperandSwizzle(0, kWriteX);
         // The first add forms v.x + v.y at x, and the sum adds v.z at x by a similar swizzle,
         // 0x04040402.
         a->SetOperandSwizzle(2, 0x04040401);
         IRInst* sum = f.Put(f.Op(IrOp::IrAddFloat, {a, x}));
         sum->SetOperandSwizzle(0, kWriteX);
         sum->SetOperandSwizzle(2, 0x04040402);
         return sum;
       }},
      {"shifted move",
       {Option::FloatAddMulRewrites},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         IRInst* mv = f.Put(f.Op(IrOp::IrMovFloat, {f.Value()}));
         mv->outputShift = 1;
         return f.Put(f.Op(IrOp::IrAddFloat, {mv, f.Value()}));
       }},
      {"nested multiply-add",
       {Option::FloatAddMulRewrites, Option::NestMulAddChain, Option::FloatReassociation},
       IrOp::IrMovFloat,
       [](GateFixture& f) {
         // The addend is put in the block ahead of the inner multiply, which the rule needs in
         // order to move it inward. The top then becomes a move of the middle instruction.
         IRInst* e = f.Put(f.Value());
         IRInst* r = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         IRInst* p = f.Put(f.Op(IrOp::IrMulAddFloat, {f.Value(), f.Value(), r}));
         return f.Put(f.Op(IrOp::IrAddFloat, {p, e}));
       }},
      {"dot product plus scalar",
       {Option::FloatAddMulRewrites, Option::AddOfDot3ToDp3Add},
       IrOp::IrDp3Add,
       [](GateFixture& f) {
         IRInst* d = f.Put(f.Op(IrOp::IrDot3, {f.Value(), f.Value()}));
         IRInst* add = f.Put(f.Op(IrOp::IrAddFloat, {d, f.Value()}));
         // The sum reads x of the dot product and y of the addend in all channels, so both are
         // scalars and the combined instruction can represent them.
         add->SetOperandSwizzle(1, 0);
         add->SetOperandSwizzle(2, Replicate(1));
         return add;
       }},
      {"increment",
       {Option::FloatAddMulRewrites, Option::FloatDistribution},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         // (v + 1) * w is v * w + w, so the second factor is read twice, once as a factor and once
         // as the addend.
         IRInst* inc = f.Put(f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))}));
         return f.Put(f.Op(IrOp::IrMulFloat, {inc, f.Value()}));
       }},
      {"scalar times dot product of ones",
       {Option::FloatAddMulRewrites, Option::MulOfDotByScalar},
       IrOp::IrDot3,
       [](GateFixture& f) {
         // The dot product of ones and v is v.x + v.y + v.z. Multiplying by a scalar k gives the
         // dot product of (k, k, k) and v, so the separate multiply is not needed.
         IRInst* d = f.Put(f.Op(IrOp::IrDot3, {f.Const(F(1.0f)), f.Value()}));
         d->SetOperandSwizzle(0, kWriteX);
         IRInst* mul = f.Put(f.Op(IrOp::IrMulFloat, {d, f.Value()}));
         mul->SetOperandSwizzle(1, 0);
         mul->SetOperandSwizzle(2, 0);
         return mul;
       }},
      {"product of exponents",
       {Option::FloatAddMulRewrites, Option::MulOfExpsToExpOfSum},
       IrOp::IrExp,
       [](GateFixture& f) {
         IRInst* ea = f.Put(f.Op(IrOp::IrExp, {f.Value()}));
         // Both exponents take the x channel, so each exponential is a scalar and the product
         // needs a single sum in the exponent.
         ea->SetOperandSwizzle(1, 0);
         IRInst* eb = f.Put(f.Op(IrOp::IrExp, {f.Value()}));
         eb->SetOperandSwizzle(1, 0);
         return f.Put(f.Op(IrOp::IrMulFloat, {ea, eb}));
       }},
      {"multiply-add by a power of two",
       {Option::FloatAddMulRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         // The factor 2.0 is 2 to the power 1, so the scale can be expressed as an output shift on
         // the product, and an add is enough for the rest.
         IRInst* x = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         return f.Put(f.Op(IrOp::IrMulAddFloat, {x, f.Const(F(2.0f)), f.Value()}));
       }},
      {"multiply-add by one",
       {Option::FloatAddMulRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         return f.Put(f.Op(IrOp::IrMulAddFloat, {f.Value(), f.Const(F(1.0f)), f.Value()}));
       }},
      {"half sum",
       {Option::FloatAddMulRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         // n + (x + n) * -0.5: the sum is read second, so no scale moves out.
         IRInst* n = f.Put(f.Value());
         // With n = 4 and x = 2 the value is 4 - 3 = 1, the same as (4 - 2) * 0.5, so one add with
         // a halving shift is enough. The negate is on the constant, and the snapshot is taken
         // after it is set.
         IRInst* a = f.Put(f.Op(IrOp::IrAddFloat, {f.Put(f.Value()), n}));
         IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {f.Const(F(0.5f)), a, n}));
         mad->SetOperandNeg(1, true);
         return mad;
       }},
      {"product into dot2-add",
       {Option::FloatAddMulRewrites, Option::MulAddToDot},
       IrOp::IrDot2Add,
       [](GateFixture& f) {
         IRInst* a = f.Put(f.Value());
         IRInst* b = f.Put(f.Value());
         IRInst* m = f.Put(f.Op(IrOp::IrMulFloat, {a, b}));
         m->SetOperandSwizzle(0, kWriteY);
         IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {a, b, m}));
         mad->SetOperandSwizzle(0, kWriteX);
         // The x product is added to the product from y, which is the two-channel dot product of a
         // and b.
         mad->SetOperandSwizzle(3, 0x04040401);
         return mad;
       }},
      {"dot2-add into dot3",
       {Option::FloatAddMulRewrites, Option::MulAddToDot},
       IrOp::IrDot3,
       [](GateFixture& f) {
         IRInst* a = f.Put(f.Value());
         IRInst* b = f.Put(f.Value());
         IRInst* d = f.Put(f.Op(IrOp::IrDot2Add, {a, b, f.Const(0)}));
         d->SetOperandSwizzle(0, kWriteX);
         IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {a, b, d}));
         mad->SetOperandSwizzle(0, kWriteX);
         // The dot product already holds the x and y terms. These swizzles take z of both factors
         // at x, which supplies the third term. Reading x again here would count the first term
         // twice.
         mad->SetOperandSwizzle(1, 0x04040402);
         mad->SetOperandSwizzle(2, 0x04040402);
         return mad;
       }},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.rule);
    {
      GateFixture f;
      if (g.alsoOff) f.Option(*g.alsoOff, false);
      for (Option o : g.options) f.Option(o);
      IRInst* top = g.build(f);
      // The snapshot follows the build, so it includes the swizzles, shifts and negates set by the
      // builder, and a difference afterwards comes from the rewrite.
      const auto before = f.Snapshot();
      f.Rewrite(top);
      EXPECT_EQ(top->Opcode(), g.opcodeAfter);
      // Several entries keep their opcode, such as the sum of scaled compares and the chain of
      // constants. For those, this check is the proof that the rule fired.
      EXPECT_FALSE(before == f.Snapshot());
    }
    for (Option off : g.options) {
      SCOPED_TRACE(::testing::Message() << "option " << OptionNumber(off) << " off");
      GateFixture f;
      if (g.alsoOff) f.Option(*g.alsoOff, false);
      // The options of the entry are set again in a fresh fixture, with the one under test off and
      // the rest on. An entry with three options therefore gets three such runs.
      for (Option o : g.options) f.Option(o, o != off);
      IRInst* top = g.build(f);
      const auto before = f.Snapshot();
      f.Rewrite(top);
      EXPECT_TRUE(before == f.Snapshot());
    }
  }
}

}  // namespace
}  // namespace orv::sc
