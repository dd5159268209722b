// Target: assembly of a 10k-instruction straight-line shader under 15 ms, at
// most 15x the 1k shader; structured programs grow linearly. The IR is built
// outside the timed region.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "sc/vliw/asm/tests/asm_rig.h"
#include "sc/vliw/asm/tests/flow_rig.h"

namespace orv::sc::vliw::testing {
namespace {

// Times `run` on a rig `make` builds outside the timed region; `ok` says which
// statuses count as a finished assembly.
template <class Make, class Run, class Ok>
void TimeAssembly(benchmark::State& state, Make make, Run run, Ok ok) {
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = make();
    state.ResumeTiming();
    const int32_t status = run(*rig);
    state.PauseTiming();
    rig.reset();
    if (!ok(status)) {
      state.SkipWithError("assembly failed");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_AssembleStraightLine(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  TimeAssembly(
      state,
      [&] {
        auto rig = std::make_unique<AsmRig>(1, 120);
        std::mt19937 rng(7);
        RandomStraightLine(*rig, n, [&] { return static_cast<uint32_t>(rng()); }, false);
        return rig;
      },
      [](AsmRig& rig) { return rig.Assemble(); }, [](int32_t status) { return status == 0; });
}
BENCHMARK(BM_AssembleStraightLine)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Structured programs of n blocks (ifs, loops, breaks, software forms under a
// small stack, static ifs, calls) through the assembly driver: the time
// should grow linearly with n.
void BM_AssembleStructured(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  TimeAssembly(
      state,
      [&] {
        auto rig = std::make_unique<FlowRig>(1, 120);
        rig->target.stackElements = 5;
        std::mt19937 rng(7);
        RandomStructured(*rig, [&] { return static_cast<uint32_t>(rng() & 0xff); }, n);
        return rig;
      },
      [](FlowRig& rig) { return rig.Run(); },
      [](int32_t status) { return status == 0 || status == 6 || status == 14; });
}
BENCHMARK(BM_AssembleStructured)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// n instructions, two constructs opened per ten (an if's compare counts as
// one), while loops and ifs nested up to 8 deep, every third construct in
// its software form; with `constructs` 0 the same instructions in plain
// blocks. Compared by instructions (callgrind_counts.py): doubling n at most
// doubles the assembly (+10%), constructs cost at most 1.3x.
void NestedConstructs(FlowRig& r, int32_t n, bool constructs) {
  constexpr uint32_t kSoftwareForm = 0x1000;
  std::mt19937 rng(11);
  struct Open {
    IfHeader* branch;
    LoopHeader* loop;
  };
  std::vector<Open> open;
  int32_t opened = 0;
  Block* block = r.Place(NewBlock<Block>(r.c));
  auto close = [&] {
    const Open o = open.back();
    open.pop_back();
    if (o.branch) r.Close(o.branch);
    else r.Close(o.loop);
    block = r.Place(NewBlock<Block>(r.c));
  };
  for (int32_t i = 0; i < n; ++i) {
    if (i % 5 != 4) {
      r.Work(block, 2 + i % 8);
      continue;
    }
    if (!constructs) {
      block = r.Place(NewBlock<Block>(r.c));
      r.Work(block, 2 + i % 8);
      continue;
    }
    for (uint32_t k = rng() % 3; k > 0 && !open.empty(); --k) close();
    if (open.size() == 8) close();
    const bool software = ++opened % 3 == 0;
    if (opened % 2 == 0) {
      IfHeader* h = r.If(r.Compare(rng() % 14), false);
      if (software) h->flags |= kSoftwareForm;
      open.push_back({h, nullptr});
      block = h->thenBlock;
    } else {
      auto* h = NewBlock<LoopHeader>(r.c, 0, 0u, true);
      if (software) h->flags |= kSoftwareForm;
      r.Place(h);
      open.push_back({nullptr, h});
      block = r.Place(NewBlock<Block>(r.c));
      r.Work(block, 2 + i % 8);
    }
  }
  while (!open.empty()) close();
}

void BM_AssembleNestedConstructs(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  TimeAssembly(
      state,
      [&] {
        auto rig = std::make_unique<FlowRig>(1, 120);
        NestedConstructs(*rig, n, state.range(1) != 0);
        return rig;
      },
      [](FlowRig& rig) { return rig.Run(); }, [](int32_t status) { return status == 0; });
}
BENCHMARK(BM_AssembleNestedConstructs)
    ->ArgsProduct({{500, 1000, 2000, 4000, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::sc::vliw::testing
