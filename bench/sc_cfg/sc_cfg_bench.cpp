// Cost of building a 5,000-block control-flow graph and answering dominator
// questions over it: immediate dominators, frontiers, the common-ancestor
// tables and a batch of nearest-common-dominator queries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/dominator.h"
#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "bench/common/warm_heap.h"

namespace {

using namespace orv::sc;

constexpr int kBlocks = 5000;

void* Alloc(void*, std::size_t size) { return std::calloc(1, size ? size : 1); }
int Release(void*, void* block) {
  std::free(block);
  return 0;
}

struct Graph {
  CFG* cfg;
  std::vector<Block*> blocks;
};

// Diamonds in a row, every eighth one closing a loop back to its top.
Graph Build(Compiler* c) {
  c->ResetShaderState();
  c->EnsureArena(1);
  Graph g;
  g.cfg = ArenaMake<CFG>(c->arenas[1], c);
  c->cfg = g.cfg;
  auto* entry = NewBlock<EntryBlock>(c);
  auto* exit = NewBlock<ExitBlock>(c);
  g.cfg->AppendBlock(entry);
  g.cfg->AppendBlock(exit);
  g.cfg->entry = entry;
  g.cfg->exit = exit;
  g.blocks.reserve(kBlocks);
  Block* top = entry;
  for (int i = 0; i + 3 < kBlocks - 2; i += 3) {
    Block* t = NewBlock<Block>(c);
    Block* e = NewBlock<Block>(c);
    Block* j = NewBlock<Block>(c);
    for (Block* b : {t, e, j}) {
      g.cfg->InsertBlockBefore(exit, b);
      g.blocks.push_back(b);
    }
    AddEdge(top, t);
    AddEdge(top, e);
    AddEdge(t, j);
    AddEdge(e, j);
    if ((i / 3) % 8 == 7) AddEdge(j, top);
    top = j;
  }
  AddEdge(top, exit);
  return g;
}

struct Harness {
  orv::sc::testing::TestParts parts;
  Compiler* c;
  Harness() {
    ClientCallbacks client;
    client.alloc = Alloc;
    client.release = Release;
    c = new Compiler(client, 0, 0, parts);
    c->RunArmed([&] { c->CreateChipModel(6); });
  }
  ~Harness() {
    c->cfg = nullptr;
    c->Cleanup(true);
    delete c;
  }
  void Drop(Graph& g) {
    g.cfg->~CFG();
    c->cfg = nullptr;
    ArenaReleaseAll(c->arenas[2]);
    ArenaReleaseAll(c->arenas[1]);
  }
};

// Building the graph: blocks with their markers and containers, and edges.
void BM_BuildCfg(benchmark::State& state) {
  Harness h;
  for (auto _ : state) {
    Graph g = Build(h.c);
    benchmark::DoNotOptimize(g.cfg);
    h.Drop(g);
  }
}
BENCHMARK(BM_BuildCfg)->Unit(benchmark::kMicrosecond);

// Immediate dominators, frontiers, the common-ancestor tables and two
// queries per block.
void Dominators(Compiler* c, Graph& g) {
  const std::size_t n = g.blocks.size();
    c->EnsureArena(2);
    auto* dom = new (ArenaAlloc(c->arenas[2], sizeof(Dominator))) Dominator(g.cfg);
    dom->Compute(false);
    dom->ComputeFrontiers();
    dom->BuildLCAData();
    dom->BuildLCATable();
    for (std::size_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(dom->NearestCommonDominator(g.blocks[i], g.blocks[(i * 7919) % n]));
      benchmark::DoNotOptimize(dom->DominatesByNumbering(g.blocks[i], g.blocks[(i * 104729) % n]));
    }
    dom->~Dominator();
    ArenaReleaseAll(c->arenas[2]);
}

void BM_DominatorsWithQueries(benchmark::State& state) {
  Harness h;
  Graph g = Build(h.c);
  for (auto _ : state) {
    for (Block* b = g.cfg->FirstBlock(); b; b = g.cfg->NextBlock(b)) {
      b->ClearDomChildren();
      b->frontier.size = 0;
    }
    Dominators(h.c, g);
  }
  h.Drop(g);
}
BENCHMARK(BM_DominatorsWithQueries)->Unit(benchmark::kMicrosecond);

// The whole: a fresh 5,000-block graph, then its dominators and queries.
void BM_BuildAndDominators(benchmark::State& state) {
  Harness h;
  for (auto _ : state) {
    Graph g = Build(h.c);
    Dominators(h.c, g);
    h.Drop(g);
  }
}
BENCHMARK(BM_BuildAndDominators)->Unit(benchmark::kMicrosecond);

}  // namespace

// A long-running driver keeps its heap: no trimming back to the system
// between passes, so the figures show the compiler's own work.
int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
