// Front-end compile of a 300-line fragment shader with code generation off:
// warm (the stage's built-in table exists) and first (table built too).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/common/lighting_shader.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/info_sink.h"

namespace {

using namespace orv::glsl;

// Stands in for code generation: the driver is handed a TCompiler, and this one does no work if
// asked to compile, so no back-end time is measured.
class NoCompiler : public TCompiler {
 public:
  using TCompiler::TCompiler;
  bool Compile(TIntermNode*, TSymbolStack&) override { return false; }
};


// Sink, compiler and request are new on each call; only the block carries over, so the caller
// decides whether a built-in table is reused.
int CompileOnce(TFrontEndBlock& block, const std::string& source) {
  TMessageSink sink;
  NoCompiler compiler(2, &sink);
  TCompileInfo request;
  const char* strings[] = {source.c_str()};
  return CompileShaderFrontEnd(block, &compiler, strings, 1, request, 0, 1);
}

void BM_WarmCompile(benchmark::State& state) {
  const std::string source = orv::bench::LightingShader();
  builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  TFrontEndBlock block(tables);
  // This untimed compile gets the stage's table built before the loop, and a result of 0 skips the
  // benchmark.
  if (!CompileOnce(block, source)) state.SkipWithError("shader rejected");
  for (auto _ : state) benchmark::DoNotOptimize(CompileOnce(block, source));
}
BENCHMARK(BM_WarmCompile)->Unit(benchmark::kMicrosecond);

void BM_FirstCompile(benchmark::State& state) {
  const std::string source = orv::bench::LightingShader();
  // Tables and block are made again each time, so no iteration inherits a table.
  for (auto _ : state) {
    builtins::BuiltInTables tables;
    SetLimitsGeneration2(tables.Limits());
    TFrontEndBlock block(tables);
    benchmark::DoNotOptimize(CompileOnce(block, source));
  }
}
BENCHMARK(BM_FirstCompile)->Unit(benchmark::kMillisecond);

}  // namespace
