// Brolla's pixel input preparation (`PrepareOutputs`) on a pixel shader with
// eight interpolated inputs read `uses` times in all, spread over a chain of
// blocks. The pass must be linear in the uses: doubling them at most doubles
// its work (judged by instruction counts under callgrind, the build
// RelWithDebInfo; the wall times here are a guide only).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/pass_rounds.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/brolla/tests/brolla_fixture.h"
#include "sc/target/kivo/kivo_passes.h"

namespace {

using namespace orv::sc;
using orv::bench::BuildBlockChain;
using orv::bench::TimeOnFreshFixtures;

constexpr int32_t kInputs = 8;
constexpr int32_t kUsesPerBlock = 16;
// Interpolation flags: linear, centroid.
constexpr uint32_t kLinearCentroid = 0x8 | 0x2;
// A declaration format the model interpolates itself.
constexpr uint32_t kInterpolatedFormat = 23;

std::unique_ptr<testing::BrollaFixture> BuildPixelShader(int32_t uses) {
  auto fixture = std::make_unique<testing::BrollaFixture>(6);
  fixture->descriptor.brolla.driverCbId = -1;
  testing::BrollaFixture& f = *fixture;
  CFG* cfg = f.MakeCfg(1);
  Compiler* c = f.c;
  IrBuilder build(c);
  std::vector<VRegInfo*> inputs;
  build.SetInsertPoint(cfg->entry);
  for (int32_t k = 0; k < kInputs; ++k) {
    VRegInfo* v = FreshTemporary(c);
    IRInst* d = build.Create(IrOp::IrLoadInterp);
    build.SetResult(d, v, kWriteAll);
    d->OpWord(kWordFormat) = kInterpolatedFormat;
    d->OpWord(kWordAux) = kLinearCentroid;
    inputs.push_back(v);
  }
  int32_t made = 0;
  BuildBlockChain(c, cfg, (uses + kUsesPerBlock - 1) / kUsesPerBlock, [&](Block* b, int32_t) {
    build.SetInsertPoint(b);
    for (int32_t i = 0; i < kUsesPerBlock && made < uses; ++i, ++made)
      build.Create(IrOp::IrMovFloat, FreshTemporary(c), kWriteAll,
                   {{inputs[static_cast<size_t>(made % kInputs)], i % 2 ? 0x01010100u : 0x03020100u}});
  });
  return fixture;
}

void BM_PrepareOutputs(benchmark::State& state) {
  const auto uses = static_cast<int32_t>(state.range(0));
  const auto fixture = TimeOnFreshFixtures(
      state, [&] { return BuildPixelShader(uses); },
      [](testing::BrollaFixture& f) { return f.c->RunArmed([&] { f.Model()->PrepareOutputs(f.c); }); },
      "PrepareOutputs failed");
  state.SetComplexityN(uses);
  // The interpolations the last round made: one per use, else the pass did nothing.
  int64_t made = 0;
  for (Block* b = fixture->cfg->FirstBlock(); b; b = fixture->cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (PlacedInBlock(i) && (i->Opcode() == IrOp::IrInterpXY || i->Opcode() == IrOp::IrInterpZW)) ++made;
  state.counters["interpolations"] = static_cast<double>(made);
}
BENCHMARK(BM_PrepareOutputs)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

