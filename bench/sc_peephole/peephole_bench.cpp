// Work of the peephole pass over generated programs of 1k, 2k, 4k and 8k
// instructions (ALU and select chains, one value read by about half of
// them, nested ifs on thread-bit branches), read as instruction counts
// (callgrind or perf stat): doubling should at most double them. The floor
// in the same run is the pass's own use records and lists with one bucket
// lookup per instruction (an empty table); building the product table is
// set beside creating and destroying a Kivo compiler. The mixed-roots
// programs carry the roots of every built family's rows through the
// product table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/common/heap_client.h"
#include "bench/common/il_words.h"
#include "bench/common/thread_clock.h"
#include "sc/driver/compile_driver.h"
#include "sc/core/sc_interface.h"
#include "sc/peephole/tests/compare_select_programs.h"
#include "sc/peephole/tests/pattern_cases.h"
#include "sc/peephole/tests/peephole_programs.h"
#include "sc/peephole/tests/scalar_unit_programs.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;

void Pass(benchmark::State& state, bool rows) {
  const auto size = static_cast<uint32_t>(state.range(0));
  uint32_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeepholeRig r;
    std::mt19937 rng(11);
    PeepholeProgramGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    gen.Make(size);
    count = 0;
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) ++count;
    }
    if (rows) {
      r.Table(kGeneratedRows);
    } else {
      r.TableOf(nullptr, 0);
    }
    state.ResumeTiming();
    auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
    benchmark::DoNotOptimize(opt->Run());
  }
  state.SetComplexityN(state.range(0));
  state.counters["instructions"] = static_cast<double>(count);
}

void BM_PeepholePass(benchmark::State& state) { Pass(state, true); }
void BM_PeepholeFloor(benchmark::State& state) { Pass(state, false); }
BENCHMARK(BM_PeepholePass)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);
BENCHMARK(BM_PeepholeFloor)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);

// Programs of the scalar-unit, compare-select and data-share rows' roots
// beside per-lane work, through the pass with the product table.
void BM_PeepholeMixedRoots(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    PeepholeRig r;
    std::mt19937 rng(7);
    MixedRootsGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    // About three instructions per generated root.
    gen.Make(size / 3);
    r.c->InitPeepholeTable();
    PeepholeTableInit(r.c->peepholeTable);
    if (r.c->scNextInstId < static_cast<int32_t>(4 * size)) r.c->scNextInstId = static_cast<int32_t>(4 * size);
    state.ResumeTiming();
    auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
    benchmark::DoNotOptimize(opt->Run());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PeepholeMixedRoots)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);

// Programs dominated by v_cndmask_b32 and v_cmp_* roots, the fullest
// buckets of the product table, against the same floor; the largest
// bucket's size is reported beside the instruction count.
void CompareSelect(benchmark::State& state, bool rows) {
  const auto size = static_cast<uint32_t>(state.range(0));
  uint32_t count = 0;
  uint32_t largest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeepholeRig r;
    CaseProgram program(r);
    std::string error;
    // About 1.3 instructions per step.
    if (!program.Build(CompareSelectProgram(7).Make(size * 3 / 4), &error)) state.SkipWithError(error.c_str());
    count = 0;
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) ++count;
    }
    if (rows) {
      const PeepholeRowTable all = ProductPeepholeRows();
      r.TableOf(all.rows, all.count);
      largest = 0;
      for (uint32_t k = 0; k < 256; ++k) {
        const PeepholeBucket* bucket = r.c->peepholeTable->buckets[k];
        if (bucket && bucket->count > largest) largest = bucket->count;
      }
    } else {
      r.TableOf(nullptr, 0);
    }
    state.ResumeTiming();
    auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
    benchmark::DoNotOptimize(opt->Run());
  }
  state.SetComplexityN(state.range(0));
  state.counters["instructions"] = static_cast<double>(count);
  if (rows) state.counters["largest_bucket"] = static_cast<double>(largest);
}

void BM_PeepholeCompareSelect(benchmark::State& state) { CompareSelect(state, true); }
void BM_PeepholeCompareSelectFloor(benchmark::State& state) { CompareSelect(state, false); }
BENCHMARK(BM_PeepholeCompareSelect)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);
BENCHMARK(BM_PeepholeCompareSelectFloor)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);

// Buffer and data-share accesses with address arithmetic, selects of
// constants and masked stores through the product's select, carry,
// multiply, compare-or-NaN, reassociation, memory-offset and channel rows.
void BM_PeepholeMemoryFamilies(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const PeepholeRowTable all = ProductPeepholeRows();
  std::vector<PeepholeRow> rows;
  for (uint32_t i = 0; i < all.count; ++i) {
    if (all.rows[i].position >= 80 && all.rows[i].position <= 169) rows.push_back(all.rows[i]);
  }
  uint32_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeepholeRig r;
    std::mt19937 rng(13);
    PeepholeProgramGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    gen.memory = true;
    gen.Make(size);
    count = 0;
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) ++count;
    }
    r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
    state.ResumeTiming();
    auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
    benchmark::DoNotOptimize(opt->Run());
  }
  state.SetComplexityN(state.range(0));
  state.counters["instructions"] = static_cast<double>(count);
}
BENCHMARK(BM_PeepholeMemoryFamilies)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);

void BM_BuildProductTable(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PeepholeRig r;
    state.ResumeTiming();
    r.c->InitPeepholeTable();
    PeepholeTableInit(r.c->peepholeTable);
    benchmark::DoNotOptimize(r.c->peepholeTable->patternCount);
  }
}
BENCHMARK(BM_BuildProductTable);

// The yardstick of the table: a Kivo compiler made and destroyed through the
// C interface with the shipped parts (no table: no scalar back end).
void BM_CreateDestroyKivo(benchmark::State& state) {
  orv::sc::SCClientRecord record = orv::bench::HeapClientRecord(7);
  record.target = 1;
  int pointer = 0;
  for (auto _ : state) {
    orv::sc::SCHandle* handle = SCCreateCompiler(&record, &pointer, 0x10001);
    benchmark::DoNotOptimize(handle);
    SCDestroyCompiler(handle);
  }
}
BENCHMARK(BM_CreateDestroyKivo);

// The bundled lighting shader compiled whole for target 11 (family 110): the
// peephole step's share of the compile, timed between the driver's step
// observations in the same compile (the clock reads before the step and
// after it, so both spans come from one run).
struct StepClock {
  using Clock = orv::bench::ThreadCpuClock;
  Clock::time_point last{};
  Clock::duration peephole{};
};

void ObservePeephole(void* user, const char* step, SCCFG*) {
  auto* clock = static_cast<StepClock*>(user);
  const auto now = StepClock::Clock::now();
  if (std::strcmp(step, "Peephole") == 0) clock->peephole += now - clock->last;
  clock->last = now;
}

std::vector<uint32_t> LightingWords() {
  std::ifstream in(ORV_EXAMPLES_DIR "/lighting.il");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return orv::bench::AssembleIlWords(text);
}

void BM_LightingCompileTarget11(benchmark::State& state) {
  std::vector<uint32_t> words = LightingWords();
  if (words.empty()) {
    state.SkipWithError("examples/lighting.il does not assemble");
    return;
  }
  orv::sc::SCClientRecord record = orv::bench::HeapClientRecord(11);
  record.family = 110;
  StepClock clock;
  StepClock::Clock::duration compile{};
  int pointer = 0;
  for (auto _ : state) {
    orv::sc::SCHandle* handle = SCCreateCompiler(&record, &pointer, 0);
    orv::sc::SCCompileInput input{};
    input.program = words.data();
    input.programWord = static_cast<uint32_t>(words.size());
    orv::sc::SCCompileOutput output{};
    SetProductScalarObserver(&ObservePeephole, &clock);
    const auto start = StepClock::Clock::now();
    clock.last = start;
    const int32_t status = SCCompileShader(handle, &input, &output);
    compile += StepClock::Clock::now() - start;
    SetProductScalarObserver(nullptr, nullptr);
    orv::bench::heap_client::Release(nullptr, output.code);
    orv::bench::heap_client::Release(nullptr, output.copyShaderCode);
    SCDestroyCompiler(handle);
    if (status != 0) {
      state.SkipWithError("the lighting shader does not compile for target 11");
      return;
    }
  }
  state.counters["peephole_share_percent"] =
      compile.count() ? 100.0 * static_cast<double>(clock.peephole.count()) / static_cast<double>(compile.count()) : 0;
}
BENCHMARK(BM_LightingCompileTarget11)->Unit(benchmark::kMillisecond);

}  // namespace
