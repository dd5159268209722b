// Rewrites around moves: a move's clamp, output shift and operand modifiers
// pushed into the instructions that compute its source; a replicated
// channel computed where it is read; a move that takes over its source's
// computation.
//
// Contract:
// - Linked form; use counters and lists stay in step.
// - A definition changes only when the move is its only reader (through
//   the whole merge chain behind it); a shared one is cloned first.
// - Every condition is checked before anything changes.
#pragma once

#include <cstdint>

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

// Under option 83: a move replicating one channel of a per-channel ALU
// result makes that result compute the replicated channel in the move's
// channels (a copy of it when others read it too); the move then copies
// them unchanged.
void RetargetReplicatedSource(IRInst* move, CFG* cfg);

// inst may compute other channels than it did: false for one that reads
// quad gradients inside an if.
bool SafeToReplicate(const IRInst* inst, CFG* cfg);

// The move computes what its single-use ALU source computed, in the move's
// own result (and merge chain), and the source goes. A predicated move
// reading its source's channels in place (or, when that source cannot be
// taken over, computing its predicate's channels over the source), a
// one-channel move of a one-channel source, or a move reading a 64-bit
// multiply-add in place. Answers whether it rewrote.
bool FoldMoveIntoSource(IRInst* move, CFG* cfg);

// Under option 90 on chips whose flag word has 0x800 and 0x1000: a texture
// or vertex fetch read only by the user's operand i through a swizzle
// selects those components itself (its destination selects composed with
// the swizzle, writing just the positions read); the operand then reads
// them in place. A move in the fetch's block that writes just those
// channels (over a fetch, when predicated), unmodified and read once,
// becomes the fetch itself when nothing between writes memory. Answers
// whether it rewrote.
bool FoldSwizzleIntoFetch(IRInst* user, uint32_t i, CFG* cfg);

// The move rewrites in order, on a move that has a source. Answers whether
// the instruction at the move is no longer a move of its source.
bool MovePeepholes(IRInst* move, CFG* cfg);

}  // namespace orv::sc
