// Breaks and continues turned into flags: a break or continue nested in ifs
// leaves several constructs at once. Each one flattened here instead sets a
// flag register: the code after its if up to the end of the loop body runs
// under ifs on the flag, and for a break the loop is left at the top of its
// next round.
//
// Contract:
// - Run right after translation, early-return flattening and the
//   subroutine passes: the CFG is in translation form (operands bound to
//   registers, no links), and the continue list (CFG) and break lists
//   (loop headers) name blocks still in the graph.
// - Lists are taken from their end and are empty afterwards; every
//   flattened transfer gets its own flag register, cleared before the loop
//   (a break) or at the end of the loop's first body block (a continue).
// - An if whose footer never falls through takes the transfer itself and
//   needs no flag.
// - The block range is normalised afterwards.
#pragma once

namespace orv::sc {

class CFG;

// Continues of the CFG's continue list.
void FlattenContinues(CFG* cfg);

// Breaks of each loop's break list, for loops with more than three breaks
// listed, or with a break outside every if of the loop; breaks of an if
// that never falls through move after it whatever the count.
void FlattenBreaks(CFG* cfg);

}  // namespace orv::sc
