/*
 * Decides after each attempt at a shader whether to compile it again, and with which settings.
 * Settings and statistics lie in two parallel arrays indexed by count: OnEvent reads row count,
 * prepares row count + 1 and advances count only when it takes a retry. A failure either changes
 * one setting or goes back to the preceding row. A finished shader is measured by Record, judged
 * by Decide and compared with the preceding attempt by CompareLast. InitAttempt fills the first
 * row from the options, and later rows derive from it.
 */
#include "sc/core/compile_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kChipFlagRetryScratch = 0x8000;  // flag-word bit 15
constexpr int32_t kEventRegisterAllocation = 3;
constexpr int32_t kEventAssembly = 4;
constexpr int32_t kEventConstants = 10;
constexpr int32_t kEventScalarBackEnd = 16;
constexpr int32_t kComputeStage = 3;

float Ratio(float a, float b, float whenZero) { return b == 0 ? whenZero : a / b; }

bool IsScalarChip(const Compiler* c) { return c && c->chip && c->chip->SupportsScalarBackEnd(); }

}  // namespace

// Takes the smaller of m2 / m1 and d times m4 / m3, leaving out a side whose divisor is below 1,
// then caps it at 32 and rounds it down to a multiple of d, which is m10 / m12 rounded up. With m1
// = 10, m2 = 124, m3 = 0, m10 = 300 and m12 = 64, d is 5, the quotient 12 and the result 10.
int32_t WaveEstimate(int32_t m1, int32_t m2, int32_t m3, int32_t m4, int32_t m10, int32_t m12) {
  // A chip may answer a wavefront size of 0: no divide then.
  const int64_t d = m12 == 0 ? 0
                             : static_cast<int64_t>((static_cast<double>(m10) + m12 - 1) / static_cast<double>(m12));
  auto floorDiv = [](int64_t a, int64_t b) {
    return static_cast<int64_t>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
  };
  int64_t w;
  if (m1 < 1 && m3 < 1) w = 32;
  else if (m1 < 1) w = d * floorDiv(m4, m3);
  else if (m3 < 1) w = floorDiv(m2, m1);
  else w = std::min(floorDiv(m2, m1), d * floorDiv(m4, m3));
  if (w > 32) w = 32;
  // A d of 0 also arises from m10 = 0 with a positive m12. It has to be answered before the
  // remainder below, which would divide by zero. A w smaller than d rounds down to 0.
  if (d == 0) w = 32;
  else if (w % d != 0) w = d * floorDiv(w, d);
  return static_cast<int32_t>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
}

void CompileStats::Init(Compiler* owner) {
  compiler = owner;
  count = 0;
  retry = 0;
  copied = 0;
  cfgRetryCount = 0;
  failedAllocations.clear();
  schedulingInput.clear();
  failedSchedulings.clear();
  // A setting of 0 or less still gives one row, so row 0 exists; with a single row OnEvent never
  // asks for a retry.
  const int32_t attempts = owner->options.Setting(NumericSetting::MaxAttempts);
  rowCount = static_cast<uint32_t>(std::max(attempts, 1));
  settingsRows = static_cast<CompileSettingsRow*>(owner->ClientAlloc(rowCount * sizeof(CompileSettingsRow)));
  std::memset(settingsRows, 0, rowCount * sizeof(CompileSettingsRow));
  statisticsRows = static_cast<CompileStatsRow*>(owner->ClientAlloc(rowCount * sizeof(CompileStatsRow)));
  std::memset(statisticsRows, 0, rowCount * sizeof(CompileStatsRow));
}

// Can run twice, or after an Init that threw between its two allocations, because ClientRelease
// skips null and both pointers are cleared.
void CompileStats::Release() {
  if (!compiler) return;
  compiler->ClientRelease(settingsRows);
  compiler->ClientRelease(statisticsRows);
  settingsRows = nullptr;
  statisticsRows = nullptr;
  failedAllocations = {};
  schedulingInput = {};
  failedSchedulings = {};
}

// Copies the options into the row so that a retry can change them for one attempt while the
// options stay as they are. relaxD and relaxJ mirror no option and start on.
void CompileStats::InitAttempt() {
  CompileSettingsRow* row = Current();
  if (!row || !compiler) return;
  auto on = [&](Option o) { return static_cast<uint8_t>(compiler->IsOption(o) ? 1 : 0); };
  *row = CompileSettingsRow{};
  row->strategy = kStrategyInitial;
  row->minimizeRegs = on(Option::ScheduleToMinimizeRegs);
  row->minimizeInsts = on(Option::ScheduleToMinimizeInsts);
  row->inlineCalls = on(Option::InlineCalls);
  row->relaxD = 1;
  row->unnamed129 = on(Option::Unnamed129);
  row->transformScratch = on(Option::TransformScratch);
  row->localRegisters = on(Option::LocalRegisterAssignment);
  row->unnamed10 = on(Option::Unnamed10);
  row->storeMerging = on(Option::StoreMerging);
  row->relaxJ = 1;
  // The chip word is loop unrolling's budget: the chip's instruction budget
  // at first, lowered below the largest unrolled loop on a retry.
  row->chipWord = compiler->chip ? compiler->chip->instructionBudget : 0;
  row->spillWord = 0;
}

bool CompileStats::SettingsChanged() const {
  if (count == 0) return true;
  // Whole rows are compared, strategy included. The padding consists of named members that are
  // zeroed with the rest, so no stray byte makes equal rows differ.
  return std::memcmp(&settingsRows[count + 1], &settingsRows[count], sizeof(CompileSettingsRow)) != 0;
}

// Makes row i's settings the next attempt. The copied flag lets OnEvent retry although no new
// setting is wanted, and stops the retries at the event after that.
void CompileStats::RevertTo(uint32_t i) {
  settingsRows[count + 1] = settingsRows[i];
  copied = 1;
}

void CompileStats::Record(const AttemptMeasurements& m, int32_t spillWord) {
  CompileStatsRow& row = statisticsRows[count];
  row.s0 = m.m1;
  row.s1 = m.m5;
  row.s2 = m.m6;
  row.s3 = Ratio(static_cast<float>(row.s1), static_cast<float>(row.s2), 0);
  row.s4 = m.m7;
  row.s5 = m.m8;
  row.s6 = Ratio(static_cast<float>(row.s4), static_cast<float>(row.s5), 0);
  row.s7 = m.m9;
  // With s4 = 0 the ratio is s1 itself, whereas s3 and s6 fall back to 0. For s1 = 120, s4 = 6 and
  // s9 = 10, s8 is 20 and s12 is 200, which just reaches Decide's upper bound.
  row.s8 = Ratio(static_cast<float>(row.s1), static_cast<float>(row.s4), static_cast<float>(row.s1));
  row.s9 = WaveEstimate(m.m1, m.m2, m.m3, m.m4, m.m10, m.m12);
  row.s10 = m.m10;
  row.s11 = spillWord;
  row.s12 = row.s8 * static_cast<float>(row.s9);
}

// Each compared statistic has one bit for a fall and one for a rise, and an equal value sets
// neither; s1 going from 40 to 44 sets 0x10. Bit 0 means there is no preceding row.
uint32_t CompileStats::CompareLast() const {
  if (count == 0) return 1;
  const CompileStatsRow& now = statisticsRows[count];
  const CompileStatsRow& before = statisticsRows[count - 1];
  uint32_t mask = 0;
  auto cmp = [&](auto a, auto b, uint32_t fell, uint32_t rose) {
    if (a < b) mask |= fell;
    else if (a > b) mask |= rose;
  };
  cmp(now.s0, before.s0, 0x2, 0x4);
  cmp(now.s1, before.s1, 0x8, 0x10);
  cmp(now.s2, before.s2, 0x20, 0x40);
  cmp(now.s3, before.s3, 0x80, 0x100);
  cmp(now.s4, before.s4, 0x200, 0x400);
  cmp(now.s5, before.s5, 0x800, 0x1000);
  cmp(now.s6, before.s6, 0x2000, 0x4000);
  cmp(now.s7, before.s7, 0x8000, 0x10000);
  cmp(now.s8, before.s8, 0x20000, 0x40000);
  cmp(now.s11, before.s11, 0x80000, 0x100000);
  cmp(now.s9, before.s9, 0x200000, 0x400000);
  return mask;
}

bool CompileStats::Decide() {
  if (IsScalarChip(compiler)) return false;
  CompileSettingsRow& cur = settingsRows[count];
  CompileSettingsRow& next = settingsRows[count + 1];
  // Recorded even when no retry follows, since CompareLast reads this row right after Decide
  // returns.
  Record(measurements, cur.spillWord);
  const int32_t stage = compiler->cfg ? compiler->cfg->stage : 0;
  const int32_t threshold = compiler->options.Setting(NumericSetting::ComputeRegThreshold);
  if (stage != kComputeStage || compiler->chip->GetNumGprs(compiler) >= threshold) {
    // Strategy 4 is worth asking for only while one of the settings it changes can still give way.
    // A row already on strategy 4 fails every test here except the one on cfgRetryCount.
    if (cur.spillWord > 0 && (cur.minimizeRegs == 0 || cur.transformScratch == 1 || cur.inlineCalls == 1 ||
                              cur.storeMerging || cur.relaxJ || cfgRetryCount > 0)) {
      next.strategy = kStrategySpill;
      return true;
    }
  }
  if (ratioSwitch && stage == kComputeStage && compiler->chip->HasFeatureA() && measurements.m1 != 0) {
    const float r = statisticsRows[count].s12;
    // Values between 100 and 200 ask for nothing, and a row already on the wanted strategy does
    // not ask for it again.
    if (r >= 200 && cur.strategy != kStrategyFewerRegisters) {
      next.strategy = kStrategyFewerRegisters;
      return true;
    }
    if (r <= 100 && cur.strategy != kStrategyFewerInstructions) {
      next.strategy = kStrategyFewerInstructions;
      return true;
    }
  }
  return false;
}

void CompileStats::OnEvent(int32_t event) {
  ++eventsReported;
  lastEvent = event;
  retry = 0;
  // A failure before the rows exist (compiler creation) has no attempt to retry.
  if (!statisticsRows || !settingsRows || !compiler || !compiler->chip) return;
  // Scalar chips retry for this one event alone, so their finished shaders never reach Decide.
  if (IsScalarChip(compiler) && event != kEventScalarBackEnd) return;
  if (count + 1 >= rowCount) return;
  // The attempt that just ended ran reverted settings. Whatever its outcome, the retries end here,
  // or two rows could alternate.
  if (copied) {
    copied = 0;
    retry = 0;
    return;
  }
  CompileSettingsRow& cur = settingsRows[count];
  CompileSettingsRow& next = settingsRows[count + 1];
  bool changed = false;
  // A failure under a strategy picked from the statistics goes back to the preceding row. Rows
  // made after a failure carry strategy 1 and skip this, so the steps below can continue from
  // where they were.
  if (count >= 1 && event != kEventShaderAssembled && cur.strategy != kStrategyAfterFailure) {
    RevertTo(count - 1);
    changed = SettingsChanged();
  }
  if (!changed) {
    // Copies everything but the strategy, which is the first word and is set separately.
    std::memcpy(reinterpret_cast<uint8_t*>(&next) + 4, reinterpret_cast<const uint8_t*>(&cur) + 4,
                sizeof(CompileSettingsRow) - 4);
    bool want = false;
    switch (event) {
      case kEventRegisterAllocation:
        next.strategy = kStrategyAfterFailure;
        want = true;
        // Each retry changes one step, and the copied row keeps the earlier ones, so repeated
        // failures walk down this list. The unroll budget goes just below the largest unrolled
        // loop: a cfgRetryCount of 600 gives a chipWord of 599.
        if (cur.localRegisters) next.localRegisters = 0;
        else if (cur.unnamed10) next.unnamed10 = 0;
        else if (cur.minimizeRegs == 0) next.minimizeRegs = 1, next.minimizeInsts = 0;
        else if (cfgRetryCount > 0) next.chipWord = cfgRetryCount - 1;
        else if (cur.inlineCalls) next.inlineCalls = 0;
        else if (cur.unnamed129 == 0 && (compiler->chip->flagWord & kChipFlagRetryScratch)) next.unnamed129 = 1;
        else next.strategy = kStrategyInitial, want = false;
        break;
      case kEventAssembly:
        next.strategy = kStrategyAfterFailure;
        want = true;
        if (cfgRetryCount > 0) next.chipWord = cfgRetryCount - 1;
        else if (cur.inlineCalls) next.inlineCalls = 0;
        else next.strategy = kStrategyInitial, want = false;
        break;
      case kEventConstants:
        next.strategy = kStrategyAfterFailure;
        want = cur.relaxD != 0;
        if (want) next.relaxD = 0;
        else next.strategy = kStrategyInitial;
        break;
      case kEventScalarBackEnd:
        next.strategy = kStrategyAfterFailure;
        // This retry turns inlining on, where the two failure cases above it turn it off; once it
        // is on, nothing is left to try.
        want = cur.inlineCalls == 0;
        if (want) next.inlineCalls = 1;
        else next.strategy = kStrategyInitial;
        break;
      case kEventShaderAssembled: {
        // Decide has to run first: it records the statistics row that CompareLast and the tests
        // below read, and it sets next.strategy.
        want = Decide();
        const uint32_t mask = CompareLast();
        const CompileStatsRow& stats = statisticsRows[count];
        switch (cur.strategy) {
          case kStrategyFewerRegisters:
            // Goes back if s1 or s2 rose, or if s12 is down to 100. Clearing want keeps the preset
            // below from overwriting the restored row, and copied still carries the retry through.
            if ((!(mask & 1) && (mask & (0x10 | 0x40))) || (stats.s0 != 0 && stats.s12 <= 100)) {
              RevertTo(count - 1);
              want = false;
            }
            break;
          case kStrategyFewerInstructions:
            // The row is given up unless s4 fell or s9 rose, and also when s12 has reached 200.
            if ((!(mask & 1) && !(mask & (0x200 | 0x400000))) || (stats.s0 != 0 && stats.s12 >= 200)) {
              RevertTo(count - 1);
              want = false;
            }
            break;
          case kStrategySpill:
            // Without a fall in the spill word since the preceding attempt, no further retry is
            // made.
            if (!(mask & (1 | 0x80000))) want = false;
            break;
          default:
            break;
        }
        if (want) {
          switch (next.strategy) {
            case kStrategyFewerRegisters:
              if (cur.strategy == kStrategyFewerRegisters) break;
              // Strategy 2 schedules for fewer instructions and inlines calls; strategy 3 sets the
              // same seven fields to the opposite values.
              next.minimizeRegs = 0, next.minimizeInsts = 1, next.transformScratch = 1, next.inlineCalls = 1;
              next.storeMerging = 0, next.relaxJ = 0, next.l = 1;
              break;
            case kStrategyFewerInstructions:
              if (cur.strategy == kStrategyFewerInstructions) break;
              next.minimizeRegs = 1, next.minimizeInsts = 0, next.transformScratch = 0, next.inlineCalls = 0;
              next.storeMerging = 1, next.relaxJ = 1, next.l = 0;
              break;
            case kStrategySpill:
              if (cur.strategy == kStrategySpill) break;
              next.minimizeRegs = 1, next.minimizeInsts = 0, next.transformScratch = 0, next.inlineCalls = 0;
              next.storeMerging = 0, next.relaxJ = 0, next.chipWord = 0, next.unnamed10 = 0;
              break;
            default:
              want = false;
              break;
          }
        }
        break;
      }
      default:
        break;
    }
    retry = want ? 1 : 0;
    // A reverted row passes without want, but a row equal to the current one is refused in either
    // case.
    if ((!copied && !retry) || !SettingsChanged()) {
      retry = 0;
      return;
    }
  }
  retry = 1;
  // Cleared only after the comparison, so that a copied spill word does not count as a change; the
  // new attempt sets its own.
  settingsRows[count + 1].spillWord = 0;
  ++count;
}

}  // namespace orv::sc
