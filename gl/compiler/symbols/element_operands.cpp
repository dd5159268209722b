// Element symbols of matrix columns and double columns, and the record of
// element uses in the members of interface blocks.
#include <algorithm>
#include <cstdint>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// Column shape of a matrix shape; vectors and scalars are their own.
int32_t ColumnShape(int32_t shape) {
  struct Row {
    int32_t matrix;
    int32_t column;
  };
  static constexpr Row kColumns[] = {
      {kShapeMat2, kShapeVec2},   {kShapeMat3x2, kShapeVec2}, {kShapeMat4x2, kShapeVec2},
      {kShapeMat3, kShapeVec3},   {kShapeMat2x3, kShapeVec3}, {kShapeMat4x3, kShapeVec3},
      {kShapeMat4, kShapeVec4},   {kShapeMat2x4, kShapeVec4}, {kShapeMat3x4, kShapeVec4},
  };
  for (const Row& r : kColumns)
    if (r.matrix == shape) return r.column;
  return shape;
}

// Double columns: how many registers a column takes, its shape and the
// second register's selection (0: none).
struct DoubleColumn {
  int32_t count;
  int32_t columnShape;
  uint32_t secondSelection;
};

DoubleColumn DoubleColumnOf(int32_t shape) {
  constexpr uint32_t kXY = 0x011;
  switch (ColumnShape(shape)) {
    case kShapeVec3:
      return {2, kShapeVec3, kXY};
    case kShapeVec4:
      return {2, kShapeVec4, kIdentitySelection};
    default:
      return {1, kShapeVec2, 0};
  }
}

// base + stride * index in 32-bit wrap-around (never undefined); a symbol
// without registers has elements without registers.
int32_t Offset(int32_t base, int64_t stride, int64_t index) {
  if (base == -1) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(base) +
                              static_cast<uint32_t>(static_cast<uint64_t>(stride) * static_cast<uint64_t>(index)));
}

int32_t OffsetSecondary(int32_t base, int64_t stride, int64_t index) {
  return static_cast<int32_t>(static_cast<uint32_t>(base) +
                              static_cast<uint32_t>(static_cast<uint64_t>(stride) * static_cast<uint64_t>(index)));
}

// The name after the last "." (the whole name when it has none).
std::string MemberName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A parent chain is as deep as the struct nesting; the bound only keeps a
// damaged chain from recursing without end.
constexpr size_t kMaxPathLength = 4 * kMaxStructNesting;

}  // namespace

int32_t ArrayBufferStride(const SCLTypeDesc& element, int32_t packingMode) {
  const bool isDouble = element.basicKind == glsl::kTypeDouble;
  if (packingMode == 1) return ComponentCountForShape(element.shape, 1) * (isDouble ? 2 : 1);
  int64_t stride = int64_t{element.RegisterCount()} * std::max(element.arraySize, 0);
  if (element.shape == kShapeVec3) stride *= 3;
  if (isDouble) stride = (stride + 1) / 2;
  return static_cast<int32_t>(std::min<int64_t>(stride, INT32_MAX));
}

GLSymbol* GLSymbol::NewElementSymbol(int32_t columnShape) const {
  GLSymbol* e = NewGLSymbol(false, false);
  if (e == nullptr) return nullptr;
  e->name = name;
  e->typeDesc = typeDesc;
  e->typeDesc.shape = columnShape;
  e->kind = kind;
  e->functionSet = functionSet;
  e->semanticCode = semanticCode;
  e->indexMode = indexMode;
  e->fullName = fullName;
  // A column of a per-vertex matrix lies at the matrix's vertex.
  e->vertexIndex = vertexIndex;
  return e;
}

GLOperand GLSymbol::MakeElementOperand(int32_t index) const {
  GLOperand result;
  result.components = kIdentitySelection;
  GLSymbol* e = NewElementSymbol(ColumnShape(typeDesc.shape));
  result.symbol = e;
  if (e == nullptr) return result;
  e->packingMode = packingMode;
  e->outputStream = outputStream;
  e->elementCopiedWord = elementCopiedWord;
  e->minusOneValues = minusOneValues;

  if (kind == kSymArrayBuffer) {
    e->registerNumber = Offset(registerNumber, ArrayBufferStride(e->typeDesc, packingMode), index);
    e->secondaryRegister = secondaryRegister;
  } else {
    const int64_t stride = int64_t{e->typeDesc.RegisterCount()} * std::max(e->typeDesc.arraySize, 0);
    e->registerNumber = Offset(registerNumber, stride, index);
    e->secondaryRegister = OffsetSecondary(secondaryRegister, stride, index);
  }
  if (e->registerNumber == -1)
    result.components &= ~operand_bits::kSelectorMask;
  else
    SetWriteMaskForShape(e->typeDesc, result.components);
  return result;
}

int32_t GLSymbol::MakeDoubleColumnOperands(int32_t index, std::array<GLOperand, 2>& pair) const {
  pair = {};
  const DoubleColumn column = DoubleColumnOf(typeDesc.shape);
  const int64_t first = int64_t{column.count} * index;
  for (int32_t i = 0; i < column.count; ++i) {
    GLOperand& operand = pair[static_cast<size_t>(i)];
    operand.components = i == 0 ? kIdentitySelection : column.secondSelection;
    GLSymbol* e = NewElementSymbol(column.columnShape);
    operand.symbol = e;
    if (e == nullptr) continue;
    e->minusOneValues[0] = minusOneValues[0];
    e->minusOneValues[1] = minusOneValues[1];
    e->registerNumber = Offset(registerNumber, 1, first + i);
    e->secondaryRegister =
        kind == kSymArrayBuffer ? secondaryRegister : OffsetSecondary(secondaryRegister, column.count, index);
  }
  return column.count;
}

// ---- element and member symbols of arrays and structures

namespace {

// The fields an element or member takes from its container.
void CopyPartFields(const GLSymbol& from, GLSymbol& to) {
  to.kind = from.kind;
  to.semanticCode = from.semanticCode;
  to.isInvariant = from.isInvariant;
  to.elementCopiedWord = from.elementCopiedWord;
  to.indexMode = from.indexMode;
  to.outputStream = from.outputStream;
  to.auxiliaryNumber = from.auxiliaryNumber;
  to.functionSet = from.functionSet;
  to.packingMode = from.packingMode;
  to.minusOneValues = from.minusOneValues;
  // A block member's parts read through the block's buffer.
  to.fullName = from.fullName;
  to.parent = const_cast<GLSymbol*>(&from);  // the container; never written through here
}

// The operand of a new part: its full-register write mask, nothing when it
// has no register.
GLOperand PartOperand(GLSymbol* part) {
  GLOperand result{nullptr, 0};
  result.symbol = part;
  if (part != nullptr && part->registerNumber != -1) SetWriteMaskForShape(part->typeDesc, result.components);
  return result;
}

bool IsUniformKind(int32_t kind) {
  return kind == kSymFloatConstant || kind == kSymConstantBuffer || kind == kSymUniformBlock;
}

}  // namespace

bool GLSymbol::HasArrayElements() const {
  if (!IsArrayKindTwo()) return false;
  constexpr int32_t kPerVertexBlockCodes[] = {37, 53, 59};
  const bool block = std::find(std::begin(kPerVertexBlockCodes), std::end(kPerVertexBlockCodes), semanticCode) !=
                     std::end(kPerVertexBlockCodes);
  const bool perVertexInput = kind >= kSymPerVertexInput && kind <= kSymPerVertexControlInputAlt;
  return !(packingMode == 1 && (block || perVertexInput));
}

// Element k of an array (constant index): a plain symbol "name[k]"; an
// array of the second size when the array has two dimensions.
GLOperand GLArraySymbol::MakeElementOperand(int32_t index) const {
  const bool rowOfTwo = HasArrayElements();
  GLSymbol* e = NewGLSymbol(rowOfTwo, false);
  if (e == nullptr) return GLOperand{nullptr, 0};
  CopyPartFields(*this, *e);
  e->name = name + "[" + std::to_string(index) + "]";
  e->typeDesc = typeDesc;
  e->typeDesc.arraySize = 1;
  const int64_t registers = typeDesc.RegisterCount();
  if (rowOfTwo) {
    // The row starts at the array's register; k is its position: the
    // vertex of a per-vertex array, else k rows of registers further on.
    const int32_t second = std::max(GetArrayValue3(), 1);
    e->typeDesc.arraySize = second;
    e->SetArrayKind(1);
    e->SetArrayLength(second);
    e->registerNumber = registerNumber;
    e->secondaryRegister = OffsetSecondary(secondaryRegister, registers * second, index);
    if (IsPerVertexArrayKind())
      e->vertexIndex = index;
    else
      e->elementBase = static_cast<int32_t>(std::clamp<int64_t>(registers * second * index, INT32_MIN, INT32_MAX));
    return PartOperand(e);
  }
  if (IsPositionedElement()) {
    // An element of a row: the row's register, its vertex, and its own
    // place added to the row's base.
    e->registerNumber = registerNumber;
    e->secondaryRegister = OffsetSecondary(secondaryRegister, registers, index);
    e->vertexIndex = vertexIndex;
    e->elementBase = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{elementBase} + registers * index, INT32_MIN, INT32_MAX));
    return PartOperand(e);
  }
  if (kind == kSymArrayBuffer) {
    e->registerNumber = Offset(registerNumber, ArrayBufferStride(e->typeDesc, packingMode), index);
    e->secondaryRegister = secondaryRegister;
    e->packingMode = 1;
  } else {
    e->secondaryRegister = OffsetSecondary(secondaryRegister, registers, index);
    // A per-vertex element selects a vertex of a two-dimensional register;
    // an element of a per-vertex member lies in the member's registers at
    // the member's vertex.
    const bool selectsVertex = IsPerVertexArrayKind() && !IsPerVertexMemberArray();
    e->registerNumber = selectsVertex ? registerNumber : Offset(registerNumber, registers, index);
    if (IsPerVertexMemberArray()) e->vertexIndex = vertexIndex;
  }
  return PartOperand(e);
}

// Element k of an array of structures or blocks: a structure symbol sharing
// the member lists.
GLOperand GLStructArraySymbol::MakeElementOperand(int32_t index) const {
  GLSymbol* e = NewGLSymbol(false, true);
  if (e == nullptr) return GLOperand{nullptr, 0};
  CopyPartFields(*this, *e);
  e->name = name + "[" + std::to_string(index) + "]";
  e->typeDesc = typeDesc;
  e->typeDesc.arraySize = 1;
  e->SetStructElementInfo(structElementInfo);
  e->SetMemberInfo(memberInfo);
  e->SetBlockMemberInfo(blockMemberInfo);
  e->memberRegisterList = memberRegisterList;
  if (typeDesc.basicKind == glsl::kTypeInterfaceBlock || kind == kSymArrayBuffer) e->packingMode = 1;
  const int64_t registers = typeDesc.RegisterCount();
  if (kind == kSymArrayBuffer) {
    // Members inside a buffer element are placed by components, so the
    // element takes as many units as it has components.
    e->registerNumber = Offset(registerNumber, typeDesc.memberComponents, index);
    e->secondaryRegister = secondaryRegister;
  } else {
    e->registerNumber = Offset(registerNumber, registers, index);
    e->secondaryRegister = OffsetSecondary(secondaryRegister, registers, index);
  }
  return PartOperand(e);
}

// Member m of a structure: "name.field" with the member's own descriptor.
GLOperand GLStructSymbol::MakeElementOperand(int32_t index) const {
  const glsl::TTypeList* members = typeDesc.members;
  if (members == nullptr || index < 0 || static_cast<size_t>(index) >= members->size() ||
      (*members)[static_cast<size_t>(index)].type == nullptr)
    return GLOperand{nullptr, 0};
  const glsl::TType& memberType = *(*members)[static_cast<size_t>(index)].type;
  SCLTypeDesc desc;
  BuildSCLTypeDesc(desc, memberType);
  GLSymbol* m = NewGLSymbol(desc.arraySize > 1, desc.memberRegisters > 0);
  if (m == nullptr) return GLOperand{nullptr, 0};
  CopyPartFields(*this, *m);
  m->name = name + "." + std::string(memberType.GetFieldName());
  m->typeDesc = desc;
  m->packingMode = 1;
  const int64_t before = kind == kSymArrayBuffer ? SumMemberComponents(*members, index)
                                                 : SumMemberRegisters(*members, index);
  if (typeDesc.basicKind != glsl::kTypeInterfaceBlock || IsUniformKind(kind)) {
    m->registerNumber = Offset(registerNumber, before, 1);
    m->secondaryRegister = kind == kSymArrayBuffer ? secondaryRegister : OffsetSecondary(secondaryRegister, before, 1);
  } else {
    const _ShInterfaceMemberInfo* record =
        RefCountedVecInterfaceElementInfo::FindByName(blockMemberInfo.get(), memberType.GetFieldName());
    m->registerNumber = record != nullptr ? record->registerNumber : 0;
    m->secondaryRegister = record != nullptr ? record->secondaryRegister : 0;
  }
  if (desc.memberRegisters > 0 && !IsUniformKind(kind) && memberType.StructFields() != nullptr) {
    auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
    for (const glsl::TTypeLine& line : *memberType.StructFields()) {
      if (line.type == nullptr) continue;
      ShStructElementInfo* record = list->AppendNew();
      record->name = m->name + "." + std::string(line.type->GetFieldName());
      SCLTypeDesc leaf;
      BuildSCLTypeDesc(leaf, *line.type);
      record->shape = leaf.shape;
      record->basicKind = leaf.basicKind;
      record->isArray = line.type->IsArray() ? 1 : 0;
      record->arraySize = leaf.arraySize;
    }
    m->SetStructElementInfo(std::move(list));
  }
  return PartOperand(m);
}

// ---- element use in interface-block members

void GLSymbol::NoteMemberElementUse(std::vector<GLSymbol*>&, int32_t) {}

bool GLSymbol::NoteUseInParent(std::vector<GLSymbol*>& path, int32_t index) {
  if (parent == nullptr || parent->AsStructSymbol() == nullptr || path.size() >= kMaxPathLength) return false;
  path.push_back(this);
  parent->NoteMemberElementUse(path, index);
  path.pop_back();
  return true;
}

void GLSymbol::RecordBlockMemberUse(GLSymbol* block, const std::string& symbolName, int32_t index) {
  if (block == nullptr || block->typeDesc.basicKind != glsl::kTypeInterfaceBlock) return;
  const GLStructSymbol* view = block->AsStructSymbolConst();
  if (view == nullptr) return;
  const SharedRef<RefCountedVecInterfaceElementInfo> members = view->GetBlockMemberInfo();
  if (_ShInterfaceMemberInfo* member = RefCountedVecInterfaceElementInfo::FindByName(members.get(), MemberName(symbolName)))
    member->usedElements.Add(index);
}

void GLArraySymbol::NoteAsArray(std::vector<GLSymbol*>& path, int32_t index) {
  if (!NoteUseInParent(path, index)) return;
  RecordBlockMemberUse(parent, name, index);
}

void GLStructSymbol::NoteAsStruct(std::vector<GLSymbol*>& path, int32_t index) {
  if (!NoteUseInParent(path, index)) return;
  if (path.size() == 1 && parent->IsArray()) RecordBlockMemberUse(parent, path.front()->name, index);
}

void GLArraySymbol::NoteMemberElementUse(std::vector<GLSymbol*>& path, int32_t index) { NoteAsArray(path, index); }

void GLStructSymbol::NoteMemberElementUse(std::vector<GLSymbol*>& path, int32_t index) {
  NoteAsStruct(path, index);
}

void GLStructArraySymbol::NoteMemberElementUse(std::vector<GLSymbol*>& path, int32_t index) {
  if (path.size() >= kMaxPathLength) return;
  path.push_back(this);
  if (path.size() >= 3)
    NoteAsStruct(path, index);
  else
    NoteAsArray(path, index);
  path.pop_back();
}

// ---- block member registers

int32_t GLStructSymbol::MemberRegisterCount(const _ShInterfaceMemberInfo& member) {
  if (member.name == "gl_ClipDistance") {
    const auto& used = member.usedElements.Values();
    return std::any_of(used.begin(), used.end(), [](int32_t i) { return i >= 4; }) ? 2 : 1;
  }
  return std::max(member.registerCount, 0);
}

void GLStructSymbol::DropClipDistanceMember(size_t position) {
  const SharedRef<RefCountedVecInterfaceElementInfo> members = GetBlockMemberInfo();
  if (!members || position >= members->Size() || memberRegisterList.empty()) return;
  int64_t start = 0;
  for (size_t i = 0; i < position; ++i)
    if (const _ShInterfaceMemberInfo* m = members->At(i)) start += MemberRegisterCount(*m);
  const _ShInterfaceMemberInfo* member = members->At(position);
  const int64_t count = member != nullptr ? MemberRegisterCount(*member) : 0;
  const int64_t size = static_cast<int64_t>(memberRegisterList.size());
  if (start >= size) return;
  const int64_t end = std::min(start + count, size);
  memberRegisterList.erase(memberRegisterList.begin() + start, memberRegisterList.begin() + end);
}

}  // namespace orv::SCL
