// The two dataflow walks of the optimiser: every live tracked instruction
// starts a post-order walk over source links (explicit stacks, so deep
// expression trees cost no machine stack), and each instruction is handed
// to a rewrite step after the instructions feeding it.
//
// Contract:
// - Linked form. Walks start in the tracked set's iteration order; an
//   instruction is expanded once per walk (the CFG's visit epoch marks it).
// - A source without a defining instruction ends the walk over its user's
//   remaining sources: the user is processed at once.
// - `PeepholeWalk` processes each reached instruction once, through the
//   chip's peephole hook, then merges ifs on equal conditions.
// - `SimplifyDataflow` visits a user's sources in ascending order of their
//   use counts (ties in index order, source 2 before source 1 for two
//   sources; five or more in index order) and runs `SimplifyInContext` on
//   each with the user and operand it was reached through; a move is run
//   again for every further user, and an instruction the step changed is
//   expanded again.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

void PeepholeWalk(CFG* cfg);
void SimplifyDataflow(CFG* cfg);

// The order word of the simplification walk for an instruction's sources:
// one source 0xFFFFFF01; two to four a byte per source index (ascending use
// count) and 0xFF for the rest; five or more the plain index 1.
uint32_t SourceOrderWord(const IRInst* inst, const CFG* cfg);

}  // namespace orv::sc
