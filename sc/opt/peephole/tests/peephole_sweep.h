// Applies the single-instruction rewrites to every live instruction of a
// graph, block by block, with the strict validator after each one (no test
// framework: the fuzz target uses it too). Answers the first finding, or "".
#pragma once

#include <string>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/ir_validate.h"
#include "sc/core/options.h"
#include "sc/core/simplify/output_shift_push.h"
#include "sc/opt/peephole/chip_peepholes.h"
#include "sc/opt/peephole/commutative.h"
#include "sc/opt/peephole/copy_propagation.h"
#include "sc/opt/peephole/early_placement.h"
#include "sc/opt/peephole/merge_chains.h"
#include "sc/opt/peephole/move_peepholes.h"
#include "sc/opt/peephole/output_shift.h"
#include "sc/opt/peephole/rewrite_services.h"
#include "sc/opt/tests/opt_graph.h"

namespace orv::sc::testing {

// Takes a snapshot of the graph's instructions and sends each one down a fixed table of steps, so
// a later step works on what the earlier ones left behind. Steps tied to an option test it on the
// graph's compiler, which lets a caller vary the mix without touching the table. The whole graph
// is validated after each step that runs, and a finding is returned under that step's name, ending
// the sweep.
struct PeepholeStep {
  const char* name;
  void (*run)(OptGraph& f, IRInst* inst);
  // The step runs the opcodes' own folding and rewrite rules.
  bool opcodeRules = false;
};

// Rewrites may unlink an instruction while the sweep still holds its pointer, so the in-block flag
// decides whether it may be touched again.
inline bool Alive(const IRInst* i) { return i && (i->flags[0] & kInstInBlock) && i->info; }

// Each step for every operand of inst that reads a live instruction.
template <class F>
void ForEachUse(IRInst* inst, F&& step) {
  // The source count and the liveness of inst are read again on each round, because a step can
  // rewrite inst or take it out of its block.
  for (int32_t k = 1; k <= inst->sourceCount && Alive(inst); ++k) {
    IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(k));
    if (Alive(s)) step(static_cast<uint32_t>(k), s);
  }
}

inline const PeepholeStep kPeepholeSteps[] = {
    {"FoldIntoOutputShift",
     [](OptGraph& f, IRInst* inst) {
       if (f.c->IsOption(Option::AlgebraicSimplification)) FoldIntoOutputShift(inst, f.c);
     }},
    {"MergeWithPredicateSource",
     [](OptGraph& f, IRInst* inst) {
       if (f.c->IsOption(Option::MergeWithPredicateSource)) MergeWithPredicateSource(inst, f.cfg);
     }},
    {"MergeSameOutputWrites", [](OptGraph& f, IRInst* inst) { MergeSameOutputWrites(inst, f.cfg); }},
    {"FoldDx10CompareToFloat", [](OptGraph& f, IRInst* inst) { FoldDx10CompareToFloat(inst, f.cfg); }},
    {"HoistToEarliest", [](OptGraph& f, IRInst* inst) { HoistToEarliest(inst, f.cfg); }},
    {"PushOutputShiftIntoSources",
     [](OptGraph& f, IRInst* inst) {
       if (f.c->IsOption(Option::FloatAddMulRewrites)) PushOutputShiftIntoSources(inst, f.c);
     }},
    {"FindIdenticalCommutative", [](OptGraph& f, IRInst* inst) { FindIdenticalCommutative(inst, f.cfg); }},
    {"PropagateMoveIntoUse",
     [](OptGraph& f, IRInst* inst) {
       // The propagated flag is dropped: the sweep goes on to the next operand either way.
       ForEachUse(inst, [&](uint32_t k, IRInst* s) {
         bool propagated = false;
         PropagateMoveIntoUse(inst, k, s, f.cfg, &propagated);
       });
     }},
    {"MovePeepholes",
     [](OptGraph& f, IRInst* inst) {
       if (f.c->IsOption(Option::GenericPeepholes)) MovePeepholes(inst, f.cfg);
     }},
    {"HoistKnSources", [](OptGraph& f, IRInst* inst) { HoistKnSources(inst, f.cfg); }},
    {"PeepholeAfterFold", [](OptGraph& f, IRInst* inst) { PeepholeAfterFold(inst, f.cfg); }, true},
    {"FoldInstruction",
     [](OptGraph& f, IRInst* inst) {
       ForEachUse(inst, [&](uint32_t k, IRInst* s) { FoldInstruction(inst, k, s, f.cfg); });
     },
     true},
};

// With `opcodeRules` the two chip-model steps run too.
inline std::string SweepPeepholes(OptGraph& f, bool opcodeRules = false) {
  // The list is collected up front because steps unlink and move instructions, which would derail
  // a walk along the block's own links. Instructions created during the sweep are not visited.
  std::vector<IRInst*> insts;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) insts.push_back(i);
  for (IRInst* inst : insts) {
    for (const PeepholeStep& step : kPeepholeSteps) {
      // An earlier step may have removed this instruction; the remaining steps are then skipped
      // for it.
      if (!Alive(inst)) break;
      if (step.opcodeRules && !opcodeRules) continue;
      step.run(f, inst);
      IrValidateOptions options;
      options.strict = true;
      // Validating here, not once at the end, ties a broken graph to the step that ran last.
      const IrReport report = ValidateIR(*f.cfg, options);
      if (!report.Ok()) return std::string(step.name) + ": " + report.Text();
    }
  }
  return "";
}

}  // namespace orv::sc::testing
