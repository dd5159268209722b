// Cost of making and destroying a hardware compiler through its C interface,
// and of the opcode table every compile builds.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/common/heap_client.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/target/kivo/kivo.h"

namespace {

using orv::sc::testing::TestParts;

orv::sc::SCClientRecord Record() { return orv::bench::HeapClientRecord(7); }

void BM_CreateDestroy(benchmark::State& state) {
  const orv::sc::SCClientRecord record = Record();
  TestParts parts;
  int pointer = 0;
  for (auto _ : state) {
    orv::sc::SCHandle* handle = orv::sc::SCCreateCompilerWith(&record, &pointer, 0x10001, parts);
    benchmark::DoNotOptimize(handle);
    SCDestroyCompiler(handle);
  }
}
BENCHMARK(BM_CreateDestroy);

// The shipped parts on a Kivo target (generation 0): target under 50 us.
void BM_CreateDestroyKivo(benchmark::State& state) {
  orv::sc::SCClientRecord record = Record();
  record.target = static_cast<uint32_t>(state.range(0));
  int pointer = 0;
  for (auto _ : state) {
    orv::sc::SCHandle* handle = SCCreateCompiler(&record, &pointer, 0x10001);
    benchmark::DoNotOptimize(handle);
    SCDestroyCompiler(handle);
  }
}
BENCHMARK(BM_CreateDestroyKivo)->Arg(1)->Arg(4);

// The third and fourth generations on the same path (targets 7 and 9): at
// most twice BM_CreateDestroyKivo in the same run.
void BM_CreateDestroyLaterVliw(benchmark::State& state) { BM_CreateDestroyKivo(state); }
BENCHMARK(BM_CreateDestroyLaterVliw)->Arg(7)->Arg(9);

// The per-shader reset of a Kivo model: target under 2 us.
void BM_KivoBeginShader(benchmark::State& state) {
  const orv::sc::SCClientRecord record = Record();
  orv::sc::SCClientRecord kivo = record;
  kivo.target = 1;
  int pointer = 0;
  orv::sc::SCHandle* handle = SCCreateCompiler(&kivo, &pointer, 0x10001);
  orv::sc::Compiler* compiler = handle->compiler;
  orv::sc::StageDescriptor descriptor{};
  orv::sc::StageRecord stage{};
  stage.descriptor = &descriptor;
  orv::sc::CompileRequest request{};
  request.current = request.vertexSide = request.pixelSide = &stage;
  compiler->request = &request;
  for (auto _ : state) {
    compiler->chip->BeginShader(compiler);
    benchmark::DoNotOptimize(compiler->chip->exportCount);
  }
  compiler->request = nullptr;
  SCDestroyCompiler(handle);
}
BENCHMARK(BM_KivoBeginShader);

void BM_OpcodeTableBuild(benchmark::State& state) {
  const orv::sc::SCClientRecord record = Record();
  orv::sc::ClientCallbacks callbacks;
  callbacks.alloc = record.alloc;
  callbacks.release = record.release;
  callbacks.query = record.query;
  TestParts parts;
  orv::sc::Compiler compiler(callbacks, 0, 0, parts);
  for (auto _ : state) {
    compiler.BuildOpcodeTable();
    benchmark::DoNotOptimize(compiler.GetOpcodeInfo(17));
    // Each compile returns the whole-compile arena at its end.
    orv::sc::ArenaReleaseAll(compiler.arenas[0]);
  }
  compiler.Cleanup(true);
}
BENCHMARK(BM_OpcodeTableBuild);

}  // namespace
