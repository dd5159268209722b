// Small rewrites other passes call: set-compares and selects for the
// if-conversion, merging writes of one output register, operand helpers.
//
// Contract:
// - All work on the linked form and keep use counters and use lists in step
//   (the CFG's use-list flag says whether lists are kept).
// - Each rewrite checks every condition before it changes anything; an
//   instruction it does not handle is left as it was.
// - `ConvertToSetCompare` and `MakeConditionalSelect` take the instruction
//   out of its block; the caller inserts it where it belongs.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class Compiler;
class IRInst;

// Rebuilds a compare (any instruction with a condition code) in place as a
// set-compare writing channel x of its own register; the less-than forms
// exchange their operands. A header that branched on it forgets it.
// False, and nothing changed, when inst has no condition code.
bool ConvertToSetCompare(IRInst* inst, Compiler* compiler);

// Turns a two-source node into a select on `condition` read through
// `swizzle`: where the condition is zero the node yields its source 2,
// elsewhere its source 1. A condition whose component is known folds to a
// move of the chosen source. An integer condition is zero only when all
// its bits are; a float one also at -0.0.
// False, and nothing changed, for a node that has not exactly two sources.
bool MakeConditionalSelect(IRInst* node, IRInst* condition, uint32_t swizzle, Compiler* compiler, bool integer);

// A write to a fixed output register takes over another write of the same
// register from the same value (the two channel sets become one write).
// Only a write in the same block with nothing between touching that
// register is merged, so no write becomes unconditional and none moves past
// another. Answers whether a write was merged.
bool MergeSameOutputWrites(IRInst* inst, CFG* cfg);

// inst's computation moves to a clone placed before it, and inst becomes a
// move of the clone (its users, the user's operand i among them, stay
// linked to inst). The move reads only the channels it writes.
void SplitOffMove(IRInst* user, uint32_t i, IRInst* inst, CFG* cfg);

// The user's source i when there is a user, else inst.
IRInst* InstAtUse(IRInst* user, uint32_t i, IRInst* inst);

// Each unused selector (4) of *a takes b's selector at its position.
void FillUnusedSelectors(uint32_t* a, uint32_t b);

// inst's source i gives back its use, through the use list or the counter;
// the definition stays (literals are shared).
void ReleaseSource(IRInst* inst, uint32_t i, CFG* cfg);

// Operand i of user reads `source` (its register, number and kind) instead
// of what it read, the use moving with it.
void RelinkSource(IRInst* user, uint32_t i, IRInst* source, CFG* cfg);

// inst's sources without its predicate operand.
int32_t FixedSources(const IRInst* inst);

}  // namespace orv::sc
