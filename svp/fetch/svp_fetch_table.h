// The vertex fetch generator tables: one per generator set (SSE, SSE2), 82
// slots by vertex-element format code. A slot the set has no generator for
// is null.
//
// A fetch generator is called with (JIT context, element record, unused)
// and appends the records that fetch the element for one group of four
// vertices: esi the batch state, ebx the register file; it overwrites eax
// and edx and leaves each written component bound (dirty) to its home in
// the allocator, every use count back at 0.
#pragma once

#include <array>
#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

inline constexpr uint32_t kSvpFetchFormatCount = 82;

// Format codes the float generators serve.
enum SvpFetchFormat : uint32_t {
  kSvpFetchFloat1 = 0,
  kSvpFetchFloat2 = 1,
  kSvpFetchFloat3 = 2,
  kSvpFetchFloat4 = 3,
};

// SvpVertexElement::layout of a packed stream: each group's components are
// 16-byte vectors at offset + 16k.
inline constexpr uint32_t kSvpLayoutPacked = 1;

using SvpFetchGenTable = std::array<SvpFormatGenerator, kSvpFetchFormatCount>;

const SvpFetchGenTable& svpFetchGenTableSse();
const SvpFetchGenTable& svpFetchGenTableSse2();

// Copies the table of the set into entries 0-81 of the context's format
// generators.
void svpInstallFetchGenerators(SvpJitContext* context, bool sse2);

}  // namespace orv::svp
