// AssignVccToLaneMasks: a 64-bit lane mask made and wholly read inside one
// block, with no VCC write in between, is placed in VCC itself, so the
// register allocator needs no scalar pair for it.
//
// Contract:
// - Leaves in each destination record's phase-data field (pass arena) the
//   number of source positions, program-wide, that read it.
// - Follows one candidate per block at a time: a later mask with at least
//   as many uses replaces it; candidates never cross blocks.
// - An instruction writes VCC when its opcode may carry out to VCC and it
//   names no carry-out destination, or when a destination is VCC.
// - A mask is never moved over an older VCC value that is still read after
//   the mask's definition (before VCC is written again).
// - Answers true when some mask went to VCC.
#pragma once

#include <cstdint>

#include "sc/sv/sc_operand.h"

namespace orv::sc {

class SCCFG;
class SCInst;

struct SCOpndUseCount final : SCOpndPhaseData {
  uint32_t uses = 0;
};

bool SCInstWritesVcc(const SCInst* inst);

bool AssignVccToLaneMasks(SCCFG* cfg);

}  // namespace orv::sc
