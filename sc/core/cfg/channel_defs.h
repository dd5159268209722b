// Tracing a result channel back to the instruction that really produced it,
// through partial writes (the previous value carried in the chained operand or
// in a scratch store's operand 3) and through copies that coalescing took out
// of the block lists.
//
// Contract:
// - Only reads the IR. A chain that comes back to an instruction and channel
//   already visited ends the search with null instead of looping.
// - The result write-mask byte 0 counts as written here; 1 is masked, 2 and 3
//   are partial writes that keep the previous value.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;

// Byte c of SwizzleChannelsRead(s) is set when the swizzle names channel c.
inline bool ChannelNamed(uint32_t channelsRead, uint32_t c) { return ((channelsRead >> (8 * c)) & 0xffu) != 0; }

// The instruction holding the value of channel c of inst's result, and in
// *outChannel the channel of that instruction's result where it lives; null
// when there is none.
IRInst* FindChannelDef(IRInst* inst, uint32_t c, uint32_t* outChannel);
// Whether inst, or an instruction of its chain of previous values, writes
// channel c.
bool ChannelHasDefinition(const IRInst* inst, uint32_t c);
// The chained-predecessor instruction (the previous value) of an instruction
// with flag bit 8; null otherwise.
IRInst* ChainedPredecessor(const IRInst* inst);

}  // namespace orv::sc
