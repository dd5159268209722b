// Ifs whose condition compares a known constant are reduced to the branch
// that runs (SSA form: phis in if footers and loop exits).
//
// Contract:
// - Only `IrCmp1D` conditions are decided. Codes 0, 6 and 8 take the
//   then-branch on a zero value, 1, 7 and 9 on a non-zero one; the float
//   codes 0 and 1 compare as floats, so -0.0 is zero. Any other code stops
//   deciding: the ifs decided before it are still folded.
// - A folded if leaves the graph with its condition and dead branch; the
//   footer's phis become moves of the surviving side's value, placed with
//   the footer's other instructions at the start of the block after it.
//   Breaks and continues of the dead branch leave their targets, whose phis
//   lose exactly that operand.
// - When the surviving branch ends in a break or continue, the footer and
//   the code after it up to the end of the enclosing region can never run:
//   they go with the dead branch; every edge leaving that code loses its
//   operand in the target's phis, and a loop footer left without
//   predecessors gives up its back edge (and the header's phi operands for
//   it). Such an if is left whole when a block outside the removed code,
//   other than a loop footer, would be left without predecessors.
// - An if is left whole (its decision counted, nothing changed) when the
//   header has no plain or entry predecessor, when the footer has no plain
//   or exit successor, or when a footer phi's value is no plain register.
// - Walks are bounded by the block count and use explicit stacks.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

struct FoldConstantIfsResult {
  int32_t decided = 0;  // ifs whose branch is known
  int32_t folded = 0;   // of these, the ones removed from the graph
  bool stopped = false;  // a compare code outside the decidable ones
};

FoldConstantIfsResult FoldConstantIfs(CFG* cfg);

// The then-branch runs for compare code `code` on the constant `bits`; -1
// when the code is not one the pass decides.
int32_t ConstantIfTakesThen(uint32_t code, uint32_t bits);

// From s forward, stepping over nested ifs and loops: s when it is the
// exit, else the last block before a following if footer, loop footer or
// post-loop footer, or the exit; a break or continue met on the way is
// answered with *viaJump set. Null when a block has no successor or the
// walk passes the block count.
Block* ForwardToRegionEnd(CFG* cfg, Block* s, bool* viaJump);

}  // namespace orv::sc
