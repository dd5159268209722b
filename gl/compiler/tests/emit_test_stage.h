// Test-only stage compiler for the emitters: one function record of the
// tests' own with its two token streams (no test framework needed, so the
// fuzz targets use it too).
#pragma once

#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/tests/recording_compiler.h"

namespace orv::SCL::testing {

class EmitTestCompiler : public RecordingCompiler {
 public:
  explicit EmitTestCompiler(int32_t stage = kStageVertex) : RecordingCompiler(stage) {
    // Any non-null record will do: the streams are the compiler's own.
    currentFunction = reinterpret_cast<GLFunction*>(&instructions);
    functions.push_back(currentFunction);
  }
  ~EmitTestCompiler() override;

  std::vector<uint32_t>* FunctionTokens(GLFunction* f, FunctionStream which) override;
  void ResetFunctionRecord(GLFunction*) override;

  std::vector<uint32_t> instructions;
  std::vector<uint32_t> literals;
  int recordResets = 0;
};

}  // namespace orv::SCL::testing
