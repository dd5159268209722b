// Rectangle lookups named after the sampler (extension 1), the four-texel
// fetches (extension 8, and with a component select extension 13 only) and
// the gathers without a component argument (extension 8, core from 400).
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Declares the fixed signatures straight from EntryRow tables and builds the gathers by looping
// over sampler shapes and kinds. The gather functions share one shape table and take as much of
// its front as they support: four rows for textureGather, two for textureGatherOffset and three
// for the texture4 functions. Each entry point applies a single gate to everything it declares.
constexpr Ty F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4);
constexpr Ty I1 = IntN(1), I2 = IntN(2);

// The trailing number matches the count of parameters listed and must change with them.
constexpr EntryRow kRectRows[] = {
    {"texture2DRect", F4, {InParam("sampler", Sampler(13)), InParam("coord", F2)}, 2},
    {"texture2DRectProj", F4, {InParam("sampler", Sampler(13)), InParam("coord", F3)}, 2},
    {"texture2DRectProj", F4, {InParam("sampler", Sampler(13)), InParam("coord", F4)}, 2},
    {"shadow2DRect", F4, {InParam("sampler", kSampler2DRectShadow), InParam("coord", F3)}, 2},
    {"shadow2DRectProj", F4, {InParam("sampler", kSampler2DRectShadow), InParam("coord", F4)}, 2},
};

constexpr EntryRow kTexture4Rows[] = {
    {"texture4", F4, {InParam("sampler", SamplerOf(kDim2D, kKindFloat)), InParam("coord", F2)}, 2},
    {"texture4Cube", F4, {InParam("sampler", SamplerOf(kDimCube, kKindFloat)), InParam("coord", F3)}, 2},
};

// Gather rows: 2D, 2D array, cube, cube array, each float, int, uint.
struct GatherRow {
  SamplerDim dim;
  Ty coord;
};
// Order matters because callers select leading rows with first(). The coordinate includes the
// layer for arrays: F3 for 2D arrays, F4 for cube arrays.
constexpr GatherRow kGatherRows[] = {{kDim2D, F2}, {kDim2DArray, F3}, {kDimCube, F3}, {kDimCubeArray, F4}};
constexpr SamplerKind kGatherKinds[] = {kKindFloat, kKindInt, kKindUInt};

}  // namespace

void BuildBuiltInTextureRectFunctions(BuiltInBuilder& b) {
  for (const EntryRow& row : kRectRows) DeclareRow(b, row, ExtGate(ExtBit(1)));
}

void BuildBuiltInTexture4Functions(BuiltInBuilder& b) {
  for (const EntryRow& row : kTexture4Rows) DeclareRow(b, row, ExtGate(ExtBit(8)));
}

// Declares 4 × 3 = 12 textureGather overloads, then 2 × 3 = 6 with an offset.
void BuildBuiltInTextureGatherFunctions(BuiltInBuilder& b) {
  const Gate gate = ExtGate(ExtBit(8), 400);
  for (const GatherRow& row : kGatherRows)
    for (SamplerKind k : kGatherKinds)
      DeclareEntry(b, "textureGather", Vec4Of(k),
                   ParamList().Add("sampler", SamplerOf(row.dim, k)).Add("coord", row.coord).View(), gate);
  // Stops before the cube rows, so only 2D and 2D array samplers get an offset.
  for (const GatherRow& row : std::span(kGatherRows).first(2))
    for (SamplerKind k : kGatherKinds)
      DeclareEntry(b, "textureGatherOffset", Vec4Of(k),
                   ParamList().Add("sampler", SamplerOf(row.dim, k)).Add("coord", row.coord).Add("offset", I2).View(),
                   gate);
}

// Each of the two names gets nine overloads from the rows and two shadow ones, 22 in total, with
// all of texture4 ahead of texture4Offset.
void BuildBuiltInTexture4OffsetFunctions(BuiltInBuilder& b) {
  const Gate gate = ExtGate(ExtBit(13), TSymbol::kExtensionOnlyVersion);
  // The 2D, 2D-array and cube rows; cube samplers take a two-component offset.
  const auto rows = std::span(kGatherRows).first(3);
  for (const GatherRow& row : rows)
    for (SamplerKind k : kGatherKinds)
      DeclareEntry(b, "texture4", Vec4Of(k),
                   ParamList().Add("sampler", SamplerOf(row.dim, k)).Add("P", row.coord).Add("componentSelect", I1)
                       .View(),
                   gate);
  // The shadow forms take no component select, since a depth comparison has just one component.
  // The last part of "P" is the reference value: two coordinates plus reference make F3, and a
  // layer makes it F4.
  DeclareEntry(b, "texture4", F4, ParamList().Add("sampler", kSampler2DShadow).Add("P", F3).View(), gate);
  DeclareEntry(b, "texture4", F4, ParamList().Add("sampler", kSampler2DArrayShadow).Add("P", F4).View(), gate);
  // Here the offset comes before the component select, so the last argument still picks the
  // component.
  for (const GatherRow& row : rows)
    for (SamplerKind k : kGatherKinds)
      DeclareEntry(b, "texture4Offset", Vec4Of(k),
                   ParamList()
                       .Add("sampler", SamplerOf(row.dim, k))
                       .Add("P", row.coord)
                       .Add("offset", I2)
                       .Add("ComponentSelect", I1)
                       .View(),
                   gate);
  DeclareEntry(b, "texture4Offset", F4,
               ParamList().Add("sampler", kSampler2DShadow).Add("P", F3).Add("offset", I2).View(), gate);
  DeclareEntry(b, "texture4Offset", F4,
               ParamList().Add("sampler", kSampler2DArrayShadow).Add("P", F4).Add("offset", I2).View(), gate);
}

}  // namespace orv::glsl::builtins
