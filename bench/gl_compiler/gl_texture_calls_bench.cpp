// Target: a fragment shader with 256 texture calls (sampling, texel
// fetches, gathers, size queries and image loads) translates in under 2 ms.
// Argument 0 runs the front end alone, 1 with the GL compiler's translation
// bound: the translation's share is the difference (about 1 ms against 3 ms
// of parsing on the development machine).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

std::string TextureShader(int calls) {
  std::string s =
      "#version 150\n#extension GL_ARB_gpu_shader5 : enable\n#extension GL_ARB_shader_image_load_store : enable\n"
      "uniform sampler2D s;\nlayout(rgba32f) uniform image2D img;\nin vec2 uv;\nout vec4 o;\n"
      "void main() {\n  vec4 x = vec4(0.0);\n";
  static const char* const kCalls[] = {
      "  x += texture(s, uv);\n",
      "  x += texelFetch(s, ivec2(uv), 0);\n",
      "  x += textureGather(s, uv, 1);\n",
      "  x += vec4(textureSize(s, 0), 0.0, 0.0);\n",
      "  x += imageLoad(img, ivec2(uv));\n",
  };
  for (int i = 0; i < calls; ++i) s += kCalls[i % 5];
  return s + "  o = x;\n}\n";
}

void BM_TextureCalls256(benchmark::State& state) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  glsl::builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  for (int k = 0; k < glsl::ExtensionSupport::kCount; ++k) tables.Support().Set(k, true);
  glsl::TFrontEndBlock block(tables);
  const std::string source = TextureShader(256);
  const char* strings[] = {source.c_str()};
  glsl::TCompileInfo request;
  request.generateCode = 1;
  for (auto _ : state) {
    std::unique_ptr<SCL::GLStageCompiler, Deleter> c(SCL::CreateStageCompiler(SCL::kStageFragment));
    if (state.range(0)) c->SetTranslation(&SCL::CompilerTranslationInstance());
    const int ok = glsl::CompileShaderFrontEnd(block, c.get(), strings, 1, request, 0, 1);
    if (!ok) state.SkipWithError(c->messages.InfoLog().c_str());
    benchmark::DoNotOptimize(c->MainFunction()->body.size());
    state.counters["words"] = static_cast<double>(c->MainFunction()->body.size());
  }
  pool.PopAll();
}
BENCHMARK(BM_TextureCalls256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
