// Runs arbitrary text through the whole GLSL front end with code generation
// off. The first byte picks the stage; the rest is the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool.h"

namespace {

using namespace orv::glsl;

class NoCompiler : public TCompiler {
 public:
  using TCompiler::TCompiler;
  bool Compile(TIntermNode*, TSymbolStack&) override { std::abort(); }
};

struct Frontend {
  Frontend() : tables(), block(tables) { SetLimitsGeneration2(tables.Limits()); }
  builtins::BuiltInTables tables;
  TFrontEndBlock block;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Frontend* frontend = new Frontend();
  if (size == 0) return 0;
  const int stage = data[0] % 6;
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  TMessageSink sink;
  NoCompiler compiler(stage, &sink);
  TCompileInfo request;
  request.allowVersion420 = data[0] & 0x40 ? 1 : 0;
  request.doublePrecisionWord = data[0] & 0x80 ? 1 : 0;
  const char* strings[] = {source.c_str()};
  const int ok = CompileShaderFrontEnd(frontend->block, &compiler, strings, 1, request, 0, 1);
  // A failed compile always ends in the error count.
  if (!ok && sink.InfoLog().find("error(#273)") == std::string::npos) std::abort();
  return 0;
}
