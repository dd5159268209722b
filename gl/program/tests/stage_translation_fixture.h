// Test support for translating one stage with code generation on: corpus
// shaders read from the source tree, and a fixture that answers a stage's
// assembled IL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/slice_shaders.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL::testing {

// A shader of the valid corpus by file name (empty when it cannot be read).
inline std::string CorpusShader(const std::string& name) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/tests/shaders/valid/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StageTranslationTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  StageTranslationTest() { request_.generateCode = 1; }

  // The stage's assembled IL, or nothing (and a failure) when it does not
  // compile.
  std::vector<uint32_t> Translate(int32_t stage, const std::string& source) {
    compiler_.reset(CreateStageCompiler(stage));
    if (!compiler_) return {};
    BindCompilerTranslation(*compiler_, request_);
    if (CompileOne(compiler_.get(), source.c_str()) != 1 || compiler_->compileOk == 0) {
      ADD_FAILURE() << compiler_->messages.InfoLog() << source;
      return {};
    }
    return AssembleSliceStage(*compiler_);
  }

  std::unique_ptr<GLStageCompiler> compiler_;
};

}  // namespace orv::SCL::testing
