// Compiled once for every test, fuzz target and benchmark that uses the
// test stage compilers: their virtual functions and tables live here
// instead of in each file that includes the header.
#include "gl/compiler/tests/translate_stage.h"

namespace orv::SCL::testing {

// Gives the test compilers their token streams and declares symbols straight from a GLSL tree.
// OnSymbol looks up the node's id, calls Declare the first time it is seen and pushes an operand
// for the whole symbol. Declare describes the type, then lets the qualifier decide the symbol's
// kind and registers. Emitted words go to two plain vectors that stand for the current function
// alone. On destruction the functions are dropped first and currentFunction is cleared after them.
EmitTestCompiler::~EmitTestCompiler() {
  functions.clear();
  currentFunction = nullptr;
}

// A function other than the current one has no stream and gets null, as does a null function. Each
// kind of stream except kInstructions lands in the literals.
std::vector<uint32_t>* EmitTestCompiler::FunctionTokens(GLFunction* f, FunctionStream which) {
  if (f == nullptr || f != currentFunction) return nullptr;
  return which == FunctionStream::kInstructions ? &instructions : &literals;
}

void EmitTestCompiler::ResetFunctionRecord(GLFunction*) { ++recordResets; }

TranslateStage::~TranslateStage() = default;

// Codes depend on the stage: gl_TexCoord is 23 in the vertex table and 85 in the fragment one.
// Stages other than fragment use the vertex table, and an unlisted name gives 0. The transparent
// comparator lets a string_view be looked up without building a string.
int32_t TranslateStage::BuiltInCodeOf(std::string_view name) const {
  static const std::map<std::string, int32_t, std::less<>> vertex = {
      {"gl_Vertex", 4}, {"gl_Position", 16}, {"gl_PointSize", 17}, {"gl_TexCoord", 23}, {"gl_ClipDistance", 25},
      {"gl_FrontColor", 19}};
  static const std::map<std::string, int32_t, std::less<>> fragment = {
      {"gl_FragCoord", 74}, {"gl_TexCoord", 85}, {"gl_ClipDistance", 86}, {"gl_FragColor", 87}, {"gl_Color", 82}};
  const auto& map = Stage() == kStageFragment ? fragment : vertex;
  const auto it = map.find(name);
  return it == map.end() ? 0 : it->second;
}

bool TranslateStage::OnSymbol(glsl::TIntermSymbol* node) {
  GLSymbol* symbol = nullptr;
  // Symbols are cached by node id, so later uses of a variable share one symbol and do not
  // allocate registers or declare it again.
  const auto known = symbolsById.find(node->GetId());
  if (known != symbolsById.end()) {
    symbol = known->second;
  } else {
    symbol = Declare(node);
    if (symbol == nullptr) {
      // An empty operand is pushed even on failure, because the parent expects one from each
      // symbol. Nothing is cached, so the next use tries to declare again.
      PushOperand(GLOperand{});
      return false;
    }
    symbolsById[node->GetId()] = symbol;
  }
  PushOperand(WholeOperand(symbol));
  return false;
}

bool TranslateStage::OnAggregate(bool, glsl::TIntermAggregate* node) {
  const int32_t op = node->GetOp();
  if (op == glsl::EOpFunction || op == glsl::EOpFunctionParameters) {
    const size_t depth = operandStack.size();
    // The stack is cut back after each child and not just at the end, so no statement sees
    // operands left by the one before.
    for (glsl::TIntermNode* child : node->GetSequence()) {
      TraverseChild(child);
      PopOperandsTo(depth);
    }
    return false;
  }
  if (EmitAggregateOperator(node)) return false;
  // Reports only while the compile is still good, so an operator that has already failed with its
  // own error does not add a second one.
  if (compileOk) Report(kDiagUnexpectedOperator);
  return false;
}

bool TranslateStage::OnUnary(bool pre, glsl::TIntermUnary* node) {
  // Interface declarations declare their variable and leave nothing.
  if (node->GetOp() == glsl::EOpInput_dcl || node->GetOp() == glsl::EOpOutput_dcl) {
    const size_t depth = operandStack.size();
    // The operand is visited only so that OnSymbol declares the variable; the operand it pushes is
    // dropped right after.
    TraverseChild(node->GetOperand());
    PopOperandsTo(depth);
    return false;
  }
  return GLCompiler::OnUnary(pre, node);
}

// Builds the symbol for a variable on its first use, or returns null if none can be made. Type,
// name and built-in code are set before the switch, because the register allocation in its cases
// works from them.
GLSymbol* TranslateStage::Declare(glsl::TIntermSymbol* node) {
  const glsl::TType& type = *node->GetTypePointer();
  const bool isStruct = type.StructFields() != nullptr || type.BlockFields() != nullptr;
  GLSymbol* symbol = NewGLSymbol(type.IsArray(), isStruct);
  if (symbol == nullptr) return nullptr;
  AdoptSymbol(symbol);
  symbol->name = std::string(node->GetName());
  DescribeType(symbol->typeDesc, type);
  symbol->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(type));
  // -1 means no register yet; the cases below replace it where they allocate one. An output block
  // keeps it.
  symbol->registerNumber = -1;
  symbol->inputLocation = type.Location() >= 0 ? type.Location() : -1;
  symbol->semanticCode = BuiltInCodeOf(symbol->name);
  if (isStruct) {
    // The element list starts empty, and nothing in this method adds to it.
    auto elements = SharedRef<RefCountedVecShStructElementInfo>::Make();
    const glsl::TTypeList* fields = type.StructFields() != nullptr ? type.StructFields() : type.BlockFields();
    symbol->hasArrayMember = HasArrayMember(*fields) ? 1 : 0;
    symbol->SetStructElementInfo(elements);
  }
  const int32_t q = type.GetQualifier();
  const int32_t interpolation = GetInterpolationMode(q, type.Interpolation(), &symbol->defaultInterpolation);
  const bool varyingIn = q == glsl::kQualFragCoord || glsl::IsShaderInputQualifier(q);
  // Varying inputs are folded into one case. Without this gl_FragCoord, which has no case of its
  // own, would reach the default and be declared as a stage output.
  switch (varyingIn ? static_cast<int32_t>(glsl::kQualInput) : q) {
    case glsl::kQualTemporary:
    case glsl::kQualGlobal:
    case glsl::kQualConst:
      // The flag covers arrays and also structures that hold an array in some member.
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
      // A vertex stage reads plain inputs; the other stages use the separate kind kSymInputAlt3
      // for what they receive.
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
      // Outputs take consecutive registers in the order of their first use. The counter moves by
      // the full size, so a vec4 array of 2 moves it by 2.
      nextOutputRegister += symbol->typeDesc.RegisterCount() * symbol->typeDesc.arraySize;
      DeclareInterfaceSymbol(symbolTables.outputSymbols, symbol, node);
      break;
    default:
      // Varying outputs, gl_Position and the other pre-fragment outputs;
      // an output block's members take registers when selected.
      symbol->kind = kSymStageOutput;
      // The block is entered in the output table, but the output counter does not move.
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

}  // namespace orv::SCL::testing
