/*
 * Turns uniform-block declarations into constant-buffer symbols and works out where their
 * registers lie in the buffer. There are two ways to declare, one for a single symbol node and one
 * for a whole member list, and both draw their registers from the compiler's one
 * nextConstantRegister counter through TakeBlockRegisters. The position walk works from
 * linker-supplied layouts instead of symbols and writes one entry per register into
 * symbolMaps.uniformPositions. UniformBlockRecord is plain per-stage storage that its methods
 * reset, copy and widen.
 */
#include "gl/compiler/linkinfo/uniform_blocks.h"

#include <algorithm>
#include <climits>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/compiler/variables/member_info.h"
#include "gl/compiler/variables/value_classes.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

constexpr int32_t kRegisterBytes = 16;

// Modes 0 and 2 pass. For other values the declaring functions report diagnostic 5 but do not
// return on it, so the symbol is still set up.
bool ForbiddenConstantMode(const GLCompiler& c) {
  const int32_t mode = c.Request().constantMode;
  return mode != 0 && mode != 2;
}

bool IsOpaqueShape(int32_t shape) { return IsSamplerShape(shape) || IsImageShape(shape); }

// First register of the symbol's run, marked; the counter grows by its
// registers. A run past the 16-bit register field fails the compile.
int32_t TakeBlockRegisters(GLCompiler& c, const GLSymbol& symbol) {
  // Clamped at 0 so that a negative register count cannot move the counter backwards.
  const int64_t count = std::max<int64_t>(RegistersOf(symbol.typeDesc), 0);
  const int32_t first = c.nextConstantRegister;
  // Summed in 64 bits so that the sum cannot wrap before the comparison. On failure the counter
  // stays where it was and the caller still gets a marked register.
  if (int64_t{first} + count > kMaxRegisterNumber) {
    c.ReportError("'" + symbol.name + "' needs more uniform-block registers than a shader can address\n");
    return first | kUniformBlockMarker;
  }
  // With the counter at 10 and a count of 4, the symbol takes registers 10 to 13, the counter ends
  // at 14 and the answer is 0x1000A.
  c.nextConstantRegister = static_cast<int32_t>(first + count);
  return first | kUniformBlockMarker;
}

// The uniform records of a structure or block instance under the block's
// name; diagnostic 6 for an opaque member unless the symbol is an array.
void BuildBlockMemberInfo(GLCompiler& c, GLSymbol& symbol, const glsl::TType& type, const std::string& blockName) {
  // A block instance keeps its members in the block field list, a structure in its own; a type
  // without the list gets no member records.
  const glsl::TTypeList* fields =
      type.GetBasicType() == glsl::kTypeInterfaceBlock ? type.BlockFields() : type.StructFields();
  if (fields == nullptr) return;
  auto holder = SharedRef<RefCountedVecUniformInfo>::Make();
  uint32_t offset = 0;
  const bool opaque = BuildMemberUniformInfo(holder, type, *fields, offset, blockName, 0);
  // Attached before the opaque test, so a symbol that draws diagnostic 6 still has its records.
  symbol.SetMemberInfo(holder);
  if (opaque && !symbol.IsArray()) c.Report(kDiagSamplerInUniformBlock);
}

// A view into the node's own constant array, not a copy, so it must not outlive those values.
// Empty when the node has no constants or its type counts no components.
std::span<const glsl::TConstValue> NodeValues(const glsl::TIntermSymbol* node) {
  const glsl::TConstValue* values = node->GetConstArray();
  if (values == nullptr) return {};
  const int64_t count = node->GetTypePointer()->ComponentCount();
  return {values, static_cast<size_t>(std::max<int64_t>(count, 0))};
}

// A member's position in its anonymous block's member list; -1 for a block
// instance or a type without the list.
int32_t MemberPosition(const glsl::TType& type) {
  const glsl::TTypeList* members = type.BlockFields();
  if (members == nullptr || type.GetBasicType() == glsl::kTypeInterfaceBlock) return -1;
  int32_t position = 0;
  // Lines without a type still count, so the answer is the index in the full list: among members
  // a, b and c, the type of c gives 2.
  for (const glsl::TTypeLine& line : *members) {
    if (line.type != nullptr && line.type->GetFieldName() == type.GetFieldName()) return position;
    ++position;
  }
  return -1;
}

}  // namespace

// Also returns a used record to its first state: assign replaces the contents, so a stage table
// that had grown goes back to 256 words.
void UniformBlockRecord::Init() {
  index = -1;
  stageWords.fill(0);
  for (StageTable* table : {&tableA, &tableB, &tableD})
    for (auto& stage : *table) stage.assign(kTableWords, 0);
  // Table C is filled with -1 where the others get 0. Grow has to use the same fill values, or
  // rows added later would differ from the first 256.
  for (auto& stage : tableC) stage.assign(kTableWords, -1);
  for (StageMaps& group : mapGroups)
    for (auto& map : group) map.clear();
  stageSlots.fill(-1);
}

void UniformBlockRecord::CopyFrom(const UniformBlockRecord& other) {
  if (&other == this) return;
  *this = other;
}

// Only lengthens: a request for 100 rows leaves a 256-word table alone, one for 300 adds 44 words
// behind the existing ones. Each table is tested by its own size, and a stage of 6 or more is
// ignored.
void UniformBlockRecord::Grow(size_t stage, size_t rows) {
  if (stage >= kStages) return;
  for (StageTable* table : {&tableA, &tableB, &tableD})
    if ((*table)[stage].size() < rows) (*table)[stage].resize(rows, 0);
  if (tableC[stage].size() < rows) tableC[stage].resize(rows, -1);
}

void SetUniformPosition(GLCompiler& c, int32_t reg, int32_t buffer, int32_t byteOffset, int32_t memberWord,
                        int32_t kind) {
  // The entry found or made here is overwritten in full on the next line, so the placeholder
  // values do not survive and a second call for a register replaces the first.
  UniformPosition& entry =
      c.symbolMaps.uniformPositions.try_emplace(reg, UniformPosition{-1, -1, 0, kUniformPositionKind}).first->second;
  entry = UniformPosition{buffer, byteOffset, memberWord, kind};
}

void RecordBlockMemberPositions(GLCompiler& c, std::span<const BlockMemberLayout> members, int32_t& registerCounter,
                                int32_t buffer, int32_t baseOffset, bool compact) {
  const bool emulated = c.Request().doubleEmulationRequested != 0;
  // The compact offset runs on across members, not just within one.
  int64_t running = 0;
  for (const BlockMemberLayout& m : members) {
    // Skipped members move neither the register counter nor the compact offset, so the next member
    // follows on directly.
    if (IsOpaqueBasic(m.basicKind)) continue;
    SCLTypeDesc desc;
    desc.basicKind = m.basicKind;
    desc.shape = m.shape;
    desc.matrixLayout = m.matrixLayout;
    // The size is fixed at 1, so isArray has no effect on the number of registers; it only decides
    // which member word is recorded in compact mode.
    desc.arraySize = 1;
    const int32_t registers = desc.RegisterCount();
    if (registers <= 0) continue;
    for (int32_t k = 0; k < registers; ++k) {
      // Stops before the increment at the end of the loop could overflow the counter.
      if (registerCounter == INT32_MAX) return;
      const int32_t r = registerCounter;
      int64_t offset;
      int32_t word = m.memberWord;
      if (compact) {
        // Stacked registers: every register of a member (each column of a
        // matrix, not only array elements) has its own 16 bytes.
        offset = running;
        if (m.isArray == 0) word = 0;
        running += kRegisterBytes;
      } else {
        // With byteOffset 32 and baseOffset 64, a member of three registers gets 96, 112 and 128.
        offset = int64_t{m.byteOffset} + int64_t{k} * kRegisterBytes + baseOffset;
      }
      // Ends the whole walk, not just this member. Registers already given keep their entries, and
      // the counter is left at the first one not given.
      if (offset < INT32_MIN || offset > INT32_MAX) return;
      SetUniformPosition(c, r, buffer, static_cast<int32_t>(offset), word, kUniformPositionKind);
      if (m.basicKind == glsl::kTypeDouble && emulated) c.convertedConstants[r] = nullptr;
      ++registerCounter;
    }
  }
}

void DeclareUniformBlockSymbol(GLCompiler& c, GLSymbol* symbol, const glsl::TIntermSymbol* node) {
  if (symbol == nullptr || node == nullptr) return;
  if (ForbiddenConstantMode(c)) c.Report(kDiagUniformBlockForbidden);
  symbol->kind = kSymUniformBlock;
  glsl::TType type(*node->GetTypePointer());
  const std::string blockName(type.BlockName());
  symbol->SetFullName(blockName);
  symbol->SetBinding(type.Binding());
  // An opaque symbol stops here with its kind, full name and binding set, but it takes no register
  // and is not entered in the tables below.
  if (IsOpaqueShape(symbol->typeDesc.shape)) {
    c.Report(kDiagSamplerInUniformBlock);
    return;
  }
  // The run's length is read from symbol->typeDesc, which this function does not fill, so the
  // caller must have described the type already.
  symbol->registerNumber = TakeBlockRegisters(c, *symbol);
  symbol->memberIndex = MemberPosition(type);
  symbol->SetConstantValues(NodeValues(node));
  c.symbolTables.uniformSymbols[symbol->name] = symbol;
  c.symbolTables.blockMemberNames.push_back(symbol->name);
  const int32_t basic = type.GetBasicType();
  if (basic == glsl::kTypeStruct || basic == glsl::kTypeInterfaceBlock) BuildBlockMemberInfo(c, *symbol, type, blockName);
}

GLSymbol* GetOrCreateUniformBlock(GLCompiler& c, const glsl::TTypeList& members, std::string_view name) {
  if (ForbiddenConstantMode(c)) c.Report(kDiagUniformBlockForbidden);
  auto& declared = c.symbolTables.uniformBlockMap;
  GLSymbol* result = nullptr;
  // One pass declares the whole list, so finding the requested name stands for the block having
  // been declared.
  const bool seen = declared.count(std::string(name)) != 0;
  if (seen) {
    for (const glsl::TTypeLine& line : members) {
      if (line.type == nullptr) continue;
      const auto it = declared.find(std::string(line.type->GetFieldName()));
      if (it == declared.end() || it->second == nullptr) continue;
      c.NoteUsingFunction(*it->second);
      if (it->first == name) result = it->second;
    }
    return result;
  }
  int32_t position = 0;
  for (const glsl::TTypeLine& line : members) {
    // Advanced before the null test, so a line without a type still takes up a position, as in
    // MemberPosition.
    const int32_t memberIndex = position++;
    if (line.type == nullptr) continue;
    glsl::TType& m = *line.type;
    const bool isStruct = m.GetBasicType() == glsl::kTypeStruct;
    GLSymbol* symbol = NewGLSymbol(m.IsArray(), isStruct);
    if (symbol == nullptr) {
      c.ReportError("not enough memory for a symbol\n");
      // Members declared so far stay declared; the answer is null unless the requested one was
      // among them.
      return result;
    }
    const std::string memberName(m.GetFieldName());
    symbol->name = memberName;
    c.NoteUsingFunction(*symbol);
    c.symbolTables.uniformSymbols[memberName] = symbol;
    c.symbolTables.blockMemberNames.push_back(memberName);
    c.AdoptSymbol(symbol);
    if (m.IsArray()) {
      symbol->SetArrayLength(m.ArraySize(0));
      if (m.IsArray2D() || m.IsArray3D()) symbol->SetArrayValue3(m.ArraySize(1));
      if (m.IsArray3D()) symbol->SetArrayValue4(m.ArraySize(2));
    }
    if (isStruct && m.StructFields() != nullptr) {
      auto elements = SharedRef<RefCountedVecShStructElementInfo>::Make();
      BuildStructElementInfo(elements, *m.StructFields(), memberName);
      symbol->SetStructElementInfo(elements);
    }
    c.DescribeType(symbol->typeDesc, m);
    // Set again after DescribeType, so the basic type from the tree is the one that stands.
    symbol->typeDesc.basicKind = m.GetBasicType();
    symbol->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(m));
    symbol->interpolationMode = GetInterpolationMode(m.GetQualifier(), m.Interpolation(), &symbol->defaultInterpolation);
    symbol->kind = kSymUniformBlock;
    const std::string blockName(m.BlockName());
    symbol->SetFullName(blockName);
    symbol->SetBinding(m.Binding());
    if (IsOpaqueShape(symbol->typeDesc.shape)) {
      c.Report(kDiagSamplerInUniformBlock);
    } else {
      // Must follow DescribeType, since the run's length comes from typeDesc. Members take
      // registers in list order: sizes 1, 4 and 1 from a counter of 0 start at 0, 1 and 5.
      symbol->registerNumber = TakeBlockRegisters(c, *symbol);
      symbol->memberIndex = memberIndex;
      if (isStruct) BuildBlockMemberInfo(c, *symbol, m, blockName);
    }
    if (memberName == name) result = symbol;
    // Opaque members are entered too, so a later reference to one finds it and does not declare
    // the list again.
    declared[memberName] = symbol;
  }
  return result;
}

}  // namespace orv::SCL
