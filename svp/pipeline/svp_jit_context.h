// The JIT context of a generated-code pipeline: the register allocator's
// set-up and the selection of the SSE or SSE2 generator tables by the
// capability level.
//
// Every table entry whose generator is not built yet is a generator that
// sets the emitter's error word to 1, so a program that reaches it fails
// its compile instead of running code with a piece silently missing.
#pragma once

#include <cstdint>

#include "svp/codegen/svp_gen_table.h"
#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// Entries of the format table the context fills itself.
enum SvpFormatEntry : uint32_t {
  kSvpFetchEntries = 82,       // 0-81: the selected fetch table
  kSvpFirstNothingEntry = 82,  // 82-88 and 94 emit nothing
  kSvpLastNothingEntry = 88,
  kSvpColourElement = 91,
  kSvpOutputElement = 92,
  kSvpPositionElement = 93,
  kSvpNothingEntry94 = 94,
};

// 0, or 3 when its slot buffer cannot be had.
int svpInitRegisterAllocator(SvpRegAllocator* allocator, X86EmitContext* emit, SvpPipelineState* state);
// 0, or 2 when the capability level has neither SSE2 nor SSE.
int svpSelectCodegenTables(SvpJitContext* context, X86EmitContext* emit, SvpRegAllocator* allocator,
                           SvpPipelineState* state);

// Drops every cached relative constant and index that depends on the
// address register (type 63: all; index kSvpAnyIndex: every register of the
// type; type 6 compares component 0), releasing its home in the allocator.
inline constexpr uint32_t kSvpAnyIndex = 0xFFFFFFFF;
void svpForgetCachedOperands(SvpJitContext* context, uint32_t type, uint32_t index, uint32_t component);


}  // namespace orv::svp
