// What the chip models' pass benchmarks share: a generated shader's chain of
// blocks, and rounds that each time a pass on a fixture built afresh while
// the clock is stopped (a pass changes the shader it runs on).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"

namespace orv::bench {

// Replaces the entry's successor -> exit edge with a chain of `blocks`
// blocks (the first is that successor), each filled by `fill` (block, n).
template <typename Fill>
void BuildBlockChain(sc::Compiler* c, sc::CFG* cfg, int32_t blocks, Fill fill) {
  sc::Block* last = cfg->NextBlock(cfg->entry);
  sc::RemoveEdge(last, cfg->exit);
  for (int32_t n = 0; n < blocks; ++n) {
    sc::Block* b = last;
    if (n > 0) {
      b = sc::NewBlock<sc::Block>(c);
      cfg->InsertBlockBefore(cfg->exit, b);
      sc::AddEdge(last, b);
    }
    fill(b, n);
    last = b;
  }
  sc::AddEdge(last, cfg->exit);
}

// Each round gives back the last round's fixture and builds the next with
// `make` (a std::unique_ptr) untimed, then times `run` on it, which answers
// the compile status. A status other than 0 ends the benchmark with
// `failure` when one is named. Answers the last round's fixture, for the
// counters.
template <typename Make, typename Run>
auto TimeOnFreshFixtures(benchmark::State& state, Make make, Run run, const char* failure = nullptr) {
  decltype(make()) fixture;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.reset();
    fixture = make();
    state.ResumeTiming();
    const int32_t status = run(*fixture);
    benchmark::DoNotOptimize(status);
    if (status != 0 && failure) state.SkipWithError(failure);
  }
  return fixture;
}

}  // namespace orv::bench
