// The linker's uniform-block table: every stage's block members gathered
// under their full names and compared between stages, each block (or block
// instance) numbered per stage, its rows laid out in bytes, and every
// register of a member given its buffer and byte offset in the stage's
// uniform positions, which the declarations and function linking read.
#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "gl/compiler/linkinfo/uniform_blocks.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"

namespace orv::SCL {
namespace {

constexpr int32_t kLayoutShared = 1;
constexpr int32_t kLayoutPacked = 2;
constexpr int32_t kLayoutStd140 = 3;
constexpr int64_t kRegisterBytes = 16;
constexpr int32_t kFirstOpaqueShape = 13;
constexpr int32_t kLastOpaqueShape = 94;
// A block of more rows than this fails the link rather than growing
// without bound on hostile declarations.
constexpr size_t kMaxBlockRows = 1 << 16;

int64_t RoundUp(int64_t x, int64_t a) { return a <= 1 ? x : (x + a - 1) / a * a; }

bool IsOpaque(int32_t shape) { return shape >= kFirstOpaqueShape && shape <= kLastOpaqueShape; }

bool IsMatrixShape(int32_t shape) { return shape >= kShapeMat2 && shape <= kShapeMat4x3; }

// One row of a block member: a matrix column or an array element (or one
// register of a structure or block instance), with one or two register
// slots. fixedOffset >= 0: the byte offset the member records give,
// relative to the member's own start.
struct Row {
  int32_t reg = 0;
  int32_t size = 0;
  int32_t slots = 1;
  int64_t fixedOffset = -1;
};

struct MemberRows {
  int32_t memberIndex = -1;
  int64_t alignment = 1;
  bool std140 = false;
  std::vector<Row> rows;
};

// A block instance or structure member has the same members, in the same
// places, in both stages.
bool SameMemberRecords(const GLSymbol& a, const GLSymbol& b) {
  const SharedRef<RefCountedVecUniformInfo> x = a.GetMemberInfo();
  const SharedRef<RefCountedVecUniformInfo> y = b.GetMemberInfo();
  const size_t n = x ? x->Size() : 0;
  if (n != (y ? y->Size() : 0)) return false;
  for (size_t i = 0; i < n; ++i) {
    const ShUniformInfo* p = x->At(i);
    const ShUniformInfo* q = y->At(i);
    if (p == nullptr || q == nullptr) {
      if (p != q) return false;
      continue;
    }
    if (p->name != q->name || p->glType != q->glType || p->basicKind != q->basicKind ||
        p->stages[0].location != q->stages[0].location)
      return false;
  }
  return true;
}

// The element descriptor of a symbol: its basic kind and shape, one element.
SCLTypeDesc ElementDesc(const GLSymbol& s) {
  SCLTypeDesc d = s.typeDesc;
  d.arraySize = 1;
  return d;
}

// Rows of one element of a structure or block instance, from the member
// records the translation built with the block's packing: each record's
// registers at its byte offset, a column stride of 16.
bool RecordRows(const GLSymbol& s, int32_t firstRegister, std::vector<Row>& rows) {
  const SharedRef<RefCountedVecUniformInfo> records = s.GetMemberInfo();
  if (!records || records->Size() == 0) return false;
  int32_t reg = firstRegister;
  for (size_t i = 0; i < records->Size(); ++i) {
    const ShUniformInfo* r = records->At(i);
    if (r == nullptr || IsOpaque(r->shape)) continue;
    SCLTypeDesc d;
    d.basicKind = r->basicKind;
    d.shape = r->shape;
    d.matrixLayout = r->matrixLayout;
    const int32_t registers = std::max(d.RegisterCount(), 1);
    const int64_t bytes = std::max<int64_t>(d.SizeInBytes(), 4);
    const int32_t size = static_cast<int32_t>(std::min(bytes / registers, kRegisterBytes));
    const int64_t stride = r->matrixStride > 0 ? r->matrixStride : kRegisterBytes;
    const int64_t base = std::max<int64_t>(r->stages[0].location, 0);
    for (int32_t k = 0; k < registers; ++k) rows.push_back({reg++, size, 1, base + k * stride});
  }
  return !rows.empty();
}

// The rows of one element of a plain member: one per matrix column, one per
// other element; doubles of three or four components take two slots.
void PlainRows(const GLSymbol& s, int32_t firstRegister, int32_t elements, std::vector<Row>& rows) {
  const SCLTypeDesc d = ElementDesc(s);
  const int32_t registers = std::max(d.RegisterCount(), 1);
  const bool matrix = IsMatrixShape(d.shape);
  const int32_t perElement = matrix ? registers : 1;
  const int32_t slots = matrix ? 1 : registers;
  int64_t size = std::max<int64_t>(d.SizeInBytes(), 4) / perElement;
  if (matrix) size = std::min(size, kRegisterBytes * slots);
  int32_t reg = firstRegister;
  for (int32_t e = 0; e < elements; ++e)
    for (int32_t k = 0; k < perElement; ++k) {
      rows.push_back({reg, static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)), slots, -1});
      reg += slots;
    }
}

// std140 alignment of a plain member (structures align to 16).
int64_t Std140Alignment(const GLSymbol& s, int64_t rowSize, bool fromRecords) {
  if (fromRecords || IsMatrixShape(s.typeDesc.shape)) return kRegisterBytes;
  if (s.IsArray()) return RoundUp(rowSize, kRegisterBytes);
  if (s.typeDesc.shape == kShapeVec3) return rowSize / 3 * 4;
  return rowSize;
}

// Elements a member lays out: a packed array up to its largest used element.
int32_t LaidOutElements(const GLSymbol& s) {
  if (!s.IsArray()) return 1;
  const int32_t size = std::max(s.GetArrayLength(), 1);
  const int32_t layout = s.typeDesc.blockPacking;
  if (layout != kLayoutShared && layout != kLayoutStd140 && !s.GetUsedElements().empty())
    return std::clamp(s.GetMaxUsedElement() + 1, 1, size);
  return size;
}

// The stage's working layout of one block (or instance): its members in
// ascending member index.
struct StageBlock {
  UniformBlockRecord* record = nullptr;
  int32_t number = 0;
  std::vector<MemberRows> members;
};

// Byte offsets of every row: std140 members at their alignment; other
// layouts one row after another, a row that would straddle a register
// starting at the next one (its reads could not be swizzled into place).
// Member records give the offsets inside a structure or instance.
void LayOut(GLStageCompiler& stage, StageBlock& block, int32_t stageCode, GLLinker& linker,
            const std::string& name) {
  size_t total = 0;
  for (const MemberRows& m : block.members) total += m.rows.size();
  if (total > kMaxBlockRows) {
    linker.Fail("'" + name + "': uniform block has too many rows to lay out\n");
    return;
  }
  UniformBlockRecord& record = *block.record;
  const size_t code = static_cast<size_t>(stageCode);
  record.Grow(code, total);
  int64_t end = 0;
  size_t row = 0;
  for (const MemberRows& m : block.members) {
    const bool records = !m.rows.empty() && m.rows.front().fixedOffset >= 0;
    const int64_t memberStart = RoundUp(end, records ? kRegisterBytes : 1);
    for (const Row& r : m.rows) {
      int64_t offset;
      if (records) {
        offset = memberStart + r.fixedOffset;
      } else if (m.std140) {
        offset = row == 0 ? 0 : RoundUp(end, m.alignment);
      } else {
        offset = end;
        const int64_t within = offset % kRegisterBytes;
        if (within != 0 && within + std::min<int64_t>(r.size, kRegisterBytes) > kRegisterBytes)
          offset = RoundUp(offset, kRegisterBytes);
      }
      if (offset > INT32_MAX - 2 * kRegisterBytes) {
        linker.Fail("'" + name + "': uniform block is larger than a constant buffer can address\n");
        return;
      }
      end = std::max(end, offset + r.size);
      record.tableA[code][row] = r.reg;
      record.tableB[code][row] = r.size;
      record.tableC[code][row] = static_cast<int32_t>(offset);
      record.tableD[code][row] = m.memberIndex;
      record.mapGroups[0][code][r.reg] = static_cast<int32_t>(offset);
      for (int32_t k = 0; k < r.slots; ++k)
        SetUniformPosition(stage, r.reg + k, block.number, static_cast<int32_t>(offset + k * kRegisterBytes), r.size,
                           kUniformPositionKind);
      ++row;
    }
  }
}

}  // namespace

void GLLinker::CollectBlockMembers(GLStageCompiler& stage, int32_t flag) {
  (void)flag;
  const int32_t code = stage.Stage();
  if (code < 0 || code >= static_cast<int32_t>(UniformBlockRecord::kStages)) return;
  const size_t column = static_cast<size_t>(code);
  int32_t nextNumber = 1;
  std::map<std::string, StageBlock> blocks;
  std::set<std::string> seen;
  for (const std::string& name : stage.symbolTables.blockMemberNames) {
    if (!seen.insert(name).second) continue;
    const auto found = stage.symbolTables.uniformSymbols.find(name);
    if (found == stage.symbolTables.uniformSymbols.end() || found->second == nullptr) continue;
    GLSymbol& s = *found->second;
    if (s.kind != kSymUniformBlock || IsOpaque(s.typeDesc.shape)) continue;
    const std::string blockName = s.GetFullName();
    if (blockName.empty()) continue;
    const bool instance = s.typeDesc.basicKind == glsl::kTypeInterfaceBlock;
    const std::string fullName = instance ? blockName : blockName + "." + name;
    const auto [member, added] = blockMembers.try_emplace(fullName, &s);
    if (!added && member->second != &s) {
      const GLSymbol& other = *member->second;
      if (s.typeDesc.blockPacking == kLayoutPacked) {
        Report(kDiagPackedBlockShared, fullName.c_str());
      } else if (other.memberIndex != s.memberIndex || other.typeDesc.basicKind != s.typeDesc.basicKind ||
                 other.typeDesc.shape != s.typeDesc.shape || other.GetArrayLength() != s.GetArrayLength() ||
                 other.typeDesc.blockPacking != s.typeDesc.blockPacking ||
                 other.typeDesc.matrixLayout != s.typeDesc.matrixLayout || !SameMemberRecords(other, s)) {
        Report(kDiagBlockMemberDiffers, fullName.c_str());
      }
    }
    // A block instance array: one block per element, its registers one
    // element's run apart.
    const int32_t elements = instance && s.IsArray() ? std::max(s.GetArrayLength(), 1) : 1;
    const int32_t perElement = std::max(ElementDesc(s).RegisterCount(), 1);
    const int64_t rows = int64_t{elements} * perElement * (instance ? 1 : LaidOutElements(s));
    if (rows > static_cast<int64_t>(kMaxBlockRows) || int64_t{s.registerNumber} + rows > INT32_MAX) {
      Fail("'" + blockName + "': uniform block has too many rows to lay out\n");
      continue;
    }
    for (int32_t j = 0; j < elements; ++j) {
      const std::string key = instance && s.IsArray() ? blockName + "[" + std::to_string(j) + "]" : blockName;
      auto [recordIt, created] = blockTables.try_emplace(key);
      if (created) recordIt->second.index = static_cast<int32_t>(blockTables.size() - 1);
      StageBlock& block = blocks[key];
      if (block.record == nullptr) {
        block.record = &recordIt->second;
        block.number = nextNumber++;
        recordIt->second.stageSlots[column] = block.number;
      }
      MemberRows m;
      m.memberIndex = s.memberIndex;
      m.std140 = s.typeDesc.blockPacking == kLayoutStd140;
      const int32_t first = s.registerNumber + j * perElement;
      const bool fromRecords = RecordRows(s, first, m.rows);
      if (!fromRecords) PlainRows(s, first, instance ? 1 : LaidOutElements(s), m.rows);
      if (m.rows.empty()) continue;
      m.alignment = Std140Alignment(s, m.rows.front().size, fromRecords);
      // After every member of a member index not larger than this one.
      const auto at = std::upper_bound(block.members.begin(), block.members.end(), m.memberIndex,
                                       [](int32_t index, const MemberRows& r) { return index < r.memberIndex; });
      block.members.insert(at, std::move(m));
      ++recordIt->second.stageWords[column];
    }
  }
  for (auto& [key, block] : blocks) LayOut(stage, block, code, *this, key);
}

void GLLinker::CheckUniformBlocks(std::span<GLStageCompiler* const> stages) {
  blockMembers.clear();
  blockTables.clear();
  for (GLStageCompiler* stage : stages)
    if (stage != nullptr) CollectBlockMembers(*stage, 1);
  for (const auto& [name, record] : blockTables) {
    int32_t earlier = 0;
    for (size_t code = 0; code < UniformBlockRecord::kStages - 1; ++code) {
      const int32_t count = record.stageWords[code];
      if (count == 0) continue;
      if (earlier != 0 && count != earlier) {
        Report(kDiagBlockMemberCount, name.c_str());
        break;
      }
      earlier = count;
    }
  }
}

}  // namespace orv::SCL
