// User functions as IL subroutines: a definition's body goes between func
// and endfunc (endmain for main) in its own record; a call copies the
// arguments into the callee's parameters, calls it by id, copies out and
// inout parameters back and moves the return temporary into a fresh one.
// Every argument is translated once: out and inout copies go back through
// the argument's own operand (temporaries are never reused, so its index
// registers still hold), so f(a[i++]) increments once.
#include <string>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_analyzer.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/member_info.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

constexpr uint32_t kMainId = 0xFFFFFFFFu;
constexpr uint32_t kCallIdMask = 0xFFFFu;
constexpr const char* kMainName = "main(";

bool IsSamplerShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= kShapeLastSampler; }
bool IsImageShape(int32_t shape) { return shape >= kShapeFirstImage && shape <= kShapeLastImage; }

// The conversion of a value of kind `from` into a place of kind `to`; mov
// when the kinds agree or no conversion applies.
uint32_t CopyOpcode(int32_t from, int32_t to) {
  if (to == glsl::kTypeFloat && from == glsl::kTypeInt) return IlOp("itof");
  if (to == glsl::kTypeFloat && from == glsl::kTypeUInt) return IlOp("utof");
  if (to == glsl::kTypeInt && from == glsl::kTypeFloat) return IlOp("ftoi");
  if (to == glsl::kTypeUInt && from == glsl::kTypeFloat) return IlOp("ftou");
  return IlOp("mov");
}

}  // namespace

GLFunction* GLCompiler::FindFunctionRecord(std::string_view name) {
  for (GLFunction* f : functions) {
    const FunctionView view = ViewFunction(f);
    if (view.name != nullptr && *view.name == name) return f;
  }
  return nullptr;
}

void GLCompiler::TranslateFunctionDefinition(glsl::TIntermAggregate* node) {
  if (node == nullptr || !compileOk) return;
  const std::string name(node->GetName());
  GLFunction* record = FindFunctionRecord(name);
  if (record == nullptr) record = AddFunctionRecord(name);
  const FunctionView view = ViewFunction(record);
  std::vector<uint32_t>* body = FunctionTokens(record, FunctionStream::kInstructions);
  if (record == nullptr || !view.Valid() || body == nullptr) {
    ReportError("internal error: no function record for '" + name + "'\n");
    return;
  }
  *view.name = name;
  *view.returnKind = node->GetBasicType();
  const bool isMain = name == kMainName;
  if (!isMain) {
    glsl::TMessageSink sink;
    GLAnalyzer analyzer(Stage(), &sink);
    analyzer.Visit(node, true);
    if (analyzer.usesTexture != 0) view.links->usesTextures = 1;
    if (*view.id == -1) *view.id = nextFunctionId++;
  }
  // An implementation of subroutine types that does not match one of them
  // writes nothing.
  if (!node->MemberNames().empty() && !RegisterSubroutineImplementation(node, record)) return;

  glsl::TIntermAggregate* const outerDefinition = currentDefinition_;
  currentFunction = record;
  currentDefinition_ = node;
  body->push_back(IlOp("func"));
  body->push_back(isMain ? kMainId : static_cast<uint32_t>(*view.id));
  for (glsl::TIntermNode* child : node->GetSequence()) {
    const size_t depth = operandStack.size();
    TraverseChild(child);
    PopOperandsTo(depth);
  }
  body->push_back(isMain ? IlOp("endmain") : IlOp("endfunc"));
  currentDefinition_ = outerDefinition;
  currentFunction = globalFunction;
  loopStack.clear();
}

GLSymbol* GLCompiler::ReturnTemporary(const glsl::TIntermTyped* value) {
  const FunctionView view = ViewFunction(currentFunction);
  if (!view.Valid()) {
    if (compileOk) ReportError("internal error: a return outside a function record\n");
    return nullptr;
  }
  // Every implementation of a subroutine type writes the type's temporary,
  // also one whose prototype made a temporary of its own.
  SubroutineType* subroutine = CurrentSubroutineType();
  if (subroutine != nullptr && subroutine->returnSymbol != nullptr) {
    *view.returnSymbol = subroutine->returnSymbol;
    return *view.returnSymbol;
  }
  if (*view.returnSymbol != nullptr) {
    if (subroutine != nullptr) subroutine->returnSymbol = *view.returnSymbol;
    return *view.returnSymbol;
  }
  // The function's own return type, not the returned value's symbol (a
  // float function returning v.x must not get a vec4).
  SCLTypeDesc desc;
  const glsl::TIntermTyped* typed = currentDefinition_ != nullptr ? currentDefinition_ : value;
  if (!DescribeNode(desc, typed)) return nullptr;
  *view.returnSymbol = NewTempSymbol(desc);
  (*view.returnSymbol)->roundScratch = 0;  // kept by the function
  if (subroutine != nullptr) subroutine->returnSymbol = *view.returnSymbol;
  return *view.returnSymbol;
}

void GLCompiler::BindSamplerArgument(GLSymbol* symbol, uint32_t indexWord) {
  BindOpaqueArgument(symbol, indexWord, false);
}

void GLCompiler::BindImageArgument(GLSymbol* symbol, uint32_t indexWord) { BindOpaqueArgument(symbol, indexWord, true); }

void GLCompiler::BindOpaqueArgument(GLSymbol* symbol, uint32_t indexWord, bool image) {
  const FunctionView view = ViewFunction(currentFunction);
  if (symbol == nullptr || !view.Valid()) return;
  auto& args = image ? view.links->imageArgs : view.links->samplerArgs;
  auto& words = image ? view.links->imageArgWords : view.links->samplerArgWords;
  if (symbol->IsArray()) {
    for (int32_t k = 0; k < symbol->typeDesc.arraySize; ++k) {
      GLSymbol* element = symbol->MakeElementOperand(k).symbol;
      if (element == nullptr) continue;
      AdoptSymbol(element);
      args.push_back(element);
      words.push_back(indexWord);
      symbol->MarkElementUsed(k);
    }
  } else {
    args.push_back(symbol);
    words.push_back(indexWord);
  }
  MarkSymbolActive(symbol, true);
}

void GLCompiler::BindOpaqueStructMembers(const glsl::TTypeList& members, GLSymbol* argument, uint32_t indexWord,
                                         SubroutineType* subroutine, int32_t position) {
  std::vector<GLSymbol*> elements;
  if (argument->IsArray()) {
    for (int32_t k = 0; k < argument->typeDesc.arraySize; ++k)
      if (GLSymbol* e = argument->MakeElementOperand(k).symbol) {
        AdoptSymbol(e);
        elements.push_back(e);
      }
  } else {
    elements.push_back(argument);
  }
  const int32_t arraySize = argument->IsArray() ? argument->typeDesc.arraySize : 1;
  for (size_t e = 0; e < elements.size(); ++e) {
    GLSymbol* element = elements[e];
    // Members not declared with the uniform (a structure value) get their
    // numbers now; the known ones keep theirs.
    RegisterStructOpaqueMembers(members, element, 1);
    for (const glsl::TTypeLine& line : members) {
      const glsl::TType* field = line.type;
      if (field == nullptr) continue;
      const std::string name = element->name + "." + std::string(field->GetFieldName());
      if (field->GetBasicType() == glsl::kTypeStruct && field->StructFields() != nullptr) {
        GLSymbol* member = NewGLSymbol(field->IsArray(), true);
        if (member == nullptr) return;
        member->name = name;
        member->kind = element->kind;
        DescribeType(member->typeDesc, *field);
        AdoptSymbol(member);
        BindOpaqueStructMembers(*field->StructFields(), member, indexWord, subroutine, position);
        continue;
      }
      const auto sampler = symbolTables.samplerSymbols.find(name);
      if (sampler != symbolTables.samplerSymbols.end() && sampler->second != nullptr) {
        if (subroutine == nullptr) {
          BindSamplerArgument(sampler->second, indexWord);
          continue;
        }
        // Through a subroutine the member travels as a value into the
        // type's parameter-side symbol of that member.
        std::string suffix(field->GetFieldName());
        if (arraySize > 1) suffix = "[" + std::to_string(e) + "]." + suffix;
        GLSymbol* slot = FindMemberParameter(suffix, position, *subroutine);
        if (slot == nullptr) {
          ReportError("'" + name + "': no subroutine parameter holds this sampler\n");
          return;
        }
        PassSamplerToSubroutine(WholeOperand(sampler->second), WholeOperand(slot), *subroutine);
        continue;
      }
      const auto image = symbolTables.imageSymbols.find(name);
      if (image != symbolTables.imageSymbols.end() && image->second != nullptr) BindImageArgument(image->second, indexWord);
    }
  }
}

void GLCompiler::TranslateFunctionCall(glsl::TIntermAggregate* node) {
  if (node == nullptr || !compileOk) return;
  const std::string name(node->GetName());
  GLFunction* callee = FindFunctionRecord(name);
  const FunctionView calleeView = ViewFunction(callee);
  const FunctionView callerView = ViewFunction(currentFunction);
  if (callee == nullptr || !calleeView.Valid() || !callerView.Valid()) {
    ReportError("'" + name + "': a call of a function without a record\n");
    return;
  }
  auto& arguments = node->GetSequence();
  const std::vector<GLSymbol*>& parameters = *calleeView.parameters;
  if (parameters.size() != arguments.size()) {
    ReportError("'" + name + "': the call's arguments do not match the function's parameters\n");
    return;
  }

  // Every argument once, in order.
  std::vector<GLOperand> values;
  values.reserve(arguments.size());
  for (glsl::TIntermNode* argument : arguments) {
    const size_t depth = operandStack.size();
    TraverseChild(argument);
    if (!compileOk) return;
    if (operandStack.size() <= depth) {
      ReportError("'" + name + "': an argument without a value\n");
      return;
    }
    values.push_back(PopOperand());
    PopOperandsTo(depth);
  }

  auto& qualifiers = node->QualifierList();
  auto qualifierOf = [&](size_t i) { return i < qualifiers.size() ? qualifiers[i] : int32_t{glsl::kQualIn}; };
  auto copy = [&](const GLOperand& source, const GLOperand& destination) {
    if (source.symbol == nullptr || destination.symbol == nullptr) return;
    const uint32_t opcode = CopyOpcode(source.symbol->typeDesc.basicKind, destination.symbol->typeDesc.basicKind);
    PushOperand(source);
    PushOperand(destination);
    if (opcode == IlOp("mov")) {
      EmitStackOp(opcode, 2);
    } else {
      EmitConversionFromStack(opcode);
    }
    PopOperand();
  };

  for (size_t i = 0; i < values.size() && compileOk; ++i) {
    const GLOperand& value = values[i];
    GLSymbol* s = value.symbol;
    GLSymbol* p = parameters[i];
    if (s == nullptr || p == nullptr) {
      ReportError("'" + name + "': an argument that cannot be passed\n");
      return;
    }
    // The registers the call reads count as used in the variable holding
    // them (a member of a structure, a uniform structure as a whole), and
    // the callee reads every element of an array passed whole.
    const int32_t registers = static_cast<int32_t>(std::min<int64_t>(
        int64_t{s->typeDesc.RegisterCount()} * std::max(s->typeDesc.arraySize, 1), kMaxRegisterNumber));
    if (s->IsArray()) {
      for (int32_t k = 0; k < s->typeDesc.arraySize; ++k) s->MarkElementUsed(k);
      s->RecordElementExtent(FunctionKey(callee), std::max(s->typeDesc.arraySize, 1));
      if (s->parent != nullptr) MarkMemberRegistersActive(s, 0, registers);
    }
    if (IsSamplerShape(s->typeDesc.shape)) {
      BindSamplerArgument(s, static_cast<uint32_t>(value.indexReg));
      continue;
    }
    if (IsImageShape(s->typeDesc.shape)) {
      BindImageArgument(s, static_cast<uint32_t>(value.indexReg));
      continue;
    }
    if (s->typeDesc.basicKind == glsl::kTypeStruct && s->typeDesc.members != nullptr) {
      uint32_t indexWord = static_cast<uint32_t>(value.indexReg);
      if (value.indexReg > 0 && s->kind == kSymFloatConstant) {
        // The constant file's offsets are floats; a sampler index is an int.
        GLOperand offset = WholeOperand(NewTempAtRegister(kShapeVec2, value.indexReg));
        GLOperand converted = WholeOperand(NewTempOfKind(kShapeVec2, glsl::kTypeInt));
        EmitOperation(IlOp("ftoi"), converted, {offset});
        indexWord = converted.symbol != nullptr ? static_cast<uint32_t>(converted.symbol->registerNumber) : 0;
      }
      BindOpaqueStructMembers(*s->typeDesc.members, s, indexWord);
      if (s->kind == kSymFloatConstant || s->kind == kSymConstantBuffer || s->kind == kSymUniformBlock)
        MarkMemberRegistersActive(s, 0, registers);
    }
    if (qualifierOf(i) != glsl::kQualOut) copy(value, WholeOperand(p));
  }
  if (!compileOk) return;

  if (*calleeView.id == -1) *calleeView.id = nextFunctionId++;
  EmitControlWord(IlOp("call"));
  EmitControlWord(static_cast<uint32_t>(*calleeView.id) & kCallIdMask);
  callerView.links->callees.push_back({name, 0});

  for (size_t i = 0; i < values.size() && compileOk; ++i) {
    const int32_t q = qualifierOf(i);
    if (q != glsl::kQualOut && q != glsl::kQualInOut) continue;
    copy(WholeOperand(parameters[i]), values[i]);
  }

  if (node->GetBasicType() == glsl::kTypeVoid || !compileOk) return;
  GLSymbol* returned = *calleeView.returnSymbol;
  if (returned == nullptr) {
    // Made here when the call comes before any return of the callee; its
    // returns then write the same temporary.
    SCLTypeDesc desc;
    if (!DescribeNode(desc, node)) return;
    returned = NewTempSymbol(desc);
    returned->roundScratch = 0;  // kept by the callee
    *calleeView.returnSymbol = returned;
  }
  PushOperand(WholeOperand(returned));
  PushOperand(NewResultTemp(node));
  EmitStackOp(IlOp("mov"), 2);
}

}  // namespace orv::SCL
