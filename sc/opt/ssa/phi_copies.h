// Leaving SSA form before register allocation: every phi gets, on each
// incoming edge, a copy that writes the phi's own register from the value
// flowing along that edge, so that after allocation every phi is a no-op.
//
// Contract:
// - The copies of one edge form a parallel copy: they are ordered so that no
//   copy overwrites a phi register another copy of the edge still reads; a
//   cycle (values swapped across a back edge) is broken with one fresh
//   temporary. A phi whose incoming value is itself needs no copy.
// - Copies go to the end of the predecessor (a break block's copies to its
//   predecessor; a loop exit right after a loop header's to the header's
//   predecessors); a call's copies feed its subroutine's entry phis.
// - Copies are `IrMovFloat` with flag 30, the phi's flag 6 when it has it,
//   flag 10 when the chip's thread model finds the value long-latency,
//   and the phi's write mask (masked channels read selector 4); each phi's
//   source for the edge is relinked to its copy. Instructions with an id of
//   at least the CFG's id mark (`regs.instIdMark`) are copies of this pass.
// - A block whose two join successors both hold phis cannot get one set of
//   copies at its end: the compile fails with the internal status.
// - Clears the CFG's SSA flag (bit 1) and sets bit 5 (phis resolved).
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

struct PhiCopyStats {
  int32_t copies = 0;
  int32_t temporaries = 0;
};

PhiCopyStats InsertPhiCopies(CFG* cfg);

}  // namespace orv::sc
