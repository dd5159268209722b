/*
 * Times the matching of one stage's outputs with the next stage's inputs, by stream for geometry
 * to fragment and per vertex for tessellation control to evaluation. Both benchmarks fill a pair
 * of stages with the same 64 names before the loop. Each iteration links them through a new
 * linker, then resets both stages.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/linkinfo/tests/fake_linker.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/tests/translate_stage.h"

namespace {

using namespace orv::SCL;

GLSymbol* Add(GLCompiler& c, bool output, const std::string& name, int32_t reg, int32_t stream) {
  GLSymbol* s = NewGLSymbol(false, false);
  c.AdoptSymbol(s);
  s->name = name;
  s->registerNumber = reg;
  s->outputStream = stream;
  s->typeDesc.basicKind = 2;
  s->typeDesc.shape = kShapeVec4;
  (output ? c.symbolTables.outputSymbols : c.symbolTables.inputSymbols)[name] = s;
  return s;
}

// Name, register and stream agree on both sides, so every input has a partner: v5 is register 5 on
// stream 1 in both tables. The 64 names spread evenly, 16 to each of the four streams.
void Fill(GLCompiler& producer, GLCompiler& consumer) {
  for (int i = 0; i < 64; ++i) {
    const std::string name = "v" + std::to_string(i);
    Add(producer, true, name, i, i % 4);
    Add(consumer, false, name, i, i % 4);
  }
}

void StreamLinking(benchmark::State& state) {
  testing::TranslateStage geometry(kStageGeometry);
  testing::TranslateStage fragment(kStageFragment);
  Fill(geometry, fragment);
  for (auto _ : state) {
    testing::FakeLinker linker;
    LinkFragmentInputsByStream(fragment, linker, geometry);
    benchmark::DoNotOptimize(fragment.symbolMaps.inputRegisterMap.size());
    // The resets run inside the timed loop and count in the figures.
    geometry.Reset();
    fragment.Reset();
  }
}
BENCHMARK(StreamLinking)->Unit(benchmark::kMicrosecond);

void PerVertexLinking(benchmark::State& state) {
  testing::TranslateStage control(kStageTessControl);
  testing::TranslateStage evaluation(kStageTessEvaluation);
  Fill(control, evaluation);
  for (auto _ : state) {
    testing::FakeLinker linker;
    LinkPerVertexInputs(evaluation, linker, control);
    benchmark::DoNotOptimize(evaluation.symbolMaps.inputRegisterMap.size());
    control.Reset();
    evaluation.Reset();
  }
}
BENCHMARK(PerVertexLinking)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
