// Value numbering over the blocks' components on a linked shader of nests
// of loops (depth 1 to 4, 2.5 on average): per nest a header per level with
// two phis that count alike, a body of pure arithmetic with repeated
// expressions, a latch and an exit per level. 120 nests make about 1,000
// blocks, 300 loops and 10,000 instructions; the case beside it doubles the
// nests, which should at most double the time (+10%).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/warm_heap.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_builder.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/opt/scc/scc_value_numbering.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;

struct LoopShader : CfgFixture {
  IrBuilder build{c};
  int32_t location = 1;
  IRInst* Make(uint32_t op, std::initializer_list<IRInst*> sources) {
    IRInst* i = build.Create(op, sources);
    build.SetResultLocation(i, location++, 0);
    return i;
  }
  explicit LoopShader(int nests) {
    cfg->flags[0] = kCfgLinkedMode;
    uint32_t seed = 92;
    auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    build.SetInsertPoint(entry);
    IRInst* init = build.Create(IrOp::IrLoadInterp);
    IRInst* one = build.Create(IrOp::IrLoadInterp);
    Block* prev = entry;
    for (int n = 0; n < nests; ++n) {
      const int depth = 1 + n % 4;
      std::vector<Block*> headers;
      std::vector<IRInst*> p, q;
      for (int l = 0; l < depth; ++l) {
        Block* h = Plain();
        AddEdge(prev, h);
        build.SetInsertPoint(h);
        p.push_back(Make(IrOp::IrPhi, {}));
        q.push_back(Make(IrOp::IrPhi, {}));
        headers.push_back(h);
        prev = h;
      }
      Block* body = Plain();
      AddEdge(prev, body);
      build.SetInsertPoint(body);
      std::vector<IRInst*> values{init, one};
      std::vector<IRInst*> nextP, nextQ;
      for (int l = 0; l < depth; ++l) {
        nextP.push_back(Make(IrOp::IrAddFloat, {p[static_cast<std::size_t>(l)], one}));
        nextQ.push_back(Make(IrOp::IrAddFloat, {q[static_cast<std::size_t>(l)], one}));
        values.push_back(nextP.back());
        values.push_back(nextQ.back());
      }
      const int body_ops = 80 - 2 * depth;
      for (int k = 0; k < body_ops; ++k) {
        IRInst* a = values[rnd() % values.size()];
        IRInst* b = values[rnd() % values.size()];
        values.push_back(Make(k % 2 ? IrOp::IrAddFloat : IrOp::IrMulFloat, {a, b}));
      }
      prev = body;
      for (int l = depth - 1; l >= 0; --l) {
        const auto u = static_cast<std::size_t>(l);
        Block* latch = Plain();
        AddEdge(prev, latch);
        AddEdge(latch, headers[u]);
        Block* out = Plain();
        AddEdge(latch, out);
        build.AppendSource(p[u], l == 0 ? init : p[u - 1]);
        build.AppendSource(p[u], nextP[u]);
        build.AppendSource(q[u], l == 0 ? init : q[u - 1]);
        build.AppendSource(q[u], nextQ[u]);
        prev = out;
      }
    }
    AddEdge(prev, exit);
  }
};

void BM_SccNumbering(benchmark::State& state) {
  SccVnStats s;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<LoopShader>(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    s = RunSccValueNumbering(f->cfg);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["loops"] = s.loops;
  state.counters["mostRounds"] = s.mostRounds;
  state.counters["replaced"] = s.replaced;
}
BENCHMARK(BM_SccNumbering)->Arg(120)->Arg(240)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
