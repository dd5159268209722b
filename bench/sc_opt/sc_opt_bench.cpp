// Dead-code removal over 10,000 instructions in one block, and block-range
// normalisation with if simplification over about 1,000 blocks of ifs.
#include <benchmark/benchmark.h>

#include <memory>

#include "sc/opt/remove_unused.h"
#include "sc/opt/simplify_ifs.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/tests/opt_graph.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::OptGraph;

// A chain of adds, every fourth one exported, every third left dead.
std::unique_ptr<OptGraph> OneBlock(int instructions) {
  auto g = std::make_unique<OptGraph>();
  Block* b = g->Plain();
  AddEdge(g->entry, b);
  AddEdge(b, g->exit);
  g->build.SetInsertPoint(b);
  IRInst* k = g->Const(1);
  IRInst* last = k;
  for (int i = 0; i < instructions; ++i) {
    IRInst* add = g->build.Create(IrOp::IrAddFloat, {last, k});
    if (i % 4 == 0) g->Keep(g->build.Create(IrOp::IrExportFloat, {add}));
    if (i % 3 != 0) last = add;
  }
  return g;
}

// Ifs in a row and nested two deep; half of them empty.
std::unique_ptr<OptGraph> IfLadder(int ifs) {
  auto g = std::make_unique<OptGraph>();
  Block* cur = g->Plain();
  AddEdge(g->entry, cur);
  g->build.SetInsertPoint(g->entry);
  IRInst* k = g->Const(1);
  for (int i = 0; i < ifs; ++i) {
    auto* h = g->Linked<IfHeader>(false);
    AddEdge(cur, h);
    g->build.SetInsertPoint(h);
    h->condition = g->build.Create(IrOp::IrCmp2, {k, k});
    Block* t = g->Plain();
    Block* e = g->Plain();
    AddEdge(h, t);
    AddEdge(h, e);
    h->thenBlock = t;
    h->elseBlock = e;
    if (i % 2) {
      g->build.SetInsertPoint(t);
      g->Keep(g->build.Create(IrOp::IrExportFloat, {g->build.Create(IrOp::IrAddFloat, {k, k})}));
    }
    auto* f = g->Linked<IfFooter>(h);
    h->footer = f;
    AddEdge(t, f);
    AddEdge(e, f);
    cur = g->Plain();
    AddEdge(f, cur);
  }
  AddEdge(cur, g->exit);
  return g;
}

void BM_RemoveUnusedInstructions(benchmark::State& state) {
  auto g = OneBlock(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RemoveUnusedInstructions(g->cfg, false));
}
BENCHMARK(BM_RemoveUnusedInstructions)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_NormalizeAndSimplifyIfs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = IfLadder(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    NormalizeBlockRange(g->cfg, g->cfg->entry, g->cfg->exit);
    SimplifyIfs(g->cfg);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NormalizeAndSimplifyIfs)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
