// The value-numbering row of the scalar/vector pass order: block-level
// value numbering with the executable-block analysis, then (under option
// 21) the dominator-scoped finish step; the pass records are taken off the
// program before the pass arena goes.
#pragma once

namespace orv::sc {

class SCCFG;
class SC_SCCVN;

// Numbers the program; the value numbering stays in the pass arena for the
// finish step. Leaves the dominator tree as it found it.
SC_SCCVN* SCRunBlockValueNumbering(SCCFG* cfg);
// Deletes what a dominating equal instruction computes, rewrites every
// reader through the forwards.
void SCRunRedundancyFinish(SC_SCCVN* vn);
// Rewrites readers of deleted results and clears the pass records.
void SCEndValueNumbering(SC_SCCVN* vn);

}  // namespace orv::sc
