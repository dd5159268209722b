// The call into the statistics analyzer, which turns a compiled VLIW program
// into the counters and estimates of HwStatsRecord. Tests may put their own
// analyzer in its place.
#pragma once

#include <cstdint>

#include "analysis/api.h"
#include "analysis/chips/chip_table.h"

namespace orv {

// (code after the section header, its size in bytes, record, chip row,
// weight, average loop iterations, maximum loop iterations, unused,
// fetch-shader cost) -> true when the walk succeeded and the stacks balanced.
using StatsAnalyzerFn = bool (*)(const std::uint8_t* code, std::uint32_t size, HwStatsRecord* stats,
                                 const ChipRecord* chip, float weight, float averageLoopIterations,
                                 int maxLoopIterations, int unused, int fetchShaderCost);

// Replaces the analyzer (null restores the built-in one); returns the
// previous replacement or null.
StatsAnalyzerFn SetStatsAnalyzer(StatsAnalyzerFn analyzer);

// One analyzer run over the code.
bool RunStatsAnalyzer(const std::uint8_t* code, std::uint32_t size, HwStatsRecord* stats, const ChipRecord* chip,
                      float weight, float averageLoopIterations, int maxLoopIterations, int unused,
                      int fetchShaderCost);

}  // namespace orv
