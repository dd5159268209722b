// A run-time guard on subroutine calls for chips that compile through the
// scalar back end: at most 32 calls are ever active. One counter register,
// cleared in the entry block, is raised before and lowered after every
// call; a call made with 32 active is skipped.
//
// Contract:
// - Run once, after subroutine layout, in translation form (operands bound
//   to registers).
// - Every call block of the CFG is guarded, in the main program and in
//   subroutines alike (nested calls are the ones the counter is for): the
//   call sits in the then-path of an if on (32 > counter), between the
//   increment and the decrement; the else-path is empty.
// - All guards share the one counter; a shader without calls gets only
//   its initialisation.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Active calls allowed at once.
inline constexpr int32_t kMaxActiveCalls = 32;

void GuardCallDepth(CFG* cfg);

}  // namespace orv::sc
