// Test-only stage: the symbol visit and aggregate visit a stage compiler
// owns, reduced to what the translation tests need. Variables are declared
// on first sight by storage qualifier through the compiler's declaration
// operations; operators and constants go through the compiler's own visits.
// The built-in name map is the tests' own small one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_stage.h"
#include "gl/compiler/variables/interface_registers.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL::testing {

class TranslateStage : public EmitTestCompiler {
 public:
  explicit TranslateStage(int32_t stage) : EmitTestCompiler(stage) {
    if (stage == kStageGeometry || stage == kStageTessEvaluation || stage == kStageTessControl) nextInputRegister = 1;
  }

  ~TranslateStage() override;

  int32_t BuiltInCodeOf(std::string_view name) const override;
  bool BindableLimitExceeded(int32_t counter) const override { return counter / kRegistersPerBuffer > bindableLimit; }

  void AssignInterfaceRegisters(bool side, int32_t mode) override { GLCompiler::AssignInterfaceRegisters(side, mode); }
  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override { return GLCompiler::OnConstantUnion(node); }
  bool OnBinary(bool pre, glsl::TIntermBinary* node) override { return GLCompiler::OnBinary(pre, node); }

  bool OnSymbol(glsl::TIntermSymbol* node) override;
  bool OnAggregate(bool, glsl::TIntermAggregate* node) override;
  bool OnUnary(bool pre, glsl::TIntermUnary* node) override;

  // The declaration, literal and instruction words as one program.
  std::vector<uint32_t> Program() const {
    std::vector<uint32_t> body = declarationTokens;
    body.insert(body.end(), literals.begin(), literals.end());
    body.insert(body.end(), instructions.begin(), instructions.end());
    std::vector<uint32_t> words = {0, Stage() == kStageFragment ? 0x10200u : 0x200u};
    words.insert(words.end(), body.begin(), body.end());
    words.push_back(40);
    return words;
  }

  int32_t bindableLimit = 14;

 private:
  GLSymbol* Declare(glsl::TIntermSymbol* node);

  // The storage qualifier of a vertex shader's "in" variables.
  static constexpr int32_t kQualVertexIn = 59;

  static bool HasArrayMember(const glsl::TTypeList& fields) {
    for (const glsl::TTypeLine& line : fields) {
      if (line.type == nullptr) continue;
      if (line.type->IsArray()) return true;
      if (line.type->StructFields() != nullptr && HasArrayMember(*line.type->StructFields())) return true;
    }
    return false;
  }
};

}  // namespace orv::SCL::testing
