// GLSL subroutines: implementations checked against their subroutine types,
// calls through subroutine uniforms (arguments copied into the type's shared
// parameter temporaries, fcall on the uniform's table index, the shared
// return temporary read back) and samplers passed as run-time values.
#include <algorithm>
#include <string>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/member_info.h"
#include "gl/compiler/variables/value_classes.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// Ties three things together through one SubroutineRecord: the types, the function ids that
// implement them, and the uniforms that select among them. A definition appends its id to each
// type it names, and a call looks the type up and needs at least one id there, so implementations
// have to be registered before a call is translated. Caller and implementations never meet
// directly; they agree on the parameter and return temporaries held by the SubroutineType. Sampler
// arguments travel as register numbers in integer temporaries, and each type records which
// samplers may arrive in which register.
enum : int {
  kDiagUniformBlockForbidden = 5,
  kDiagNoAssociations = 354,
  kDiagSubroutineMismatch = 367,
};

constexpr uint32_t kOpFcall = IlOp("fcall");
constexpr uint32_t kOpMov = IlOp("mov");
constexpr int32_t kFunctionPointer = glsl::kTypeFunctionPointer;
// Operand words of the call: a literal source with its modifier, a
// temporary destination with its modifier.
constexpr uint32_t kLiteralSourceWord = 0x600000u;
constexpr uint32_t kTempWithModifier = 0x440000u;
constexpr uint32_t kIdentitySwizzle = 0x3210u;
constexpr uint32_t kWriteX = 0x55u;
// Exclusive bound: the last register a subroutine uniform can occupy is 8191, because
// DeclareSubroutineUniform compares the register after the uniform's last one with this value.
constexpr int64_t kInterfacePointers = 0x2000;

// Cuts a mangled name at its first parenthesis, so "blend(vf4;" gives "blend". A name without one
// comes back whole, since find then yields npos and substr takes everything.
std::string PlainName(const std::string& name) { return name.substr(0, name.find('(')); }
// The other half of PlainName, with the parenthesis kept: "blend(vf4;" gives "(vf4;".
// Implementations are compared with their type by this text, so the function's own name plays no
// part.
std::string SignatureOf(const std::string& name) {
  const size_t open = name.find('(');
  return open == std::string::npos ? std::string() : name.substr(open);
}

// A sampler member's key among a parameter's members: the element in front
// when the parameter is an array of several.
std::string MemberKey(const std::string& member, int32_t element, int32_t arraySize) {
  // For member "tex", element 1 of 3 gives "[1].tex", while a parameter of one element gives plain
  // "tex". BindOpaqueStructMembers builds its suffix in the same form; if the two differ, the
  // lookup finds no slot and the call is rejected.
  return arraySize > 1 ? "[" + std::to_string(element) + "]." + member : member;
}

}  // namespace

// ---- the record

SubroutineType* SubroutineRecord::AddSubroutineType(std::unique_ptr<SubroutineType> type) {
  // Takes ownership and returns a pointer that stays good while the vector grows, because only the
  // unique_ptr moves and not the type it owns. Null input adds nothing and returns null.
  if (type == nullptr) return nullptr;
  for (const auto& earlier : subroutineTypes)
    if (earlier->name == type->name && earlier->qualifiers == type->qualifiers) {
      // The scan runs from the front and stops at the first match, so repeated declarations point
      // at the earliest one and share its ids and temporaries.
      type->alias = earlier.get();
      break;
    }
  subroutineTypes.push_back(std::move(type));
  return subroutineTypes.back().get();
}

// The first type registered under the name decides, with its alias followed if it has one. Callers
// therefore work on one shared object; null means the name is unknown.
SubroutineType* SubroutineRecord::FindType(std::string_view name) const {
  for (const auto& type : subroutineTypes)
    if (type->name == name) return type->alias != nullptr ? type->alias : type.get();
  return nullptr;
}

SubroutineType* SubroutineRecord::FindTypeOfUniform(size_t j) const {
  if (j >= subroutineUniforms.size() || subroutineUniforms[j] == nullptr) return nullptr;
  return FindType(subroutineUniforms[j]->typeName);
}

// A negative id marks a function without a number yet, so it must not match anything. A function
// that implements several types yields the one registered first.
SubroutineType* SubroutineRecord::TypeOfFunction(int32_t id) const {
  if (id < 0) return nullptr;
  for (const auto& type : subroutineTypes)
    if (std::find(type->functionIds.begin(), type->functionIds.end(), id) != type->functionIds.end())
      return type.get();
  return nullptr;
}

// Returns a copy of the list. An index past the end, an empty slot and an unknown type name give
// an empty list, the same as a type without implementations.
std::vector<int32_t> GetSubroutineFunctionIds(const SubroutineRecord& record, size_t j) {
  const SubroutineType* type = record.FindTypeOfUniform(j);
  return type == nullptr ? std::vector<int32_t>{} : type->functionIds;
}

// Destroys the types, so pointers obtained from FindType or AddSubroutineType must not be used
// afterwards. The uniforms' symbols are only dropped from the list here, not deleted.
void SubroutineRecord::Clear() {
  subroutineFunctionIds.clear();
  subroutineUniforms.clear();
  samplerLiterals.clear();
  subroutineTypes.clear();
}

// ---- the translation

SubroutineType* GLCompiler::FindSubroutineType(std::string_view name) const {
  return symbolTables.subroutineRecord.FindType(name);
}

// Null when the function being translated implements no subroutine type. ReturnTemporary relies on
// this to send the returns of all implementations of a type into one temporary.
SubroutineType* GLCompiler::CurrentSubroutineType() {
  const FunctionView view = ViewFunction(currentFunction);
  if (view.id == nullptr) return nullptr;
  return symbolTables.subroutineRecord.TypeOfFunction(*view.id);
}

// Position is the parameter's index in the call. The first entry for that position settles the
// search, so a suffix missing there gives null without looking further.
GLSymbol* GLCompiler::FindMemberParameter(const std::string& suffix, int32_t position, const SubroutineType& type) const {
  for (const auto& entry : type.memberParameters) {
    if (entry.position != position) continue;
    const auto found = entry.members.find(suffix);
    return found == entry.members.end() ? nullptr : found->second;
  }
  return nullptr;
}

// TranslateFunctionDefinition calls this after numbering the function, because the id is stored
// here by value. It does so before any token is written, so that a false result leaves the body
// empty.
bool GLCompiler::RegisterSubroutineImplementation(glsl::TIntermAggregate* node, GLFunction* record) {
  const FunctionView view = ViewFunction(record);
  if (node == nullptr || view.id == nullptr) return false;
  const std::string name(node->GetName());
  SubroutineRecord& r = symbolTables.subroutineRecord;
  r.subroutineFunctionIds[PlainName(name)] = *view.id;
  const std::string signature = SignatureOf(name);
  const auto& defined = node->QualifierList();
  const std::vector<int32_t> qualifiers(defined.begin(), defined.end());
  for (const glsl::TPoolString* typeName : node->MemberNames()) {
    SubroutineType* type = typeName != nullptr ? FindSubroutineType(typeName->View()) : nullptr;
    // Parameter types are compared through the signature text and in, out and inout through the
    // qualifier lists, which must agree in length and order. Both matter because callers copy
    // arguments according to the qualifiers.
    if (type == nullptr || type->signature != signature || type->qualifiers != qualifiers) {
      Report(kDiagSubroutineMismatch);
      return false;
    }
    type->functionIds.push_back(*view.id);
  }
  return true;
}

// Leaves the uniform's operand on the stack for the caller to pop. It runs for each call as well:
// a later mention makes a new symbol that reuses the register found earlier, and only the first
// mention takes registers and joins subroutineUniforms.
void GLCompiler::DeclareSubroutineUniform(glsl::TIntermAggregate* node) {
  const int32_t mode = Request().constantMode;
  if (mode != 0 && mode != 2) Report(kDiagUniformBlockForbidden);
  const glsl::TType& type = node->GetType();
  const bool array = type.GetBasicType() == kFunctionPointer && type.IsArray();
  GLSymbol* symbol = NewGLSymbol(array, false);
  if (symbol == nullptr) {
    ReportError("not enough memory for a subroutine uniform\n");
    return;
  }
  symbol->name = PlainName(std::string(node->GetName()));
  symbol->typeDesc = SCLTypeDesc{};
  symbol->typeDesc.basicKind = kFunctionPointer;
  symbol->typeDesc.shape = kShapeScalar;
  if (array) symbol->typeDesc.arraySize = std::max(type.ArraySize(0), 1);
  symbol->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(type));
  symbol->typeName = std::string(type.GetStructName());
  symbol->kind = kSymFloatConstant;
  const int32_t found = FindMatchingSymbol(*symbol);
  SubroutineRecord& r = symbolTables.subroutineRecord;
  if (found >= 0) {
    symbol->registerNumber = symbols[static_cast<size_t>(found)]->registerNumber;
  } else {
    // An array takes one register per element: with the next free register at 3, an array of 4
    // gets 3 to 6 and the counter moves to 7. The sum is 64-bit so that a huge array size cannot
    // wrap before the limit is checked.
    const int64_t end = int64_t{nextSubroutineUniformRegister} + std::max(symbol->typeDesc.arraySize, 1);
    if (end > kInterfacePointers) {
      // The function-table declarations name a pointer in 13 bits.
      delete symbol;
      // The name is rebuilt from the node because the symbol that held it has just been deleted;
      // it had not been adopted yet.
      ReportError("'" + PlainName(std::string(node->GetName())) + "': more subroutine uniforms than a program can hold\n");
      return;
    }
    symbol->registerNumber = nextSubroutineUniformRegister;
    nextSubroutineUniformRegister = static_cast<int32_t>(end);
    r.subroutineUniforms.push_back(symbol);
  }
  AdoptSymbol(symbol);
  PushOperand(WholeOperand(symbol));
}

void GLCompiler::EmitSubroutineCall(GLSymbol* uniform) {
  std::vector<uint32_t>* body = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (uniform == nullptr || body == nullptr) {
    if (compileOk) ReportError("internal error: a subroutine call outside a function\n");
    return;
  }
  // The uniform's register sits above the low 16 bits of the opcode word: register 5 adds 0x50000.
  // The mask is wider than the register limit, so it cuts nothing off.
  const uint32_t call = kOpFcall | (static_cast<uint32_t>(uniform->registerNumber) & 0x3FFFu) << 16;
  GLSymbol* zero = NewLiteralSymbol(0, 0, 0, 0);
  if (zero == nullptr) return;
  const uint32_t literal = (static_cast<uint32_t>(zero->registerNumber) & 0xFFFFu) | kLiteralSourceWord;
  if (!uniform->IsArray()) {
    // Forget the move of an earlier array call; otherwise index code that follows could rewrite
    // tokens belonging to that call.
    lastSubroutineIndexMove = {};
    lastCallTokenPosition = body->size();
    body->insert(body->end(), {call, literal, kIdentitySwizzle, 0u});
    return;
  }
  // An element of a uniform array: its index goes through a temporary's x,
  // which a constant index rewrites by replacing the literal read here.
  const int32_t t = AllocateTempRegisters(SCLTypeDesc{});
  if (!compileOk) return;
  const uint32_t temp = static_cast<uint32_t>(t) | kTempWithModifier;
  lastCallTokenPosition = body->size();
  // Both positions are taken before the insert. With 100 tokens in the body, the mov starts at 100
  // and fills five words, so the call word lands at 105. Adding or removing a word in the mov
  // means changing the 5 as well.
  lastSubroutineIndexMove = {body->size(), body->size() + 5, t};
  body->insert(body->end(), {kOpMov, temp, kWriteX, literal, 0u, call, temp, kIdentitySwizzle, 0u});
}

// The callee receives the sampler's register number, not a sampler. All four literal components
// hold it, so the value read does not depend on the swizzle.
void GLCompiler::PassSamplerToSubroutine(const GLOperand& argument, const GLOperand& parameter, SubroutineType& type) {
  GLSymbol* sampler = argument.symbol;
  if (sampler == nullptr || parameter.symbol == nullptr) return;
  const int32_t r = sampler->registerNumber;
  const uint32_t v = static_cast<uint32_t>(r);
  GLSymbol* literal = NewLiteralSymbol(v, v, v, v);
  if (literal == nullptr) return;
  if (!sampler->IsArray() && argument.indexReg > 0) {
    // The run-time index of the element passed.
    SCLTypeDesc cleared;
    cleared.basicKind = glsl::kTypeInt;
    GLSymbol* index = NewTempFromDescAtRegister(cleared, argument.indexReg);
    // The element is found by adding at run time: a sampler at register 4 with an index of 2
    // passes 6.
    EmitOperation(IlOp("iadd"), parameter, {WholeOperand(literal), WholeOperand(index)});
  } else {
    EmitOperation(IlOp("mov"), parameter, {WholeOperand(literal)});
  }
  const int32_t parameterRegister = parameter.symbol->registerNumber;
  if (sampler->IsArray()) {
    for (int32_t k = 0; k < sampler->typeDesc.arraySize; ++k) {
      GLSymbol* element = sampler->MakeElementOperand(k).symbol;
      if (element == nullptr) continue;
      AdoptSymbol(element);
      // Every element is bound to the same parameter register, since the value arriving there may
      // name any of them.
      type.samplerBindings.push_back({element, parameterRegister});
    }
  } else {
    type.samplerBindings.push_back({sampler, parameterRegister});
  }
  if (FindMatchingSymbol(*sampler) >= 0) {
    if (sampler->IsArray())
      for (int32_t k = 0; k < sampler->typeDesc.arraySize; ++k) sampler->MarkElementUsed(k);
    MarkSymbolActive(sampler, true);
  }
  symbolTables.subroutineRecord.samplerLiterals[literal->registerNumber] = r;
}

// Gives each sampler member of a structure parameter an integer temporary to travel in. Repeating
// it for the same position keeps the slots already made and only adds missing keys.
void GLCompiler::DeclareSubroutineUniformNames(SubroutineType& type, int32_t position, int32_t arraySize,
                                               const glsl::TTypeList& members) {
  SubroutineType::MemberParameters* entry = nullptr;
  for (auto& e : type.memberParameters)
    if (e.position == position) entry = &e;
  const bool fresh = entry == nullptr;
  if (fresh) {
    type.memberParameters.push_back({position, {}});
    // Taken after the push_back, which may move the entries and leave older pointers dangling.
    entry = &type.memberParameters.back();
  }
  const int32_t elements = std::max(arraySize, 1);
  for (int32_t c = 0; c < elements; ++c) {
    for (const glsl::TTypeLine& line : members) {
      const glsl::TType* m = line.type;
      if (m == nullptr) continue;
      const int32_t basic = m->GetBasicType();
      if (basic < glsl::kTypeSampler1D || basic > glsl::kTypeSamplerBuffer) continue;
      const std::string key = MemberKey(std::string(m->GetFieldName()), c, arraySize);
      if (entry->members.count(key) != 0) continue;
      GLSymbol* slot = NewTempOfKind(kShapeScalar, glsl::kTypeInt);
      if (slot == nullptr) return;
      entry->members[key] = slot;
      // A second key for the same slot, so that "tex" and "tex[0]" both find it.
      if (fresh && elements == 1) entry->members.emplace(key + "[0]", slot);
    }
  }
}

void GLCompiler::TranslateSubroutineCall(glsl::TIntermAggregate* node) {
  if (node == nullptr || !compileOk) return;
  const std::string name(node->GetName());
  const std::string typeName(node->GetType().GetStructName());
  // Joins the type's name with the call's signature: a call "u(vf4;" through type "T" becomes
  // "T(vf4;". Both the prototype's record and the call graph entry are looked up under this name.
  const std::string typeCall = PlainName(typeName) + SignatureOf(name);
  SubroutineType* type = FindSubroutineType(PlainName(typeName));
  if (type == nullptr || type->functionIds.empty()) {
    Report(kDiagNoAssociations);
    return;
  }
  const FunctionView callerView = ViewFunction(currentFunction);
  if (!callerView.Valid()) {
    ReportError("internal error: a subroutine call outside a function record\n");
    return;
  }
  auto& arguments = node->GetSequence();
  if (type->parameters.size() != arguments.size()) {
    ReportError("'" + typeCall + "': the call's arguments do not match the subroutine type's parameters\n");
    return;
  }

  const size_t depth = operandStack.size();
  DeclareSubroutineUniform(node);
  if (!compileOk || operandStack.size() <= depth) return;
  // Popped before the arguments are translated, so that the stack depth measured for each of them
  // does not include the uniform.
  const GLOperand uniform = PopOperand();

  // Every argument once, in order; out and inout copies go back through the
  // same operands.
  std::vector<GLOperand> values;
  values.reserve(arguments.size());
  for (glsl::TIntermNode* argument : arguments) {
    const size_t before = operandStack.size();
    TraverseChild(argument);
    if (!compileOk) return;
    if (operandStack.size() <= before) {
      ReportError("'" + typeCall + "': an argument without a value\n");
      return;
    }
    values.push_back(PopOperand());
    PopOperandsTo(before);
  }

  auto& qualifiers = node->QualifierList();
  auto qualifierOf = [&](size_t i) { return i < qualifiers.size() ? qualifiers[i] : int32_t{glsl::kQualIn}; };
  for (size_t i = 0; i < values.size() && compileOk; ++i) {
    const GLOperand& value = values[i];
    GLSymbol* s = value.symbol;
    GLSymbol* p = type->parameters[i];
    if (s == nullptr || p == nullptr) {
      ReportError("'" + typeCall + "': an argument that cannot be passed\n");
      return;
    }
    // The registers the call reads count as used in the variable holding
    // them (a member of a structure, a uniform structure as a whole).
    const int32_t registers =
        static_cast<int32_t>(std::min<int64_t>(int64_t{s->typeDesc.RegisterCount()} * std::max(s->typeDesc.arraySize, 1),
                                               kMaxRegisterNumber));
    if (s->IsArray()) {
      for (int32_t k = 0; k < s->typeDesc.arraySize; ++k) s->MarkElementUsed(k);
      if (s->parent != nullptr) MarkMemberRegistersActive(s, 0, registers);
    }
    if (IsSamplerShape(s->typeDesc.shape)) {
      PassSamplerToSubroutine(value, WholeOperand(p), *type);
      continue;
    }
    if (s->typeDesc.basicKind == glsl::kTypeStruct && s->typeDesc.members != nullptr) {
      // A negative index register is raised to 0 first; cast directly to unsigned it would become
      // a huge index word.
      BindOpaqueStructMembers(*s->typeDesc.members, s, static_cast<uint32_t>(std::max(value.indexReg, 0)), type,
                              static_cast<int32_t>(i));
      if (s->kind == kSymFloatConstant || s->kind == kSymConstantBuffer || s->kind == kSymUniformBlock)
        MarkMemberRegistersActive(s, 0, registers);
    }
    // A plain out parameter has no incoming value, so its copy is left out here and made only
    // after the call.
    if (qualifierOf(i) != glsl::kQualOut) EmitOperation(kOpMov, WholeOperand(p), {value});
  }
  if (!compileOk) return;

  EmitSubroutineCall(uniform.symbol);
  callerView.links->callees.push_back({typeCall, 0});

  for (size_t i = 0; i < values.size() && compileOk; ++i) {
    const int32_t q = qualifierOf(i);
    if (q != glsl::kQualOut && q != glsl::kQualInOut) continue;
    EmitOperation(kOpMov, values[i], {WholeOperand(type->parameters[i])});
  }
  if (!compileOk) return;

  // The value: the type's shared return temporary, made here from the call's
  // result type when no implementation has returned a value yet.
  GLSymbol* returned = type->returnSymbol;
  if (returned == nullptr) {
    SCLTypeDesc desc;
    const int32_t basic = node->GetBasicType();
    if (basic == glsl::kTypeVoid) return;
    if (basic == kFunctionPointer) {
      // An element of a uniform array: the result type is the type's own.
      GLFunction* prototype = FindFunctionRecord(typeCall);
      const FunctionView view = ViewFunction(prototype);
      if (view.returnSymbol == nullptr || *view.returnSymbol == nullptr) return;
      desc = (*view.returnSymbol)->typeDesc;
    } else if (!DescribeNode(desc, node)) {
      return;
    }
    returned = NewTempSymbol(desc);
    returned->roundScratch = 0;  // kept by the type
    type->returnSymbol = returned;
  }
  if (returned == nullptr) return;
  // The shared temporary is overwritten by the next call through this type. In u(a) + u(b) the
  // first result would be lost without a copy of its own.
  GLOperand result = WholeOperand(NewTempSymbol(returned->typeDesc));
  EmitOperation(kOpMov, result, {WholeOperand(returned)});
  PushOperand(result);
}

}  // namespace orv::SCL
