// The UAV declarations of a fragment program with the random-access option:
// one "dcl_uav" per accessor its UAV instructions use, in accessor order.
#pragma once

#include "arb/arb_program.h"

namespace orv::arb {

// Appends nothing without the option.
void EmitArbUavDeclarations(ArbProgram& program);

}  // namespace orv::arb
