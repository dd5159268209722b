// Small passes the optimisation driver and value numbering run: orphan-block
// removal and the induction-variable step with its clean-up.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Deletes every block without predecessors (but the entry, subroutine
// entries and footers, which their construct keeps), and the blocks that
// are left without predecessors by that, in one call. Answers the count.
int32_t RemoveOrphanBlocks(CFG* cfg);

// Runs the induction-variable pass `idv` (an empty slot changes nothing);
// after a change dead code goes and the whole CFG is normalised. Answers
// whether the CFG changed.
bool RunInductionVariables(CFG* cfg, bool (*idv)(CFG* cfg));

}  // namespace orv::sc
