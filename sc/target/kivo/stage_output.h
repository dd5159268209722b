// Pieces of the stage output record the VLIW chips share: the ALU packing
// average, the occupancy hint derived from it, and the geometry word's flags.
#pragma once

#include <cstdint>

#include "sc/core/stage_output_record.h"
#include "sc/core/target/export_tables.h"
#include "sc/core/target/hw_limits.h"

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

// Fills the stream-out table from `element(i, words)` (four words each; the
// fifth stays the client's) and stores the count. The client's count is
// clamped to the table, so the record never says more than it holds.
template <class ElementSource>
void WriteStreamOutTable(StageStreamOutEntry (&table)[kStreamOutElementLimit], uint32_t* countField, uint32_t count,
                         ElementSource&& element) {
  const uint32_t n = count < kStreamOutElementLimit ? count : kStreamOutElementLimit;
  for (uint32_t i = 0; i < n; ++i) element(i, table[i].words);
  *countField = n;
}

// The compute LDS word: the shared temporaries, plus, when the shader
// fences LDS or has barriers, the register count shared by the group's
// wavefronts (at least one wavefront).
uint32_t ComputeLdsWord(uint32_t sharedTemps, bool fencesOrBarriers, uint32_t computeRegisters,
                        uint32_t threadsPerGroup, uint32_t wavefrontSize);

// The pixel stage's two colour-target masks from the colour-export word c
// (-1: no colour export; 0-7: the highest colour target). Other values leave
// the nibble word as it is.
void WriteColourExportMasks(int32_t c, uint32_t* nibbles, uint32_t* bits);
// The same masks from the output instructions present (extended revisions);
// bits 8-31 of the bit word are kept.
void WriteColourTargetMasks(const bool (&present)[8], uint32_t* nibbles, uint32_t* bits);

// The export-mask word: both masks, and which halves of them are in use.
uint32_t ExportMaskWord(const uint32_t (&masks)[2]);

inline void SetWordBit(uint32_t& word, uint32_t bit, bool on) {
  word = on ? word | (1u << bit) : word & ~(1u << bit);
}

// Replaces bits [first, first + width) of the word with the value's low bits.
inline void SetWordField(uint32_t& word, uint32_t first, uint32_t width, uint32_t value) {
  const uint32_t mask = ((1u << width) - 1u) << first;
  word = (word & ~mask) | ((value << first) & mask);
}

}  // namespace orv::sc
