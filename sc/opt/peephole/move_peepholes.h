// Rewrites around moves: a move's clamp, output shift and operand modifiers
// pushed into the instructions that compute its source.
//
// Contract:
// - Linked form; use counters and lists stay in step.
// - A definition changes only when the move is its only reader (through
//   the whole merge chain behind it).
// - Every condition is checked before anything changes.
#pragma once

namespace orv::sc {

class CFG;
class IRInst;

// The move's clamp and shift move onto every member of its source's merge
// chain when each accepts them (a shift never enters one that clamps; a
// clamp never passes a negate or absolute value).
void PushClampShiftIntoSources(IRInst* move, CFG* cfg);

// The move's negate or absolute value moves into the definitions of the
// channels it reads (adds, products, selects, moves). False when the
// definitions cannot take it (nothing changed).
bool PushSourceModifiersIntoDef(IRInst* move, CFG* cfg);

// An add in which every written channel adds at most one non-zero operand.
bool AddIsChannelwiseMove(const IRInst* inst);
// Negating the result can be done on its operands.
bool CanNegateThrough(const IRInst* inst);

// The move rewrites in order, on a move that has a source.
void MovePeepholes(IRInst* move, CFG* cfg);

}  // namespace orv::sc
