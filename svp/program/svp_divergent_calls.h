// Which subroutines are called under run-time-dependent flow: a call inside
// an if on a computed condition, after a break or continue, or after a
// conditional return marks its subroutine (and what that one calls).
//
// Every subroutine is walked at most once per mark; calls nest at most 56
// deep, and a subroutine that calls itself, directly or through others, is
// refused (1), as is a call of a label no func declares.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/runtime/svp_interp.h"

namespace orv::svp {

inline constexpr uint32_t kSvpMaxCallDepth = 56;

struct SvpCalledFunction {
  uint32_t label = 0;
  uint32_t mark = 0;  // 1: called under run-time-dependent flow
};

// 0, or 1 for a call cycle, a call past the depth limit or an undeclared label.
int svpMarkDivergentCalls(const SvpDecodedInst* forms, uint32_t count, std::vector<SvpCalledFunction>* called);

// The label a call (8), callnz (9) or func (50) names (the parse keeps it in
// the extra word).
uint32_t svpFlowLabel(const SvpDecodedInst& form);

}  // namespace orv::svp
