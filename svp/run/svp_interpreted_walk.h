// The interpreted program of a batch and its walk over one group of four
// vertices. svpBuildRunProgram splits the kind's raw tokens by their
// recorded lengths (every length inside the tokens, or the build fails) and
// binds each flow instruction to its target; svpWalkGroup then runs the
// interpreter's handlers from instruction 0.
//
// The walk never loops without end: a group gets a budget of instructions,
// a call with all 16 return entries in use ends it, and the interpreter's
// failure word ends it; each of these answers 1.
#pragma once

#include <cstdint>

#include "driver/runtime/svp_interp.h"
#include "svp/pipeline/svp_client.h"

namespace orv::svp {

inline constexpr uint32_t kSvpGroupStepBudget = 1u << 20;

struct SvpRunProgram {
  SvpBuffer offsets;  // uint32_t per instruction: its first token
  SvpBuffer targets;  // uint32_t per instruction: its jump target
  SvpProgramView view;
};

// 0, 1 when the lengths leave the tokens, 3 when memory runs out.
int svpBuildRunProgram(const SvpClientCallbacks& callbacks, const uint32_t* tokens, uint32_t tokenCount,
                       const uint32_t* lengths, uint32_t instructionCount, const SvpSwitchEntry* switches,
                       uint32_t switchCount, SvpRunProgram* program);
void svpReleaseRunProgram(SvpRunProgram* program);

// One group from instruction 0, then the closing return. 0, or 1 (above).
int svpWalkGroup(SvpInterpState& state, const SvpRunProgram& program, uint32_t budget = kSvpGroupStepBudget);

}  // namespace orv::svp
