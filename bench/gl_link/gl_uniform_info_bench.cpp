// Target: building the program's uniform information list for 2,000
// uniforms used in two stages, with 50 uniform blocks, takes under 5 ms.
//
// Both stages are real shaders compiled by the stage compilers: each
// declares the same uniforms (scalars, vectors, matrices and arrays of
// eight) and the same 50 named std140 blocks, and reads all of them. Each
// stage's uniforms are placed in constant registers once before the timing;
// the timed step is the list build alone, which a link runs once.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/compiler/link/program_link.h"
#include "gl/compiler/linkinfo/tests/fake_linker.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace {

using namespace orv;
using namespace orv::SCL;

constexpr int kUniforms = 2000;
constexpr int kBlocks = 50;

// Appended piecewise: the release compiler warns (falsely) on "x" + to_string.
std::string Name(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

std::string Source(bool fragment) {
  static const char* const kTypes[] = {"float", "vec4", "mat4", "vec4"};
  std::string s = "#version 140\n";
  for (int i = 0; i < kUniforms; ++i) {
    s += "uniform ";
    s += kTypes[i % 4];
    s += " u";
    s += std::to_string(i);
    if (i % 4 == 3) s += "[8]";
    s += ";\n";
  }
  for (int b = 0; b < kBlocks; ++b) {
    s += "layout(std140) uniform B";
    s += std::to_string(b);
    s += " { vec4 a; mat4 m; float f[4]; } b";
    s += std::to_string(b);
    s += ";\n";
  }
  s += fragment ? "out vec4 result;\n" : "";
  s += "void main() {\n  vec4 s = vec4(0.0);\n";
  auto line = [&s](std::initializer_list<std::string> parts) {
    for (const std::string& part : parts) s += part;
    s += '\n';
  };
  for (int i = 0; i < kUniforms; ++i) {
    const std::string n = Name("u", i);
    switch (i % 4) {
      case 0: line({"  s.x += ", n, ";"}); break;
      case 1: line({"  s += ", n, ";"}); break;
      case 2: line({"  s += ", n, "[1];"}); break;
      default: line({"  s += ", n, "[", std::to_string(i % 8), "];"}); break;
    }
  }
  for (int b = 0; b < kBlocks; ++b) {
    const std::string n = Name("b", b);
    line({"  s += ", n, ".a + ", n, ".m[2] + vec4(", n, ".f[3]);"});
  }
  s += fragment ? "  result = s;\n}\n" : "  gl_Position = s;\n}\n";
  return s;
}

class Program : public glsl::FrontEndHarness {
 public:
  Program() {
    request_.generateCode = 1;
    for (const int32_t stage : {kStageVertex, kStageFragment}) {
      owned_.emplace_back(CreateStageCompiler(stage));
      GLStageCompiler* c = owned_.back().get();
      BindCompilerTranslation(*c, request_);
      const std::string source = Source(stage == kStageFragment);
      ok = ok && CompileOne(c, source.c_str()) == 1;
      AssignConstantRegisters(*c, 0);
      stages.push_back(c);
    }
  }

  std::vector<GLCompiler*> stages;
  bool ok = true;

 private:
  std::vector<std::unique_ptr<GLStageCompiler>> owned_;
};

void BM_UniformInfoTwoStages(benchmark::State& state) {
  Program program;
  if (!program.ok) {
    state.SkipWithError("the shaders did not compile");
    return;
  }
  size_t records = 0;
  for (auto _ : state) {
    SCL::testing::FakeLinker linker;
    BuildUniformInfo(linker, program.stages);
    records = linker.uniforms.size();
    benchmark::DoNotOptimize(records);
  }
  // Every uniform of both stages, the arrays element by element, the blocks
  // with their members.
  if (records < kUniforms) state.SkipWithError("uniforms missing from the list");
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_UniformInfoTwoStages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
