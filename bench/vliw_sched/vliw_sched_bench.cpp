// Targets: CanPlace at 2 million calls per second or more on the mix; the
// exhaustive failing search (4 x 6^4 combinations) under 50 us.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sc/vliw/sched/read_ports.h"
#include "sc/vliw/sched/tests/sched_fixture.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;

constexpr uint32_t kMasks[4] = {kWriteX, kWriteY, kWriteZ, kWriteW};

uint32_t Replicate(uint32_t ch) { return ch * 0x01010101u; }

// A recorded mix: open groups of zero to three placed instructions and the
// candidates a scheduler tries on them, most of which fit.
struct Mix {
  SchedFixture f;
  struct Trial {
    std::vector<IRInst*> placed;
    std::vector<IRInst*> candidates;
  };
  std::vector<Trial> trials;

  Mix() {
    std::mt19937 random(7);
    std::vector<IRInst*> values;
    for (int k = 0; k < 6; ++k) values.push_back(f.Value());
    IRInst* k0 = f.Const(0);
    auto source = [&] { return std::pair<IRInst*, uint32_t>{values[random() % 6], Replicate(random() % 4)}; };
    for (int t = 0; t < 64; ++t) {
      Trial trial;
      const int placed = static_cast<int>(random() % 4);
      for (int p = 0; p < placed; ++p)
        trial.placed.push_back(f.Inst(IrOp::IrAddFloat, kMasks[p], {source(), source()}));
      // The scheduler tries several ready instructions on each open group.
      for (int c = 0; c < 8; ++c) {
        const uint32_t mask = kMasks[random() % 4];
        IRInst* candidate;
        switch (random() % 4) {
          case 0: candidate = f.Inst(IrOp::IrMulAddFloat, mask, {source(), source(), source()}); break;
          case 1: candidate = f.Inst(IrOp::IrSqrt, mask, {source()}); break;
          case 2: candidate = f.Inst(IrOp::IrMulFloat, mask, {source(), {k0, Replicate(random() % 4)}}); break;
          default: candidate = f.Inst(IrOp::IrAddFloat, mask, {source(), source()}); break;
        }
        trial.candidates.push_back(candidate);
      }
      trials.push_back(trial);
    }
  }
};

void BM_CanPlaceMix(benchmark::State& state) {
  Mix mix;
  TovanSchedModel* m = mix.f.model;
  int64_t fits = 0, calls = 0;
  for (auto _ : state) {
    for (const Mix::Trial& t : mix.trials) {
      m->ResetGroup();
      for (IRInst* p : t.placed) m->Place(p);
      for (IRInst* c : t.candidates) fits += m->CanPlace(c);
      calls += static_cast<int64_t>(t.candidates.size());
    }
  }
  state.SetItemsProcessed(calls);
  state.counters["fitting"] = static_cast<double>(fits) / static_cast<double>(calls ? calls : 1);
}
BENCHMARK(BM_CanPlaceMix);

// Slot x reads two LDS queue values, which both need read cycle 0: no bank
// swizzle fits, the other slots and a trans candidate make the search whole.
void BM_CanPlaceUnsatisfiable(benchmark::State& state) {
  SchedFixture f;
  IRInst* v0 = f.Value();
  IRInst* v1 = f.Value();
  IRInst* q0 = f.Value();
  IRInst* q1 = f.Value();
  q0->ops[0].kind = q1->ops[0].kind = 102;  // LDS_Q
  f.model->slots[0] = f.Inst(IrOp::IrAddFloat, kWriteX, {{q0, 0}, {q1, 0}});
  for (uint32_t j = 1; j < 4; ++j) f.model->slots[j] = f.Inst(IrOp::IrAddFloat, kMasks[j], {{v0, 0}, {v1, 0}});
  IRInst* candidate = f.Inst(IrOp::IrAddFloat, kWriteY, {{v1, Replicate(1)}, {v0, Replicate(2)}});
  bool any = false;
  for (auto _ : state) {
    any |= f.model->CanPlace(candidate);
    benchmark::DoNotOptimize(any);
  }
  state.SetItemsProcessed(state.iterations());
  if (any) state.SkipWithError("an unsatisfiable group was accepted");
}
BENCHMARK(BM_CanPlaceUnsatisfiable)->Unit(benchmark::kMicrosecond);

void BM_FindBankSwizzleExhaustive(benchmark::State& state) {
  ReadTable table;
  table.Clear();
  for (int8_t p = 0; p < 3; ++p) table.trans[p] = p;
  table.vector[0][0] = table.vector[0][1] = kLdsQueueX;
  for (int j = 1; j < 4; ++j) table.vector[j][0] = static_cast<int8_t>(3 * j);
  bool any = false;
  for (auto _ : state) {
    any |= FindBankSwizzle(table, nullptr);
    benchmark::DoNotOptimize(any);
  }
  if (any) state.SkipWithError("an unsatisfiable table fitted");
}
BENCHMARK(BM_FindBankSwizzleExhaustive)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orv::sc
