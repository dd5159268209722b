// Work of the scalar/vector register allocator at n and 2n, read as
// instruction counts (callgrind or perf stat): doubling n should at most
// double them. One block of n instructions with about 60 values live; n
// nested ifs (spilling on: their saved masks pass the scalar file); both
// again with a third of the registers (the classes spill and are coloured
// again); the copy recolouring on and off. A failed allocation ends the run.
// Programs are built and lowered outside the timed part.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::Allocate;
using orv::sc::testing::LowerToWaveForm;
using orv::sc::testing::ProgramBuilder;
using O = SCOpcode;

constexpr int kLive = 60;

// n vector instructions over a rolling window of kLive values, a scalar
// beside every fourth.
void BuildBlock(ProgramBuilder& p, int n) {
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  std::vector<SCOperand*> window;
  for (int k = 0; k < kLive; ++k) window.push_back(ProgramBuilder::D(p.Vec(O::v_add_f32, {lane, nullptr}, {1.0f + k})));
  SCOperand* scalar = ProgramBuilder::D(p.Scalar(O::s_mov_b32, nullptr, 3));
  for (int i = 0; i < n; ++i) {
    SCOperand*& slot = window[static_cast<size_t>(i % kLive)];
    if (i % 4 == 0) {
      SCInst* s = p.f.Def(SCOperandKind::VirtualScalar, O::s_add_i32);
      s->SetSrcOperand(0, scalar, p.f.C());
      s->SetSrcImmed(1, 1, p.f.C());
      scalar = ProgramBuilder::D(p.Emit(s));
      slot = ProgramBuilder::D(p.Vec(O::v_add_f32, {slot, scalar}));
    } else {
      slot = ProgramBuilder::D(p.Vec(O::v_mul_f32, {slot, window[static_cast<size_t>((i + 7) % kLive)]}));
    }
  }
  for (int k = 0; k < kLive; k += 4) p.Export(k / 4, {window[k], window[k + 1], window[k + 2], window[k + 3]});
  p.Finish();
}

// n ifs nested in their then sides, a value carried through each.
void BuildNested(ProgramBuilder& p, int n) {
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  std::function<SCOperand*(int, SCOperand*)> nest = [&](int depth, SCOperand* v) -> SCOperand* {
    if (depth == 0) return ProgramBuilder::D(p.Vec(O::v_add_f32, {v, nullptr}, {1.0f}));
    SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, v, static_cast<float>(depth));
    SCOperand *a = nullptr, *b = nullptr;
    p.IfElse(ProgramBuilder::D(m), [&] { a = nest(depth - 1, v); },
             [&] { b = ProgramBuilder::D(p.Vec(O::v_mul_f32, {v, nullptr}, {2.0f})); });
    return ProgramBuilder::D(p.Phi(p.lastJoin, {a, b}));
  };
  p.Export(0, {nest(n, lane)});
  p.Finish();
}

// Budgets of a run with a third of the registers: a third of the block's
// need, or for the nested programs 34 scalars and a third of the vector
// file: their saved masks go to lanes (about 1,970 at 1,000 levels, 31
// registers), and lane registers never go to scratch.
struct Budgets {
  uint32_t scalars, vectors;
};
constexpr Budgets kFull{104, 256}, kThirdOfBlock{34, 22}, kThirdOfFiles{34, 85};

void Run(benchmark::State& state, void (*build)(ProgramBuilder&, int), Budgets budgets, bool recolour) {
  const int n = static_cast<int>(state.range(0));
  // The nested programs need spilling at any budget: 2 mask dwords a level.
  const bool spilling = budgets.scalars < kFull.scalars || build == &BuildNested;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<ProgramBuilder>();
    orv::sc::testing::SetOption(p->f.C(), Option::CopyRecolouring, recolour);
    orv::sc::testing::SetOption(p->f.C(), Option::RegisterSpilling, spilling);
    build(*p, n);
    LowerToWaveForm(*p);
    state.ResumeTiming();
    const auto r = Allocate(p->f, p->cfg, budgets.scalars, budgets.vectors);
    benchmark::DoNotOptimize(r.status);
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
    if (r.status != 0) {
      state.SkipWithError("allocation failed");
      break;
    }
  }
}

void Block(benchmark::State& s) { Run(s, &BuildBlock, kFull, false); }
void BlockRecolour(benchmark::State& s) { Run(s, &BuildBlock, kFull, true); }
void BlockThird(benchmark::State& s) { Run(s, &BuildBlock, kThirdOfBlock, false); }
void Nested(benchmark::State& s) { Run(s, &BuildNested, kFull, false); }
void NestedRecolour(benchmark::State& s) { Run(s, &BuildNested, kFull, true); }
void NestedThird(benchmark::State& s) { Run(s, &BuildNested, kThirdOfFiles, false); }

// Building and lowering the nested programs costs far more than their
// allocation: a few iterations each.
BENCHMARK(Block)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BlockRecolour)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BlockThird)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Nested)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(NestedRecolour)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(NestedThird)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
