// The passes of other subsystems this build has; the empty slots are the
// ones still to come (see compile_driver.h for how the driver treats them).
#include <cstdint>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/regs/const_sources.h"
#include "sc/driver/cfg_build.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/geometry_emits.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/opt/channels/channel_passes.h"
#include "sc/opt/call_depth_guard.h"
#include "sc/opt/flatten_early_returns.h"
#include "sc/opt/flatten_loop_exits.h"
#include "sc/opt/idv/induction_slots.h"
#include "sc/opt/fold_constant_ifs.h"
#include "sc/opt/optimize_cfg.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/run_once_loops.h"
#include "sc/opt/simplify_ifs.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/subroutine_layout.h"
#include "sc/opt/unroll_loops.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/ssa/phi_copies.h"
#include "sc/opt/vn/number_instruction.h"
#include "sc/opt/vn/value_folds.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/vnfold/rewrite_primitives.h"
#include "sc/sv/encode/sv_assembler.h"
#include "sc/sv/legalize/sc_legalizer.h"
#include "sc/sv/passes/sc_idv.h"
#include "sc/sv/passes/sc_osr.h"
#include "sc/sv/passes/sc_refine_memory.h"
#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/post/register_tracking.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/regalloc/sc_scratch_promotion.h"
#include "sc/sv/post/remove_branches.h"
#include "sc/sv/target_info.h"
#include "sc/sv/vn/sc_if_convert.h"
#include "sc/sv/vn/sc_prune_blocks.h"
#include "sc/sv/vn/sc_single_break_loops.h"
#include "sc/sv/vn/sc_vn_gcm.h"
#include "sc/sv/vn/sc_vn_pass.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/handle_large_branch.h"
#include "sc/sv/wave/lane_mask_vcc.h"
#include "sc/peephole/peephole_optimizer.h"
#include "sc/sv/wave/wave_cfg_gen.h"
#include "sc/vliw/listsched/list_scheduler.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {

namespace {

// The attempt's settings row chooses block-local register assignment, the
// tight-scheduling bytes and the strategy; clause grouping keeps its
// first-attempt value. A scheduling input whose allocation failed in an
// earlier attempt of the request would be scheduled and allocated to the
// same failure: it fails at once.
void ScheduleInstructions(CFG* cfg) {
  Compiler* c = cfg->compiler;
  ListSchedAttempt attempt;
  if (const CompileSettingsRow* row = c->stats.Current()) {
    // Block-local assignment (the row's byte) stays off: a register chosen
    // at a value's last use can break the read-port choice of the groups
    // placed before it, and partial writes kept in the previous-result or
    // clause-temporary registers do not reach the machine code intact.
    attempt.registerAssignment = false;
    attempt.alwaysTight = row->minimizeRegs != 0;
    attempt.neverTight = row->minimizeInsts != 0;
    attempt.strategy = row->strategy;
  }
  std::vector<uint64_t> input = AllocationInput(cfg, c);
  input.push_back(uint64_t{attempt.registerAssignment} << 3 | uint64_t{attempt.clauseGrouping} << 2 |
                  uint64_t{attempt.neverTight} << 1 | uint64_t{attempt.alwaysTight});
  input.push_back(static_cast<uint32_t>(attempt.strategy));
  for (const std::vector<uint64_t>& failed : c->stats.failedSchedulings)
    if (failed == input) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  c->stats.schedulingInput = std::move(input);
  RunListScheduler(cfg, attempt);
}

// SSA construction with a value numbering installed, so that every
// instruction gets its record and registers read before any write get their
// entry definitions. The session lives in the pass arena, which the driver
// releases right after this step: it goes before, also when the step fails.
void BlockValueNumbering(CFG* cfg) {
  ScopedValueNumbering session(cfg->compiler);
  // The scalar/vector translation has no dot-product instruction: expanded
  // in register form, so that the SSA links reach the chains.
  if (cfg->compiler->chip && cfg->compiler->chip->SupportsScalarBackEnd()) ExpandDotProducts(cfg);
  BuildSsa(cfg);
  DropDeadScratchStores(cfg);
}

// The wave passes come from the target description, in the pass arena.
bool WaveControlFlow(SCBackEndContext& context) {
  SCTargetInfo* target = context.compiler->scTargetInfo;
  SCWaveCFGen* pass = target ? target->NewWaveCFGen() : nullptr;
  if (pass) pass->Run();
  return pass != nullptr;
}

bool CleanControlFlowExec(SCBackEndContext& context) {
  SCTargetInfo* target = context.compiler->scTargetInfo;
  SCCleanCFExec* pass = target ? target->NewCleanCFExec() : nullptr;
  if (pass) pass->Run();
  return pass != nullptr;
}

bool HandleLargeBranches(SCBackEndContext& context) {
  SCTargetInfo* target = context.compiler->scTargetInfo;
  SCHandleLargeBranch* pass = target ? target->NewHandleLargeBranch() : nullptr;
  return pass && pass->Run();
}

DriverConfig MakeProductConfig() {
  DriverConfig config;
  DriverPasses& p = config.passes;
  // The translation ends by merging the straight-line block chains it left.
  p.translate = [](ILReader& reader, CFG* cfg) {
    ILInstTranslate(cfg, reader);
    NormalizeBlockRange(cfg, cfg->FirstBlock(), cfg->exit);
  };
  p.flattenEarlyReturns = &FlattenEarlyReturns;
  p.flattenContinues = &FlattenContinues;
  p.flattenBreaks = &FlattenBreaks;
  p.layoutSubroutines = &LayoutSubroutines;
  p.guardCallDepth = &GuardCallDepth;
  p.removeRunOnceLoops = [](CFG* cfg) { RemoveRunOnceLoops(cfg); };
  p.unrollLoops = &UnrollLoops;
  p.emulateDerivatives = &EmulateDerivatives;
  p.setupLiveness = [](CFG* cfg) { cfg->FindNonLocalRegisters(); };
  p.solveBlockBitSets = [](CFG* cfg) { cfg->ComputeTempLiveness(); };
  p.blockValueNumbering = &BlockValueNumbering;
  p.bindLiteralConstants = [](CFG* cfg) { BindLiteralConstants(cfg, cfg->compiler); };
  p.bindConstDefs = [](CFG* cfg) { BindConstDefs(cfg, cfg->compiler); };
  p.removeUnusedInstructions = [](CFG* cfg, bool check) { RemoveUnusedInstructions(cfg, check); };
  p.simplifyIfs = &SimplifyIfs;
  p.optimizeCfg = [](CFG* cfg) {
    static const OptimizerSlots slots = WithInductionPasses(ProductOptimizerSlots());
    OptimizeCFG(cfg, slots);
  };
  p.foldConstantIfs = [](CFG* cfg) { FoldConstantIfs(cfg); };
  p.scalarizeChannels = &ScalarizeChannels;
  p.removeUnusedChannels = &RemoveUnusedChannels;
  p.packChannels = &BalanceScalarChannels;
  p.optimizeGeometryEmits = &OptimizeGeometryEmits;
  p.markRequiredInstructions = &MarkRequiredInstructions;
  p.scheduleInstructions = &ScheduleInstructions;
  p.insertPhiCopies = [](CFG* cfg) { InsertPhiCopies(cfg); };
  // Marks ordered split-write pairs after allocation, then the chip's loop shrink.
  p.markPairedInstructions = &OrderPartialWrites;
  config.scalar.passes.encoder = [](SCBackEndContext& ctx) {
    SCAssembler* assembler = ctx.compiler->scTargetInfo ? ctx.compiler->scTargetInfo->NewAssembler() : nullptr;
    ctx.result = assembler ? assembler->Assemble() : 1;
    return true;
  };
  // The driver does not act on the legaliser's result: the encoder reports what is left.
  config.scalar.passes.legalizer = [](SCBackEndContext& ctx) {
    SCLegalizer* legalizer = ctx.compiler->scTargetInfo ? ctx.compiler->scTargetInfo->NewLegalizer(1, 1) : nullptr;
    if (!legalizer) return false;
    legalizer->Run();
    return true;
  };
  config.scalar.passes.scheduler = [](SCBackEndContext& ctx) {
    SCTargetInfo* target = ctx.compiler->scTargetInfo;
    if (!target) return false;
    if (!target->schedulerMaker) target->schedulerMaker = &SCMakeInstScheduler;
    SCInstScheduler* scheduler = target->NewScheduler();
    if (!scheduler) return false;
    ctx.compiler->scScheduler = scheduler;
    scheduler->Run();
    return true;
  };
  config.scalar.passes.legalizerMoveCleanup = [](SCBackEndContext& ctx) {
    SCLegalizerMoveCleanup cleanup(ctx.compiler);
    return cleanup.Run() > 0;
  };
  config.scalar.passes.simplifyLoopEdges = [](SCBackEndContext& c) { return SCSimplifySingleBreakLoops(c.cfg); };
  // Value numbering; under option 21 the finish step takes its records over.
  config.scalar.passes.codeMotion = [](SCBackEndContext& c) {
    SC_SCCVN* vn = SCRunBlockValueNumbering(c.cfg);
    SCPruneUnexecutedBlocks(c.cfg);
    if (c.compiler->IsOption(Option::CodeMotion)) SCRunCodeMotion(vn, c.unrolledLoops);
    if (c.compiler->IsOption(Option::RedundancyFinish)) {
      c.valueNumbering = vn;
    } else {
      SCEndValueNumbering(vn);
    }
    return true;
  };
  config.scalar.passes.simplifyControlFlow = [](SCBackEndContext& c) {
    SCIfConvert(c.cfg);
    return true;
  };
  config.scalar.passes.redundancyFinish = [](SCBackEndContext& c) {
    auto* vn = static_cast<SC_SCCVN*>(c.valueNumbering);
    if (!vn) return false;
    SCRunRedundancyFinish(vn);
    SCEndValueNumbering(vn);
    c.valueNumbering = nullptr;
    return true;
  };
  config.scalar.passes.strengthReduction = [](SCBackEndContext& c) {
    SCOSR osr(c.cfg);
    osr.Run();
    // The dominator and its query live in the pass arena, kept for the
    // induction-variable pass.
    c.strengthReduction = ArenaMake<SCDominance>(c.cfg->PassArena(), osr.Dominator(), osr.Query());
    return osr.Reduced() > 0;
  };
  config.scalar.passes.inductionVariables = [](SCBackEndContext& c) {
    // Without the strength reduction's dominator the pass builds its own.
    const auto* dominance = static_cast<const SCDominance*>(c.strengthReduction);
    SCIDV idv(c.cfg, dominance ? dominance->dominator : nullptr, dominance ? dominance->query : nullptr);
    c.strengthReduction = nullptr;
    idv.Run();
    return idv.CountedLoops() > 0;
  };
  config.scalar.passes.inductionSecondPhase = [](SCBackEndContext& c) {
    c.unrolledLoops = SCIDV(c.cfg).UnrollLoops();
    return c.unrolledLoops > 0;
  };
  config.scalar.passes.propagateCopies = [](SCBackEndContext& c) { return c.cfg->RemoveDeadCode(); };
  config.scalar.passes.refineMemory = [](SCBackEndContext& c) { return SCRefineMemory(c.cfg).Run(); };
  config.scalar.passes.peephole = [](SCBackEndContext& c) { return RunPeepholePass(c.compiler); };
  config.scalar.passes.combineDsOffsets = [](SCBackEndContext& c) { return c.cfg->PairDataShareAccesses(); };
  config.scalar.passes.removeBranches = [](SCBackEndContext& c) {
    return SCRemoveBranches(c.compiler, c.cfg).Run() != 0;
  };
  config.scalar.passes.registerTracking = [](SCBackEndContext& c) {
    return SCRegisterTracking(c.compiler, c.cfg).Run() != 0;
  };
  config.scalar.passes.waveControlFlow = &WaveControlFlow;
  config.scalar.passes.cleanControlFlowExec = &CleanControlFlowExec;
  config.scalar.passes.handleLargeBranches = &HandleLargeBranches;
  config.scalar.passes.registerAllocation = [](SCBackEndContext& c) {
    SCAllocationSummary summary;
    SCRunRegisterAllocation(c.compiler, c.cfg, &summary);
    c.allocatorSpilled = summary.vectorSpilled;
    c.readsScratchInputs = summary.readsScratchInputs;
    c.highestScalarUsed = summary.highestUsed[0];
    c.highestVectorUsed = summary.highestUsed[1];
    c.spillArray = summary.spillArray;
    return true;
  };
  config.scalar.passes.transformScratch = [](SCBackEndContext& c) {
    return SCRunScratchPromotion(c.compiler, c.cfg, {c.highestScalarUsed, c.highestVectorUsed, c.spillArray});
  };
  config.scalar.passes.fixDestinationSizes = [](SCBackEndContext& context) { return AssignVccToLaneMasks(context.cfg); };
  return config;
}

DriverObserver productObserver = nullptr;
void* productObserverUser = nullptr;
SCDriverObserver productScalarObserver = nullptr;
void* productScalarObserverUser = nullptr;

}  // namespace

DriverConfig ProductDriverConfig() {
  static const DriverConfig passes = MakeProductConfig();
  DriverConfig config = passes;
  config.observer = productObserver;
  config.observerUser = productObserverUser;
  config.scalar.observer = productScalarObserver;
  config.scalar.observerUser = productScalarObserverUser;
  return config;
}

void SetProductDriverObserver(DriverObserver observer, void* user) {
  productObserver = observer;
  productObserverUser = user;
}

void SetProductScalarObserver(SCDriverObserver observer, void* user) {
  productScalarObserver = observer;
  productScalarObserverUser = user;
}

}  // namespace orv::sc
