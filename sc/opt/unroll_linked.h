// Loops unrolled in linked (SSA) form, for the optimiser's loop step.
//
// Contract:
// - Whole: a counted loop (known loop constant, not a while loop) without
//   breaks, whose header holds nothing but its phis and loop start, whose body reads no loop-relative register and makes no calls,
//   and whose whole unroll the size limits allow.
// - A count of 0 deletes the loop: readers of its phis read the values
//   entering it. Otherwise the body runs `count` times in a row: the first
//   round reads the entering values, each later round the values the round
//   before it sent round the back edge, and code after the loop the last
//   round's. Immediate dominators are kept current.
// - By a factor (option 66), the loop kept: a repeat loop too large to
//   unroll whole, by a factor dividing its count (the count is divided in a
//   constant of the loop's own), and a while loop with an analysed trip
//   count, breaks included. Each copy's break leaves with its own round's
//   values: code after the loop reads them through phis of the post-loop
//   footer (made for header values read there directly). A loop whose body
//   values are read after it without such a phi is kept.
// - Under option 65 or 66, continues ending an if at the top of the body
//   fold into that if first (`FoldContinues`); a loop with any other
//   continue is kept, and any loop not named above is left as it was.
// - `cost` and `nodes` (the shader's size as the caller keeps it) grow by
//   the copies; a shader may not pass `nodeCeiling` blocks and instructions.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class LoopHeader;

bool UnrollLinkedLoop(CFG* cfg, LoopHeader* loop, int64_t* cost, int64_t* nodes, int64_t nodeCeiling);

}  // namespace orv::sc
