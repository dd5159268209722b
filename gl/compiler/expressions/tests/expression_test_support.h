// Translates a shader through the front end and the test stage and runs its
// IL on the reference evaluator.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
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
  // Translates `source` in `stage`, runs it on the evaluator with the named
  // inputs set (and whatever `prepare` sets) and answers what `result`
  // holds; `text` gets the IL. A failure is reported and answers zeros.
  IlEvaluator::Value EvaluateResult(TranslateStage& stage, const std::string& source,
                                    const std::map<std::string, IlEvaluator::Value>& inputs, std::string* text,
                                    const std::function<void(IlEvaluator&)>& prepare = nullptr) {
    if (Translate(stage, source) != 1) {
      ADD_FAILURE() << stage.messages.InfoLog() << source;
      return {};
    }
    EXPECT_TRUE(stage.operandStack.empty());
    const std::string il = Text(stage);
    if (text != nullptr) *text = il;
    IlEvaluator eval;
    for (const auto& [name, value] : inputs) {
      const auto input = stage.symbolTables.inputSymbols.find(name);
      if (input != stage.symbolTables.inputSymbols.end())
        eval.Reg(33, static_cast<uint32_t>(input->second->registerNumber)) = value;
    }
    if (prepare) prepare(eval);
    if (!eval.Run(stage.literals, stage.instructions)) {
      ADD_FAILURE() << eval.error << "\n" << il;
      return {};
    }
    const GLSymbol* result = Find(stage, "result");
    if (result == nullptr) {
      ADD_FAILURE() << "no result\n" << il;
      return {};
    }
    const auto [type, reg] = Target(*result);
    return eval.Reg(type, reg);
  }

  // The register an output or variable's writes go to.
  static std::pair<uint32_t, uint32_t> Target(const GLSymbol& s) {
    if (s.overrideRegister >= 0) return {4, static_cast<uint32_t>(s.overrideRegister)};
    return {static_cast<uint32_t>(s.GetILRegisterType()), static_cast<uint32_t>(s.registerNumber)};
  }
};

}  // namespace orv::SCL::testing
