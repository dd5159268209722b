// Arbitrary text through the GLSL front end and the translation into IL of
// a test stage: variables, uniforms and interface declarations, constants,
// operators, selections, products and constructors, the math, matrix and
// packing built-ins (their native double forms too), then the input and
// output declarations. The first byte picks the stage and a few options;
// the rest is the source. A failed translation always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gl/compiler/tests/translate_stage.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/pool.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Frontend* frontend = new Frontend();
  if (size == 0) return 0;
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  const int32_t stage = data[0] % 3 == 0 ? SCL::kStageVertex : data[0] % 3 == 1 ? SCL::kStageFragment : SCL::kStageGeometry;
  SCL::testing::TranslateStage compiler(stage);
  compiler.translatorFlags.oneArrayPerVariable = data[0] & 0x08 ? 1 : 0;
  compiler.translatorFlags.plainTemporaries = data[0] & 0x10 ? 1 : 0;
  // The chip's doubles: the native double forms of the built-ins.
  compiler.translatorFlags.nativeDoubles = data[0] & 0x80 ? 1 : 0;
  glsl::TCompileInfo request;
  request.generateCode = 1;
  request.allowVersion420 = data[0] & 0x40 ? 1 : 0;
  request.constantMode = data[0] & 0x20 ? 0 : 1;
  request.doublePrecisionWord = data[0] & 0x80 ? 1 : 0;
  const char* strings[] = {source.c_str()};
  const int ok = glsl::CompileShaderFrontEnd(frontend->block, &compiler, strings, 1, request, 0, 1);
  if (!ok && compiler.messages.ErrorCount() == 0) std::abort();
  if (ok) {
    if (!compiler.operandStack.empty()) std::abort();
    compiler.BuildOutputSemanticMap();
    compiler.DeclareStageInputs();
    compiler.DeclareStageOutputs();
  }
  return 0;
}
