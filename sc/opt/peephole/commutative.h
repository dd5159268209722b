// Identical commutative instructions: an add or multiply that reads the
// same two values as another, in either order, is merged into it.
//
// Contract:
// - Needs use lists (without them nothing is merged).
// - The kept instruction is the one that comes first (it dominates the
//   other); neither order is merged when neither dominates.
// - A merge never joins an instruction inside a loop with one after it.
#pragma once

namespace orv::sc {

class CFG;
class IRInst;

// Merges every twin of inst into inst (or inst into a twin above it).
// Answers whether anything merged.
bool FindIdenticalCommutative(IRInst* inst, CFG* cfg);

// drop's users read keep; drop goes. False, and nothing changed, when the
// two differ in mask, clamp, shift, operands or loop nesting.
bool MergeIdenticalCommutative(IRInst* keep, IRInst* drop, CFG* cfg);

}  // namespace orv::sc
