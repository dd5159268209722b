// Loop-invariant hoisting at the end of SSA construction, with kills that
// always fire in one arm of an if turned into a conditional kill before it.
//
// Contract:
// - Needs the linked form and a dominator tree (immediate dominators and
//   children); loop depth is the blocks' nesting level. Walks the tree in
//   preorder with its own stack.
// - An instruction of a simple block inside a loop whose sources are all
//   defined above its innermost loop moves to the end of a simple block of
//   lower loop depth on the dominator path above that loop, below every
//   source. It keeps its live flag and its links. Phis, calls' definitions,
//   index-register writes, moves of constants, instructions with more than
//   six sources and memory accesses (their order against stores is kept)
//   never move, nor does anything a phi of a loop header or loop exit
//   passed on the way reads.
// - A kill that always fires (integer equal of equal constants, not-equal
//   of different ones) becomes the kill of the if's own compare against
//   0.0, at the end of the block before the if, only when that block is a
//   simple block and the if's sole predecessor, the compare is a
//   one-source one, the kill's code (inverted in the else-arm) has a kill,
//   and the kill lies on the arm's straight path: every block from the arm's
//   first to the kill's has one predecessor and one successor, is a simple
//   block, and nothing before the kill on that path stores, exports, kills
//   or waits at a barrier.
// - Answers the number of instructions hoisted (kills included).
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

int32_t HoistLoopInvariants(CFG* cfg);

}  // namespace orv::sc
