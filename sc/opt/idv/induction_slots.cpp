/*
 * Points two optimiser slots at the induction passes in a by-value copy; callers must use the
 * returned table.
 */
#include "sc/opt/idv/induction_slots.h"

#include "sc/opt/idv/induction_variables.h"
#include "sc/opt/idv/osr.h"

namespace orv::sc {

OptimizerSlots WithInductionPasses(OptimizerSlots slots) {
  slots.runInductionVariables = &RunIDV;
  slots.osr = &ReduceStrength;
  return slots;
}

}  // namespace orv::sc
