// Function prototypes and the parameter sequence of a definition: one
// function record per name, its return temporary and its parameters.
#include <algorithm>
#include <memory>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {

void GLStageCompiler::DeclareFunctionPrototype(glsl::TIntermAggregate& node) {
  declaringPrototype = 1;
  const std::string name(node.GetName());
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
  ownedFunctions_.push_back(std::move(record));
  currentFunction = function;
  function->name = name;
  function->returnKind = node.GetBasicType();
  if (function->returnKind != glsl::kTypeVoid) {
    SCLTypeDesc desc;
    if (DescribeNode(desc, &node)) function->returnSymbol = NewTempSymbol(desc);
  }
  functions.push_back(function);

  for (glsl::TIntermNode* parameter : node.GetSequence()) {
    if (!compileOk) break;
    const size_t depth = operandStack.size();
    currentCallNode = parameter;
    TraverseChild(parameter);
    // A call before the definition copies into these.
    if (operandStack.size() > depth && operandStack.back().symbol != nullptr)
      function->parameters.push_back(operandStack.back().symbol);
    PopOperandsTo(depth);
  }

  if (node.SubroutineTypeDecl()) {
    const size_t open = name.find('(');
    SubroutineFunctionRecord subroutine;
    subroutine.name = name.substr(0, open);
    subroutine.signature = open == std::string::npos ? std::string() : name.substr(open);
    subroutineRecords.push_back(std::move(subroutine));
  }
  currentFunction = MainFunction();
  declaringPrototype = 0;
}

void GLStageCompiler::EmitParameterSequence(glsl::TIntermAggregate& node) {
  GLFunction* function = currentFunction;
  const bool firstDefinition = function == nullptr || function->parameters.empty();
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
    TraverseChild(parameter);
    if (firstDefinition && function != nullptr && operandStack.size() > depth && operandStack.back().symbol != nullptr)
      function->parameters.push_back(operandStack.back().symbol);
    PopOperandsTo(depth);
    ++position;
  }
}

}  // namespace orv::SCL
