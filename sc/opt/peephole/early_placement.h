// Early placement: an instruction moves up to just below the last of its
// sources (the block that holds them, or the entry block when none does).
//
// Contract:
// - Phis, declarations, instructions without sources or pinned (flag 0x8)
//   and kill results outside every-path blocks stay.
// - An instruction with a memory or kill effect moves only within its own
//   block and never above a memory write, export, barrier or kill.
// - Into a loop it goes to the start of the body (after the loop when it
//   came from below the loop), never into the header itself.
// - Constant-cache sources read from the entry block travel with it.
#pragma once

namespace orv::sc {

class CFG;
class IRInst;

// Answers whether inst moved.
bool HoistToEarliest(IRInst* inst, CFG* cfg);

}  // namespace orv::sc
