// The strongly connected components walk on random graphs of n nodes and
// 3n edges (n = 100,000, then doubled), beside a floor: a bare depth-first
// walk over the same adjacency arrays that finds no components. The walk
// should stay within 3x the floor, and doubling n at most double its time
// (+10%).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sc/opt/scc/scc_base.h"

namespace {

struct Node {
  int32_t id;
  int32_t first;  // edges [first, next node's first)
};

struct RandomGraph {
  std::vector<Node> nodes;
  std::vector<int32_t> targets;
  explicit RandomGraph(int32_t n) {
    std::mt19937 rng(92);
    std::vector<std::vector<int32_t>> out(static_cast<std::size_t>(n));
    for (int64_t e = 0; e < 3 * static_cast<int64_t>(n); ++e)
      out[rng() % static_cast<uint32_t>(n)].push_back(static_cast<int32_t>(rng() % static_cast<uint32_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
      nodes.push_back({i, static_cast<int32_t>(targets.size())});
      for (int32_t t : out[static_cast<std::size_t>(i)]) targets.push_back(t);
    }
    nodes.push_back({n, static_cast<int32_t>(targets.size())});  // the end of the last node's edges
  }
  int32_t Size() const { return static_cast<int32_t>(nodes.size()) - 1; }
};

class CountingScc : public orv::sc::SccBase<Node> {
 public:
  explicit CountingScc(RandomGraph& g) : g_(g) {}
  int64_t components = 0;

 protected:
  void Init() override { ResetNodes(static_cast<std::size_t>(g_.Size()), 1); }
  void Drive() override {
    for (int32_t i = 0; i < g_.Size(); ++i)
      if (!Visited(&g_.nodes[static_cast<std::size_t>(i)])) Walk(&g_.nodes[static_cast<std::size_t>(i)]);
  }
  int32_t FirstEdge(Node* n) override { return n->first; }
  int32_t LastEdge(Node* n) override { return g_.nodes[static_cast<std::size_t>(n->id) + 1].first - 1; }
  bool EdgeValid(Node*, int32_t) override { return true; }
  Node* EdgeTarget(Node*, int32_t i) override {
    return &g_.nodes[static_cast<std::size_t>(g_.targets[static_cast<std::size_t>(i)])];
  }
  void ProcessSCC() override { ++components; }

 private:
  RandomGraph& g_;
};

void BM_SccWalk(benchmark::State& state) {
  RandomGraph g(static_cast<int32_t>(state.range(0)));
  int64_t components = 0;
  for (auto _ : state) {
    CountingScc scc(g);
    scc.Run();
    components = scc.components;
  }
  state.counters["components"] = static_cast<double>(components);
}
BENCHMARK(BM_SccWalk)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The floor: visit marks and an explicit stack of (node, next edge).
void BM_SccWalkFloor(benchmark::State& state) {
  RandomGraph g(static_cast<int32_t>(state.range(0)));
  const int32_t n = g.Size();
  for (auto _ : state) {
    std::vector<uint8_t> seen(static_cast<std::size_t>(n), 0);
    std::vector<std::pair<int32_t, int32_t>> stack;
    int64_t visited = 0;
    for (int32_t root = 0; root < n; ++root) {
      if (seen[static_cast<std::size_t>(root)]) continue;
      seen[static_cast<std::size_t>(root)] = 1;
      stack.push_back({root, g.nodes[static_cast<std::size_t>(root)].first});
      while (!stack.empty()) {
        auto& [v, e] = stack.back();
        if (e == g.nodes[static_cast<std::size_t>(v) + 1].first) {
          stack.pop_back();
          ++visited;
          continue;
        }
        const int32_t t = g.targets[static_cast<std::size_t>(e++)];
        if (!seen[static_cast<std::size_t>(t)]) {
          seen[static_cast<std::size_t>(t)] = 1;
          stack.push_back({t, g.nodes[static_cast<std::size_t>(t)].first});
        }
      }
    }
    benchmark::DoNotOptimize(visited);
  }
}
BENCHMARK(BM_SccWalkFloor)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
