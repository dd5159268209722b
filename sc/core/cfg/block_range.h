// Structural keys of block ranges (subroutine bodies): a hash and an
// equality over the ranges' instructions, so that the CFG's range table
// recognises two functions with the same body.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"

namespace orv::sc {

class Block;

// The blocks reached from `first` through successor links, in depth-first
// order and each once, without going past `end` (not part of the range).
struct BlockRange {
  Block* first;
  Block* end;
};

// Callbacks of the CFG's range table; elements are BlockRange pointers.
uint32_t BlockRangeHash(Slot range);
// 0 when the two ranges are structurally equal, -1 otherwise.
int BlockRangeCompare(Slot a, Slot b);

}  // namespace orv::sc
