// Services that finish a translated shader: screen-space derivatives
// computed through the local data share when the chip cannot compute them,
// and the append of an instruction list to a block.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;
class DList;
class IRInst;
struct IlBuildState;

inline constexpr int32_t kStatusScratchLimit = 20;
inline constexpr int32_t kDerivativeAreaBytes = 256;

// The chip lacks derivative instructions, or a pixel shader asks for
// software gradients (option SwGradient).
bool NeedsSoftwareDerivatives(const CFG* cfg);

// Replaces every `IrDsx` and `IrDsy` by lane arithmetic, one `IrSwGradient`
// per written channel and one move per channel, all through one 256-byte
// LDS area made on the first derivative. Nothing when the chip computes
// derivatives itself. An area past 4 x the chip's scratch limit fails with
// 20 (value -1). Linear in the number of derivatives.
void EmulateDerivatives(CFG* cfg);

inline constexpr uint32_t kInstPrecise = 0x400;  // second flag word: no value-changing optimisation

// Splits the channels in `channelBits` (bit c: channel c) that `inst` writes
// into an instruction flagged precise, appended to `block`; the instruction
// keeps the others. Opcodes the chip marks whole or single-channel are
// flagged as a whole or left alone.
void MarkPreciseChannels(IlBuildState& state, IRInst* inst, uint32_t channelBits, Block* block);

// Takes each instruction off `list` and appends it to `block` with the
// translation checks, in order.
void AppendInstList(IlBuildState& state, DList& list, Block* block);

}  // namespace orv::sc
