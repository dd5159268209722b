// The product's back-end order runs the wave passes: its slots, fed the
// chip's target description, leave a structured program in wave form that
// exports what it did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/driver/compile_driver.h"
#include "sc/driver/sv_backend_driver.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/target_info.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

TEST(SVWaveSlots, ProductOrderLowersToWaveForm) {
  ProgramBuilder p;
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  std::vector<SCOperand*> carried{lane};
  p.CountedLoop(3, &carried, [&] {
    carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {9.0f}));
    SCInst* big = p.LaneMask(O::v_cmp_f32, SCCondition::Gt, carried[0], 40.0f);
    p.LeaveIf(ProgramBuilder::D(big), &carried, true, [] {});
  });
  p.Export(0, carried);
  p.Finish();
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "");

  Compiler* c = p.f.C();
  c->scCfg = p.cfg;
  c->scTargetInfo = MakeSCTargetInfo(c, 10);
  const SCBackEndPasses& slots = ProductDriverConfig().scalar.passes;
  SCBackEndContext context;
  context.compiler = c;
  context.cfg = p.cfg;
  for (SCBackEndPass pass : {slots.waveControlFlow, slots.cleanControlFlowExec, slots.handleLargeBranches,
                             slots.fixDestinationSizes}) {
    ASSERT_NE(pass, nullptr);
    pass(context);
  }
  std::string problem;
  ASSERT_TRUE(SCValidateWaveForm(p.cfg, {}, &problem)) << problem << "\n" << SCListProgram(p.cfg);
  SCWaveInterpreter after(p.cfg);
  LaneWords lanes{};
  for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
  after.SetInput(p.laneInput->GetDstOperand(0), lanes);
  ASSERT_TRUE(after.RunWave()) << after.Error() << "\n" << SCListProgram(p.cfg);
  EXPECT_TRUE(after.Exports() == before.Exports()) << SCListProgram(p.cfg);
}

// Rows 15 and 16: the allocation slot reports a vector spill with the
// registers it used (kept in the context, not in the allocator's arena);
// the promotion slot leaves the allocator's own spill record in scratch.
TEST(SVWaveSlots, AllocationReportsSpillsAndPromotionKeepsTheSpillRecord) {
  ProgramBuilder p;
  SetOption(p.f.C(), Option::RegisterSpilling, true);
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  std::vector<SCOperand*> values;
  for (int k = 0; k < 10; ++k) values.push_back(ProgramBuilder::D(p.Vec(O::v_mul_f32, {lane, nullptr}, {1.5f + k})));
  SCOperand* sum = lane;
  for (SCOperand* v : values) sum = ProgramBuilder::D(p.Vec(O::v_add_f32, {sum, v}));
  p.Export(0, {sum});
  p.Finish();
  LowerToWaveForm(p);
  Compiler* c = p.f.C();
  c->scShaderInfo = MakeSCShaderInfo(c, 0);
  LimitTarget target(c, 104, 6);
  c->scTargetInfo = &target;
  const SCBackEndPasses& slots = ProductDriverConfig().scalar.passes;
  ASSERT_NE(slots.registerAllocation, nullptr);
  ASSERT_NE(slots.transformScratch, nullptr);
  SCBackEndContext context;
  context.compiler = c;
  context.cfg = p.cfg;
  slots.registerAllocation(context);
  EXPECT_TRUE(context.allocatorSpilled);
  EXPECT_EQ(context.spillArray, 0);
  // Below the last register, which only offsets past the field would take.
  EXPECT_EQ(context.highestVectorUsed, 4);
  const int32_t loads = [&] {
    int32_t n = 0;
    for (DListNode* b = p.cfg->blocks.head.next; b != p.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) n += i->opcode == O::buffer_load_dword;
    }
    return n;
  }();
  EXPECT_GT(loads, 0);
  EXPECT_FALSE(slots.transformScratch(context));
  EXPECT_EQ(c->scShaderInfo->ScratchRecordCount(), 1u);
  c->scTargetInfo = nullptr;
}

}  // namespace
}  // namespace orv::sc::testing
