#include "sc/opt/optimize_cfg.h"

#include <unordered_map>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/classify_ifs.h"
#include "sc/opt/dataflow_walks.h"
#include "sc/opt/fold_compare_if.h"
#include "sc/opt/inputs/pack_inputs.h"
#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/remove_unexecuted_blocks.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/scc/global_code_motion.h"
#include "sc/opt/scc/scc_value_numbering.h"
#include "sc/opt/scc/trivial_phis.h"
#include "sc/opt/small_passes.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/unroll_loops.h"
#include "sc/opt/vn/value_folds.h"

namespace orv::sc {

namespace {

constexpr uint32_t kBlockOnEveryPath = 0x40;
// Instruction flags a phi carries that a move must not.
constexpr uint32_t kPhiOnlyFlags = 0x8000 | 0x10000;

void Run(OptimizerSlots::Pass pass, CFG* cfg) {
  if (pass) pass(cfg);
}
bool Ask(OptimizerSlots::Query query, CFG* cfg) { return query && query(cfg); }
bool RunSccBlk(const OptimizerSlots& s, CFG* cfg, bool loopMode) {
  cfg->compiler->EnsureTempArena();
  return s.sccBlk && s.sccBlk(cfg, loopMode);
}

// Step 7: fold compares feeding ifs; a header the fold replaced is not
// touched again (its predecessor is kept before the call).
void FoldCompareIfs(CFG* cfg, const OptimizerSlots& s) {
  if (!s.foldCompareIf) return;
  bool changed = false;
  const uint32_t limit = cfg->NumBlocks() * 4 + 16;
  uint32_t steps = 0;
  for (Block* b = cfg->FirstBlock(); b && steps < limit; ++steps) {
    if (!b->IsIfHeader()) {
      b = cfg->NextBlock(b);
      continue;
    }
    Block* following = cfg->NextBlock(b);
    const bool first = cfg->FirstBlock() == b;
    Block* before = first ? nullptr : static_cast<Block*>(b->previous);
    s.foldCompareIf(cfg, b);
    Block* now = first ? cfg->FirstBlock() : (before ? cfg->NextBlock(before) : nullptr);
    if (now != b) {
      changed = true;
      b = now;
    } else {
      b = following;
    }
  }
  if (changed) cfg->InvalidateOrders();
}

}  // namespace

namespace {

OptimizerSlots MakeProductSlots() {
  OptimizerSlots slots;
  slots.orderInterpolantLoads = [](CFG* cfg) { PackInputDeclarations(cfg); };
  // Walks the whole CFG and needs no value numbering: a scratch write only
  // a scratch read can observe.
  slots.dropUnusedScratchInit = &DropUnusedScratchInit;
  slots.removeRedundantPhis = [](CFG* cfg) { RemoveTrivialPhis(cfg); };
  slots.sccBlk = &SccBlk;
  slots.peepholeWalk = &PeepholeWalk;
  slots.optimizeIfConstructs = &OptimizeIfConstructs;
  slots.removeUnexecutedBlocks = [](CFG* cfg) { RemoveUnexecutedBlocks(cfg); };
  slots.foldCompareIf = &FoldCompareIf;
  slots.simplifyDataflow = &SimplifyDataflow;
  slots.mergeUavLoads = &MergeUavLoads;
  slots.mergeUavStores = &MergeUavStores;
  slots.removeOverwrittenStores = &RemoveOverwrittenStores;
  slots.narrowSourceDefinitions = &NarrowSourceDefinitions;
  slots.unrollLoops = &UnrollLoops;
  // Block value numbering, then code motion of the twins it left. The
  // motion builds its own tables after the numbering, so no instruction
  // needs handing over while the numbering runs.
  slots.runSccGcm = [](CFG* cfg) {
    RunSccGcm(cfg, SccGcmParts{ProductOptimizerSlots().sccBlk, &GlobalCodeMotion, nullptr});
  };
  return slots;
}

}  // namespace

const OptimizerSlots& ProductOptimizerSlots() {
  static const OptimizerSlots slots = MakeProductSlots();
  return slots;
}

void RunOSR(CFG* cfg, const OptimizerSlots& s) {
  Compiler* c = cfg->compiler;
  c->EnsureTempArena();
  const int32_t rewritten = s.osr ? s.osr(cfg) : 0;
  if (rewritten > 0) {
    RemoveUnusedInstructions(cfg, false);
    RunSccBlk(s, cfg, false);
    RemoveUnusedInstructions(cfg, false);
  }
  c->ResetArenaTemp();
}

void RemoveWhileLoopSkipEdges(CFG* cfg) {
  // Breaks per loop, counted once.
  std::unordered_map<const Block*, int32_t> breaks;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsBreak()) ++breaks[static_cast<BreakOrContinueBlock*>(b)->target];
  Compiler* c = cfg->compiler;
  bool changed = false;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (!b->IsLoopHeader() || !static_cast<LoopHeader*>(b)->isWhile || breaks[b] == 0) continue;
    Block* skip = b->Successor(1);
    // Only an empty skip block with a successor is an edge to remove.
    if (!skip || !skip->IsSimple() || skip->FirstInst() || skip->NumPredecessors() != 1) continue;
    Block* r = skip->Successor(0);
    if (!r || r->NumPredecessors() <= 1) continue;
    const int32_t k = r->PredecessorIndex(skip);
    if (k < 0) continue;
    bool onlyPhis = true;
    // A phi above that this walk made a copy still counts as a phi: the
    // phis below it must become copies too, or one left with a single
    // source in a one-predecessor block never gets its register written.
    const IRInst* madeCopy = nullptr;
    for (IRInst* inst = r->FirstInst(); inst; inst = r->NextInst(inst)) {
      if (inst->Opcode() != IrOp::IrPhi) continue;
      if (!(inst->flags[0] & kInstInBlock)) continue;
      auto* above = static_cast<IRInst*>(inst->previous);
      if (above != r->entryMarker && above != madeCopy && above->Opcode() != IrOp::IrPhi &&
          above->Opcode() != IrOp::IrEntry)
        onlyPhis = false;
      // The operand's use goes with it.
      inst->UnlinkOperand(static_cast<uint32_t>(k + 1), c);
      inst->RemoveOperand(static_cast<uint32_t>(k + 1));
      if (onlyPhis && FindSinglePhiInput(inst) && HasPlainRegisterResult(inst)) {
        inst->SetOpcodeInfo(IrOp::IrMovFloat, c);
        inst->flags[0] &= ~kPhiOnlyFlags;
        madeCopy = inst;
      }
    }
    RemoveEdge(b, skip);
    RemoveEdge(skip, r);
    skip->Remove();
    changed = true;
  }
  if (changed) cfg->InvalidateOrders();
}

void OptimizeCFG(CFG* cfg, const OptimizerSlots& s) {
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  if (c->IsOption(Option::ConvertIfs)) {
    RunSccBlk(s, cfg, false);
    if (c->IsOption(Option::SecondValueNumbering)) {
      c->SetVnPhase(1);
      RunSccBlk(s, cfg, false);
      c->SetVnPhase(0);
    }
    c->ResetArenaTemp();
    if (c->IsOption(Option::RemoveTrivialPhis)) Run(s.removeRedundantPhis, cfg);
    Run(s.mergeUavLoads, cfg);
    Run(s.mergeUavStores, cfg);
    if (c->IsOption(Option::RemoveOverwrittenStores)) Run(s.removeOverwrittenStores, cfg);
    Run(s.peepholeWalk, cfg);
    Run(s.optimizeIfConstructs, cfg);
    if (cfg->stage == 3 && chip) chip->RunKivoPassA(cfg);
  }
  if (chip) chip->RunKivoPassC(cfg);
  cfg->flags[0] &= ~kCfgUseLists;

  if (c->IsOption(Option::InductionVariables)) {
    const bool changed = RunInductionVariables(cfg, s.runInductionVariables);
    RunOSR(cfg, s);
    bool unrolled = false;
    if (changed || c->IsOption(Option::ForceLoopTransforms)) {
      unrolled = Ask(s.unrollLoops, cfg);
      if (unrolled) {
        if (c->IsOption(Option::LoopValueNumbering)) {
          if (RunSccBlk(s, cfg, true)) Run(s.removeUnexecutedBlocks, cfg);
          Run(s.dropUnusedScratchInit, cfg);
        }
        Run(s.narrowSourceDefinitions, cfg);
        c->ResetArenaTemp();
        RemoveUnusedInstructions(cfg, false);
      }
    }
    if (changed || unrolled) {
      cfg->InvalidateOrders();
      NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
      // The blocks every run passes through; the chain is no longer than
      // the block count, also when dominators are stale.
      uint32_t steps = 0;
      const uint32_t blocks = cfg->NumBlocks();
      for (Block* b = cfg->exit; b && steps <= blocks; b = b->idom, ++steps) {
        b->flags |= kBlockOnEveryPath;
        if (b == cfg->entry) break;
      }
      // Loop bodies are marked from their latch (subroutine entries have none).
      for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
        if (b->IsLoopHeader()) static_cast<LoopHeader*>(b)->MarkLoopBody();
      if (unrolled) {
        Run(s.mergeUavStores, cfg);
        Run(s.mergeUavLoads, cfg);
      }
    }
  } else {
    RunOSR(cfg, s);
  }
  RemoveWhileLoopSkipEdges(cfg);
  if (cfg->stage == 1 && chip) chip->FinalizeOutputs(c);
  if (c->IsOption(Option::IfConversion)) FoldCompareIfs(cfg, s);
  if (c->IsOption(Option::PackInputDeclarations)) Run(s.orderInterpolantLoads, cfg);
  Run(s.simplifyDataflow, cfg);
  Run(s.runSccGcm, cfg);
  c->FreeTempArena();
  RemoveUnusedInstructions(cfg, false);
}

}  // namespace orv::sc
