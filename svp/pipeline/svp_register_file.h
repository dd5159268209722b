// The svp register file: where each register type starts in a worker's
// file, how large the workers' memory is, the built-in constant rows, and
// the small run-time routines generators and the draw layer share (pair
// buffers, bound operands, index ranges, the denormals probe, the arena).
//
// Sizes are computed in 64 bits: register files above kSvpMaxWorkerMemory
// are refused with 3 rather than wrapped, and the arena answers null for a
// request larger than its chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

inline constexpr uint64_t kSvpMaxWorkerMemory = uint64_t{256} << 20;
inline constexpr uint32_t kSvpInternalType = 63;
inline constexpr uint32_t kSvpInputAreaStart = 0x1600;

// Built-in constant rows (type 63) the generators name.
enum SvpConstantRow : uint32_t {
  kSvpRowFirstConstant = 72,
  kSvpRowZero = 74,
  kSvpRowOne = 78,
  kSvpRowLargestFloat = 88,
  kSvpRowInfinity = 90,
  kSvpRowPowersOfTwo = 158,  // 158 + k holds 2^(k+1)
  kSvpRowGroupSize = 190,
};

// Start of every register type (-1: none) from the stored limits; also
// fills the interpreter's layout. Returns 0.
int svpLayoutRegisterFile(SvpPipelineState* state);
// Bytes of all workers' memory; 0 past kSvpMaxWorkerMemory. `headerOut`
// gets the batch-state size, `laneSizeOut` one worker's file.
uint64_t svpRegisterFileSize(const SvpPipelineState* state, uint32_t extraRows, uint32_t* headerOut,
                             uint64_t* laneSizeOut);
// Writes rows 72-190 into every worker's file.
void svpInitConstantRows(SvpPipelineState* state);
// Grows workerMemory to the size the limits ask for and places each
// worker's file and batch state: 0, or 3.
int svpLayoutWorkerMemory(SvpPipelineState* state);

// {key, value} pairs of 32-bit words; a null buffer is empty.
struct SvpPair {
  uint32_t key;
  uint32_t value;
};
bool svpPairsHaveValue(const SvpBuffer* buffer, uint32_t value);
bool svpPairsHaveKeyIn(const SvpBuffer* buffer, const uint32_t* keys, uint32_t count);
uint32_t svpPairsLastFlowKind(const SvpBuffer* buffer);
const SvpPair* svpPairsFind(const SvpBuffer* buffer, uint32_t key);

// The memory operand of a clamping bound: mode 0 the largest float, 1 zero,
// 2 and 3 infinity (then the answer is 1).
int svpBoundOperand(const X86EmitContext* context, uint32_t mode, X86Operand* out);

// Minimum and maximum of an index list into *minInOut / *maxInOut, unless
// the known range is already narrower than the count. Uses the pipeline's
// scan routine when it has one that runs here.
void svpIndexRange(const SvpPipelineState* state, uint32_t count, const void* indices, uint32_t indexSize,
                   uint32_t* minInOut, uint32_t* maxInOut);

// 1 when the processor supports denormals-are-zero, as the FXSAVE image
// says: from the pipeline's routine when it runs here, else from this
// process's own image. 0 without option flag 0x10.
uint32_t svpProbeDenormalsAreZero(const SvpPipelineState* state);
// The host's own answer (bit 6 of the MXCSR mask word of its FXSAVE image).
uint32_t svpHostDenormalsAreZero();

// Bump allocation in 4064-byte chunks; null for a larger size, past the last
// chunk, or when a chunk cannot be had.
void* svpArenaAlloc(SvpArena* arena, size_t size);
void svpArenaRewind(SvpArena* arena);
void svpArenaRelease(SvpArena* arena);

// The output layout of the current kind into the draw client record: 0.
int svpOutputLayout(SvpPipelineState* state, SvpDrawClient* client);

}  // namespace orv::svp
