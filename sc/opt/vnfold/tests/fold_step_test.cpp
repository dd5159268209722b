// Folding one instruction: the constant helpers, FoldConstants on the opcode
// families, the move FoldStep materialises and the simplification round.
// The record is a view over the instruction's linked constant sources.
#include "sc/opt/vnfold/fold_step.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc {
namespace {

using ir_test::F;
using ir_test::Graph;
using ir_test::IrFixture;
using ir_test::LiteralAt;

// The chip holds any vector of constants in a new constant definition.
IRInst* HoldInConstant(CFG* cfg, const uint32_t* values, uint32_t) {
  // The unnamed last argument is ignored and all four components are filled. The new instruction
  // is not yet in the fixture's built list; a test that gets hold of it enters it there itself.
  IRInst* k = NewIRInst(IrOp::IrLoadConst, cfg->compiler);
  k->ops[0].kind = 0;
  for (uint32_t c = 0; c < 4; ++c) SetConstComponent(k, c, kValueFloat, values[c]);
  return k;
}

// Test double for the record that folding works through: it reads constants straight from the
// instruction's sources, keeps the folded channels and counts the calls, so a test can see both
// what was folded and how often a change was reported.
struct LinkedView final : FoldView {
  IrFixture& f;
  IRInst* inst;
  std::array<std::optional<uint32_t>, 4> folded{};
  int reevaluated = 0, rewrites = 0, failures = 0, rulesRun = 0;
  bool pairWord = true;
  // What RunOpcodeRules answers. In these tests 1 asks for another round and 3 ends the rounds.
  int32_t rules = 3;
  std::optional<std::pair<uint32_t, ConstantPlace>> special;

  LinkedView(IrFixture& fixture, IRInst* i) : f(fixture), inst(i) {}
  IRInst* Instruction() override { return inst; }
  Compiler* GetCompiler() override { return f.c; }
  // Answers false and leaves bits alone when the index is past the sources or the component is not
  // a constant. Otherwise the abs modifier goes first and negation second, so -3 with both becomes
  // 3 and then -3 again.
  bool SourceConstant(uint32_t i, uint32_t c, uint32_t* bits) override {
    uint32_t v = 0;
    if (static_cast<int32_t>(i) > inst->NumSources() || !SourceConstAt(inst, i, c, &v)) return false;
    *bits = ApplyNegModifier(inst, i, ApplyAbsModifier(inst, i, v));
    return true;
  }
  void SetFoldedConstant(uint32_t c, bool known, uint32_t bits) override {
    folded[c] = known ? std::optional<uint32_t>(bits) : std::nullopt;
  }
  // The validator runs at each reported change, so a rewrite that reports before the IR is
  // consistent fails here.
  void Reevaluate() override {
    ++reevaluated;
    f.ExpectValidIr("after a rewrite");
  }
  ConstantPlace PlaceOf(uint32_t bits) override {
    if (special && special->first == bits) return special->second;
    ConstantPlace p;
    p.literal = true;
    return p;
  }
  bool FoldWritesWordPair() override { return pairWord; }
  void CountRewrite() override { ++rewrites; }
  void CountFoldFailure() override { ++failures; }
  int32_t RunOpcodeRules(KnownValue*) override {
    ++rulesRun;
    return rules;
  }
};

struct Fold : ::testing::Test, IrFixture {
  explicit Fold(bool held = false) : IrFixture({.graph = Graph::kBody, .literal = held ? HoldInConstant : nullptr}) {
    home = body;
  }
  // Bit 0 of a flag marks its channel as unknown, and folding clears it for the channels it
  // decides.
  KnownValue Unknown() const {
    KnownValue kv{};
    for (uint32_t c = 0; c < 4; ++c) {
      kv.values[c] = kUnknownValue;
      kv.flags[c] = 1;
    }
    return kv;
  }
};

TEST(FoldHelpers, ShiftsClampsAndPowersOfTwo) {
  EXPECT_EQ(OutputShiftFactor(-3), 0.125f);
  EXPECT_EQ(OutputShiftFactor(3), 8.0f);
  EXPECT_EQ(OutputShiftFactor(0), 1.0f);
  for (int32_t k = -3; k <= 3; ++k) {
    const uint32_t bits = F(OutputShiftFactor(k));
    EXPECT_TRUE(IsShiftableFloat(bits));
    EXPECT_EQ(PowerOfTwoExponent(bits), k);
  }
  int32_t k = 9;
  // 16 = 2^4 lies past the shifts of -3 to 3 tested above. The call refuses it and writes nothing,
  // so k still holds 9.
  EXPECT_FALSE(PowerOfTwoExponentExact(F(16.0f), &k));
  EXPECT_EQ(k, 9);
  EXPECT_FALSE(IsShiftableFloat(0x7fc00000u));
  EXPECT_FALSE(IsShiftableFloat(F(-2.0f)));
  // A value that is no power of two gives 0, the same answer as for 1.0f, so the result means
  // something only after IsShiftableFloat has accepted the bits.
  EXPECT_EQ(PowerOfTwoExponent(F(3.0f)), 0);
}

TEST(FoldHelpers, LitChannels) {
  // x = -1: (1, 0, 0, 1).
  const uint32_t x = F(-1.0f), y = F(0.5f), w = F(2.0f);
  EXPECT_EQ(FoldLitChannel(0, x, y, w), F(1.0f));
  EXPECT_EQ(FoldLitChannel(1, x, y, w), 0u);
  EXPECT_EQ(FoldLitChannel(2, x, y, w), 0u);
  EXPECT_EQ(FoldLitChannel(3, x, y, w), F(1.0f));
  // x > 0 and y = 0: z stays 0.
  EXPECT_EQ(FoldLitChannel(2, F(0.5f), 0, w), 0u);
  EXPECT_EQ(FoldLitChannel(1, F(0.5f), 0, w), F(0.5f));
  // z = y^w with w clamped to 128.
  EXPECT_EQ(FoldLitChannel(2, F(1.0f), F(0.25f), w), F(0.0625f));
  // 0.5 to the power 1000 would be 0 as a float, whereas 0.5 to the power 128 is 2^-128, a
  // subnormal that is still above 0.
  EXPECT_EQ(FoldLitChannel(2, F(1.0f), F(0.5f), F(1000.0f)), F(std::exp2(-128.0f)));
  // Channel y cannot be folded without x nor z without w, while channel w is the constant 1 and
  // needs no known source.
  EXPECT_FALSE(LitChannelFoldable(1, false, true, true));
  EXPECT_FALSE(LitChannelFoldable(2, true, true, false));
  EXPECT_TRUE(LitChannelFoldable(3, false, false, false));
}

TEST_F(Fold, LitWithNegativeXFolds) {
  IRInst* lit = Op(IrOp::IrLit, {Const({F(-1.0f), F(0.5f), F(0.0f), F(2.0f)})});
  LinkedView view(*this, lit);
  KnownValue kv = Unknown();
  bool clampChanged = true;
  // False means that no written channel was left unknown; the partly foldable cases below get
  // true.
  EXPECT_FALSE(FoldConstants(view, &kv, &clampChanged));
  EXPECT_FALSE(clampChanged);
  const uint32_t expect[4] = {F(1.0f), 0, 0, F(1.0f)};
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(kv.values[c], expect[c]) << c;
    EXPECT_EQ(kv.flags[c] & 1, 0) << c;
    EXPECT_EQ(view.folded[c], expect[c]) << c;
  }
  // Without a register that holds the vector the lit stays, its channels recorded.
  EXPECT_FALSE(FoldStep(view, &kv));
  EXPECT_EQ(lit->Opcode(), IrOp::IrLit);
  EXPECT_EQ(view.failures, 1);
}

// TEST_F builds its fixture without arguments, so the variant with the literal callback needs a
// type of its own.
struct FoldHeld : Fold {
  FoldHeld() : Fold(true) {}
};

TEST_F(FoldHeld, FoldedVectorBecomesAMoveOfTheRegisterHoldingIt) {
  IRInst* lit = Op(IrOp::IrLit, {Const({F(-1.0f), F(0.5f), F(0.0f), F(2.0f)})});
  LinkedView view(*this, lit);
  KnownValue kv = Unknown();
  ASSERT_TRUE(FoldStep(view, &kv));
  EXPECT_EQ(lit->Opcode(), IrOp::IrMovFloat);
  IRInst* held = lit->GetSourceInst(1);
  ASSERT_NE(held, nullptr);
  built.push_back(held);
  const uint32_t expect[4] = {F(1.0f), 0, 0, F(1.0f)};
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(LiteralAt(lit, 1, c), expect[c]) << c;
  EXPECT_EQ(view.reevaluated, 1);
}

TEST_F(Fold, AClampThatChangesNothingIsDropped) {
  // 0.25 + 0.5 = 0.75 already lies in [0, 1], so the clamp can go without changing the result.
  IRInst* add = Op(IrOp::IrAddFloat, {Const(F(0.25f)), Const(F(0.5f))});
  add->clamp = 1;
  LinkedView view(*this, add);
  KnownValue kv = Unknown();
  ASSERT_TRUE(FoldStep(view, &kv));
  EXPECT_EQ(add->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(add->clamp, 0);
  EXPECT_EQ(LiteralAt(add, 1, 0), F(0.75f));
  // Cleared clamp and the rewrite: two evaluations.
  EXPECT_EQ(view.reevaluated, 2);
}

TEST_F(Fold, MaterialisedMoveCarriesNeitherShiftNorClamp) {
  // (3 * 2) << 1 = 12, clamped to 1: the move reads the folded value as it is.
  struct Case {
    uint8_t clamp;
    int32_t shift;
    float expect;
  };
  // The other two cases are 6 * 0.25 = 1.5 and 6 * 0.125 = 0.75. A shift left on the move would be
  // applied a second time: the first case would then yield 24 instead of 12.
  for (const Case& k : {Case{0, 1, 12.0f}, Case{1, 1, 1.0f}, Case{0, -2, 1.5f}, Case{1, -3, 0.75f}}) {
    IRInst* mul = Op(IrOp::IrMulFloat, {Const(F(3.0f)), Const(F(2.0f))});
    mul->clamp = k.clamp;
    mul->outputShift = k.shift;
    LinkedView view(*this, mul);
    KnownValue kv = Unknown();
    ASSERT_TRUE(FoldStep(view, &kv)) << k.shift;
    EXPECT_EQ(mul->Opcode(), IrOp::IrMovFloat);
    EXPECT_EQ(LiteralAt(mul, 1, 0), F(k.expect)) << k.shift;
    EXPECT_EQ(mul->outputShift, 0);
    EXPECT_EQ(mul->clamp, 0);
  }
}

TEST_F(Fold, DerivedConstantKeepsItsOwnShiftAndNegation) {
  IRInst* mul = Op(IrOp::IrMulFloat, {Const(F(-3.0f)), Const(F(2.0f))});
  mul->outputShift = 2;  // -24
  LinkedView view(*this, mul);
  // -24 is described as the base 3, negated and multiplied by 2^3. The move therefore reads the
  // literal 3 with a negation and takes the shift 3 in place of the multiply's own 2: -3 * 8 =
  // -24.
  ConstantPlace derived;
  derived.derived = true;
  derived.base = F(3.0f);
  derived.negated = true;
  derived.shifted = true;
  derived.shift = 3;
  view.special = {{F(-24.0f), derived}};
  KnownValue kv = Unknown();
  ASSERT_TRUE(FoldStep(view, &kv));
  EXPECT_EQ(LiteralAt(mul, 1, 0), F(3.0f));
  EXPECT_TRUE(mul->GetOperandNeg(1));
  EXPECT_EQ(mul->outputShift, 3);
  EXPECT_EQ(mul->clamp, 0);
}

TEST_F(Fold, ConstantHeldByAnInstructionIsMovedFromIt) {
  IRInst* holder = Value();
  holder->SetOperandSwizzle(0, kWriteAll);
  IRInst* add = Op(IrOp::IrAddFloat, {Const(F(1.0f)), Const(F(1.0f))});
  add->clamp = 1;  // clamps 2 to 1: the value already includes it
  LinkedView view(*this, add);
  ConstantPlace place;
  place.holder = holder;
  place.channel = 2;
  // The place is looked up by the final value, after the clamp, hence the entry for 1 and not for
  // 2.
  view.special = {{F(1.0f), place}};
  KnownValue kv = Unknown();
  ASSERT_TRUE(FoldStep(view, &kv));
  EXPECT_EQ(add->GetSourceInst(1), holder);
  EXPECT_EQ(add->GetOperandSwizzle(1), 0x02020202u);
  EXPECT_EQ(add->clamp, 0);
  // A constant that sits nowhere is not materialised.
  IRInst* other = Op(IrOp::IrAddFloat, {Const(F(2.0f)), Const(F(2.0f))});
  LinkedView nowhere(*this, other);
  nowhere.special = {{F(4.0f), ConstantPlace{}}};
  KnownValue kv2 = Unknown();
  EXPECT_FALSE(FoldStep(nowhere, &kv2));
  EXPECT_EQ(other->Opcode(), IrOp::IrAddFloat);
}

TEST_F(Fold, PartlyFoldableInstructionOnlyRecordsItsKnownChannels) {
  // Channel x adds constants, channel y reads an unknown value.
  IRInst* partly = New(IrOp::IrLoadConst);
  SetConstComponent(partly, 0, kValueFloat, F(1.0f));
  IRInst* add = Op(IrOp::IrAddFloat, {partly, Const(F(2.0f))});
  // A mask byte of 0 means the channel is written and 1 that it is not, with the lowest byte for
  // x.
  add->SetOperandSwizzle(0, 0x01010000);  // x and y
  const auto before = Snapshot();
  LinkedView view(*this, add);
  KnownValue kv = Unknown();
  bool clampChanged = false;
  // Channel x is 1 + 2 = 3, while y reads a component that was not set, so the fold is partial and
  // the answer true. FoldStep then leaves the IR as it was, which the snapshot proves.
  EXPECT_TRUE(FoldConstants(view, &kv, &clampChanged));
  EXPECT_FALSE(FoldStep(view, &kv));
  EXPECT_TRUE(before == Snapshot());
  EXPECT_EQ(view.folded[0], F(3.0f));
  EXPECT_FALSE(view.folded[1].has_value());
  EXPECT_EQ(kv.flags[1] & 1, 1);
}

TEST_F(Fold, SixtyFourBitFoldsWriteAPairOrTheSecondWord) {
  Caps(IrOp::IrMov64, 0);
  const uint64_t bits = 0x400921fb54442d18ull;  // pi
  const auto lo = static_cast<uint32_t>(bits), hi = static_cast<uint32_t>(bits >> 32);
  for (uint32_t word4 : {10u, 11u}) {
    c->chip->capTable[IrOp::IrMov64].words[4] = word4;
    IRInst* mov = Op(IrOp::IrMov64, {Const({lo, hi, 0, 0})});
    mov->SetOperandSwizzle(0, 0x01010000);
    LinkedView view(*this, mov);
    // With this answer false, the choice rests on capability word 4: 10 writes lo and hi to x and
    // y, 11 writes hi to x and leaves y unknown.
    view.pairWord = false;
    KnownValue kv = Unknown();
    bool clampChanged = false;
    FoldConstants(view, &kv, &clampChanged);
    EXPECT_EQ(kv.values[0], word4 == 10 ? lo : hi) << word4;
    if (word4 == 10) { EXPECT_EQ(kv.values[1], hi); }
    else EXPECT_EQ(kv.flags[1] & 1, 1);
  }
  // A source without constants in x and y folds nothing.
  c->chip->capTable[IrOp::IrMov64].words[4] = 10;
  IRInst* mov = Op(IrOp::IrMov64, {Value()});
  LinkedView view(*this, mov);
  KnownValue kv = Unknown();
  bool clampChanged = false;
  EXPECT_TRUE(FoldConstants(view, &kv, &clampChanged));
}

TEST_F(Fold, DotProductsFoldIntoEveryChannel) {
  Caps(IrOp::IrDot3, (1u << 7) | (1u << 8));
  IRInst* dot = Op(IrOp::IrDot3, {Const({F(1.0f), F(2.0f), F(3.0f)}), Const({F(4.0f), F(5.0f), F(6.0f)})});
  dot->SetOperandSwizzle(0, kWriteX);
  // 1 * 4 + 2 * 5 + 3 * 6 = 32, halved by the shift to 16. The mask covers x alone, yet all four
  // channels receive the value.
  dot->outputShift = -1;
  LinkedView view(*this, dot);
  KnownValue kv = Unknown();
  bool clampChanged = false;
  EXPECT_FALSE(FoldConstants(view, &kv, &clampChanged));
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(kv.values[c], F(16.0f)) << c;
}

TEST_F(Fold, FoldedInstructionBeforeAProjectionKeepsItsForm) {
  IRInst* add = Op(IrOp::IrAddFloat, {Const(F(1.0f)), Const(F(2.0f))});
  // Placed right after the add. FoldStep then declines the rewrite, though the folded channel is
  // still recorded.
  New(IrOp::IrProjection);
  LinkedView view(*this, add);
  KnownValue kv = Unknown();
  EXPECT_FALSE(FoldStep(view, &kv));
  EXPECT_EQ(add->Opcode(), IrOp::IrAddFloat);
  EXPECT_EQ(view.folded[0], F(3.0f));
  // Moves are never rewritten, whatever their sources.
  IRInst* mv = Op(IrOp::IrMovFloat, {Const(F(2.0f))});
  LinkedView moveView(*this, mv);
  EXPECT_FALSE(FoldStep(moveView, &kv));
  EXPECT_EQ(moveView.folded[0], F(2.0f));
}

TEST_F(Fold, InstructionWritingNothingIsNotSimplified) {
  IRInst* add = Op(IrOp::IrAddFloat, {Const(F(1.0f)), Const(F(1.0f))});
  add->SetOperandSwizzle(0, kWriteNone);
  LinkedView view(*this, add);
  EXPECT_FALSE(SimplifyRound(view));
  EXPECT_EQ(add->Opcode(), IrOp::IrAddFloat);
  KnownValue kv = Unknown();
  bool clampChanged = false;
  EXPECT_TRUE(FoldConstants(view, &kv, &clampChanged));
}

TEST_F(Fold, RoundsStopAfterSixteen) {
  IRInst* v = Value();
  // Neither source is constant, so the rounds get past folding and reach the opcode rules.
  IRInst* mul = Op(IrOp::IrMulFloat, {v, v});
  LinkedView view(*this, mul);
  view.rules = 1;  // every round asks for another
  EXPECT_EQ(SimplifyRounds(view), 16u);
  EXPECT_EQ(view.rulesRun, 16);
  view.rules = 3;
  EXPECT_EQ(SimplifyRounds(view), 1u);
}

TEST_F(Fold, RoundFoldsAndStops) {
  IRInst* add = Op(IrOp::IrMulFloat, {Const(F(2.0f)), Const(F(4.0f))});
  LinkedView view(*this, add);
  // False asks for no further round. The fold finished this one, so the opcode rules were not run.
  EXPECT_FALSE(SimplifyRound(view));
  EXPECT_EQ(add->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(view.rulesRun, 0);
}

TEST_F(Fold, RewriteModeSplitsOffTheKnownChannel) {
  // Register form: the split needs no links.
  Option(sc::Option::SplitIntoScalar);
  cfg->flags[0] &= ~kCfgLinkedMode;
  IRInst* partly = New(IrOp::IrLoadConst);
  SetConstComponent(partly, 0, kValueFloat, F(1.0f));
  IRInst* add = Op(IrOp::IrAddFloat, {partly, Const(F(2.0f))});
  add->SetOperandSwizzle(0, 0x01010000);
  LinkedView view(*this, add);
  KnownValue kv = Unknown();
  // The same add as in the partly foldable test, but now it is split: the add itself becomes a
  // move of the known x, 1 + 2 = 3, and a clone after it computes y.
  ASSERT_TRUE(FoldStep(view, &kv));
  EXPECT_EQ(add->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(add->GetWriteMask(), kWriteX);
  EXPECT_EQ(view.rewrites, 1);
  auto* clone = static_cast<IRInst*>(add->next);
  ASSERT_NE(clone, nullptr);
  built.push_back(clone);
  EXPECT_EQ(clone->Opcode(), IrOp::IrAddFloat);
  EXPECT_EQ(clone->GetWriteMask(), kWriteY);
  // The clone writes y alone and takes the remaining channels from an earlier value, read as its
  // last source.
  EXPECT_TRUE(clone->flags[0] & kInstPredicateLast);
}

}  // namespace
}  // namespace orv::sc
