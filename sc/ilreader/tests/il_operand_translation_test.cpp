// IL operands translated by descriptor: destinations with partial masks and
// one-channel opcodes, float-constant sources moved or bound directly.
#include "sc/ilreader/il_operand_translation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kRegKindR = 0;

// A reciprocal whose result is one channel, as on chips with a scalar unit.
uint32_t OneChannelOpcode(IlBuildFixture& f) {
  f.c->chip->flagWord |= kChipFlagOpcodeCapBit2;
  OpcodeCapRow* rows = f.c->chip->GetOpcodeCapTable();
  if (rows) rows[IrOp::IrRecipIEEE].words[0] |= 1u << 2;
  EXPECT_TRUE(OpcodeCapBit2(f.c, IrOp::IrRecipIEEE));
  return IrOp::IrRecipIEEE;
}

void ExpectOperand(const IRInst* inst, uint32_t i, int32_t number, uint32_t kind, uint32_t swizzle) {
  EXPECT_EQ(inst->ops[i].number, number) << i;
  EXPECT_EQ(inst->ops[i].kind, kind) << i;
  EXPECT_EQ(inst->GetOperandSwizzle(i), swizzle) << i;
}

TEST(IlOperandTranslation, FloatConstantSourceMovedOrBoundDirectly) {
  IlBuildFixture f;
  OneInstruction one(f, "mov r0, c3.yxzw_neg(rgba)");
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  const uint32_t kindC = RegKindForILType(f.c, 1);

  // Bound directly: the IL modifiers land on the operand.
  IRInst* direct = NewIRInst(IrOp::IrMovFloat, f.c);
  ASSERT_EQ(f.Armed([&] { TranslateOperand(state, *one.reader, 5, true, direct, 1, kIdentitySwizzle, false, f.body); }), 0);
  ExpectOperand(direct, 1, 3, kindC, 0x03020001);
  EXPECT_TRUE(direct->GetOperandNeg(1));
  EXPECT_EQ(f.body->FirstInst(), nullptr);

  // Through a temporary: the move carries the modifiers, the operand reads
  // the temporary with the caller's swizzle, and the IL source now names it.
  IRInst* moved = NewIRInst(IrOp::IrMovFloat, f.c);
  ASSERT_EQ(f.Armed([&] { TranslateOperand(state, *one.reader, 6, true, moved, 1, 0x00000000, false, f.body); }), 0);
  ExpectOperand(moved, 1, -1, kRegKindR, 0x00000000);
  EXPECT_FALSE(moved->GetOperandNeg(1));
  IRInst* load = f.body->FirstInst();
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(load->ops[0].number, -1);
  EXPECT_TRUE(load->flags[0] & kInstFirstTempDef);
  ExpectOperand(load, 1, 3, kindC, 0x03020001);
  EXPECT_TRUE(load->GetOperandNeg(1));
  const uint32_t* rewritten = one.reader->SourceGroup(0);
  EXPECT_EQ(rewritten[0] >> 16 & 0x3F, 4u);
  EXPECT_EQ(ILRegisterNumber(rewritten[0], nullptr), -1);
  f.ExpectValid();
}

TEST(IlOperandTranslation, PartialDestinations) {
  IlBuildFixture f;
  OneInstruction one(f, "mov r2.xy, r1");
  const uint32_t kindR = RegKindForILType(f.c, 4);
  const uint32_t oneChannel = OneChannelOpcode(f);
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  const uint32_t kXY = 0x01010000;

  // Descriptor 0 writes partial masks directly; a one-channel opcode keeps y
  // and a move spreads it over x and y.
  IRInst* single = NewIRInst(oneChannel, f.c);
  TranslatedOperand out;
  ASSERT_EQ(f.Armed([&] { out = TranslateOperand(state, *one.reader, 0, false, single, 0, 0, false, f.body); }), 0);
  ExpectOperand(single, 0, 2, kindR, kWriteY);
  ASSERT_NE(out.first, nullptr);
  EXPECT_EQ(out.second, nullptr);
  ExpectOperand(out.first, 0, 2, kindR, kXY);
  ExpectOperand(out.first, 1, 2, kindR, 0x01010101);

  // Descriptor 4: the instruction writes a temporary whole, a masked move the register.
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, f.c);
  ASSERT_EQ(f.Armed([&] { out = TranslateOperand(state, *one.reader, 4, false, mov, 0, 0, false, f.body); }), 0);
  ExpectOperand(mov, 0, -1, kRegKindR, kWriteAll);
  ExpectOperand(out.first, 0, 2, kindR, kXY);
  ExpectOperand(out.first, 1, -1, kRegKindR, kIdentitySwizzle);
  EXPECT_EQ(out.second, nullptr);

  // Both: the redirect move first (it fills y), then the spreading move.
  IRInst* both = NewIRInst(oneChannel, f.c);
  ASSERT_EQ(f.Armed([&] { out = TranslateOperand(state, *one.reader, 4, false, both, 0, 0, false, f.body); }), 0);
  ExpectOperand(both, 0, -2, kRegKindR, kWriteAll);
  ASSERT_NE(out.first, nullptr);
  ASSERT_NE(out.second, nullptr);
  ExpectOperand(out.first, 0, 2, kindR, kWriteY);
  ExpectOperand(out.first, 1, -2, kRegKindR, kIdentitySwizzle);
  ExpectOperand(out.second, 0, 2, kindR, kXY);
  ExpectOperand(out.second, 1, 2, kindR, 0x01010101);
}

TEST(IlOperandTranslation, MissingGroupsAndDescriptorsFail) {
  IlBuildFixture f;
  OneInstruction one(f, "mov r2, r1");
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  f.cfg->ilPosition = 9;
  IRInst* inst = NewIRInst(IrOp::IrMovFloat, f.c);
  for (uint32_t descriptor : {10u, 14u, 19u, 1000u}) {
    f.c->failureValue = 0;
    EXPECT_EQ(f.Armed([&] { TranslateOperand(state, *one.reader, descriptor, true, inst, 1, 0, false, f.body); }),
              kStatusInternal)
        << descriptor;
    EXPECT_EQ(f.c->failureValue, 9u) << descriptor;
  }
  // The destination read as a source names the same register.
  ASSERT_EQ(f.Armed([&] { TranslateOperand(state, *one.reader, 0, true, inst, 1, kIdentitySwizzle, false, f.body); }), 0);
  ExpectOperand(inst, 1, 2, RegKindForILType(f.c, 4), kIdentitySwizzle);
}

}  // namespace
}  // namespace orv::sc::testing
