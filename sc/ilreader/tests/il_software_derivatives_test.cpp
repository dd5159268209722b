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

// Fixture with the software-gradient option on, so that EmulateDerivatives has work to do, and a
// scratch limit of 1024 dwords, large enough for the derivative area. Instructions made through
// `build` go into `body`, the block that Opcodes lists in order.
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
  // 20 bytes in use is deliberately uneven: the area is expected at 32, not directly at 20, and
  // the new total counts from that aligned start.
  f.cfg->ldsBytesUsed = 20;
  // The swizzle holds one byte per channel, x lowest, so 0x00010203 reads the source reversed: x
  // takes channel 3 and w takes channel 0.
  IRInst* d = f.build.Create(IrDsy, f.R(1), kWriteAll, {{f.R(0), 0x00010203}});
  d->clamp = 1;
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  // Five instructions of lane arithmetic come first, then one gradient and one move for each of
  // the four written channels.
  const std::vector<uint32_t> expected = {IrMbcnt64, IrLshlInt, IrAddInt, IrAndInt, IrAddInt,
                                          IrSwGradient, IrSwGradient, IrSwGradient, IrSwGradient,
                                          IrMovFloat, IrMovFloat, IrMovFloat, IrMovFloat};
  EXPECT_EQ(f.Opcodes(), expected);
  EXPECT_EQ(f.cfg->derivativeAreaOffset, 32);
  EXPECT_EQ(f.cfg->ldsBytesUsed, 32 + kDerivativeAreaBytes);
  // Each gradient reads its channel of the source; each move writes one channel.
  IRInst* i = f.body->FirstInst();
  // Skips the five arithmetic instructions. Both loops below advance the same `i`, so the first
  // covers the gradients and the second carries on at the moves.
  for (int k = 0; k < 5; ++k) i = f.body->NextInst(i);
  for (uint32_t k = 0; k < 4; ++k, i = f.body->NextInst(i)) {
    EXPECT_EQ(i->GetOperandReg(1), f.R(0));
    // One channel is replicated into all four bytes: k = 0 expects 0x03030303, k = 3 expects 0.
    EXPECT_EQ(i->GetOperandSwizzle(1), (3 - k) * 0x01010101u) << k;
  }
  for (uint32_t k = 0; k < 4; ++k, i = f.body->NextInst(i)) {
    EXPECT_EQ(i->GetOperandReg(0), f.R(1));
    // A zero byte in a write mask means the channel is written, so clearing byte k of kWriteNone
    // leaves just channel k.
    EXPECT_EQ(i->GetWriteMask(), kWriteNone & ~(0xFFu << (8 * k))) << k;
    // The moves write the derivative's own destination, so they must take over its clamp.
    EXPECT_EQ(i->clamp, 1);
  }
  f.ExpectValid();

  // A second derivative shares the area.
  f.build.Create(IrDsx, f.R(2), kWriteX, {{f.R(0), kIdentitySwizzle}});
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  EXPECT_EQ(f.cfg->derivativeAreaOffset, 32);
  EXPECT_EQ(f.cfg->ldsBytesUsed, 32 + kDerivativeAreaBytes);
  // The count grows by 7 for one written channel: five arithmetic instructions, one gradient and
  // one move. The derivative itself is gone.
  EXPECT_EQ(f.Opcodes().size(), expected.size() + 7);
  f.ExpectValid();
}

// One derivative serves all three runs: it has to survive the first two unchanged for the last to
// reach the scratch check.
TEST(IlSoftwareDerivatives, NothingWhenTheChipComputesThemAndFailurePastScratch) {
  DerivativeFixture f;
  f.build.Create(IrDsx, f.R(1), kWriteAll, {{f.R(0), kIdentitySwizzle}});
  SetOption(f.c, Option::SwGradient, false);
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  EXPECT_EQ(f.Opcodes(), std::vector<uint32_t>{IrDsx});
  SetOption(f.c, Option::SwGradient);
  // With the option on again, this chip flag alone must suppress the emulation.
  f.c->chip->flagWord |= 0x200000;
  ASSERT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), 0);
  EXPECT_EQ(f.Opcodes(), std::vector<uint32_t>{IrDsx});
  f.c->chip->flagWord &= ~0x200000u;

  static_cast<TestChip*>(f.c->chip)->config.scratchLimit = 63;  // 252 bytes
  // Cleared first, so that the all-ones value below can only come from this failing run.
  f.c->failureValue = 0;
  EXPECT_EQ(f.Armed([&] { EmulateDerivatives(f.cfg); }), kStatusScratchLimit);
  EXPECT_EQ(f.c->failureValue, 0xFFFFFFFFu);
}

TEST(IlSoftwareDerivatives, PreciseChannelsSplitOff) {
  DerivativeFixture f;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  IRInst* add = f.build.Create(IrAddFloat, f.R(2), kWriteAll, {{f.R(0)}, {f.R(1)}});
  // The channel argument has one bit per channel, x lowest. An empty set adds no instruction.
  MarkPreciseChannels(state, add, 0x0, f.body);
  EXPECT_EQ(f.Opcodes().size(), 1u);
  MarkPreciseChannels(state, add, 0x1, f.body);
  ASSERT_EQ(f.Opcodes().size(), 2u);
  IRInst* copy = f.body->NextInst(add);
  EXPECT_EQ(add->GetWriteMask(), 0x00000001u);  // yzw
  EXPECT_FALSE(add->flags[1] & kInstPrecise);
  EXPECT_EQ(copy->GetWriteMask(), kWriteX);
  EXPECT_TRUE(copy->flags[1] & kInstPrecise);
  // The copy writes the same register as the original, so the two together still define all four
  // channels.
  EXPECT_EQ(copy->GetOperandReg(0), f.R(2));
  // All written channels precise: the instruction itself is flagged.
  MarkPreciseChannels(state, add, 0xE, f.body);
  // 0xE is y, z and w, exactly what `add` still writes after the split, so no second copy is
  // needed.
  EXPECT_TRUE(add->flags[1] & kInstPrecise);
  EXPECT_EQ(f.Opcodes().size(), 2u);
  // Opcodes the chip calls never precise are left alone.
  IRInst* mul = f.build.Create(IrMulFloat, f.R(3), kWriteAll, {{f.R(0)}, {f.R(1)}});
  f.c->chip->GetOpcodeCapTable()[IrMulFloat].words[0] |= 0x4000;
  MarkPreciseChannels(state, mul, 0x1, f.body);
  EXPECT_FALSE(mul->flags[1] & kInstPrecise);
  // Three are the add, its copy and the multiply, which was not split.
  EXPECT_EQ(f.Opcodes().size(), 3u);
  f.ExpectValid();
}

TEST(IlSoftwareDerivatives, AppendInstListKeepsOrderAndMarksTemporaries) {
  IlBuildFixture f;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  DList list;
  std::vector<IRInst*> made;
  // Two writes of temporary -1, then one of register 4: only the first write of the temporary may
  // carry the first-definition flag.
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
  // Compares pointers: the list's own instructions move into the block in order, and the list ends
  // up empty.
  EXPECT_EQ(placed, made);
  EXPECT_TRUE(made[0]->flags[0] & kInstFirstTempDef);
  EXPECT_FALSE(made[1]->flags[0] & kInstFirstTempDef);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
