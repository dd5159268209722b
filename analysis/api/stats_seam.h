// The seam to the statistics analyzer, which turns a compiled VLIW program
// into the counters and estimates of HwStatsRecord. Until the analyzer is
// built into the library none is installed and statistics calls fail.
#pragma once

#include <cstdint>

#include "analysis/api.h"
#include "analysis/api/chip_table.h"

namespace orv {

// (code after the section header, its size in bytes, record, chip row,
// weight, average loop iterations, maximum loop iterations, unused,
// fetch-shader cost) -> true when the walk succeeded and the stacks balanced.
using StatsAnalyzerFn = bool (*)(const std::uint8_t* code, std::uint32_t size, HwStatsRecord* stats,
                                 const ChipRecord* chip, float weight, float averageLoopIterations,
                                 int maxLoopIterations, int unused, int fetchShaderCost);

// Installs the analyzer (null removes it); returns the previous one.
StatsAnalyzerFn SetStatsAnalyzer(StatsAnalyzerFn analyzer);

// Runs the installed analyzer; false when there is none.
bool RunStatsAnalyzer(const std::uint8_t* code, std::uint32_t size, HwStatsRecord* stats, const ChipRecord* chip,
                      float weight, float averageLoopIterations, int maxLoopIterations, int unused,
                      int fetchShaderCost);

}  // namespace orv
