// Cost of the Kivo family's pass after IL translation on a generated pixel
// shader of 20 instructions in each of 1,000 blocks (target: under 10 ms on
// generation 3, with the memory-order marking), and how it grows with the
// block count.
#include <benchmark/benchmark.h>

#include <memory>

#include "sc/core/cfg/block.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/kivo/tests/kivo_fixture.h"
#include "bench/common/pass_rounds.h"
#include "bench/common/warm_heap.h"

namespace {

using namespace orv::sc;
using orv::bench::BuildBlockChain;
using orv::bench::TimeOnFreshFixtures;

// Blocks in a chain, each reading the special pixel inputs and an input with
// a reinterpolated channel, the last value exported to colour target 0.
std::unique_ptr<testing::KivoFixture> BuildPixelShader(int32_t blocks) {
  auto fixture = std::make_unique<testing::KivoFixture>(3);
  testing::KivoFixture& f = *fixture;
  CFG* cfg = f.MakeCfg(1);
  Compiler* c = f.c;
  IrBuilder build(c);
  VRegInfo* input = FreshTemporary(c);
  build.SetInsertPoint(cfg->entry);
  IRInst* declaration = build.Create(IrOp::IrLoadInterp);
  build.SetResult(declaration, input, kWriteAll);
  SetComponentInfo4(declaration, 0, 3, 0, 0);
  SetComponentInfo4(declaration, 1, 3, 18, 0);
  VRegInfo* primc = VregFindOrCreate(c, 39, 0, 0);
  VRegInfo* face = VregFindOrCreate(c, 30, 0, 0);
  VRegInfo* value = FreshTemporary(c);
  BuildBlockChain(c, cfg, blocks, [&](Block* b, int32_t) {
    build.SetInsertPoint(b);
    for (int32_t i = 0; i < 5; ++i) {
      VRegInfo* a = FreshTemporary(c);
      build.Create(IrOp::IrAddFloat, a, kWriteAll, {{input, 0x01010101}, {primc, kIdentitySwizzle}});
      VRegInfo* m = FreshTemporary(c);
      build.Create(IrOp::IrMulFloat, m, kWriteAll, {{a, kIdentitySwizzle}, {face, kIdentitySwizzle}});
      VRegInfo* s = FreshTemporary(c);
      build.Create(IrOp::IrAddFloat, s, kWriteAll, {{m, kIdentitySwizzle}, {input, 0x01010100}});
      build.Create(IrOp::IrAddFloat, value, kWriteAll, {{s, kIdentitySwizzle}, {value, kIdentitySwizzle}});
    }
  });
  build.SetInsertPoint(cfg->exit);
  IRInst* out = build.Create(f.Chip()->GetExportOpcode(c));
  build.SetResultLocation(out, 0, 10);
  build.SetWriteMask(out, kWriteAll);
  build.SetSourceReg(out, 1, {value, kIdentitySwizzle});
  return fixture;
}

void BM_FinishPixelStage(benchmark::State& state) {
  const auto blocks = static_cast<int32_t>(state.range(0));
  TimeOnFreshFixtures(
      state, [&] { return BuildPixelShader(blocks); },
      [](testing::KivoFixture& f) { return f.c->RunArmed([&] { f.Chip()->FinishStageTranslation(1, f.c); }); },
      "the stage pass failed");
  state.SetComplexityN(blocks);
  state.counters["instructions"] = 20.0 * blocks;
}
BENCHMARK(BM_FinishPixelStage)
    ->Arg(125)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Each piece of the pixel path alone on the 1,000-block shader, to see
// where the time goes.
struct Piece {
  const char* name;
  void (*run)(testing::KivoFixture&);
};
const Piece kPieces[] = {
    {"primitive and face inputs", [](testing::KivoFixture& f) { LowerPrimitiveAndFaceInputs(f.cfg); }},
    {"kind-18 input", [](testing::KivoFixture& f) { ReinterpolateKind18Input(f.cfg); }},
    {"memory scan", [](testing::KivoFixture& f) { ScanStageMemoryUse(f.cfg); }},
    {"known constants", [](testing::KivoFixture& f) { SubstituteKnownConstants(f.c); }},
    {"scratch promotion", [](testing::KivoFixture& f) { PromoteScratchToTemporaries(f.c); }},
};

void BM_PixelStagePiece(benchmark::State& state) {
  const Piece& piece = kPieces[state.range(0)];
  state.SetLabel(piece.name);
  TimeOnFreshFixtures(
      state, [] { return BuildPixelShader(1000); },
      [&](testing::KivoFixture& f) { return f.c->RunArmed([&] { piece.run(f); }); });
}
// A fixed count: each round builds its shader while the clock is stopped.
BENCHMARK(BM_PixelStagePiece)->DenseRange(0, 4)->Iterations(5)->Unit(benchmark::kMillisecond);

// A compute shader of `blocks` chained blocks, each with UAV and scratch
// writes followed by reads among 20 instructions.
std::unique_ptr<testing::KivoFixture> BuildMemoryShader(int32_t blocks) {
  auto fixture = std::make_unique<testing::KivoFixture>(3);
  testing::KivoFixture& f = *fixture;
  CFG* cfg = f.MakeCfg(3);
  Compiler* c = f.c;
  IrBuilder build(c);
  VRegInfo* value = FreshTemporary(c);
  BuildBlockChain(c, cfg, blocks, [&](Block* b, int32_t n) {
    build.SetInsertPoint(b);
    for (int32_t i = 0; i < 4; ++i) {
      const uint32_t ops[5] = {IrOp::IrUavStore, IrOp::IrAddFloat, IrOp::IrUavLoad, IrOp::IrScratchStore,
                               IrOp::IrCbLoad};
      for (uint32_t op : ops) {
        IRInst* inst = build.Create(op, FreshTemporary(c), kWriteAll, {{value, kIdentitySwizzle}});
        inst->OpWord(9) = static_cast<uint32_t>((n + i) % 12);
      }
    }
  });
  return fixture;
}

void BM_MemoryOrderMarks(benchmark::State& state) {
  const auto blocks = static_cast<int32_t>(state.range(0));
  const auto last = TimeOnFreshFixtures(
      state, [&] { return BuildMemoryShader(blocks); },
      [](testing::KivoFixture& f) { return f.c->RunArmed([&] { f.Chip()->RunKivoPassB(f.cfg); }); });
  state.SetComplexityN(blocks);
  state.counters["instructions"] = 20.0 * blocks;
  state.counters["walks"] = last ? last->Chip()->memoryOrderWalks : 0;
}
BENCHMARK(BM_MemoryOrderMarks)
    ->Arg(125)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The target's sum on generation 3: the pixel stage pass, then passes A and
// B, on the 1,000-block pixel shader.
void BM_PixelStageWithPassesAB(benchmark::State& state) {
  TimeOnFreshFixtures(
      state, [] { return BuildPixelShader(1000); },
      [](testing::KivoFixture& f) {
        return f.c->RunArmed([&] {
          f.Chip()->FinishStageTranslation(1, f.c);
          f.Chip()->RunKivoPassA(f.cfg);
          f.Chip()->RunKivoPassB(f.cfg);
        });
      },
      "a pass failed");
  state.counters["instructions"] = 20000;
}
BENCHMARK(BM_PixelStageWithPassesAB)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
