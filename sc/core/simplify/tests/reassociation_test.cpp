// Reassociation of add and multiply chains, constant pulling and the rule
// counters with their budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/reassociation.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using rewrite_test::BlockChainFixture;
using rewrite_test::ChainFixture;
using rewrite_test::ExpectLiteral;
using rewrite_test::FloatEval;
using rewrite_test::GateFixture;
using rewrite_test::Lcg;
using rewrite_test::LiteralChipFixture;
using rewrite_test::Replicate;
using rewrite_test::lastLiteral;

TEST(Reassociation, ChainConstantsFoldIntoOneLiteralAndLongChainsRegroup) {
  ChainFixture f;
  EXPECT_EQ(f.c->options.Setting(NumericSetting::MinChainLength), 4);
  // ((((x + 1) + y) + 2) + z) + w
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* z = f.Value();
  IRInst* w = f.Value();
  IRInst* one = f.Const(F(1.0f));
  IRInst* two = f.Const(F(2.0f));
  IRInst* e5 = f.Op(IrOp::IrAddFloat, {x, one});
  IRInst* e4 = f.Op(IrOp::IrAddFloat, {e5, y});
  IRInst* e3 = f.Op(IrOp::IrAddFloat, {e4, two});
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {e3, z});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, w});
  EXPECT_EQ(f.Rewrite(e1), 0u);
  ASSERT_NE(lastLiteral, nullptr);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(3.0f));
  // e5 is gone, e3 keeps the literal, and the four-element chain is regrouped:
  // e1 = (e4 + 3) + (w + z), e4 = x + y.
  EXPECT_EQ(f.Uses(e5), 0);
  EXPECT_EQ(f.Uses(one), 0);
  EXPECT_EQ(f.Uses(two), 0);
  ExpectReads(e4, 1, x);
  ExpectReads(e4, 2, y);
  ExpectReads(e3, 1, e4);
  ExpectReads(e3, 2, lastLiteral);
  ExpectReads(e1, 1, e3);
  ExpectReads(e1, 2, e2);
  ExpectReads(e2, 1, w);
  ExpectReads(e2, 2, z);
  for (IRInst* v : {x, y, z, w, e2, e3, e4, lastLiteral}) EXPECT_EQ(f.Uses(v), 1);
}

TEST(Reassociation, ShortChainFoldsWithoutRegrouping) {
  ChainFixture f;
  // ((x + 5) + y) + 7 as integers
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* e3 = f.Op(IrOp::IrAddInt, {x, f.Const(5)});
  IRInst* e2 = f.Op(IrOp::IrAddInt, {e3, y});
  IRInst* e1 = f.Op(IrOp::IrAddInt, {e2, f.Const(7)});
  EXPECT_EQ(f.Rewrite(e1), 0u);
  ASSERT_NE(lastLiteral, nullptr);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), 12u);
  ExpectReads(e1, 1, e2);
  ExpectReads(e1, 2, lastLiteral);
  ExpectReads(e2, 1, x);
  ExpectReads(e2, 2, y);
  EXPECT_EQ(f.Uses(e3), 0);
}

TEST(Reassociation, AllConstantChainFoldsToALiteralMove) {
  LiteralChipFixture f({.full = true});
  // (1 + 2) + 3
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {f.Const(F(1.0f)), f.Const(F(2.0f))});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, f.Const(F(3.0f))});
  EXPECT_EQ(f.Rewrite(e1), 1u);
  EXPECT_EQ(e1->Opcode(), IrOp::IrMovFloat);
  ExpectLiteral(e1, 1, F(6.0f));
  EXPECT_EQ(f.Uses(e2), 0);
}

TEST(Reassociation, MulAddReassociatesItsProduct) {
  ChainFixture f;
  // ((x * 2) * 3) * y + z: the product's constants fold, the addend stays.
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* z = f.Value();
  IRInst* e3 = f.Op(IrOp::IrMulFloat, {x, f.Const(F(2.0f))});
  IRInst* e2 = f.Op(IrOp::IrMulFloat, {e3, f.Const(F(3.0f))});
  IRInst* mad = f.Op(IrOp::IrMulAddFloat, {e2, y, z});
  mad->clamp = 1;
  mad->outputShift = -1;
  EXPECT_EQ(f.Rewrite(mad), 0u);
  EXPECT_EQ(mad->Opcode(), IrOp::IrMulAddFloat);
  EXPECT_EQ(mad->clamp, 1);
  EXPECT_EQ(mad->outputShift, -1);
  ExpectReads(mad, 1, e2);
  ExpectReads(mad, 2, y);
  ExpectReads(mad, 3, z);
  ExpectReads(e2, 1, x);
  ASSERT_NE(lastLiteral, nullptr);
  ExpectReads(e2, 2, lastLiteral);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(6.0f));
  EXPECT_EQ(f.Uses(e3), 0);
  EXPECT_EQ(f.Uses(z), 1);
}

TEST(Reassociation, ConstantsArePulledTogetherWhenNoLiteralIsMade) {
  struct Case {
    uint32_t opcode;
    uint32_t outerModifiers;  // on the outer operand to the inner instruction
    uint32_t expectX, expectC1, expectC2;
    bool applies;
  };
  const Case cases[] = {
      {IrOp::IrAddFloat, 0, 0, 0, 0, true},          {IrOp::IrAddFloat, kModNegate, kModNegate, kModNegate, 0, true},
      {IrOp::IrAddFloat, kModAbs, 0, 0, 0, false},   {IrOp::IrMulFloat, kModAbs, kModAbs, kModAbs, 0, true},
      {IrOp::IrMulFloat, kModNegate, 0, 0, 0, true},
  };
  for (const Case& k : cases) {
    ChainFixture f(false);
    IRInst* x = f.Value();
    IRInst* c1 = f.Const(F(2.0f));
    IRInst* c2 = f.Const(F(3.0f));
    IRInst* d = f.Op(k.opcode, {x, c1});
    d->SetOperandSwizzle(2, 0);
    IRInst* o = f.Op(k.opcode, {d, c2});
    o->SetOperandSwizzle(0, kWriteY);
    o->SetOperandSwizzle(1, 0x04040204);  // d.z at y
    o->SetOperandSwizzle(2, 0x01010101);
    o->GetOperand(1)->modifiers = k.outerModifiers;
    if (!k.applies) {
      f.ExpectUnchanged(o);
      continue;
    }
    f.Rewrite(o);
    EXPECT_EQ(o->Opcode(), k.opcode);
    // o = d.x op x.z, d = c2.y op c1.x writing x
    ExpectReads(o, 1, d, 0x04040004, k.opcode == IrOp::IrMulFloat ? (k.outerModifiers & kModNegate) : 0);
    ExpectReads(o, 2, x, 0x04040204, k.expectX);
    EXPECT_EQ(d->GetWriteMask(), kWriteX);
    ExpectReads(d, 1, c2, 0x04040401, k.expectC2);
    ExpectReads(d, 2, c1, 0x04040400, k.expectC1);
    EXPECT_EQ(f.Uses(d), 1);
    EXPECT_EQ(f.Uses(x), 1);
    EXPECT_EQ(f.Uses(c2), 1);
  }
}

TEST(Reassociation, ChainsThatDoNotApplyStayUnchanged) {
  // No literal from the chip model, or option 32 off.
  for (bool literals : {false, true}) {
    ChainFixture f(literals);
    if (literals) f.Option(Option::ReassociateConstants, false);
    IRInst* e2 = f.Op(IrOp::IrAddInt, {f.Op(IrOp::IrAddInt, {f.Value(), f.Const(5)}), f.Value()});
    f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {e2, f.Const(7)}));
  }
  {  // a link with a second use, a negated link and a clamped element end the chain
    ChainFixture f;
    IRInst* inner = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))});
    IRInst* shared = f.Op(IrOp::IrAddFloat, {inner, f.Const(F(2.0f))});
    f.Op(IrOp::IrMovFloat, {shared});
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {shared, f.Const(F(3.0f))}));
    IRInst* negated = f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))}), f.Const(F(2.0f))});
    IRInst* top = f.Op(IrOp::IrAddFloat, {negated, f.Const(F(3.0f))});
    top->SetOperandNeg(1, true);
    f.ExpectUnchanged(top);
    IRInst* clamped = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))});
    clamped->clamp = 1;
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {clamped, f.Const(F(3.0f))}));
  }
  {  // high words of products do not reassociate
    ChainFixture f;
    IRInst* inner = f.Op(IrOp::IrMulHiInt, {f.Op(IrOp::IrMulHiInt, {f.Value(), f.Const(3)}), f.Const(5)});
    f.ExpectUnchanged(f.Op(IrOp::IrMulHiInt, {inner, f.Const(7)}));
  }
}

TEST(Reassociation, FourElementChainFoldsToThreeAndIsNotRegrouped) {
  ChainFixture f;
  // (((x + 1) + y) + 2) + z: the constants meet as 3 and three elements are
  // left, below the minimum length of 4.
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* z = f.Value();
  IRInst* e4 = f.Op(IrOp::IrAddFloat, {x, f.Const(F(1.0f))});
  IRInst* e3 = f.Op(IrOp::IrAddFloat, {e4, y});
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {e3, f.Const(F(2.0f))});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, z});
  EXPECT_EQ(f.Rewrite(e1), 0u);
  ASSERT_NE(lastLiteral, nullptr);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(3.0f));
  ExpectReads(e1, 1, e2);
  ExpectReads(e1, 2, z);
  ExpectReads(e2, 1, e3);
  ExpectReads(e2, 2, lastLiteral);
  ExpectReads(e3, 1, x);
  ExpectReads(e3, 2, y);
  EXPECT_EQ(f.Uses(e4), 0);
}

// Mixed add/subtract chains fold their constants with their signs.
TEST(Reassociation, MixedAddSubtractChainsFoldWithSigns) {
  struct Case {
    const char* what;
    uint32_t top, bottom;
    bool constantFirst;  // the bottom element is c - x
    uint32_t c1, c2;
    bool topBecomesMove;
    uint32_t keptOpcode, literal;
  };
  const Case cases[] = {
      {"(x - 5) - 3 = x - 8", IrOp::IrSubInt, IrOp::IrSubInt, false, 3, 5, false, IrOp::IrSubInt, 8},
      {"(x + 5) - 3 = x - (-2)", IrOp::IrSubInt, IrOp::IrAddInt, false, 3, 5, false, IrOp::IrSubInt, 0xfffffffeu},
      {"(x - 5) + 3 = x + (-2)", IrOp::IrAddInt, IrOp::IrSubInt, false, 3, 5, false, IrOp::IrAddInt, 0xfffffffeu},
      {"(10 - x) + 4 = 14 - x", IrOp::IrAddInt, IrOp::IrSubInt, true, 4, 10, true, IrOp::IrSubInt, 14},
      {"(10 - x) - 4 = 6 - x", IrOp::IrSubInt, IrOp::IrSubInt, true, 4, 10, true, IrOp::IrSubInt, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChainFixture f;
    IRInst* x = f.Value();
    IRInst* bottom = k.constantFirst ? f.Op(k.bottom, {f.Const(k.c2), x}) : f.Op(k.bottom, {x, f.Const(k.c2)});
    IRInst* top = f.Op(k.top, {bottom, f.Const(k.c1)});
    EXPECT_EQ(ReassociateChain(nullptr, 0, top, f.c), k.topBecomesMove);
    ASSERT_NE(lastLiteral, nullptr);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), k.literal);
    IRInst* kept = k.topBecomesMove ? bottom : top;
    EXPECT_EQ(kept->Opcode(), k.keptOpcode);
    if (k.topBecomesMove) {
      EXPECT_EQ(top->Opcode(), IrOp::IrMovFloat);
      ExpectReads(top, 1, bottom);
      ExpectReads(bottom, 1, lastLiteral);
      ExpectReads(bottom, 2, x);
    } else {
      ExpectReads(top, 1, x);
      ExpectReads(top, 2, lastLiteral);
      EXPECT_EQ(f.Uses(bottom), 0);
    }
    EXPECT_EQ(f.Uses(x), 1);
  }
}

TEST(Reassociation, MixedChainSplitsIntoAddedAndSubtractedSums) {
  BlockChainFixture f;
  // ((((a - b) + c) - d) + e) becomes (a + c + e) - (d + b).
  IRInst* e = f.Put(f.Value());
  IRInst* a = f.Put(f.Value());
  IRInst* b = f.Put(f.Value());
  IRInst* c = f.Put(f.Value());
  IRInst* d = f.Put(f.Value());
  auto [e1, e2, e3, e4] = f.MixedChain(a, b, c, d, e);
  EXPECT_FALSE(ReassociateChain(nullptr, 0, e1, f.c));
  EXPECT_EQ(e1->Opcode(), IrOp::IrSubInt);
  ExpectReads(e1, 1, e2);
  ExpectReads(e1, 2, e4);
  EXPECT_EQ(e2->Opcode(), IrOp::IrAddInt);
  ExpectReads(e2, 1, e3);
  ExpectReads(e2, 2, e);
  ExpectReads(e3, 1, a);
  ExpectReads(e3, 2, c);
  EXPECT_EQ(e4->Opcode(), IrOp::IrAddInt);
  ExpectReads(e4, 1, d);
  ExpectReads(e4, 2, b);
  for (IRInst* v : {a, b, c, d, e, e2, e3, e4}) EXPECT_EQ(f.Uses(v), 1);
  // Every instruction still comes after what it reads: e moved down to its
  // reader, the subtracted sum up to its reader.
  for (IRInst* inst : f.Order())
    for (uint32_t i = 1; i <= 2 && inst->info->Has(OpProp::IsAlu); ++i)
      if (IRInst* s = inst->GetSourceInst(i)) {
        EXPECT_TRUE(f.Before(s, inst));
      }
  const std::vector<IRInst*> order = f.Order();
  EXPECT_EQ(order.back(), e1);
  EXPECT_EQ(order[order.size() - 2], e4);
}

TEST(Reassociation, MixedChainWithALateSecondTermIsNotRegrouped) {
  BlockChainFixture f;
  // The top's second term is made after the deepest element's sources.
  IRInst* a = f.Put(f.Value());
  IRInst* b = f.Put(f.Value());
  IRInst* c = f.Put(f.Value());
  IRInst* d = f.Put(f.Value());
  IRInst* e = f.Put(f.Value());
  auto [e1, e2, e3, e4] = f.MixedChain(a, b, c, d, e);
  const auto before = f.Snapshot();
  EXPECT_FALSE(ReassociateChain(nullptr, 0, e1, f.c));
  EXPECT_TRUE(before == f.Snapshot());
}

TEST(Reassociation, OneChannelOpcodesChainThroughTheirReadPositions) {
  {  // ((x * 3) * y) * 5 writing y: source 1 is read at w, source 2 at x.
    ChainFixture f;
    f.c->chip->capTable[242].words[0] |= 4;  // IrMulLowUInt works on one channel
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* e3 = f.Op(IrOp::IrMulLowUInt, {x, f.Const({3, 100, 100, 100})});
    e3->SetOperandSwizzle(0, kWriteZ);
    e3->SetOperandSwizzle(1, PackChannels(4, 4, 4, 2));
    e3->SetOperandSwizzle(2, 0);
    IRInst* e2 = f.Op(IrOp::IrMulLowUInt, {e3, y});
    e2->SetOperandSwizzle(0, kWriteX);
    e2->SetOperandSwizzle(1, PackChannels(4, 4, 4, 2));
    e2->SetOperandSwizzle(2, 0);
    IRInst* e1 = f.Op(IrOp::IrMulLowUInt, {e2, f.Const({7, 5, 7, 7})});
    e1->SetOperandSwizzle(0, kWriteY);
    e1->SetOperandSwizzle(1, 0);
    e1->SetOperandSwizzle(2, 0x01010101);
    EXPECT_EQ(f.Rewrite(e1), 0u);
    ASSERT_NE(lastLiteral, nullptr);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), 15u);
    ExpectReads(e1, 1, e2, 0x01010101);
    ExpectReads(e1, 2, lastLiteral, 0x01010101);
    EXPECT_EQ(e2->GetWriteMask(), kWriteY);
    ExpectReads(e2, 1, x, 0x02020202);
    ExpectReads(e2, 2, y, 0);
    EXPECT_EQ(f.Uses(e3), 0);
  }
  {  // a four-element chain regroups with the moved swizzles replicated
    ChainFixture f;
    f.c->chip->capTable[242].words[0] |= 4;
    IRInst* v[5];
    for (IRInst*& value : v) value = f.Value();
    IRInst* e4 = f.Op(IrOp::IrMulLowUInt, {v[0], v[1]});
    IRInst* e3 = f.Op(IrOp::IrMulLowUInt, {e4, v[2]});
    IRInst* e2 = f.Op(IrOp::IrMulLowUInt, {e3, v[3]});
    IRInst* e1 = f.Op(IrOp::IrMulLowUInt, {e2, v[4]});
    for (IRInst* e : {e1, e2, e3, e4}) {
      e->SetOperandSwizzle(0, kWriteX);
      e->SetOperandSwizzle(1, 0);
      e->SetOperandSwizzle(2, PackChannels(2, 4, 4, 4));
    }
    EXPECT_EQ(f.Rewrite(e1), 0u);
    // e1 = e3 * e2, e2 = v4 * v3
    ExpectReads(e1, 1, e3, 0);
    ExpectReads(e1, 2, e2, 0);
    ExpectReads(e2, 1, v[4], 0x02020202);
    ExpectReads(e2, 2, v[3], PackChannels(2, 4, 4, 4));
    ExpectReads(e3, 1, e4, 0);
  }
}

TEST(Reassociation, RegroupedScalarTermsAreComputedOnOneChannel) {
  ChainFixture f;
  // (((a.x + b.x) + c.x) + d.x) + e.x written to all four channels.
  IRInst* v[5];
  for (IRInst*& value : v) value = f.Value();
  IRInst* e4 = f.Op(IrOp::IrAddFloat, {v[0], v[1]});
  IRInst* e3 = f.Op(IrOp::IrAddFloat, {e4, v[2]});
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {e3, v[3]});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, v[4]});
  e4->SetOperandSwizzle(1, 0);
  for (IRInst* e : {e1, e2, e3, e4}) e->SetOperandSwizzle(2, 0);
  EXPECT_EQ(f.Rewrite(e1), 0u);
  // e1 = e3 + e2 on xyzw from the x channel of both; the others compute x only.
  EXPECT_EQ(e1->GetWriteMask(), kWriteAll);
  ExpectReads(e1, 1, e3, 0);
  ExpectReads(e1, 2, e2, 0);
  for (IRInst* e : {e2, e3, e4}) EXPECT_EQ(e->GetWriteMask(), kWriteX);
  ExpectReads(e2, 1, v[4], 0);
  ExpectReads(e2, 2, v[3], 0);
  ExpectReads(e3, 1, e4, 0x04040400);
  ExpectReads(e3, 2, v[2], 0);
}

TEST(Reassociation, RegisterInformationWordEndsTheChain) {
  ChainFixture f;
  IRInst* inner = f.Op(IrOp::IrAddInt, {f.Value(), f.Const(5)});
  inner->regInfoWord = 1;
  IRInst* e2 = f.Op(IrOp::IrAddInt, {inner, f.Value()});
  f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {e2, f.Const(7)}));
}

TEST(Reassociation, ConstantPullingNeedsAPlainInnerInstructionAndMovesIt) {
  for (int variant = 0; variant < 2; ++variant) {  // inner clamp, inner shift
    ChainFixture f(false);
    IRInst* d = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(2.0f))});
    d->SetOperandSwizzle(2, 0);
    if (variant) {
      d->outputShift = 1;
    } else {
      d->clamp = 1;
    }
    IRInst* o = f.Op(IrOp::IrAddFloat, {d, f.Const(F(3.0f))});
    o->SetOperandSwizzle(2, 0);
    f.ExpectUnchanged(o);
  }
  // The inner instruction is in the entry block, the constant and the outer
  // add in the next: the inner one moves down to read the constant.
  BlockChainFixture f(false);
  Block* body = f.BodyBlock(true);
  IRInst* x = f.Put(f.Value());
  IRInst* d = f.Put(f.Op(IrOp::IrAddFloat, {x, f.Const(F(2.0f))}));
  d->SetOperandSwizzle(2, 0);
  IRInst* q = f.Const(F(3.0f));
  body->Append(q);
  IRInst* o = f.Op(IrOp::IrAddFloat, {d, q});
  o->SetOperandSwizzle(2, 0);
  body->Append(o);
  f.Rewrite(o);
  EXPECT_EQ(d->GetSourceInst(1), q);
  EXPECT_EQ(d->block, body);
  EXPECT_TRUE(q->IsBefore(d));
  EXPECT_TRUE(d->IsBefore(o));
}

// Under option 106 an add of two adds that both lack a product among their
// sources is not reassociated.
TEST(Reassociation, AddsAlikeInProductsStayApartUnderOption106) {
  for (bool alike : {true, false}) {
    GateFixture f;
    f.Option(Option::FusedOperandPairs);
    IRInst* x = f.Put(f.Value());
    IRInst* inner = f.Put(f.Op(IrOp::IrAddFloat, {x, f.Const(F(1.0f))}));
    if (!alike) inner->SetSource(1, f.Put(f.Op(IrOp::IrMulFloat, {x, x})), true, f.c);
    IRInst* top = f.Put(f.Op(IrOp::IrAddFloat, {inner, f.Const(F(2.0f))}));
    const auto before = f.Snapshot();
    f.Rewrite(top);
    EXPECT_EQ(before == f.Snapshot(), alike);
    if (!alike) {
      ASSERT_NE(lastLiteral, nullptr);
      EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(3.0f));
    }
  }
}

// The chain step of a multiply or multiply-add is not repeated: a multiply
// whose chain folded answers 0. A multiply reached from a multiply still
// pulls its constants together (the user reassociates the chain).
TEST(Reassociation, MultiplyChainAnswersZeroAndPullsUnderAChainUser) {
  {
    GateFixture f;
    // ((x * 2) * y) * 3
    IRInst* x = f.Put(f.Value());
    IRInst* y = f.Put(f.Value());
    IRInst* e3 = f.Put(f.Op(IrOp::IrMulFloat, {x, f.Const(F(2.0f))}));
    IRInst* e2 = f.Put(f.Op(IrOp::IrMulFloat, {e3, y}));
    IRInst* e1 = f.Put(f.Op(IrOp::IrMulFloat, {e2, f.Const(F(3.0f))}));
    EXPECT_EQ(f.Rewrite(e1), 0u);
    ASSERT_NE(lastLiteral, nullptr);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(6.0f));
    ExpectReads(e1, 1, e2);
    ExpectReads(e1, 2, lastLiteral);
    ExpectReads(e2, 1, x);
    EXPECT_EQ(f.Uses(e3), 0);
  }
  for (uint32_t opcode : {IrOp::IrAddFloat, IrOp::IrMulFloat}) {
    ChainFixture f(false);
    IRInst* x = f.Value();
    IRInst* c1 = f.Const(F(2.0f));
    IRInst* c2 = f.Const(F(3.0f));
    IRInst* d = f.Op(opcode, {x, c1});
    d->SetOperandSwizzle(2, 0);
    IRInst* o = f.Op(opcode, {d, c2});
    o->SetOperandSwizzle(2, 0x01010101);
    IRInst* user = f.Op(opcode, {o, f.Value()});
    f.Rewrite(o, user, 1);
    ExpectReads(o, 2, x);
    ExpectReads(d, 1, c2, 0x04040401);
    ExpectReads(d, 2, c1, 0x04040400);
  }
}

// Evaluates an instruction tree channel by channel: leaves carry given values,
// constants their components. Reading a channel an instruction does not write
// or a position without a selector marks the tree broken.
struct TreeEval {
  std::vector<std::pair<const IRInst*, std::array<uint32_t, 4>>> leaves;
  bool broken = false;
  // A one-channel opcode reads source 1 at position w and source 2 at x.
  uint32_t scalarOpcode = 0;

  uint32_t Operand(const IRInst* inst, uint32_t i, uint32_t ch) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, ch);
    const IRInst* s = inst->GetSourceInst(i);
    if (sel > 3 || !s) {
      broken = true;
      return 0;
    }
    uint32_t v = At(s, sel);
    if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
    if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
    return v;
  }
  uint32_t At(const IRInst* inst, uint32_t ch) {
    if (IsConstDef(inst)) return GetConstComponent(inst, ch);
    for (const auto& [leaf, values] : leaves)
      if (leaf == inst) return values[ch];
    if (!IsWrittenChannel(inst, ch)) {
      broken = true;
      return 0;
    }
    const bool scalar = inst->Opcode() == scalarOpcode;
    const uint32_t a = Operand(inst, 1, scalar ? 3 : ch);
    if (inst->Opcode() == IrOp::IrMovFloat) return a;
    const uint32_t b = Operand(inst, 2, scalar ? 0 : ch);
    const float x = std::bit_cast<float>(a), y = std::bit_cast<float>(b);
    switch (inst->Opcode()) {
      case IrOp::IrAddInt:
        return a + b;
      case IrOp::IrSubInt:
        return a - b;
      case IrOp::IrAndInt:
        return a & b;
      case IrOp::IrOrInt:
        return a | b;
      case IrOp::IrXorInt:
        return a ^ b;
      case IrOp::IrMulLowInt: return a * b;
      case IrOp::IrMaxInt: return static_cast<uint32_t>(std::max(static_cast<int32_t>(a), static_cast<int32_t>(b)));
      case IrOp::IrMinUInt: return std::min(a, b);
      case IrOp::IrAddFloat:
        return F(x + y);
      case IrOp::IrMulFloat:
        return F(x * y);
      default: broken = true; return 0;
    }
  }
};

// Random chains keep their value through reassociation: mixed integer
// add/subtract chains, and float add and multiply chains over small integers
// (exact in any order), with constants, negated constants and scalar terms.
TEST(Reassociation, RandomChainsKeepTheirValue) {
  Lcg next{12345};
  int regrouped = 0, folded = 0;
  // Integer opcodes that chain on their own (the last kinds).
  constexpr uint32_t kIntegerChains[] = {IrOp::IrAndInt,    IrOp::IrOrInt,  IrOp::IrXorInt,
                                         IrOp::IrMulLowInt, IrOp::IrMaxInt, IrOp::IrMinUInt};
  for (int trial = 0; trial < 450; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f;
    // 0 integer add/subtract, 1 float add, 2 float multiply, 3 one integer
    // opcode, 4 the same on one channel
    const int kind = trial % 5;
    const bool isFloat = kind == 1 || kind == 2;
    const bool scalar = kind == 4;
    const auto n = static_cast<int>(2 + next(8));
    TreeEval eval;
    const uint32_t integerOpcode = kIntegerChains[(trial / 5) % 6];
    if (scalar) {
      f.c->chip->capTable[integerOpcode].words[0] |= 4;
      eval.scalarOpcode = integerOpcode;
    }
    std::vector<IRInst*> terms;
    for (int k = 0; k < n + 1; ++k) {
      IRInst* t = nullptr;
      if (next(3) == 0) {
        const int32_t v = static_cast<int32_t>(next(7)) - 3;
        t = f.Const(isFloat ? F(static_cast<float>(v == 0 ? 2 : v)) : static_cast<uint32_t>(v * 1000));
      } else {
        t = f.Value();
        std::array<uint32_t, 4> values{};
        for (uint32_t& v : values) {
          const int32_t r = static_cast<int32_t>(next(7)) - 3;
          v = isFloat ? F(static_cast<float>(r == 0 ? 1 : r)) : static_cast<uint32_t>(r * 77 + 5);
        }
        eval.leaves.push_back({t, values});
      }
      terms.push_back(t);
    }
    // Terms go into the block in a random order, so that the mixed
    // regrouping sometimes may and sometimes may not move them.
    std::vector<IRInst*> placed = terms;
    for (size_t k = placed.size(); k > 1; --k) std::swap(placed[k - 1], placed[next(static_cast<uint32_t>(k))]);
    for (IRInst* t : placed) f.Put(t);
    const bool scalarTerms = next(2) == 0;
    IRInst* below = nullptr;
    IRInst* top = nullptr;
    for (int k = 0; k < n; ++k) {
      uint32_t opcode = kind == 1   ? IrOp::IrAddFloat
                        : kind == 2 ? IrOp::IrMulFloat
                        : kind >= 3 ? integerOpcode
                                    : (next(2) ? IrOp::IrAddInt : IrOp::IrSubInt);
      IRInst* first = below ? below : terms[static_cast<size_t>(n)];
      IRInst* other = terms[static_cast<size_t>(k)];
      const bool swap = opcode != IrOp::IrSubInt && next(2);
      IRInst* e = f.Put(swap ? f.Op(opcode, {other, first}) : f.Op(opcode, {first, other}));
      const uint32_t oi = swap ? 1 : 2;
      if (scalarTerms) e->SetOperandSwizzle(oi, Replicate(next(4)));
      if (isFloat && IsConstDef(other) && next(2)) e->SetOperandNeg(oi, true);
      if (!below && scalarTerms) e->SetOperandSwizzle(3 - oi, Replicate(next(4)));
      if (scalar) {
        // One written channel; each operand names a channel at the position it is read.
        e->SetOperandSwizzle(0, WithChannelByte(kWriteNone, next(4), kMaskWrite));
        for (uint32_t i = 1; i <= 2; ++i) {
          const IRInst* s = e->GetSourceInst(i);
          const uint32_t sel =
              s == below ? static_cast<uint32_t>(WriteMaskSingleChannel(below->GetWriteMask())) : next(4);
          e->SetOperandSwizzle(i, WithChannelByte(next(2) ? kSwizzleNone : Replicate(next(4)), i == 1 ? 3 : 0, sel));
        }
      }
      below = top = e;
    }
    std::array<uint32_t, 4> before{};
    const int32_t only = scalar ? WriteMaskSingleChannel(top->GetWriteMask()) : -1;
    auto evaluated = [&](uint32_t ch) { return only < 0 || ch == static_cast<uint32_t>(only); };
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (evaluated(ch)) before[ch] = eval.At(top, ch);
    ASSERT_FALSE(eval.broken);
    ReassociateChain(nullptr, 0, top, f.c);
    if (lastLiteral) ++folded;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (evaluated(ch)) {
        EXPECT_EQ(eval.At(top, ch), before[ch]) << "channel " << ch;
      }
    EXPECT_FALSE(eval.broken);
    // Every instruction still follows what it reads.
    for (IRInst* inst : f.Order())
      for (int32_t i = 1; i <= inst->sourceCount; ++i)
        if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i)); s && s->block) {
          EXPECT_TRUE(s->IsBefore(inst));
        }
    if (RuleCount(f.c, RuleCounter::ChainRegroup)) ++regrouped;
  }
  EXPECT_GT(folded, 20);
  EXPECT_GT(regrouped, 20);
}

// (x op c1) op c2 with random modifiers, swizzles and masks keeps its value
// when the constants are pulled together.
TEST(Reassociation, RandomConstantPullsKeepTheValue) {
  Lcg next{4242};
  constexpr float kConstants[] = {0.5f, 2.0f, -3.0f, 4.0f};
  int pulled = 0;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f(false);  // no literals: the chain step cannot fold
    const uint32_t opcode = trial % 2 ? IrOp::IrMulFloat : IrOp::IrAddFloat;
    FloatEval eval;
    IRInst* x = f.Put(f.Value());
    eval.leaves.push_back({x, {1.0f, -2.0f, 3.0f, -5.0f}});
    auto constant = [&] {
      const float v[4] = {kConstants[next(4)], kConstants[next(4)], kConstants[next(4)], kConstants[next(4)]};
      return f.Put(f.Const({F(v[0]), F(v[1]), F(v[2]), F(v[3])}));
    };
    IRInst* c1 = constant();
    IRInst* c2 = constant();
    const bool constantFirst = next(2);
    IRInst* d = f.Put(constantFirst ? f.Op(opcode, {c1, x}) : f.Op(opcode, {x, c1}));
    const uint32_t ci = constantFirst ? 1 : 2;
    d->SetOperandSwizzle(ci, Replicate(next(4)));
    if (next(2)) d->SetOperandSwizzle(3 - ci, Replicate(next(4)));
    for (uint32_t i = 1; i <= 2; ++i) d->GetOperand(i)->modifiers = next(4) == 0 ? kModNegate : 0;
    const bool innerFirst = next(2);
    IRInst* o = f.Put(innerFirst ? f.Op(opcode, {d, c2}) : f.Op(opcode, {c2, d}));
    const uint32_t fi = innerFirst ? 1 : 2;
    o->SetOperandSwizzle(3 - fi, Replicate(next(4)));
    o->SetOperandSwizzle(fi, next(2) ? kIdentitySwizzle : PackChannels(next(4), next(4), next(4), next(4)));
    o->GetOperand(fi)->modifiers = next(3);
    o->GetOperand(3 - fi)->modifiers = next(3);
    o->SetOperandSwizzle(0, next(2) ? kWriteAll : WithChannelByte(kWriteNone, next(4), kMaskWrite));
    std::array<float, 4> before{};
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (IsWrittenChannel(o, ch)) before[ch] = eval.At(o, ch);
    ASSERT_FALSE(eval.broken);
    const auto snapshot = f.Snapshot();
    f.Rewrite(o);
    if (!(snapshot == f.Snapshot())) ++pulled;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (IsWrittenChannel(o, ch)) {
        EXPECT_EQ(eval.At(o, ch), before[ch]) << "channel " << ch;
      }
    EXPECT_FALSE(eval.broken);
  }
  EXPECT_GT(pulled, 30);
}

TEST(RuleStats, FiringsAreCountedAndTheBudgetBoundsTheBudgetedRules) {
  ChainFixture f;
  IRInst* e2 = f.Op(IrOp::IrAddInt, {f.Op(IrOp::IrAddInt, {f.Value(), f.Const(5)}), f.Value()});
  f.Rewrite(f.Op(IrOp::IrAddInt, {e2, f.Const(7)}));
  EXPECT_EQ(RuleCount(f.c, RuleCounter::ChainConstants), 1);
  EXPECT_EQ(RuleCount(f.c, RuleCounter::ChainRegroup), 0);
  f.c->options.Setting(NumericSetting::RewriteBudget) = 2;
  EXPECT_TRUE(RewriteBudgetLeft(f.c));
  CountRule(f.c, RuleCounter::BudgetSelects);
  EXPECT_TRUE(RewriteBudgetLeft(f.c));
  CountRule(f.c, RuleCounter::BudgetCompares);
  EXPECT_FALSE(RewriteBudgetLeft(f.c));
}

TEST(RuleStats, DefaultBudgetIsTheLargestValue) {
  ChainFixture f;
  EXPECT_EQ(f.c->options.Setting(NumericSetting::RewriteBudget), 2147483647);
  EXPECT_TRUE(RewriteBudgetLeft(f.c));
}

}  // namespace
}  // namespace orv::sc
