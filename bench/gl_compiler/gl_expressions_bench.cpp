// Target: translating the 300-line fragment shader of the front-end
// benchmark (twenty lighting functions: length, max, dot, normalize, pow,
// vector arithmetic, calls) adds under 0.5 ms to its warm front-end time.
// Argument 0 runs the front end alone, 1 with the GL compiler's translation
// bound; the translation's share is the difference.
// BM_MathCalls: a shader with n calls each of inverse(mat4), atan(y, x), pow
// and packUnorm4x8 (n = 50 to 400, the second argument): doubling n at most
// doubles the translation's instructions, and the translation stays within
// 3x the front end's own time on the same text.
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

// Compiles the fragment shader `source` once per iteration, through the
// translation when argument 0 is set. `newest` opens version 4.00 and every
// extension.
void CompileEachIteration(benchmark::State& state, const std::string& source, bool newest) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  glsl::builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  if (newest)
    for (int k = 0; k < glsl::ExtensionSupport::kCount; ++k) tables.Support().Set(k, true);
  glsl::TFrontEndBlock block(tables);
  const char* strings[] = {source.c_str()};
  glsl::TCompileInfo request;
  request.generateCode = 1;
  request.allowVersion420 = newest ? 1 : 0;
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

void BM_LightingShader(benchmark::State& state) { CompileEachIteration(state, orv::bench::LightingShader(), false); }
// The walk runs on a worker thread: process CPU time counts it.
BENCHMARK(BM_LightingShader)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

std::string MathCallsShader(int n) {
  std::string s =
      "#version 400\n#extension GL_ARB_shading_language_packing : enable\n"
      "uniform mat4 m[4];\nuniform vec4 v;\nout vec4 colour;\nvoid main() {\n  vec4 s = vec4(0.0);\n";
  for (int k = 0; k < n; ++k) {
    const std::string f = std::to_string(k) + ".0", i = std::to_string(k % 4);
    s += "  s += inverse(m[" + i + "])[" + i + "];\n";
    s += "  s.x += atan(v.y + " + f + ", v.x);\n";
    s += "  s.y += pow(abs(v.z) + " + f + ", v.w);\n";
    s += "  s.z += float(packUnorm4x8(v * " + f + "));\n";
  }
  return s + "  colour = s;\n}\n";
}

void BM_MathCalls(benchmark::State& state) {
  CompileEachIteration(state, MathCallsShader(static_cast<int>(state.range(1))), true);
}
BENCHMARK(BM_MathCalls)
    ->ArgsProduct({{0, 1}, {50, 100, 200, 400}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
