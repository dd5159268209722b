// A chain of n blocks of ten register-form instructions each (adds,
// multiplies and moves over 32 registers, repeated expressions, a masked
// write every 9), numbered with option 7 by a walk in dominator order.
// 1,000 blocks should take under 5 ms, and doubling n at most double it.
#include <benchmark/benchmark.h>

#include <memory>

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

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
