/*
 * Checks rewrites of subtraction chains, left shifts, ORs of masks, low multiplies and
 * int-to-float round trips on small hand-built graphs. A test sets the options and chip features
 * its rule depends on, builds the instructions, and then rewrites the top one in place. Where
 * values are compared, the evaluator therefore runs once before the rewrite and once after it.
 * Other checks look at the new opcode, sources and swizzles, or compare snapshots to show that
 * nothing moved. In write masks a zero byte marks a written channel, and in swizzles the positions
 * an instruction does not use hold 4.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rule_test_fixture.h"

namespace orv::sc {
namespace {

using rules_test::Draw;
using rules_test::Evaluator;
using rules_test::F;
using rules_test::ExpectReads;
using rules_test::kWriteXOnly;
using rules_test::LiteralAt;
using rules_test::RuleFixture;

// ---------------------------------------------------------------- subtraction chains

TEST(SubIntRewrite, SubtractionChainsFoldTheirConstants) {
  // ((x - 1) - 2) - y: the two constants become one.
  RuleFixture f;
  f.Option(Option::ReassociateConstants);
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* s1 = f.Emit(IrOp::IrSubInt, {x, f.Const(1)});
  IRInst* s2 = f.Emit(IrOp::IrSubInt, {s1, f.Const(2)});
  IRInst* top = f.Emit(IrOp::IrSubInt, {s2, y});
  // Only channel x is written, so evaluating channel 0 covers the whole result.
  for (IRInst* s : {s1, s2, top}) s->SetOperandSwizzle(0, kWriteXOnly);
  std::mt19937 random(5);
  Evaluator e{f.c, {{x, {Draw(random), 0, 0, 0}}, {y, {Draw(random), 0, 0, 0}}}};
  const uint32_t before = e(top, 0);
  f.Rewrite(top);
  EXPECT_EQ(e(top, 0), before);
  // One subtraction of a constant is left below the top.
  int constants = 0;
  // Follows the first sources down the chain and counts subtractions of a constant. The one left
  // must subtract 1 + 2 = 3, and it may sit at any level, so (x - 3) - y and (x - y) - 3 both
  // pass.
  for (const IRInst* s = top; s && s->Opcode() == IrOp::IrSubInt; s = s->GetSourceInst(1)) {
    uint32_t v = 0;
    if (SourceConstAt(s, 2, 0, &v)) {
      ++constants;
      EXPECT_EQ(v, 3u);
    }
  }
  EXPECT_EQ(constants, 1);
}

TEST(SubIntRewrite, ASubtractionReachedFromAnAddIsLeftToTheAdd) {
  RuleFixture f;
  f.Option(Option::ReassociateConstants);
  IRInst* s1 = f.Emit(IrOp::IrSubInt, {f.Value(), f.Const(1)});
  IRInst* s2 = f.Emit(IrOp::IrSubInt, {s1, f.Const(2)});
  IRInst* add = f.Emit(IrOp::IrAddInt, {s2, f.Value()});
  for (IRInst* s : {s1, s2, add}) s->SetOperandSwizzle(0, kWriteXOnly);
  const auto before = f.Snapshot();
  // The add is passed as the user that reads s2 through source 1. The constants 1 and 2 could be
  // joined here, yet the rule must return 0 and leave the chain for the add to handle.
  EXPECT_EQ(f.Rewrite(s2, add, 1), 0u);
  EXPECT_TRUE(before == f.Snapshot());
  // With the option off the subtraction stays too.
  f.Option(Option::ReassociateConstants, false);
  // No user is passed this time, so only the disabled option holds the rule back.
  EXPECT_EQ(f.Rewrite(s2), 0u);
  EXPECT_TRUE(before == f.Snapshot());
}

// ---------------------------------------------------------------- the shift fold through the opcode

TEST(LshlIntFold, TheKnownValueFoldOfLeftShiftsIsTheSharedBaseRule) {
  // (B + x * 3) << 2, B << 2 and (B + y) << 2: one shift of B serves all three.
  RuleFixture f;
  IRInst* b = f.Value();
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  // Shifting the sum left by 2 spreads over its parts: (b + x * 3) << 2 equals (b << 2) + x * 12.
  IRInst* v = f.Emit(IrOp::IrMulLowInt, {x, f.Const(3)});
  IRInst* a = f.Emit(IrOp::IrAddInt, {b, v});
  IRInst* i = f.Emit(IrOp::IrLshlInt, {a, f.Const(2)});
  IRInst* t = f.Emit(IrOp::IrLshlInt, {b, f.Const(2)});
  IRInst* d = f.Emit(IrOp::IrAddInt, {b, y});
  IRInst* s = f.Emit(IrOp::IrLshlInt, {d, f.Const(2)});
  for (IRInst* inst : {v, a, i, t, d, s}) inst->SetOperandSwizzle(0, kWriteXOnly);
  std::mt19937 random(9);
  Evaluator e{f.c, {}};
  for (IRInst* leaf : {b, x, y}) e.leaves[leaf] = {Draw(random), Draw(random), Draw(random), Draw(random)};
  // Starting from i, the fold also changes t and the constant of v, so the results of all three
  // shifts are compared and not just that of i.
  const std::vector<uint32_t> before{e(i, 0), e(t, 0), e(s, 0)};
  EXPECT_TRUE(i->info->FoldWithKnown(i, f.c));
  EXPECT_EQ((std::vector<uint32_t>{e(i, 0), e(t, 0), e(s, 0)}), before);
  EXPECT_EQ(i->Opcode(), IrOp::IrAddInt);
  EXPECT_EQ(t->Opcode(), IrOp::IrMovFloat);
  // The factor 3 has taken in the shift: 3 << 2 is 12.
  EXPECT_EQ(LiteralAt(v, 2, 0), 12u);
}

// ---------------------------------------------------------------- or of masks

TEST(OrIntRewrite, MasksOfOneValueReachedThroughCopiesAndPartialWritesMerge) {
  // The second AND reads a only indirectly. The rule has to trace channel x back to a in both
  // variants before it can join the masks.
  struct Case {
    const char* name;
    bool partialWrite;  // else a plain copy
  };
  for (const Case& k : {Case{"through a copy", false}, Case{"through a partial write", true}}) {
    SCOPED_TRACE(k.name);
    RuleFixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* a = f.Value();
    IRInst* other;
    if (k.partialWrite) {
      // Writes y only; x keeps a's value.
      other = f.Emit(IrOp::IrAddInt, {f.Value(), f.Value()});
      // With y alone written, the other channels pass through from the predicate source a. Channel
      // x of this add is thus a's x, although the instruction computes something else in y.
      other->SetOperandSwizzle(0, 0x01010001);
      other->SetPredicate(a, true, f.c);
    } else {
      other = f.Emit(IrOp::IrMovFloat, {a});
    }
    IRInst* m1 = f.Emit(IrOp::IrAndInt, {a, f.Const(0xF0)});
    IRInst* m2 = f.Emit(IrOp::IrAndInt, {other, f.Const(0x0F)});
    IRInst* o = f.Emit(IrOp::IrOrInt, {m1, m2});
    for (IRInst* inst : {m1, m2, o}) inst->SetOperandSwizzle(0, kWriteXOnly);
    // 0x1234 & 0xF0 is 0x30 and 0x1234 & 0x0F is 0x04. Their OR, 0x34, is what the joined mask
    // 0xFF yields.
    Evaluator e{f.c, {{a, {0x1234, 0, 0, 0}}}};
    const uint32_t before = e(o, 0);
    EXPECT_EQ(f.Rewrite(o), 1u);
    EXPECT_EQ(o->Opcode(), IrOp::IrAndInt);
    // The merged AND reads a directly, so the copy or partial write is bypassed as well as both
    // old masks.
    ExpectReads(o, 1, a, 0x04040400);
    EXPECT_EQ(LiteralAt(o, 2, 0), 0xFFu);
    EXPECT_EQ(e(o, 0), before);
    EXPECT_EQ(f.Uses(m1) + f.Uses(m2), 0);
  }
}

// ---------------------------------------------------------------- 24-bit multiplies

// a * b with a = v & 0x7ff and b = -100, both 24-bit values.
struct MulLowCase {
  const char* name;
  bool scalar;       // the multiply works on one channel
  uint32_t mask;     // its written channels
  uint32_t s1, s2;   // its swizzles
  // If false, the multiply reads v with no mask, so nothing bounds its upper bits.
  bool narrowA;      // a fits 24 bits
  bool applies;
};

// Builds one multiply and expects either IrMulInt24 with the same result or an untouched graph.
// The chip feature and the case's own flag must both hold for the change.
void CheckMulLowToMulInt24(const MulLowCase& k, bool chipHasIt) {
  SCOPED_TRACE(k.name);
  RuleFixture f({.mulInt24 = chipHasIt});
  f.Option(Option::BitfieldRewrites);
  if (k.scalar) f.Scalar(IrOp::IrMulLowInt);
  IRInst* v = f.Value();
  IRInst* a = k.narrowA ? f.Emit(IrOp::IrAndInt, {v, f.Const(0x7ff)}) : v;
  // This is -100, which fits a signed 24-bit value. With a at most 2047 the product is no lower
  // than -204700.
  IRInst* b = f.Const(0xffffff9cu);
  IRInst* mul = f.Emit(IrOp::IrMulLowInt, {a, b});
  mul->SetOperandSwizzle(0, k.mask);
  // The swizzles decide which channel of a factor must be proven narrow: 0x01040404 reads y at
  // position w, and 0x04040401 reads y at position x.
  mul->SetOperandSwizzle(1, k.s1);
  mul->SetOperandSwizzle(2, k.s2);
  std::mt19937 random(3);
  Evaluator e{f.c, {{v, {Draw(random), Draw(random), Draw(random), Draw(random)}}}};
  const uint32_t before = e(mul, 0);
  if (!k.applies || !chipHasIt) {
    const auto snapshot = f.Snapshot();
    f.Rewrite(mul);
    EXPECT_TRUE(snapshot == f.Snapshot());
    return;
  }
  EXPECT_EQ(f.Rewrite(mul), 1u);
  EXPECT_EQ(mul->Opcode(), IrOp::IrMulInt24);
  EXPECT_EQ(e(mul, 0), before);
}

// The last two cases must stay even when the chip has the instruction: one writes both x and y per
// channel, and the other has a factor of unknown range.
constexpr MulLowCase kMulLowCases[] = {
    {"one channel, read at w and x", true, kWriteXOnly, 0x01040404, 0x04040400, true, true},
    {"per channel", false, kWriteXOnly, 0x04040401, 0x04040400, true, true},
    // The per-channel form writing two channels would need two checks.
    {"two channels", false, 0x01010000, 0x03020100, 0x03020100, true, false},
    {"unconstrained factor", true, kWriteXOnly, 0x00040404, 0x04040400, false, false},
};

TEST(MulLowIntRewrite, AChipWithoutThe24BitMultiplyKeepsEveryMultiply) {
  for (const MulLowCase& k : kMulLowCases) CheckMulLowToMulInt24(k, false);
}

TEST(MulLowIntRewrite, FactorsOf24BitsTakeThe24BitMultiply) {
  for (const MulLowCase& k : kMulLowCases) CheckMulLowToMulInt24(k, true);
}

// ---------------------------------------------------------------- conversions

TEST(ConversionRewrite, OneChannelConversionIsReadAtItsOwnPosition) {
  // f2i(i2f(v & 0xffff)): the conversion reads its source at w when it works
  // on one channel, at the written channel otherwise.
  struct Case {
    // Says whether the conversion works on one channel. Each case puts its only real selector in
    // the matching position, so looking at the wrong one would find the unused 4.
    bool scalar;
    uint32_t convSwizzle;
  };
  for (const Case& k : {Case{true, 0x01040404}, Case{false, 0x04040401}}) {
    SCOPED_TRACE(k.scalar ? "one channel" : "per channel");
    RuleFixture f;
    if (k.scalar) f.Scalar(IrOp::IrInt2F);
    // Sixteen bits fit exactly in a single-precision value, so converting there and back loses
    // nothing and the pair can cancel. No option has to be set for this.
    IRInst* masked = f.Emit(IrOp::IrAndInt, {f.Value(), f.Const(0xffff)});
    IRInst* conv = f.Emit(IrOp::IrInt2F, {masked});
    conv->SetOperandSwizzle(0, kWriteXOnly);
    conv->SetOperandSwizzle(1, k.convSwizzle);
    IRInst* back = f.Emit(IrOp::IrF2Int, {conv});
    back->SetOperandSwizzle(0, kWriteXOnly);
    back->SetOperandSwizzle(1, 0x04040400);
    EXPECT_EQ(f.Rewrite(back), 1u);
    EXPECT_EQ(back->Opcode(), IrOp::IrMovFloat);
    // Both cases end with the same swizzle: channel y of the masked value, now read at the
    // position x that the move writes.
    ExpectReads(back, 1, masked, 0x04040401);
  }
}

TEST(ConversionRewrite, RoundingHalfUpCancelsOnlyBelowTwoToThe23) {
  // Rounded half up, 0.5 is added in single precision first: 2^24 - 1 plus
  // 0.5 rounds to 2^24.
  struct Case {
    uint32_t toFloat, mask;
    bool cancels;
  };
  for (const Case& k : {Case{IrOp::IrUInt2F, 0x7fffff, true}, Case{IrOp::IrUInt2F, 0xffffff, false},
                        Case{IrOp::IrInt2F, 0x7fffff, true}}) {
    SCOPED_TRACE(::testing::Message() << "mask " << k.mask);
    RuleFixture f;
    IRInst* masked = f.Emit(IrOp::IrAndInt, {f.Value(), f.Const(k.mask)});
    IRInst* back = f.Emit(IrOp::IrF2IntRpi, {f.Emit(k.toFloat, {masked})});
    const auto before = f.Snapshot();
    // 0x7fffff plus 0.5 is still exact in single precision and rounds down to the same integer, so
    // the round trip cancels for the signed and the unsigned conversion.
    EXPECT_EQ(f.Rewrite(back), k.cancels ? 1u : 0u);
    EXPECT_EQ(before == f.Snapshot(), !k.cancels);
  }
  // The sum stays below 2^23 with addends of 22 bits.
  for (uint32_t mask : {0x3fffffu, 0x7fffffu}) {
    SCOPED_TRACE(::testing::Message() << "sum mask " << mask);
    RuleFixture f;
    IRInst* c = f.Emit(IrOp::IrUInt2F, {f.Emit(IrOp::IrAndInt, {f.Value(), f.Const(mask)})});
    // With mask 0x3fffff the largest sum is 4194303 + 4194303 = 8388606, just below 2^23 =
    // 8388608. With 0x7fffff it can reach 12582910, so the rewrite must not happen.
    IRInst* back = f.Emit(IrOp::IrF2IntRpi, {f.Emit(IrOp::IrAddFloat, {c, f.Const(F(4194303.0f))})});
    EXPECT_EQ(f.Rewrite(back), mask == 0x3fffffu ? 1u : 0u);
  }
}

}  // namespace
}  // namespace orv::sc
