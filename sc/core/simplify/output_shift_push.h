// Output shifts pushed towards the leaves of an expression: an add, multiply
// or multiply-add hands its result scale 2^k to the instructions computing
// its operands, so that the scale ends as early as the chip allows.
//
// Contract:
// - A definition takes a shift only when this reader is its only reader, it
//   does not clamp and the chip accepts the summed shift for its opcode.
// - Single-use plain moves are looked through; a partial write passes the
//   shift to the earlier writes of the channels the reader reads.
// - Nothing changes unless every taker along a path qualifies.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;

// Whether q (through single-use moves and merge chains) can scale by a
// further 2^shift in the channels `read` flags (a byte per channel).
bool CanTakeOutputShift(IRInst* q, int32_t shift, uint32_t read, Compiler* compiler);
// Adds the shift along exactly the path CanTakeOutputShift checked.
void AddOutputShift(IRInst* q, int32_t shift, uint32_t read, Compiler* compiler);
// Source a is a shifted move: its shift moves to the other factor b.
void MoveShiftBetweenFactors(IRInst* inst, uint32_t a, uint32_t b, Compiler* compiler);
// Moves start's shift (and its factors' shifts) into the sources, as deep
// as they go. Answers whether start's own shift moved.
bool PushOutputShiftIntoSources(IRInst* start, Compiler* compiler);

}  // namespace orv::sc
