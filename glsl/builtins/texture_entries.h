// Shared pieces of the texture, sampler and image families: the sampler and
// image type codes by dimensionality and component kind, and declaring one
// entry from a parameter list that a table-driven generator assembles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "glsl/builtins/builtin_builder.h"

namespace orv::glsl::builtins {

// Component kind of a sampler or image, in the order the families walk them.
enum SamplerKind : uint8_t { kKindFloat = 0, kKindInt = 1, kKindUInt = 2, kKindDouble = 3 };

enum SamplerDim : uint8_t {
  kDim1D,
  kDim2D,
  kDim3D,
  kDimCube,
  kDim2DRect,
  kDim1DArray,
  kDim2DArray,
  kDimCubeArray,
  kDimRenderbuffer,
  kDim2DMS,
  kDim2DMSArray,
  kDimBuffer,
  kDimVertex,
  kDimCount,
};

// Basic type code of the sampler, -1 where the kind has no such sampler.
inline constexpr int16_t kSamplerCodes[kDimCount][4] = {
    {6, 26, 37, 48},    // 1D
    {7, 27, 38, 49},    // 2D
    {8, 28, 39, 50},    // 3D
    {10, 29, 40, 51},   // Cube
    {13, 30, 41, 52},   // 2DRect
    {17, 31, 42, 53},   // 1DArray
    {18, 32, 43, 54},   // 2DArray
    {19, 33, 44, -1},   // CubeArray
    {23, 34, 45, -1},   // Renderbuffer
    {24, 35, 46, -1},   // 2DMS
    {25, 36, 47, -1},   // 2DMSArray
    {61, 58, 59, 60},   // Buffer
    {55, 56, 57, -1},   // Vertex
};

constexpr Ty SamplerOf(SamplerDim dim, SamplerKind kind) { return Sampler(kSamplerCodes[dim][kind]); }

// Shadow samplers.
inline constexpr Ty kSampler1DShadow = Sampler(11);
inline constexpr Ty kSampler2DShadow = Sampler(12);
inline constexpr Ty kSampler2DRectShadow = Sampler(14);
inline constexpr Ty kSamplerCubeShadow = Sampler(15);
inline constexpr Ty kSampler1DArrayShadow = Sampler(20);
inline constexpr Ty kSampler2DArrayShadow = Sampler(21);
inline constexpr Ty kSamplerCubeArrayShadow = Sampler(22);

// Image rows in the order the image functions walk them; the code of row r
// with prefix p (0 none, 1 "i", 2 "u") is 62 + 11 * p + r.
inline constexpr int kImageRowCount = 11;
constexpr Ty ImageOf(int row, SamplerKind kind) { return Sampler(62 + kImageRowCount * kind + row); }

// Four-component result of a lookup by the sampler's kind.
constexpr Ty Vec4Of(SamplerKind kind) {
  constexpr TBasicType kBasic[4] = {kTypeFloat, kTypeInt, kTypeUInt, kTypeDouble};
  return VecOf(kBasic[kind], 4);
}

// A type slot a table leaves empty.
inline constexpr Ty kNoTy{kTypeVoid, 0, 0, false};
constexpr bool HasTy(Ty t) { return t.size != 0; }

constexpr Param InParam(std::string_view name, Ty type) { return {name, type, kQualIn, 0}; }

// A parameter list assembled one slot at a time (no family takes more than
// six parameters).
class ParamList {
 public:
  static constexpr size_t kCapacity = 8;
  ParamList& Add(std::string_view name, Ty type, int32_t qualifier = kQualIn) {
    if (count_ < kCapacity) params_[count_++] = Param{name, type, qualifier, 0};
    return *this;
  }
  std::span<const Param> View() const { return {params_.data(), count_}; }

 private:
  std::array<Param, kCapacity> params_{};
  size_t count_ = 0;
};

// Declares one entry: each parameter gets a type object of its own; false
// when the level already holds the signature (the earlier entry stays).
bool DeclareEntry(BuiltInBuilder& b, std::string_view name, Ty ret, std::span<const Param> params, Gate gate);

// One fully written-out declaration of a fixed list.
struct EntryRow {
  std::string_view name;
  Ty ret;
  std::array<Param, 4> params;
  uint8_t paramCount;
};

inline bool DeclareRow(BuiltInBuilder& b, const EntryRow& row, Gate gate) {
  return DeclareEntry(b, row.name, row.ret, std::span<const Param>(row.params.data(), row.paramCount), gate);
}

// The version of the 64-bit-float entries: core from 400 where the chip
// supports double precision, else reachable only through their extensions.
inline int32_t DoubleEntryVersion(const BuiltInBuilder& b) {
  return b.VersionIf(29, 400, TSymbol::kExtensionOnlyVersion);
}

// The twelve 2D multisample fetch and size declarations under extension 5,
// named {2D fetch, 2D size, 2D-array fetch, 2D-array size}: the suffixed set
// of the multisample family and the overloaded set that repeats signatures
// the sampler functions already declared.
void DeclareMultisampleSet(BuiltInBuilder& b, const std::array<std::string_view, 4>& names);

}  // namespace orv::glsl::builtins
