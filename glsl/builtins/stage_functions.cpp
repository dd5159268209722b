// Each stage's own built-in functions: "ftransform", the geometry emit
// functions, the tessellation-control barrier, the fragment derivatives, the
// legacy texture lookups, "textureCK" and "textureQueryLod". Each generator
// then runs its stage's family list.
#include "glsl/builtins/generators.h"
#include "glsl/builtins/stage_composition.h"

namespace orv::glsl::builtins {

namespace {

// Selects the optional trailing argument of a lookup row. kLod does double duty: it also marks the
// rows that the fragment stage leaves out.
enum Third : uint8_t { kNoThird, kBias, kLod };

// One row yields one overload returning a four-component float. The sampler is a basic-type number
// handed to Sampler(), and coordSize is the component count of "coord", so {"texture2DProj", 7, 3,
// kBias} becomes texture2DProj(sampler2D, vec3, float).
struct LegacyLookup {
  const char* name;
  int sampler;
  int coordSize;
  Third third;
};

// Vertex and geometry declare every row; fragment every row without "lod".
constexpr LegacyLookup kLegacyLookups[39] = {
    {"texture1D", 6, 1, kNoThird},         {"texture1D", 6, 1, kBias},
    {"texture1DProj", 6, 2, kNoThird},     {"texture1DProj", 6, 2, kBias},
    {"texture1DProj", 6, 4, kNoThird},     {"texture1DProj", 6, 4, kBias},
    {"texture1DLod", 6, 1, kLod},          {"texture1DProjLod", 6, 2, kLod},
    {"texture1DProjLod", 6, 4, kLod},      {"texture2D", 7, 2, kNoThird},
    {"texture2D", 7, 2, kBias},            {"texture2DProj", 7, 3, kNoThird},
    {"texture2DProj", 7, 3, kBias},        {"texture2DProj", 7, 4, kNoThird},
    {"texture2DProj", 7, 4, kBias},        {"texture2DLod", 7, 2, kLod},
    {"texture2DProjLod", 7, 3, kLod},      {"texture2DProjLod", 7, 4, kLod},
    {"texture3D", 8, 3, kNoThird},         {"texture3D", 8, 3, kBias},
    {"texture3DProj", 8, 4, kNoThird},     {"texture3DProj", 8, 4, kBias},
    {"texture3DLod", 8, 3, kLod},          {"texture3DProjLod", 8, 4, kLod},
    {"textureCube", 10, 3, kNoThird},      {"textureCube", 10, 3, kBias},
    {"textureCubeLod", 10, 3, kLod},       {"shadow1D", 11, 3, kNoThird},
    {"shadow1D", 11, 3, kBias},            {"shadow1DProj", 11, 4, kNoThird},
    {"shadow1DProj", 11, 4, kBias},        {"shadow1DLod", 11, 3, kLod},
    {"shadow1DProjLod", 11, 4, kLod},      {"shadow2D", 12, 3, kNoThird},
    {"shadow2D", 12, 3, kBias},            {"shadow2DProj", 12, 4, kNoThird},
    {"shadow2DProj", 12, 4, kBias},        {"shadow2DLod", 12, 3, kLod},
    {"shadow2DProjLod", 12, 4, kLod},
};

// Sampler kinds of "textureQueryLod": float, int, unsigned forms (0 = none)
// and the size of "P".
struct QueryKind {
  // A zero in "in" or "un" suppresses that overload; "fl" is declared without such a check, so it
  // has to be filled in.
  int fl, in, un;
  int coordSize;
};
// Seven rows with three sampler forms and six with the float form alone give 7 * 3 + 6 = 27
// overloads.
constexpr QueryKind kQueryKinds[13] = {
    {6, 26, 37, 1},  {7, 27, 38, 2},  {8, 28, 39, 3}, {10, 29, 40, 3}, {17, 31, 42, 1},
    {18, 32, 43, 2}, {19, 33, 44, 3}, {11, 0, 0, 1},  {12, 0, 0, 2},   {15, 0, 0, 3},
    {20, 0, 0, 1},   {21, 0, 0, 2},   {22, 0, 0, 3},
};

// Shared by the vertex, geometry and fragment stages. With withLod true all 39 rows are declared;
// with false the 13 kLod rows drop out and 26 remain.
void LegacyLookups(BuiltInBuilder& b, bool withLod) {
  for (const LegacyLookup& row : kLegacyLookups) {
    // The filter looks at the third argument, not at the name, so a new explicit-lod row must
    // carry kLod to stay out of the fragment stage.
    if (row.third == kLod && !withLod) continue;
    const Param s = In("sampler", Sampler(row.sampler));
    const Param c = In("coord", FloatN(row.coordSize));
    if (row.third == kNoThird)
      b.Function(row.name, FloatN(4), {s, c});
    else
      b.Function(row.name, FloatN(4), {s, c, In(row.third == kBias ? "bias" : "lod", FloatN(1))});
  }
}

}  // namespace

// With no family flag set, this leaves 1 + 39 = 40 functions on the level.
void BuildVertexStageBuiltIns(BuiltInBuilder& b) {
  b.Function("ftransform", FloatN(4), {});
  LegacyLookups(b, true);
  RunStageFamilies(b, FamilyColumn::kVertex);
}

void BuildGeometryStageBuiltIns(BuiltInBuilder& b) {
  b.Function("EmitVertex", kVoidTy, {});
  b.Function("EndPrimitive", kVoidTy, {});
  LegacyLookups(b, true);
  RunStageFamilies(b, FamilyColumn::kGeometryTess);
}

void BuildTessControlStageBuiltIns(BuiltInBuilder& b) {
  // Tessellation control declares no legacy lookups, so this gated barrier is its sole entry
  // before the family list runs.
  b.Function("barrier", kVoidTy, {}, ExtGate(ExtBit(24)));
  RunStageFamilies(b, FamilyColumn::kGeometryTess);
}

void BuildTessEvaluationStageBuiltIns(BuiltInBuilder& b) { RunStageFamilies(b, FamilyColumn::kGeometryTess); }

void BuildFragmentStageBuiltIns(BuiltInBuilder& b) {
  // Six names over four sizes give 24 ungated derivatives, with the result as wide as the operand.
  for (int n = 1; n <= 4; ++n)
    for (const char* name : {"dFdx", "dFdx_Fine", "dFdy", "dFdy_Fine", "fwidth", "fwidth_Fine"})
      b.Function(name, FloatN(n), {In("p", FloatN(n))});
  LegacyLookups(b, false);
  b.Function("textureCK", FloatN(4),
             {In("sampler", Sampler(kTypeSamplerCK)), In("coord", FloatN(3)), In("chromakey", FloatN(1))});
  // Adds a third "texture2D" overload beside the two legacy ones. The multisample sampler type and
  // the integer "index" keep its signature distinct from the float bias form.
  b.Function("texture2D", FloatN(4),
             {In("sampler", Sampler(kTypeMsSampler2D)), In("coord", FloatN(2)), In("index", IntN(1))});
  // No extension bit is named here, so the gate rests on version 400 alone.
  const Gate query = ExtGate(0, 400);
  for (const QueryKind& k : kQueryKinds) {
    const Param p = In("P", FloatN(k.coordSize));
    b.Function("textureQueryLod", FloatN(2), {In("sampler", Sampler(k.fl)), p}, query);
    // The parameter name follows the sampler form ("sampler", "isampler", "usampler") while "P" is
    // shared by the overloads of the row.
    if (k.in != 0) b.Function("textureQueryLod", FloatN(2), {In("isampler", Sampler(k.in)), p}, query);
    if (k.un != 0) b.Function("textureQueryLod", FloatN(2), {In("usampler", Sampler(k.un)), p}, query);
  }
  RunStageFamilies(b, FamilyColumn::kFragment);
}

}  // namespace orv::glsl::builtins
