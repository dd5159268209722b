// The fetch subroutine of the scalar/vector generation (fetch-shader
// generations 5 and 6): machine code that loads every vertex attribute from
// its vertex buffer into the vertex shader's input registers and jumps back
// through the return register pair, with a header and the buffers'
// descriptor words, in one fixed-size block.
//
// Block layout (little-endian words): 0 total size, 4 code offset, 8 code
// bytes, 12 table offset, 16 descriptor entries in use, 20 vector and 24
// scalar registers used, 28 the highest system vector register read; from
// 32 two words per buffer; from 288 at most 256 code words. The whole block
// is zero-filled before it is written.
//
// A request is refused (0, null block) when the code would not fit, a
// register pool runs out, or the request names what the code cannot
// express: a buffer index above 31, an attribute slot whose registers pass
// v255, a selector outside 0-5, an attribute that fetches no component, an
// index attribute with a constant first selector, or return and table
// registers that are not aligned register pairs (or quads) inside the
// scalar file. The pool never hands out the return or table registers.
#pragma once

#include <cstdint>

#include "gl/backend/fetch/fetch_records.h"

namespace orv::backend {

inline constexpr uint32_t kZelvanFetchBlockBytes = 1312;
inline constexpr uint32_t kZelvanFetchCodeOffset = 288;
inline constexpr uint32_t kZelvanFetchTableOffset = 32;
inline constexpr uint32_t kZelvanFetchCodeWords = 256;

// Header words of the block.
enum ZelvanFetchHeaderWord : uint32_t {
  kZelvanFetchTotalBytes = 0,
  kZelvanFetchCodeStart = 1,
  kZelvanFetchCodeBytes = 2,
  kZelvanFetchTableStart = 3,
  kZelvanFetchEntryCount = 4,
  kZelvanFetchVectorCount = 5,
  kZelvanFetchScalarCount = 6,
  kZelvanFetchSystemRegister = 7,
};

// 1 with the block (os::MemAlloc, tag 4) and its size, else 0 with a null block.
int BuildZelvanFetchSubroutine(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                               void** block, uint32_t* size);
void FreeZelvanFetchSubroutine(void* block);

// The single-precision value nearest to 1 / divisor (divisor >= 1), rounded
// once from the exact quotient.
uint32_t ZelvanReciprocalBits(uint32_t divisor);

}  // namespace orv::backend
