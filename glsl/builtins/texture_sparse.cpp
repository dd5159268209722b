// Sparse lookups (extension 37): each returns an int and writes the texel
// through an inout parameter whose kind matches the sampler's.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Declares the sparse texture built-ins by expanding small tables into overloads. Each group names
// a function, the set of rows it covers and whether it has a bias form; each row gives a sampler
// dimension with its coordinate, gradient and offset types. The builder walks groups, rows and
// texel kinds in nested loops, assembles one parameter list per combination and declares it under
// one shared extension gate. The sparseTexture group alone gives 7 rows x 3 kinds x 2 bias choices
// = 42 overloads.
constexpr Ty F1 = FloatN(1), F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4);
constexpr Ty I1 = IntN(1), I2 = IntN(2), I3 = IntN(3);

constexpr SamplerKind kTexelKinds[] = {kKindFloat, kKindInt, kKindUInt};

struct SparseRow {
  SamplerDim dim;
  Ty p;
  Ty gradient;
  Ty offset;
};

// Order matters: the offset groups take the first five rows, so the two cube rows, which have no
// offset type, must stay last.
constexpr SparseRow kPlainRows[] = {
    {kDim1D, F1, F1, I1},        {kDim2D, F2, F2, I2},      {kDim3D, F3, F3, I3},
    {kDim1DArray, F2, F1, I1},   {kDim2DArray, F3, F2, I2}, {kDimCube, F3, F3, kNoTy},
    {kDimCubeArray, F4, F3, kNoTy},
};

// 1D and 2D appear twice because a projective lookup also accepts a four-component coordinate.
constexpr SparseRow kProjRows[] = {
    {kDim1D, F2, F1, I1}, {kDim1D, F4, F1, I1}, {kDim2D, F3, F2, I2}, {kDim2D, F4, F2, I2}, {kDim3D, F4, F3, I3},
};

enum class Rows : uint8_t { kAllPlain, kFirstFivePlain, kProjective };

struct Group {
  std::string_view name;
  Rows rows;
  bool biasChoice;
};

constexpr Group kGroups[] = {
    {"sparseTexture", Rows::kAllPlain, true},
    {"sparseTextureProj", Rows::kProjective, true},
    {"sparseTextureLod", Rows::kAllPlain, false},
    {"sparseTextureOffset", Rows::kFirstFivePlain, true},
    {"sparseTextureProjOffset", Rows::kProjective, true},
    {"sparseTextureLodOffset", Rows::kFirstFivePlain, false},
    {"sparseTextureProjLod", Rows::kProjective, false},
    {"sparseTextureProjLodOffset", Rows::kProjective, false},
    {"sparseTextureGrad", Rows::kAllPlain, false},
    {"sparseTextureGradOffset", Rows::kFirstFivePlain, false},
    {"sparseTextureProjGrad", Rows::kProjective, false},
    {"sparseTextureProjGradOffset", Rows::kProjective, false},
};

std::span<const SparseRow> RowsOf(Rows rows) {
  switch (rows) {
    case Rows::kAllPlain: return kPlainRows;
    // The count is tied to the order of kPlainRows; a row added before the cubes must raise it.
    case Rows::kFirstFivePlain: return std::span(kPlainRows).first(5);
    case Rows::kProjective: return kProjRows;
  }
  return {};
}

}  // namespace

void BuildBuiltInSparseTextureFunctions(BuiltInBuilder& b) {
  const Gate gate = ExtGate(ExtBit(37));
  for (const Group& g : kGroups) {
    // The optional parameters follow from the name alone.
    const bool lod = g.name.find("Lod") != std::string_view::npos;
    // A name can match several tests: sparseTextureProjGradOffset gets dPdx, dPdy and offset.
    const bool grad = g.name.find("Grad") != std::string_view::npos;
    const bool offset = g.name.find("Offset") != std::string_view::npos;
    for (const SparseRow& row : RowsOf(g.rows)) {
      for (SamplerKind k : kTexelKinds) {
        // The second pass declares the same overload again with a trailing bias; groups without
        // the choice run once.
        for (int withBias = 0; withBias <= (g.biasChoice ? 1 : 0); ++withBias) {
          ParamList params;
          params.Add("sampler", SamplerOf(row.dim, k)).Add("P", row.p);
          if (lod) params.Add("lod", F1);
          if (grad) params.Add("dPdx", row.gradient).Add("dPdy", row.gradient);
          if (offset) params.Add("offset", row.offset);
          // Parameter order is part of the signature: texel follows the lod, gradient and offset
          // parameters, and bias comes after texel.
          params.Add("texel", Vec4Of(k), kQualInOut);
          if (withBias != 0) params.Add("bias", F1);
          DeclareEntry(b, g.name, IntN(1), params.View(), gate);
        }
      }
    }
  }
}

}  // namespace orv::glsl::builtins
