// Ondrel's passes whose work grows with the shader: PrepareOutputs over 32
// interpolated inputs read 10,000 to 40,000 times, and TagRingExportStreams
// over 1,000 to 4,000 blocks of ring exports and emits (target: doubling
// the input at most doubles the work, +10%, judged by instruction counts
// under callgrind; the times here show the same).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/pass_rounds.h"
#include "bench/common/warm_heap.h"
#include "sc/core/cfg/block.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace {

using namespace orv::sc;
using orv::bench::BuildBlockChain;
using orv::bench::TimeOnFreshFixtures;

constexpr int32_t kInputs = 32;
constexpr int32_t kReadersPerBlock = 100;
constexpr uint32_t kSpecialFormat = 23;
constexpr uint32_t kLinearCentre = 0x8;

// 32 linear inputs declared in the entry; `uses` readers, 100 a block, each
// adding two channels of one input into a running value.
std::unique_ptr<testing::OndrelFixture> BuildPixelShader(int32_t uses) {
  auto fixture = std::make_unique<testing::OndrelFixture>();
  testing::OndrelFixture& f = *fixture;
  CFG* cfg = f.MakeCfg(1);
  Compiler* c = f.c;
  IrBuilder build(c);
  std::vector<VRegInfo*> inputs;
  build.SetInsertPoint(cfg->entry);
  for (int32_t i = 0; i < kInputs; ++i) {
    IRInst* d = build.Create(IrOp::IrLoadInterp);
    build.SetResult(d, FreshTemporary(c), kWriteAll);
    d->OpWord(kWordFormat) = kSpecialFormat;
    d->OpWord(kWordAux) = kLinearCentre;
    inputs.push_back(d->ops[0].reg);
  }
  VRegInfo* value = FreshTemporary(c);
  int32_t made = 0;
  BuildBlockChain(c, cfg, (uses + kReadersPerBlock - 1) / kReadersPerBlock, [&](Block* b, int32_t) {
    build.SetInsertPoint(b);
    for (int32_t i = 0; i < kReadersPerBlock && made < uses; ++i, ++made)
      build.Create(IrOp::IrAddFloat, value, 0x01010000,
                   {{inputs[static_cast<size_t>(made % kInputs)], 0x01000100}, {value, kIdentitySwizzle}});
  });
  return fixture;
}

void BM_PrepareOutputs(benchmark::State& state) {
  const auto uses = static_cast<int32_t>(state.range(0));
  TimeOnFreshFixtures(
      state, [&] { return BuildPixelShader(uses); },
      [](testing::OndrelFixture& f) { return f.Status([&] { f.Chip()->PrepareOutputs(f.c); }); },
      "PrepareOutputs failed");
  state.SetComplexityN(uses);
}
BENCHMARK(BM_PrepareOutputs)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A multi-stream geometry shader of `blocks` chained blocks: every second
// block holds a ring export of register 0 and an emit of stream (n / 2) % 2,
// the others a ring export alone, which takes the stream of the emit after
// its block.
std::unique_ptr<testing::OndrelFixture> BuildGeometryShader(int32_t blocks) {
  auto fixture = std::make_unique<testing::OndrelFixture>();
  testing::OndrelFixture& f = *fixture;
  CFG* cfg = f.MakeCfg(2);
  Compiler* c = f.c;
  cfg->flags[0] |= kCfgMultiStream;
  cfg->outputFacts.maxOutputVertices = 3;
  f.Chip()->streamRegisterMask[0] = f.Chip()->streamRegisterMask[1] = 0x1;
  IrBuilder build(c);
  BuildBlockChain(c, cfg, blocks, [&](Block* b, int32_t n) {
    build.SetInsertPoint(b);
    VRegInfo* v = FreshTemporary(c);
    IRInst* def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, v, kWriteAll);
    SetSourceLiteralInt(def, cfg, 1, n, n, n, n);
    IRInst* ring = build.Create(IrOp::IrExportRing);
    build.SetResultLocation(ring, 0, 0);
    build.SetSourceReg(ring, 1, {v, kIdentitySwizzle});
    ring->sourceCount = 1;
    ring->OpWord(kWordExportRingSlot) = 0;
    if (n % 2 == 1) {
      IRInst* e = build.Create(IrOp::IrEmit);
      e->OpWord(kWordOutputStream) = static_cast<uint32_t>((n / 2) % 2);
    }
  });
  return fixture;
}

void BM_TagRingExportStreams(benchmark::State& state) {
  const auto blocks = static_cast<int32_t>(state.range(0));
  TimeOnFreshFixtures(
      state, [&] { return BuildGeometryShader(blocks); },
      [](testing::OndrelFixture& f) { return f.Status([&] { f.Chip()->TagRingExportStreams(f.c); }); },
      "TagRingExportStreams failed");
  state.SetComplexityN(blocks);
}
BENCHMARK(BM_TagRingExportStreams)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
