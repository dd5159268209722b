// Work of scalar/vector value numbering at n and 2n blocks, read as
// instruction counts (callgrind or perf stat): doubling should at most
// double them. Programs of about n blocks and 10n instructions with loops
// nested up to four deep, ifs and repeated expressions; the numbering, the
// finish step, and the dominator tree with a bare component walk over the
// same program as the yardstick.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "sc/opt/scc/scc_base.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/vn/sc_dominator.h"
#include "sc/sv/vn/sc_value_numbering.h"
#include "sc/sv/vn/sc_vn_pass.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::ProgramBuilder;
using O = SCOpcode;

// About `blocks` blocks: a loop every third statement (nested to depth 4),
// ifs otherwise, each arm a few integer operations, some repeated.
struct Generator {
  ProgramBuilder& p;
  std::mt19937 rng{7};
  std::vector<SCOperand*> values;
  int blocksLeft;

  SCOperand* Any() { return values[rng() % values.size()]; }
  void Ops(int n) {
    for (int i = 0; i < n; ++i) {
      SCInst* inst = p.f.Def(SCOperandKind::VirtualVector, rng() % 2 ? O::v_add_i32 : O::v_xor_b32);
      inst->SetSrcOperand(0, Any(), p.f.C());
      if (rng() % 3) {
        inst->SetSrcOperand(1, Any(), p.f.C());
      } else {
        inst->SetSrcImmed(1, rng() % 16, p.f.C());
      }
      p.Emit(inst);
      values.push_back(ProgramBuilder::D(inst));
    }
  }
  void Statements(int depth) {
    while (blocksLeft > 0) {
      Ops(3);
      const uint32_t kind = rng() % 3;
      if (kind == 0 && depth < 4) {
        blocksLeft -= 4;
        std::vector<SCOperand*> carried{Any()};
        p.CountedLoop(3, &carried, [&] {
          Ops(3);
          const int inner = std::min(blocksLeft, 8 + static_cast<int>(rng() % 8));
          const int saved = blocksLeft - inner;
          blocksLeft = inner;
          Statements(depth + 1);
          blocksLeft = saved;
          carried[0] = Any();
        });
        values.push_back(carried[0]);
      } else {
        blocksLeft -= 5;
        SCOperand *t = nullptr, *e = nullptr;
        p.IfElse(ProgramBuilder::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, ProgramBuilder::D(p.laneFloat), 9.0f)),
                 [&] {
                   Ops(3);
                   t = values.back();
                 },
                 [&] {
                   Ops(2);
                   e = values.back();
                 });
        values.resize(values.size() - 5);
        values.push_back(ProgramBuilder::D(p.Phi(p.lastJoin, {t, e})));
      }
      if (depth > 0) return;
    }
  }
};

std::unique_ptr<ProgramBuilder> Make(int blocks) {
  auto p = std::make_unique<ProgramBuilder>();
  Generator g{*p, {}, {ProgramBuilder::D(p->laneInput)}, blocks};
  g.Statements(0);
  p->Export(0, {g.values.back()});
  p->main->exit = p->cur;
  SCBuildDominatorTree(p->cfg);
  return p;
}

void Numbering(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = Make(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    SC_SCCVN* vn = SCRunBlockValueNumbering(p->cfg);
    SCEndValueNumbering(vn);
    benchmark::DoNotOptimize(vn);
  }
}
BENCHMARK(Numbering)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void NumberingAndFinish(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = Make(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    SC_SCCVN* vn = SCRunBlockValueNumbering(p->cfg);
    SCRunRedundancyFinish(vn);
    SCEndValueNumbering(vn);
    benchmark::DoNotOptimize(vn);
  }
}
BENCHMARK(NumberingAndFinish)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The yardstick: the dominator tree and a bare predecessor component walk.
class BareWalk final : public SccBase<SCBlock> {
 public:
  explicit BareWalk(SCCFG* cfg) : cfg_(cfg) {}
  int32_t components = 0;

 protected:
  void Init() override { ResetNodes(static_cast<std::size_t>(cfg_->blockCounter), 1); }
  void Drive() override {
    for (DListNode* y = cfg_->blocks.tail.previous; y != &cfg_->blocks.head; y = y->previous)
      if (!Visited(static_cast<SCBlock*>(y))) Walk(static_cast<SCBlock*>(y));
  }
  int32_t FirstEdge(SCBlock*) override { return 0; }
  int32_t LastEdge(SCBlock* b) override { return static_cast<int32_t>(b->PredCount()) - 1; }
  bool EdgeValid(SCBlock*, int32_t) override { return true; }
  SCBlock* EdgeTarget(SCBlock* b, int32_t i) override { return SCBlockPredecessor(b, i); }
  void ProcessSCC() override { ++components; }

 private:
  SCCFG* cfg_;
};

void DominatorsAndWalk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = Make(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    SCBuildDominatorTree(p->cfg);
    BareWalk walk(p->cfg);
    walk.Run();
    benchmark::DoNotOptimize(walk.components);
  }
}
BENCHMARK(DominatorsAndWalk)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
