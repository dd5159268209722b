// The option-7 step folds through the evaluation half on its own record: an
// instruction whose sources are all constants becomes, in linked form, a
// move of the definition holding the folded value (clamp and shift already
// applied, so the move has neither); otherwise it stays and its channels
// publish the folded constants.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orv::sc::testing
