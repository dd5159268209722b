#include "analysis/api/stats_seam.h"

namespace orv {
namespace {
StatsAnalyzerFn g_analyzer = nullptr;
}  // namespace

StatsAnalyzerFn SetStatsAnalyzer(StatsAnalyzerFn analyzer) {
  StatsAnalyzerFn previous = g_analyzer;
  g_analyzer = analyzer;
  return previous;
}

bool RunStatsAnalyzer(const std::uint8_t* code, std::uint32_t size, HwStatsRecord* stats, const ChipRecord* chip,
                      float weight, float averageLoopIterations, int maxLoopIterations, int unused,
                      int fetchShaderCost) {
  if (g_analyzer == nullptr) return false;
  return g_analyzer(code, size, stats, chip, weight, averageLoopIterations, maxLoopIterations, unused,
                    fetchShaderCost);
}

}  // namespace orv
