// The scalar/vector branch of the driver: the IR passes, the hand-over to a
// test translator, the back-end pass order with its option gates, and the
// stage output record.
#include "sc/driver/sv_backend_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/driver/tests/driver_fixture.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::testing {
namespace {

// Drives whole compiles of an empty program through the scalar branch and checks what each one
// ran, returned and left behind. ScalarFixture plugs in a counting translator and a pass table
// whose entries append their names to a list, so pass order and gating can be compared as plain
// strings. A second list, filled by the driver's observer, shows the steps from the driver's side.
// Translator switches and pass results travel through globals: the fixture constructor resets the
// translator's switches, while a test that changes a pass result puts it back itself.
void PixelBody(ILReader&, CFG* cfg) { MakeBody(cfg); }

// Stands in for the chip's translator: makes an empty SC program and counts
// the IR blocks handed to it.
class CountingTranslator final : public NullAssembler {
 public:
  // Static because the driver makes the translator through the factory, so a test holds no
  // instance to set up or read. The values outlive a compile, hence the reset in the fixture
  // constructor.
  static int blocks;
  static bool makeProgram;
  static bool failInside;
  void BeginProgram() override {
    // With makeProgram off, scCfg is left untouched, which is how a test plays a translator that
    // delivers no program.
    if (makeProgram) compiler->scCfg = ArenaMake<SCCFG>(compiler->arenas[kSCShaderArena], compiler);
  }
  void BeginBlock(Block*) override {
    ++blocks;
    if (failInside) compiler->Fail(kStatusClientCapacity, 0);
  }
};
int CountingTranslator::blocks = 0;
bool CountingTranslator::makeProgram = true;
bool CountingTranslator::failInside = false;

MachineAssembler* MakeCountingTranslator(Compiler* c) { return ArenaMake<CountingTranslator>(c->arenas[2]); }

// Points at the live fixture's list and is null between fixtures. Record writes through it
// unchecked, so a pass may only run while a ScalarFixture exists.
std::vector<std::string>* gRan = nullptr;
// Copied into the context by the encoder row; nonzero makes the compile fail. The fixture does not
// reset it, so a test that sets it must restore 0.
int32_t gEncoderResult = 0;
// What the allocation row reports.
bool gVectorSpilled = true;
bool gReadsScratchInputs = false;

// Taking N as a template argument gives each slot a function of its own, so a call knows its name
// without extra data. N indexes kNames, and the special cases for 8, 18 and 22 depend on that
// order: inserting a name shifts them and the table in EveryPass.
template <int N>
bool Record(SCBackEndContext& ctx) {
  static constexpr const char* kNames[] = {
      "StrengthReduction", "InductionVariables", "InductionSecondPhase", "SimplifyLoopEdges", "CodeMotion",
      "RedundancyFinish", "PropagateCopies", "SimplifyControlFlow", "RefineMemory", "Peephole",
      "CombineDsOffsets", "Legalizer", "Scheduler", "LegalizerMoveCleanup", "WaveControlFlow",
      "CleanControlFlowExec", "HandleLargeBranches", "FixDestinationSizes", "RegisterAllocation",
      "TransformScratch", "RemoveBranches", "RegisterTracking", "Encoder"};
  gRan->push_back(kNames[N]);
  // Row 18 is RegisterAllocation. Its two flags decide whether TransformScratch runs later, so
  // they must be set here, before that step is considered.
  if (N == 18) {
    ctx.allocatorSpilled = gVectorSpilled;
    ctx.readsScratchInputs = gReadsScratchInputs;
  }
  if (N == 22) ctx.result = gEncoderResult;
  // Only RefineMemory returns true, and the driver answers with another PropagateCopies. That is
  // why the full run lists 24 names from 23 slots.
  return N == 8;  // memory refinement reports a change
}

// Each index must match the slot's name in kNames; a mismatch would record the wrong name and
// spoil the order checks.
SCBackEndPasses EveryPass() {
  SCBackEndPasses p;
  p.strengthReduction = &Record<0>;
  p.inductionVariables = &Record<1>;
  p.inductionSecondPhase = &Record<2>;
  p.simplifyLoopEdges = &Record<3>;
  p.codeMotion = &Record<4>;
  p.redundancyFinish = &Record<5>;
  p.propagateCopies = &Record<6>;
  p.simplifyControlFlow = &Record<7>;
  p.refineMemory = &Record<8>;
  p.peephole = &Record<9>;
  p.combineDsOffsets = &Record<10>;
  p.legalizer = &Record<11>;
  p.scheduler = &Record<12>;
  p.legalizerMoveCleanup = &Record<13>;
  p.waveControlFlow = &Record<14>;
  p.cleanControlFlowExec = &Record<15>;
  p.handleLargeBranches = &Record<16>;
  p.fixDestinationSizes = &Record<17>;
  p.registerAllocation = &Record<18>;
  p.transformScratch = &Record<19>;
  p.removeBranches = &Record<20>;
  p.registerTracking = &Record<21>;
  p.encoder = &Record<22>;
  return p;
}

constexpr uint32_t kGatedOptions[] = {12, 35, 38, 36, 22, 20, 21, 14, 79, 59, 28, 77, 43, 47, 44, 78, 130, 45, 46};

struct ScalarFixture : DriverFixture {
  std::vector<std::string> ran;
  std::vector<std::string> scSteps;

  ScalarFixture() : DriverFixture(&PixelBody) {
    gRan = &ran;
    CountingTranslator::blocks = 0;
    CountingTranslator::makeProgram = true;
    CountingTranslator::failInside = false;
    parts.chip.makeAssembler = &MakeCountingTranslator;
    // The factory is set on the chip object as well as in the parts. The case without a translator
    // clears only this one and expects the compile to fail.
    Chip()->config.makeAssembler = &MakeCountingTranslator;
    Chip()->config.scalarBackEnd = true;
    parts.config.scalar.passes = EveryPass();
    parts.config.scalar.observer = [](void* user, const char* step, SCCFG*) {
      static_cast<std::vector<std::string>*>(user)->push_back(step);
    };
    parts.config.scalar.observerUser = &scSteps;
  }
  ~ScalarFixture() { gRan = nullptr; }
  // Turning an option on takes both the chip's capability bit and the option itself. Turning it
  // off clears only the capability, which is enough to keep the pass from running.
  void Gate(uint32_t option, bool on) {
    if (on) c->chip->HwCapSet(option);
    else c->chip->HwCapClear(option);
    if (on) EnableOption(option);
  }
};

TEST(ScalarHandOver, EveryPassRunsInOrderAndTheIrIsGone) {
  ScalarFixture f;
  for (uint32_t o : kGatedOptions) f.Gate(o, true);
  ASSERT_EQ(f.Compile(EmptyProgram(1)), 0);
  EXPECT_EQ(f.log.findings, "");
  const std::vector<std::string> expected = {
      "StrengthReduction", "InductionVariables", "InductionSecondPhase", "SimplifyLoopEdges", "CodeMotion",
      "RedundancyFinish", "PropagateCopies", "SimplifyControlFlow", "RefineMemory", "PropagateCopies", "Peephole",
      "CombineDsOffsets", "Legalizer", "Scheduler", "LegalizerMoveCleanup", "WaveControlFlow",
      "CleanControlFlowExec", "HandleLargeBranches", "FixDestinationSizes", "RegisterAllocation",
      "TransformScratch", "RemoveBranches", "RegisterTracking", "Encoder"};
  EXPECT_EQ(f.ran, expected);
  // The observer sees the translated program first, then every pass.
  ASSERT_FALSE(f.scSteps.empty());
  EXPECT_EQ(f.scSteps.front(), "IRTranslator");
  // The observer's list is one longer than the pass list because of the leading IRTranslator
  // entry; skipping it must leave the same 24 names, the repeated PropagateCopies included.
  EXPECT_EQ(std::vector<std::string>(f.scSteps.begin() + 1, f.scSteps.end()), expected);
  // Entry, body and exit reached the translator in list order.
  EXPECT_EQ(CountingTranslator::blocks, 3);
  for (const char* step : {"CreateAllocationInstructions", "TranslateProgram", "WriteStageOutputRecord"})
    EXPECT_NE(std::find(f.log.steps.begin(), f.log.steps.end(), step), f.log.steps.end()) << step;
  // The VLIW steps never ran.
  EXPECT_EQ(f.Chip()->assignments, 0);
  EXPECT_EQ(std::find(f.log.steps.begin(), f.log.steps.end(), "AssembleProgram"), f.log.steps.end());
  EXPECT_EQ(f.c->cfg, nullptr);
  EXPECT_EQ(f.c->savedArena, nullptr);
  EXPECT_EQ(f.c->scCfg, nullptr);
}

TEST(ScalarHandOver, OptionsGateTheOptionalPasses) {
  struct Case {
    uint32_t off;
    std::vector<std::string> missing;
  };
  // Each row turns off one option and leaves the others on. Option 35 takes the second induction
  // phase with it although 38 is still on, while 38 off removes the second phase alone.
  const Case cases[] = {
      {12, {"StrengthReduction"}},
      {35, {"InductionVariables", "InductionSecondPhase"}},
      {38, {"InductionSecondPhase"}},
      {14, {"PropagateCopies"}},
      {59, {"RefineMemory"}},
      {130, {"TransformScratch"}},
      {47, {"Scheduler"}},
      {21, {"RedundancyFinish"}},
  };
  for (const Case& k : cases) {
    ScalarFixture f;
    for (uint32_t o : kGatedOptions) f.Gate(o, o != k.off);
    ASSERT_EQ(f.Compile(EmptyProgram(1)), 0) << k.off;
    for (const std::string& name : k.missing)
      EXPECT_EQ(std::find(f.ran.begin(), f.ran.end(), name), f.ran.end()) << k.off << " " << name;
    // The encoder coming last shows that the compile went on to the end after the skipped pass.
    EXPECT_EQ(f.ran.back(), "Encoder");
  }
  // Code motion runs behind either of its default options.
  for (uint32_t only : {21u, 22u}) {
    ScalarFixture f;
    // 20, 21 and 22 all start off, then one of the last two is turned back on, so CodeMotion can
    // only be owed to that one.
    for (uint32_t o : kGatedOptions) f.Gate(o, o != 20 && o != 21 && o != 22);
    f.Gate(only, true);
    ASSERT_EQ(f.Compile(EmptyProgram(1)), 0);
    EXPECT_NE(std::find(f.ran.begin(), f.ran.end(), "CodeMotion"), f.ran.end()) << only;
  }
}

// Scratch promotion follows the allocation when the vector class spilled
// or the program reads its scratch inputs.
TEST(ScalarHandOver, ScratchPromotionRunsAfterAVectorSpillOrScratchInputReads) {
  for (const bool spilled : {false, true}) {
    for (const bool reads : {false, true}) {
      gVectorSpilled = spilled;
      gReadsScratchInputs = reads;
      ScalarFixture f;
      for (uint32_t o : kGatedOptions) f.Gate(o, true);
      ASSERT_EQ(f.Compile(EmptyProgram(1)), 0);
      // Of the four combinations only false/false expects no TransformScratch. With spilled false
      // and reads true, for example, the name must be found.
      EXPECT_EQ(std::find(f.ran.begin(), f.ran.end(), "TransformScratch") != f.ran.end(), spilled || reads)
          << spilled << reads;
    }
  }
  // Back to the initial values, since the fixture leaves these globals alone and later tests read
  // them.
  gVectorSpilled = true;
  gReadsScratchInputs = false;
}

TEST(ScalarHandOver, EmptyOptionalSlotsAreSkippedEmptyRequiredOnesFail13) {
  {
    ScalarFixture f;
    f.parts.config.scalar.passes = SCBackEndPasses{};
    SCBackEndPasses& p = f.parts.config.scalar.passes;
    // All five required slots share one recorder, so only the number of calls means anything here:
    // five entries, each named WaveControlFlow.
    p.waveControlFlow = p.cleanControlFlowExec = p.handleLargeBranches = p.registerAllocation = p.encoder =
        &Record<14>;
    EXPECT_EQ(f.Compile(EmptyProgram(1)), 0);
    EXPECT_EQ(f.ran.size(), 5u);
  }
  SCBackEndPass SCBackEndPasses::*required[] = {
      &SCBackEndPasses::waveControlFlow, &SCBackEndPasses::cleanControlFlowExec,
      &SCBackEndPasses::handleLargeBranches, &SCBackEndPasses::registerAllocation, &SCBackEndPasses::encoder};
  // The failure value names the step whose slot is empty. The table follows the enumerators, whose
  // values are consecutive for these five, so the third slot, handleLargeBranches, must report
  // WaveControlFlow + 2. Keep the table in that order.
  uint32_t value = static_cast<uint32_t>(SCBackEndStep::WaveControlFlow);
  for (auto slot : required) {
    ScalarFixture f;
    f.parts.config.scalar.passes.*slot = nullptr;
    EXPECT_EQ(f.Compile(EmptyProgram(1)), kStatusInternal);
    EXPECT_EQ(f.c->failureValue, value++);
    EXPECT_EQ(f.c->savedArena, nullptr);
  }
}

TEST(ScalarHandOver, AFailedEncodingFailsTheCompileWithoutARecord) {
  ScalarFixture f;
  gEncoderResult = 1;
  const int32_t status = f.Compile(EmptyProgram(1));
  // Restored before the checks, so the next test starts with a succeeding encoder whatever they
  // find.
  gEncoderResult = 0;
  EXPECT_EQ(status, kStatusInternal);
  EXPECT_EQ(f.c->failureValue, static_cast<uint32_t>(SCBackEndStep::Encoder));
  EXPECT_EQ(f.ran.back(), "Encoder");
  EXPECT_EQ(std::find(f.log.steps.begin(), f.log.steps.end(), "WriteStageOutputRecord"), f.log.steps.end());
}

TEST(ScalarHandOver, FailuresDuringTheHandOverGiveEveryBlockBack) {
  // A translator that makes no program, one that fails inside the block
  // walk, and no translator at all: each compile fails and leaves nothing
  // with the client but what the compiler held before.
  for (int mode = 0; mode < 3; ++mode) {
    for (int repeat = 0; repeat < 50; ++repeat) {
      ScalarFixture f;
      // Taken after the fixture is built, so blocks the compiler already owns count as expected.
      // Afterwards a block missing from this snapshot is a leak; one that was freed since is not.
      const auto before = f.client.live;
      CountingTranslator::makeProgram = mode != 0;
      CountingTranslator::failInside = mode == 1;
      if (mode == 2) f.Chip()->config.makeAssembler = nullptr;
      const int32_t status = f.Compile(EmptyProgram(1));
      // Mode 1 must return the translator's own status, not a general one. Modes 0 and 2 have no
      // status of their own and end as kStatusInternal.
      EXPECT_EQ(status, mode == 1 ? kStatusClientCapacity : kStatusInternal) << mode;
      EXPECT_EQ(f.c->savedArena, nullptr);
      EXPECT_EQ(f.c->cfg, nullptr);
      for (const auto& [block, size] : f.client.live) EXPECT_TRUE(before.count(block)) << mode;
    }
  }
}

// The scheduler is kept in the compiler but made in the pass arena: the
// pointer goes with that arena's release, never left dangling.
struct KeptScheduler {
  Compiler* c = nullptr;
  std::vector<std::pair<std::string, bool>> seen;
};
// The pass and the observer below are lambdas without captures, so they reach the test's record
// through this pointer.
KeptScheduler* gKept = nullptr;

TEST(ScalarHandOver, TheKeptSchedulerGoesWithThePassArena) {
  ScalarFixture f;
  for (uint32_t o : kGatedOptions) f.Gate(o, true);
  KeptScheduler kept;
  gKept = &kept;
  // Replaces the recording row with one that makes a real scheduler, stores it in the compiler and
  // runs it. Noting the compiler here also tells the observer when to begin recording.
  f.parts.config.scalar.passes.scheduler = [](SCBackEndContext& ctx) {
    gKept->c = ctx.compiler;
    SCInstScheduler* s = SCMakeInstScheduler(ctx.compiler);
    ctx.compiler->scScheduler = s;
    s->Run();
    return true;
  };
  f.parts.config.scalar.observer = [](void*, const char* step, SCCFG*) {
    // Steps before the scheduler are skipped because c is still null, so entry 0 is the Scheduler
    // step itself.
    if (gKept->c) gKept->seen.push_back({step, gKept->c->scScheduler != nullptr});
  };
  ASSERT_EQ(f.Compile(EmptyProgram(1)), 0);
  gKept = nullptr;
  ASSERT_GE(kept.seen.size(), 2u);
  EXPECT_EQ(kept.seen[0], std::make_pair(std::string("Scheduler"), true));
  // The pointer is still set when the scheduler's own step is observed and must be null by the
  // next one, so its life ends between the two.
  EXPECT_EQ(kept.seen[1], std::make_pair(std::string("LegalizerMoveCleanup"), false));
}

}  // namespace
}  // namespace orv::sc::testing
