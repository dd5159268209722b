// The value-numbering row of the scalar/vector pass order: block-level
// value numbering with the executable-block analysis, then (under option
// 21) the dominator-scoped finish step; the pass records are taken off the
// program before the pass arena goes.
#pragma once

#include <cstdint>

namespace orv::sc {

class SCCFG;
class SC_SCCVN;

// Numbers the program; the value numbering stays in the pass arena for the
// finish step. Leaves the dominator tree as it found it.
// A loop not settled within `roundLimit` optimistic rounds is numbered
// pessimistically.
SC_SCCVN* SCRunBlockValueNumbering(SCCFG* cfg, int32_t roundLimit = 64);
// Deletes what a dominating equal instruction computes, rewrites every
// reader through the forwards.
void SCRunRedundancyFinish(SC_SCCVN* vn);
// Rewrites readers of deleted results and clears the pass records.
void SCEndValueNumbering(SC_SCCVN* vn);

}  // namespace orv::sc
