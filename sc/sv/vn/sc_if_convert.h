// If-conversion of the scalar/vector program: an if/else on a lane mask
// whose arms hold no instructions becomes selects in its footer.
//
// Contract:
// - A candidate is the entry block of an if/else region ending in
//   if_th_bit0/if_th_bit1, followed in the block list by nothing but empty
//   blocks of that region up to its footer, each of the footer's phis a
//   two-source vector virtual register. Anything else is left unchanged.
// - Each phi becomes one v_cndmask_b32 per dword (the branch condition
//   picking the value of the arm the set lanes take), several dwords
//   joined by a merge that takes over the phi's result; the arms, the
//   branch and the region go, the header and footer join the enclosing
//   region and merge with their neighbours where the graph allows.
// - The dominator tree is rebuilt when anything changed.
#pragma once

namespace orv::sc {

class SCCFG;

// True when an if region was converted.
bool SCIfConvert(SCCFG* cfg);

}  // namespace orv::sc
