// Size decisions shared by the loop passes: whether an unrolled loop would
// grow the shader too much, and by what factor a loop is unrolled.
//
// Contract:
// - Sizes are chip block costs (`HwLimits::GetBlockCost`), computed in 64
//   bits: a huge loop count never wraps into a small product.
// - Option 73 lifts the soft limits, but never past a hard ceiling of
//   16 x the chip's instruction budget, so nested loops cannot multiply
//   their counts without bound; the trip-count limit of counted loops holds
//   under every option.
// - `ChooseUnrollFactor` takes the shader's cost from the caller, who sums
//   it once per run (`ShaderBlockCost`) and adds each unroll's growth.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class LoopHeader;

// An unroll request asking for the loop's whole trip count.
inline constexpr int32_t kUnrollByTripCount = 8191;
// Counted loops of more rounds than this are never unrolled whole.
inline constexpr int32_t kLoopTripCountLimit = 256;
// The option-73 ceiling, in units of the chip's instruction budget.
inline constexpr int64_t kUnrollCeilingBudgets = 16;

// A loop counted by a known loop constant (not a while loop).
bool IsCountedLoop(const LoopHeader* loop);

// Sum of the chip's block costs over every block of the CFG.
int64_t ShaderBlockCost(CFG* cfg);

// True refuses the unroll: `unrolled` is the size of the copies, `shader`
// the shader's size afterwards, `body` the size of one copy.
bool LoopUnrollTooLarge(CFG* cfg, const LoopHeader* loop, int64_t unrolled, int64_t shader, int64_t body);

// The unroll factor of the loop, or a value below 1 when it is not to be
// unrolled (0: the loop never runs). `*full` comes in true for a whole
// unroll and is cleared when only a factor is offered. A whole unroll
// raises the shader's largest unrolled size (the retry policy's mark).
int32_t ChooseUnrollFactor(CFG* cfg, LoopHeader* loop, int64_t body, int64_t shaderCost, bool* full);

}  // namespace orv::sc
