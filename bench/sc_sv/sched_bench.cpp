// Work of the scalar/vector scheduler on one block of n and 2n instructions
// (1k-4k) per mode, read as instruction counts (callgrind with
// --toggle-collect on SCInstScheduler::Run, or perf stat): doubling should
// at most double them in the typed and height modes, and at most
// quadruple them in chain mode, whose reachability sets are n squared bits.
// The block mixes vector and scalar loads, vector and scalar arithmetic
// and exports, each reading one of the last 60 values of its kind.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/sched/tests/sched_fixture.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::SchedProgram;
using O = SCOpcode;

std::unique_ptr<SchedProgram> Make(int n, Option option) {
  auto p = std::make_unique<SchedProgram>();
  if (option != Option::Scheduler) orv::sc::testing::SetOption(p->C(), option);
  std::mt19937 rng(11);
  std::vector<SCOperand*> vec{p->D(p->laneInput), p->D(p->laneFloat)};
  std::vector<SCOperand*> sca;
  auto recent = [&](std::vector<SCOperand*>& v) {
    // The last 60 values: about 60 live whatever the block's size.
    const size_t window = std::min<size_t>(v.size(), 60);
    return v[v.size() - 1 - rng() % window];
  };
  int exports = 0;
  for (int k = 0; k < n; ++k) {
    switch (rng() % 10) {
      case 0:
        vec.push_back(p->D(p->Load(recent(vec), 4 * static_cast<int32_t>(rng() % 64))));
        break;
      case 1:
        sca.push_back(p->D(p->ScalarLoad(rng() % 256)));
        break;
      case 2:
        sca.push_back(p->D(p->Scalar(sca.empty() ? O::s_mov_b32 : O::s_add_i32, sca.empty() ? nullptr : recent(sca), rng() % 99)));
        break;
      case 3:
        if (exports < 32 && rng() % 4 == 0) {
          p->Export(exports++, {recent(vec), recent(vec), recent(vec), recent(vec)});
          break;
        }
        [[fallthrough]];
      default:
        vec.push_back(p->D(p->Vec(rng() % 2 ? O::v_add_i32 : O::v_xor_b32, {recent(vec), recent(vec)})));
    }
  }
  p->Export(exports, {vec.back(), vec[vec.size() / 2], vec[1], vec[0]});
  p->Finish();
  return p;
}

void Schedule(benchmark::State& state, Option option) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = Make(static_cast<int>(state.range(0)), option);
    state.ResumeTiming();
    p->Schedule();
  }
}

void Typed(benchmark::State& state) { Schedule(state, Option::Scheduler); }
void Height(benchmark::State& state) { Schedule(state, Option::HeightScheduling); }
void Chain(benchmark::State& state) { Schedule(state, Option::ReorderBlockInstructions); }

BENCHMARK(Typed)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(Height)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(Chain)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
