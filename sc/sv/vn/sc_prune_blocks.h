// Pruning of the blocks value numbering found can never execute.
//
// Contract:
// - Runs while the executable flags of SCRunBlockValueNumbering are still
//   on the blocks; a block without a flag is kept.
// - An executable if header with an unexecuted arm loses its branch and
//   its region: the blocks of a dissolved region move to the enclosing
//   one. Every unexecuted block is deleted with its edges, the phi sources
//   of its successors' other paths taken out, its instructions unpinned;
//   an unexecuted if footer whose header executes stays, and so do
//   function entries and exits.
// - The dominator tree is rebuilt when a block went.
// - A header whose first unexecuted successor is its footer keeps its
//   branch (the footer stays, the edge must too).
#pragma once

namespace orv::sc {

class SCCFG;

// True when a block was deleted.
bool SCPruneUnexecutedBlocks(SCCFG* cfg);

}  // namespace orv::sc
