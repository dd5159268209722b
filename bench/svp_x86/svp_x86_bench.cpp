// x86 emission over long lists: one block of 10k-40k records with about 20
// live values, and small blocks of about sixteen records closed by branches.
// Allocation, the list passes and encoding are timed apart, so their costs
// per record can be compared in one run.
#include <benchmark/benchmark.h>

#include <random>

#include "svp/x86/tests/x86_random_program.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list_passes.h"

namespace {

using namespace orv::svp;
using namespace orv::svp::x86test;

constexpr uint32_t kLive = 20;

// Each step emits about four records.
std::vector<Step> Straight(size_t records) {
  std::mt19937 rng(7);
  // At about four records a step, 10000 records ask for 2500 steps. The seed is fixed, so the
  // three timed stages work on the same steps.
  auto steps = RandomProgram(rng, records / 4, kLive);
  for (Step& s : steps) s.masked = false;
  return steps;
}

void Build(Emitter& e, const std::vector<Step>& steps, bool blocks) {
  if (!blocks) {
    Emit(e, steps);
    return;
  }
  for (size_t i = 0; i < steps.size(); i += 4) {
    // The last part may be shorter: ten steps split into 4, 4 and 2.
    const std::vector<Step> part(steps.begin() + i, steps.begin() + std::min(steps.size(), i + 4));
    // Passing false leaves allocation to the caller, so that the closing branch is appended first
    // and belongs to the block allocated below.
    Emit(e, part, false);
    X86EmitDst(&e.ctx, kX86OpJcc, 4, kX86Register, 0);
    // Count() - 1 picks the jump just appended. Its target is the record count read after that
    // append, so the order of these two calls matters.
    svpBindBranch(&e.At(e.Count() - 1), e.ctx.recordCount, 0);
    svpAllocateBlock(&e.alloc);
  }
}

void RunPasses(Emitter& e) {
  // The passes receive nothing but the context, so the block list is computed into it before the
  // first of them runs.
  X86ComputeBlockList(&e.ctx.blockList);
  svpForwardStores(&e.ctx);
  svpRemoveDeadWrites(&e.ctx);
  svpSinkStores(&e.ctx);
  svpSortStores(&e.ctx);
  svpScheduleList(&e.ctx);
}

// One block: only the physical pass is timed (the generators' appends are
// not allocation). Small blocks: appends and passes interleave, both timed.
void Allocation(benchmark::State& state, bool blocks) {
  const auto steps = Straight(size_t(state.range(0)));
  size_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Allocation works on the emitter's own list, so each iteration needs a new one; it is built
    // while the clock is stopped.
    Emitter e(true);
    if (blocks) {
      state.ResumeTiming();
      Build(e, steps, true);
    } else {
      Emit(e, steps, false);
      state.ResumeTiming();
      svpAllocateBlock(&e.alloc);
    }
    // Counted after allocation, so the per-record figure refers to the list as the allocator left
    // it.
    records = e.Count();
    benchmark::DoNotOptimize(e.ctx.error);
  }
  state.counters["records"] = double(records);
  // The rate is multiplied by the iterations and inverted, which gives seconds per record: 10000
  // records in 2 ms per iteration show as 200 ns.
  state.counters["per_record"] = benchmark::Counter(double(records), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}

void Passes(benchmark::State& state, bool blocks) {
  const auto steps = Straight(size_t(state.range(0)));
  Emitter base(true);
  Build(base, steps, blocks);
  // A copy of the allocated list, taken once. The passes change the list they are given, so every
  // iteration starts again from this copy.
  const auto records = base.Records();
  for (auto _ : state) {
    state.PauseTiming();
    Emitter e(true);
    SvpBufferReserve(&e.list, records.size() * sizeof(X86Inst));
    std::memcpy(e.list.data, records.data(), records.size() * sizeof(X86Inst));
    // The copy bypasses the emitter's append calls, so the length, counted in bytes, and the
    // record count have to be set by hand to match it.
    e.list.length = records.size() * sizeof(X86Inst);
    e.ctx.recordCount = base.ctx.recordCount;
    state.ResumeTiming();
    RunPasses(e);
  }
  state.counters["per_record"] = benchmark::Counter(double(records.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void Encoding(benchmark::State& state, bool blocks) {
  const auto steps = Straight(size_t(state.range(0)));
  Emitter e(true);
  Build(e, steps, blocks);
  SvpBuffer out;
  SvpBuffer::Init(&out, Heap(), 0);
  for (auto _ : state) {
    // Emptied without releasing it, so later iterations write into the same buffer object.
    out.length = 0;
    benchmark::DoNotOptimize(X86EncodeList(&e.ctx, &e.list, &out));
    // Patching follows encoding because a branch distance is known once the code positions are.
    // The list passes are not run here; the list is encoded as allocation left it.
    X86PatchBranches(&e.ctx, &e.list);
  }
  SvpBufferRelease(&out);
  state.counters["per_record"] = benchmark::Counter(double(e.Count()), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(Allocation, one_block, false)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Passes, one_block, false)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encoding, one_block, false)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Allocation, small_blocks, true)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Passes, small_blocks, true)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encoding, small_blocks, true)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
