// Targets: the whole cycle under 5 ms, a cached hand-out under 1 us.
#include <benchmark/benchmark.h>

#include <string>

#include "gl/program/compile_entries.h"
#include "gl/program/context.h"

namespace {

using namespace orv;

// A 50-line fragment shader: uniforms, a helper, a loop and branches.
std::string FragmentShader() {
  std::string s =
      "#version 120\n"
      "uniform sampler2D base;\n"
      "uniform sampler2D detail;\n"
      "uniform vec4 tint;\n"
      "uniform float strength;\n"
      "varying vec2 uv;\n"
      "varying vec3 normal;\n"
      "varying vec3 toLight;\n"
      "float lambert(vec3 n, vec3 l) {\n"
      "  return max(dot(normalize(n), normalize(l)), 0.0);\n"
      "}\n"
      "void main() {\n"
      "  vec4 colour = texture2D(base, uv);\n"
      "  float light = lambert(normal, toLight);\n"
      "  vec4 sum = vec4(0.0);\n"
      "  for (int i = 0; i < 4; ++i) {\n"
      "    vec2 offset = vec2(float(i) * 0.01, 0.0);\n"
      "    sum += texture2D(detail, uv + offset);\n"
      "  }\n";
  // The 19 lines above, these 28 and the 3 below make up the 50.
  for (int i = 0; i < 28; ++i) {
    // Each line mixes into the colour the line before it produced, with its own weight (1.0 /
    // 100.0 up to 28.0 / 100.0), so no two statements are the same.
    s += "  colour.rgb = mix(colour.rgb, sum.rgb * 0.25, strength * " + std::to_string(i + 1) + ".0 / 100.0);\n";
  }
  s +=
      "  if (light < 0.1) colour.rgb *= 0.5; else colour.rgb *= light;\n"
      "  gl_FragColor = colour * tint;\n"
      "}\n";
  return s;
}

// Passes freshly initialised blocks and the same chip key every time, so all calls ask for the
// same context. The caller gives each one back through Release.
SCL::SCLContext* HandOut() {
  SCL::SCLCapabilityBlock capabilities;
  capabilities.Init();
  SCL::SCLOptionBlock options;
  SCL::InitOptionBlock(options);
  return SCL::SCLContext::GetOrCreate(capabilities, options, SCL::SCLChipKey{0, 1, 1});
}

void BM_ExportCycle(benchmark::State& state) {
  const std::string source = FragmentShader();
  SCL::SCLCompileRequest request;
  // The request only points into source, so the string must stay unchanged until the loop ends.
  request.text = source.c_str();
  request.length = static_cast<uint32_t>(source.size());
  request.kind = SCL::kKindGlslFragment;
  for (auto _ : state) {
    // Taken and released inside the round, so the time covers obtaining the context as well as
    // compiling.
    SCL::SCLContext* context = HandOut();
    ShaderCompileRecord record;
    record.Init();
    SCL::SCLCompileResult* result = SCL::SCLCompileShader(context, request, record, nullptr);
    // SkipWithError does not leave the loop body: the clean-up below still runs on this path.
    if (result == nullptr || result->status != 0) state.SkipWithError("the shader did not compile");
    // Freeing the result needs the context, so this comes before the release.
    SCL::FreeCompileResult(context, result);
    SCL::SCLContext::Release(context);
  }
}
BENCHMARK(BM_ExportCycle)->Unit(benchmark::kMillisecond);

void BM_CachedHandOut(benchmark::State& state) {
  // This extra reference lasts for the whole loop, so the release in a round never gives up the
  // last one and the timed calls find the context already made.
  SCL::SCLContext* held = HandOut();
  for (auto _ : state) {
    SCL::SCLContext* context = HandOut();
    benchmark::DoNotOptimize(context);
    SCL::SCLContext::Release(context);
  }
  SCL::SCLContext::Release(held);
}
BENCHMARK(BM_CachedHandOut);

}  // namespace
