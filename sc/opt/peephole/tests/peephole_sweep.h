// Applies the single-instruction rewrites to every live instruction of a
// graph, block by block, with the strict validator after each one (no test
// framework: the fuzz target uses it too). Answers the first finding, or "".
#pragma once

#include <string>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/ir_validate.h"
#include "sc/core/options.h"
#include "sc/opt/peephole/chip_peepholes.h"
#include "sc/opt/peephole/early_placement.h"
#include "sc/opt/peephole/merge_chains.h"
#include "sc/opt/peephole/output_shift.h"
#include "sc/opt/peephole/rewrite_services.h"
#include "sc/opt/tests/opt_graph.h"

namespace orv::sc::testing {

inline std::string SweepPeepholes(OptGraph& f) {
  static const char* const kNames[] = {"FoldIntoOutputShift", "MergeWithPredicateSource", "MergeSameOutputWrites",
                                       "FoldDx10CompareToFloat", "HoistToEarliest"};
  std::vector<IRInst*> insts;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) insts.push_back(i);
  for (IRInst* inst : insts) {
    for (int step = 0; step < 5; ++step) {
      if (!(inst->flags[0] & kInstInBlock)) break;
      switch (step) {
        case 0:
          if (f.c->IsOption(Option::AlgebraicSimplification)) FoldIntoOutputShift(inst, f.c);
          break;
        case 1:
          if (f.c->IsOption(Option::MergeWithPredicateSource)) MergeWithPredicateSource(inst, f.cfg);
          break;
        case 2: MergeSameOutputWrites(inst, f.cfg); break;
        case 3: FoldDx10CompareToFloat(inst, f.cfg); break;
        default: HoistToEarliest(inst, f.cfg); break;
      }
      IrValidateOptions options;
      options.strict = true;
      const IrReport report = ValidateIR(*f.cfg, options);
      if (!report.Ok()) return std::string(kNames[step]) + ": " + report.Text();
    }
  }
  return "";
}

}  // namespace orv::sc::testing
