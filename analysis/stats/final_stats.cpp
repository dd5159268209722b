// From the root level's costs to the statistics record: scaling by the chip's
// unit counts, cycle estimates at three texture weights, bottleneck codes,
// ALU-to-texture ratios and throughput. All arithmetic is single precision.
#include "analysis/stats/tovan_analyzer.h"

namespace orv::stats {
namespace {

constexpr float Max(float a, float b) { return a > b ? a : b; }

// Average bound of a texture weight: the texture cost wins (code 2) only when
// it is strictly larger than the bound of every other kind.
struct Bound {
  float cycles;
  std::uint32_t code;
};
Bound AvgBound(float b, std::uint32_t code, float tex) {
  return b < tex ? Bound{tex, ORV_BOTTLENECK_TEXTURE} : Bound{b, code};
}

// Items per unit of time at a cycle count; no estimate for zero cycles.
float Per(float numerator, float cycles) { return cycles != 0.0f ? numerator / cycles : 0.0f; }

}  // namespace

// Runs once the walk has completed and fills the record copy held by ComputeStats. It scales its
// own copy of the root level, so the level on the stack keeps its raw costs.
void TovanAnalyzer::FinalStatistics(HwStatsRecord& r, const ChipRecord& chip) {
  CostLevel l = Current();
  const std::uint32_t* u = chip.unitCount;
  // With the units {1, 4, 4, 16, 0, 2, 2, 16}, aluDiv is 4 and expMul is 16: two ALU groups cost 2
  // / 4 = 0.5 and one export costs 1 x 16 / 16 = 1.
  const float aluDiv = static_cast<float>(u[2] * u[0]);
  const float expMul = static_cast<float>(u[1] * u[0] * 4);
  const float u7 = static_cast<float>(u[7]);
  const float u3 = static_cast<float>(u[3]);
  CostTriple* c = l.cost;
  for (float* v : {&c[kCostAlu].min, &c[kCostAlu].max, &c[kCostAlu].avg}) *v /= aluDiv;
  for (float* v : {&c[kCostTex].min, &c[kCostTex].max, &c[kCostTex].avg}) *v = *v * u7 / u3;
  for (float* v : {&c[kCostExp].min, &c[kCostExp].max, &c[kCostExp].avg}) *v = *v * expMul / u7;
  const bool v287 = r.version >= 287;
  if (v287)
    for (float* v : {&c[kCostEmit].min, &c[kCostEmit].max, &c[kCostEmit].avg}) *v *= 1e-05f;

  // The casts keep the low 16 bits, so a count of 65536 would be stored as 0.
  r.aluGroupCount = static_cast<std::uint16_t>(n_.aluGroups);
  r.textureFetchCount = static_cast<std::uint16_t>(n_.textureFetches);
  r.vertexFetchCount = static_cast<std::uint16_t>(n_.vertexFetches);
  r.cfInstructionCount = static_cast<std::uint16_t>(n_.cfInstructions);
  r.exportInstructionCount = static_cast<std::uint16_t>(n_.exports);
  r.emitInstructionCount = static_cast<std::uint16_t>(n_.emits);
  r.aluSlotsUsed = static_cast<std::uint16_t>(n_.slotsUsed);
  r.aluSlotsEmpty = static_cast<std::uint16_t>(n_.slotsEmpty);

  const float inputs = u[6] != 0 ? static_cast<float>(r.inputCount) / static_cast<float>(u[6]) : 0.0f;
  const CostTriple& alu = c[kCostAlu];
  const CostTriple& tex = c[kCostTex];
  const CostTriple& vtx = c[kCostVtx];
  const CostTriple& exp = c[kCostExp];
  const CostTriple& emit = c[kCostEmit];
  // Texture is left out here because it joins with its own weight below; emits enter neither
  // bound.
  const float bmin = Max(inputs, Max(alu.min, Max(vtx.min, exp.min)));
  const float bmax = Max(inputs, Max(alu.max, Max(vtx.max, exp.max)));

  // The strict comparisons let the earlier kind keep a tie, and a program with no cost at all
  // reports ALU at 0 cycles.
  float b = alu.avg;
  std::uint32_t code = ORV_BOTTLENECK_ALU;
  if (vtx.avg > b) b = vtx.avg, code = ORV_BOTTLENECK_VERTEX_FETCH;
  if (exp.avg > b) b = exp.avg, code = ORV_BOTTLENECK_EXPORT;
  if (v287 && emit.avg > b) b = emit.avg, code = ORV_BOTTLENECK_EMIT;
  if (inputs > b) b = inputs, code = ORV_BOTTLENECK_INTERPOLATION;

  const float t = tex.avg;
  const float t12 = 1.2f * t;
  const float t14 = 1.4f * t;
  // If b is 5 and t is 4, the weighted texture costs are 4, 4.8 and 5.6, so only the third
  // estimate becomes texture-bound.
  const Bound b10 = AvgBound(b, code, t);
  const Bound b12 = AvgBound(b, code, t12);
  const Bound b14 = AvgBound(b, code, t14);
  r.avgCycles = b10.cycles;
  r.avgCycles12 = b12.cycles;
  r.avgCycles14 = b14.cycles;
  r.bottleneck = b10.code;
  r.bottleneck12 = b12.code;
  r.bottleneck14 = b14.code;

  // Without texture cost the ratio falls back to the ALU cost itself. One test covers all three
  // divisors, since they are positive multiples of t.
  r.aluToTexRatio = t > 0.0f ? alu.avg / t : alu.avg;
  r.aluToTexRatio12 = t > 0.0f ? alu.avg / t12 : alu.avg;
  r.aluToTexRatio14 = t > 0.0f ? alu.avg / t14 : alu.avg;

  r.minCycles = Max(tex.min, bmin);
  r.maxCycles = Max(1.4f * tex.max, bmax);
  r.avgCyclesBlend = Max(1.1333333f * t, b);

  // For lower versions these fields keep what the caller had in them.
  if (r.version >= 266) {
    // The clock is in MHz, hence the factor of a million: 4 units at 742 MHz give 4 x 742 x 4 x
    // 1000000 items per second at one cycle.
    const float p = static_cast<float>(u[1]) * chip.engineClock * 4.0f * 1000000.0f;
    r.throughput = Per(p, r.avgCycles);
    r.throughput12 = Per(p, r.avgCycles12);
    r.throughput14 = Per(p, r.avgCycles14);
  }
  if (r.version >= 271) {
    const float q = static_cast<float>(u[1]) * 4.0f;
    r.itemsPerClock = Per(q, r.avgCycles);
    r.itemsPerClock12 = Per(q, r.avgCycles12);
    r.itemsPerClock14 = Per(q, r.avgCycles14);
  }
}

}  // namespace orv::stats
