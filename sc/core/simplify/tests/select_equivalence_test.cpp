// The select, set, min/max and compare-and rewrites keep every result: each
// shape is rewritten and evaluated before and after on finite inputs that
// reach the edges (both zeros, one half, large magnitudes). NaNs and
// infinities are left out: the select forms these rules make are not meant
// to order them.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rule_test_fixture.h"

namespace orv::sc {
namespace {

using rules_test::Evaluator;
using rules_test::ForEachInput;
using rules_test::F;
using rules_test::RuleFixture;


// Check takes the first, third and last entries as the values of y, here 0.0, 0.5 and -1e30, so
// reordering the list changes what y covers. The same list also supplies k1 and k2.
const std::vector<uint32_t> kFloats{F(0.0f), F(-0.0f), F(0.5f), F(-0.5f), F(1.0f),  F(-1.0f),
                                    F(2.0f), F(-3.25f), F(1e-3f), F(0.75f), F(1e30f), F(-1e30f)};
// As y, Check uses 0, 0xffffffff and 0xfffffff0 from this list. The entries around 0x80000000 and
// 0x7fffffff are where signed and unsigned order disagree.
const std::vector<uint32_t> kInts{0, 1, 0xffffffffu, 5, 0x80000000u, 0x7fffffffu, 0xfffffff0u};

struct SelectBuild : rules_test::XBuilder {
  // The two values a select chooses between. Check holds them at fixed values while x and y vary.
  IRInst* a;
  IRInst* b;
  // Negate and absolute value on operand i from two bits of m.
  static void Mods(IRInst* inst, uint32_t i, uint32_t m) {
    // Only the low two bits count, so callers can pass p or p >> n without masking off higher
    // variant bits.
    inst->SetOperandNeg(i, m & 1);
    inst->SetOperandAbs(i, m & 2);
  }
};

struct SelectShape {
  const char* name;
  // Switched on in the fixture before the shape is built; the integer shapes leave this empty.
  std::vector<Option> options;
  // Builds the shape for variant p and constants k1, k2; answers the
  // instruction to rewrite and, when the rule looks at it, its user.
  IRInst* (*build)(SelectBuild& b, uint32_t p, uint32_t k1, uint32_t k2, IRInst** user);
  const std::vector<uint32_t>* inputs;  // the values x and y take
  // p runs from 0 to variants - 1, so this must cover the bits and remainders that the build
  // function takes from p.
  uint32_t variants;
  // When true, Check lets a zero differ in sign; integer shapes turn it off and need identical
  // bits.
  bool floats = true;
};

const SelectShape kSelectShapes[] = {
    {"cnd_e(x, a, b)",
     {Option::CndGEOfConstantSelect},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       IRInst* s = b.E(IrOp::IrCndEFloat, {b.x, b.a, b.b});
       SelectBuild::Mods(s, 1, p);
       return s;
     },
     &kFloats,
     4},
    {"cnd_gt(x, a, b)",
     {Option::CndGEOfConstantSelect},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       IRInst* s = b.E(IrOp::IrCndGTFloat, {b.x, b.a, b.b});
       SelectBuild::Mods(s, 1, p);
       return s;
     },
     &kFloats,
     4},
    {"cnd_ge(+-x, +-x, +-x)",
     {Option::CndGEOfSelfToAbs},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       IRInst* s = b.E(IrOp::IrCndGEFloat, {b.x, b.x, b.x});
       // Bits 0 to 2 negate operands 1 to 3, and bit 3 adds an absolute value to the operand
       // chosen by the bits above it. For p = 29 that negates operands 1 and 3 and takes the
       // absolute value of operand 2.
       for (uint32_t i = 1; i <= 3; ++i) s->SetOperandNeg(i, (p >> (i - 1)) & 1);
       if (p & 8) s->SetOperandAbs(1 + (p >> 4) % 3, true);
       return s;
     },
     &kFloats,
     64},
    {"cnd_ge(cnd_ge(y, k1, k2), a, b)",
     {Option::CndGEOfConstantSelect},
     [](SelectBuild& b, uint32_t p, uint32_t k1, uint32_t k2, IRInst**) {
       IRInst* r = b.E(IrOp::IrCndGEFloat, {b.y, b.K(k1), b.K(k2)});
       // The remainder gives an output shift of -1, 0 or 1, bit 2 the clamp and bits 3 and 4 the
       // modifiers on r. For p = 13 the shift is 0, the clamp is on and r is negated. The 32
       // variants reach every mix of the three, so a rule that folds k1 and k2 has to account for
       // what r does to them on output.
       r->outputShift = static_cast<int32_t>(p % 3) - 1;
       r->clamp = (p >> 2) & 1;
       IRInst* s = b.E(IrOp::IrCndGEFloat, {r, b.a, b.b});
       SelectBuild::Mods(s, 1, p >> 3);
       return s;
     },
     &kFloats,
     32},
    {"set(x, y)",
     {Option::SetToCndGE},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       // The low three bits pick the opcode and the next two the modifiers on x, hence 8 * 4 = 32
       // variants.
       constexpr uint32_t kSets[] = {IrOp::IrSetEFloat, IrOp::IrSetNEFloat, IrOp::IrSetGEFloat, IrOp::IrSetGTFloat,
                                     IrOp::IrSetE,      IrOp::IrSetGT,      IrOp::IrSetGE,      IrOp::IrSetNE};
       IRInst* s = b.E(kSets[p % 8], {b.x, b.y});
       SelectBuild::Mods(s, 1, p >> 3);
       return s;
     },
     &kFloats,
     32},
    {"min/max clamps",
     {Option::SaturateFromMinMax},
     [](SelectBuild& b, uint32_t p, uint32_t k1, uint32_t k2, IRInst**) {
       // With bits 1 and 2 clear the pair is a clamp to 0..1 in either nesting: p = 0 gives
       // min(max(x, 0), 1) and p = 1 gives max(min(x, 1), 0). Bit 1 swaps in k1 for the inner
       // constant and bit 2 k2 for the outer one, which gives other ranges, even reversed ones,
       // whose results must survive too.
       const bool maxOuter = p & 1;
       IRInst* inner =
           b.E(maxOuter ? IrOp::IrMinFloat : IrOp::IrMaxFloat, {b.x, b.K(p & 2 ? k1 : (maxOuter ? F(1) : 0))});
       return b.E(maxOuter ? IrOp::IrMaxFloat : IrOp::IrMinFloat, {inner, b.K(p & 4 ? k2 : (maxOuter ? 0 : F(1)))});
     },
     &kFloats,
     8},
    {"max/min of x and -x",
     {Option::AbsFromMaxMin, Option::UseNonIeeeOps},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst** user) {
       // Bit 1 makes the second operand y, so that the two operands are unrelated. Bits 2 and 3
       // modify operand 1, bits 4 and 5 operand 2: p = 16 is max(x, -x), which is |x|, and p = 17
       // is min(x, -x), which is -|x|. The move reads the result, so Check can hand the rule a
       // user and compare the value seen there.
       IRInst* m = b.E(p & 1 ? IrOp::IrMinFloat : IrOp::IrMaxFloat, {b.x, (p & 2) ? b.y : b.x});
       SelectBuild::Mods(m, 1, p >> 2);
       SelectBuild::Mods(m, 2, p >> 4);
       *user = b.E(IrOp::IrMovFloat, {m});
       return m;
     },
     &kFloats,
     64},
    {"cnd_ge(k1, a, b)",
     {Option::SelectOfConstantCondition},
     [](SelectBuild& b, uint32_t p, uint32_t k1, uint32_t, IRInst**) {
       // Bit 2 picks greater-than over greater-or-equal, which matters when k1 is a zero. The
       // modifiers fall on the constant, so a rule must apply them before deciding which arm is
       // taken.
       IRInst* s = b.E(p & 4 ? IrOp::IrCndGTFloat : IrOp::IrCndGEFloat, {b.K(k1), b.a, b.b});
       SelectBuild::Mods(s, 1, p);
       return s;
     },
     &kFloats,
     8},
    {"compare & 1.0",
     {Option::CompareResultRewrites},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       // Adding to the opcode relies on four compares with consecutive numbers. A true compare is
       // all ones, so the mask with the bits of 1.0 leaves 1.0 for true and 0 for false.
       IRInst* cmp = b.E(IrOp::IrSetE_Dx10 + p % 4, {b.x, b.y});
       return b.E(IrOp::IrAndInt, {cmp, b.K(F(1.0f))});
     },
     &kFloats,
     4},
};

const SelectShape kIntShapes[] = {
    {"cnd_e_int(compare with 0, a, b)",
     {},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       // Six compares with zero on either side; p from 0 to 15 reaches all twelve combinations.
       // Some have a fixed outcome: unsigned x >= 0 holds for every x, and unsigned 0 > x for
       // none.
       constexpr uint32_t kCompares[] = {IrOp::IrSetEInt,  IrOp::IrSetNEInt,  IrOp::IrSetGTInt,
                                         IrOp::IrSetGEInt, IrOp::IrSetGTUint, IrOp::IrSetGEUint};
       IRInst* zero = b.K(0);
       IRInst* cmp = (p & 8) ? b.E(kCompares[p % 6], {zero, b.x}) : b.E(kCompares[p % 6], {b.x, zero});
       return b.E(IrOp::IrCndEInt, {cmp, b.a, b.b});
     },
     &kInts,
     16,
     false},
    {"cnd_e_int(compare, 0, -1)",
     {},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       IRInst* cmp = b.E(p & 1 ? IrOp::IrSetGTInt : IrOp::IrSetE_Dx10, {b.x, b.y});
       // The select gives 0 for a false compare and its third operand for a true one. With -1 that
       // is the compare's own value; with 1 it is not, so simply dropping the select would change
       // the result.
       return b.E(IrOp::IrCndEInt, {cmp, b.K(0), b.K(p & 2 ? 1 : 0xffffffffu)});
     },
     &kInts,
     4,
     false},
    {"cnd_e_int(compare & m, a, b)",
     {},
     [](SelectBuild& b, uint32_t p, uint32_t k1, uint32_t, IRInst**) {
       IRInst* cmp = b.E(p & 1 ? IrOp::IrSetGEInt : IrOp::IrSetNE_Dx10, {b.x, b.y});
       // A true compare is all ones, so a nonzero mask keeps it nonzero (masked with 5 it is 5)
       // and the same arm is chosen as without the mask. When k1 is 0 the condition is 0 for every
       // input and a is taken.
       return b.E(IrOp::IrCndEInt, {b.E(IrOp::IrAndInt, {cmp, b.K(k1)}), b.a, b.b});
     },
     &kInts,
     2,
     false},
    {"compare == -1",
     {},
     [](SelectBuild& b, uint32_t p, uint32_t, uint32_t, IRInst**) {
       IRInst* cmp = b.E(p & 1 ? IrOp::IrSetGTUint : IrOp::IrSetE_Dx10, {b.x, b.y});
       // A compare equals -1 exactly when it is true, so the outer compare repeats its value. Bit
       // 1 tests the constant on the other side.
       return (p & 2) ? b.E(IrOp::IrSetEInt, {b.K(0xffffffffu), cmp}) : b.E(IrOp::IrSetEInt, {cmp, b.K(0xffffffffu)});
     },
     &kInts,
     4,
     false},
};

// Evaluates a shape over its inputs, rewrites it in place and evaluates it again on the same
// inputs in the same order. leafA and leafB must differ, or a rewrite that swaps the arms would go
// unnoticed.
void Check(const SelectShape& shape, const std::vector<uint32_t>& constants, uint32_t leafA, uint32_t leafB) {
  SCOPED_TRACE(shape.name);
  int applied = 0;
  for (uint32_t p = 0; p < shape.variants; ++p) {
    for (size_t n = 0; n < constants.size(); ++n) {
      // Stepping by 5 visits each index once for lists of 12 or 7 entries, so k2 also takes every
      // value. For n = 0 it is entry 3.
      const uint32_t k1 = constants[n], k2 = constants[(n * 5 + 3) % constants.size()];
      SCOPED_TRACE(::testing::Message() << "variant " << p << " constants " << k1 << ", " << k2);
      // A rewrite changes the instructions, so each variant and constant pair starts from a new
      // fixture.
      RuleFixture f;
      for (Option option : shape.options) f.Option(option);
      SelectBuild b{{f, f.Value(), f.Value()}, f.Value(), f.Value()};
      IRInst* user = nullptr;
      IRInst* top = shape.build(b, p, k1, k2, &user);
      // With a user, the value is read there, because a rule that looks at the user may move part
      // of the work into it.
      IRInst* observed = user ? user : top;
      Evaluator e{f.c, {{b.a, {leafA, 0, 0, 0}}, {b.b, {leafB, 0, 0, 0}}}};
      // The first call records into out and the second compares with expect. Both walk the same
      // loops, so the running index k pairs each value with the one recorded for the same x and y.
      auto run = [&](std::vector<uint32_t>* out, const std::vector<uint32_t>* expect) {
        size_t k = 0;
        for (uint32_t vx : *shape.inputs) {
          for (uint32_t vy : {shape.inputs->front(), shape.inputs->back(), (*shape.inputs)[2]}) {
            e.leaves[b.x] = {vx, 0, 0, 0};
            e.leaves[b.y] = {vy, 0, 0, 0};
            const uint32_t v = e(observed, 0);
            if (out) out->push_back(v);
            if (expect) {
              // The sign of a zero result is not kept: |x| may give +0.0
              // where the select gave -0.0.
              const uint32_t want = (*expect)[k++];
              // Dropping the sign bit of both values at once leaves 0 only when each is +0.0 or
              // -0.0.
              const bool bothZero = ((v | want) & 0x7fffffffu) == 0;
              EXPECT_TRUE(v == want || (shape.floats && bothZero)) << "x " << vx << " y " << vy << ": " << v
                                                                   << " for " << want;
            }
          }
        }
      };
      std::vector<uint32_t> before;
      run(&before, nullptr);
      const auto snapshot = f.Snapshot();
      // One rewrite may open the way for another, so this repeats while bit 0 of the answer is
      // set, and the limit of eight ends a chain that would not settle. The last argument is the
      // operand of the user that reads top.
      for (int steps = 0; steps < 8 && (f.Rewrite(top, user, user ? 1 : 0) & 1u); ++steps) {
      }
      // Counts a build once, however many steps it took.
      if (!(snapshot == f.Snapshot())) ++applied;
      run(nullptr, &before);
    }
  }
  // Without this a shape that no rule matches would pass with nothing tested. One rewrite per
  // shape is enough, since some variants may rightly stay as they are.
  EXPECT_GT(applied, 0) << "no rewrite applied to this shape";
}

TEST(SelectRewrites, EverySelectAndSetRewriteKeepsEveryFiniteResult) {
  // 7 and -9 differ in sign and size and are not among the inputs, so a swapped arm or a lost sign
  // shows in the result.
  for (const SelectShape& shape : kSelectShapes) Check(shape, kFloats, F(7.0f), F(-9.0f));
}

TEST(SelectRewrites, EveryIntegerSelectRewriteKeepsEveryResult) {
  for (const SelectShape& shape : kIntShapes) Check(shape, kInts, 0x1234, 0xabcd0000u);
}

// ---------------------------------------------------------------- two-value compares

// What a compare decides for the current leaf values: its condition on its
// two operands' values at the channel it reads.
bool Decides(const Evaluator& e, IRInst* cmp) {
  // Slot 0 stays unused so that the index matches the operand number.
  uint32_t v[3] = {};
  for (uint32_t i = 1; i <= 2; ++i) {
    v[i] = e(cmp->GetSourceInst(i), cmp->GetOperandSwizzleByte(i, 0));
    // The absolute value comes before the negation, so an operand with both reads as -|v|.
    if (cmp->GetOperandAbs(i)) v[i] &= 0x7fffffffu;
    if (cmp->GetOperandNeg(i)) v[i] ^= 0x80000000u;
  }
  return EvaluateCondition(CompareConditionCode(cmp), v[1], v[2]);
}

struct CompareShape {
  const char* name;
  // The one option switched on before the compare is built and rewritten.
  Option option;
  // The compare for condition `code` and variant p; k is a constant.
  IRInst* (*build)(SelectBuild& b, uint32_t code, uint32_t p, uint32_t k);
  uint32_t variants;
};

const CompareShape kCompareShapes[] = {
    {"cmp(x, y)", Option::Cmp2AgainstZero,
     [](SelectBuild& b, uint32_t code, uint32_t p, uint32_t) {
       IRInst* cmp = b.E(IrOp::IrCmp2, {b.x, b.y});
       // IrCmp2 keeps its condition in a word of its own, so code goes there rather than selecting
       // an opcode.
       ConditionWord(cmp) = code;
       SelectBuild::Mods(cmp, 1, p);
       SelectBuild::Mods(cmp, 2, p >> 2);
       return cmp;
     },
     16},
    {"cmp(x, k)", Option::Cmp2AgainstZero,
     [](SelectBuild& b, uint32_t code, uint32_t p, uint32_t k) {
       IRInst* cmp = (p & 4) ? b.E(IrOp::IrCmp2, {b.K(k), b.x}) : b.E(IrOp::IrCmp2, {b.x, b.K(k)});
       ConditionWord(cmp) = code;
       // The modifiers go on operand 1, which is the constant when bit 2 put it first.
       SelectBuild::Mods(cmp, 1, p);
       return cmp;
     },
     8},
    {"cmp(v * y, 0) with v in the predecessor", Option::Cmp2AgainstZero,
     [](SelectBuild& b, uint32_t code, uint32_t p, uint32_t) {
       constexpr uint32_t kMakers[] = {IrOp::IrMulFloat, IrOp::IrAddFloat, IrOp::IrMovFloat};
       const uint32_t maker = kMakers[p % 3];
       IRInst* v = maker == IrOp::IrMovFloat ? b.E(maker, {b.x}) : b.E(maker, {b.x, b.y});
       // Moves v out of the compare's block into the entry block, so the rule meets a value
       // defined in an earlier block. With the move as maker, y plays no part.
       v->Unlink();
       b.f.cfg->entry->Append(v);
       IRInst* cmp = b.E(IrOp::IrCmp2, {v, b.K(0)});
       ConditionWord(cmp) = code;
       cmp->SetOperandNeg(1, (p / 3) & 1);
       return cmp;
     },
     6},
    {"kill(x + y, 0)", Option::KillOfSum,
     [](SelectBuild& b, uint32_t code, uint32_t p, uint32_t) {
       // A kill has its condition in the opcode, so code only picks one of four; codes 4 and 5
       // repeat the first two.
       constexpr uint32_t kKills[] = {IrOp::IrKillGTFloat, IrOp::IrKillGEFloat, IrOp::IrKillNEFloat, IrOp::IrKillEInt};
       IRInst* sum = b.E(IrOp::IrAddFloat, {b.x, b.y});
       SelectBuild::Mods(sum, 1, p >> 2);
       IRInst* zero = b.K(0);
       IRInst* kill = (p & 2) ? b.E(kKills[code % 4], {zero, sum}) : b.E(kKills[code % 4], {sum, zero});
       // The negation follows the sum to whichever side it is on.
       kill->SetOperandNeg((p & 2) ? 2 : 1, p & 1);
       return kill;
     },
     16},
    {"kill(compare != 0)", Option::KillOfSum,
     [](SelectBuild& b, uint32_t code, uint32_t p, uint32_t) {
       constexpr uint32_t kCompares[] = {IrOp::IrSetE_Dx10, IrOp::IrSetGTDx10, IrOp::IrSetGE_Dx10, IrOp::IrSetNE_Dx10,
                                         IrOp::IrSetEInt,   IrOp::IrSetGTInt,  IrOp::IrSetGEInt,   IrOp::IrSetGTUint,
                                         IrOp::IrSetGEUint, IrOp::IrSetNEInt};
       // code * 2 + p runs from 0 to 11, so all ten compares are reached and the first two come up
       // twice.
       IRInst* cmp = b.E(kCompares[(code * 2 + p) % 10], {b.x, b.y});
       return b.E(IrOp::IrKillNEInt, {cmp, b.K(0)});
     },
     2},
    {"cmp(cnd_ge(x, g, f), k)", Option::Cmp2OfSelectConstants,
     [](SelectBuild& b, uint32_t code, uint32_t p, uint32_t k) {
       // The select yields k or -0.5, and the compare is against 0.25. When k is 0.25 and the
       // output is unmodified they tie, which separates the strict conditions from the others.
       IRInst* q = b.E(IrOp::IrCndGEFloat, {b.x, b.K(k), b.K(F(-0.5f))});
       q->outputShift = static_cast<int32_t>(p % 3) - 1;
       q->clamp = (p >> 2) & 1;
       IRInst* cmp = b.E(IrOp::IrCmp2, {q, b.K(F(0.25f))});
       ConditionWord(cmp) = code;
       SelectBuild::Mods(cmp, 1, p >> 3);
       return cmp;
     },
     32},
};

// Compares and kills decide by their condition code (IrCmp2 by its own).
TEST(CompareRewrites, EveryCompareRewriteKeepsEveryFiniteDecision) {
  for (const CompareShape& shape : kCompareShapes) {
    SCOPED_TRACE(shape.name);
    int applied = 0;
    for (uint32_t code = 0; code <= 5; ++code) {
      for (uint32_t p = 0; p < shape.variants; ++p) {
        for (uint32_t k : {F(0.0f), F(-0.0f), F(2.0f), F(-1.0f), F(0.25f)}) {
          SCOPED_TRACE(::testing::Message() << "condition " << code << " variant " << p << " constant " << k);
          RuleFixture f;
          f.Option(shape.option);
          SelectBuild b{{f, f.Value(), f.Value()}, f.Value(), f.Value()};
          IRInst* cmp = shape.build(b, code, p, k);
          Evaluator e{f.c, {}};
          // 1.0 and -2.0 cancel the -1.0 and 2.0 in kFloats, so x + y reaches an exact zero
          // without both being zero.
          const std::vector<uint32_t> ys{F(0.0f), F(-0.0f), F(1.0f), F(-2.0f)};
          std::vector<bool> before;
          // Decisions are compared rather than values, so a rewrite may change operands and
          // condition together as long as the outcome holds.
          ForEachInput(e, b, kFloats, ys, [&](uint32_t, uint32_t) { before.push_back(Decides(e, cmp)); });
          const auto snapshot = f.Snapshot();
          f.Rewrite(cmp);
          if (!(snapshot == f.Snapshot())) ++applied;
          size_t n = 0;
          ForEachInput(e, b, kFloats, ys, [&](uint32_t vx, uint32_t vy) {
            EXPECT_EQ(Decides(e, cmp), before[n++]) << "x " << vx << " y " << vy;
          });
        }
      }
    }
    EXPECT_GT(applied, 0) << "no rewrite applied to this shape";
  }
}

}  // namespace
}  // namespace orv::sc
