/*
 * Flattens a GLSL tree type into a plain descriptor and answers register, size, shape and GL
 * enumerant questions from tables indexed by shape code. A build is recursive: describing a
 * structure asks for the sums of its member list, and summing that list describes each member in
 * turn. Finished sums go into a memo keyed by list and packing, so a structure met again costs one
 * lookup. Totals are kept in 64 bits and saturate, while one flag shared by the whole build
 * records that something did not fit or was nested too deep.
 */
#include "gl/compiler/type_desc.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

using glsl::TType;
using glsl::TTypeList;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// Sizes saturate here: far past every 32-bit word, and sums of two stay
// inside 64 bits.
constexpr int64_t kSizeCap = int64_t{1} << 61;

// A zero or negative operand gives 0, so an empty array adds nothing. An overflowing product and
// one merely above the cap both end at kSizeCap, which keeps the result valid as an input to
// AddSat.
int64_t MulSat(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product > kSizeCap) return kSizeCap;
  return product;
}

// Both operands within [0, kSizeCap].
void AddSat(int64_t& sum, int64_t v) { sum = std::min(sum + std::clamp<int64_t>(v, 0, kSizeCap), kSizeCap); }

bool IsSamplerShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= kShapeLastSampler; }
// The range runs from the first sampler to the last image without a gap, so code 61, which lies
// between the two named ranges, counts as opaque too.
bool IsOpaqueShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= kShapeLastImage; }
// The packed sums skip the older sampler shapes only.
bool IsPackSkippedShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= 26; }
bool IsAggregateShape(int32_t shape) { return shape == kShapeStruct || shape == kShapeBlock; }

// Matrix shape by (rows, columns); 0 for any other pair.
int32_t MatrixShape(int rows, int cols) {
  struct Entry {
    int rows, cols;
    int32_t shape;
  };
  // Rows come first in the key but columns come first in the shape names: 3 rows by 2 columns
  // finds kShapeMat2x3.
  static constexpr Entry kMatrices[] = {
      {2, 2, kShapeMat2},   {3, 3, kShapeMat3},   {4, 4, kShapeMat4},   {3, 2, kShapeMat2x3}, {4, 2, kShapeMat2x4},
      {2, 3, kShapeMat3x2}, {4, 3, kShapeMat3x4}, {2, 4, kShapeMat4x2}, {3, 4, kShapeMat4x3},
  };
  for (const Entry& e : kMatrices)
    if (e.rows == rows && e.cols == cols) return e.shape;
  // This 0 is also kShapeScalar, so a matrix of unlisted dimensions is described as a scalar.
  return 0;
}

// Resource shape of sampler and image basic kinds 6-94 (images keep their
// own code).
constexpr std::array<int32_t, 56> kSamplerShapes = {
    13, 14, 20, 21, 22, 23, 24, 25, 26, 27, 15, 16, 17, 28, 18, 19, 29, 30, 31, 32,  // 6-25
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,                                      // 26-36
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54,                                      // 37-47
    13, 14, 20, 22, 25, 16, 17,                                                      // 48-54
    55, 56, 57, 59, 60, 58, 58,                                                      // 55-61
};

// Kinds 6 to 61 go through the table, so kind 26 reads index 20 and gives shape 33. Several kinds
// may share one shape, as 60 and 61 both give 58. Kinds outside both ranges give 0, which is how
// Describe gets the scalar shape for plain numeric types.
int32_t ResourceShape(int basic) {
  if (basic >= 6 && basic <= 61) return kSamplerShapes[static_cast<size_t>(basic - 6)];
  if (basic >= kShapeFirstImage && basic <= kShapeLastImage) return basic;
  return 0;
}

// Registers per element of the numeric shapes 0-12: {plain, plain row-major,
// double, double row-major}.
constexpr std::array<std::array<int32_t, 4>, 13> kRegisterCounts = {{
    {1, 1, 1, 1},  // scalar
    {1, 1, 1, 1},  // vec2
    {1, 1, 2, 2},  // vec3
    {1, 1, 2, 2},  // vec4
    {2, 2, 2, 2},  // mat2
    {3, 3, 6, 6},  // mat3
    {4, 4, 8, 8},  // mat4
    {2, 3, 4, 3},  // mat2x3
    {2, 4, 4, 4},  // mat2x4
    {3, 2, 3, 4},  // mat3x2
    {3, 4, 6, 8},  // mat3x4
    {4, 2, 4, 4},  // mat4x2
    {4, 3, 8, 6},  // mat4x3
}};

// Registers per column of the numeric shapes, same columns as above.
constexpr std::array<std::array<int32_t, 4>, 13> kSlotsPerColumn = {{
    {1, 1, 1, 1},
    {1, 1, 1, 1},
    {1, 1, 2, 2},
    {1, 1, 2, 2},
    {1, 1, 1, 1},
    {1, 1, 2, 2},
    {1, 1, 2, 2},
    {1, 1, 2, 1},
    {1, 1, 2, 1},
    {1, 1, 1, 2},
    {1, 1, 2, 2},
    {1, 1, 1, 2},
    {1, 1, 2, 2},
}};

// Column index shared by kRegisterCounts and kSlotsPerColumn: a row-major double matrix gives 2 +
// 1 = 3. The scalar and vector rows repeat their values across the two layouts, so a layout set on
// a non-matrix changes nothing.
size_t LayoutColumn(const SCLTypeDesc& d) {
  return (d.basicKind == glsl::kTypeDouble ? 2u : 0u) + (d.matrixLayout == kMatrixRowMajor ? 1u : 0u);
}

// std140 components per vector and vectors per element of the numeric
// shapes: {f, vectors, f row-major, vectors row-major}.
constexpr std::array<std::array<int32_t, 4>, 13> kStd140 = {{
    {1, 1, 1, 1},
    {2, 1, 2, 1},
    {3, 1, 3, 1},
    {4, 1, 4, 1},
    {2, 2, 2, 2},
    {3, 3, 3, 3},
    {4, 4, 4, 4},
    {3, 2, 2, 3},
    {4, 2, 2, 4},
    {2, 3, 3, 2},
    {4, 3, 3, 4},
    {2, 4, 4, 2},
    {3, 4, 4, 3},
}};

// The flag is cleared on failure and left alone on success, so a run of calls sharing one flag
// remembers the first failure.
int32_t Saturate(int64_t v, bool& ok) {
  if (v > kInt32Max) {
    ok = false;
    return static_cast<int32_t>(kInt32Max);
  }
  if (v < 0) {
    ok = false;
    return 0;
  }
  return static_cast<int32_t>(v);
}

// One build: the memo it fills, whether every size fitted, the nesting.
struct Build {
  TypeDescMemo& memo;
  bool ok = true;
  // Structure levels currently open. Describe and MemberComponents both raise it around SumsOf and
  // lower it afterwards, so the limit holds on either path.
  int depth = 0;

  void Describe(SCLTypeDesc& desc, const TType& type);
  MemberSums Sum(const TTypeList& list, size_t count, int32_t packing);
  const MemberSums& SumsOf(const TTypeList& list, int32_t packing);
};

// The returned reference points into the memo. Entries of an unordered_map stay in place when
// others are added, so it survives further builds until the memo is cleared.
const MemberSums& Build::SumsOf(const TTypeList& list, int32_t packing) {
  if (const MemberSums* known = memo.Find(&list, packing)) {
    // A remembered failure has to fail this build as well, because the members that caused it are
    // not visited again.
    if (!known->complete) ok = false;
    return *known;
  }
  // The flag is set aside so that complete describes this list alone. If an earlier sibling had
  // already failed, a sound list would otherwise be stored as incomplete and fail later builds
  // that share the memo.
  const bool okBefore = ok;
  ok = true;
  MemberSums sums = Sum(list, list.size(), packing);
  sums.complete = ok;
  ok = okBefore && ok;
  memo.Store(&list, packing, sums);
  return *memo.Find(&list, packing);
}

// The order of the tests decides the shape: matrix, then vector, then structure or block, and
// anything left is looked up as a resource or scalar. The descriptor is reset first, so a reused
// one keeps nothing from its last type.
void Build::Describe(SCLTypeDesc& desc, const TType& type) {
  desc = SCLTypeDesc{};
  const int basic = type.GetBasicType();
  const TTypeList* structFields = type.StructFields();
  const TTypeList* blockFields = type.BlockFields();
  if (type.IsMatrix()) {
    desc.shape = MatrixShape(type.GetRows(), type.GetMatrixCols());
  } else if (type.IsVector()) {
    const int size = type.GetNominalSize();
    // A three-component vector gives shape 2, kShapeVec3; sizes outside 2 to 4 fall back to the
    // scalar shape.
    desc.shape = size >= 2 && size <= 4 ? size - 1 : 0;
  } else if (structFields != nullptr || (basic == glsl::kTypeInterfaceBlock && blockFields != nullptr)) {
    const bool isStruct = structFields != nullptr;
    const TTypeList& list = isStruct ? *structFields : *blockFields;
    desc.shape = isStruct ? kShapeStruct : kShapeBlock;
    // Past the limit the member words stay 0 and the build fails, but shape and members are still
    // set.
    if (depth >= kMaxStructNesting) {
      ok = false;
    } else {
      ++depth;
      const MemberSums& sums = SumsOf(list, type.BlockPacking());
      --depth;
      desc.memberRegisters = Saturate(sums.registers, ok);
      desc.memberPackedRegisters = Saturate(sums.packedRegisters, ok);
      desc.memberBytes = Saturate(sums.bytes, ok);
      desc.memberComponents = isStruct ? Saturate(sums.components, ok) : 0;
      desc.memberSamplerRegisters = Saturate(sums.samplerRegisters, ok);
    }
    desc.members = &list;
  } else {
    desc.shape = ResourceShape(basic);
  }
  if (type.IsArray()) {
    const int64_t declared = type.ArraySize(0);
    // An array without a declared size takes UsedSize(0) + 1 elements, so 3 gives 4. Widening
    // before the addition keeps the largest int from overflowing.
    desc.arraySize = Saturate(declared != 0 ? declared : int64_t{type.UsedSize(0)} + 1, ok);
  }
  desc.typeTag = type.AuxWord();
  const int precision = type.Precision();
  desc.precision = precision >= glsl::kPrecisionHigh && precision <= glsl::kPrecisionLow ? precision - 1 : 0;
  desc.basicKind = basic;
  desc.matrixLayout = type.MatrixLayout();
  desc.blockPacking = type.BlockPacking();
  desc.fragCoordLayout = type.FragCoordLayout();
  desc.depthLayout = type.DepthLayout();
}

// Components of one member type, straight from the type; structures use the
// sums of their own list.
int64_t MemberComponents(Build& build, const TType& type) {
  const int basic = type.GetBasicType();
  // Kinds 6 to 94 are samplers and images, which hold no numeric components.
  if (basic >= 6 && basic <= kShapeLastImage) return 0;
  int64_t n = 0;
  if (const TTypeList* fields = type.StructFields()) {
    // No flag is cleared here because Sum has already run Describe on the same member at the same
    // depth, and that is where the failure is recorded.
    if (build.depth >= kMaxStructNesting) return 0;
    ++build.depth;
    // Describe has just stored this list under the same packing, so this is normally a memo hit.
    n = build.SumsOf(*fields, type.BlockPacking()).components;
    --build.depth;
  } else {
    // Doubles count as two components each: a 3 by 3 double matrix gives 9 * 2 = 18.
    n = type.IsMatrix() ? int64_t{type.GetMatrixCols()} * type.GetRows() : int64_t{type.GetNominalSize()};
    if (basic == glsl::kTypeDouble) n *= 2;
  }
  if (type.IsArray()) n = MulSat(n, type.ArraySize(0));
  return n;
}

// Describes each of the first count members and adds it to five separate totals. A count beyond
// the list is cut to its length.
MemberSums Build::Sum(const TTypeList& list, size_t count, int32_t packing) {
  MemberSums sums;
  // Scalar slots left over in registers opened by single vec2, vec3 and scalar members. Only
  // scalars draw on the pool: vec3, float, vec2, float needs 2 packed registers against 4 plain
  // ones, while two vec2 members still open one register each.
  int64_t freeSlots = 0;
  count = std::min(count, list.size());
  for (size_t i = 0; i < count; ++i) {
    const TType* memberType = list[i].type;
    if (memberType == nullptr) {
      // A missing member type fails the build, yet the remaining members are still summed.
      ok = false;
      continue;
    }
    SCLTypeDesc m;
    Describe(m, *memberType);
    const int64_t elements = m.arraySize;
    const int64_t registers = m.RegisterCount();
    if (!IsOpaqueShape(m.shape)) AddSat(sums.registers, MulSat(registers, elements));
    if (!IsPackSkippedShape(m.shape)) {
      // Arrays take whole registers and leave nothing for later scalars, so float[4] costs 4. The
      // test looks at the element count, so an array of one element packs like a plain member.
      if (m.arraySize != 1) {
        AddSat(sums.packedRegisters,
               MulSat(elements, m.shape == kShapeStruct ? int64_t{m.memberPackedRegisters} : registers));
      } else if (m.shape == kShapeVec2) {
        sums.packedRegisters += 1;
        freeSlots += 2;
      } else if (m.shape == kShapeVec3) {
        sums.packedRegisters += 1;
        freeSlots += 1;
      } else if (m.shape == kShapeScalar) {
        if (freeSlots > 0) {
          --freeSlots;
        } else {
          sums.packedRegisters += 1;
          freeSlots += 3;
        }
      } else if (IsAggregateShape(m.shape)) {
        AddSat(sums.packedRegisters, m.memberPackedRegisters);
      } else {
        AddSat(sums.packedRegisters, registers);
      }
    }
    AddSat(sums.components, MemberComponents(*this, *memberType));
    if (IsSamplerShape(m.shape)) AddSat(sums.samplerRegisters, MulSat(registers, elements));
    // Samplers inside a structure are counted once per element of the structure array.
    if (m.shape == kShapeStruct) AddSat(sums.samplerRegisters, MulSat(m.memberSamplerRegisters, elements));
    // The member is sized under the packing of the enclosing list instead of its own: a vec3 takes
    // 12 bytes under std140 and 16 otherwise. The copy leaves m as it was described.
    SCLTypeDesc packed = m;
    packed.blockPacking = packing;
    AddSat(sums.bytes, packed.SizeInBytes());
  }
  // Rounds the list up to a whole 16-byte register, so 20 bytes become 32.
  sums.bytes = (sums.bytes + 15) / 16 * 16;
  return sums;
}

int32_t SaturateSum(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kInt32Max)); }

// Calls Sum directly, because storing a partial total under the list's key would make SumsOf
// return it for the whole list. The private memo still serves nested structures.
MemberSums SumsOfPrefix(const TTypeList& members, int32_t count) {
  TypeDescMemo memo;
  Build build{memo};
  return build.Sum(members, count < 0 ? 0 : static_cast<size_t>(count), kPackingNone);
}

}  // namespace

size_t TypeDescMemo::KeyHash::operator()(const Key& k) const noexcept {
  // Equality compares both fields, so a collision between list and packing costs time but never
  // mixes two entries.
  return std::hash<const void*>()(k.list) ^ static_cast<size_t>(k.packing);
}

const MemberSums* TypeDescMemo::Find(const TTypeList* list, int32_t packing) const {
  const auto it = sums_.find(Key{list, packing});
  return it == sums_.end() ? nullptr : &it->second;
}

void TypeDescMemo::Store(const TTypeList* list, int32_t packing, const MemberSums& sums) {
  sums_[Key{list, packing}] = sums;
}

int32_t SCLTypeDesc::RegisterCount() const {
  // A 2x3 double matrix takes 4 registers by columns, two for each column of three doubles, but 3
  // by rows, one for each row of two.
  if (shape >= 0 && shape <= kShapeMat4x3) return kRegisterCounts[static_cast<size_t>(shape)][LayoutColumn(*this)];
  const bool isDouble = basicKind == glsl::kTypeDouble;
  if (IsOpaqueShape(shape)) return isDouble ? 0 : 1;
  if (IsAggregateShape(shape)) return isDouble ? 0 : memberRegisters;
  return 0;
}

int32_t SCLTypeDesc::DoubleSlotsPerColumn() const {
  if (shape >= 0 && shape <= kShapeMat4x3) return kSlotsPerColumn[static_cast<size_t>(shape)][LayoutColumn(*this)];
  return 1;
}

int64_t SCLTypeDesc::SizeInBytes() const {
  if (basicKind == glsl::kTypeAtomicUint) return 4;
  // Without std140 every element fills whole 16-byte registers, so a single float takes 16 bytes.
  if (blockPacking != kPackingStd140) return MulSat(MulSat(RegisterCount(), arraySize), 16);
  int64_t n = arraySize;
  int64_t f = 0;
  if (shape >= 0 && shape <= kShapeMat4x3) {
    const auto& row = kStd140[static_cast<size_t>(shape)];
    const bool rowMajor = matrixLayout == kMatrixRowMajor;
    f = rowMajor ? row[2] : row[0];
    n = MulSat(n, rowMajor ? row[3] : row[1]);
  } else if (shape >= kShapeFirstSampler && shape <= 61) {
    f = 1;
  } else if (IsAggregateShape(shape)) {
    f = memberBytes;
  }
  if (basicKind == glsl::kTypeDouble) f *= 2;
  // With more than one vector, each is padded to four components: float[3] gives 3 * 4 * 1 = 12
  // components, or 48 bytes. A lone vector keeps its own size, so a vec3 stays at 12 bytes.
  if (n > 1) f = MulSat(MulSat(n, 4), (f + 3) / 4);
  // A structure's f came from memberBytes and is already in bytes; numeric shapes are still
  // counted in components here.
  return shape == kShapeStruct ? f : MulSat(f, 4);
}

bool BuildSCLTypeDesc(SCLTypeDesc& desc, const TType& type, TypeDescMemo* memo) {
  // A compiler describes every node's type with its own memo: no empty
  // local table made and dropped per call.
  if (memo != nullptr) {
    Build build{*memo};
    build.Describe(desc, type);
    return build.ok;
  }
  TypeDescMemo local;
  Build build{local};
  build.Describe(desc, type);
  return build.ok;
}

bool BuildSCLTypeDescOfNode(SCLTypeDesc& desc, const glsl::TIntermTyped* node, TypeDescMemo* memo) {
  if (node == nullptr) {
    desc = SCLTypeDesc{};
    return false;
  }
  return BuildSCLTypeDesc(desc, *node->GetTypePointer(), memo);
}

int32_t ComponentCountForShape(int32_t shape, int32_t n) {
  static constexpr std::array<int32_t, 13> kComponents = {1, 2, 3, 4, 4, 9, 16, 6, 8, 6, 12, 8, 12};
  if (shape < 0 || shape > kShapeMat4x3) return 0;
  return kComponents[static_cast<size_t>(shape)] * n;
}

// For a matrix, first is the column count and second the row count, so kShapeMat2x3 gives 2 and 3.
// For a vector, first is the component count and second is 1.
void GetShapeDimensions(int32_t shape, int32_t& first, int32_t& second) {
  static constexpr std::array<std::array<int32_t, 2>, 13> kDims = {
      {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {2, 2}, {3, 3}, {4, 4}, {2, 3}, {2, 4}, {3, 2}, {3, 4}, {4, 2}, {4, 3}}};
  if (shape < 0 || shape > kShapeMat4x3) {
    first = second = 1;
    return;
  }
  first = kDims[static_cast<size_t>(shape)][0];
  second = kDims[static_cast<size_t>(shape)][1];
}

// A vector counts as one column here, unlike in GetShapeDimensions, where a vec3 reports 3 first.
int32_t ColumnCountForShape(int32_t shape) {
  static constexpr std::array<int32_t, 13> kColumns = {1, 1, 1, 1, 2, 3, 4, 2, 2, 3, 3, 4, 4};
  return shape >= 0 && shape <= kShapeMat4x3 ? kColumns[static_cast<size_t>(shape)] : 0;
}

// Index of the last component within one column: kShapeMat2x3 has three rows and gives 2.
// Structures are treated as full registers and give 3.
int32_t LastComponentForShape(int32_t shape) {
  static constexpr std::array<int32_t, 13> kLast = {0, 1, 2, 3, 1, 2, 3, 2, 3, 1, 3, 1, 2};
  if (shape == kShapeStruct) return 3;
  return shape >= 0 && shape <= kShapeMat4x3 ? kLast[static_cast<size_t>(shape)] : 0;
}

bool IsMatrixShape(int32_t shape) { return shape >= kShapeMat2 && shape <= kShapeMat4x3; }

// Row-major storage puts a row in each register, so the mask follows the row length: kShapeMat2x3
// writes xyz by columns and xy by rows. Bits above the low 12 are kept, and a shape with no mask
// leaves the word untouched.
void SetWriteMaskForShape(const SCLTypeDesc& desc, uint32_t& components) {
  constexpr uint32_t x = 0x001, xy = 0x011, xyz = 0x0D1, xyzw = 0x8D1;
  // {column-major, row-major} by shape.
  static constexpr std::array<std::array<uint32_t, 2>, 13> kMasks = {{
      {x, x},
      {xy, xy},
      {xyz, xyz},
      {xyzw, xyzw},
      {xy, xy},
      {xyz, xyz},
      {xyzw, xyzw},
      {xyz, xy},
      {xyzw, xy},
      {xy, xyz},
      {xyzw, xyz},
      {xy, xyzw},
      {xyz, xyzw},
  }};
  uint32_t mask = 0;
  if (desc.shape >= 0 && desc.shape <= kShapeMat4x3)
    mask = kMasks[static_cast<size_t>(desc.shape)][desc.matrixLayout == kMatrixRowMajor ? 1 : 0];
  else if (desc.shape == kShapeStruct)
    mask = xyzw;
  else
    return;
  components = (components & ~0xFFFu) | mask;
}

uint32_t GetGLTypeEnum(const TType& type) {
  struct Row {
    int basic;
    uint32_t scalar;
    std::array<uint32_t, 3> vectors;  // 2, 3, 4 components
    bool vectorFallsToScalar;
    std::array<uint32_t, 9> matrices;  // columns 2-4 by rows 2-4
  };
  static constexpr Row kRows[] = {
      {glsl::kTypeDouble, 0x140A, {0x8FFC, 0x8FFD, 0x8FFE}, false,
       {0x8F46, 0x8F49, 0x8F4A, 0x8F4B, 0x8F47, 0x8F4C, 0x8F4D, 0x8F4E, 0x8F48}},
      {glsl::kTypeFloat, 0x1406, {0x8B50, 0x8B51, 0x8B52}, false,
       {0x8B5A, 0x8B65, 0x8B66, 0x8B67, 0x8B5B, 0x8B68, 0x8B69, 0x8B6A, 0x8B5C}},
      {glsl::kTypeUInt, 0x1405, {0x8DC6, 0x8DC7, 0x8DC8}, true, {}},
      {glsl::kTypeInt, 0x1404, {0x8B53, 0x8B54, 0x8B55}, false, {}},
      {glsl::kTypeBool, 0x8B56, {0x8B57, 0x8B58, 0x8B59}, false, {}},
  };
  const int basic = type.GetBasicType();
  if (basic == glsl::kTypeAtomicUint) return 0x92DB;
  for (const Row& row : kRows) {
    if (row.basic != basic) continue;
    // Integer and bool rows have an empty matrix table, and the zero first entry sends them on to
    // the vector and scalar cases.
    if (type.IsMatrix() && row.matrices[0] != 0) {
      const int cols = type.GetMatrixCols();
      const int rows = type.GetRows();
      if (cols < 2 || cols > 4) return row.matrices[8];
      if (rows < 2 || rows > 4) return cols == 4 ? row.matrices[8] : row.matrices[0];
      // Two columns by three rows gives index 0 * 3 + 1 = 1, which is 0x8B65 for float.
      return row.matrices[static_cast<size_t>((cols - 2) * 3 + (rows - 2))];
    }
    if (type.IsVector()) {
      const int size = type.GetNominalSize();
      if (size >= 2 && size <= 4) return row.vectors[static_cast<size_t>(size - 2)];
      return row.vectorFallsToScalar ? row.scalar : row.vectors[2];
    }
    return row.scalar;
  }
  // Kinds without a row report the same value as a scalar int.
  return 0x1404;
}

int32_t SumMemberRegisters(const TTypeList& members, int32_t count) {
  return SaturateSum(SumsOfPrefix(members, count).registers);
}

int32_t SumMemberPackedRegisters(const TTypeList& members, int32_t count) {
  return SaturateSum(SumsOfPrefix(members, count).packedRegisters);
}

int32_t SumMemberComponents(const TTypeList& members, int32_t count) {
  return SaturateSum(SumsOfPrefix(members, count).components);
}

int32_t SumMemberSamplerRegisters(const TTypeList& members, int32_t count) {
  return SaturateSum(SumsOfPrefix(members, count).samplerRegisters);
}

// Packs like the register version but counts bytes: float, vec3, float takes 16, then 16, and the
// last float fits in the 12 + 4 bytes left free, for 32 in all. Structures and arrays add their
// full SizeInBytes, and missing member types are skipped.
int32_t SumMemberPackedBytes(const TTypeList& members, int32_t count) {
  TypeDescMemo memo;
  int64_t bytes = 0;
  int64_t freeBytes = 0;
  const size_t n = std::min(members.size(), count < 0 ? size_t{0} : static_cast<size_t>(count));
  for (size_t i = 0; i < n; ++i) {
    if (members[i].type == nullptr) continue;
    SCLTypeDesc m;
    BuildSCLTypeDesc(m, *members[i].type, &memo);
    if (IsPackSkippedShape(m.shape)) continue;
    const bool single = m.arraySize == 1;
    if (single && m.shape == kShapeScalar) {
      if (freeBytes >= 4) {
        freeBytes -= 4;
      } else {
        bytes += 16;
        freeBytes += 12;
      }
    } else if (single && m.shape == kShapeVec2) {
      bytes += 16;
      freeBytes += 8;
    } else if (single && m.shape == kShapeVec3) {
      bytes += 16;
      freeBytes += 4;
    } else {
      AddSat(bytes, m.SizeInBytes());
    }
  }
  return SaturateSum(bytes);
}

}  // namespace orv::SCL
