/*
 * Arithmetic that packs a shader's counts and output masks into words and a hint for its stage
 * output record. No function keeps state between calls. The colour mask writers update the
 * caller's words in place, so earlier contents can survive a call.
 */
#include "sc/target/kivo/stage_output.h"

#include <cmath>

namespace orv::sc {

float AluPackingAverage(const uint32_t groupsBySize[5]) {
  // Five 32-bit counts can together exceed 32 bits.
  uint64_t total = 0;
  uint64_t operations = 0;
  for (uint32_t size = 1; size <= 5; ++size) {
    total += groupsBySize[size - 1];
    operations += static_cast<uint64_t>(size) * groupsBySize[size - 1];
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(operations) / static_cast<float>(total);
}

float ComputeOccupancyHint(const OccupancyHintParams& p, float average, int32_t first, int32_t second,
                           int32_t clauses) {
  // The hint divides by both counts: without them there is nothing to hint.
  if (first <= 0 || clauses <= 0 || p.count <= 0 || p.divisor == 0) return 0.0f;
  const float e = static_cast<float>(p.count);
  // Negated so that a NaN average also gives 0.
  if (!(average / e > p.ratioThreshold)) return 0.0f;
  if (first < p.minFirstCount || second < p.minSecondCount) return 0.0f;
  // With divisor 4 and first 10, second 40 gives 0, 50 gives -0.25 (inside a tolerance of 0.75)
  // and 30 gives 0.25 (outside 0.2).
  const float g = 1.0f - (static_cast<float>(second) / static_cast<float>(first)) / static_cast<float>(p.divisor);
  const float h = g < 0.0f ? p.negativeTolerance : p.positiveTolerance;
  const float distance = std::fabs(g);
  if (!(h > distance)) return 0.0f;
  // With base 6 and slope 2, three clauses give a limit of 12; from five clauses on it stays at
  // 16.
  float limit = static_cast<float>(clauses) * p.slope + static_cast<float>(p.base);
  if (limit > 16.0f) limit = 16.0f;
  if (!(static_cast<float>(second) / static_cast<float>(clauses) > limit)) return 0.0f;
  const float r = p.ratioThreshold * e;
  return ((average - r) / (e - r)) * ((h - distance) / h);
}

uint32_t PackGeometryWordFlags(uint32_t word) {
  uint32_t packed = (word & 0xFFu) << 16;
  if (word & 0x100u) packed |= 0x1000000u;
  if (word & 0x200u) packed |= 0x2000000u;
  if (word & 0x400u) packed |= 0x4000000u;
  return packed;
}


uint32_t ComputeLdsWord(uint32_t sharedTemps, bool fencesOrBarriers, uint32_t computeRegisters,
                        uint32_t threadsPerGroup, uint32_t wavefrontSize) {
  if (!fencesOrBarriers) return sharedTemps;
  // Rounds up: 100 threads in wavefronts of 64 make 2.
  uint32_t wavefronts = wavefrontSize ? threadsPerGroup / wavefrontSize + (threadsPerGroup % wavefrontSize != 0) : 1;
  if (wavefronts == 0) wavefronts = 1;  // no threads per group: one wavefront
  return sharedTemps + computeRegisters / wavefronts;
}

void WriteColourExportMasks(int32_t c, uint32_t* nibbles, uint32_t* bits) {
  // c = 7 shifts by 32, hence the 64-bit one; c = 1 gives 0xFF.
  if (c >= -1 && c <= 7) *nibbles = c < 0 ? 0u : static_cast<uint32_t>((uint64_t{1} << (4 * (c + 1))) - 1);
  // Unsigned, so that any client value stays a shift below 32.
  const uint32_t shift = (static_cast<uint32_t>(c) + 1u) % 32u;
  *bits = (1u << shift) - 1u;
}

void WriteColourTargetMasks(const bool (&present)[8], uint32_t* nibbles, uint32_t* bits) {
  uint32_t n = 0;
  uint32_t b = *bits & ~0xFFu;
  for (uint32_t k = 0; k < 8; ++k) {
    // Gaps stay open: targets 0 and 2 give 0xF0F and 0x5.
    if (!present[k]) continue;
    n |= 0xFu << (4 * k);
    b |= 1u << k;
  }
  *nibbles = n;
  *bits = b;
}

uint32_t ExportMaskWord(const uint32_t (&masks)[2]) {
  // masks[0] must fit in 8 bits to stay clear of masks[1]; {0x0F, 0x10} gives 0xC0100F.
  uint32_t m = ((masks[1] << 8) | masks[0]);
  if ((masks[0] | masks[1]) & 0x0Fu) m |= 1u << 22;
  if ((masks[0] | masks[1]) & 0xF0u) m |= 1u << 23;
  return m;
}

}  // namespace orv::sc
