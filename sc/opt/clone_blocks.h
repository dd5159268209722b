// Copies of a block range with their instructions and structure, for the
// chip models that replicate code.
//
// Contract:
// - The range is `first` up to (not including) `end` in block-list order.
//   Every predecessor of a range block must lie in the range (the caller cuts
//   the edges that enter it); otherwise the compile fails with 13 before
//   anything is copied.
// - Copies keep edge positions (an if's first successor stays its then-path,
//   a phi's operands stay in predecessor order). Links inside the range
//   (instruction sources, construct links, break targets) name the copies;
//   links leaving it name the originals. Edges leaving the range are not
//   copied.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class Block;
class CFG;

// The copies go after `after`; `copies` receives them by position. Answers
// the first copy (null for an empty range).
Block* CloneBlockRange(CFG* cfg, Block* first, Block* end, Block* after, std::vector<Block*>* copies);

}  // namespace orv::sc
