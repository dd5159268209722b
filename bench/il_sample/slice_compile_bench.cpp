// The slice's pixel shader (two interpolated inputs, a 2D sample, a few ALU
// operations, one colour output) compiled through the compile entry of the
// shipped compiler on chip 32: attempt set-up, CFG build from IL, the
// passes, code and tear-down. The compiler is made once, as a driver keeps
// it. Target: under 100 us per compile.
//
// BM_SliceScheduleShare times the same compile in the thread's CPU time and
// the list scheduling inside it (from the block ordering to the end of
// scheduling, through the driver's step observer). Target: scheduling at
// most 25% of the compile. On a loaded machine the time share wanders; the
// instruction share does not: run BM_SlicePixelCompile under callgrind with
// --toggle-collect=SCCompileShader and divide RunListScheduler's inclusive
// count by the total.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "bench/common/heap_client.h"
#include "bench/common/thread_clock.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/chip_select.h"
#include "sc/core/sc_interface.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/tests/slice_il.h"
#include "bench/common/warm_heap.h"

namespace {

// The slice's IL and a chip-32 compiler; null (the benchmark skipped) when
// either cannot be had. The record must outlive the compiler.
orv::sc::SCHandle* OpenSliceCompiler(benchmark::State& state, orv::sc::SCClientRecord& record,
                                     std::vector<uint32_t>& words) {
  const tamsel::test::Assembled il = tamsel::test::Assemble(orv::sc::testing::kSlicePixelIl);
  orv::ChipRecord chip{};
  if (il.result != 1 || orv::LookupChipRecord(32, &chip) != 1) {
    state.SkipWithError("no slice program or chip record");
    return nullptr;
  }
  record = orv::bench::HeapClientRecord(orv::sc::ChipToSCTarget(chip.family, chip.revision));
  orv::bench::KeepHeapWarm();
  int pointer = 0;
  orv::sc::SCHandle* handle = SCCreateCompiler(&record, &pointer, 0);
  if (!handle) {
    state.SkipWithError("no compiler");
    return nullptr;
  }
  words = il.words;
  return handle;
}

void BM_SlicePixelCompile(benchmark::State& state) {
  orv::sc::SCClientRecord record{};
  std::vector<uint32_t> words;
  orv::sc::SCHandle* handle = OpenSliceCompiler(state, record, words);
  if (!handle) return;
  for (auto _ : state) {
    orv::sc::SCCompileInput input{};
    input.program = words.data();
    input.programWord = static_cast<uint32_t>(words.size());
    orv::sc::SCCompileOutput output{};
    const int32_t status = SCCompileShader(handle, &input, &output);
    if (status != 0) {
      state.SkipWithError(("compile failed: " + std::to_string(status)).c_str());
      break;
    }
    std::free(output.code);
    std::free(output.copyShaderCode);
  }
  SCDestroyCompiler(handle);
}
BENCHMARK(BM_SlicePixelCompile)->Unit(benchmark::kMicrosecond);

using Clock = orv::bench::ThreadCpuClock;

struct ScheduleStamps {
  Clock::time_point ordered;
  Clock::duration scheduling{};
};

// Reads the clock only around scheduling: a read per step would weigh on
// the compile's own figure.
void ObserveScheduling(void* user, const char* step, orv::sc::CFG*) {
  auto* st = static_cast<ScheduleStamps*>(user);
  // Block ordering may be off; the barrier placement always runs just before it.
  if (std::strcmp(step, "PlaceSyncBarrier") == 0 || std::strcmp(step, "OrderBlocks") == 0) st->ordered = Clock::now();
  else if (std::strcmp(step, "ScheduleInstructions") == 0) st->scheduling += Clock::now() - st->ordered;
}

void BM_SliceScheduleShare(benchmark::State& state) {
  orv::sc::SCClientRecord record{};
  std::vector<uint32_t> words;
  orv::sc::SCHandle* handle = OpenSliceCompiler(state, record, words);
  if (!handle) return;
  ScheduleStamps stamps;
  orv::sc::SetProductDriverObserver(&ObserveScheduling, &stamps);
  Clock::duration compiling{};
  for (auto _ : state) {
    orv::sc::SCCompileInput input{};
    input.program = words.data();
    input.programWord = static_cast<uint32_t>(words.size());
    orv::sc::SCCompileOutput output{};
    const Clock::time_point start = Clock::now();
    const int32_t status = SCCompileShader(handle, &input, &output);
    const Clock::time_point end = Clock::now();
    compiling += end - start;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (status != 0) {
      state.SkipWithError(("compile failed: " + std::to_string(status)).c_str());
      break;
    }
    std::free(output.code);
    std::free(output.copyShaderCode);
  }
  orv::sc::SetProductDriverObserver(nullptr, nullptr);
  SCDestroyCompiler(handle);
  const double rounds = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["schedule_us"] = std::chrono::duration<double, std::micro>(stamps.scheduling).count() / rounds;
  state.counters["schedule_share"] =
      compiling.count() ? static_cast<double>(stamps.scheduling.count()) / static_cast<double>(compiling.count())
                        : 0.0;
}
BENCHMARK(BM_SliceScheduleShare)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
