// Removal of structured constructs that do nothing: ifs and loops whose
// whole region is empty, and empty plain blocks between plain blocks; under
// the empty-then option, ifs with an empty then-path swap their branches.
//
// Contract:
// - A region is the blocks reachable from a header without passing its end
//   block (the if footer or the loop's post-loop footer). Walks use explicit
//   stacks and the CFG's visit epoch; each block is visited once.
// - An if holding a break or continue (of an outer loop), a call or an
//   inline-function end is never empty; a loop may hold its own breaks.
// - What the removed construct read (its compare) stays until dead-code
//   removal runs (option 14).
#pragma once

namespace orv::sc {

class Block;
class CFG;
class RemovalBatch;

bool IsRegionEmpty(CFG* cfg, Block* header, Block* end);
// Removes the region's instructions; the blocks stay.
void DeleteRegionInstructions(CFG* cfg, Block* header, Block* end);
void DeleteRegionInstructions(CFG* cfg, Block* header, Block* end, RemovalBatch& batch);
// Removes the region's blocks and `end`, joining header's predecessor to
// end's successor.
void RemoveRegion(CFG* cfg, Block* header, Block* end);
void RemoveRegion(CFG* cfg, Block* header, Block* end, RemovalBatch& batch);

void SimplifyIfs(CFG* cfg);

}  // namespace orv::sc
