// The flat type descriptor of every value the translator handles: fifteen
// words derived once from a GLSL type and then copied by value, with the
// register, size, shape and GL-type answers the emitters keep asking.
//
// Structure sums are computed once per member list and packing, so nested
// structures cost time linear in the distinct members. Sizes are worked
// out in 64 bits; a value whose registers or bytes do not fit the 32-bit
// words (or whose structures nest deeper than kMaxStructNesting) builds a
// descriptor with the words saturated and reports failure, so the caller
// can fail the compile instead of wrapping.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "glsl/tree/types.h"

namespace orv::glsl {
class TIntermTyped;
}

namespace orv::SCL {

// Shape codes of numeric kinds; 13-60 are sampler shapes, 62-94 image
// shapes.
enum SCLShape : int32_t {
  kShapeScalar = 0,
  kShapeVec2 = 1,
  kShapeVec3 = 2,
  kShapeVec4 = 3,
  kShapeMat2 = 4,
  kShapeMat3 = 5,
  kShapeMat4 = 6,
  kShapeMat2x3 = 7,
  kShapeMat2x4 = 8,
  kShapeMat3x2 = 9,
  kShapeMat3x4 = 10,
  kShapeMat4x2 = 11,
  kShapeMat4x3 = 12,
  kShapeFirstSampler = 13,
  kShapeLastSampler = 60,
  kShapeFirstImage = 62,
  kShapeLastImage = 94,
  kShapeStruct = 95,
  kShapeBlock = 96,
};

enum SCLBlockPacking : int32_t { kPackingNone = 0, kPackingShared = 1, kPackingPacked = 2, kPackingStd140 = 3 };
inline constexpr int32_t kMatrixRowMajor = 1;

struct SCLTypeDesc {
  int32_t basicKind = 0;
  int32_t shape = 0;
  int32_t precision = 0;
  int32_t blockPacking = 0;
  int32_t matrixLayout = 0;
  int32_t fragCoordLayout = 0;
  int32_t depthLayout = 0;
  int32_t arraySize = 1;
  int32_t typeTag = 0;
  int32_t memberRegisters = 0;
  int32_t memberPackedRegisters = 0;
  int32_t memberBytes = 0;
  int32_t memberComponents = 0;
  int32_t memberSamplerRegisters = 0;
  const glsl::TTypeList* members = nullptr;  // borrowed

  // 4-component registers of one element.
  int32_t RegisterCount() const;
  // Registers of one matrix column (row when row-major) or vector: 1 or 2.
  // Asked of every operand written; only doubles take two.
  int32_t SlotsPerColumn() const { return basicKind == glsl::kTypeDouble ? DoubleSlotsPerColumn() : 1; }
  int32_t DoubleSlotsPerColumn() const;
  // Bytes of the whole value, all elements.
  int64_t SizeInBytes() const;
};

// Sums of one member list under one packing, computed once per build.
struct MemberSums {
  int64_t registers = 0;
  int64_t packedRegisters = 0;
  int64_t bytes = 0;
  int64_t components = 0;
  int64_t samplerRegisters = 0;
  bool complete = true;  // false: a member failed (too deep, missing)
};

// Memo of member sums, keyed by member list and packing. Only valid while
// the types it saw are alive (one compile); a compiler clears it per compile.
class TypeDescMemo {
 public:
  const MemberSums* Find(const glsl::TTypeList* list, int32_t packing) const;
  void Store(const glsl::TTypeList* list, int32_t packing, const MemberSums& sums);
  void Clear() { sums_.clear(); }
  size_t Size() const { return sums_.size(); }

 private:
  struct Key {
    const glsl::TTypeList* list;
    int32_t packing;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, MemberSums, KeyHash> sums_;
};

// Structures nested deeper than this are refused (the build fails).
inline constexpr int kMaxStructNesting = 256;

// Fills desc from the type, members included. False when a size did not
// fit its word or the nesting was too deep; desc is filled either way.
bool BuildSCLTypeDesc(SCLTypeDesc& desc, const glsl::TType& type, TypeDescMemo* memo = nullptr);
// The same for a node's type; a null node gives the empty descriptor and
// false.
bool BuildSCLTypeDescOfNode(SCLTypeDesc& desc, const glsl::TIntermTyped* node, TypeDescMemo* memo = nullptr);

int32_t ComponentCountForShape(int32_t shape, int32_t n);
void GetShapeDimensions(int32_t shape, int32_t& first, int32_t& second);
int32_t ColumnCountForShape(int32_t shape);
int32_t LastComponentForShape(int32_t shape);
bool IsMatrixShape(int32_t shape);
// Low 12 bits of an operand's component word for one full register.
void SetWriteMaskForShape(const SCLTypeDesc& desc, uint32_t& components);
// The GL type enumerant reported for uniforms and attributes.
uint32_t GetGLTypeEnum(const glsl::TType& type);

// Member sums over the first `count` members of a list (saturated at the
// int32 range).
int32_t SumMemberRegisters(const glsl::TTypeList& members, int32_t count);
int32_t SumMemberPackedRegisters(const glsl::TTypeList& members, int32_t count);
int32_t SumMemberComponents(const glsl::TTypeList& members, int32_t count);
int32_t SumMemberSamplerRegisters(const glsl::TTypeList& members, int32_t count);
int32_t SumMemberPackedBytes(const glsl::TTypeList& members, int32_t count);

}  // namespace orv::SCL
