/*
 * Forwards each statistics run, arguments unchanged, to the replacement analyzer if one is set and
 * otherwise to a newly built TovanAnalyzer.
 */
#include "analysis/api/stats_seam.h"

#include "analysis/stats/tovan_analyzer.h"

namespace orv {
namespace {
StatsAnalyzerFn g_replacement = nullptr;
}  // namespace

// Returning the previous value lets a caller restore it later. The pointer is written without a
// lock, so do not swap it while an export is running.
StatsAnalyzerFn SetStatsAnalyzer(StatsAnalyzerFn analyzer) {
  StatsAnalyzerFn previous = g_replacement;
  g_replacement = analyzer;
  return previous;
}

bool RunStatsAnalyzer(const std::uint8_t* code, std::uint32_t size, HwStatsRecord* stats, const ChipRecord* chip,
                      float weight, float averageLoopIterations, int maxLoopIterations, int unused,
                      int fetchShaderCost) {
  if (g_replacement != nullptr) {
    return g_replacement(code, size, stats, chip, weight, averageLoopIterations, maxLoopIterations, unused,
                         fetchShaderCost);
  }
  // One analyzer per call, destroyed afterwards.
  stats::TovanAnalyzer analyzer;
  return analyzer.ComputeStats(code, size, stats, chip, weight, averageLoopIterations, maxLoopIterations, unused,
                               fetchShaderCost);
}

}  // namespace orv
