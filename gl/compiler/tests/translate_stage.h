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

  int32_t BuiltInCodeOf(std::string_view name) const override {
    static const std::map<std::string, int32_t, std::less<>> vertex = {
        {"gl_Vertex", 4}, {"gl_Position", 16}, {"gl_PointSize", 17}, {"gl_TexCoord", 23}, {"gl_ClipDistance", 25},
        {"gl_FrontColor", 19}};
    static const std::map<std::string, int32_t, std::less<>> fragment = {
        {"gl_FragCoord", 74}, {"gl_TexCoord", 85}, {"gl_ClipDistance", 86}, {"gl_FragColor", 87}, {"gl_Color", 82}};
    const auto& map = Stage() == kStageFragment ? fragment : vertex;
    const auto it = map.find(name);
    return it == map.end() ? 0 : it->second;
  }
  bool BindableLimitExceeded(int32_t counter) const override { return counter / kRegistersPerBuffer > bindableLimit; }

  void AssignInterfaceRegisters(bool side, int32_t mode) override { GLCompiler::AssignInterfaceRegisters(side, mode); }
  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override { return GLCompiler::OnConstantUnion(node); }
  bool OnBinary(bool pre, glsl::TIntermBinary* node) override { return GLCompiler::OnBinary(pre, node); }

  bool OnSymbol(glsl::TIntermSymbol* node) override {
    GLSymbol* symbol = nullptr;
    const auto known = symbolsById.find(node->GetId());
    if (known != symbolsById.end()) {
      symbol = known->second;
    } else {
      symbol = Declare(node);
      if (symbol == nullptr) {
        PushOperand(GLOperand{});
        return false;
      }
      symbolsById[node->GetId()] = symbol;
    }
    PushOperand(WholeOperand(symbol));
    return false;
  }

  bool OnAggregate(bool, glsl::TIntermAggregate* node) override {
    const int32_t op = node->GetOp();
    if (op == glsl::EOpFunction || op == glsl::EOpFunctionParameters) {
      const size_t depth = operandStack.size();
      for (glsl::TIntermNode* child : node->GetSequence()) {
        TraverseChild(child);
        PopOperandsTo(depth);
      }
      return false;
    }
    if (EmitAggregateOperator(node)) return false;
    if (compileOk) Report(kDiagUnexpectedOperator);
    return false;
  }

  bool OnUnary(bool pre, glsl::TIntermUnary* node) override {
    // Interface declarations declare their variable and leave nothing.
    if (node->GetOp() == glsl::EOpInput_dcl || node->GetOp() == glsl::EOpOutput_dcl) {
      const size_t depth = operandStack.size();
      TraverseChild(node->GetOperand());
      PopOperandsTo(depth);
      return false;
    }
    return GLCompiler::OnUnary(pre, node);
  }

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
  GLSymbol* Declare(glsl::TIntermSymbol* node) {
    const glsl::TType& type = *node->GetTypePointer();
    const bool isStruct = type.StructFields() != nullptr || type.BlockFields() != nullptr;
    GLSymbol* symbol = NewGLSymbol(type.IsArray(), isStruct);
    if (symbol == nullptr) return nullptr;
    AdoptSymbol(symbol);
    symbol->name = std::string(node->GetName());
    DescribeType(symbol->typeDesc, type);
    symbol->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(type));
    symbol->registerNumber = -1;
    symbol->inputLocation = type.Location() >= 0 ? type.Location() : -1;
    symbol->semanticCode = BuiltInCodeOf(symbol->name);
    if (isStruct) {
      auto elements = SharedRef<RefCountedVecShStructElementInfo>::Make();
      const glsl::TTypeList* fields = type.StructFields() != nullptr ? type.StructFields() : type.BlockFields();
      symbol->hasArrayMember = HasArrayMember(*fields) ? 1 : 0;
      symbol->SetStructElementInfo(elements);
    }
    const int32_t q = type.GetQualifier();
    const int32_t interpolation = GetInterpolationMode(q, type.Interpolation(), &symbol->defaultInterpolation);
    const bool varyingIn = q == glsl::kQualFragCoord || glsl::IsShaderInputQualifier(q);
    switch (varyingIn ? static_cast<int32_t>(glsl::kQualInput) : q) {
      case glsl::kQualTemporary:
      case glsl::kQualGlobal:
      case glsl::kQualConst:
        AssignSymbolRegisters(symbol, type.IsArray() || symbol->hasArrayMember != 0);
        break;
      case glsl::kQualUniform:
        DeclareUniform(symbol, node);
        break;
      case glsl::kQualBindableUniform:
        DeclareBindableUniform(symbol, node);
        break;
      case glsl::kQualIn:
      case glsl::kQualOut:
      case glsl::kQualInOut:
      case glsl::kQualConstIn:
        DeclareParameter(symbol, node, q);
        break;
      case glsl::kQualAttribute:
      case kQualVertexIn:
        symbol->kind = kSymInput;
        symbol->registerNumber = AllocateInputRegisters(*symbol, type, false);
        DeclareInterfaceSymbol(symbolTables.inputSymbols, symbol, node);
        break;
      case glsl::kQualInput:
        symbol->kind = Stage() == kStageVertex ? kSymInput : kSymInputAlt3;
        symbol->interpolationMode = interpolation;
        symbol->registerNumber = AllocateInputRegisters(*symbol, type, false);
        if (symbol->IsArray())
          for (int32_t k = 0; k < symbol->typeDesc.arraySize; ++k) symbol->MarkElementUsed(k);
        DeclareInterfaceSymbol(symbolTables.inputSymbols, symbol, node);
        break;
      case glsl::kQualFragColor:
      case glsl::kQualFragData:
      case glsl::kQualFragmentOut:
        symbol->kind = kSymOutput;
        symbol->registerNumber = nextOutputRegister;
        nextOutputRegister += symbol->typeDesc.RegisterCount() * symbol->typeDesc.arraySize;
        DeclareInterfaceSymbol(symbolTables.outputSymbols, symbol, node);
        break;
      default:
        // Varying outputs, gl_Position and the other pre-fragment outputs;
        // an output block's members take registers when selected.
        symbol->kind = kSymStageOutput;
        if (type.GetBasicType() == glsl::kTypeInterfaceBlock) {
          DeclareInterfaceSymbol(symbolTables.outputSymbols, symbol, node);
          break;
        }
        symbol->registerNumber = nextOutputRegister;
        nextOutputRegister += symbol->typeDesc.RegisterCount() * symbol->typeDesc.arraySize;
        DeclareInterfaceSymbol(symbolTables.outputSymbols, symbol, node);
        break;
    }
    return symbol;
  }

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
