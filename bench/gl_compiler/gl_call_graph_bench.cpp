// Target: the call graph of 100,000 chained functions (main calls f0, f0
// calls f1, ...) is built in linear time: the 200,000 chain takes about
// twice the 100,000 one. The records are the benchmark's own; only the
// graph build is timed.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/compiler/tests/function_record_compiler.h"

namespace {

using namespace orv::SCL;

class ChainCompiler : public orv::SCL::testing::FunctionRecordCompiler {
 public:
  explicit ChainCompiler(int depth) {
    globalFunction = Add("");
    auto name = [](int i) { return "f" + std::to_string(i) + "("; };
    Add("main(", {name(0)});
    for (int i = 0; i < depth; ++i) Add(name(i), i + 1 < depth ? std::vector<std::string>{name(i + 1)} : std::vector<std::string>{});
  }
};

void BM_CallGraphChain(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      ChainCompiler c(depth);
      state.ResumeTiming();
      const bool built = c.BuildCallGraph();
      state.PauseTiming();
      if (!built) state.SkipWithError("the chain did not build");
      state.counters["callOrder"] = static_cast<double>(c.callGraph.callOrder.size());
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CallGraphChain)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
