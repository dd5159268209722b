// Loops left by one break lose the exit path of their header.
//
// Contract:
// - A while loop whose exit has exactly one break predecessor and whose
//   header ends in no internal test (so its exit edge is never taken)
//   loses that edge: when the header reaches the exit through a block of
//   its own, that block goes with both its edges; the exit's phis lose the
//   source of the removed path.
// - Left alone: a header with fewer than two successors, an exit with one
//   predecessor, a path block that is not the header's alone.
// - The dominator tree is rebuilt when a loop changed.
#pragma once

namespace orv::sc {

class SCCFG;

// True when a loop lost its header exit path.
bool SCSimplifySingleBreakLoops(SCCFG* cfg);

}  // namespace orv::sc
