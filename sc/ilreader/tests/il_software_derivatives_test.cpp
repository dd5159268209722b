// Derivatives through the local data share, and list appends.
#include "sc/ilreader/il_software_derivatives.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

struct DerivativeFixture : IlBuildFixture {
  IrBuilder build{c};
  DerivativeFixture() {
    SetOption(c, Option::SwGradient);
    cfg->stage = 1;
    static_cast<TestChip*>(c->chip)->config.scratchLimit = 1024;
    build.SetInsertPoint(body);
  }
  VRegInfo* R(int32_t n) { return VregFindOrCreate(c, 0, n, 0); }
  std::vector<uint32_t> Opcodes() const {
    std::vector<uint32_t> out;
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i)) out.push_back(i->Opcode());
    return out;
  }
};

TEST(IlSoftwareDerivatives, CoarseDsyBecomesLaneArithmeticGradientsAndMoves) {
  DerivativeFixture f;
  f.cfg->ldsBytesUsed = 20;
  IRInst* d = f.build.Create(IrDsy, f.R(1), kWriteAll, {{f.R(0), 0x00010203}});
  d->clamp = 1;
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  const std::vector<uint32_t> expected = {IrMbcnt64, IrLshlInt, IrAddInt, IrAndInt, IrAddInt,
                                          IrSwGradient, IrSwGradient, IrSwGradient, IrSwGradient,
                                          IrMovFloat, IrMovFloat, IrMovFloat, IrMovFloat};
  EXPECT_EQ(f.Opcodes(), expected);
  EXPECT_EQ(f.cfg->derivativeAreaOffset, 32);
  EXPECT_EQ(f.cfg->ldsBytesUsed, 32 + kDerivativeAreaBytes);
  // Each gradient reads its channel of the source; each move writes one channel.
  IRInst* i = f.body->FirstInst();
  for (int k = 0; k < 5; ++k) i = f.body->NextInst(i);
  for (uint32_t k = 0; k < 4; ++k, i = f.body->NextInst(i)) {
    EXPECT_EQ(i->GetOperandReg(1), f.R(0));
    EXPECT_EQ(i->GetOperandSwizzle(1), (3 - k) * 0x01010101u) << k;
  }
  for (uint32_t k = 0; k < 4; ++k, i = f.body->NextInst(i)) {
    EXPECT_EQ(i->GetOperandReg(0), f.R(1));
    EXPECT_EQ(i->GetWriteMask(), kWriteNone & ~(0xFFu << (8 * k))) << k;
    EXPECT_EQ(i->clamp, 1);
  }
  f.ExpectValid();

  // A second derivative shares the area.
  f.build.Create(IrDsx, f.R(2), kWriteX, {{f.R(0), kIdentitySwizzle}});
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  EXPECT_EQ(f.cfg->derivativeAreaOffset, 32);
  EXPECT_EQ(f.cfg->ldsBytesUsed, 32 + kDerivativeAreaBytes);
  EXPECT_EQ(f.Opcodes().size(), expected.size() + 7);
  f.ExpectValid();
}

TEST(IlSoftwareDerivatives, NothingWhenTheChipComputesThemAndFailurePastScratch) {
  DerivativeFixture f;
  f.build.Create(IrDsx, f.R(1), kWriteAll, {{f.R(0), kIdentitySwizzle}});
  SetOption(f.c, Option::SwGradient, false);
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  EXPECT_EQ(f.Opcodes(), std::vector<uint32_t>{IrDsx});
  SetOption(f.c, Option::SwGradient);
  f.c->chip->flagWord |= 0x200000;
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  EXPECT_EQ(f.Opcodes(), std::vector<uint32_t>{IrDsx});
  f.c->chip->flagWord &= ~0x200000u;

  static_cast<TestChip*>(f.c->chip)->config.scratchLimit = 63;  // 252 bytes
  f.c->failureValue = 0;
  EXPECT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), kStatusScratchLimit);
  EXPECT_EQ(f.c->failureValue, 0xFFFFFFFFu);
}

TEST(IlSoftwareDerivatives, AppendInstListKeepsOrderAndMarksTemporaries) {
  IlBuildFixture f;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  DList list;
  std::vector<IRInst*> made;
  for (int32_t n : {-1, -1, 4}) {
    IRInst* inst = NewIRInst(IrMovFloat, f.c);
    inst->ops[0].kind = 0;
    inst->ops[0].number = n;
    inst->ops[1].kind = 0;
    inst->ops[1].number = 5;
    list.PushBack(inst);
    made.push_back(inst);
  }
  AppendInstList(state, list, f.body);
  EXPECT_TRUE(list.IsEmpty());
  std::vector<IRInst*> placed;
  for (IRInst* i = f.body->FirstInst(); i; i = f.body->NextInst(i)) placed.push_back(i);
  EXPECT_EQ(placed, made);
  EXPECT_TRUE(made[0]->flags[0] & kInstFirstTempDef);
  EXPECT_FALSE(made[1]->flags[0] & kInstFirstTempDef);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
