// A chain of n blocks of ten register-form instructions each (adds,
// multiplies and moves over 32 registers, repeated expressions, a masked
// write every 9), numbered with option 7 by a walk in dominator order.
// 1,000 blocks should take under 5 ms, and doubling n at most double it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/common/thread_clock.h"
#include "bench/common/warm_heap.h"
#include "bench/sc_opt_vn/ir_fingerprint.h"
#include "bench/sc_opt_vn/vn_shader.h"
#include "sc/core/cfg/dominator.h"
#include "sc/opt/vn/number_instruction.h"
#include "sc/opt/vn/value_tables.h"

namespace {

using namespace orv::sc;
using orv::bench::Shader;

// Bytes the pass arena holds: the numbering's records and tables.
double PassArenaBytes(Compiler* c) {
  double bytes = 0;
  if (c->arenas[2])
    for (const ArenaBlockHeader* b = c->arenas[2]->currentBlock; b; b = b->previous) bytes += static_cast<double>(b->totalSize);
  return bytes;
}

void BM_NumberShader(benchmark::State& state) {
  double perInstruction = 0;
  double fingerprint = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Shader>(static_cast<int>(state.range(0)));
    Dominator dom(f->cfg);
    dom.Compute(false);
    state.ResumeTiming();
    {
      ScopedValueNumbering vn(f->c);
      f->Walk(f->entry);
      DropDeadScratchStores(f->cfg);
      state.PauseTiming();
      perInstruction = PassArenaBytes(f->c) / (10.0 * static_cast<double>(state.range(0)));
      fingerprint = orv::bench::IrFingerprint(f->cfg, f->c);
      state.ResumeTiming();
    }
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["arenaBytesPerInst"] = perInstruction;
  state.counters["irFingerprint"] = fingerprint;
}
BENCHMARK(BM_NumberShader)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// One numbering of the n-block shader, timed as BM_NumberShader times it
// (the session, the walk, the scratch-store drop and the session's end;
// the fingerprint in between untimed, as there), in this thread's CPU time.
double NumberOnce(int blocks) {
  using Clock = orv::bench::ThreadCpuClock;
  auto f = std::make_unique<Shader>(blocks);
  Dominator dom(f->cfg);
  dom.Compute(false);
  Clock::duration spent{};
  auto start = Clock::now();
  {
    ScopedValueNumbering vn(f->c);
    f->Walk(f->entry);
    DropDeadScratchStores(f->cfg);
    spent += Clock::now() - start;
    benchmark::DoNotOptimize(orv::bench::IrFingerprint(f->cfg, f->c));
    start = Clock::now();
  }
  spent += Clock::now() - start;
  return std::chrono::duration<double>(spent).count();
}

// The doubling rule measured in pairs: each iteration numbers the n-block
// and the 2n-block shader back to back, in alternating order, so that a
// shared host that slows this core for a while slows both sizes alike (run
// apart, the two sizes' figures drift by more than the rule's 10 %).
// "ratio" is the median of the pairs' ratios.
void BM_NumberShaderDoubling(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  std::vector<double> ratios;
  double single = 0;
  double twice = 0;
  for (auto _ : state) {
    const bool smallFirst = ratios.size() % 2 == 0;
    const double first = NumberOnce(smallFirst ? blocks : 2 * blocks);
    const double second = NumberOnce(smallFirst ? 2 * blocks : blocks);
    const double a = smallFirst ? first : second;
    const double b = smallFirst ? second : first;
    single += a;
    twice += b;
    ratios.push_back(b / a);
    state.SetIterationTime(a + b);
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["singleMs"] = 1000 * single / n;
  state.counters["doubleMs"] = 1000 * twice / n;
}
BENCHMARK(BM_NumberShaderDoubling)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
