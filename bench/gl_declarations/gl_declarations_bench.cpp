/*
 * Times how a vertex stage takes in and declares a large interface: 2,000 uniforms, 64 inputs and
 * 64 outputs. Types and uniform names are made once before the timing, while each iteration starts
 * from a new stage and new symbols. Uniforms are declared one by one as they are described; inputs
 * and outputs are first entered in the stage's symbol tables. The closing calls then work on the
 * filled tables, so they have to come last.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/translate_stage.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/pool.h"

namespace {

using namespace orv;

std::string Numbered(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

void DeclareAll(benchmark::State& state) {
  glsl::TPool pool(false, 1 << 16, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  glsl::TType vec4, mat4, field;
  vec4.SetBasic(glsl::kTypeFloat, 4, 1, false);
  mat4.SetBasic(glsl::kTypeFloat, 4, 4, true);
  // Sized once and never grown: members keeps pointers to these elements, which a reallocation
  // would leave dangling.
  std::vector<glsl::TType> fields(8);
  glsl::TTypeList members;
  for (int i = 0; i < 8; ++i) {
    // Widths run 1, 2, 3, 4 and repeat, so the structure has 20 float components in 8 members.
    fields[static_cast<size_t>(i)].SetBasic(glsl::kTypeFloat, 1 + i % 4, 1, false);
    fields[static_cast<size_t>(i)].SetFieldName(Numbered("m", i));
    members.push_back({&fields[static_cast<size_t>(i)], 0});
  }
  glsl::TType structure(&members, "S", false);
  for (glsl::TType* t : {&vec4, &mat4, &structure}) t->SetQualifier(glsl::kQualUniform);
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back(Numbered("u", i));
  for (auto _ : state) {
    SCL::testing::TranslateStage stage(SCL::kStageVertex);
    for (int i = 0; i < 2000; ++i) {
      // Remainders 0, 1 and 2 pick vec4, mat4 and the structure, giving 667, 667 and 666 uniforms;
      // the flag passed to NewGLSymbol below is true for the structures alone.
      const glsl::TType& type = i % 3 == 0 ? vec4 : i % 3 == 1 ? mat4 : structure;
      glsl::TIntermSymbol node(i, names[static_cast<size_t>(i)], type);
      SCL::GLSymbol* s = SCL::NewGLSymbol(false, i % 3 == 2);
      stage.AdoptSymbol(s);
      s->name = names[static_cast<size_t>(i)];
      stage.DescribeType(s->typeDesc, type);
      stage.DeclareUniform(s, &node);
    }
    for (int i = 0; i < 64; ++i) {
      SCL::GLSymbol* in = SCL::NewGLSymbol(false, false);
      stage.AdoptSymbol(in);
      in->name = Numbered("in", i);
      in->typeDesc.shape = SCL::kShapeVec4;
      in->registerNumber = stage.AllocateInputRegisters(*in, vec4, false);
      stage.symbolTables.inputSymbols[in->name] = in;
      SCL::GLSymbol* out = SCL::NewGLSymbol(false, false);
      stage.AdoptSymbol(out);
      out->name = Numbered("out", i);
      out->typeDesc.shape = SCL::kShapeVec4;
      out->kind = SCL::kSymStageOutput;
      // Outputs take consecutive registers from the stage's own counter, whereas inputs ask the
      // stage's allocator.
      out->registerNumber = stage.nextOutputRegister++;
      SCL::GLSymbol* entered = out;
      stage.DeclareInterfaceSymbol(stage.symbolTables.outputSymbols, entered, nullptr);
    }
    stage.BuildOutputSemanticMap();
    stage.DeclareStageInputs();
    stage.DeclareStageOutputs();
    benchmark::DoNotOptimize(stage.declarationTokens.data());
  }
}
BENCHMARK(DeclareAll)->Unit(benchmark::kMillisecond);

}  // namespace
