// The per-instruction step of the simplification walk: float compares
// against zero whose other side is a 0/1 select, a 0/1 compare or one minus
// such a compare compare the underlying condition directly; the chip may
// fold the instruction into the user it was reached through.
//
// Contract:
// - Linked form; use counters (and use lists when the CFG keeps them) stay
//   in step. A select or compare left without uses is removed.
// - Only plain reads are rewritten: the compare must read the select
//   without modifiers, and the select must have no partial write and no
//   predicate (a kept previous value is no 0/1 value).
// - An implicit-LOD sample or resource load of the extended forms fails the
//   compile with status 13 when the chip refuses their operand form.
// - A change marks the instruction for another visit of the walk (the
//   CFG's epoch - 1) unless it is a move.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

inline constexpr int32_t kStatusOperandFormRefused = 13;

// Rewrites `inst` in place; true when it did.
bool SimplifyCompare(IRInst* inst, CFG* cfg);

// The step on `inst` reached through source `operand` of `user` (null user
// and operand 0 for a walk's root).
void SimplifyInContext(IRInst* inst, IRInst* user, uint32_t operand, CFG* cfg);

}  // namespace orv::sc
