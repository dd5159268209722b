// Legacy lookups with explicit gradients under two name suffixes, and in the
// fragment and compute stages the explicit-LOD lookups; all under extension
// 17.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Drives three passes over one table: the gradient names, then the alternative gradient names,
// then the explicit-LOD names. Running whole passes keeps each group together in declaration
// order. With a zero stage flag the third pass is skipped, so 18 + 13 = 31 functions are declared;
// otherwise 13 more make 44. Each result is a four-component float, shadow lookups included.
constexpr Ty F1 = FloatN(1), F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4);

// One sampler and coordinate pairing, shared by up to three functions. A name that accepts two
// coordinate sizes takes two rows, as texture2DProjGradARB does with F3 and F4, and so becomes
// overloaded.
struct GradRow {
  std::string_view gradName;
  std::string_view dpName;   // empty: the row has only the gradient name
  std::string_view lodName;  // empty: no explicit-LOD form
  Ty sampler;
  Ty coord;
  // Used for both dPdx and dPdy. It follows the sampler's dimensions, not the coordinate's size: a
  // projective 2D row has an F3 or F4 coordinate but F2 gradients.
  Ty gradient;
};

constexpr GradRow kRows[] = {
    {"texture1DGradARB", "texture1DdP_ARB", "texture1DLod", Sampler(6), F1, F1},
    {"texture1DProjGradARB", "texture1DProjdP_ARB", "texture1DProjLod", Sampler(6), F2, F1},
    {"texture1DProjGradARB", "texture1DProjdP_ARB", "texture1DProjLod", Sampler(6), F4, F1},
    {"texture2DGradARB", "texture2DdP_ARB", "texture2DLod", Sampler(7), F2, F2},
    {"texture2DProjGradARB", "texture2DProjdP_ARB", "texture2DProjLod", Sampler(7), F3, F2},
    {"texture2DProjGradARB", "texture2DProjdP_ARB", "texture2DProjLod", Sampler(7), F4, F2},
    {"texture3DGradARB", "texture3DdP_ARB", "texture3DLod", Sampler(8), F3, F3},
    {"texture3DProjGradARB", "texture3DProjdP_ARB", "texture3DProjLod", Sampler(8), F4, F3},
    {"textureCubeGradARB", "textureCubedP_ARB", "textureCubeLod", Sampler(10), F3, F3},
    {"shadow1DGradARB", "shadow1DdP_ARB", "shadow1DLod", kSampler1DShadow, F3, F1},
    {"shadow1DProjGradARB", "shadow1DProjdP_ARB", "shadow1DProjLod", kSampler1DShadow, F4, F1},
    {"shadow2DGradARB", "shadow2DdP_ARB", "shadow2DLod", kSampler2DShadow, F3, F2},
    {"shadow2DProjGradARB", "shadow2DProjdP_ARB", "shadow2DProjLod", kSampler2DShadow, F4, F2},
    {"texture2DRectGradARB", "", "", Sampler(13), F2, F2},
    {"texture2DRectProjGradARB", "", "", Sampler(13), F3, F2},
    {"texture2DRectProjGradARB", "", "", Sampler(13), F4, F2},
    {"shadow2DRectGradARB", "", "", kSampler2DRectShadow, F3, F2},
    {"shadow2DRectProjGradARB", "", "", kSampler2DRectShadow, F4, F2},
};

// Both gradient passes come through here, so the two spellings of a function have identical
// signatures.
void DeclareGradient(BuiltInBuilder& b, std::string_view name, const GradRow& row, Gate gate) {
  DeclareEntry(b, name, F4,
               ParamList().Add("sampler", row.sampler).Add("P", row.coord).Add("dPdx", row.gradient)
                   .Add("dPdy", row.gradient).View(),
               gate);
}

}  // namespace

void BuildBuiltInGradARBFunctions(BuiltInBuilder& b, int32_t stageFlag) {
  const Gate gate = ExtGate(ExtBit(17));
  for (const GradRow& row : kRows) DeclareGradient(b, row.gradName, row, gate);
  for (const GradRow& row : kRows)
    if (!row.dpName.empty()) DeclareGradient(b, row.dpName, row, gate);
  // The explicit-LOD names are left undeclared for stages that pass 0.
  if (stageFlag == 0) return;
  for (const GradRow& row : kRows)
    if (!row.lodName.empty())
      DeclareEntry(b, row.lodName, F4,
                   ParamList().Add("sampler", row.sampler).Add("coord", row.coord).Add("lod", F1).View(), gate);
}

}  // namespace orv::glsl::builtins
