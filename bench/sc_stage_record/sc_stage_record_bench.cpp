// Cost of writing Kivo's vertex stage output record with a full stream-out
// table of 512 elements (target: under 20 us), and of the previous-value
// copies over one long group (linear in the group's size).
#include <benchmark/benchmark.h>

#include <memory>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/stage_output_record.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/core/target/previous_value_copies.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace {

using namespace orv::sc;

void BM_VertexRecordWith512StreamOutElements(benchmark::State& state) {
  testing::KivoFixture f(0);
  f.MakeCfg(0);
  auto pixelSide = std::make_unique<StageDescriptor>();
  StageRecord pixelRecord{};
  pixelRecord.descriptor = pixelSide.get();
  f.request.pixelSide = &pixelRecord;
  pixelSide->streamOutCount = kStreamOutElementMax;
  auto record = std::make_unique<VertexOutputRecord>();
  record->head.size = kVertexRecordSize;
  for (SCCompileOutput*& out : f.request.outputs) out = &record->head;
  for (auto _ : state) {
    f.c->RunArmed([&] { f.Chip()->WriteStageOutputRecord(&record->head, 0, f.c); });
    benchmark::DoNotOptimize(record->stage.streamOutCount);
  }
}
BENCHMARK(BM_VertexRecordWith512StreamOutElements)->Unit(benchmark::kMicrosecond);

// One group of n instructions, each writing its own register without a
// previous value, led by one partial write whose previous value survives.
void BM_PrepareGroupLongGroup(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  // Each round's fixture is made and given back while the clock is stopped.
  std::unique_ptr<testing::CfgFixture> fixture;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.reset();
    fixture = std::make_unique<testing::CfgFixture>();
    testing::CfgFixture& f = *fixture;
    Block* b = f.Plain();
    IRInst* prev = f.Append(b, IrOp::IrMovFloat);
    prev->ops[0].number = 5000;
    prev->ops[0].swizzle = 0;
    prev->flags[0] |= kInstInBlock;
    IRInst* first = nullptr;
    for (int32_t i = 0; i < n; ++i) {
      IRInst* x = f.Append(b, IrOp::IrAddFloat);
      x->ops[0].number = i;
      x->ops[0].swizzle = 0x01010100u;
      x->flags[0] |= kInstInBlock | (i + 1 < n ? kInstPairedNext : 0u);
      if (!first) {
        x->SetPredicate(prev, false, f.c);
        first = x;
      }
    }
    MachineAssemblerDriver record;
    record.compiler = f.c;
    record.cfg = f.cfg;
    state.ResumeTiming();
    benchmark::DoNotOptimize(PrepareGroup(first, &record).copy);
  }
  state.SetComplexityN(n);
}
// Each round builds a fresh fixture: a fixed round count keeps the run short.
BENCHMARK(BM_PrepareGroupLongGroup)->RangeMultiplier(4)->Range(16, 4096)->Iterations(200)->Complexity(benchmark::oN);

}  // namespace
