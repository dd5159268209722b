// Small passes the optimisation driver and value numbering run: orphan-block
// removal and the induction-variable step with its clean-up.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Deletes every block no path from the entries reaches (a chain without
// predecessors, or a loop whose only way in is its own back edge) in one
// call. A construct's footers stay while its header does, even without a
// way in (an if whose sides both leave the loop), so no footer outlives
// its header; a footer naming no header is kept as it is. Answers the
// count.
int32_t RemoveOrphanBlocks(CFG* cfg);

// Runs the induction-variable pass `idv` (an empty slot changes nothing);
// after a change dead code goes and the whole CFG is normalised. Answers
// whether the CFG changed.
bool RunInductionVariables(CFG* cfg, bool (*idv)(CFG* cfg));

// Completes copies 1-3 of every indexed-input fetch the IL translation
// recorded (`CFG::indexedInputs`): each placeholder becomes a copy of its
// fetch, placed after it, reading copies of the whole expression tree
// behind the fetch; definitions pinned to a physical register are shared.
// Each instruction is copied once per copy, so shared subexpressions and
// phi cycles are copied once. A copy whose opcode `carriesCopyIndex` names
// gets the copy number in payload word 1 and 1 in word 2 (null: none).
void ReplicateIndexedInputs(CFG* cfg, bool (*carriesCopyIndex)(uint32_t opcode));

}  // namespace orv::sc
