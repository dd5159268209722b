// Target: translating the 300-line fragment shader of the front-end
// benchmark (twenty lighting functions: length, max, dot, normalize, pow,
// vector arithmetic, calls) adds under 0.5 ms to its warm front-end time.
// Argument 0 runs the front end alone, 1 with the GL compiler's translation
// bound; the translation's share is the difference.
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

// The front-end benchmark's shader, line for line.
std::string LightingShader() {
  std::string s = "#version 330\nin vec3 worldPos;\nin vec3 worldNormal;\nin vec2 uv;\n"
                  "uniform sampler2D albedoMap;\nuniform vec3 eye;\nlayout(location = 0) out vec4 color;\n";
  constexpr int kLights = 20;
  for (int i = 0; i < kLights; ++i) {
    const std::string n = std::to_string(i);
    s += "uniform vec4 light" + n + "Position;\nuniform vec3 light" + n + "Color;\n";
    s += "vec3 shade" + n + "(vec3 p, vec3 nrm, vec3 v)\n{\n";
    s += "    vec3 l = light" + n + "Position.xyz - p * light" + n + "Position.w;\n";
    s += "    float d = length(l);\n    l = l / max(d, 0.0001);\n";
    s += "    float ndl = max(dot(nrm, l), 0.0);\n";
    s += "    vec3 h = normalize(l + v);\n";
    s += "    float specular = pow(max(dot(nrm, h), 0.0), 32.0);\n";
    s += "    float atten = 1.0 / (1.0 + 0.09 * d + 0.032 * d * d);\n";
    s += "    return (ndl + specular) * atten * light" + n + "Color;\n}\n";
  }
  s += "void main()\n{\n    vec3 nrm = normalize(worldNormal);\n    vec3 v = normalize(eye - worldPos);\n"
       "    vec3 sum = vec3(0.0);\n";
  for (int i = 0; i < kLights; ++i) s += "    sum += shade" + std::to_string(i) + "(worldPos, nrm, v);\n";
  s += "    color = vec4(sum * texture(albedoMap, uv).rgb, 1.0);\n}\n";
  return s;
}

void BM_LightingShader(benchmark::State& state) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  glsl::builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  glsl::TFrontEndBlock block(tables);
  const std::string source = LightingShader();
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
BENCHMARK(BM_LightingShader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
