// Arbitrary text through the GLSL front end into a GL compiler that walks
// the whole tree, describes the type of every value it meets and keeps the
// operand stack. The first byte picks the stage; the rest is the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gl/compiler/tests/recording_compiler.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/pool.h"

namespace {

using namespace orv;

class DescribingCompiler : public SCL::testing::RecordingCompiler {
 public:
  using RecordingCompiler::RecordingCompiler;
  bool OnSymbol(glsl::TIntermSymbol* node) override {
    Describe(node);
    return RecordingCompiler::OnSymbol(node);
  }
  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override {
    Describe(node);
    return RecordingCompiler::OnConstantUnion(node);
  }
  bool OnBinary(bool pre, glsl::TIntermBinary* node) override {
    Describe(node);
    return RecordingCompiler::OnBinary(pre, node);
  }
  bool OnAggregate(bool pre, glsl::TIntermAggregate* node) override {
    Describe(node);
    return RecordingCompiler::OnAggregate(pre, node);
  }

 private:
  void Describe(const glsl::TIntermTyped* node) {
    SCL::SCLTypeDesc desc;
    if (!DescribeNode(desc, node)) return;
    // Every answer must be computable for whatever type arrives.
    uint32_t word = 0;
    SCL::SetWriteMaskForShape(desc, word);
    sink_ += desc.SizeInBytes() + desc.SlotsPerColumn() + word;
  }
  int64_t sink_ = 0;
};

struct Frontend {
  Frontend() : tables(), block(tables) { SetLimitsGeneration2(tables.Limits()); }
  glsl::builtins::BuiltInTables tables;
  glsl::TFrontEndBlock block;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Frontend* frontend = new Frontend();
  if (size == 0) return 0;
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  DescribingCompiler compiler(data[0] % 6);
  glsl::TCompileInfo request;
  request.generateCode = 1;
  request.allowVersion420 = data[0] & 0x40 ? 1 : 0;
  request.doublePrecisionWord = data[0] & 0x80 ? 1 : 0;
  const char* strings[] = {source.c_str()};
  const int ok = glsl::CompileShaderFrontEnd(frontend->block, &compiler, strings, 1, request, 0, 1);
  // A failed translation always says why.
  if (!ok && compiler.messages.ErrorCount() == 0) std::abort();
  if (compiler.WalkNesting() != 0) std::abort();
  return 0;
}
