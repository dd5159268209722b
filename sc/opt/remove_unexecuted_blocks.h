// After block value numbering: blocks no run can reach, the dead branches
// of decided ifs and the headers and footers left guarding nothing go.
//
// Contract:
// - Reads each block's executed flag and each if header's decided side;
//   with nothing marked the CFG is unchanged and the answer is false.
// - A removed block's instructions leave the tracked set and give back
//   their sources' uses; a join keeping several predecessors loses the
//   removed one's phi operands, an if footer's phis included.
// - A bypassed footer's instructions move to the front of the block after
//   it (its one-operand phis as moves), so that later readers keep them;
//   a footer still joining two edges stays.
// - A post-loop footer's loop gets its break count (-1 without breaks).
#pragma once

namespace orv::sc {

class CFG;

// True when at least one block was removed.
bool RemoveUnexecutedBlocks(CFG* cfg);

}  // namespace orv::sc
