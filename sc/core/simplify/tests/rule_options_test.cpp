// Every option-gated rule of the min/max, exponent, dot, integer, compare,
// select and kill families: one shape each that the rule rewrites, left
// exactly as it was while the rule's option is off.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/tests/rule_test_fixture.h"

namespace orv::sc {
namespace {

using rules_test::ChipAbilities;
using rules_test::F;
using rules_test::RuleFixture;

// The instruction asked, and the user it is reached through.
struct Reach {
  // Most shapes are asked directly and leave user null and operand 0; max(x, -x) is reached
  // through operand 1 of a move.
  IRInst* inst;
  IRInst* user = nullptr;
  int32_t operand = 0;
};

// build only creates the shape in the fixture it is given and never rewrites, so the test can ask
// the same graph with the gate off and then on.
struct GatedCase {
  const char* name;
  Option option;
  std::vector<Option> alsoOn;  // options the shape needs besides the gate
  std::function<Reach(RuleFixture&)> build;
  ChipAbilities chip = {};
  // The class answers 0 although the rule changed the instruction (the
  // nested-select and compare-of-select steps report only an opcode change
  // or a later compare rule).
  bool answersZero = false;
};

// Returns the instruction so that calls nest inside an expression. A swizzle has one byte per
// channel, x in the lowest: 0x01010101 makes every channel read y.
IRInst* WithSwizzle(IRInst* inst, uint32_t i, uint32_t swizzle) {
  inst->SetOperandSwizzle(i, swizzle);
  return inst;
}

// Operand 0 is the result, and its swizzle word holds the write mask, hence the same setter.
IRInst* WithMask(IRInst* inst, uint32_t mask) {
  inst->SetOperandSwizzle(0, mask);
  return inst;
}

// A value of a register kind with register-type flags 0x11.
IRInst* FlaggedValue(RuleFixture& f) {
  // Takes the first matching kind; reaching 123 means that none matched.
  uint32_t kind = 0;
  while (kind < 123 && !RegKindFlagMask11(kind)) ++kind;
  EXPECT_LT(kind, 123u);
  IRInst* x = f.Value();
  x->ops[0].kind = kind;
  return x;
}

// A two-operand compare in the body block, reading one channel of each.
IRInst* Cmp2(RuleFixture& f, IRInst* a, IRInst* b, uint32_t condition) {
  IRInst* cmp = f.Emit(IrOp::IrCmp2, {a, b});
  cmp->SetOperandSwizzle(1, 0);
  cmp->SetOperandSwizzle(2, 0);
  // The opcode does not say which comparison is made, this word does: callers pass 2 for greater
  // and 3 for greater or equal.
  ConditionWord(cmp) = condition;
  return cmp;
}

// Initialisers follow the field order: name, gate, further options, builder, then chip abilities
// and answersZero where they differ from the defaults. Several cases may share a gate, one for
// each shape it controls.
std::vector<GatedCase> Cases() {
  return {
      {"min(max(x, 0), 1)",
       Option::SaturateFromMinMax,
       {},
       [](RuleFixture& f) {
         IRInst* inner = f.Op(IrOp::IrMaxFloat, {f.Value(), f.Const(0)});
         return Reach{f.Op(IrOp::IrMinFloat, {inner, f.Const(F(1.0f))})};
       }},
      {"max(x, -x)",
       Option::AbsFromMaxMin,
       {Option::UseNonIeeeOps},
       [](RuleFixture& f) {
         // Both sources are the same instruction and only operand 2 is negated: for x = -3 this is
         // max(-3, 3) = 3.
         IRInst* x = f.Value();
         IRInst* m = f.Op(IrOp::IrMaxFloat, {x, x});
         m->GetOperand(2)->modifiers = kModNegate;
         return Reach{m, f.Op(IrOp::IrMovFloat, {m}), 1};
       }},
      {"exp(2 * log x)",
       Option::ExpLogRewrites,
       {},
       [](RuleFixture& f) {
         // Doubling a logarithm squares its argument, so x = 3 gives 9. The whole chain runs in
         // channel x.
         IRInst* log = WithMask(f.Op(IrOp::IrLogClamp, {f.Value()}), kWriteX);
         IRInst* mul = WithMask(f.Op(IrOp::IrMulFloat, {f.Const(F(2.0f)), log}), kWriteX);
         return Reach{WithSwizzle(WithMask(f.Op(IrOp::IrExp, {mul}), kWriteX), 1, 0)};
       }},
      {"dot(k * v, w)",
       Option::ScalarOutOfDot,
       {},
       [](RuleFixture& f) {
         // Source 2 reads y in every channel, so it is one scalar k, and k can leave the dot: with
         // k = 2, v = (1, 2, 3), w = (4, 5, 6) both forms give 64.
         IRInst* m = WithSwizzle(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}), 2, 0x01010101);
         return Reach{WithMask(f.Op(IrOp::IrDot3, {m, f.Value()}), kWriteX)};
       }},
      {"dot3(v, v * rsq(dot3(v, v)))",
       Option::DotOfNormalisedToLength,
       {},
       [](RuleFixture& f) {
         // For v = (3, 4, 0), d = 25, r = 0.2 and the result is 5, the length of v. d sits in x, r
         // in y and the result in z, so the selectors have to be followed from step to step.
         IRInst* v = f.Value();
         IRInst* d = WithMask(f.Op(IrOp::IrDot3, {v, v}), kWriteX);
         IRInst* r = WithSwizzle(WithMask(f.Op(IrOp::IrRecipSqrtClamp, {d}), kWriteY), 1, 0);
         IRInst* m = WithSwizzle(f.Op(IrOp::IrMulFloat, {v, r}), 2, 0x01010101);
         return Reach{WithMask(f.Op(IrOp::IrDot3, {v, m}), kWriteZ)};
       }},
      {"(x >> 4) & 0xff",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // Shift and mask together pick the 8 bits from bit 4 up: 0xabc gives 0xab.
         f.Knows(IrOp::IrBitExtractUint);
         return Reach{f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrLshrInt, {f.Value(), f.Const(4)}), f.Const(0xff)})};
       }},
      {"ashr(shl(y, 8), 8) & 0xffffff",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // The shift pair sign-extends the low 24 bits and the mask removes the extension again,
         // leaving y & 0xffffff: 0x12800001 becomes 0xff800001, then 0x800001.
         IRInst* shl = f.Op(IrOp::IrLshlInt, {f.Value(), f.Const(8)});
         return Reach{f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrAshrInt, {shl, f.Const(8)}), f.Const(0xffffff)})};
       }},
      {"(y & 0xff0) & 0x0ff",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // Nested masks intersect: 0xff0 & 0x0ff is 0x0f0.
         return Reach{f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xff0)}), f.Const(0x0ff)})};
       }},
      {"ibfe(y, 4, 8) & 0xff",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // The mask is as wide as the field, so it clears just the copies of the sign bit: y =
         // 0xf00 extracts as 0xfffffff0 and ends as 0xf0.
         IRInst* e = f.Op(IrOp::IrBitExtractInt, {f.Value(), f.Const(4), f.Const(8)});
         return Reach{f.Op(IrOp::IrAndInt, {e, f.Const(0xff)})};
       }},
      {"ashr(ashr(x, 20), 20)",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // The counts add up to 40, more than a 32-bit shift can take; the true result is all sign
         // bits, so 0x80000000 ends as 0xffffffff. A count of 40 taken modulo 32 would shift by 8
         // only.
         return Reach{f.Op(IrOp::IrAshrInt, {f.Op(IrOp::IrAshrInt, {f.Value(), f.Const(20)}), f.Const(20)})};
       }},
      {"lshr(shl(x, 4), 8)",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // The left shift drops the top 4 bits, leaving the 24 bits from bit 4 up: 0xf1234567
         // gives 0x123456.
         f.Knows(IrOp::IrBitExtractUint);
         return Reach{f.Op(IrOp::IrLshrInt, {f.Op(IrOp::IrLshlInt, {f.Value(), f.Const(4)}), f.Const(8)})};
       }},
      {"shl(x & 0xffffff, 8)",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // The mask clears only the top 8 bits, which the shift pushes out anyway.
         return Reach{f.Op(IrOp::IrLshlInt, {f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xffffff)}), f.Const(8)})};
       }},
      {"(a & 0xf0) | (a & 0x0f)",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // Both masks must apply to the same a; the union 0xf0 | 0x0f is then a single mask, 0xff.
         IRInst* a = f.Value();
         return Reach{
             f.Op(IrOp::IrOrInt, {f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)}), f.Op(IrOp::IrAndInt, {a, f.Const(0x0f)})})};
       }},
      {"ibfe(ashr(y, 4), 2, 8)",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // The inner shift adds to the extract's offset: bit 2 of the shifted value is bit 6 of y.
         IRInst* s = f.Op(IrOp::IrAshrInt, {f.Value(), f.Const(4)});
         return Reach{f.Op(IrOp::IrBitExtractInt, {s, f.Const(2), f.Const(8)})};
       }},
      {"ubfe(lshr(y, 4), 2, 8)",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         IRInst* s = f.Op(IrOp::IrLshrInt, {f.Value(), f.Const(4)});
         return Reach{f.Op(IrOp::IrBitExtractUint, {s, f.Const(2), f.Const(8)})};
       }},
      {"(v & 0x7ff) * -100",
       Option::BitfieldRewrites,
       {},
       [](RuleFixture& f) {
         // The mask bounds the factor to 0..2047 and 0xffffff9c is -100, so both factors fit in 24
         // signed bits. The chip ability mulInt24 is set for this case.
         IRInst* a = f.Emit(IrOp::IrAndInt, {f.Value(), f.Const(0x7ff)});
         IRInst* mul = WithMask(f.Emit(IrOp::IrMulLowInt, {a, f.Const(0xffffff9cu)}), kWriteX);
         // Only channel x is written: it reads y of the masked value and x of the constant, and
         // selector 4 fills the channels not written.
         return Reach{WithSwizzle(WithSwizzle(mul, 1, 0x04040401), 2, 0x04040400)};
       },
       {.mulInt24 = true}},
      {"setgt_dx10(a, b) & 1.0",
       Option::CompareResultRewrites,
       {},
       [](RuleFixture& f) {
         // The compare yields all ones or zero, so the mask with the bits of 1.0 yields 1.0 or
         // 0.0.
         IRInst* c = f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()});
         return Reach{f.Op(IrOp::IrAndInt, {c, f.Const(F(1.0f))})};
       }},
      {"cnd_ge(x, x, -x)",
       Option::CndGEOfSelfToAbs,
       {},
       [](RuleFixture& f) {
         // A negative x picks operand 3, the negated one: -3 gives 3.
         IRInst* x = f.Value();
         IRInst* s = f.Op(IrOp::IrCndGEFloat, {x, x, x});
         s->GetOperand(3)->modifiers = kModNegate;
         return Reach{s};
       }},
      {"cnd_ge(0.5 - x, a, b)",
       Option::CndGEOfHalfOffset,
       {},
       [](RuleFixture& f) {
         // The negate sits on x, not on the constant: x = 0.25 gives 0.25 and picks a, x = 1 gives
         // -0.5 and picks b.
         IRInst* q = f.Op(IrOp::IrAddFloat, {FlaggedValue(f), f.Const(F(0.5f))});
         q->GetOperand(1)->modifiers = kModNegate;
         return Reach{f.Op(IrOp::IrCndGEFloat, {q, f.Value(), f.Value()})};
       }},
      {"cnd_ge(cnd_ge(q, 1, -1), a, b)",
       Option::CndGEOfConstantSelect,
       {},
       [](RuleFixture& f) {
         // The inner select gives 1 or -1, which has the sign the outer one tests, so q can decide
         // directly.
         IRInst* r = f.Op(IrOp::IrCndGEFloat, {f.Value(), f.Const(F(1.0f)), f.Const(F(-1.0f))});
         return Reach{f.Op(IrOp::IrCndGEFloat, {r, f.Value(), f.Value()})};
       },
       {},
       true},
      {"cnd_e(c, a, b) under 152",
       Option::CndGEOfConstantSelect,
       {},
       [](RuleFixture& f) {
         return Reach{f.Op(IrOp::IrCndEFloat, {f.Value(), f.Value(), f.Value()})};
       }},
      {"cnd_gt(c, a, b) under 151",
       Option::CndGEOfHalfOffset,
       {},
       [](RuleFixture& f) {
         return Reach{f.Op(IrOp::IrCndGTFloat, {f.Value(), f.Value(), f.Value()})};
       }},
      {"cnd_ge(2.0, a, b)",
       Option::SelectOfConstantCondition,
       {},
       [](RuleFixture& f) {
         // 2.0 is not negative, so a is chosen whatever the inputs are.
         return Reach{f.Op(IrOp::IrCndGEFloat, {f.Const(F(2.0f)), f.Value(), f.Value()})};
       }},
      {"sete(x, y)",
       Option::SetToCndGE,
       {},
       [](RuleFixture& f) {
         return Reach{f.Emit(IrOp::IrSetEFloat, {f.Value(), f.Value()})};
       }},
      {"cmp_ge(cnd_ge(c, 1, 0), 0.5)",
       Option::Cmp2OfSelectConstants,
       {},
       [](RuleFixture& f) {
         // 1 passes the test against 0.5 and 0 fails it, so the compare repeats the answer of c >=
         // 0.
         IRInst* q = f.Op(IrOp::IrCndGEFloat, {f.Value(), f.Const(F(1.0f)), f.Const(0)});
         return Reach{Cmp2(f, q, f.Const(F(0.5f)), 3)};
       },
       {},
       true},
      {"cmp_gt(x, 0)",
       Option::Cmp2AgainstZero,
       {},
       [](RuleFixture& f) { return Reach{Cmp2(f, f.Value(), f.Const(0), 2)}; }},
      {"cmp_ge(x, y)",
       Option::Cmp2AgainstZero,
       {},
       [](RuleFixture& f) { return Reach{Cmp2(f, f.Value(), f.Value(), 3)}; }},
      {"kill(x + y > 0)",
       Option::KillOfSum,
       {},
       [](RuleFixture& f) {
         return Reach{f.Op(IrOp::IrKillGTFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Value()}), f.Const(0)})};
       }},
      {"kill_ne(setgt_dx10(a, b), 0)",
       Option::KillOfSum,
       {},
       [](RuleFixture& f) {
         // The mask is nonzero exactly when a > b, so the integer test against 0 asks that same
         // question.
         return Reach{f.Op(IrOp::IrKillNEInt, {f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()}), f.Const(0)})};
       }},
      {"cmp1d(sete(a, b))",
       Option::Cmp1DOfCompare,
       {},
       [](RuleFixture& f) {
         IRInst* t = f.Op(IrOp::IrCmp1D, {f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()})});
         ConditionWord(t) = 1;
         return Reach{t};
       }},
  };
}

TEST(RuleOptions, EachRuleWaitsForItsOption) {
  for (const GatedCase& k : Cases()) {
    SCOPED_TRACE(k.name);
    // Chip abilities are fixed when the fixture is built, so each case needs its own.
    RuleFixture f(k.chip);
    // The further options are on in both passes, which leaves the gate as the only difference
    // between them.
    for (Option o : k.alsoOn) f.Option(o);
    const Reach r = k.build(f);
    // Taken after the build and compared after both rewrites, so it has to come before the first
    // one.
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(r.inst, r.user, r.operand), 0u);
    EXPECT_TRUE(before == f.Snapshot());
    // The first pass left the graph as it was, so the same shape can be asked again.
    f.Option(k.option);
    const uint32_t answer = f.Rewrite(r.inst, r.user, r.operand);
    if (!k.answersZero) {
      EXPECT_NE(answer, 0u);
    }
    // Checked for every case, as this is what proves the rewrite where a zero answer is accepted.
    EXPECT_FALSE(before == f.Snapshot());
  }
}

}  // namespace
}  // namespace orv::sc
