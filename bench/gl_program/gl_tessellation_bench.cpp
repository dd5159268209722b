// The declarations of both tessellation stages: a control stage reading
// `points` elements of `arrays` vec4 input arrays and writing as many
// per-vertex output arrays, and an evaluation stage reading them back. Rows
// double points x arrays; the work of declaring should at most double.
// Instruction counts under callgrind, the declarations alone:
//   valgrind --tool=callgrind --toggle-collect='*DeclareStageInputs*'
//     --toggle-collect='*DeclareStageOutputRegisters*' gl_tessellation_bench
//     --benchmark_filter='BM_TessellationDeclarations/16/8$'
// and the events divided by the calls of those functions per iteration
// (three); the register mapping the same way with '*MapFirstStageInputs*'
// and '*BuildOutputSemanticMap*'.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace {

using namespace orv;
using namespace orv::SCL;

struct Deleter {
  void operator()(GLStageCompiler* c) const { DestroyShaderHandle(c); }
};
using Compiler = std::unique_ptr<GLStageCompiler, Deleter>;

std::string Name(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

constexpr char kHeader[] = "#version 150\n#extension GL_ARB_tessellation_shader : enable\n";

std::string ControlSource(int points, int arrays) {
  std::string s = kHeader;
  s += "layout(vertices = " + std::to_string(points) + ") out;\n";
  for (int a = 0; a < arrays; ++a) s += "in vec4 " + Name("a", a) + "[];\nout vec4 " + Name("o", a) + "[];\n";
  s += "void main()\n{\n  vec4 s = vec4(0.0);\n";
  for (int a = 0; a < arrays; ++a)
    for (int p = 0; p < points; ++p) s += "  s += " + Name("a", a) + "[" + std::to_string(p) + "];\n";
  for (int a = 0; a < arrays; ++a) s += "  " + Name("o", a) + "[gl_InvocationID] = s;\n";
  s += "  gl_TessLevelOuter[0] = s.x;\n  gl_TessLevelInner[0] = s.y;\n}\n";
  return s;
}

std::string EvaluationSource(int points, int arrays) {
  std::string s = kHeader;
  s += "layout(triangles) in;\n";
  for (int a = 0; a < arrays; ++a) s += "in vec4 " + Name("o", a) + "[];\n";
  s += "void main()\n{\n  vec4 s = vec4(gl_TessCoord, 1.0);\n";
  for (int a = 0; a < arrays; ++a)
    for (int p = 0; p < points; ++p) s += "  s += " + Name("o", a) + "[" + std::to_string(p) + "];\n";
  s += "  gl_Position = s;\n}\n";
  return s;
}

class Stages : public glsl::FrontEndHarness {
 public:
  Stages(int points, int arrays) {
    SupportEveryExtension();
    request_.generateCode = 1;
    control = Make(kStageTessControl, ControlSource(points, arrays));
    evaluation = Make(kStageTessEvaluation, EvaluationSource(points, arrays));
  }
  Compiler control, evaluation;
  bool ok = true;

 private:
  Compiler Make(int32_t stage, const std::string& source) {
    Compiler c(CreateStageCompiler(stage));
    BindCompilerTranslation(*c, request_);
    ok = ok && CompileOne(c.get(), source.c_str()) == 1;
    return c;
  }
};

// The control stage as the last of a link, the evaluation stage as the first.
__attribute__((noinline)) size_t DeclareTessellationStages(Stages& stages) {
  GLStageCompiler& control = *stages.control;
  GLStageCompiler& evaluation = *stages.evaluation;
  for (GLStageCompiler* c : {&control, &evaluation}) {
    c->headerTokens.clear();
    c->declarationTokens.clear();
  }
  control.MapFirstStageInputs();
  control.BuildOutputSemanticMap();
  control.DeclareStageInputs();
  control.DeclareStageOutputRegisters();
  evaluation.MapFirstStageInputs();
  evaluation.DeclareStageInputs();
  return control.headerTokens.size() + control.declarationTokens.size() + evaluation.headerTokens.size() +
         evaluation.declarationTokens.size();
}

void BM_TessellationDeclarations(benchmark::State& state) {
  Stages stages(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!stages.ok) {
    state.SkipWithError("the shaders did not compile");
    return;
  }
  size_t tokens = 0;
  for (auto _ : state) {
    tokens = DeclareTessellationStages(stages);
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
}
// Points x arrays doubles from row to row.
BENCHMARK(BM_TessellationDeclarations)->Args({4, 4})->Args({8, 4})->Args({8, 8})->Args({16, 8})->Args({16, 16});

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
