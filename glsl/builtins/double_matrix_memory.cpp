// Double-precision reciprocal, square roots and min/max (extensions 13 and
// 29), matrix determinant and inverse, the global memory functions, and the
// overloaded multisample set that the matrix generator appends.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

enum class Version : uint8_t { kByDouble, kExtensionOnly };

struct DoubleRow {
  std::string_view name;
  bool binary;
  bool scalarSecond;  // second operand a plain double
  uint64_t mask;
  Version version;
};

constexpr uint64_t kBit29 = ExtBit(29);
constexpr uint64_t kBits13And29 = ExtBit(13) | ExtBit(29);

// Per size; the second "rcp" repeats the first one's signature and the
// min/max rows repeat the common functions', so the level keeps the earlier
// declarations.
constexpr DoubleRow kDoubleRows[] = {
    {"rcp", false, false, kBit29, Version::kByDouble},
    {"rcp", false, false, kBits13And29, Version::kExtensionOnly},
    {"inversesqrt", false, false, kBits13And29, Version::kByDouble},
    {"sqrt", false, false, kBits13And29, Version::kByDouble},
    {"max", true, false, kBits13And29, Version::kByDouble},
    {"max", true, true, kBits13And29, Version::kByDouble},
    {"min", true, false, kBits13And29, Version::kByDouble},
    {"min", true, true, kBits13And29, Version::kByDouble},
};

int32_t VersionOf(const BuiltInBuilder& b, Version v) {
  return v == Version::kByDouble ? DoubleEntryVersion(b) : TSymbol::kExtensionOnlyVersion;
}

struct MatrixRow {
  std::string_view name;
  TBasicType basic;
  bool scalarResult;
};

constexpr MatrixRow kMatrixRows[] = {
    {"determinant", kTypeDouble, true},
    {"determinant", kTypeFloat, true},
    {"inverse", kTypeDouble, false},
    {"inverse", kTypeFloat, false},
};

}  // namespace

void BuildBuiltInDoubleFunctions(BuiltInBuilder& b) {
  for (int n = 1; n <= 4; ++n) {
    const Ty d = DoubleN(n);
    for (const DoubleRow& row : kDoubleRows) {
      ParamList params;
      params.Add("x", d);
      if (row.binary) params.Add("y", row.scalarSecond ? DoubleN(1) : d);
      DeclareEntry(b, row.name, d, params.View(), ExtGate(row.mask, VersionOf(b, row.version)));
    }
  }
}

void BuildBuiltInGlobalMemoryFunctions(BuiltInBuilder& b) {
  DeclareEntry(b, "globalread", FloatN(4), ParamList().Add("index", IntN(1)).View(), kNoGate);
  DeclareEntry(b, "globalwrite", kVoidTy, ParamList().Add("index", IntN(1)).Add("data", FloatN(4)).View(), kNoGate);
}

void BuildBuiltInMatrixInverseFunctions(BuiltInBuilder& b) {
  for (int n = 2; n <= 4; ++n) {
    for (const MatrixRow& row : kMatrixRows) {
      const Ty matrix = MatOf(row.basic, n, n);
      const Ty ret = row.scalarResult ? VecOf(row.basic, 1) : matrix;
      const bool isDouble = row.basic == kTypeDouble;
      const Gate gate = isDouble ? ExtGate(kBit29, DoubleEntryVersion(b)) : kNoGate;
      // The matrix operand carries the temporary qualifier, not in.
      DeclareEntry(b, row.name, ret, ParamList().Add("m", matrix, kQualTemporary).View(), gate);
    }
  }
  // Repeats signatures the sampler functions declared ungated: only the
  // unique-id counter moves.
  DeclareMultisampleSet(b, {"texelFetch", "textureSize", "texelFetch", "textureSize"});
}

}  // namespace orv::glsl::builtins
