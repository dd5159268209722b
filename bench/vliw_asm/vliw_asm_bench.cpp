// Target: assembly of a 10k-instruction straight-line shader under 15 ms, at
// most 15x the 1k shader; structured programs grow linearly. The IR is built
// outside the timed region.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "sc/vliw/asm/tests/asm_rig.h"
#include "sc/vliw/asm/tests/flow_rig.h"

namespace orv::sc::vliw::testing {
namespace {

void BM_AssembleStraightLine(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<AsmRig>(1, 120);
    std::mt19937 rng(7);
    RandomStraightLine(*rig, n, [&] { return static_cast<uint32_t>(rng()); }, false);
    state.ResumeTiming();
    const int32_t status = rig->Assemble();
    state.PauseTiming();
    rig.reset();
    if (status != 0) {
      state.SkipWithError("assembly failed");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AssembleStraightLine)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Structured programs of n blocks (ifs, loops, breaks, software forms under a
// small stack, static ifs, calls) through the assembly driver: the time
// should grow linearly with n.
void BM_AssembleStructured(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<FlowRig>(1, 120);
    rig->target.stackElements = 5;
    std::mt19937 rng(7);
    RandomStructured(*rig, [&] { return static_cast<uint32_t>(rng() & 0xff); }, n);
    state.ResumeTiming();
    const int32_t status = rig->Run();
    state.PauseTiming();
    rig.reset();
    if (status != 0 && status != 6 && status != 14) {
      state.SkipWithError("assembly failed");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AssembleStructured)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::sc::vliw::testing
