/*
 * Walks the blocks in CFG order, filters the if headers and leaves the exchange to the caller's
 * callback, which can move the walk forward.
 */
#include "sc/core/target/empty_then_swap.h"

#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"

namespace orv::sc {

void SwapEmptyThenBranches(CFG* cfg, BranchSwap swap) {
  if (!cfg || !swap) return;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (!b->IsIfHeader()) continue;
    auto* header = static_cast<IfHeader*>(b);
    Block* then = header->thenBlock;
    int32_t isContinue = 0;
    if (!then || then->FirstInst() || then->NumSuccessors() != 1 || then->Successor(0) != header->footer ||
        header->IsConditionalBreakOrContinue(&isContinue))
      continue;
    // The loop then steps past the returned block, so that block is not itself tested.
    if (Block* next = swap(header, cfg)) b = next;
  }
}

}  // namespace orv::sc
