// The option-7 step folds through the evaluation half on its own record: an
// instruction whose sources are all constants becomes, in linked form, a
// move of the definition holding the folded value (clamp and shift already
// applied, so the move has neither); otherwise it stays and its channels
// publish the folded constants.
#include <gtest/gtest.h>

#include "sc/core/regs/literals.h"
#include "sc/opt/vn/record_folding.h"
#include "sc/opt/vn/tests/vn_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(VnRecordFolding, ConstantSourcesFoldIntoAMoveOfTheDefinitionHoldingTheValue) {
  struct Case {
    const char* name;
    uint32_t opcode;
    float a, b;
    bool clamp = false;
    bool option7 = true;
    bool linked = true;
    bool input = false;  // source 2 reads a load instead of b
    float folded = 0;    // the published value, when folded
    bool moved = true;
  };
  const Case cases[] = {
      {"a sum some definition holds", IrOp::IrAddFloat, 2, 3, false, true, true, false, 5},
      {"a clamp that changes nothing", IrOp::IrAddFloat, 0.25f, 0.5f, true, true, true, false, 0.75f},
      {"a clamp that changes the sum", IrOp::IrAddFloat, 0.75f, 0.5f, true, true, true, false, 1},
      {"a product nobody holds", IrOp::IrMulFloat, 2, 3, false, true, true, false, 6, false},
      {"register form: no holder is sure", IrOp::IrAddFloat, 2, 3, false, true, false, false, 5, false},
      {"a load", IrOp::IrAddFloat, 2, 3, false, true, true, true, 0, false},
      {"option 7 off", IrOp::IrAddFloat, 2, 3, false, false, true, false, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VnFixture f(k.linked);
    f.Option7(k.option7);
    std::vector<std::pair<float, IRInst*>> held;
    for (float v : {k.a, k.b, 5.0f, 0.75f, 1.0f}) {
      bool known = false;
      for (auto& h : held) known = known || h.first == v;
      if (!known) held.emplace_back(v, f.Literal({F(v)}));
    }
    IRInst* load = f.build.Create(IrOp::IrLoad, {});
    IRInst* second = k.input ? load : held[1].second;
    IRInst* inst = f.build.Create(k.opcode, {held[0].second, second});
    inst->clamp = k.clamp ? 1 : 0;
    IRInst* user = f.build.Create(IrOp::IrAddFloat, {inst, load});
    f.Walk();
    EXPECT_TRUE(f.Alive(inst));
    EXPECT_EQ(user->GetSourceInst(1), inst);
    if (k.moved) {
      IRInst* holder = nullptr;
      for (auto& [v, def] : held)
        if (v == k.folded) holder = def;
      EXPECT_EQ(inst->Opcode(), IrOp::IrMovFloat);
      EXPECT_EQ(inst->GetSourceInst(1), holder);
      EXPECT_EQ(inst->GetOperandSwizzle(1), PackChannels(0, 0, 0, 0));
      EXPECT_EQ(inst->clamp, 0);
      EXPECT_EQ(inst->outputShift, 0);
    } else {
      EXPECT_EQ(inst->Opcode(), k.opcode);
      EXPECT_EQ(inst->clamp, k.clamp ? 1 : 0);
    }
    const bool folded = k.option7 && !k.input;
    EXPECT_EQ(f.Vn(inst, 0) == f.ConstVn(F(k.folded)), folded);
    f.ExpectValidUseCounts();
  }
}

// A value the chip writes inline is never read from where it sits: the fold
// makes a move of a literal of it, though a dominating definition holds it
// (which a constant the chip does not inline still gets).
TEST(VnRecordFolding, AChipInlineConstantFoldsIntoALiteralNotAHolder) {
  for (const bool inlined : {false, true}) {
    SCOPED_TRACE(inlined ? "1.0 inline" : "1.0 plain");
    VnFixture f(true);
    f.Option7(true);
    if (inlined) f.Chip().config.inlineConstants = [](Compiler* c) { ChipInlineConstant(F(1.0f), c); };
    f.Reinstall();
    IRInst* a = f.Literal({F(0.25f)});
    IRInst* b = f.Literal({F(0.75f)});
    IRInst* holder = f.Literal({F(1.0f)});
    IRInst* load = f.build.Create(IrOp::IrLoad, {});
    IRInst* sum = f.build.Create(IrOp::IrAddFloat, {a, b});
    IRInst* user = f.build.Create(IrOp::IrAddFloat, {sum, load});
    f.Walk();
    ASSERT_EQ(sum->Opcode(), IrOp::IrMovFloat);
    EXPECT_EQ(user->GetSourceInst(1), sum);
    EXPECT_EQ(f.Vn(sum, 0), f.ConstVn(F(1.0f)));
    IRInst* read = sum->GetSourceInst(1);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read == holder, !inlined);
    EXPECT_TRUE(IsConstDef(read));
    EXPECT_EQ(f.S().ConstantValueNumber(F(1.0f))->defInst, inlined ? nullptr : holder);
    f.ExpectValidUseCounts();
  }
}

// As the chip models answer: a literal definition of the four values, made
// in the entry block when none holds them yet.
IRInst* LiteralOfValues(CFG* cfg, const uint32_t* values, uint32_t swizzle) {
  const LiteralFloat4 record(std::bit_cast<float>(values[0]), std::bit_cast<float>(values[1]),
                             std::bit_cast<float>(values[2]), std::bit_cast<float>(values[3]));
  return FindOrCreateLiteralConst(cfg, record, swizzle);
}

// A sum folded to four different constants becomes a move of a literal the
// chip makes after the walk passed the entry block: the move must still
// publish the four constants, so that a product of it stays four values and
// what reads its channels one by one is not taken for one expression.
TEST(VnRecordFolding, AMoveOfANewLiteralKeepsItsChannelsApart) {
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "linked" : "register form");
    VnFixture f(linked);
    f.Option7(true);
    auto& chip = static_cast<TestChip&>(*f.c->chip);
    chip.config.literal = LiteralOfValues;
    chip.config.floatLiterals = true;
    for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrExp}) f.CapBits(op, kCapPure);
    const float sums[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    IRInst* a = f.Literal({F(1), F(2), F(3), F(4)});
    IRInst* b = f.Literal({F(0.5f), F(0.5f), F(0.5f), F(0.5f)});
    IRInst* load = f.build.Create(IrOp::IrLoad, {});
    IRInst* sum = f.build.Create(IrOp::IrAddFloat, {a, b});
    IRInst* product = f.build.Create(IrOp::IrMulFloat, {sum, load});
    f.build.LinkSource(product, 2, load, PackChannels(0, 0, 0, 0));
    IRInst* readers[4];
    for (uint32_t ch = 0; ch < 4; ++ch) {
      readers[ch] = f.build.Create(IrOp::IrExp, {product});
      f.build.LinkSource(readers[ch], 1, product, PackChannels(ch, ch, ch, ch));
    }
    f.Walk();
    ASSERT_EQ(sum->Opcode(), IrOp::IrMovFloat);
    for (uint32_t ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(f.Vn(sum, ch), f.ConstVn(F(sums[ch]))) << ch;
      EXPECT_TRUE(f.Alive(readers[ch])) << ch;
      for (uint32_t other = 0; other < ch; ++other) {
        EXPECT_NE(f.Vn(product, ch), f.Vn(product, other)) << ch << " " << other;
        EXPECT_NE(f.Vn(readers[ch], 0), f.Vn(readers[other], 0)) << ch << " " << other;
      }
    }
    if (linked) f.ExpectValidUseCounts();
  }
}

}  // namespace
}  // namespace orv::sc::testing
