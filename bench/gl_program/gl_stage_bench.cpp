// Targets: the symbol visit of a stage declaring 2,000 uniforms, 500
// varyings and a 1,024-element output array under 5 ms; the link of a vertex
// and fragment program with 1,000 uniforms (16 of them arrays of 64), 32
// attributes and 64 varyings under 5 ms. Both linear in symbols and elements.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/link_steps_double.h"
#include "gl/program/tests/translation_double.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/pool.h"

namespace {

using namespace orv;

// Lets unique_ptr end a stage compiler through DestroyShaderHandle instead of a plain delete.
struct Deleter {
  void operator()(SCL::GLStageCompiler* c) const { SCL::DestroyShaderHandle(c); }
};
using Compiler = std::unique_ptr<SCL::GLStageCompiler, Deleter>;

// Built by appending: the release compiler warns (falsely) on "x" + to_string.
std::string Name(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

// The nodes are built once, outside the timing; creating and destroying the stage compiler counts
// in every round.
void BM_SymbolVisit(benchmark::State& state) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  std::vector<glsl::TIntermSymbol*> nodes;
  int32_t id = 1;
  for (int i = 0; i < 2000; ++i) {
    // Every third uniform (i = 0, 3, ... 1998, so 667 of them) is a matrix, the other 1,333 are
    // not, so both kinds of declaration are visited.
    glsl::TType type(glsl::kTypeFloat, glsl::kQualUniform, 4, i % 3 == 0 ? 4 : 1, i % 3 == 0);
    nodes.push_back(new glsl::TIntermSymbol(id++, Name("u", i), type));
  }
  for (int i = 0; i < 500; ++i) {
    glsl::TType type(glsl::kTypeFloat, glsl::kQualVaryingOut, 4);
    nodes.push_back(new glsl::TIntermSymbol(id++, Name("v", i), type));
  }
  glsl::TType big(glsl::kTypeFloat, glsl::kQualVaryingOut, 4, 1, false, true);
  big.SetArraySize(0, 1024);
  nodes.push_back(new glsl::TIntermSymbol(id++, "big", big));
  SCL::testing::TranslationDouble translation;
  for (auto _ : state) {
    Compiler c(SCL::CreateStageCompiler(SCL::kStageVertex));
    c->SetTranslation(&translation);
    // The compiler is new each round, so the first pass meets every symbol for the first time and
    // the second meets it again: 2,501 nodes, 5,002 visits.
    for (int pass = 0; pass < 2; ++pass)
      for (glsl::TIntermSymbol* node : nodes) {
        c->OnSymbol(node);
        // Takes off the operand the visit left, so operands do not pile up over the passes.
        c->PopOperand();
      }
    benchmark::DoNotOptimize(c->symbols.size());
    // The double outlives the rounds; without this its record of calls would keep growing and
    // later rounds would carry the cost.
    translation.calls.clear();
  }
  // The nodes go before the pool is emptied.
  for (glsl::TIntermSymbol* node : nodes) delete node;
  pool.PopAll();
}
BENCHMARK(BM_SymbolVisit)->Unit(benchmark::kMillisecond);

// Makes a symbol by hand, as no source is compiled here. The stage's symbol list and the name map
// share the one pointer, so map must belong to c. A repeated name would replace the map entry but
// leave the older symbol in the list.
SCL::GLSymbol* Add(SCL::GLStageCompiler& c, std::map<std::string, SCL::GLSymbol*>& map, const std::string& name,
                   int32_t reg, int32_t arraySize) {
  SCL::GLSymbol* s = SCL::NewGLSymbol(arraySize > 1, false);
  c.symbols.push_back(s);
  s->name = name;
  s->typeDesc.basicKind = 2;
  s->typeDesc.shape = 3;
  s->typeDesc.arraySize = arraySize;
  s->registerNumber = reg;
  if (arraySize > 1) s->SetArrayLength(arraySize);
  map[name] = s;
  return s;
}

// Fresh stages and a fresh linker are set up with the clock paused, so no round links stages an
// earlier one has changed. Their destruction at the end of the body runs with the clock on.
void BM_LinkProgram(benchmark::State& state) {
  std::array<size_t, 3> sizes{};
  for (auto _ : state) {
    state.PauseTiming();
    Compiler vertex(SCL::CreateStageCompiler(SCL::kStageVertex));
    Compiler fragment(SCL::CreateStageCompiler(SCL::kStageFragment));
    // Set by hand, since no compile runs to set them.
    vertex->compileSucceeded = fragment->compileSucceeded = 1;
    int32_t reg = 0;
    for (int i = 0; i < 1000; ++i) {
      // Multiples of 62 become arrays: 0, 62, ... 930 give 16. The second test keeps out 992,
      // which would be a 17th.
      const int32_t size = i % 62 == 0 && i / 62 < 16 ? 64 : 1;
      // Odd uniforms go to the vertex stage, even ones to the fragment stage, which therefore gets
      // all 16 arrays.
      SCL::GLStageCompiler& stage = i % 2 ? *vertex : *fragment;
      Add(stage, stage.symbolTables.uniformSymbols, Name("u", i), reg, size);
      // Register ranges must not overlap: u0 takes 0 to 63, so u1 starts at 64.
      reg += size;
    }
    for (int i = 0; i < 32; ++i) Add(*vertex, vertex->symbolTables.inputSymbols, Name("a", i), i, 1);
    for (int i = 0; i < 64; ++i) {
      // Both stages get the same name and register, so each fragment input has a vertex output to
      // pair with.
      Add(*vertex, vertex->symbolTables.outputSymbols, Name("v", i), i, 1);
      Add(*fragment, fragment->symbolTables.inputSymbols, Name("v", i), i, 1);
    }
    SCL::testing::LinkStepsDouble steps;
    SCL::GLLinker linker;
    linker.SetSteps(&steps);
    SCL::GLStageCompiler* stages[] = {vertex.get(), fragment.get()};
    vertex->linker = fragment->linker = &linker;
    state.ResumeTiming();
    fragment->LinkWithPreviousStage(*vertex);
    benchmark::DoNotOptimize(linker.Link(stages));
    benchmark::DoNotOptimize(linker.uniforms.size());
    // Copied out because the linker ends with the round; the counters show the last round's sizes.
    sizes = {linker.uniforms.size(), linker.attributes.size(), linker.vertexVaryings.size()};
  }
  // The table sizes show the link built what it was given.
  state.counters["uniforms"] = static_cast<double>(sizes[0]);
  state.counters["attributes"] = static_cast<double>(sizes[1]);
  state.counters["varyings"] = static_cast<double>(sizes[2]);
}
BENCHMARK(BM_LinkProgram)->Unit(benchmark::kMillisecond);

}  // namespace
