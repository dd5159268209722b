/*
 * Flattens the members of structures and interface blocks into records, one per plain member or
 * array element, and later marks the records a symbol's registers fall in. Building recurses: a
 * nested structure fills a list of its own, which is then copied into the outer list under a name
 * prefix and a location shift. Locations count bytes in a named block and registers in an unnamed
 * one without std140. Marking climbs from a symbol to the top of its member chain and turns the
 * register distance into a record index, so it depends on records standing in member order.
 */
#include "gl/compiler/variables/member_info.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/value_classes.h"

namespace orv::SCL {
namespace {

// Must equal the length of the six-entry location and buffer arrays handed to
// PrefixMemberUniformInfo.
constexpr int32_t kStageCount = 6;

// This and the next test are range checks, so they depend on the order of the shape enumerators.
bool IsOpaqueShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= kShapeLastImage; }
// Double matrices pass as well: the callers look at basicKind afterwards to choose between 16 and
// 32 bytes.
bool IsFloatMatrixShape(int32_t shape) { return shape >= kShapeMat2 && shape <= kShapeMat4x3; }

// Uses division, so the alignment need not be a power of two: 20 rounded to 16 gives 32. An
// alignment of 0 leaves x as it is.
uint32_t RoundUp(uint32_t x, uint32_t a) { return a == 0 ? x : (x + a - 1) / a * a; }

// Alignment of a std140 member of one element's bytes.
uint32_t Std140Alignment(const SCLTypeDesc& d, int64_t bytes) {
  if (IsFloatMatrixShape(d.shape)) return d.basicKind == glsl::kTypeDouble ? 32 : 16;
  // A vec3 aligns like a vec4: 12 bytes give 16, and 24 bytes of doubles give 32.
  if (d.shape == kShapeVec3) return static_cast<uint32_t>(bytes / 3 * 4);
  return static_cast<uint32_t>(bytes);
}

// Fills what follows from the type alone; the caller still has to set the name and the locations.
// For an array, byteSize covers all elements, capped at INT32_MAX.
std::unique_ptr<ShUniformInfo> NewRecord(const glsl::TType& member, const SCLTypeDesc& d,
                                         const std::string& blockName) {
  auto r = std::make_unique<ShUniformInfo>();
  r->glType = GetGLTypeEnum(member);
  r->shape = d.shape;
  r->basicKind = d.basicKind;
  r->blockName = blockName;
  r->byteSize = static_cast<int32_t>(std::min<int64_t>(d.SizeInBytes(), INT32_MAX));
  r->blockPacking = d.blockPacking;
  r->matrixLayout = d.matrixLayout;
  return r;
}

void SetAllStages(ShUniformInfo& r, int32_t location, int32_t component) {
  for (int j = 0; j < kStageCount; ++j) {
    r.stages[static_cast<size_t>(j)].location = location;
    r.stages[static_cast<size_t>(j)].component = component;
  }
}

// The format is applied to the number alone and the name is joined outside the buffer, so a long
// name is not cut: ".m" and 2 give ".m[2]".
std::string Format(const char* format, std::string_view a, int32_t e) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, e);
  return std::string(a) + buffer;
}

// Tracks how many components of a register are taken. The list works as a stack whose top receives
// the next lone scalar of a named block.
struct PackEntry {
  uint32_t reg;
  uint32_t used;
};

}  // namespace

// Names carry their leading dot, as the records do. A name in no row gets component 0, so ".start"
// gives 1, ".end" 2 and ".scale" 3.
int32_t GetStateMemberComponent(std::string_view name) {
  struct Row {
    int32_t component;
    std::initializer_list<std::string_view> names;
  };
  static const Row rows[] = {
      {3, {".spotExponent", ".spotCosCutoff", ".fadeThresholdSize", ".scale"}},
      {1, {".linearAttenuation", ".distanceLinearAttenuation", ".sizeMin", ".far", ".start"}},
      {2, {".quadraticAttenuation", ".distanceQuadraticAttenuation", ".sizeMax", ".diff", ".end"}},
  };
  for (const Row& row : rows)
    for (std::string_view n : row.names)
      if (n == name) return row.component;
  return 0;
}

// Appends the records to holder and moves offset past the members. The result tells whether an
// opaque member was found at any depth, not whether the call succeeded; a null holder also gives
// false and leaves offset alone.
bool BuildMemberUniformInfo(SharedRef<RefCountedVecUniformInfo> holder, const glsl::TType& parent,
                            const glsl::TTypeList& members, uint32_t& offset, std::string blockName,
                            int32_t stateMembers) {
  if (!holder) return false;
  const uint32_t start = offset;
  uint32_t R = start;
  bool result = false;
  std::vector<PackEntry> pack;
  const bool named = !blockName.empty();
  for (size_t i = 0; i < members.size(); ++i) {
    glsl::TType* m = members[i].type;
    if (m == nullptr) continue;
    // A member without a packing or matrix layout of its own inherits the parent's. This is
    // written into the type itself, remains after the call, and must precede the description built
    // from it below.
    if (m->BlockPacking() == 0) m->SetBlockPacking(parent.BlockPacking());
    if (m->MatrixLayout() == 0) m->SetMatrixLayout(parent.MatrixLayout());
    SCLTypeDesc d;
    BuildSCLTypeDesc(d, *m);
    if (IsOpaqueBasic(m->GetBasicType())) result = true;
    const std::string memberName(m->GetFieldName());
    const bool std140 = d.blockPacking == kPackingStd140;
    const bool opaque = IsOpaqueShape(d.shape);
    const int64_t bytes = d.SizeInBytes();
    const uint32_t registers = static_cast<uint32_t>(d.RegisterCount());
    // Counts the members up to and including this one, so that offset can be recomputed from start
    // through SumMemberPackedBytes.
    const int32_t next = static_cast<int32_t>(i + 1);
    const int basic = m->GetBasicType();

    if (basic == glsl::kTypeStruct || basic == glsl::kTypeInterfaceBlock) {
      const glsl::TTypeList* sub = basic == glsl::kTypeStruct ? m->StructFields() : m->BlockFields();
      if (sub == nullptr) continue;
      auto H = SharedRef<RefCountedVecUniformInfo>::Make();
      if (std140) {
        uint32_t a = 0;
        for (const glsl::TTypeLine& line : *sub) {
          if (line.type == nullptr) continue;
          SCLTypeDesc sd;
          BuildSCLTypeDesc(sd, *line.type);
          // The nested types have not inherited their packing yet, as that happens in the
          // recursive call, so it is set by hand on this temporary description.
          sd.blockPacking = kPackingStd140;
          sd.matrixLayout = d.matrixLayout;
          int64_t size = sd.SizeInBytes();
          if (sd.shape == kShapeVec3) size = size / 3 * 4;
          if (sd.arraySize > 0) size /= sd.arraySize;
          if (IsFloatMatrixShape(sd.shape)) size = sd.basicKind == glsl::kTypeDouble ? 32 : 16;
          a = std::max(a, static_cast<uint32_t>(size));
        }
        // A structure holding a lone float would give 4; it still starts on a multiple of 16.
        a = RoundUp(a, 16);
        offset = RoundUp(offset, a);
      }
      const uint32_t E = offset;
      // The nested records take their places from the running offset, so they already hold the
      // position of the first element. stateMembers is passed as 0, so component names apply to
      // the outermost members alone.
      if (BuildMemberUniformInfo(H, *m, *sub, offset, blockName, 0)) result = true;
      // Elements lie one member-register run apart, as the member locations
      // count them (one register per lone scalar).
      const int64_t total = int64_t{d.RegisterCount()} * d.arraySize;
      if (m->IsArray()) {
        const int32_t n = std::max(d.arraySize, 1);
        int64_t stride = std140 ? int64_t{offset} - E : total / n;
        // The quotient counts registers, while a named block counts bytes at 16 to a register:
        // elements of 3 registers lie 48 bytes apart.
        if (!std140 && named) stride *= 16;
        // The recursive call has moved offset past the first element; it goes back here because
        // the loop adds one stride for each element, the first included.
        offset = E;
        for (int32_t e = 0; e < n; ++e) {
          std::array<int32_t, 6> locations;
          // This is a shift, not a place: H already includes the start of the first element, so
          // element 0 adds nothing.
          locations.fill(static_cast<int32_t>(e * stride));
          std::array<int32_t, 6> buffers;
          buffers.fill(-1);
          PrefixMemberUniformInfo(*holder, Format("[%d]", "." + memberName, e), *H, locations, buffers);
          offset = static_cast<uint32_t>(offset + stride);
        }
        R += static_cast<uint32_t>(total);
      } else {
        std::array<int32_t, 6> locations{};
        std::array<int32_t, 6> buffers;
        buffers.fill(-1);
        PrefixMemberUniformInfo(*holder, "." + memberName, *H, locations, buffers);
        R += static_cast<uint32_t>(total);
        if (!std140) offset = named ? start + static_cast<uint32_t>(SumMemberPackedBytes(members, next)) : R;
      }
      continue;
    }

    if (m->IsArray()) {
      const int32_t n = std::max(d.arraySize, 1);
      uint32_t a = 0;
      if (std140) {
        int64_t size = d.shape == kShapeVec3 && n <= 1 ? bytes / 3 * 4 : bytes;
        size /= n;
        if (IsFloatMatrixShape(d.shape)) size = d.basicKind == glsl::kTypeDouble ? 32 : 16;
        // Elements of a std140 array lie on multiples of 16: a float[3] that starts at 0 has its
        // elements at 0, 16 and 32.
        a = RoundUp(static_cast<uint32_t>(size), 16);
      }
      for (int32_t e = 0; e < n; ++e) {
        auto r = NewRecord(*m, d, blockName);
        r->name = Format("[%d]", "." + memberName, e);
        r->isArray = 1;
        r->arraySize = n;
        r->baseName = "." + memberName;
        r->elementIndex = e;
        // Outside a named block the stride is -1; inside one it is 0 for anything but a matrix.
        r->matrixStride = !named ? -1 : (IsFloatMatrixShape(d.shape) ? (d.basicKind == glsl::kTypeDouble ? 32 : 16) : 0);
        r->arrayStride = std140 ? static_cast<int32_t>(a) : 0;
        int32_t location = -1;
        if (!opaque) {
          if (std140) {
            const uint32_t place = RoundUp(offset, a);
            location = static_cast<int32_t>(place);
            offset = place + static_cast<uint32_t>(bytes / n);
          } else {
            // offset stays still during the loop without std140, so the index supplies the
            // distance: from offset 32 in a named block, element 2 of a one-register type lands at
            // 64.
            location = static_cast<int32_t>(offset + static_cast<uint32_t>(e) * registers * (named ? 16u : 1u));
          }
        }
        SetAllStages(*r, location, 0);
        holder->Append(std::move(r));
      }
      if (!opaque) R += registers * static_cast<uint32_t>(n);
      if (!std140) offset = named ? start + static_cast<uint32_t>(SumMemberPackedBytes(members, next)) : R;
      continue;
    }

    auto r = NewRecord(*m, d, blockName);
    r->name = "." + memberName;
    r->arraySize = d.arraySize;
    const uint32_t a = std140 ? Std140Alignment(d, bytes) : 0;
    if (std140) r->arrayStride = static_cast<int32_t>(a);
    int32_t location = -1;
    int32_t component = 0;
    const uint32_t run = registers * static_cast<uint32_t>(std::max(d.arraySize, 1));
    // Outside a named block a double takes whole registers, and offset is kept equal to R so that
    // the next member starts behind it.
    if (basic == glsl::kTypeDouble && !named) {
      location = static_cast<int32_t>(R);
      pack.push_back({R, 0});
      R += run;
      offset = R;
    } else if (basic == glsl::kTypeDouble && std140) {
      const uint32_t place = RoundUp(offset, a);
      location = static_cast<int32_t>(place);
      offset = place + static_cast<uint32_t>(bytes);
    } else if (!named) {
      if (!opaque) {
        location = static_cast<int32_t>(R);
        // State members are told apart by component as well as by register; all others start at
        // component 0.
        component = stateMembers == 1 ? GetStateMemberComponent(r->name) : 0;
        R += run;
        offset = R;
      }
    } else {
      uint32_t place = offset;
      if (std140) {
        place = RoundUp(offset, a);
        offset = place + static_cast<uint32_t>(bytes);
      }
      if (opaque) {
        location = -1;
      } else if (d.shape == kShapeScalar && basic != glsl::kTypeDouble) {
        location = static_cast<int32_t>(place);
        // A scalar fills the register on top of the stack. After a vec2, which leaves 2 taken, the
        // next two scalars get components 2 and 3; the entry is then full and is removed.
        if (!pack.empty()) {
          component = static_cast<int32_t>(pack.back().used);
          if (pack.back().used++ == 3) pack.pop_back();
        } else {
          // No register has room, so this scalar opens one at component 0 and leaves three
          // components for later scalars.
          pack.push_back({R, 1});
          R += 1;
        }
      } else if (d.shape == kShapeVec2 || d.shape == kShapeVec3) {
        // A double vector keeps its byte place like every other member of
        // the block.
        pack.push_back({R, d.shape == kShapeVec2 ? 2u : 3u});
        R += 1;
        location = static_cast<int32_t>(place);
      } else {
        location = static_cast<int32_t>(place);
        R += run;
      }
      if (!opaque && !std140) offset = start + static_cast<uint32_t>(SumMemberPackedBytes(members, next));
    }
    SetAllStages(*r, location, component);
    holder->Append(std::move(r));
  }
  return result;
}

// Copies rather than moves, so one source list can serve each element of an array of structures.
// out must be a different list, because it grows while source is walked.
bool PrefixMemberUniformInfo(RefCountedVecUniformInfo& out, const std::string& prefix,
                             const RefCountedVecUniformInfo& source, const std::array<int32_t, 6>& locations,
                             const std::array<int32_t, 6>& bufferIndexes) {
  for (const auto& s : source) {
    if (s == nullptr) continue;
    auto r = std::make_unique<ShUniformInfo>();
    r->name = prefix + s->name;
    r->glType = s->glType;
    r->isArray = s->isArray;
    r->arraySize = s->arraySize;
    r->declaredSize = s->arraySize;
    if (s->baseName) r->baseName = prefix + *s->baseName;
    for (int j = 0; j < kStageCount; ++j) {
      const auto at = static_cast<size_t>(j);
      r->stages[at].bufferIndex = bufferIndexes[at];
      // A shift of -1 marks a stage without a location and gives -1 whatever the source holds.
      r->stages[at].location = locations[at] == -1 ? -1 : locations[at] + s->stages[at].location;
      r->stages[at].component = s->stages[at].component;
    }
    r->usedMask = s->usedMask;
    r->shape = s->shape;
    r->basicKind = s->basicKind;
    r->used = s->used;
    r->elementIndex = s->elementIndex;
    r->byteSize = s->byteSize;
    r->blockIndex = s->blockIndex;
    r->arrayStride = s->arrayStride;
    r->blockName = s->blockName ? *s->blockName : std::string();
    out.Append(std::move(r));
  }
  return true;
}

// Walks down to the leaves and builds their full paths without any layout: prefix "s" with a
// structure array b of size 2 holding x yields "s.b[0].x" and "s.b[1].x". The result is true if an
// opaque leaf was met.
bool BuildStructElementInfo(SharedRef<RefCountedVecShStructElementInfo> holder, const glsl::TTypeList& members,
                            const std::string& prefix) {
  if (!holder) return false;
  bool result = false;
  for (const glsl::TTypeLine& line : members) {
    const glsl::TType* m = line.type;
    if (m == nullptr) continue;
    const std::string path = prefix + "." + std::string(m->GetFieldName());
    if (m->GetBasicType() == glsl::kTypeStruct && m->StructFields() != nullptr) {
      if (m->IsArray()) {
        for (int32_t e = 0; e < m->ArraySize(0); ++e)
          if (BuildStructElementInfo(holder, *m->StructFields(), Format("[%d]", path, e))) result = true;
      } else if (BuildStructElementInfo(holder, *m->StructFields(), path)) {
        result = true;
      }
      continue;
    }
    // Tested before the element count, so an opaque array of size 0 is still reported although it
    // yields no record.
    if (IsOpaqueBasic(m->GetBasicType())) result = true;
    SCLTypeDesc d;
    BuildSCLTypeDesc(d, *m);
    const int32_t count = m->IsArray() ? std::max(d.arraySize, 0) : 1;
    for (int32_t e = 0; e < count; ++e) {
      auto r = std::make_unique<ShStructElementInfo>();
      r->name = m->IsArray() ? Format("[%d]", path, e) : path;
      r->isArray = m->IsArray() ? 1 : 0;
      r->arraySize = d.arraySize;
      if (m->IsArray()) r->baseName = path;
      r->shape = d.shape;
      r->basicKind = d.basicKind;
      r->precision = d.precision;
      holder->Append(std::move(r));
    }
  }
  return result;
}

// Adds up the registers of the records until the sum passes r: with sizes 1, 4 and 1, register 4
// falls in record 1. Beyond the last record the answer is the number of records, so the caller
// must check what it looks up.
int32_t FindMemberAtRegister(const RefCountedVecUniformInfo* records, int32_t r) {
  if (records == nullptr) return 0;
  int64_t total = 0;
  int32_t index = 0;
  for (const auto& record : *records) {
    // Records of other kinds add no registers but still take an index, which keeps the result
    // aligned with the list.
    if (record != nullptr && record->basicKind >= 1 && record->basicKind <= 5) {
      SCLTypeDesc d;
      d.basicKind = record->basicKind;
      d.shape = record->shape;
      total += d.RegisterCount();
    }
    if (total > r) return index;
    ++index;
  }
  return index;
}

// Unlike SetAllStages, this writes the buffer index and leaves the component as it was.
void SetAllStageEntries(ShUniformInfo& record, int32_t bufferIndex, int32_t location) {
  for (int j = 0; j < kStageCount; ++j) {
    record.stages[static_cast<size_t>(j)].bufferIndex = bufferIndex;
    record.stages[static_cast<size_t>(j)].location = location;
  }
}

namespace {

// The top of a member chain and this symbol's register distance from it;
// a link into an element of a top-level array of structures is not counted.
// Chains are as deep as the nesting, bounded against cycles.
GLSymbol* TopOfChain(GLSymbol* symbol, int64_t& distance) {
  distance = 0;
  GLSymbol* s = symbol;
  for (int depth = 0; s->parent != nullptr && depth <= kMaxStructNesting * 2; ++depth) {
    GLSymbol* p = s->parent;
    const bool elementLink = p->parent == nullptr && p->IsArray() && p->IsStruct();
    // Adding the differences link by link gives the symbol's own register minus the top's. Where
    // the element link is skipped, the distance counts from the start of the element instead.
    if (!elementLink) distance += int64_t{s->registerNumber} - p->registerNumber;
    s = p;
  }
  return s;
}

}  // namespace

// offset and count are registers relative to the symbol. The mark set here is used, whereas
// MarkSymbolActive sets active.
void MarkMemberRegistersActive(GLSymbol* symbol, int32_t offset, int32_t count) {
  if (symbol == nullptr) return;
  int64_t distance = 0;
  GLSymbol* top = TopOfChain(symbol, distance);
  const auto records = top->GetMemberInfo();
  if (!records) return;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t r = distance + offset + i;
    // The distance is 64-bit and may be negative; such a register belongs to no record and is
    // passed over.
    if (r < 0 || r > INT32_MAX) continue;
    const auto member = static_cast<size_t>(FindMemberAtRegister(records.get(), static_cast<int32_t>(r)));
    if (ShUniformInfo* record = records->At(member)) record->used = 1;
  }
}

void MarkSymbolActive(GLSymbol* symbol, bool flag) {
  if (symbol == nullptr) return;
  symbol->dynamicIndexing = flag ? 1 : 0;
  // The flag on the symbol is stored for any kind, but records are marked for uniforms alone.
  // Clearing the flag does not take earlier marks back.
  if (!flag || !IsUniformSymbolKind(symbol->kind)) return;
  GLSymbol* array = nullptr;
  GLSymbol* s = symbol;
  int64_t distance = 0;
  int64_t arrayDistance = 0;
  for (int depth = 0; depth <= kMaxStructNesting * 2; ++depth) {
    // Remembers the nearest array at or above the symbol, since an index unknown at compile time
    // may reach any of its elements.
    if (array == nullptr && s->IsArray()) {
      array = s;
      arrayDistance = distance;
    }
    if (s->parent == nullptr || (s->IsArray() && s->IsStruct() && s->parent == nullptr)) break;
    distance += int64_t{s->registerNumber} - s->parent->registerNumber;
    s = s->parent;
  }
  const auto records = s->GetMemberInfo();
  if (array == nullptr || !records) return;
  // The array's own distance to the top is the total minus what lies below it.
  const int64_t from = distance - arrayDistance;
  const int64_t registers = int64_t{array->typeDesc.RegisterCount()} * std::max(array->typeDesc.arraySize, 1);
  // Walks the whole array register by register, so a record spanning several registers is simply
  // marked more than once.
  for (int64_t r = from; r < from + registers && r <= INT32_MAX; ++r) {
    if (r < 0) continue;
    const auto member = static_cast<size_t>(FindMemberAtRegister(records.get(), static_cast<int32_t>(r)));
    if (ShUniformInfo* record = records->At(member)) record->active = 1;
  }
}

}  // namespace orv::SCL
