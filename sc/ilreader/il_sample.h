// The `sample` op: every IL sampling and fetch instruction (`texld` family,
// `load`, `sample` and its bias, gradient, level, compare and gather forms,
// `getlod`, `load_fptr`). Picks the IR sampling opcode from the sampling
// opcode table, copies the coordinate and the extra operands into
// temporaries, adjusts the coordinate per resource dimension (cube faces,
// array layers), builds the sampler-state record the back end reads and
// writes the IL destination.
//
// Bad input: resource ids at or past the chip's resource-id limit fail with
// 5; an opcode without a sampling row, an extended form without an
// extended opcode, or an extended-form sample of a cube array that needs the
// array index in an extra source (no operands remain for the dynamic
// indexes) fail with 13; each with the instruction's offset.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class ILReader;
class IRInst;
class IlResourceTable;
struct IlBuildState;

// Token words of a sampling instruction as the reader left them after the
// opcode token: the extended token (bit 31), the offset token (bit 30), the
// dimension of the extended resource form (bit 28) and the texel-offset
// token (bit 29), in that order.
struct IlSampleTokens {
  uint32_t opcode = 0;
  bool hasExtended = false;
  uint32_t extended = 0;
  bool hasOffset = false;
  uint32_t offset = 0;
  bool hasDimension = false;
  uint32_t dimension = 0;
  bool hasTexelOffset = false;
  uint32_t texelOffset = 0;
};
IlSampleTokens ReadSampleTokens(ILReader& reader);

// Fills the fetch's sampler-state record (defaults, then the fields the
// tokens carry) for a sampling row's flags; the sampler id is stored.
void BuildSamplerState(IRInst* fetch, const IlSampleTokens& tokens, uint32_t rowFlags, uint32_t samplerId);
// The sampler state every field of which has its default, for a fetch from
// a driver's table rather than an IL sampler.
void BuildDefaultSamplerState(IRInst* fetch, uint32_t samplerId);

// Operand steps shared by the sampling and query handlers.
// Writes the IL destination (descriptor 0: every channel, 4: the result)
// from `inst`, appended first; then the return-code projection when asked
// for and the moves the destination's translation made.
void WriteSampleDestination(IlBuildState& state, ILReader& reader, uint32_t descriptor, IRInst* inst,
                            bool residency, Block* block);
// The destination receives 0.0 (a resource that is not there).
void WriteZeroResult(IlBuildState& state, ILReader& reader, Block* block);
// Copies IL source k (0-5) into R `temp`.
void CopySourceToTemp(IlBuildState& state, ILReader& reader, uint32_t k, int32_t temp, Block* block);

// Translates the reader's current sampling instruction, appending to `block`.
void TranslateSampleOp(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block);

}  // namespace orv::sc
