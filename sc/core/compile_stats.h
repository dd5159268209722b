// Retry policy of a compile request: the per-attempt settings rows that the
// back ends read in place of the options they mirror, the statistics rows
// measured after each finished VLIW shader, and the decision whether to
// compile again with other settings. Compiler::Fail reports every failure
// status except 2 and 23 here; the assembly step reports event 0.
//
// Contract:
// - At most the maximum attempt count (numeric setting MaxAttempts) of
//   attempts run: no retry is asked for once count reaches that count - 1,
//   so row count + 1 always exists while a retry is prepared.
// - A retry that would repeat the current settings exactly is not taken.
// - Before Init made the rows (compiler creation) an event only counts.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class Compiler;

// Settings of one attempt: nine 32-bit words (strategy first).
struct CompileSettingsRow {
  int32_t strategy;           // 0 initial, 1 after a failure, 2-4 heuristic strategies
  uint8_t minimizeRegs;       // A: schedule to minimise registers
  uint8_t minimizeInsts;      // B: schedule to minimise instructions
  uint8_t inlineCalls;        // C
  uint8_t relaxD;             // D: 1, dropped after a failure of event 10
  uint8_t unnamed129;         // E
  uint8_t transformScratch;   // F
  uint8_t localRegisters;     // G: local register assignment
  uint8_t unnamed10;          // H
  uint8_t storeMerging;       // I
  uint8_t relaxJ;             // J: 1
  uint8_t padding0[2];
  int32_t chipWord;           // the unroll budget: the chip's instruction budget, lowered on a retry
  int32_t spillWord;          // above 0 (set during the attempt): strategy 4 becomes eligible
  uint8_t k;
  uint8_t padding1[3];
  int32_t word;
  uint8_t l;
  uint8_t padding2[3];
};
static_assert(sizeof(CompileSettingsRow) == 9 * 4);

// Measurements of one finished attempt, derived from m1..m12.
struct CompileStatsRow {
  int32_t s0;   // registers used plus one
  int32_t s1;
  int32_t s2;
  float s3;     // s1 / s2
  int32_t s4;
  int32_t s5;
  float s6;     // s4 / s5
  float s7;     // filled slots per ALU group
  float s8;     // s1 / s4
  int32_t s9;   // wave estimate
  int32_t s10;
  int32_t s11;  // spill word
  float s12;    // s8 x s9, compared with 200 and 100
};
static_assert(sizeof(CompileStatsRow) == 13 * 4);

// What the back end measured for CompileStats::Decide (m11 is the current
// row's spill word and is not among them).
struct AttemptMeasurements {
  int32_t m1 = 0;   // highest used register plus one
  int32_t m2 = 0;   // register budget minus reserved registers
  int32_t m3 = 0;
  int32_t m4 = 0;   // scratch limit
  int32_t m5 = 0;
  int32_t m6 = 0;
  int32_t m7 = 0;
  int32_t m8 = 0;
  float m9 = 0;     // filled slots per ALU group
  int32_t m10 = 0;
  int32_t m12 = 0;  // wavefront size
};

// Events of OnEvent besides the failure statuses.
inline constexpr int32_t kEventShaderAssembled = 0;

// Compile-loop bits of the per-attempt strategy choice.
inline constexpr int32_t kStrategyInitial = 0;
inline constexpr int32_t kStrategyAfterFailure = 1;
inline constexpr int32_t kStrategyFewerRegisters = 2;
inline constexpr int32_t kStrategyFewerInstructions = 3;
inline constexpr int32_t kStrategySpill = 4;

struct CompileStats {
  uint32_t count = 0;
  Compiler* compiler = nullptr;
  uint8_t retry = 0;
  CompileSettingsRow* settingsRows = nullptr;
  CompileStatsRow* statisticsRows = nullptr;
  uint8_t copied = 0;
  uint32_t rowCount = 0;
  // The largest loop unrolled whole in the current shader (body cost x
  // rounds): a retry lowers the unroll budget below it. 0 until then.
  int32_t cfgRetryCount = 0;
  // The client's tuning record: the ratio-strategy switch.
  uint8_t ratioSwitch = 0;
  // Filled by the assembly step before it reports event 0.
  AttemptMeasurements measurements;
  uint32_t eventsReported = 0;
  int32_t lastEvent = 0;
  // What register allocations of this request that failed started from: an
  // attempt that reaches allocation with the same input (the other settings
  // of a retry changed nothing before it) fails the same way at once.
  std::vector<std::vector<uint64_t>> failedAllocations;
  // The same for scheduling: the current shader's scheduling input (the
  // program, options and the attempt's scheduling settings), kept as failed
  // when its allocation fails. A retry whose settings change nothing the
  // scheduler reads fails before scheduling.
  std::vector<uint64_t> schedulingInput;
  std::vector<std::vector<uint64_t>> failedSchedulings;

  // Count 0, flags clear, both arrays from the client, zeroed; fails with 2.
  void Init(Compiler* owner);
  // Gives both arrays back to the client.
  void Release();
  // Fills row count with the first settings of a shader.
  void InitAttempt();
  void OnEvent(int32_t event);
  bool Decide();
  void Record(const AttemptMeasurements& m, int32_t spillWord);
  uint32_t CompareLast() const;
  bool SettingsChanged() const;
  void RevertTo(uint32_t i);
  CompileSettingsRow* Current() const { return settingsRows ? &settingsRows[count] : nullptr; }
};

// The wave estimate of a statistics row; a wavefront size of 0 gives D = 0.
int32_t WaveEstimate(int32_t m1, int32_t m2, int32_t m3, int32_t m4, int32_t m10, int32_t m12);

}  // namespace orv::sc
