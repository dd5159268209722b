// The IR side of the rewrites value numbering makes while it runs: an
// instruction rebuilt in place as a move (of a source, of another value, of a
// literal or of a register holding a constant), a channel split off a vector
// instruction, commutative operands put in canonical order, a dot product
// expanded into multiplies and multiply-adds.
//
// Contract:
// - Each rewrite keeps the instruction object (users stay linked), its
//   result register, write mask and partial-write predicate; what it keeps of
//   clamp and output shift is stated per operation.
// - In linked form every source link keeps the use lists and counts (the
//   IR validator passes after each); in register form sources name
//   registers and definitions and uses are recorded on them.
// - The value record is not touched: the caller re-evaluates it (and points
//   its per-source leaders at the new sources).
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class Compiler;
class IRInst;

// The instruction has a result in a register kind that holds plain values
// and nothing that forbids rewriting it.
bool HasFoldableResult(const IRInst* inst);

// Rebuilt as IrMovFloat of source i (register, link, swizzle, negate and
// absolute-value bits); keeps clamp, output shift and predicate; the other
// sources lose their use.
IRInst* RewriteAsMoveOf(IRInst* inst, uint32_t i, Compiler* compiler);
// RewriteAsMoveOf with the output shift set to `shift`.
IRInst* ReplaceByShiftedMove(IRInst* inst, uint32_t i, int32_t shift, Compiler* compiler);
// IrMovFloat of the channel source i reads at position p, replicated, with
// source i's modifiers and the given output shift; clamp kept.
IRInst* ReplaceByChannelMove(IRInst* inst, uint32_t i, uint32_t p, int32_t shift, Compiler* compiler);
// Rebuilt as the two-source `opcode` reading old sources b and c (with their
// swizzles and modifiers); result, mask, clamp, shift and predicate kept.
IRInst* ReplaceByBinary(IRInst* inst, uint32_t opcode, uint32_t b, uint32_t c, Compiler* compiler);
// Every written channel is masked off and the instruction passes on its
// previous value: unless it has one, its predicate becomes source i's value.
void MakeNoOpKeeping(IRInst* inst, uint32_t i, Compiler* compiler);
// IrMovFloat of `value` read through `swizzle`, negated when asked; clamp
// and output shift cleared.
IRInst* ReplaceByMoveOf(IRInst* inst, IRInst* value, uint32_t swizzle, bool negate, Compiler* compiler);
// IrMovFloat of a float literal of the four values; clamp and shift kept.
IRInst* ReplaceByLiteral(IRInst* inst, const uint32_t values[4], Compiler* compiler);
// IrMovFloat of channel `channel` of `holder`'s result replicated; clamp
// and shift kept.
IRInst* ReplaceByConstantMove(IRInst* inst, IRInst* holder, uint32_t channel, bool negate, Compiler* compiler);

// inst becomes a copy of `other` (opcode, operands, modifiers) keeping its
// own id, use counter and place; its result is numbered by its id (kind 0).
// `other` goes away unless tracked; in linked form its readers read inst.
void ReplaceWithCopyOf(IRInst* inst, IRInst* other, Compiler* compiler);

// Splits channel c off: the instruction writes only c, into a fresh
// temporary; a clone inserted after it writes the other channels into the
// old register, reading the temporary as its previous value. Answers the
// clone, or null when nothing was split (one channel written, or a result
// kind that must not be split).
IRInst* SplitChannelOff(IRInst* inst, uint32_t c, Compiler* compiler);
// Whether value numbering splits channel w off before evaluating: a vector
// opcode (capability bit 1 without 7) writing w with another channel, into a
// register of a kind other than 49.
bool ShouldSplitOffW(const IRInst* inst, const Compiler* compiler);

// Swaps operands i and j.
void SwapOperands(IRInst* inst, uint32_t i, uint32_t j);
// Commutative opcodes: a lone constant goes second; of two constants one of
// 1, -1, 2, -2 goes first; of two values one whose maker's register kind is
// flagged (type flag bit 7) goes second.
// Answers whether it swapped.
bool CanonicalizeCommutedSources(IRInst* inst, Compiler* compiler);

// Every written channel of inst reads zero from source i, followed back
// through moves.
bool SourceIsZeroEverywhere(const IRInst* inst, uint32_t i);

// Dot products (3, 4 and 2-add forms, plain and IEEE) become one multiply
// (a multiply-add onto the addend's z for the 2-add forms) and
// multiply-adds accumulating in channel w of a temporary; the instruction
// itself becomes the first of them, the last writes its result with its
// mask, clamp, shift and predicate. Answers whether it expanded.
bool ExpandDotProduct(IRInst* inst, Compiler* compiler);
// Every dot product of the CFG expanded so; answers how many. The chips
// whose back end has no dot-product instruction need it of the value
// numbering step, whose per-instruction walk runs it before anything else.
uint32_t ExpandDotProducts(CFG* cfg);


}  // namespace orv::sc
