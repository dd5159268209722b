// The slice's pixel shader (two interpolated inputs, a 2D sample, a few ALU
// operations, one colour output) compiled through the compile entry of the
// shipped compiler on chip 32: attempt set-up, CFG build from IL, the
// passes, code and tear-down. The compiler is made once, as a driver keeps
// it. Target: under 100 us per compile.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "bench/common/heap_client.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/chip_select.h"
#include "sc/core/sc_interface.h"
#include "sc/driver/tests/slice_il.h"
#include "bench/common/warm_heap.h"

namespace {

void BM_SlicePixelCompile(benchmark::State& state) {
  const tamsel::test::Assembled il = tamsel::test::Assemble(orv::sc::testing::kSlicePixelIl);
  orv::ChipRecord chip{};
  if (il.result != 1 || orv::LookupChipRecord(32, &chip) != 1) {
    state.SkipWithError("no slice program or chip record");
    return;
  }
  orv::sc::SCClientRecord record =
      orv::bench::HeapClientRecord(orv::sc::ChipToSCTarget(chip.family, chip.revision));
  orv::bench::KeepHeapWarm();
  int pointer = 0;
  orv::sc::SCHandle* handle = SCCreateCompiler(&record, &pointer, 0);
  if (!handle) {
    state.SkipWithError("no compiler");
    return;
  }
  std::vector<uint32_t> words = il.words;
  for (auto _ : state) {
    orv::sc::SCCompileInput input{};
    input.program = words.data();
    input.programWord = static_cast<uint32_t>(words.size());
    orv::sc::SCCompileOutput output{};
    const int32_t status = SCCompileShader(handle, &input, &output);
    if (status != 0) {
      state.SkipWithError(("compile failed: " + std::to_string(status)).c_str());
      break;
    }
    std::free(output.code);
    std::free(output.copyShaderCode);
  }
  SCDestroyCompiler(handle);
}
BENCHMARK(BM_SlicePixelCompile)->Unit(benchmark::kMicrosecond);

}  // namespace
