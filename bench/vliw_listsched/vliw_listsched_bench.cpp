// Scheduling one synthetic block of n instructions: about 30 live values,
// adds, multiplies and multiply-adds, a texture fetch every 20 instructions
// and a constant-cache read every 10, exports at the end; as written, and
// with every value read. Argument 1 turns the scheduler option on (groups
// packed) or off (program order).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/warm_heap.h"
#include "sc/vliw/listsched/tests/listsched_fixture.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;
using Pair = std::pair<IRInst*, uint32_t>;

// The generators' random numbers: one fixed sequence at every size.
struct Lcg {
  uint32_t seed = 12345;
  uint32_t operator()() { return seed = seed * 1103515245u + 12345u, seed >> 8; }
};

// The next value of the mix from a and b (`made` counts what was made,
// a constant-cache read included).
IRInst* NextValue(ListSchedFixture& f, const std::vector<IRInst*>& ring, IRInst* a, IRInst* b, int& made, Lcg& rnd) {
  IRInst* v;
  if (made % 20 == 0) {
    v = f.Sample(a, static_cast<int32_t>(rnd() % 8));
  } else if (made % 10 == 5) {
    IRInst* k = f.CacheRead(static_cast<int32_t>(rnd() % 64), 0);
    ++made;
    v = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{k, kIdentitySwizzle}, Pair{a, kIdentitySwizzle}});
  } else if (made % 3 == 0) {
    IRInst* c = ring[rnd() % ring.size()];
    v = f.Alu(IrOp::IrMulAddFloat, kWriteAll,
              {Pair{a, kIdentitySwizzle}, Pair{b, kIdentitySwizzle}, Pair{c, kIdentitySwizzle}});
  } else {
    v = f.Alu(made % 2 ? IrOp::IrAddFloat : IrOp::IrMulFloat, kWriteAll,
              {Pair{a, kIdentitySwizzle}, Pair{b, kIdentitySwizzle}});
  }
  ++made;
  return v;
}

void BuildBlock(ListSchedFixture& f, int n) {
  std::vector<IRInst*> ring;
  Lcg rnd;
  for (int i = 0; i < 30; ++i) ring.push_back(f.Input());
  int made = 30;
  while (made < n - 4) {
    IRInst* a = ring[rnd() % ring.size()];
    IRInst* b = ring[rnd() % ring.size()];
    IRInst* v = NextValue(f, ring, a, b, made, rnd);
    ring[rnd() % ring.size()] = v;
  }
  for (int i = 0; i < 4; ++i) f.Export(ring[static_cast<size_t>(i)]);
}

// The same mix with every value read: each instruction reads the value it
// replaces, and the last values are summed into the exports. The block above
// leaves values nobody reads, and how many of them the scheduler may drop
// depends on the size (blocks of 5,120 nodes or more are cut into windows
// whose barriers keep them); the product removes dead code before
// scheduling, so this block is the work it hands the scheduler at each size.
void BuildLiveBlock(ListSchedFixture& f, int n) {
  std::vector<IRInst*> ring;
  Lcg rnd;
  for (int i = 0; i < 30; ++i) ring.push_back(f.Input());
  int made = 30;
  const int body = n - 4 - (30 - 4);
  while (made < body) {
    const size_t slot = rnd() % ring.size();
    IRInst* a = ring[slot];
    IRInst* b = ring[rnd() % ring.size()];
    IRInst* v = NextValue(f, ring, a, b, made, rnd);
    ring[slot] = v;
  }
  while (ring.size() > 4) {
    IRInst* last = ring.back();
    ring.pop_back();
    IRInst*& into = ring[ring.size() % 4];
    into = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{into, kIdentitySwizzle}, Pair{last, kIdentitySwizzle}});
  }
  for (IRInst* v : ring) f.Export(v);
}

// The schedule's fingerprint: the block's instructions in issue order with
// their group, clause-start and trans flags (a change to the schedule
// changes it; it stays below 2^52 so the counter prints it exactly).
double ScheduleFingerprint(ListSchedFixture& f) {
  constexpr uint32_t kScheduleFlags = (1u << 2) | (1u << 10) | (1u << 11);
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst)) {
    mix(inst->id);
    mix(inst->Opcode());
    mix(inst->flags[0] & kScheduleFlags);
  }
  return static_cast<double>(h & ((1ull << 52) - 1));
}

template <void (*Build)(ListSchedFixture&, int)>
void Schedule(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool scheduler = state.range(1) != 0;
  double fingerprint = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<ListSchedFixture>();
    f->Option(Option::Scheduler, scheduler);
    Build(*f, n);
    state.ResumeTiming();
    if (f->Run() != 0) state.SkipWithError("scheduling failed");
    state.PauseTiming();
    fingerprint = ScheduleFingerprint(*f);
    f.reset();
    state.ResumeTiming();
  }
  state.counters["schedule_fingerprint"] = fingerprint;
  state.SetComplexityN(n);
}

void ScheduleBlock(benchmark::State& state) { Schedule<BuildBlock>(state); }
void ScheduleLiveBlock(benchmark::State& state) { Schedule<BuildLiveBlock>(state); }

BENCHMARK(ScheduleBlock)
    ->ArgsProduct({{1000, 2000, 5000, 10000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ScheduleLiveBlock)
    ->ArgsProduct({{1000, 2000, 5000, 10000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
