// Continues of a loop in linked (SSA) form moved into ifs, so that every
// round of the body runs on to its last block: a copy of the body can then
// follow the round before it. `if c {A; continue} else {B}; R` becomes
// `if c {A} else {B; R}`: the if's footer moves after R and takes, for its
// two ways, the values the loop footer's phis took from the continue and
// from the body's end.
//
// Contract:
// - Only a continue of the loop that ends the then-path of an if standing
//   at the top of the body (inside no other if or inner loop), reached from
//   a plain block, moves; the if's footer must be empty, with one way in
//   from its else-path. `CanFoldContinues` answers whether every continue
//   of the loop is such one, changing nothing.
// - `FoldContinues` (only after `CanFoldContinues`) moves them all: the
//   loop footer is then empty with the body's last block as its one way in,
//   the continue blocks are gone (and off the CFG's continue list), the
//   loop's continue count is 0, and readers of the footer's phis read the
//   moved footers' phis. Immediate dominators are kept current; the exports
//   stay what they were.
#pragma once

namespace orv::sc {

class CFG;
class LoopHeader;

bool CanFoldContinues(CFG* cfg, LoopHeader* loop);
void FoldContinues(CFG* cfg, LoopHeader* loop);

}  // namespace orv::sc
