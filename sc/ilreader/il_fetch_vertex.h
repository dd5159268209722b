// Per-vertex input fetch: an IL input operand addressed per vertex
// (dimension 0 the vertex, dimension 1 the input register, either relative)
// becomes IR that fetches the four channels into a temporary, which the
// caller then reads like a temporary (IL register type 4). Depending on the
// addressing and the CFG's export-stage flags (17, 20, 21) it uses the chip
// model's fetch set-up, an `IrFetchVertex`, a cached `IrLoad` in the entry
// block (`CFG::inputLoads`) or an `IrScratchLoad`.
//
// Bad input: a negative vertex index, one above 2 where the load cache is
// indexed by it (slot vertex + 1 of four), an input register past kMaxVertexInputRegister, a relative vertex
// index read through a register rather than an address operand, or an
// operand that is not two-dimensional fail with 13 and the instruction's
// offset.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
struct IlBuildState;

inline constexpr int32_t kMaxVertexInputRegister = 0xFFFF;
inline constexpr uint32_t kIlTypeTemporary = 4;

// The caller's system value: its input register and the channels written from it.
struct IlSystemValueOverride {
  int32_t inputRegister = -1;
  uint32_t writeMask = 0;  // write-mask bytes
};

// Appends the fetch of `ilSource` (the operand group as the reader holds it)
// to `block`; *outRegister and *outType name the temporary that holds it.
void FetchVertexInput(IlBuildState& state, Block* block, const uint32_t* ilSource, int32_t* outRegister,
                      uint32_t* outType, const IlSystemValueOverride* override);

}  // namespace orv::sc
