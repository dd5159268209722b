// Scalarisation with unused-channel removal, the required-instruction
// marking and the channel balancing on two single blocks of n instructions:
// the optimiser benchmarks' one-block shader (a chain of four-channel adds,
// every fourth exported, every third left dead; second argument 1) and a
// mixed block (about 30 live values, four-channel adds, multiplies and dot
// products, a partial write every 7, exports of two channels every 50;
// second argument 0). Doubling n should at most double the time. Each case
// reports a fingerprint of the IR it leaves, equal across builds when a
// change keeps results.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/warm_heap.h"
#include "bench/sc_opt_channels/channel_fingerprint.h"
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

// The optimiser benchmarks' one-block shader with four-channel values.
void BuildChain(ChannelFixture& f, Block* b, int n) {
  IRInst* k = f.Input(b, 0);
  IRInst* last = k;
  for (int i = 0; i < n; ++i) {
    IRInst* add = f.Emit(b, IrOp::IrAddFloat, i + 1, kWriteAll, {{last, kIdentitySwizzle}, {k, kIdentitySwizzle}});
    if (i % 4 == 0) {
      IRInst* out = f.Emit(b, IrOp::IrExport, 0, kWriteAll, {{add, kIdentitySwizzle}});
      out->ops[0].kind = 6;
      f.cfg->TrackInstruction(out);
    }
    if (i % 3 != 0) last = add;
  }
}

void Build(ChannelFixture& f, const benchmark::State& state) {
  if (state.range(1) == 1)
    BuildChain(f, f.Plain(), static_cast<int>(state.range(0)));
  else
    BuildBlock(f, f.Plain(), static_cast<int>(state.range(0)));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {1, 0})
    for (int n : {2500, 5000, 10000, 20000}) b->Args({n, shape});
  b->Unit(benchmark::kMillisecond);
}

// Each case builds a fresh block untimed, runs `prepare` untimed and `timed`
// timed, and reports the fingerprint of what it leaves when asked.
template <class Prepare, class Timed>
void RunOnFreshBlock(benchmark::State& state, Prepare prepare, Timed timed, bool fingerprint = true) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<ChannelFixture>();
    Build(*f, state);
    prepare(*f);
    state.ResumeTiming();
    timed(*f);
    state.PauseTiming();
    if (fingerprint) state.counters["irFingerprint"] = orv::bench::ChannelIrFingerprint(f->cfg);
    f.reset();
    state.ResumeTiming();
  }
}

void Nothing(ChannelFixture&) {}
void Scalarize(ChannelFixture& f) { ScalarizeChannels(f.cfg, true, false); }
void ScalarizeAndRemove(ChannelFixture& f) {
  ScalarizeChannels(f.cfg, true, false);
  RemoveUnusedChannels(f.cfg);
}

void BM_ScalarizeAndRemoveUnused(benchmark::State& state) { RunOnFreshBlock(state, Nothing, ScalarizeAndRemove); }
BENCHMARK(BM_ScalarizeAndRemoveUnused)->Apply(Sizes);

// The two passes apart: which one the time goes to.
void BM_ScalarizeOnly(benchmark::State& state) { RunOnFreshBlock(state, Nothing, Scalarize, false); }
BENCHMARK(BM_ScalarizeOnly)->Apply(Sizes);

void BM_RemoveUnusedOnly(benchmark::State& state) {
  RunOnFreshBlock(state, Scalarize, [](ChannelFixture& f) { RemoveUnusedChannels(f.cfg); }, false);
}
BENCHMARK(BM_RemoveUnusedOnly)->Apply(Sizes);

// One walk over the scalarised block in list order reading what every
// channel pass reads first (flags, write mask, counts, first source): the
// least any pass over these records can cost on this machine.
void BM_RecordWalk(benchmark::State& state) {
  uint64_t sink = 0;
  auto walk = [&](ChannelFixture& f) {
    for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
      for (IRInst* x = b->FirstInst(); x; x = b->NextInst(x)) {
        sink += x->flags[0] + x->ops[0].swizzle + x->sourceCount;
        if (IRInst* d = x->GetSourceInst(1)) sink += d->id;
      }
  };
  RunOnFreshBlock(state, Scalarize, walk, false);
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_RecordWalk)->Apply(Sizes);

void BM_MarkRequired(benchmark::State& state) {
  RunOnFreshBlock(state, Nothing, [](ChannelFixture& f) { MarkRequiredInstructions(f.cfg); });
}
BENCHMARK(BM_MarkRequired)->Apply(Sizes);

// Balancing after scalarisation and unused-channel removal, as the driver
// runs it (only the balancing is timed).
void BM_BalanceScalarChannels(benchmark::State& state) {
  RunOnFreshBlock(state, ScalarizeAndRemove, [](ChannelFixture& f) { BalanceScalarChannels(f.cfg); });
}
BENCHMARK(BM_BalanceScalarChannels)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
