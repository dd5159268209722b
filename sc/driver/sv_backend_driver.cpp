/*
 * Runs the scalar/vector passes in one fixed order over the compiler's SC program and returns the
 * result left in the shared context. An optional pass runs when its option is on and its slot is
 * filled, while an empty slot of a required pass fails the compile. The passes up to
 * RedundancyFinish leave arena 2 alone, so what they keep there is still present for the next one.
 * From copy propagation on, the arena is released between passes, and nothing allocated there may
 * be carried over in the context.
 */
#include "sc/driver/sv_backend_driver.h"

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"

namespace orv::sc {

namespace {

class BackEndRun {
 public:
  // The program pointer is copied here, so scCfg must be set before construction. The
  // configuration is held by reference and has to outlive the run.
  BackEndRun(Compiler* c, SCCompileOutput* output, int32_t flag, const SCBackEndConfig& config)
      : c(c), config(config) {
    context.compiler = c;
    context.cfg = c->scCfg;
    context.output = output;
    context.flag = flag;
  }

  // Runs an optional pass when its slot is filled; false when it did not run.
  bool Optional(SCBackEndPass pass, const char* name, bool* changed = nullptr) {
    // The return value says whether the pass ran, not whether it changed anything; that answer
    // goes to changed, which stays untouched when the slot is empty.
    if (!pass) return false;
    const bool result = pass(context);
    if (changed) *changed = result;
    Step(name);
    return true;
  }
  void Required(SCBackEndPass pass, const char* name, SCBackEndStep step) {
    // Relies on Fail not returning, since the next line calls through the pointer without another
    // test.
    if (!pass) c->Fail(kStatusInternal, static_cast<uint32_t>(step));
    pass(context);
    Step(name);
  }
  void Step(const char* name) {
    if (config.observer) config.observer(config.observerUser, name, context.cfg);
  }
  void ReleaseArena2() {
    if (c->arenas[2]) ArenaReleaseAll(c->arenas[2]);
    // The scheduler lived in those blocks.
    c->scScheduler = nullptr;
  }
  bool On(Option o) const { return c->IsOption(o); }

  int32_t Run() {
    const SCBackEndPasses& p = config.passes;
    if (On(Option::StrengthReduction)) Optional(p.strengthReduction, "StrengthReduction");
    if (On(Option::InductionVariables) && Optional(p.inductionVariables, "InductionVariables") &&
        On(Option::LoopUnrolling))
      Optional(p.inductionSecondPhase, "InductionSecondPhase");
    if (On(Option::SimplifyLoopEdges)) Optional(p.simplifyLoopEdges, "SimplifyLoopEdges");
    if (On(Option::CodeMotion) || On(Option::BlockValueNumbering) || On(Option::RedundancyFinish)) {
      Optional(p.codeMotion, "CodeMotion");
      if (On(Option::RedundancyFinish)) Optional(p.redundancyFinish, "RedundancyFinish");
    }
    if (On(Option::RemoveUnusedInstructions) && Optional(p.propagateCopies, "PropagateCopies")) ReleaseArena2();
    if (On(Option::BackEndIfConversion) && Optional(p.simplifyControlFlow, "SimplifyControlFlow")) ReleaseArena2();
    bool changed = false;
    if (On(Option::RefineMemory) && Optional(p.refineMemory, "RefineMemory", &changed)) {
      // A change means releasing the arena first, then propagating copies again, then releasing
      // once more below; without a change there is just the one release.
      if (changed) {
        ReleaseArena2();
        if (On(Option::RemoveUnusedInstructions)) Optional(p.propagateCopies, "PropagateCopies");
      }
      ReleaseArena2();
    }
    if (On(Option::Peephole) && Optional(p.peephole, "Peephole")) ReleaseArena2();
    if (On(Option::CombineDsOffsets) && Optional(p.combineDsOffsets, "CombineDsOffsets")) ReleaseArena2();
    if (On(Option::Legalizer) && Optional(p.legalizer, "Legalizer")) ReleaseArena2();
    if (On(Option::Scheduler) && Optional(p.scheduler, "Scheduler")) ReleaseArena2();
    // changed may still hold the answer of RefineMemory, but it is tested only after Optional
    // returned true and so has overwritten it.
    if (On(Option::LegalizerMoveCleanup) && Optional(p.legalizerMoveCleanup, "LegalizerMoveCleanup", &changed) &&
        changed)
      ReleaseArena2();
    Required(p.waveControlFlow, "WaveControlFlow", SCBackEndStep::WaveControlFlow);
    ReleaseArena2();
    Required(p.cleanControlFlowExec, "CleanControlFlowExec", SCBackEndStep::CleanControlFlowExec);
    ReleaseArena2();
    Required(p.handleLargeBranches, "HandleLargeBranches", SCBackEndStep::HandleLargeBranches);
    ReleaseArena2();
    if (On(Option::FixDestinationSizes) && Optional(p.fixDestinationSizes, "FixDestinationSizes")) ReleaseArena2();
    Required(p.registerAllocation, "RegisterAllocation", SCBackEndStep::RegisterAllocation);
    ReleaseArena2();
    // Both flags come from register allocation, so this test can't move above it.
    if (On(Option::TransformScratch) && (context.allocatorSpilled || context.readsScratchInputs) &&
        Optional(p.transformScratch, "TransformScratch"))
      ReleaseArena2();
    if (On(Option::RemoveBranches) && Optional(p.removeBranches, "RemoveBranches")) ReleaseArena2();
    if (On(Option::RegisterTracking) && Optional(p.registerTracking, "RegisterTracking")) ReleaseArena2();
    Required(p.encoder, "Encoder", SCBackEndStep::Encoder);
    ReleaseArena2();
    return context.result;
  }

  Compiler* c;
  const SCBackEndConfig& config;
  SCBackEndContext context;
};

}  // namespace

int32_t SCBackEndDriver(Compiler* c, SCCompileOutput* output, int32_t flag, const SCBackEndConfig& config) {
  // Without a translated program there is nothing to run the passes on.
  if (!c->scCfg) c->Fail(kStatusInternal, 0xffffffffu);
  BackEndRun run(c, output, flag, config);
  return run.Run();
}

}  // namespace orv::sc
