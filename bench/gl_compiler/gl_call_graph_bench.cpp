// Target: the call graph of 100,000 chained functions (main calls f0, f0
// calls f1, ...) is built in linear time: the 200,000 chain takes about
// twice the 100,000 one. The records are the benchmark's own; only the
// graph build is timed.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/compiler/tests/recording_compiler.h"

namespace {

using namespace orv::SCL;

struct ChainRecord {
  std::string name;
  int32_t id = -1;
  int32_t returnKind = 0;
  GLSymbol* returnSymbol = nullptr;
  std::vector<GLSymbol*> parameters;
  FunctionLinks links;
  std::vector<uint32_t> body = {50, 0, 110};  // a defined function's code
  std::vector<uint32_t> literals;
};

class ChainCompiler : public testing::RecordingCompiler {
 public:
  explicit ChainCompiler(int depth) : RecordingCompiler(kStageFragment) {
    globalFunction = Add("", {});
    auto name = [](int i) { return "f" + std::to_string(i) + "("; };
    Add("main(", {name(0)});
    for (int i = 0; i < depth; ++i) Add(name(i), i + 1 < depth ? std::vector<std::string>{name(i + 1)} : std::vector<std::string>{});
  }

  FunctionView ViewFunction(GLFunction* f) override {
    if (f == nullptr) return {};
    ChainRecord& r = Of(f);
    return {&r.name, &r.id, &r.returnKind, &r.returnSymbol, &r.parameters, &r.links};
  }
  std::vector<uint32_t>* FunctionTokens(GLFunction* f, FunctionStream which) override {
    if (f == nullptr) return nullptr;
    return which == FunctionStream::kInstructions ? &Of(f).body : &Of(f).literals;
  }

 private:
  static ChainRecord& Of(GLFunction* f) { return *reinterpret_cast<ChainRecord*>(f); }
  GLFunction* Add(const std::string& name, std::vector<std::string> calls) {
    ChainRecord& r = records_.emplace_back();
    r.name = name;
    for (std::string& callee : calls) r.links.callees.push_back({std::move(callee), 0});
    GLFunction* f = reinterpret_cast<GLFunction*>(&r);
    if (!name.empty()) functions.push_back(f);
    return f;
  }
  std::deque<ChainRecord> records_;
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
