// The product's back-end order runs the wave passes: its slots, fed the
// chip's target description, leave a structured program in wave form that
// exports what it did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/driver/compile_driver.h"
#include "sc/driver/sv_backend_driver.h"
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

}  // namespace
}  // namespace orv::sc::testing
