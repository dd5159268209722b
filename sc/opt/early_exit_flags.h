// Flag registers of flattened early exits: the zero and one registers the
// flags are cleared and set from, and per-exit copies of them.
//
// Contract:
// - Every flag is a fresh temporary (register kind R) taken from the
//   compiler's fresh-number counter; moves write all channels.
// - Instructions are bound to their registers as they are placed.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

// A move of 0.0 (all channels) into a new flag register, appended to the
// entry block. Returns the move.
IRInst* MakeZeroFlag(CFG* cfg);
// The same with 1.0.
IRInst* MakeOneFlag(CFG* cfg);

// A move into a new flag register reading x's result register, appended to
// b. Returns the new register number.
int32_t CopyFlag(IRInst* x, Block* b, CFG* cfg);

// The same move placed right after `position` in its block.
int32_t CopyFlagAfter(IRInst* x, IRInst* position, CFG* cfg);

// A move of x's result register into the existing register `flag`,
// appended to b.
void SetFlag(int32_t flag, IRInst* x, Block* b, CFG* cfg);

}  // namespace orv::sc
