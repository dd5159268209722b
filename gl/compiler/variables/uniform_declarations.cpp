// Uniforms, bindable uniforms, array buffers, samplers, images and vertex
// samplers; the merge of a second declaration with the first; built-in and
// internal uniforms declared on an emitter's request.
#include <algorithm>
#include <cstdio>
#include <span>
#include <set>
#include <string_view>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/compiler/variables/member_info.h"
#include "gl/compiler/variables/value_classes.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/symbols.h"

namespace orv::SCL {
namespace {

// Turns uniform declarations into numbered symbols filed in the compiler's symbol tables.
// DeclareUniform branches on shape: vertex samplers, images and samplers draw on their own
// counters and return early, and what remains takes constant registers, with a member record added
// for structures. Images go through MergeSymbolDeclaration, which keeps one symbol per name and
// hands the other to RetireSymbol. GetBuiltinUniformOperand declares a symbol on the first request
// and reuses it afterwards, so its registers are taken once.
constexpr int32_t kDefaultBlockMarker = 0x8000;
// This value includes the 0x8000 bit, so testing that bit alone does not tell the two markers
// apart. Both are combined with the same running counter: register 4 becomes 0x8004 or 0xC004.
constexpr int32_t kInternalMarker = 0xC000;
// The vertex sampler shapes form the closed range 55 to 57; the middle one feeds integer index
// inputs, the other two float ones.
constexpr int32_t kVertexSamplerFirstShape = 55;
constexpr int32_t kVertexSamplerIntShape = 56;
constexpr int32_t kVertexSamplerLastShape = 57;
constexpr uint32_t kGlIntVec4 = 0x8B55;
constexpr uint32_t kGlFloatVec4 = 0x8B52;



// Matches whole names only; the answer serves solely as the last argument of
// BuildMemberUniformInfo.
bool IsStateStructure(std::string_view name) {
  return name == "gl_Point" || name == "gl_LightSource" || name == "gl_Fog" || name == "gl_DepthRange";
}

// Uniform initialisers: the symbol is not const, so ask for its values whatever the qualifier.
std::span<const glsl::TConstValue> NodeValues(const glsl::TIntermSymbol* node) {
  if (node == nullptr) return {};
  const glsl::TConstValue* values = node->ConstArrayAnyQualifier();
  if (values == nullptr) return {};
  const int64_t count = (*node->GetTypePointer()).ComponentCount();
  // The span borrows the node's array and must not outlive it. The clamp keeps a negative count
  // from becoming a huge size_t.
  return {values, static_cast<size_t>(std::max<int64_t>(count, 0))};
}

}  // namespace

// Modes 0 and 2 place plain uniforms in constant buffers; under any other mode they become float
// constants.
bool GLCompiler::UsesConstantBuffers() const {
  return Request().constantMode == 0 || Request().constantMode == 2;
}

// Returns 1 when basic kind, shape and array form agree, else 0. Initialisers are not looked at
// here, so the merge compares them separately.
int32_t GLCompiler::LinkStageVariables(const GLSymbol& old, const GLSymbol& fresh) const {
  const bool same = old.typeDesc.basicKind == fresh.typeDesc.basicKind && old.typeDesc.shape == fresh.typeDesc.shape &&
                    old.typeDesc.arraySize == fresh.typeDesc.arraySize && old.IsArray() == fresh.IsArray();
  return same ? 1 : 0;
}

// Comparing sizes first keeps the index in range for both lists; two symbols without values match,
// one with and one without do not.
bool GLCompiler::InitializersMatch(const GLSymbol& old, const GLSymbol& fresh) const {
  if (old.constantValues.size() != fresh.constantValues.size()) return false;
  for (size_t i = 0; i < old.constantValues.size(); ++i)
    if (!old.constantValues[i].Equals(fresh.constantValues[i])) return false;
  return true;
}

// The set insert reports whether the pointer is new, so adopting a symbol twice still leaves one
// entry in the list.
void GLCompiler::AdoptSymbol(GLSymbol* symbol) {
  if (symbol == nullptr) return;
  if (!ownedSymbols_.insert(symbol).second) return;
  symbols.push_back(symbol);
}

// Reserves consecutive registers and returns the first one with the marker bits set. A 4-register
// matrix at counter 0 with marker 0x8000 gets 0x8000 and moves the counter to 4.
int32_t GLCompiler::TakeConstantRegisters(GLSymbol& symbol, int32_t marker) {
  const int64_t count = RegistersOf(symbol.typeDesc);
  const int32_t first = nextConstantRegister;
  // The marker shares the number with the register, so it is subtracted from the limit; the sum is
  // made in 64 bits so that a large array cannot overflow it.
  if (int64_t{first} + count > kMaxRegisterNumber - marker) {
    ReportError("'" + symbol.name + "' needs more constant registers than a shader can address\n");
    return first | marker;
  }
  nextConstantRegister = static_cast<int32_t>(first + count);
  return first | marker;
}

// The same reservation without a marker, on whichever counter the caller passes. On failure the
// counter stays put and a number is still returned, so only the reported error shows it.
int32_t GLCompiler::TakeCounted(int32_t& counter, const SCLTypeDesc& desc, const std::string& name) {
  const int64_t count = RegistersOf(desc);
  const int32_t first = counter;
  if (int64_t{first} + count > kMaxRegisterNumber) {
    ReportError("'" + name + "' needs more resources than a shader can address\n");
    return first;
  }
  counter = static_cast<int32_t>(first + count);
  return first;
}

void GLCompiler::DeclareUniform(GLSymbol* symbol, const glsl::TIntermSymbol* node) {
  if (symbol == nullptr || node == nullptr) return;
  const glsl::TType& type = (*node->GetTypePointer());
  // Provisional: the image branch below replaces it with kSymFloatConstant in every mode.
  symbol->kind = UsesConstantBuffers() ? kSymConstantBuffer : kSymFloatConstant;
  // For binding and offset alike, -1 means that the declaration gave none.
  if (type.Binding() != -1) symbol->SetBinding(type.Binding());
  if (type.Offset() != -1) symbol->layoutOffset = type.Offset();
  const int32_t shape = symbol->typeDesc.shape;
  if (shape >= kVertexSamplerFirstShape && shape <= kVertexSamplerLastShape) {
    const int32_t n = nextVertexSamplerIndex++;
    symbol->registerNumber = n;
    // Kinds 1 to 3 give 2 to 4 vertices; any other kind gives 0, and the loop then creates no
    // index inputs.
    const int32_t vertices = barycentricKind >= 1 && barycentricKind <= 3 ? barycentricKind + 1 : 0;
    for (int32_t k = 0; k < vertices; ++k) {
      // Each sampler owns a block of registers starting at 1. With 3 vertices, sampler 0 takes 1
      // to 3 and sampler 1 takes 4 to 6.
      const int32_t r = vertices * n + 1 + k;
      GLSymbol* input = NewGLSymbol(false, false);
      if (input == nullptr) return;
      char text[64];
      std::snprintf(text, sizeof text, "gl_Vertex*Index_sampler%d_%d", n, r);
      input->name = text;
      input->typeDesc = SCLTypeDesc{};
      input->typeDesc.basicKind = shape == kVertexSamplerIntShape ? glsl::kTypeInt : glsl::kTypeFloat;
      input->typeDesc.shape = kShapeVec4;
      input->dataTypeCode = static_cast<int32_t>(shape == kVertexSamplerIntShape ? kGlIntVec4 : kGlFloatVec4);
      input->kind = kSymInput;
      input->registerNumber = r;
      ++nextInputRegister;
      symbolTables.inputSymbols[input->name] = input;
      AdoptSymbol(input);
      NoteFunctionInputRegister(currentFunction, r, input);
    }
    symbolTables.vertexSamplerSymbols.push_back(symbol);
    return;
  }
  if (IsImageShape(shape)) {
    symbol->kind = kSymFloatConstant;
    symbol->registerNumber = nextImageIndex++;
    symbol->imageFormat = static_cast<int32_t>(static_cast<uint32_t>(type.ImageFormat()));
    symbol->layoutWords[0] = type.ImageAccess();
    symbol->layoutWords[1] = type.ImageSizeClass();
    // The merge may redirect the pointer it is given to an older symbol, so it gets a copy.
    GLSymbol* survivor = symbol;
    MergeSymbolDeclaration(symbolTables.imageSymbols, survivor, node);
    return;
  }
  if (IsSamplerShape(shape)) {
    symbol->registerNumber = TakeCounted(nextResourceIndex, symbol->typeDesc, symbol->name);
    symbolTables.samplerSymbols[symbol->name] = symbol;
    return;
  }
  symbol->registerNumber = TakeConstantRegisters(*symbol, kDefaultBlockMarker);
  symbol->SetConstantValues(NodeValues(node));
  symbolTables.uniformSymbols[symbol->name] = symbol;
  // Only structures with a field list need the member record built below.
  if (type.GetBasicType() != glsl::kTypeStruct || type.StructFields() == nullptr) return;
  auto holder = SharedRef<RefCountedVecUniformInfo>::Make();
  uint32_t offset = 0;
  const bool opaque = BuildMemberUniformInfo(holder, type, *type.StructFields(), offset, "",
                                             IsStateStructure(symbol->name) ? 1 : 0);
  symbol->SetMemberInfo(holder);
  // Member names carry no subscript, and an array of structures is left out here.
  if (opaque && !symbol->IsArray()) RegisterStructOpaqueMembers(*type.StructFields(), symbol, 0);
}

void GLCompiler::DeclareBindableUniform(GLSymbol* symbol, const glsl::TIntermSymbol* node) {
  if (symbol == nullptr || node == nullptr) return;
  // Reported without stopping: the symbol is still numbered and filed.
  if (!UsesConstantBuffers()) Report(kDiagBindableUnsupported);
  symbol->kind = kSymUniformBlock;
  const int32_t shape = symbol->typeDesc.shape;
  // Leaves before a register is taken, so a rejected sampler or image does not use up a buffer.
  if (IsSamplerShape(shape) || IsImageShape(shape)) {
    Report(kDiagBindableSampler);
    return;
  }
  symbol->registerNumber = nextBindableRegister;
  symbol->SetConstantValues(NodeValues(node));
  // Checked in 64 bits before the addition, since the counter itself is a signed 32-bit value.
  if (int64_t{nextBindableRegister} + kRegistersPerBuffer > INT32_MAX) {
    Report(kDiagTooManyBindables);
    return;
  }
  // Advances by a whole buffer whatever the symbol's size, so the next bindable uniform starts in
  // a buffer of its own.
  nextBindableRegister += kRegistersPerBuffer;
  if (BindableLimitExceeded(nextBindableRegister)) Report(kDiagTooManyBindables);
  symbolTables.uniformSymbols[symbol->name] = symbol;
  const glsl::TType& type = (*node->GetTypePointer());
  if (type.GetBasicType() != glsl::kTypeStruct || type.StructFields() == nullptr) return;
  auto holder = SharedRef<RefCountedVecUniformInfo>::Make();
  uint32_t offset = 0;
  const bool opaque = BuildMemberUniformInfo(holder, type, *type.StructFields(), offset, "", 0);
  symbol->SetMemberInfo(holder);
  // Opaque members are an error here, whereas DeclareUniform gives them symbols; by now the
  // uniform is already in the table.
  if (opaque) Report(kDiagBindableSampler);
}

void GLCompiler::DeclareArrayBuffer(GLSymbol* symbol, const glsl::TType& type, bool hasOpaqueMember) {
  if (symbol == nullptr) return;
  const int32_t basic = type.GetBasicType();
  // Accepts basic types 1 to 5 and structures; a rejected buffer consumes no resource index.
  if (hasOpaqueMember || !((basic >= 1 && basic <= 5) || basic == glsl::kTypeStruct)) {
    Report(kDiagArrayBufferType);
    return;
  }
  symbol->kind = kSymArrayBuffer;
  symbol->registerNumber = 0;
  // The index goes into auxiliaryNumber while registerNumber stays 0. Array buffers share this
  // counter, and the table below, with samplers.
  symbol->auxiliaryNumber = nextResourceIndex++;
  if (type.Binding() != -1) symbol->SetBinding(type.Binding());
  symbolTables.samplerSymbols[symbol->name] = symbol;
}

// The symbol argument is both input and output: after a merge it names the survivor, and after a
// conflict it is left alone and not entered in the map.
void GLCompiler::MergeSymbolDeclaration(SymbolMap& map, GLSymbol*& symbol, const glsl::TIntermSymbol* node) {
  if (symbol == nullptr) return;
  const auto found = map.find(symbol->name);
  // A null entry counts as no earlier declaration.
  if (found == map.end() || found->second == nullptr) {
    DeclareInterfaceSymbol(map, symbol, node);
    return;
  }
  GLSymbol* old = found->second;
  // Without this exit, declaring the same symbol again would retire the one still in use.
  if (old == symbol) return;
  const int32_t verdict = LinkStageVariables(*old, *symbol);
  if (verdict == 0) {
    Report1(kDiagConflictingTypes, symbol->name.c_str());
    return;
  }
  if (IsUniformSymbolKind(old->kind) && !IsSamplerShape(old->typeDesc.shape) && !IsImageShape(old->typeDesc.shape) &&
      !InitializersMatch(*old, *symbol)) {
    Report1(kDiagConflictingInitializers, symbol->name.c_str());
    return;
  }
  // A difference in kind is reported, but the merge goes on.
  if (old->kind != symbol->kind) Report1(kDiagConflictingTypes, symbol->name.c_str());
  const bool replace = verdict == 3;
  GLSymbol* survivor = replace ? symbol : old;
  GLSymbol* loser = replace ? old : symbol;
  if (replace) {
    map.erase(found);
    GLSymbol* entering = symbol;
    DeclareInterfaceSymbol(map, entering, node);
  }
  // Use is the union of both declarations: elements 0 and 2 marked on different symbols both end
  // up marked on the survivor.
  for (int32_t k : loser->GetUsedElements()) survivor->MarkElementUsed(k);
  if (survivor->IsStruct() && IsUniformSymbolKind(survivor->kind)) {
    const auto kept = survivor->GetMemberInfo();
    const auto other = loser->GetMemberInfo();
    if (kept && other) {
      // Stops at the shorter list and only ever sets the flag, so a member used through either
      // declaration stays used.
      for (size_t i = 0; i < other->Size() && i < kept->Size(); ++i)
        if (other->At(i) != nullptr && other->At(i)->used != 0 && kept->At(i) != nullptr) kept->At(i)->used = 1;
    }
  }
  // The loser stays owned by the compiler until it is destroyed: the maps
  // and lists that still name it are pointed at the survivor.
  RetireSymbol(loser, survivor);
  // Passes the result back, so the caller does not go on with the retired symbol.
  symbol = survivor;
}

void GLCompiler::RetireSymbol(GLSymbol* loser, GLSymbol* survivor) {
  // Only the mapped pointers change; the keys stay, so a lookup by the same name reaches the
  // survivor.
  for (SymbolMap* table : {&symbolTables.inputSymbols, &symbolTables.outputSymbols, &symbolTables.samplerSymbols,
                           &symbolTables.uniformSymbols, &symbolTables.imageSymbols, &symbolTables.uniformBlockMap})
    for (auto& entry : *table)
      if (entry.second == loser) entry.second = survivor;
  for (auto& entry : symbolsById)
    if (entry.second == loser) entry.second = survivor;
  // The lists drop the loser rather than swap it, and the survivor is not added in its place.
  for (auto* list : {&symbolTables.vertexSamplerSymbols, &symbolTables.indexedTempSymbols})
    std::erase(*list, loser);
  // Ownership must be settled here, as the tables above no longer hold the loser.
  if (ownedSymbols_.count(loser) == 0) AdoptSymbol(loser);
  retiredSymbols_.insert(loser);
}

GLOperand GLCompiler::GetBuiltinUniformOperand(const std::string& name, int32_t basicKind, glsl::TType type) {
  GLOperand operand;
  GLSymbol* symbol = nullptr;
  int32_t id = -1;
  // The front-end id is the preferred key; -1 stands for no symbol table or an unknown name.
  if (symbolTable != nullptr) {
    if (const glsl::TSymbol* found = symbolTable->Lookup(name)) id = found->UniqueId();
  }
  if (id == -1) {
    // Without a front-end symbol the name itself keys the request.
    const auto known = builtinByName_.find(name);
    if (known != builtinByName_.end()) symbol = known->second;
  } else {
    const auto known = symbolsById.find(id);
    if (known != symbolsById.end()) symbol = known->second;
  }
  if (symbol != nullptr) {
    // A reused symbol still has to be noted for the current request, just as a new one is.
    NoteUsingFunction(*symbol);
  } else {
    symbol = NewGLSymbol(type.IsArray(), basicKind == glsl::kTypeStruct);
    if (symbol == nullptr) {
      ReportError("not enough memory to declare '" + name + "'\n");
      return operand;
    }
    NoteUsingFunction(*symbol);
    symbol->name = name;
    if (type.IsArray()) {
      // At least one dimension is recorded, even if the type reports none.
      symbol->SetArrayKind(std::max(type.ArrayDims(), 1));
      symbol->SetArrayLength(type.ArraySize(1));
      symbol->SetArrayValue3(type.ArraySize(2));
    }
    DescribeType(symbol->typeDesc, type);
    symbol->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(type));
    // Attributes are numbered as stage inputs and take no constant registers.
    if (type.GetQualifier() == glsl::kQualAttribute) {
      symbol->kind = kSymInput;
      symbol->registerNumber = AllocateInputRegisters(*symbol, type, false);
      symbolTables.inputSymbols[name] = symbol;
    } else {
      if (basicKind == glsl::kTypeStruct && type.StructFields() != nullptr) {
        auto holder = SharedRef<RefCountedVecUniformInfo>::Make();
        uint32_t offset = 0;
        BuildMemberUniformInfo(holder, type, *type.StructFields(), offset, "", 0);
        symbol->SetMemberInfo(holder);
      }
      symbol->kind = UsesConstantBuffers() ? kSymConstantBuffer : kSymFloatConstant;
      // A prefix test: rfind limited to position 0 can match only at the start of the name. Such
      // names get the internal marker.
      const bool internal = name.rfind("__ZEV_", 0) == 0;
      symbol->registerNumber = TakeConstantRegisters(*symbol, internal ? kInternalMarker : kDefaultBlockMarker);
      symbolTables.uniformSymbols[name] = symbol;
    }
    AdoptSymbol(symbol);
    // Must file under the same key the lookup above used, or the next request would declare the
    // symbol again and take more registers.
    if (id != -1)
      symbolsById[id] = symbol;
    else
      builtinByName_[name] = symbol;
  }
  operand.symbol = symbol;
  // With no register assigned the operand selects no components; otherwise the selection follows
  // the shape.
  if (symbol->registerNumber == -1)
    operand.components &= ~operand_bits::kSelectorMask;
  else
    SetWriteMaskForShape(symbol->typeDesc, operand.components);
  return operand;
}

// Walks a structure's fields and gives each opaque one its own symbol under its dotted path,
// recursing into nested structures.
void GLCompiler::RegisterStructOpaqueMembers(const glsl::TTypeList& members, GLSymbol* parent, int32_t active) {
  if (parent == nullptr) return;
  for (const glsl::TTypeLine& line : members) {
    const glsl::TType* field = line.type;
    if (field == nullptr) continue;
    // The path grows with each level: field tex of inner inside s becomes s.inner.tex.
    const std::string name = parent->name + "." + std::string(field->GetFieldName());
    const int32_t basic = field->GetBasicType();
    if (basic == glsl::kTypeStruct && field->StructFields() != nullptr) {
      // A nested structure's symbol only carries the name, kind and binding down to its fields; it
      // takes no number and enters no table.
      GLSymbol* member = NewGLSymbol(field->IsArray(), true);
      if (member == nullptr) return;
      member->name = name;
      member->kind = parent->kind;
      member->SetBinding(parent->GetBinding());
      DescribeType(member->typeDesc, *field);
      AdoptSymbol(member);
      RegisterStructOpaqueMembers(*field->StructFields(), member, active);
      continue;
    }
    if (!IsOpaqueBasic(basic)) continue;
    SymbolMap& table = IsSamplerBasic(basic) ? symbolTables.samplerSymbols : symbolTables.imageSymbols;
    // Tested before anything is created, so a path already registered takes no second number.
    if (table.count(name) != 0) continue;
    GLSymbol* member = NewGLSymbol(field->IsArray(), false);
    if (member == nullptr) return;
    member->name = name;
    DescribeType(member->typeDesc, *field);
    member->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(*field));
    member->kind = parent->kind;
    // Samplers and the remaining opaque types draw on separate counters, matching the table chosen
    // above.
    member->registerNumber =
        TakeCounted(IsSamplerBasic(basic) ? nextResourceIndex : nextImageIndex, member->typeDesc, name);
    member->activeFlag = static_cast<uint8_t>(active);
    // The binding is the parent's own, passed on unchanged, so sibling members share it.
    member->SetBinding(parent->GetBinding());
    table[name] = member;
    AdoptSymbol(member);
  }
}

}  // namespace orv::SCL
