// Copy propagation: a user's operand that reads a move reads the move's own
// source instead, through merge chains where the channels allow.
//
// Contract:
// - Linked form; use counters and lists stay in step.
// - Bounded by the compiler's propagation limit (the CFG counts them).
// - Every condition is checked before anything changes.
// - A user that reads channels the move leaves unwritten may only lose
//   channels of its own write mask, never gain one.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

// The user's operand i (its predicate operand when i is past its fixed
// sources) reads move m: it reads what m reads. Sets *propagated when the
// source moved into the user. Answers whether anything changed.
bool PropagateMoveIntoUse(IRInst* user, uint32_t i, IRInst* m, CFG* cfg, bool* propagated);

// Operand i of user reads m's source through swizzle y (m's selectors
// composed), with m's modifiers folded into the user's; m goes when dead.
bool PropagateCopySource(IRInst* user, uint32_t i, IRInst* m, uint32_t y, CFG* cfg);

}  // namespace orv::sc
