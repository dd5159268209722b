// The instruction loop: one run of decoded instructions through the opcode
// generators, with the two relative-operand caches living exactly as long
// as the run.
//
// Contract:
// - Both caches are empty when a run starts, whatever the previous run
//   left (an error ends a run without its end step).
// - svpGenerateRun answers the emitter's error word: 0, or the first
//   generator's error, at which point the run stops (caches kept until the
//   next run starts or svpEndRun). An opcode past the table is error 1.
// - Under stage flag 0x2000 the run generates nothing but still ends.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

inline constexpr uint32_t kSvpStageSkipGeneration = 0x2000;

int32_t svpGenerateRun(SvpJitContext* context, const SvpDecodedInst* instructions, uint32_t count);
// Empties both relative-operand caches, forgetting their homes.
void svpDropOperandCaches(SvpJitContext* context);
// Drops both caches, lets the allocator finish the block and clears the
// generating flag.
void svpEndRun(SvpJitContext* context);

}  // namespace orv::svp
