// Translates a shader through the front end and the test stage and runs its
// IL on the reference evaluator.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "gl/compiler/tests/translate_harness.h"

namespace orv::SCL::testing {

class ExpressionTest : public ::testing::Test, public TranslateHarness {
 protected:
  // Translates; expects success and a balanced stack.
  void Run(TranslateStage& stage, const std::string& source) {
    ASSERT_EQ(Translate(stage, source), 1) << stage.messages.InfoLog() << source;
    ASSERT_TRUE(stage.operandStack.empty());
  }
  // The text of the translated program after the round trip.
  static std::string Text(TranslateStage& stage) { return ExpectRoundTrip(stage.Program()); }

  static GLSymbol* Find(TranslateStage& stage, const std::string& name) {
    for (GLSymbol* s : stage.symbols)
      if (s != nullptr && s->name == name) return s;
    return nullptr;
  }
  // The register an output or variable's writes go to.
  static std::pair<uint32_t, uint32_t> Target(const GLSymbol& s) {
    if (s.overrideRegister >= 0) return {4, static_cast<uint32_t>(s.overrideRegister)};
    return {static_cast<uint32_t>(s.GetILRegisterType()), static_cast<uint32_t>(s.registerNumber)};
  }
};

}  // namespace orv::SCL::testing
