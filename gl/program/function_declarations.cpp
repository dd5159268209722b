// Function prototypes and the parameter sequence of a definition: one
// function record per name, its return temporary and its parameters.
#include <algorithm>
#include <memory>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {

// Makes the record that calls and the later definition share. The parameters are traversed now, so
// that their symbols exist before any body does. Each return clears declaringPrototype, which is 1
// only while this method works.
void GLStageCompiler::DeclareFunctionPrototype(glsl::TIntermAggregate& node) {
  declaringPrototype = 1;
  const std::string name(node.GetName());
  // The whole name is compared, including anything from '(' on, so overloads with different
  // signatures get separate records while a repeated prototype adds nothing.
  const bool known = std::any_of(functions.begin(), functions.end(),
                                 [&](const GLFunction* f) { return f != nullptr && f->name == name; });
  if (known) {
    declaringPrototype = 0;
    return;
  }
  std::unique_ptr<GLFunction> record(NewFunction());
  if (record == nullptr) {
    declaringPrototype = 0;
    ReportError("not enough memory for a function record\n");
    return;
  }
  GLFunction* function = record.get();
  // ownedFunctions_ keeps the record alive; functions and currentFunction only point to it.
  ownedFunctions_.push_back(std::move(record));
  currentFunction = function;
  function->name = name;
  function->returnKind = node.GetBasicType();
  if (function->returnKind != glsl::kTypeVoid) {
    SCLTypeDesc desc;
    // If the type can't be described, returnSymbol stays null although returnKind is not void.
    if (DescribeNode(desc, &node)) {
      function->returnSymbol = NewTempSymbol(desc);
      function->returnSymbol->roundScratch = 0;  // kept by the function
    }
  }
  // Listed before the parameters are traversed, so a compile that fails among them leaves the
  // record in place with a shorter parameter list.
  functions.push_back(function);

  for (glsl::TIntermNode* parameter : node.GetSequence()) {
    if (!compileOk) break;
    // The depth marks where this parameter's operands begin: a stack no deeper afterwards means it
    // pushed nothing, and popping back to it leaves earlier operands alone.
    const size_t depth = operandStack.size();
    currentCallNode = parameter;
    TraverseChild(parameter);
    // A call before the definition copies into these.
    if (operandStack.size() > depth && operandStack.back().symbol != nullptr)
      function->parameters.push_back(operandStack.back().symbol);
    PopOperandsTo(depth);
  }

  if (node.SubroutineTypeDecl()) {
    // Splits the name at '(': "shade(f1;" gives the type name "shade" and the signature "(f1;".
    // Without a '(' the whole string is the name and the signature is empty.
    const size_t open = name.find('(');
    auto type = std::make_unique<SubroutineType>();
    type->name = name.substr(0, open);
    type->signature = open == std::string::npos ? std::string() : name.substr(open);
    type->qualifiers.assign(node.QualifierList().begin(), node.QualifierList().end());
    symbolTables.subroutineRecord.AddSubroutineType(std::move(type));
  }
  currentFunction = MainFunction();
  declaringPrototype = 0;
}

// Walks a definition's parameters in order. The first definition records the symbols its traversal
// yields; after a prototype the recorded symbols are bound to the definition's ids instead, so
// callers and body use the same ones.
void GLStageCompiler::EmitParameterSequence(glsl::TIntermAggregate& node) {
  GLFunction* function = currentFunction;
  // Decided once before the loop, because the loop itself appends to the list and the second
  // parameter would otherwise look like a later definition.
  const bool firstDefinition = function == nullptr || function->parameters.empty();
  // An implementation of a subroutine type: the first one fills the type's
  // parameter list, every later one takes the same registers.
  SubroutineType* subroutine = CurrentSubroutineType();
  // Also fixed up front, since ShareSubroutineParameter fills the type's list as the loop runs.
  const bool firstOfType = subroutine != nullptr && subroutine->parameters.empty();
  size_t position = 0;
  for (glsl::TIntermNode* parameter : node.GetSequence()) {
    if (!compileOk) break;
    const size_t depth = operandStack.size();
    if (!firstDefinition) {
      // A later definition names the recorded parameter under its own id.
      glsl::TIntermSymbol* symbolNode = parameter != nullptr ? parameter->AsSymbol() : nullptr;
      if (symbolNode != nullptr && position < function->parameters.size())
        symbolsById[symbolNode->GetId()] = function->parameters[position];
    }
    // Taken before the traversal, so that registers it hands out can be given back when the
    // parameter ends up sharing another one's.
    const int32_t tempsBefore = nextTempRegister;
    TraverseChild(parameter);
    GLSymbol* symbol = operandStack.size() > depth ? operandStack.back().symbol : nullptr;
    if (firstDefinition && function != nullptr && symbol != nullptr) function->parameters.push_back(symbol);
    // After a prototype the recorded parameter is the one the body uses.
    if (!firstDefinition && function != nullptr)
      symbol = position < function->parameters.size() ? function->parameters[position] : nullptr;
    if (subroutine != nullptr && symbol != nullptr)
      ShareSubroutineParameter(*subroutine, firstOfType, position, *symbol, tempsBefore);
    PopOperandsTo(depth);
    ++position;
  }
}

// Gives all implementations of a subroutine type one set of parameter registers, so a caller can
// fill them without knowing which implementation will run. The first call for a position appends
// to the type's list, and later calls copy the listed location into their own symbol.
void GLStageCompiler::ShareSubroutineParameter(SubroutineType& type, bool first, size_t position, GLSymbol& symbol,
                                               int32_t tempsBefore) {
  const int32_t shape = symbol.typeDesc.shape;
  const bool opaque = shape >= kShapeFirstSampler && shape <= kShapeLastImage;
  const glsl::TTypeList* members = symbol.typeDesc.members;
  const bool aggregate = symbol.typeDesc.basicKind == glsl::kTypeStruct && members != nullptr;
  const int32_t arraySize = symbol.IsArray() ? symbol.typeDesc.arraySize : 1;
  if (first) {
    if (opaque) {
      // A sampler travels as its number: the parameter is a temporary.
      type.parameters.push_back(NewTempOfKind(kShapeScalar, glsl::kTypeInt));
      type.parameters.back()->roundScratch = 0;  // kept by the type
      return;
    }
    if (aggregate) DeclareSubroutineUniformNames(type, static_cast<int32_t>(position), arraySize, *members);
    type.parameters.push_back(&symbol);
    return;
  }
  // A position the first implementation didn't list has nothing to share, so the symbol keeps its
  // own registers.
  if (position >= type.parameters.size() || type.parameters[position] == nullptr) return;
  if (aggregate) DeclareSubroutineUniformNames(type, static_cast<int32_t>(position), arraySize, *members);
  // The list holds an integer temporary for an opaque parameter, so its location must not be
  // copied over the sampler or image symbol.
  if (opaque) return;
  const GLSymbol& listed = *type.parameters[position];
  symbol.kind = listed.kind;
  symbol.registerNumber = listed.registerNumber;
  symbol.indexedArray = listed.indexedArray;
  // Gives back the registers the traversal took. If the counter stood at 20, the traversal moved
  // it to 21 and the listed parameter sits in register 12, the symbol now uses 12 and the next
  // temporary is 20 again.
  nextTempRegister = tempsBefore;
}

}  // namespace orv::SCL
