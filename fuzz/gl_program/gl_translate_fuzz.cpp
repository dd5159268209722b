// Arbitrary text through the GLSL front end into a stage compiler with the
// GL compiler's own translation bound: control flow, functions and calls,
// the call graph (at compile time and again as the link asks for it), run-
// time indexes and member selection, then the stage linked and assembled. A failure always says why, a success
// leaves the operand stack empty, and every program's IL disassembles
// without an error. The first byte picks the stage and the unroll switch;
// the rest is the source. A source holding a NUL byte is a vertex and a
// fragment shader instead, linked as a pair through the stages' link hooks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/translation_link_steps.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"

namespace {

using namespace orv;

struct Frontend {
  Frontend() : tables(), block(tables) {
    SetLimitsGeneration2(tables.Limits());
    for (int k = 0; k < glsl::ExtensionSupport::kCount; ++k) tables.Support().Set(k, true);
  }
  glsl::builtins::BuiltInTables tables;
  glsl::TFrontEndBlock block;
};

struct Deleter {
  void operator()(SCL::GLStageCompiler* c) const { SCL::DestroyShaderHandle(c); }
};

// Compiles one stage; null (after checking that it said why) on failure.
std::unique_ptr<SCL::GLStageCompiler, Deleter> CompileStage(Frontend& frontend, int32_t stage, const std::string& source,
                                                              glsl::TCompileInfo& request) {
  std::unique_ptr<SCL::GLStageCompiler, Deleter> c(SCL::CreateStageCompiler(stage));
  if (!c) std::abort();
  c->SetTranslation(&SCL::CompilerTranslationInstance());
  const char* strings[] = {source.c_str()};
  if (!glsl::CompileShaderFrontEnd(frontend.block, c.get(), strings, 1, request, 0, 1)) {
    if (c->messages.ErrorCount() == 0) std::abort();
    return nullptr;
  }
  return c;
}

// A vertex and a fragment shader linked as a pair: a failure says why, each
// program disassembles without an error.
void LinkPair(Frontend& frontend, const std::string& vertexSource, const std::string& fragmentSource,
              glsl::TCompileInfo& request) {
  auto vertex = CompileStage(frontend, SCL::kStageVertex, vertexSource, request);
  auto fragment = vertex ? CompileStage(frontend, SCL::kStageFragment, fragmentSource, request) : nullptr;
  if (!vertex || !fragment) return;
  SCL::GLLinker linker;
  linker.SetSteps(&SCL::TranslationLinkStepsInstance());
  SCL::GLStageCompiler* const stages[] = {vertex.get(), fragment.get()};
  if (!linker.Link(stages)) {
    if (linker.sink.ErrorCount() == 0 && vertex->messages.ErrorCount() == 0 && fragment->messages.ErrorCount() == 0)
      std::abort();
    return;
  }
  for (int32_t stage : {SCL::kStageVertex, SCL::kStageFragment}) {
    il::IlDisasmOutcome outcome;
    il::DisassembleIlText(linker.stageIL[static_cast<size_t>(stage)], &outcome);
    if (outcome.errorCount != 0 || outcome.truncated) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Frontend* frontend = new Frontend();
  if (size == 0) return 0;
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  if (const size_t split = source.find('\0'); split != std::string::npos) {
    glsl::TCompileInfo request;
    request.generateCode = 1;
    request.allowVersion420 = data[0] & 0x40 ? 1 : 0;
    LinkPair(*frontend, source.substr(0, split), source.substr(split + 1), request);
    return 0;
  }
  const int32_t stage = data[0] % 3 == 0 ? SCL::kStageVertex : data[0] % 3 == 1 ? SCL::kStageGeometry : SCL::kStageFragment;
  std::unique_ptr<SCL::GLStageCompiler, Deleter> c(SCL::CreateStageCompiler(stage));
  if (!c) std::abort();
  c->SetTranslation(&SCL::CompilerTranslationInstance());
  glsl::TCompileInfo request;
  request.generateCode = 1;
  request.shaderModel5 = data[0] & 0x80 ? 1 : 0;
  request.allowVersion420 = data[0] & 0x40 ? 1 : 0;
  const char* strings[] = {source.c_str()};
  const int ok = glsl::CompileShaderFrontEnd(frontend->block, c.get(), strings, 1, request, 0, 1);
  if (!ok) {
    if (c->messages.ErrorCount() == 0) std::abort();
    return 0;
  }
  if (!c->operandStack.empty() || !c->loopStack.empty() || c->WalkNesting() != 0) std::abort();
  for (SCL::GLFunction* f : c->callGraph.callOrder) {
    std::vector<uint32_t> words = {0, 0x200};
    words.insert(words.end(), f->growable.begin(), f->growable.end());
    words.insert(words.end(), f->body.begin(), f->body.end());
    il::IlDisasmOutcome outcome;
    il::DisassembleIlText(words, &outcome);
    if (outcome.errorCount != 0 || outcome.truncated) std::abort();
  }
  // The link's graph: definitions are required now; a failure says why.
  SCL::GLLinker linker;
  c->linker = &linker;
  if (!c->FinishCallGraph()) {
    if (c->messages.ErrorCount() == 0) std::abort();
    return 0;
  }
  // The stage linked alone and assembled: a failure says why, a program
  // disassembles without an error.
  linker.SetSteps(&SCL::TranslationLinkStepsInstance());
  SCL::GLStageCompiler* const stages[] = {c.get()};
  if (!linker.Link(stages)) {
    if (linker.sink.ErrorCount() == 0 && c->messages.ErrorCount() == 0) std::abort();
    return 0;
  }
  il::IlDisasmOutcome outcome;
  il::DisassembleIlText(linker.stageIL[static_cast<size_t>(stage)], &outcome);
  if (outcome.errorCount != 0 || outcome.truncated) std::abort();
  return 0;
}
