// Register allocation of synthetic scheduled shaders: one block keeping about
// 30 values live, and 500 blocks of nested if/else, at 1k-10k instructions;
// and the same block on a Kivo-family chip with a third of the registers, so
// that values are stored to the spill buffer and reloaded, with each spill
// round timed against the first attempt.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "sc/core/options.h"
#include "sc/vliw/regalloc/interference.h"
#include "sc/vliw/regalloc/regalloc.h"
#include "sc/vliw/regalloc/tests/regalloc_fixture.h"
#include "bench/common/warm_heap.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;

constexpr int kLive = 30;

// Fresh pages the timed part touched (first touches are costly on some hosts).
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Keeps kLive values in a ring; each new instruction adds two of them and
// replaces a third, in groups of up to three.
struct Ring {
  explicit Ring(RegallocFixture& fixture) : f(fixture) {}
  RegallocFixture& f;
  std::vector<IRInst*> values;
  int32_t next = 1;
  uint32_t seed = 12345;
  uint32_t Rand() { return seed = seed * 1103515245u + 12345u, seed >> 8; }
  void Seed(Block* b) {
    for (int i = 0; i < kLive; ++i) values.push_back(f.Input(b, next++));
  }
  void Emit(Block* b, int count, std::vector<IRInst*>& ring) {
    for (int i = 0; i < count; ++i) {
      IRInst* x = ring[Rand() % ring.size()];
      IRInst* y = ring[Rand() % ring.size()];
      const bool grouped = i % 3 != 2 && i + 1 < count;
      IRInst* v = f.Add(b, next++, x, y, 0, grouped);
      if (!grouped) ring[Rand() % ring.size()] = v;
    }
  }
};

// One block of n instructions: kLive inputs, the ring's additions, and a
// use of every value still live at the end.
void RingBlock(RegallocFixture& f, int n) {
  Block* b = f.Plain();
  f.Chain({b});
  Ring ring(f);
  ring.Seed(b);
  ring.Emit(b, n - 2 * kLive, ring.values);
  for (IRInst* v : ring.values) f.Use(b, v);
}

void SingleBlock(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<RegallocFixture>(128);
    RingBlock(*f, n);
    state.ResumeTiming();
    const long before = MinorFaults();
    if (f->Allocate() != 0) state.SkipWithError("allocation failed");
    faults += MinorFaults() - before;
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

// The Kivo family's spill code and repairs after it.
class SpillChip : public RegallocChip {
 public:
  using RegallocChip::RegallocChip;
  // When each spill round started (the previous attempt ended there).
  std::vector<std::chrono::steady_clock::time_point> rounds;
  void InsertSpillCode(Interference* g, CFG* cfg, Compiler* c) override {
    rounds.push_back(std::chrono::steady_clock::now());
    InsertSpillCodeKivo(g, cfg, c);
  }
  int32_t LegalizeAfterSpill(CFG* cfg, Interference* g, int32_t, int32_t) override {
    return LegalizeAfterSpillKivo(cfg, g, cfg->compiler);
  }
  void MarkPreviousGroupReads(IRInst* inst, Compiler* c) override { MarkPreviousGroupReadsKivo(inst, c); }
};

// The fixture's chip swapped for the spilling one, option 108 on.
SpillChip* UseSpillChip(RegallocFixture& f, int32_t registers) {
  ChipConfig config;
  config.foldsIntoSources = true;
  auto* chip = new SpillChip(f.c, config);
  chip->capTable = f.chip->capTable;
  chip->numGprsOverride = registers;
  chip->kivo = true;
  chip->flagWord |= kChipFlagSpilling;
  f.chip->capTable = nullptr;
  delete f.chip;
  f.chip = chip;
  f.c->chip = chip;
  const auto option = static_cast<uint32_t>(Option::RegisterSpilling);
  f.c->options.bitmap[option / 8] = static_cast<uint8_t>(f.c->options.bitmap[option / 8] | 1u << (option % 8));
  chip->HwCapSet(option);
  return chip;
}

// 30 live values on 10 registers: the first attempt fails and each spill
// round (spill code, repairs, the next attempt) is in the time; its count
// and the stores are reported, to be read per round against SingleBlock.
void SpillingBlock(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int32_t kRegisters = kLive / 3;
  int32_t rounds = 0, stores = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<RegallocFixture>(kRegisters);
    UseSpillChip(*f, kRegisters);
    RingBlock(*f, n);
    state.ResumeTiming();
    if (f->Allocate() != 0) state.SkipWithError("allocation failed");
    state.PauseTiming();
    rounds = f->cfg->regs.spillAttempts;
    stores = f->cfg->regs.spillStoreCount;
    f.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.counters["spill_rounds"] = rounds;
  state.counters["spill_stores"] = stores;
}

// The same block, each spill round (spill code, repairs, the next attempt)
// timed against the first attempt of the same allocation: `round_to_first`
// is the mean round over the first attempt, which should stay within 2
// however long the block; `first_ms` and `round_ms` give the two times.
void SpillRounds(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int32_t kRegisters = kLive / 3;
  double first = 0, round = 0;
  int64_t counted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<RegallocFixture>(kRegisters);
    SpillChip* chip = UseSpillChip(*f, kRegisters);
    RingBlock(*f, n);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (f->Allocate() != 0) state.SkipWithError("allocation failed");
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    std::vector<std::chrono::steady_clock::time_point> marks = chip->rounds;
    if (!marks.empty()) {
      marks.push_back(end);
      first += std::chrono::duration<double, std::milli>(marks[0] - start).count();
      round += std::chrono::duration<double, std::milli>(end - marks[0]).count() / static_cast<double>(marks.size() - 1);
      ++counted;
    }
    f.reset();
    state.ResumeTiming();
  }
  if (counted == 0) {
    state.SkipWithError("no spill round");
    return;
  }
  state.counters["first_ms"] = first / static_cast<double>(counted);
  state.counters["round_ms"] = round / static_cast<double>(counted);
  state.counters["round_to_first"] = round / first;
}

// 125 diamonds, each then-branch holding a nested diamond: 500 blocks and more.
void NestedIfElse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<RegallocFixture>(128);
    Ring ring(*f);
    Block* top = f->Plain();
    AddEdge(f->entry, top);
    ring.Seed(top);
    const int per = std::max(1, (n - 2 * kLive) / 700);
    Block* last = top;
    for (int d = 0; d < 125; ++d) {
      Block* thenB = f->Plain();
      Block* innerA = f->Plain();
      Block* innerB = f->Plain();
      Block* innerJoin = f->Plain();
      Block* elseB = f->Plain();
      Block* join = f->Plain();
      AddEdge(last, thenB);
      AddEdge(last, elseB);
      AddEdge(thenB, innerA);
      AddEdge(thenB, innerB);
      AddEdge(innerA, innerJoin);
      AddEdge(innerB, innerJoin);
      AddEdge(innerJoin, join);
      AddEdge(elseB, join);
      for (Block* b : {innerA, innerB, elseB}) {
        std::vector<IRInst*> local = ring.values;
        ring.Emit(b, per, local);
        for (int i = 0; i < 3; ++i) f->Use(b, local[ring.Rand() % local.size()]);
      }
      ring.Emit(join, per, ring.values);
      last = join;
    }
    for (IRInst* v : ring.values) f->Use(last, v);
    AddEdge(last, f->exit);
    state.ResumeTiming();
    const long before = MinorFaults();
    if (f->Allocate() != 0) state.SkipWithError("allocation failed");
    faults += MinorFaults() - before;
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

// Memory of an interference graph with 40,000 nodes and 400,000 random edges
// (the graph must stay linear in nodes + edges: under 64 MB here).
void GraphMemory(benchmark::State& state) {
  const auto nodes = static_cast<int32_t>(state.range(0));
  const auto edges = static_cast<std::size_t>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<RegallocFixture>(64);
    f->cfg->regs.registerCounter = nodes - 1;
    f->cfg->InitRegisterPools();
    for (int32_t i = 0; i < f->cfg->regs.nodeCount; ++i) f->cfg->regs.nodeClass[i] = 0;
    auto g = std::make_unique<Interference>(f->cfg, f->c);
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(nodes)); };
    state.ResumeTiming();
    while (g->EdgeCount() < edges) {
      const int32_t a = next();
      g->AddEdge(a, next());
    }
    state.PauseTiming();
    bytes = g->GraphMemoryBytes();
    g.reset();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["graph_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  state.counters["bytes_per_edge"] = static_cast<double>(bytes) / static_cast<double>(edges);
  state.counters["under_64MB"] = bytes < (std::size_t{64} << 20) ? 1 : 0;
}

BENCHMARK(SingleBlock)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(NestedIfElse)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(SpillingBlock)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(SpillRounds)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(GraphMemory)->Args({40000, 400000})->Unit(benchmark::kMillisecond);

}  // namespace

// A long-running driver keeps its heap: no trimming back to the system
// between allocations, so the figures show the allocator's own work and not
// the host's cost of handing out fresh pages (`page_faults` counts those
// left; `--cold` keeps the C library's defaults).
int main(int argc, char** argv) {
  bool cold = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--cold") {
      cold = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  if (!cold) {
    orv::bench::KeepHeapWarm();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
