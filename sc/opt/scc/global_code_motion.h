// Global code motion: duplicates the value numbering could not remove,
// because neither copy dominates the other, are merged, and the survivor
// moves to a block dominating all its uses, as shallow in loops as it can.
//
// Contract:
// - Needs the linked form; otherwise nothing happens. Works on the blocks
//   the entry reaches without entering a subroutine; makes its own
//   dominator tree and loop depths and leaves the CFG's as they are.
// - Only unpinned instructions take part: pure values (`IsPureValue`) with
//   every source linked, other than phis, compares, logic operations,
//   conditional moves, moves of constant definitions, instructions of the
//   entry, "any" and barrier blocks, and instructions used only by pinned
//   instructions of their own block.
// - Two unpinned instructions of equal opcode fields and the very same
//   sources are merged when the earlier one's earliest legal block
//   dominates the later one; the later one's readers read the earlier one.
// - An instruction whose block does not dominate all its uses moves to the
//   block of least loop depth on the dominator path from the nearest common
//   dominator of its uses (a phi's use lies at the end of the matching
//   predecessor) up to its earliest legal block, the one nearer the uses on
//   a tie, among blocks that can hold code. An instruction already
//   dominating its uses never moves. Inside the destination, moved
//   instructions keep the order they had in the program.
// - The earliest legal block is the deepest source block dominating the
//   instruction, lowered to the nearest block below it that can hold code;
//   an instruction without one stays pinned, so a merged survivor always
//   has a destination.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

struct GcmStats {
  int32_t merged = 0;  // instructions removed in favour of an equal one
  int32_t moved = 0;
};

GcmStats RunGlobalCodeMotion(CFG* cfg);

// The code-motion part of the SCC run.
void GlobalCodeMotion(CFG* cfg);

}  // namespace orv::sc
