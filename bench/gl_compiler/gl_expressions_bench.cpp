// Target: translating the 300-line fragment shader of the front-end
// benchmark (twenty lighting functions: length, max, dot, normalize, pow,
// vector arithmetic, calls) adds under 0.5 ms to its warm front-end time.
// Argument 0 runs the front end alone, 1 with the GL compiler's translation
// bound; the translation's share is the difference.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/common/lighting_shader.h"
#include "bench/common/warm_heap.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/pool.h"

namespace {

using namespace orv;

struct Deleter {
  void operator()(SCL::GLStageCompiler* c) const { SCL::DestroyShaderHandle(c); }
};


void BM_LightingShader(benchmark::State& state) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  glsl::builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  glsl::TFrontEndBlock block(tables);
  const std::string source = orv::bench::LightingShader();
  const char* strings[] = {source.c_str()};
  glsl::TCompileInfo request;
  request.generateCode = 1;
  for (auto _ : state) {
    std::unique_ptr<SCL::GLStageCompiler, Deleter> c(SCL::CreateStageCompiler(SCL::kStageFragment));
    if (state.range(0)) c->SetTranslation(&SCL::CompilerTranslationInstance());
    const int ok = glsl::CompileShaderFrontEnd(block, c.get(), strings, 1, request, 0, 1);
    if (!ok || (state.range(0) && !c->compileOk)) {
      state.SkipWithError(c->messages.InfoLog().c_str());
      break;
    }
    benchmark::DoNotOptimize(c->MainFunction()->body.size());
    state.counters["words"] = static_cast<double>(c->MainFunction()->body.size());
  }
  pool.PopAll();
}
// The walk runs on a worker thread: process CPU time counts it.
BENCHMARK(BM_LightingShader)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
