// Targets of double emulation in the translation:
// BM_EveryEmulatedOpcode: a fragment shader that reaches the emulated
// double operations once each (argument 0: front end alone; 1: translated with
// native double opcodes; 2: translated with the emulation). The body
// generation, at most the emulated translation's excess over the native
// one (2 - 1), costs at most half of the emulated shader's whole
// translation (2 - 0). Timings are noisy at this size: callgrind counts
// both on argument 2, one run collecting under
// GLCompiler::GetEmulationSubroutine, one under GLCompiler::Compile and the
// walker thread (--toggle-collect).
// BM_EmulatedAdditions: n emulated additions (n = 100 to 800) make one ADD
// subroutine; doubling n at most doubles the translation's instruction
// words (+10%), the "words" counter, and its cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

enum Mode { kFrontEndOnly = 0, kNativeDoubles = 1, kEmulated = 2 };

// Every function's instruction words: main and the subroutines.
size_t Words(SCL::GLStageCompiler& c) {
  size_t words = 0;
  for (SCL::GLFunction* f : c.functions)
    if (const std::vector<uint32_t>* body = c.FunctionTokens(f, SCL::FunctionStream::kInstructions))
      words += body->size();
  return words;
}

void CompileEachIteration(benchmark::State& state, const std::string& source, Mode mode) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  glsl::builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  for (int k = 0; k < glsl::ExtensionSupport::kCount; ++k) tables.Support().Set(k, true);
  glsl::TFrontEndBlock block(tables);
  const char* strings[] = {source.c_str()};
  glsl::TCompileInfo request;
  request.generateCode = 1;
  request.doublePrecisionWord = 1;
  request.doubleEmulationRequested = mode == kEmulated ? 1 : 0;
  for (auto _ : state) {
    std::unique_ptr<SCL::GLStageCompiler, Deleter> c(SCL::CreateStageCompiler(SCL::kStageFragment));
    if (mode != kFrontEndOnly) SCL::BindCompilerTranslation(*c, request);
    const int ok = glsl::CompileShaderFrontEnd(block, c.get(), strings, 1, request, 0, 1);
    if (!ok || (mode != kFrontEndOnly && !c->compileOk)) {
      state.SkipWithError(c->messages.InfoLog().c_str());
      break;
    }
    const size_t words = Words(*c);
    benchmark::DoNotOptimize(words);
    state.counters["words"] = static_cast<double>(words);
  }
  pool.PopAll();
}

// The double operations the translation reaches, once each (square roots
// are refused without the chip's conversions).
constexpr char kEveryOpcode[] =
    "#version 150\n"
    "#extension GL_ARB_gpu_shader_fp64 : enable\n"
    "uniform double a;\nuniform double b;\nuniform int n;\nuniform float f;\nout vec4 colour;\n"
    "void main() {\n"
    "  double s = a + b;\n  double p = a * b;\n  double q = a / b;\n"
    "  int e;\n  double m = frexp(a, e);\n  double l = ldexp(b, n);\n"
    "  double g = fma(a, b, s);\n  double h = max(a, b) - min(a, b);\n"
    "  double u = fract(a);\n  double c = double(f);\n  double k = a < b ? p : q;\n"
    "  double sum = s + p + q + m + l + g + h + k + u + c;\n"
    "  bool lt = sum < a;\n  bool ge = sum >= b;\n  bool eq = sum == a;\n  bool ne = sum != b;\n"
    "  colour = vec4(lt ? 1.0 : 0.0, ge ? 1.0 : 0.0, eq ? 1.0 : 0.0, ne ? float(e) : float(sum));\n"
    "}\n";

void BM_EveryEmulatedOpcode(benchmark::State& state) {
  CompileEachIteration(state, kEveryOpcode, static_cast<Mode>(state.range(0)));
}
// The walk runs on a worker thread: process CPU time counts it.
BENCHMARK(BM_EveryEmulatedOpcode)->DenseRange(0, 2)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

std::string AdditionsShader(int n) {
  std::string s =
      "#version 150\n#extension GL_ARB_gpu_shader_fp64 : enable\n"
      "uniform double a;\nuniform double b;\nout vec4 colour;\nvoid main() {\n  double s = a;\n";
  for (int k = 0; k < n; ++k) s += k % 2 ? "  s = s + a;\n" : "  s = s + b;\n";
  return s + "  colour = vec4(float(s));\n}\n";
}

void BM_EmulatedAdditions(benchmark::State& state) {
  CompileEachIteration(state, AdditionsShader(static_cast<int>(state.range(0))), kEmulated);
}
BENCHMARK(BM_EmulatedAdditions)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
