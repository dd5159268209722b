// One synthetic block of n instructions (about 30 live values, four-channel
// adds, multiplies and dot products, a partial write every 7, exports of two
// channels every 50): scalarisation with unused-channel removal, the
// required-instruction marking and the channel balancing. Doubling n should
// at most double the time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/warm_heap.h"
#include "sc/opt/channels/tests/channel_fixture.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;

void BuildBlock(ChannelFixture& f, Block* b, int n) {
  std::vector<IRInst*> ring;
  uint32_t seed = 12345;
  auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int i = 0; i < 30; ++i) ring.push_back(f.Input(b, i));
  for (int made = 30; made < n; ++made) {
    IRInst* a = ring[rnd() % ring.size()];
    IRInst* c = ring[rnd() % ring.size()];
    const uint32_t op = made % 11 == 0 ? IrOp::IrDot4 : made % 2 ? IrOp::IrAddFloat : IrOp::IrMulFloat;
    IRInst* v = f.Emit(b, op, made, kWriteAll, {{a, kIdentitySwizzle}, {c, kIdentitySwizzle}});
    if (made % 7 == 0) {
      v->ops[0].swizzle = PackChannels(1, 1, 0, 0);
      v->SetPredicate(a, false, f.c);
    }
    if (made % 50 == 0) {
      IRInst* out = f.Emit(b, IrOp::IrExport, 0, PackChannels(0, 0, 1, 1), {{v, kIdentitySwizzle}});
      out->ops[0].kind = 6;
      f.cfg->TrackInstruction(out);
    }
    ring[rnd() % ring.size()] = v;
  }
}

void BM_ScalarizeAndRemoveUnused(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<ChannelFixture>();
    BuildBlock(*f, f->Plain(), static_cast<int>(state.range(0)));
    state.ResumeTiming();
    ScalarizeChannels(f->cfg, true, false);
    RemoveUnusedChannels(f->cfg);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScalarizeAndRemoveUnused)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MarkRequired(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<ChannelFixture>();
    BuildBlock(*f, f->Plain(), static_cast<int>(state.range(0)));
    state.ResumeTiming();
    MarkRequiredInstructions(f->cfg);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MarkRequired)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Balancing after scalarisation and unused-channel removal, as the driver
// runs it (only the balancing is timed).
void BM_BalanceScalarChannels(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<ChannelFixture>();
    BuildBlock(*f, f->Plain(), static_cast<int>(state.range(0)));
    ScalarizeChannels(f->cfg, true, false);
    RemoveUnusedChannels(f->cfg);
    state.ResumeTiming();
    BalanceScalarChannels(f->cfg);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BalanceScalarChannels)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
