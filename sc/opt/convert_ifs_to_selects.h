// If-conversion: small ifs in SSA form run both branches and every footer
// phi becomes a select, as the chip's if-conversion step asks.
//
// Contract:
// - Candidates: non-static ifs, not a conditional break or continue, with
//   single-block branches, accepted by the chip (`CanMergeBlocks`), whose
//   branches hold only code that may run unconditionally: nothing tracked,
//   no kill, export, store, emit or other memory write, only plain register
//   results.
// - A one-source compare that tests zero selects on -|v| >= 0 (float) or
//   v == 0 (integer), the then-value where the test holds; an `IrCmp2`
//   selects on its set-compare, so no difference can overflow and unsigned
//   codes keep their meaning. Other one-source codes stay branches.
// - Ifs are taken in block-list order, an outer if after its inner ones
//   have become straight-line code. Afterwards the block orders are
//   invalidated and dead code is removed.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Answers the number of ifs converted.
int32_t ConvertIfsToSelects(CFG* cfg);

}  // namespace orv::sc
