// The optimiser's induction-variable slots. The passes here build on the
// optimiser library, so the optimiser cannot name them itself: whoever runs
// the product's optimiser fills its slots through this.
//
// Contract:
// - `runInductionVariables` converts counted loops (`RunIDV`), `osr` runs
//   strength reduction (`ReduceStrength`); every other slot is kept.
#pragma once

#include "sc/opt/optimize_cfg.h"

namespace orv::sc {

OptimizerSlots WithInductionPasses(OptimizerSlots slots);

}  // namespace orv::sc
