// Array lookups named after the sampler (extension 7) and the cube-map-array
// lookups (extension 16): the named ones extension only, the overloads of the
// core names from version 400.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Declares the array and cube-map-array texture lookups from two constant tables. Each builder
// hands its table and extension number to DeclareGatedRows, which drops fragment-only rows when
// the stage flag is zero and passes the rest to DeclareRow with a gate made of the extension bit
// and the row's own minimum version. The type shorthands here exist to keep the rows readable;
// adding an overload means adding a row.
constexpr Ty F1 = FloatN(1), F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4);
constexpr Ty I1 = IntN(1), I3 = IntN(3);
// The codes must agree with the float column of kSamplerCodes for the 1DArray and 2DArray rows, 17
// and 18.
constexpr Ty k1DArray = Sampler(17), k2DArray = Sampler(18);
// The float, int and unsigned columns of the CubeArray row in kSamplerCodes; that row has no
// double sampler.
constexpr Ty kCubeArray = Sampler(19), kICubeArray = Sampler(33), kUCubeArray = Sampler(44);

// A declaration plus the two things that vary within one table: whether it needs a nonzero stage
// flag, and its minimum version. The extension is the same for a whole table, so it is passed
// separately.
struct GatedRow {
  EntryRow entry;
  bool fragmentOnly;
  int32_t minVersion;
};

constexpr int32_t kDefault = TSymbol::kDefaultMinVersion;
constexpr int32_t kExtOnly = TSymbol::kExtensionOnlyVersion;

// The trailing number must equal the parameters listed, as only that many are declared: a 2 on a
// bias row would turn it into the plain overload. The coordinate also carries the layer and, for
// shadow samplers, the reference value, so shadow1DArray takes 1 + 1 + 1 = 3 components.
constexpr GatedRow kArrayRows[] = {
    {{"texture1DArray", F4, {InParam("sampler", k1DArray), InParam("coord", F2)}, 2}, false, kDefault},
    {{"texture1DArrayLod", F4, {InParam("sampler", k1DArray), InParam("coord", F2), InParam("lod", F1)}, 3},
     false, kDefault},
    {{"texture2DArray", F4, {InParam("sampler", k2DArray), InParam("coord", F3)}, 2}, false, kDefault},
    {{"texture2DArrayLod", F4, {InParam("sampler", k2DArray), InParam("coord", F3), InParam("lod", F1)}, 3},
     false, kDefault},
    {{"shadow1DArray", F4, {InParam("sampler", kSampler1DArrayShadow), InParam("coord", F3)}, 2}, false, kDefault},
    {{"shadow1DArrayLod", F4,
      {InParam("sampler", kSampler1DArrayShadow), InParam("coord", F3), InParam("lod", F1)}, 3},
     false, kDefault},
    {{"shadow2DArray", F4, {InParam("sampler", kSampler2DArrayShadow), InParam("coord", F4)}, 2}, false, kDefault},
    {{"texture1DArray", F4, {InParam("sampler", k1DArray), InParam("coord", F2), InParam("bias", F1)}, 3}, true,
     kDefault},
    {{"texture2DArray", F4, {InParam("sampler", k2DArray), InParam("coord", F3), InParam("bias", F1)}, 3}, true,
     kDefault},
    {{"shadow1DArray", F4,
      {InParam("sampler", kSampler1DArrayShadow), InParam("coord", F3), InParam("bias", F1)}, 3},
     true, kDefault},
};

// Result types for float, int and unsigned samplers; V4 is the same type as F4.
constexpr Ty V4 = FloatN(4), IV4 = IntN(4), UV4 = UIntN(4);
constexpr Param kSampler(Ty t) { return InParam("sampler", t); }

// The coordinate is a direction plus a layer, 3 + 1 = 4 components, which leaves no room for a
// shadow reference, hence the separate ref and compare parameters. Gradients cover the direction
// only and so have 3. The textureGrad rows use all four parameter slots of EntryRow.
constexpr GatedRow kCubeArrayRows[] = {
    {{"textureCubeArray", F4, {kSampler(kCubeArray), InParam("coord", F4)}, 2}, false, kExtOnly},
    {{"textureCubeArrayLod", F4, {kSampler(kCubeArray), InParam("coord", F4), InParam("lod", F1)}, 3}, false,
     kExtOnly},
    {{"shadowCubeArray", F4, {kSampler(kSamplerCubeArrayShadow), InParam("coord", F4), InParam("ref", F1)}, 3},
     false, kExtOnly},
    {{"textureCubeArray", F4, {kSampler(kCubeArray), InParam("coord", F4), InParam("bias", F1)}, 3}, true,
     kExtOnly},
    {{"textureSize", I3, {kSampler(kCubeArray), InParam("lod", I1)}, 2}, false, 400},
    {{"textureSize", I3, {kSampler(kICubeArray), InParam("lod", I1)}, 2}, false, 400},
    {{"textureSize", I3, {kSampler(kUCubeArray), InParam("lod", I1)}, 2}, false, 400},
    {{"textureSize", I3, {kSampler(kSamplerCubeArrayShadow), InParam("lod", I1)}, 2}, false, 400},
    {{"texture", V4, {kSampler(kCubeArray), InParam("P", F4), InParam("bias", F1)}, 3}, false, 400},
    {{"texture", IV4, {kSampler(kICubeArray), InParam("P", F4), InParam("bias", F1)}, 3}, false, 400},
    {{"texture", UV4, {kSampler(kUCubeArray), InParam("P", F4), InParam("bias", F1)}, 3}, false, 400},
    {{"texture", V4, {kSampler(kCubeArray), InParam("P", F4)}, 2}, false, 400},
    {{"texture", IV4, {kSampler(kICubeArray), InParam("P", F4)}, 2}, false, 400},
    {{"texture", UV4, {kSampler(kUCubeArray), InParam("P", F4)}, 2}, false, 400},
    {{"texture", F1, {kSampler(kSamplerCubeArrayShadow), InParam("P", F4), InParam("compare", F1)}, 3}, false, 400},
    {{"textureLod", V4, {kSampler(kCubeArray), InParam("P", F4), InParam("lod", F1)}, 3}, false, 400},
    {{"textureLod", IV4, {kSampler(kICubeArray), InParam("P", F4), InParam("lod", F1)}, 3}, false, 400},
    {{"textureLod", UV4, {kSampler(kUCubeArray), InParam("P", F4), InParam("lod", F1)}, 3}, false, 400},
    {{"textureGrad", V4, {kSampler(kCubeArray), InParam("P", F4), InParam("dPdx", F3), InParam("dPdy", F3)}, 4},
     false, 400},
    {{"textureGrad", IV4, {kSampler(kICubeArray), InParam("P", F4), InParam("dPdx", F3), InParam("dPdy", F3)}, 4},
     false, 400},
    {{"textureGrad", UV4, {kSampler(kUCubeArray), InParam("P", F4), InParam("dPdx", F3), InParam("dPdy", F3)}, 4},
     false, 400},
};

// Declares the rows in table order and ignores DeclareRow's result, so a signature the level
// already holds keeps its earlier entry.
void DeclareGatedRows(BuiltInBuilder& b, std::span<const GatedRow> rows, int extension, int32_t stageFlag) {
  for (const GatedRow& row : rows)
    if (!row.fragmentOnly || stageFlag != 0) DeclareRow(b, row.entry, ExtGate(ExtBit(extension), row.minVersion));
}

}  // namespace

// Declares 7 entries when stageFlag is zero and tries all 10 rows otherwise, the extra three being
// the bias overloads.
void BuildBuiltInTextureArrayFunctions(BuiltInBuilder& b, int32_t stageFlag) {
  DeclareGatedRows(b, kArrayRows, 7, stageFlag);
}

// Only the textureCubeArray bias row depends on stageFlag here: 20 rows are tried when it is zero,
// 21 otherwise.
void BuildBuiltInCubeMapArrayFunctions(BuiltInBuilder& b, int32_t stageFlag) {
  DeclareGatedRows(b, kCubeArrayRows, 16, stageFlag);
}

}  // namespace orv::glsl::builtins
