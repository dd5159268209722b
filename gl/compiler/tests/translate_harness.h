// The GLSL front end in front of a translate stage, for the translation
// tests; the round trip of emit_test_compiler.h checks what they emit.
#pragma once

#include <string>

#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/compiler/tests/translate_stage.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL::testing {

// Front end plus a translate stage; compiles one source.
class TranslateHarness : public glsl::FrontEndHarness {
 public:
  TranslateHarness() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }
  int Translate(TranslateStage& stage, const std::string& source) { return CompileOne(&stage, source.c_str()); }
};

}  // namespace orv::SCL::testing
