// Forward walks over the structured CFG used when early exits are turned
// into flags: the end of the construct a block lies in, and the block just
// before the outermost construct a region closes.
//
// Contract:
// - Pure functions of the block graph; walks are bounded by the block count.
// - A nested construct met on the way is stepped over from its header to
//   its footer (an if's footer, a loop's post-loop footer, a jump table's
//   footer) and the walk goes on after it.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;

// Walking forward from s: the first if footer, loop footer, post-loop
// footer, exit block or subroutine exit, or (when mainFlag is 0) the inline
// function end of `function`. *last := the block visited before it (null
// when it is s). Null when a block on the way has no successor.
Block* NextConstructEnd(CFG* cfg, int32_t mainFlag, int32_t function, Block* s, Block** last);

// As NextConstructEnd; *onFirst tells whether an if footer found was
// reached through its first predecessor edge (true when the result is s or
// not an if footer).
Block* NextConstructEndSide(CFG* cfg, int32_t mainFlag, int32_t function, Block* s, bool* onFirst);

// Walking forward from p to the end of its region (the inline function end
// of `function`, a loop footer when `function` is negative, the exit or a
// subroutine exit): the first predecessor of the header of the outermost
// construct closed on the way (of p's own header when p is a footer and
// nothing further is closed). Null when no construct is closed.
Block* OuterConstructBefore(CFG* cfg, int32_t function, Block* p);

// The footer a construct header is stepped over to, or null.
Block* ConstructFooter(CFG* cfg, Block* header);

}  // namespace orv::sc
