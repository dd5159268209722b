// Kills through the translator.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sc/core/regs/vreg.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::kill_test {
namespace {

using translator_testing::Program;

// Kill gives this to the builder as the result location, and the entry-load test looks up the vreg
// of the same number, so that load and the kill name one register.
constexpr uint32_t kIrKill = 36;
constexpr uint32_t kReadX = 0x04040400;

// Builds entry -> body -> exit and leaves the insertion point in body, so what a test creates next
// lands between the two. The default stage 1 is the pixel stage; the other stages are passed in to
// see kills refused.
struct KillProgram : Program {
  explicit KillProgram(int32_t stage = 1) : Program(stage) {
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  // kill (condition, against), after the kills in `earlier`.
  IRInst* Kill(uint32_t opcode, IRInst* condition, IRInst* against, std::initializer_list<IRInst*> earlier = {}) {
    IRInst* kill = build.Create(opcode, {condition, against});
    kill->SetOperandSwizzle(1, kReadX);
    kill->SetOperandSwizzle(2, kReadX);
    // Earlier kills follow the two compared operands as further sources. In the translated kill
    // they come after its own mask, so a single earlier one is source 1 there.
    for (IRInst* e : earlier) build.AppendSource(kill, e, kReadX);
    build.SetResultLocation(kill, 0, kIrKill);
    build.SetWriteMask(kill, 0x01010100);
    return kill;
  }
  Block* body = nullptr;
};

// Runs both kill opcodes on a compare's result and on a plain sum, with a fresh program for each
// of the four cases.
TEST(IRTranslatorKill, IntegerKillsTestAMaskAgainstZero) {
  struct Case {
    uint32_t opcode;
    SCOpcode kill;
  };
  const Case cases[] = {{IrOp::IrKillEInt, SCOpcode::killz}, {IrOp::IrKillNEInt, SCOpcode::killnz}};
  for (const Case& c : cases) {
    for (const bool fromCompare : {false, true}) {
      KillProgram p;
      IRInst* a = p.Input();
      IRInst* value = fromCompare ? p.Op(IrOp::IrSetEInt, {a, p.Literal({7})}) : p.Op(IrOp::IrAddInt, {a, a});
      p.Kill(c.opcode, value, p.Literal({0}));
      ASSERT_EQ(p.Run(), 0) << c.opcode << " " << p.compiler.failureValue;
      EXPECT_EQ(p.Problem(), "");
      const std::vector<SCInst*> kills = p.All(c.kill);
      ASSERT_EQ(kills.size(), 1u);
      EXPECT_EQ(kills[0]->GetDstOperand(0)->kind, SCOperandKind::LiveMask);
      SCInst* mask = kills[0]->GetSrcOperand(0)->definer;
      ASSERT_NE(mask, nullptr);
      // A compare's mask is the condition; a value is compared with 0 first.
      EXPECT_EQ(mask->opcode, SCOpcode::v_cmp_i32);
      // The compare keeps its own relation, Eq with 7. A plain value is turned into a mask by Neq
      // with 0: a = 3 gives 6, which sets the lane's bit, so killz spares the lane and killnz
      // kills it.
      EXPECT_EQ(mask->GetCondition(), static_cast<int32_t>(fromCompare ? SCCondition::Eq : SCCondition::Neq));
      if (!fromCompare) {
        EXPECT_EQ(mask->GetSrcOperand(0)->definer->opcode, SCOpcode::v_add_i32);
        EXPECT_EQ(mask->GetSrcOperand(1)->valueLow, 0u);
      }
      // The cast holds because the program was built for stage 1, whose info is the pixel
      // shader's.
      EXPECT_EQ(static_cast<SCShaderInfoPS*>(p.compiler.scStageInfo[1])->discard, 1);
    }
  }
}

// The operand is compared by pointer, so the later kill must read the very result the earlier one
// defines, not merely the same register.
TEST(IRTranslatorKill, ALaterKillReadsTheEarlierOne) {
  KillProgram p;
  IRInst* a = p.Input();
  IRInst* first = p.Kill(IrOp::IrKillEInt, a, p.Literal({0}));
  p.Kill(IrOp::IrKillNEInt, a, p.Literal({0}), {first});
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCInst* earlier = p.All(SCOpcode::killz)[0];
  SCInst* later = p.All(SCOpcode::killnz)[0];
  ASSERT_EQ(later->SrcCount(), 2u);
  EXPECT_EQ(later->GetSrcOperand(1), earlier->GetDstOperand(0));
}

// Value numbering defines the live mask on entry by a load that keeps the
// mask's register but no location: the first kill reads it as the mask the
// shader starts with, as does a pixel export after it. In any other stage
// the load is not built.
TEST(IRTranslatorKill, TheFirstKillReadsTheLiveMaskOnEntry) {
  for (int32_t stage : {1, 0}) {
    SCOPED_TRACE(stage);
    KillProgram p(stage);
    // The load has to sit in the entry block, ahead of the kill's block. The insertion point then
    // returns to body for the input and the kill.
    p.build.SetInsertPoint(p.entry);
    IRInst* onEntry = p.build.Create(IrOp::IrLoadTemp);
    // The register is set directly, without SetResultLocation, which is what leaves the load with
    // a register but no location.
    onEntry->ops[0].reg = VregFindOrCreate(&p.compiler, kIrKill, 0, 0);
    p.build.SetInsertPoint(p.body);
    IRInst* a = p.Input();
    p.Kill(IrOp::IrKillNEInt, a, p.Literal({0}), {onEntry});
    if (stage != 1) {
      EXPECT_EQ(p.Run(), kStatusInternal);
      // The failing opcode is the load's and not the kill's, although stage 0 has both.
      EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrLoadTemp));
      continue;
    }
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    SCInst* kill = p.All(SCOpcode::killnz)[0];
    ASSERT_EQ(kill->SrcCount(), 2u);
    const SCOperand* live = kill->GetSrcOperand(1);
    EXPECT_EQ(live->definer->opcode, SCOpcode::init_opnd);
    EXPECT_EQ(live->kind, SCOperandKind::LiveMask);
    EXPECT_EQ(live->size, 8u);
    // The mask read and the mask written share one register number, so the kill updates the live
    // mask in place.
    EXPECT_EQ(live->number, kill->GetDstOperand(0)->number);
    EXPECT_EQ(live->definer->block, p.compiler.scCfg->GetMainEntryBlock());
  }
}

// Each block breaks one condition and expects failureValue to hold the opcode of the kill that was
// refused.
TEST(IRTranslatorKill, KillsWithoutAnSCFormFail13) {
  {
    // Against a value other than 0.
    KillProgram p;
    IRInst* a = p.Input();
    p.Kill(IrOp::IrKillEInt, a, p.Literal({3}));
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrKillEInt));
  }
  {
    // A float kill.
    KillProgram p;
    IRInst* a = p.Input();
    // The bits of 0 are also those of 0.0f, so the operand is a zero either way and the float
    // opcode alone is at fault.
    p.Kill(IrOp::IrKillEFloat, a, p.Literal({0}));
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrKillEFloat));
  }
  {
    // Outside a pixel shader.
    KillProgram p(3);
    IRInst* a = p.Input();
    // The same kill translates in stage 1, as the two-kill test shows, so the stage is the
    // difference here.
    p.Kill(IrOp::IrKillEInt, a, p.Literal({0}));
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrKillEInt));
  }
}

}  // namespace
}  // namespace orv::sc::kill_test
