// The if turn-around the Kivo family and SoftIL share: an if whose then
// part is empty gets its branches exchanged, so that the empty part is the
// else part.
#pragma once

namespace orv::sc {

class Block;
class CFG;

// Exchanges an if's branches; answers the block the walk goes on from, or
// null to go on from the header itself.
using BranchSwap = Block* (*)(Block* ifHeader, CFG*);

// For every if header whose then-block holds no instruction and leads
// straight to the footer, and which is no conditional break or continue,
// `swap` runs once. Nothing happens without a swap.
void SwapEmptyThenBranches(CFG* cfg, BranchSwap swap);

}  // namespace orv::sc
