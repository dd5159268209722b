// Operands that read a constant register: the literal of the values the
// constant's definition knows, else a link to the definition or its register.
#include <gtest/gtest.h>

#include <bit>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/const_sources.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

uint32_t F(float x) { return std::bit_cast<uint32_t>(x); }

// The definition of constant register C[3] with channels x and y known.
IRInst* KnownConstant(CfgFixture& f) {
  IRInst* def = FindOrCreateConstDef(f.cfg->regTable, 2, 3);
  SetConstComponent(def, 0, kValueFloat, F(1.5f));
  SetConstComponent(def, 1, kValueFloat, F(-2.0f));
  return def;
}

TEST(CbLoadOperand, KnownChannelsBecomeALiteral) {
  CfgFixture f;
  f.cfg->flags[0] |= kCfgLinkedMode;
  IRInst* def = KnownConstant(f);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->SetOperandSwizzle(2, 0x04000104);  // positions y, z read y, x
  SetupCbLoadOperand(inst, 2, 2, 3, f.c);
  ASSERT_NE(inst->GetSourceInst(2), nullptr);
  EXPECT_NE(inst->GetSourceInst(2), def);
  const uint8_t skip[4] = {1, 0, 0, 1};
  LiteralFloat4 read(0, 0, 0, 0);
  ASSERT_TRUE(GetSourceConstComponents(inst, 2, skip, false, &read, false));
  EXPECT_EQ(read.values[1], -2.0f);
  EXPECT_EQ(read.values[2], 1.5f);
}

TEST(CbLoadOperand, UnknownChannelLinksTheDefinition) {
  CfgFixture f;
  f.cfg->flags[0] |= kCfgLinkedMode;
  IRInst* def = KnownConstant(f);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->SetOperandSwizzle(1, 0x02020202);  // channel z is not known
  const int32_t uses = def->UseCount(f.cfg);
  SetupCbLoadOperand(inst, 1, 2, 3, f.c);
  EXPECT_EQ(inst->GetSourceInst(1), def);
  EXPECT_EQ(def->UseCount(f.cfg), uses + 1);
  EXPECT_EQ(inst->GetOperandSwizzle(1), 0x02020202u);
  // Operands past the fixed ones grow first.
  SetupCbLoadOperand(inst, 7, 2, 3, f.c);
  EXPECT_EQ(inst->GetSourceInst(7), def);
}

TEST(CbLoadOperand, UnlinkedOperandTakesTheRegister) {
  CfgFixture f;
  IRInst* def = FindOrCreateConstDef(f.cfg->regTable, 2, 5);
  VRegInfo* t = VregFindOrCreate(f.c, 0, 1, 0);
  IRInst* inst = NewIRInst2(IrOp::IrAddFloat, f.c, t, kWriteAll, t, kIdentitySwizzle, t, kIdentitySwizzle);
  SetupCbLoadOperand(inst, 1, 2, 5, f.c);
  EXPECT_EQ(inst->GetSourceInst(1), nullptr);
  EXPECT_EQ(inst->GetOperandReg(1), def->GetOperandReg(0));
  EXPECT_EQ(inst->GetOperand(1)->kind, 2u);
  EXPECT_EQ(inst->GetOperandNum(1), 5);
  // The result is never set up this way.
  SetupCbLoadOperand(inst, 0, 2, 5, f.c);
  EXPECT_EQ(inst->GetOperandReg(0), t);
}

}  // namespace
}  // namespace orv::sc
