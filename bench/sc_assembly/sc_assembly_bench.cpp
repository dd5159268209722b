// Cost of the assembly driver's walk over 10,000 plain blocks with an
// assembler that emits nothing (target: under 1 ms per walk).
#include <benchmark/benchmark.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/core/tests/test_assembler.h"

namespace {

using namespace orv::sc;

MachineAssembler* MakeNull(Compiler* c) { return ArenaMake<testing::NullAssembler>(c->arenas[1]); }

void BM_AssembleProgram10000Blocks(benchmark::State& state) {
  testing::CfgFixture f;
  static_cast<testing::TestChip*>(f.c->chip)->config.makeAssembler = MakeNull;
  f.c->chip->maxNestingDepth = 256;
  for (int i = 0; i < 10000; ++i) f.Plain();
  int32_t sizeDwords = 0;
  for (auto _ : state) {
    const int32_t status = f.c->RunArmed([&] { AssembleProgram(f.cfg, &sizeDwords, 0, nullptr); });
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_AssembleProgram10000Blocks)->Unit(benchmark::kMicrosecond);

}  // namespace
