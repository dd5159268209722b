// The block-structured optimiser of one shader: a fixed, option-gated
// sequence of passes over the CFG. Passes of later optimiser and
// value-numbering work are named slots; an empty slot is skipped and leaves
// the IR as it was.
//
// Contract:
// - The sequence runs whatever the slots hold: the chip model's if-conversion
//   pass, operator strength reduction, the while-loop skip-edge removal, the
//   pixel outputs' fix-ups (`FinalizeOutputs`) and the closing dead-code
//   removal always run.
// - The driver leaves use lists off (CFG flag bit 6 clear) and the
//   temporary arena freed.
#pragma once

#include <cstdint>

#include "analysis/util/named_slots.h"

namespace orv::sc {

class Block;
class CFG;

struct OptimizerSlots {
  using Pass = void (*)(CFG* cfg);
  using Query = bool (*)(CFG* cfg);
  // Block-level value numbering with constant propagation; `loopMode` turns
  // on the run's second mode switch. Answers whether the run changed the CFG.
  bool (*sccBlk)(CFG* cfg, bool loopMode) = nullptr;
  Pass removeRedundantPhis = nullptr;
  Pass mergeUavLoads = nullptr;
  Pass mergeUavStores = nullptr;
  Pass removeOverwrittenStores = nullptr;
  Pass peepholeWalk = nullptr;
  Pass optimizeIfConstructs = nullptr;
  // Induction variables; true when the CFG changed.
  Query runInductionVariables = nullptr;
  // Operator strength reduction; answers the count of rewritten operations.
  int32_t (*osr)(CFG* cfg) = nullptr;
  Query unrollLoops = nullptr;
  Pass removeUnexecutedBlocks = nullptr;
  Pass dropUnusedScratchInit = nullptr;
  Pass narrowSourceDefinitions = nullptr;
  void (*foldCompareIf)(CFG* cfg, Block* header) = nullptr;
  Pass orderInterpolantLoads = nullptr;
  Pass simplifyDataflow = nullptr;
  Pass runSccGcm = nullptr;
};

// Every slot by name (the product check lists the empty ones).
inline constexpr NamedSlot<OptimizerSlots> kOptimizerSlotNames[] = {
    {"sccBlk", &SlotBound<&OptimizerSlots::sccBlk>},
    {"removeRedundantPhis", &SlotBound<&OptimizerSlots::removeRedundantPhis>},
    {"mergeUavLoads", &SlotBound<&OptimizerSlots::mergeUavLoads>},
    {"mergeUavStores", &SlotBound<&OptimizerSlots::mergeUavStores>},
    {"removeOverwrittenStores", &SlotBound<&OptimizerSlots::removeOverwrittenStores>},
    {"peepholeWalk", &SlotBound<&OptimizerSlots::peepholeWalk>},
    {"optimizeIfConstructs", &SlotBound<&OptimizerSlots::optimizeIfConstructs>},
    {"runInductionVariables", &SlotBound<&OptimizerSlots::runInductionVariables>},
    {"osr", &SlotBound<&OptimizerSlots::osr>},
    {"unrollLoops", &SlotBound<&OptimizerSlots::unrollLoops>},
    {"removeUnexecutedBlocks", &SlotBound<&OptimizerSlots::removeUnexecutedBlocks>},
    {"dropUnusedScratchInit", &SlotBound<&OptimizerSlots::dropUnusedScratchInit>},
    {"narrowSourceDefinitions", &SlotBound<&OptimizerSlots::narrowSourceDefinitions>},
    {"foldCompareIf", &SlotBound<&OptimizerSlots::foldCompareIf>},
    {"orderInterpolantLoads", &SlotBound<&OptimizerSlots::orderInterpolantLoads>},
    {"simplifyDataflow", &SlotBound<&OptimizerSlots::simplifyDataflow>},
    {"runSccGcm", &SlotBound<&OptimizerSlots::runSccGcm>},
};
static_assert(RowsCoverRecord(kOptimizerSlotNames), "a slot of OptimizerSlots has no row");

// The passes of this build: the input-declaration packing, the removal of an
// unread scratch opening, the dataflow walks, if classification, the fold
// of copy-only ifs, the removal of unexecuted blocks, the UAV merging, the
// write-chain clean-up, the narrowing for UAV accesses and loop unrolling
// (slots of work
// still to come stay empty). The induction-variable slots can only be
// filled above this library (`WithInductionPasses`).
const OptimizerSlots& ProductOptimizerSlots();

void OptimizeCFG(CFG* cfg, const OptimizerSlots& slots);
inline void OptimizeCFG(CFG* cfg) { OptimizeCFG(cfg, ProductOptimizerSlots()); }

// Operator strength reduction; after a rewrite dead code goes and block
// value numbering runs again.
void RunOSR(CFG* cfg, const OptimizerSlots& slots);

// While loops with breaks lose the exit edge taken at entry: the empty
// block on the header's exit edge goes, and the phis of the block after it
// lose that block's operand.
void RemoveWhileLoopSkipEdges(CFG* cfg);

}  // namespace orv::sc
