// The shape of a program's flow before code is generated for it.
//
// Generated code binds every jump at the closing instruction of its block,
// so a program whose blocks do not close, or close out of order, would leave
// jumps unbound or bound to the wrong block. The check refuses (1):
// - else without an open if (or a second else), endif without an open if,
//   endloop without an open loop, a break or continue form outside a loop;
// - blocks still open at endmain, at a func, at a ret or at the end;
// - a ret in the main program, a func before endmain, a function that does
//   not end in ret (it would run on into the code after it);
// - counted loops nested deeper than the file's loop records, counting the
//   loops open around each call into those of the called function.
// Call cycles and undeclared labels are the call analysis's to refuse.
#pragma once

#include <cstdint>

#include "driver/runtime/svp_interp.h"

namespace orv::svp {

// 0, or 1 for a program the flow generators cannot bind.
int svpCheckFlowShape(const SvpDecodedInst* forms, uint32_t count, uint32_t loopRecords);
// Whether any instruction is a flow-control one (its code needs the lane
// counters cleared when a group starts).
bool svpHasFlow(const SvpDecodedInst* forms, uint32_t count);

}  // namespace orv::svp
