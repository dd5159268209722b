// Folding of instructions whose sources are all constants.

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::F;
using ir_test::LiteralAt;
using rewrite_test::LiteralFixture;

// Every source is a constant, so FoldAll works out the result at once and turns the instruction
// into a move of a literal. The cases cover the source modifiers, the write mask and the sign of
// zero.
TEST(FoldAll, ConstantAddsMultipliesAndTruncationsBecomeLiteralMoves) {
  struct Case {
    uint32_t opcode;
    std::initializer_list<uint32_t> a, b;
    uint32_t modifiersB;
    uint32_t mask;
    // Compared as bit patterns, so -0.0 and 0.0 differ. Only written channels are checked: mask
    // 0x01000101 writes channel 2 alone (a zero byte means written), where 10 - 3 gives 7.
    std::array<float, 4> expect;
  };
  const Case cases[] = {
      {IrOp::IrAddFloat, {F(1.0f), F(2.0f)}, {F(3.0f)}, 0, kWriteAll, {4.0f, 5.0f, 5.0f, 5.0f}},
      {IrOp::IrMulFloat, {F(2.0f)}, {F(-3.0f)}, kModAbs, kWriteAll, {6.0f, 6.0f, 6.0f, 6.0f}},
      {IrOp::IrAddFloat, {F(1.0f), F(2.0f), F(10.0f)}, {F(3.0f)}, kModNegate, 0x01000101, {7.0f, 7.0f, 7.0f, 7.0f}},
      {IrOp::IrTruncFloat, {F(-0.5f), F(2.7f), F(-2.7f), F(-0.0f)}, {}, 0, kWriteAll, {-0.0f, 2.0f, -2.0f, -0.0f}},
      // Modifiers on source 1 are folded in too and do not stay on the literal.
      {IrOp::IrMulFloat, {F(-1.0f)}, {F(2.0f)}, kModNegate, kWriteAll, {2.0f, 2.0f, 2.0f, 2.0f}},
      {IrOp::IrTruncFloat, {F(2.7f)}, {}, kModNegate, kWriteAll, {-2.0f, -2.0f, -2.0f, -2.0f}},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* inst = k.opcode == IrOp::IrTruncFloat ? f.Op(IrOp::IrTruncFloat, {f.Const(k.a)})
                                                  : f.Op(k.opcode, {f.Const(k.a), f.Const(k.b)});
    // The last cases put the modifiers on source 1.
    const bool onFirst = &k >= &cases[4];
    inst->GetOperand(onFirst ? 1 : 2)->modifiers = k.opcode == IrOp::IrTruncFloat && !onFirst ? 0 : k.modifiersB;
    inst->SetOperandSwizzle(0, k.mask);
    // Fetched before the fold, because afterwards source 1 is the literal and the old constant
    // could no longer be reached to check its uses.
    IRInst* a = inst->GetSourceInst(1);
    EXPECT_TRUE(inst->info->FoldAll(inst, f.c));
    EXPECT_EQ(inst->Opcode(), IrOp::IrMovFloat);
    for (uint32_t c = 0; c < 4; ++c) {
      if (IsWrittenChannel(inst, c)) {
        EXPECT_EQ(LiteralAt(inst, 1, c), F(k.expect[c])) << c;
      }
    }
    // A negate left on the literal would apply twice: -(-1) * 2 is already stored as 2.0 and would
    // read back as -2.0.
    EXPECT_EQ(inst->GetOperand(1)->modifiers & 3u, 0u);
    EXPECT_EQ(f.Uses(a), 0);
  }
  LiteralFixture f;
  IRInst* notConstant = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))});
  EXPECT_FALSE(notConstant->info->FoldAll(notConstant, f.c));
  IRInst* partlyKnown = f.New(IrOp::IrLoadConst);
  // Only component 2 is known, while the identity swizzle below reads all four, so no complete
  // literal can be formed.
  SetConstComponent(partlyKnown, 0, 2, F(1.0f));
  IRInst* add = f.Op(IrOp::IrAddFloat, {partlyKnown, f.Const(F(1.0f))});
  add->SetOperandSwizzle(1, 0x03020100);
  EXPECT_FALSE(add->info->FoldAll(add, f.c));
  IRInst* smi = f.Const(F(1.0f));
  smi->ops[0].kind = 64;
  IRInst* fromSmi = f.Op(IrOp::IrMulFloat, {smi, f.Const(F(1.0f))});
  EXPECT_FALSE(fromSmi->info->FoldAll(fromSmi, f.c));
  // Both sources are constant here too, but FoldAll refuses the integer add.
  IRInst* other = f.Op(IrOp::IrAddInt, {f.Const(1), f.Const(2)});
  EXPECT_FALSE(other->info->FoldAll(other, f.c));
}

}  // namespace
}  // namespace orv::sc
