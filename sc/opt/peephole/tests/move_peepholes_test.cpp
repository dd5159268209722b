// Move peepholes: clamps, shifts and modifiers of a move pushed into its
// source's definitions; the exported values stay the same.
#include "sc/opt/peephole/move_peepholes.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/peephole/tests/temp_results.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// Exercises two rewrites that strip work from a move by changing the instruction it reads: one for
// clamp and output shift, one for negate and absolute value. MoveFixture builds the move over a
// source chosen by MoveDef, covering plain, already clamped, shared and chained definitions. Both
// tests interpret an untouched fixture first, rewrite an identical second one, check where the
// modifiers ended up and compare the outputs. A refused rewrite must leave the output unchanged as
// well.
enum class MoveDef { Mul, Add, AddZero, MulZeroFirst, ClampedMul, SharedMul, Chain };

struct MoveFixture : OptFixture {
  IRInst* a = nullptr;
  IRInst* b = nullptr;
  IRInst* d = nullptr;  // the move's source
  IRInst* p = nullptr;  // the chain's earlier member
  IRInst* move = nullptr;

  MoveFixture(MoveDef def, bool negate, bool absolute, bool clamp, int32_t shift) {
    // The shifts used by the cases, 1 and -1, lie within this range.
    c->chip->minOutputShift = -3;
    c->chip->maxOutputShift = 3;
    OnlyBlock();
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    const uint32_t zero[] = {0u};
    switch (def) {
      case MoveDef::Add: d = build.Create(IrOp::IrAddFloat, {a, b}); break;
      case MoveDef::AddZero: d = build.Create(IrOp::IrAddFloat, {a, build.Constant(zero, kValueFloat)}); break;
      case MoveDef::MulZeroFirst: d = build.Create(IrOp::IrMulFloat, {build.Constant(zero, kValueFloat), b}); break;
      case MoveDef::Chain:
        // The value the move reads is split here: x comes from p, and yzw from d. Anything pushed
        // into d alone would miss x, so the rewrite has to reach p too.
        p = build.Create(IrOp::IrMulFloat, {a, b});
        p->ops[0].swizzle = kWriteX;
        d = build.Create(IrOp::IrMulFloat, {b, b});
        d->ops[0].swizzle = 0x00000001;  // yzw
        d->SetPredicate(p, true, c);
        break;
      default: d = build.Create(IrOp::IrMulFloat, {a, b}); break;
    }
    if (def == MoveDef::ClampedMul) d->clamp = 1;
    // This second reader would see any change made to d, so SharedMul expects both rewrites to
    // refuse.
    if (def == MoveDef::SharedMul) Keep(build.Create(IrOp::IrExportFloat, {d}));
    move = build.Create(IrOp::IrMovFloat, {d});
    build.SetModifiers(move, 1, negate, absolute);
    move->clamp = clamp ? 1 : 0;
    move->outputShift = shift;
    Keep(build.Create(IrOp::IrExportFloat, {move}));
    GiveTempResults(*this);
  }
  std::string Run() {
    std::string out;
    for (float x : {1.5f, -0.75f, 0.25f}) {
      IrInterpreter run(cfg);
      // With w = -2x, the product a * b is -2x², -2x², x², 4x² over the four channels. For x = 1.5
      // that is -4.5, -4.5, 2.25, 9, and for 0.25 it is -0.125, -0.125, 0.0625, 0.25, so signs and
      // magnitudes vary enough to expose a misplaced clamp or negate.
      const uint32_t v = std::bit_cast<uint32_t>(x), w = std::bit_cast<uint32_t>(-2.0f * x);
      run.SetInput(a, {v, w, v, w});
      run.SetInput(b, {w, v, v, w});
      out += run.Run();
      EXPECT_TRUE(run.Unsupported().empty());
    }
    return out;
  }
};

TEST(MovePeepholes, ClampAndShiftMoveIntoTheChain) {
  struct Case {
    MoveDef def;
    bool negate, clamp;
    int32_t shift;
    bool clampMoves, shiftMoves;
  };
  const Case cases[] = {
      {MoveDef::Mul, false, true, 1, true, true},
      {MoveDef::Chain, false, true, 0, true, false},
      {MoveDef::Chain, false, false, -1, false, true},
      // A clamping source takes the clamp again but no shift.
      {MoveDef::ClampedMul, false, true, 0, true, false},
      {MoveDef::ClampedMul, false, false, 1, false, false},
      {MoveDef::SharedMul, false, true, 1, false, false},
      // A negated operand keeps the clamp on the move; the shift still goes.
      {MoveDef::Mul, true, true, 1, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(k.def) << " neg " << k.negate << " shift " << k.shift);
    MoveFixture before(k.def, k.negate, false, k.clamp, k.shift);
    const std::string want = before.Run();
    MoveFixture t(k.def, k.negate, false, k.clamp, k.shift);
    PushClampShiftIntoSources(t.move, t.cfg);
    // The extra test of k.clamp keeps a move that had no clamp to begin with from counting as one
    // whose clamp moved; the shift check below does the same.
    EXPECT_EQ(t.move->clamp == 0 && k.clamp, k.clampMoves);
    EXPECT_EQ(t.move->outputShift == 0 && k.shift != 0, k.shiftMoves);
    if (k.shiftMoves) {
      EXPECT_EQ(t.d->outputShift, k.shift);
    }
    // p exists only for Chain. Its shift is not checked directly, but a wrong one would change x
    // in the output comparison.
    if (t.p && k.clampMoves) {
      EXPECT_TRUE(t.p->clamp);
    }
    t.ExpectValid();
    EXPECT_EQ(t.Run(), want);
  }
}

// The expected flags follow from arithmetic: -(a * b) equals (-a) * b, so one operand is negated,
// as negating both would cancel out; |a * b| equals |a| * |b|, so both take the absolute value.
// With both modifiers the result is -|a| * |b|.
TEST(MovePeepholes, ModifiersMoveIntoTheDefinition) {
  struct Case {
    MoveDef def;
    bool negate, absolute;
    bool pushed;
    bool neg1, neg2, abs1, abs2;  // the definition's operands after
  };
  const Case cases[] = {
      {MoveDef::Mul, true, false, true, true, false, false, false},
      {MoveDef::Mul, false, true, true, false, false, true, true},
      {MoveDef::Mul, true, true, true, true, false, true, true},
      // A sum with two live operands cannot take a negate.
      {MoveDef::Add, true, false, false, false, false, false, false},
      // Plus zero: the 0.0 operand never gets a negate.
      {MoveDef::AddZero, true, false, true, true, false, false, false},
      {MoveDef::MulZeroFirst, true, false, true, false, false, false, false},
      {MoveDef::SharedMul, true, false, false, false, false, false, false},
      {MoveDef::Chain, true, false, true, true, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(k.def) << " neg " << k.negate << " abs " << k.absolute);
    MoveFixture before(k.def, k.negate, k.absolute, false, 0);
    const std::string want = before.Run();
    MoveFixture t(k.def, k.negate, k.absolute, false, 0);
    EXPECT_EQ(PushSourceModifiersIntoDef(t.move, t.cfg), k.pushed);
    // The modifier has to leave the move exactly when the definition takes it; left in both
    // places, a negate would cancel itself.
    EXPECT_EQ(!t.move->HasOperandModifier(1), k.pushed);
    EXPECT_EQ(t.d->GetOperandNeg(1), k.neg1);
    EXPECT_EQ(t.d->GetOperandNeg(2), k.neg2);
    EXPECT_EQ(t.d->GetOperandAbs(1), k.abs1);
    EXPECT_EQ(t.d->GetOperandAbs(2), k.abs2);
    t.ExpectValid();
    // The product with 0.0 keeps +0.0 where the negated one gave -0.0.
    std::string got = t.Run(), expect = want;
    // Both strings are normalised, so zeros of either sign match in this case alone; elsewhere a
    // differing sign of zero still fails the comparison.
    if (k.def == MoveDef::MulZeroFirst) {
      for (std::string* s : {&got, &expect})
        for (size_t at = s->find(" 80000000"); at != std::string::npos; at = s->find(" 80000000")) s->replace(at, 9, " 0");
    }
    EXPECT_EQ(got, expect);
  }
}

}  // namespace
}  // namespace orv::sc::testing
