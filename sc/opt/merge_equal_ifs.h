// Ifs on equal conditions: when an if is dominated by an earlier if with
// an equal condition, both with single-block branches, the earlier if's
// code moves into the later one's branches and footer, and the earlier if
// is left empty for the clean-up passes.
//
// Contract:
// - Needs SSA form with current dominators and use lists; without them
//   nothing changes.
// - Conditions are equal when opcode, condition code and every source
//   (definition, swizzle, negate, absolute value) agree; a source without
//   a definition makes them unequal.
// - Only the nearest earlier if is looked at, with nothing but plain blocks
//   between the two.
// - Only code that may run anywhere moves: nothing tracked, no memory
//   write, kill or export. Code between the two ifs moves below the later
//   one, keeping its order, and only when every use lies below; a use
//   elsewhere (the later condition reading it) stops the pass.
// - The earlier footer's phis take their operands by side through the
//   later footer's predecessor order.
#pragma once

namespace orv::sc {

class CFG;

void MergeEqualIfs(CFG* cfg);

}  // namespace orv::sc
