// Pieces of the stage output record the VLIW chips share: the ALU packing
// average, the occupancy hint derived from it, and the geometry word's flags.
#pragma once

#include <cstdint>

namespace orv::sc {

// The occupancy hint's parameters, in the order the chip gives them.
struct OccupancyHintParams {
  int32_t count;             // operations a group can hold
  float ratioThreshold;      // share of `count` the packing must exceed
  int32_t minFirstCount;
  int32_t minSecondCount;
  float positiveTolerance;
  float negativeTolerance;
  int32_t divisor;
  int32_t base;
  float slope;
};

inline constexpr OccupancyHintParams kKivoOccupancyHint = {5, 0.8f, 2, 8, 0.2f, 0.75f, 4, 6, 2.0f};

// Average operations per ALU group from the counts of groups holding one to
// five operations (each count unsigned); 0 without groups.
float AluPackingAverage(const uint32_t groupsBySize[5]);

// 0, or a value in (0, 1] that grows with the packing `average` above the
// threshold and with how close `second` is to divisor x `first`; `clauses`
// is the clause count. Zero counts give 0.
float ComputeOccupancyHint(const OccupancyHintParams& p, float average, int32_t first, int32_t second,
                           int32_t clauses);

// The geometry word's vertex count in bits 16-23 and its three flags (bits
// 8-10) in bits 24-26.
uint32_t PackGeometryWordFlags(uint32_t word);

}  // namespace orv::sc
