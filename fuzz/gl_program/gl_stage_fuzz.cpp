// Arbitrary text through the GLSL front end into a stage compiler with the
// translation double bound, then the stage's declaration and link hooks:
// the fragment and geometry stages are linked against a fixed vertex shader
// with a linker that records their reports. The first byte picks the stage
// and the stream count; the rest is the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/translation_double.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"

namespace {

using namespace orv;

struct Frontend {
  Frontend() : tables(), block(tables) { SetLimitsGeneration2(tables.Limits()); }
  glsl::builtins::BuiltInTables tables;
  glsl::TFrontEndBlock block;
};

struct Deleter {
  void operator()(SCL::GLStageCompiler* c) const { SCL::DestroyShaderHandle(c); }
};
using Compiler = std::unique_ptr<SCL::GLStageCompiler, Deleter>;

constexpr char kVertex[] =
    "varying vec4 v;\nvarying vec2 uv[3];\nvoid main() { v = gl_Vertex; uv[1] = v.xy; gl_FrontColor = v;\n"
    "  gl_TexCoord[0] = v; gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n";

Compiler CompileStage(Frontend& fe, SCL::StageTranslation& t, int32_t stage, const char* text, int32_t streams) {
  Compiler c(SCL::CreateStageCompiler(stage));
  if (!c) std::abort();
  c->SetTranslation(&t);
  c->vertexStreamCount = streams;
  glsl::TCompileInfo request;
  request.generateCode = 1;
  const char* strings[] = {text};
  glsl::CompileShaderFrontEnd(fe.block, c.get(), strings, 1, request, 0, 1);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Frontend* frontend = new Frontend();
  if (size == 0) return 0;
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  const int32_t stage = data[0] % 6;
  const int32_t streams = (data[0] & 0x40) ? 1 : 4;
  SCL::testing::TranslationDouble translation;
  Compiler c = CompileStage(*frontend, translation, stage, source.c_str(), streams);
  if (c->WalkNesting() != 0) std::abort();

  SCL::GLLinker linker;
  c->linker = &linker;
  c->CheckTransformFeedbackStreams(data[0] & 0x80);
  c->MapFirstStageInputs();
  if (stage == SCL::kStageFragment || stage == SCL::kStageGeometry) {
    Compiler vertex = CompileStage(*frontend, translation, SCL::kStageVertex, kVertex, streams);
    vertex->linker = &linker;
    c->LinkWithPreviousStage(*vertex);
    if (auto* fragment = dynamic_cast<SCL::GLFragmentCompiler*>(c.get())) fragment->multiStreamLayout = 1;
    SCL::GLStageCompiler* stages[] = {vertex.get(), c.get()};
    linker.CollectBuiltInVaryingRegisters(stages);
    linker.BuildUniformTables(stages);
    linker.BuildVaryingTable(linker.vertexVaryings, vertex.get());
  }
  c->DeclareStageInputs();
  c->DeclareStageHeader();
  c->DeclareStageOutputRegisters();
  // Errors of the linker always come with their message.
  if (linker.success == 0 && linker.sink.InfoLog().empty()) std::abort();
  return 0;
}
