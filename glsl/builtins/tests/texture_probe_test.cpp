// Each texture, sampler and image generator run alone on a fresh level: one
// probe table of declarations at their insertion positions, with gating, and
// per-generator totals.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "glsl/builtins/tests/table_listing.h"
#include "glsl/builtins/texture_generators.h"
#include "glsl/tree/pool.h"

namespace orv::glsl::builtins {
namespace {

using test_support::Prototype;

// Lets the tables below pick a generator by value although the generators do not all take the same
// arguments. The numeric order shows in the failure traces, which print the value as an integer:
// kSampler is 0, kLegacy is 7 and kQueryLOD is 20. Inserting a value in the middle changes what
// those traces mean but not what the tests check.
enum class Gen {
  kSampler,
  kOffsetGrad,
  kRectBuffer,
  kSparse,
  // Covers more than matrices: its probes find determinants and inverses at the front, then
  // multisample texelFetch and textureSize entries from position 12 on.
  kMatrixMs,
  kGradARB,
  kRect,
  kLegacy,
  kGlobalMemory,
  kArray,
  kVertexFetch,
  kVertexFetchX,
  kRenderbuffer,
  kMultisample,
  kTexture4,
  kGather,
  kTexture4Offset,
  kDouble,
  kImage,
  kCubeArray,
  kQueryLOD,
};

// Only the gradient, legacy, array and cube-map-array generators receive stageFlag; for the rest a
// row's flag has no effect. There is no default label, so a new enumerator needs its own case
// here, or nothing is built for it and every position reads as null.
void RunGenerator(Gen gen, BuiltInBuilder& b, int32_t stageFlag) {
  switch (gen) {
    case Gen::kSampler: BuildBuiltInTextureFunctions(b); break;
    case Gen::kOffsetGrad: BuildBuiltInTextureOffsetGradFunctions(b); break;
    case Gen::kRectBuffer: BuildBuiltInRectBufferTextureFunctions(b); break;
    case Gen::kSparse: BuildBuiltInSparseTextureFunctions(b); break;
    case Gen::kMatrixMs: BuildBuiltInMatrixInverseFunctions(b); break;
    case Gen::kGradARB: BuildBuiltInGradARBFunctions(b, stageFlag); break;
    case Gen::kRect: BuildBuiltInTextureRectFunctions(b); break;
    case Gen::kLegacy: BuildBuiltInLegacyTextureFunctions(b, stageFlag); break;
    case Gen::kGlobalMemory: BuildBuiltInGlobalMemoryFunctions(b); break;
    case Gen::kArray: BuildBuiltInTextureArrayFunctions(b, stageFlag); break;
    case Gen::kVertexFetch: BuildBuiltInVertexFetchFunctions(b); break;
    case Gen::kVertexFetchX: BuildBuiltInVertexFetchXFunctions(b); break;
    case Gen::kRenderbuffer: BuildBuiltInRenderbufferFunctions(b); break;
    case Gen::kMultisample: BuildBuiltInMultisampleFunctions(b); break;
    case Gen::kTexture4: BuildBuiltInTexture4Functions(b); break;
    case Gen::kGather: BuildBuiltInTextureGatherFunctions(b); break;
    case Gen::kTexture4Offset: BuildBuiltInTexture4OffsetFunctions(b); break;
    case Gen::kDouble: BuildBuiltInDoubleFunctions(b); break;
    case Gen::kImage: BuildBuiltInImageFunctions(b); break;
    case Gen::kCubeArray: BuildBuiltInCubeMapArrayFunctions(b, stageFlag); break;
    case Gen::kQueryLOD: BuildBuiltInTextureQueryLODFunctions(b); break;
  }
}

// One generator's output on a fresh level, by insertion position (null where
// the level refused the declaration).
class Generated {
 public:
  // Runs the generator once and then turns the level's symbols back into declaration order. The
  // support byte has to be set before the generator runs, because the gating it writes depends on
  // it: with byte 29 set "rcp" gets minimum version 400, without it kOnly. The level must also be
  // pushed first, since that is where the declarations land.
  Generated(Gen gen, int32_t stageFlag, bool byte29) {
    support_.Set(29, byte29);
    stack_.PushLevel();
    BuiltInBuilder b(stack_, limits_, support_);
    RunGenerator(gen, b, stageFlag);
    // Sized by the ids handed out, not by the symbols held. A refused declaration still uses up an
    // id, so its slot keeps this initial null and the entries after it stay at their own
    // positions. The double generator takes 32 ids for 26 symbols, which leaves six null slots.
    byPosition_.assign(static_cast<size_t>(stack_.LastUniqueId()), nullptr);
    // Ids start at 1 on the new stack, so id 1 goes to position 0 and id 261 to position 260. The
    // level's own iteration order does not matter, because the id alone picks the slot. The cast
    // has no kind check and relies on the generators declaring nothing but functions; at() throws
    // if an id falls outside the range sized above.
    for (const auto& [key, symbol] : stack_.Level(0)->Symbols())
      byPosition_.at(static_cast<size_t>(symbol->UniqueId() - 1)) = static_cast<const TFunction*>(symbol);
  }
  // Counts refused declarations too, so it is one more than the last valid position.
  int Attempted() const { return static_cast<int>(byPosition_.size()); }
  // Counts only what the level kept. The difference from Attempted() is the number of null slots.
  int Inserted() const { return static_cast<int>(stack_.Level(0)->Symbols().size()); }
  // Null has two meanings: the declaration at that position was refused, or the position lies past
  // the end. Callers that need to tell them apart compare with Attempted(). The position must not
  // be negative, as only the upper bound is tested.
  const TFunction* At(int position) const {
    return position < Attempted() ? byPosition_[static_cast<size_t>(position)] : nullptr;
  }
  // The vector includes the null slots, so a caller must either check each pointer or use a
  // generator known to have no refusals. The reference and the functions behind it go away with
  // this object.
  const std::vector<const TFunction*>& All() const { return byPosition_; }

 private:
  // Members are built from top to bottom and destroyed from bottom to top, so this order matters.
  // The scope takes the pool's address and must follow it, and the stack comes after both so that
  // it is created once they are in place and torn down before they go.
  TPool pool_{false, 8192, 4};
  TPoolScope scope_{&pool_};
  TSymbolStack stack_;
  ImplementationLimits limits_;
  ExtensionSupport support_;
  // Index is unique id minus one. The pointers are borrowed from the level in stack_, so this
  // vector owns none of the functions.
  std::vector<const TFunction*> byPosition_;
};

// Mask with only bit k set, for k from 0 to 63. The one has to be 64 bits wide: B(37) and B(39)
// lie beyond a 32-bit int, where the shift would be undefined. Masks combine with |, so B(1) |
// B(6) is 2 + 64 = 66.
constexpr uint64_t B(int k) { return uint64_t{1} << k; }
// The value 65535 stands in the minimum-version column of entries that are not tied to a language
// version. GLSL version numbers stay far below it, unlike the 110, 130 and 400 used in the other
// rows.
constexpr int32_t kOnly = 0xffff;

// One expected declaration, together with the inputs needed to reproduce it. The first three
// fields configure the run, position picks the entry, and the remaining ones are compared with
// what is found there.
struct Probe {
  Gen gen;
  int32_t stageFlag;
  // Value given to support byte 29 before the run. It matters to the double and matrix rows, where
  // the same declaration appears with minimum version 400 when set and kOnly when clear.
  bool byte29;
  // Zero-based and counted over attempts, so refused declarations before the entry are included in
  // the number.
  int position;
  // Compared as a whole string, so the return type, spacing, qualifiers and parameter names all
  // have to match.
  const char* prototype;
  // Compared for equality, so a surplus extension bit fails just as a missing one does.
  uint64_t mask;
  int32_t minVersion;
};

// Positions depend on generation order, so a declaration added or removed early in a generator
// moves all its later rows. Sparse lookups show the pattern: each sampler has a form without and
// one with bias, over float, int and uint, so the uint bias form of sampler1D is 2 * 2 + 1 = 5 and
// sampler2D starts at 6. Several rows sit on a generator's last entry, such as sparse 263 of 264.
// Flag 1 rows such as gradient 31 and legacy 114 begin where the flag 0 output ends.
const Probe kProbes[] = {
    // size, plain, projective, LOD, offset and fetch lookups
    {Gen::kSampler, 0, false, 0, "int textureSize(sampler1D sampler, int lod)", 0, 110},
    {Gen::kSampler, 0, false, 3, "int textureSize(dsampler1D sampler, int lod)", 0, 110},
    {Gen::kSampler, 0, false, 29, "ivec2 textureSize(samplerRenderbuffer sampler)", 0, 110},
    {Gen::kSampler, 0, false, 35, "ivec3 textureSize(sampler2DMSArray sampler)", 0, 110},
    {Gen::kSampler, 0, false, 37, "ivec3 textureSize(usampler2DMSArray sampler)", 0, 110},
    {Gen::kSampler, 0, false, 38, "vec4 texture(sampler1D sampler, float P, float bias)", 0, 110},
    {Gen::kSampler, 0, false, 56, "float texture(samplerCubeShadow sampler, vec4 P, float bias)", 0, 110},
    {Gen::kSampler, 0, false, 65, "float texture(sampler1DArrayShadow sampler, vec3 P, float bias)", 0, 110},
    {Gen::kSampler, 0, false, 94, "float texture(sampler2DArrayShadow sampler, vec4 P)", 0, 110},
    {Gen::kSampler, 0, false, 95, "vec4 textureProj(sampler1D sampler, vec2 P, float bias)", 0, 110},
    {Gen::kSampler, 0, false, 99, "vec4 textureProj(sampler1D sampler, vec4 P, float bias)", 0, 110},
    {Gen::kSampler, 0, false, 138, "float textureProj(sampler2DShadow sampler, vec4 P)", 0, 110},
    {Gen::kSampler, 0, false, 165, "float textureLod(sampler1DArrayShadow sampler, vec3 P, float lod)", 0, 110},
    {Gen::kSampler, 0, false, 184, "vec4 textureOffset(sampler2DArray sampler, vec3 P, ivec2 offset, float bias)", 0,
     110},
    {Gen::kSampler, 0, false, 211, "float textureOffset(sampler1DArrayShadow sampler, vec3 P, int offset)", 0, 110},
    {Gen::kSampler, 0, false, 231, "dvec4 texelFetch(dsampler2DArray sampler, ivec3 P, int lod)", 0, 110},
    {Gen::kSampler, 0, false, 234, "uvec4 texelFetch(usamplerRenderbuffer sampler, ivec2 P, int sample)", 0, 110},
    {Gen::kSampler, 0, false, 240, "uvec4 texelFetch(usampler2DMSArray sampler, ivec3 P, int sample)", 0, 110},
    {Gen::kSampler, 0, false, 260, "dvec4 texelFetchOffset(dsampler2DArray sampler, ivec3 P, int lod, ivec2 offset)",
     0, 110},
    // offset, LOD and gradient forms
    {Gen::kOffsetGrad, 0, false, 0, "vec4 textureProjOffset(sampler1D sampler, vec2 P, int offset, float bias)", 0,
     110},
    {Gen::kOffsetGrad, 0, false, 21,
     "float textureProjOffset(sampler2DShadow sampler, vec4 P, ivec2 offset, float bias)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 22, "vec4 textureProjOffset(sampler1D sampler, vec2 P, int offset)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 44, "vec4 textureLodOffset(sampler1D sampler, float P, float lod, int offset)", 0,
     110},
    {Gen::kOffsetGrad, 0, false, 66,
     "float textureLodOffset(sampler1DArrayShadow sampler, vec3 P, float lod, int offset)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 87, "float textureProjLod(sampler1DShadow sampler, vec4 P, float lod)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 108,
     "dvec4 textureProjLodOffset(dsampler3D sampler, vec4 P, float lod, ivec3 offset)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 126, "dvec4 textureGrad(dsamplerCube sampler, vec3 P, vec3 dPdx, vec3 dPdy)", 0,
     110},
    {Gen::kOffsetGrad, 0, false, 129, "float textureGrad(samplerCubeShadow sampler, vec4 P, vec3 dPdx, vec3 dPdy)",
     0, 110},
    {Gen::kOffsetGrad, 0, false, 139,
     "float textureGrad(sampler2DArrayShadow sampler, vec4 P, vec2 dPdx, vec2 dPdy)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 154,
     "float textureGradOffset(samplerCubeShadow sampler, vec4 P, vec3 dPdx, vec3 dPdy, ivec2 offset)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 165, "vec4 textureProjGrad(sampler1D sampler, vec2 P, float dPdx, float dPdy)", 0,
     110},
    {Gen::kOffsetGrad, 0, false, 195,
     "vec4 textureProjGradOffset(sampler2D sampler, vec3 P, vec2 dPdx, vec2 dPdy, ivec2 offset)", 0, 110},
    {Gen::kOffsetGrad, 0, false, 208,
     "float textureProjGradOffset(sampler2DShadow sampler, vec4 P, vec2 dPdx, vec2 dPdy, ivec2 offset)", 0, 110},
    // rectangle and buffer samplers
    {Gen::kRectBuffer, 0, false, 0, "ivec2 textureSize(sampler2DRect sampler)", 0, 110},
    {Gen::kRectBuffer, 0, false, 1, "ivec2 textureSize(sampler2DRect sampler, int lod)", 0, 110},
    {Gen::kRectBuffer, 0, false, 2, "ivec2 textureSize(isampler2DRect sampler)", 0, 110},
    {Gen::kRectBuffer, 0, false, 9, "ivec2 textureSize(sampler2DRectShadow sampler, int lod)", 0, 110},
    {Gen::kRectBuffer, 0, false, 10, "int textureSize(samplerBuffer sampler)", 0, 110},
    {Gen::kRectBuffer, 0, false, 13, "int textureSize(dsamplerBuffer sampler)", 0, 110},
    {Gen::kRectBuffer, 0, false, 14, "vec4 texture(sampler2DRect sampler, vec2 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 17, "dvec4 texture(dsampler2DRect sampler, vec2 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 18, "dvec4 texture(dsampler2DRect sampler, vec3 P, float bias)", 0, 110},
    {Gen::kRectBuffer, 0, false, 19, "dvec4 texture(dsampler2DRect sampler, vec3 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 20, "float texture(sampler2DRectShadow sampler, vec3 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 21, "vec4 textureProj(sampler2DRect sampler, vec3 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 25, "vec4 textureProj(sampler2DRect sampler, vec4 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 29, "float textureProj(sampler2DRectShadow sampler, vec4 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 34, "float textureOffset(sampler2DRectShadow sampler, vec3 P, ivec2 offset)", 0,
     110},
    {Gen::kRectBuffer, 0, false, 38, "dvec4 texelFetch(dsampler2DRect sampler, ivec2 P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 39, "vec4 texelFetch(samplerBuffer sampler, int P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 42, "dvec4 texelFetch(dsamplerBuffer sampler, int P)", 0, 110},
    {Gen::kRectBuffer, 0, false, 43, "vec4 texelFetchOffset(sampler2DRect sampler, ivec2 P, ivec2 offset)", 0, 110},
    {Gen::kRectBuffer, 0, false, 51, "vec4 textureProjOffset(sampler2DRect sampler, vec4 P, ivec2 offset)", 0, 110},
    {Gen::kRectBuffer, 0, false, 55, "float textureProjOffset(sampler2DRectShadow sampler, vec4 P, ivec2 offset)", 0,
     110},
    {Gen::kRectBuffer, 0, false, 60,
     "float textureGrad(sampler2DRectShadow sampler, vec3 P, vec2 dPdx, vec2 dPdy)", 0, 110},
    {Gen::kRectBuffer, 0, false, 64,
     "dvec4 textureGradOffset(dsampler2DRect sampler, vec2 P, vec2 dPdx, vec2 dPdy, ivec2 offset)", 0, 110},
    {Gen::kRectBuffer, 0, false, 70, "vec4 textureProjGrad(sampler2DRect sampler, vec4 P, vec2 dPdx, vec2 dPdy)", 0,
     110},
    {Gen::kRectBuffer, 0, false, 83,
     "float textureProjGradOffset(sampler2DRectShadow sampler, vec4 P, vec2 dPdx, vec2 dPdy, ivec2 offset)", 0, 110},
    // sparse lookups
    {Gen::kSparse, 0, false, 0, "int sparseTexture(sampler1D sampler, float P, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 1, "int sparseTexture(sampler1D sampler, float P, inout vec4 texel, float bias)", B(37),
     110},
    {Gen::kSparse, 0, false, 2, "int sparseTexture(isampler1D sampler, float P, inout ivec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 5, "int sparseTexture(usampler1D sampler, float P, inout uvec4 texel, float bias)",
     B(37), 110},
    {Gen::kSparse, 0, false, 6, "int sparseTexture(sampler2D sampler, vec2 P, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 36, "int sparseTexture(samplerCubeArray sampler, vec4 P, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 41,
     "int sparseTexture(usamplerCubeArray sampler, vec4 P, inout uvec4 texel, float bias)", B(37), 110},
    {Gen::kSparse, 0, false, 42, "int sparseTextureProj(sampler1D sampler, vec2 P, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 48, "int sparseTextureProj(sampler1D sampler, vec4 P, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 71, "int sparseTextureProj(usampler3D sampler, vec4 P, inout uvec4 texel, float bias)",
     B(37), 110},
    {Gen::kSparse, 0, false, 72, "int sparseTextureLod(sampler1D sampler, float P, float lod, inout vec4 texel)",
     B(37), 110},
    {Gen::kSparse, 0, false, 92,
     "int sparseTextureLod(usamplerCubeArray sampler, vec4 P, float lod, inout uvec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 93, "int sparseTextureOffset(sampler1D sampler, float P, int offset, inout vec4 texel)",
     B(37), 110},
    {Gen::kSparse, 0, false, 122,
     "int sparseTextureOffset(usampler2DArray sampler, vec3 P, ivec2 offset, inout uvec4 texel, float bias)", B(37),
     110},
    {Gen::kSparse, 0, false, 123,
     "int sparseTextureProjOffset(sampler1D sampler, vec2 P, int offset, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 152,
     "int sparseTextureProjOffset(usampler3D sampler, vec4 P, ivec3 offset, inout uvec4 texel, float bias)", B(37),
     110},
    {Gen::kSparse, 0, false, 153,
     "int sparseTextureLodOffset(sampler1D sampler, float P, float lod, int offset, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 167,
     "int sparseTextureLodOffset(usampler2DArray sampler, vec3 P, float lod, ivec2 offset, inout uvec4 texel)", B(37),
     110},
    {Gen::kSparse, 0, false, 168, "int sparseTextureProjLod(sampler1D sampler, vec2 P, float lod, inout vec4 texel)",
     B(37), 110},
    {Gen::kSparse, 0, false, 197,
     "int sparseTextureProjLodOffset(usampler3D sampler, vec4 P, float lod, ivec3 offset, inout uvec4 texel)", B(37),
     110},
    {Gen::kSparse, 0, false, 198,
     "int sparseTextureGrad(sampler1D sampler, float P, float dPdx, float dPdy, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 213,
     "int sparseTextureGrad(samplerCube sampler, vec3 P, vec3 dPdx, vec3 dPdy, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 218,
     "int sparseTextureGrad(usamplerCubeArray sampler, vec4 P, vec3 dPdx, vec3 dPdy, inout uvec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 219,
     "int sparseTextureGradOffset(sampler1D sampler, float P, float dPdx, float dPdy, int offset, inout vec4 texel)",
     B(37), 110},
    {Gen::kSparse, 0, false, 234,
     "int sparseTextureProjGrad(sampler1D sampler, vec2 P, float dPdx, float dPdy, inout vec4 texel)", B(37), 110},
    {Gen::kSparse, 0, false, 263,
     "int sparseTextureProjGradOffset(usampler3D sampler, vec4 P, vec3 dPdx, vec3 dPdy, ivec3 offset, inout uvec4 "
     "texel)",
     B(37), 110},
    // explicit gradients and explicit LOD
    {Gen::kGradARB, 0, false, 0, "vec4 texture1DGradARB(sampler1D sampler, float P, float dPdx, float dPdy)", B(17),
     110},
    {Gen::kGradARB, 0, false, 1, "vec4 texture1DProjGradARB(sampler1D sampler, vec2 P, float dPdx, float dPdy)",
     B(17), 110},
    {Gen::kGradARB, 0, false, 9, "vec4 shadow1DGradARB(sampler1DShadow sampler, vec3 P, float dPdx, float dPdy)",
     B(17), 110},
    {Gen::kGradARB, 0, false, 17,
     "vec4 shadow2DRectProjGradARB(sampler2DRectShadow sampler, vec4 P, vec2 dPdx, vec2 dPdy)", B(17), 110},
    {Gen::kGradARB, 0, false, 18, "vec4 texture1DdP_ARB(sampler1D sampler, float P, float dPdx, float dPdy)", B(17),
     110},
    {Gen::kGradARB, 0, false, 26, "vec4 textureCubedP_ARB(samplerCube sampler, vec3 P, vec3 dPdx, vec3 dPdy)", B(17),
     110},
    {Gen::kGradARB, 0, false, 30, "vec4 shadow2DProjdP_ARB(sampler2DShadow sampler, vec4 P, vec2 dPdx, vec2 dPdy)",
     B(17), 110},
    {Gen::kGradARB, 1, false, 31, "vec4 texture1DLod(sampler1D sampler, float coord, float lod)", B(17), 110},
    {Gen::kGradARB, 1, false, 33, "vec4 texture1DProjLod(sampler1D sampler, vec4 coord, float lod)", B(17), 110},
    {Gen::kGradARB, 1, false, 43, "vec4 shadow2DProjLod(sampler2DShadow sampler, vec4 coord, float lod)", B(17), 110},
    // rectangle, four-texel and gather
    {Gen::kRect, 0, false, 0, "vec4 texture2DRect(sampler2DRect sampler, vec2 coord)", B(1), 110},
    {Gen::kRect, 0, false, 2, "vec4 texture2DRectProj(sampler2DRect sampler, vec4 coord)", B(1), 110},
    {Gen::kRect, 0, false, 4, "vec4 shadow2DRectProj(sampler2DRectShadow sampler, vec4 coord)", B(1), 110},
    {Gen::kTexture4, 0, false, 0, "vec4 texture4(sampler2D sampler, vec2 coord)", B(8), 110},
    {Gen::kTexture4, 0, false, 1, "vec4 texture4Cube(samplerCube sampler, vec3 coord)", B(8), 110},
    {Gen::kGather, 0, false, 0, "vec4 textureGather(sampler2D sampler, vec2 coord)", B(8), 400},
    {Gen::kGather, 0, false, 1, "ivec4 textureGather(isampler2D sampler, vec2 coord)", B(8), 400},
    {Gen::kGather, 0, false, 11, "uvec4 textureGather(usamplerCubeArray sampler, vec4 coord)", B(8), 400},
    {Gen::kGather, 0, false, 12, "vec4 textureGatherOffset(sampler2D sampler, vec2 coord, ivec2 offset)", B(8), 400},
    {Gen::kGather, 0, false, 17, "uvec4 textureGatherOffset(usampler2DArray sampler, vec3 coord, ivec2 offset)", B(8),
     400},
    {Gen::kTexture4Offset, 0, false, 0, "vec4 texture4(sampler2D sampler, vec2 P, int componentSelect)", B(13),
     kOnly},
    {Gen::kTexture4Offset, 0, false, 8, "uvec4 texture4(usamplerCube sampler, vec3 P, int componentSelect)", B(13),
     kOnly},
    {Gen::kTexture4Offset, 0, false, 9, "vec4 texture4(sampler2DShadow sampler, vec3 P)", B(13), kOnly},
    {Gen::kTexture4Offset, 0, false, 10, "vec4 texture4(sampler2DArrayShadow sampler, vec4 P)", B(13), kOnly},
    {Gen::kTexture4Offset, 0, false, 11,
     "vec4 texture4Offset(sampler2D sampler, vec2 P, ivec2 offset, int ComponentSelect)", B(13), kOnly},
    {Gen::kTexture4Offset, 0, false, 19,
     "uvec4 texture4Offset(usamplerCube sampler, vec3 P, ivec2 offset, int ComponentSelect)", B(13), kOnly},
    {Gen::kTexture4Offset, 0, false, 21, "vec4 texture4Offset(sampler2DArrayShadow sampler, vec4 P, ivec2 offset)",
     B(13), kOnly},
    // legacy lookups named after the sampler
    {Gen::kLegacy, 0, false, 0, "ivec4 texture1D(isampler1D sampler, float coord)", B(6), 110},
    {Gen::kLegacy, 0, false, 1, "uvec4 texture1D(usampler1D sampler, float coord)", B(6), 110},
    {Gen::kLegacy, 0, false, 2, "vec4 texture1DGrad(sampler1D sampler, float coord, float ddx, float ddy)", B(6), 110},
    {Gen::kLegacy, 0, false, 10, "vec4 texture1DProjLodOffset(sampler1D sampler, vec2 coord, float lod, int offset)",
     B(6), 110},
    {Gen::kLegacy, 0, false, 34, "ivec4 texture2D(isampler2D sampler, vec2 coord)", B(6), 110},
    {Gen::kLegacy, 0, false, 66,
     "vec4 shadow2DArrayGradOffset(sampler2DArrayShadow sampler, vec4 coord, vec2 ddx, vec2 ddy, ivec2 offset)", B(6),
     110},
    {Gen::kLegacy, 0, false, 67, "vec4 shadowCube(samplerCubeShadow sampler, vec4 coord)", B(6), 110},
    {Gen::kLegacy, 0, false, 68, "vec4 shadowCubeGrad(samplerCubeShadow sampler, vec4 coord, vec3 ddx, vec3 ddy)",
     B(6), 110},
    {Gen::kLegacy, 0, false, 95, "vec4 texelFetch2DRect(sampler2DRect sampler, ivec2 coord)", B(6), 110},
    {Gen::kLegacy, 0, false, 96, "vec4 texelFetch2DRectOffset(sampler2DRect sampler, ivec2 coord, ivec2 offset)",
     B(6), 110},
    {Gen::kLegacy, 0, false, 103, "int textureSize1D(sampler1D sampler, int lod)", B(6), 110},
    {Gen::kLegacy, 0, false, 106, "ivec2 textureSizeCube(samplerCube sampler, int lod)", B(6), 110},
    {Gen::kLegacy, 0, false, 107, "ivec2 textureSize2DRect(sampler2DRect sampler, int lod)", B(1) | B(6), 110},
    {Gen::kLegacy, 0, false, 109, "ivec3 textureSize2DArray(sampler2DArray sampler, int lod)", B(6), 110},
    {Gen::kLegacy, 0, false, 110, "int textureSizeBuffer(samplerBuffer sampler)", B(6), 110},
    {Gen::kLegacy, 0, false, 113, "uvec4 texelFetchBuffer(usamplerBuffer sampler, int coord)", B(6), 110},
    {Gen::kLegacy, 1, false, 114, "ivec4 texture1D(isampler1D sampler, float coord, float bias)", B(6), 110},
    {Gen::kLegacy, 1, false, 122,
     "vec4 shadow1DArrayOffset(sampler1DArrayShadow sampler, vec3 coord, int offset, float bias)", B(6), 110},
    {Gen::kLegacy, 1, false, 134,
     "vec4 texture3DProjOffset(sampler3D sampler, vec4 coord, ivec3 offset, float bias)", B(6), 110},
    {Gen::kLegacy, 1, false, 136, "uvec4 textureCube(usamplerCube sampler, vec3 coord, float bias)", B(6), 110},
    // images
    {Gen::kImage, 0, false, 0, "vec4 imageLoad(image1D image, int coord)", B(39), 130},
    {Gen::kImage, 0, false, 2, "vec4 imageLoad(image3D image, ivec3 coord)", B(39), 130},
    {Gen::kImage, 0, false, 32, "uvec4 imageLoad(uimage2DMSArray image, ivec3 coord, int sample)", B(39), 130},
    {Gen::kImage, 0, false, 33, "void imageStore(image1D image, int coord, vec4 data)", B(39), 130},
    {Gen::kImage, 0, false, 42, "void imageStore(image2DMS image, ivec2 coord, int sample, vec4 data)", B(39), 130},
    {Gen::kImage, 0, false, 66, "uint imageAtomicAdd(uimage1D image, int coord, uint data)", B(39), 130},
    {Gen::kImage, 0, false, 77, "int imageAtomicAdd(iimage1D image, int coord, int data)", B(39), 130},
    {Gen::kImage, 0, false, 137, "uint imageAtomicIncWrap(uimageBuffer image, int coord, uint wrap)", B(39), 130},
    {Gen::kImage, 0, false, 141, "uint imageAtomicIncWrap(uimage2DMS image, ivec2 coord, int sample, uint wrap)",
     B(39), 130},
    {Gen::kImage, 0, false, 246, "uint imageAtomicCompSwap(uimageCube image, ivec3 coord, uint compare, uint data)",
     B(39), 130},
    {Gen::kImage, 0, false, 263,
     "int imageAtomicCompSwap(iimage2DMSArray image, ivec3 coord, int sample, int compare, int data)", B(39), 130},
    {Gen::kImage, 0, false, 264, "void memoryBarrier()", B(39), 130},
    // arrays and cube-map arrays
    {Gen::kArray, 0, false, 0, "vec4 texture1DArray(sampler1DArray sampler, vec2 coord)", B(7), 110},
    {Gen::kArray, 0, false, 5, "vec4 shadow1DArrayLod(sampler1DArrayShadow sampler, vec3 coord, float lod)", B(7),
     110},
    {Gen::kArray, 0, false, 6, "vec4 shadow2DArray(sampler2DArrayShadow sampler, vec4 coord)", B(7), 110},
    {Gen::kArray, 1, false, 9, "vec4 shadow1DArray(sampler1DArrayShadow sampler, vec3 coord, float bias)", B(7), 110},
    {Gen::kCubeArray, 0, false, 0, "vec4 textureCubeArray(samplerCubeArray sampler, vec4 coord)", B(16), kOnly},
    {Gen::kCubeArray, 0, false, 2, "vec4 shadowCubeArray(samplerCubeArrayShadow sampler, vec4 coord, float ref)",
     B(16), kOnly},
    {Gen::kCubeArray, 0, false, 3, "ivec3 textureSize(samplerCubeArray sampler, int lod)", B(16), 400},
    {Gen::kCubeArray, 1, false, 3, "vec4 textureCubeArray(samplerCubeArray sampler, vec4 coord, float bias)", B(16),
     kOnly},
    {Gen::kCubeArray, 1, false, 7, "ivec3 textureSize(samplerCubeArrayShadow sampler, int lod)", B(16), 400},
    {Gen::kCubeArray, 1, false, 14, "float texture(samplerCubeArrayShadow sampler, vec4 P, float compare)", B(16),
     400},
    {Gen::kCubeArray, 1, false, 20, "uvec4 textureGrad(usamplerCubeArray sampler, vec4 P, vec3 dPdx, vec3 dPdy)",
     B(16), 400},
    // vertex fetch, renderbuffer, multisample, LOD query
    {Gen::kVertexFetch, 0, false, 1, "ivec4 vertexFetchZEV(isamplerVertex isampler, int i)", B(2), 110},
    {Gen::kVertexFetch, 0, false, 2, "uvec4 vertexFetchZEV(usamplerVertex uisampler, int i)", B(2), 110},
    {Gen::kVertexFetchX, 0, false, 0, "vec4 vertexFetchZEVX(samplerVertex sampler, int i)", B(3), 110},
    {Gen::kRenderbuffer, 0, false, 2,
     "uvec4 texelFetchRenderbuffer(usamplerRenderbuffer usampler, ivec2 coord, int sample)", B(4), 110},
    {Gen::kRenderbuffer, 0, false, 5, "ivec2 textureSizeRenderbuffer(usamplerRenderbuffer usampler)", B(4), 110},
    {Gen::kMultisample, 0, false, 1, "ivec4 texelFetch2DMS(isampler2DMS isampler, ivec2 coord, int sample)", B(5),
     110},
    {Gen::kMultisample, 0, false, 3, "ivec2 textureSize2DMS(sampler2DMS sampler)", B(5), 110},
    {Gen::kMultisample, 0, false, 6, "vec4 texelFetch2DMSArray(sampler2DMSArray sampler, ivec3 coord, int sample)",
     B(5), 110},
    {Gen::kMultisample, 0, false, 11, "ivec3 textureSize2DMSArray(usampler2DMSArray usampler)", B(5), 110},
    {Gen::kQueryLOD, 0, false, 0, "vec2 textureQueryLOD(sampler1D sampler, float coord)", B(22), 400},
    {Gen::kQueryLOD, 0, false, 14, "vec2 textureQueryLOD(usampler1DArray sampler, float coord)", B(22), 400},
    {Gen::kQueryLOD, 0, false, 20, "vec2 textureQueryLOD(usamplerCubeArray sampler, vec3 coord)", B(22), 400},
    {Gen::kQueryLOD, 0, false, 26, "vec2 textureQueryLOD(samplerCubeArrayShadow sampler, vec3 coord)", B(22), 400},
    // double, matrix and global memory
    {Gen::kDouble, 0, true, 0, "double rcp(double x)", B(29), 400},
    {Gen::kDouble, 0, false, 0, "double rcp(double x)", B(29), kOnly},
    {Gen::kDouble, 0, true, 2, "double inversesqrt(double x)", B(13) | B(29), 400},
    {Gen::kDouble, 0, false, 3, "double sqrt(double x)", B(13) | B(29), kOnly},
    {Gen::kDouble, 0, true, 8, "dvec2 rcp(dvec2 x)", B(29), 400},
    {Gen::kDouble, 0, true, 13, "dvec2 max(dvec2 x, double y)", B(13) | B(29), 400},
    {Gen::kDouble, 0, true, 31, "dvec4 min(dvec4 x, double y)", B(13) | B(29), 400},
    {Gen::kMatrixMs, 0, true, 0, "double determinant(temporary dmat2 m)", B(29), 400},
    {Gen::kMatrixMs, 0, false, 0, "double determinant(temporary dmat2 m)", B(29), kOnly},
    {Gen::kMatrixMs, 0, false, 1, "float determinant(temporary mat2 m)", 0, 110},
    {Gen::kMatrixMs, 0, true, 6, "dmat3 inverse(temporary dmat3 m)", B(29), 400},
    {Gen::kMatrixMs, 0, true, 11, "mat4 inverse(temporary mat4 m)", 0, 110},
    {Gen::kMatrixMs, 0, false, 12, "vec4 texelFetch(sampler2DMS sampler, ivec2 coord, int sample)", B(5), 110},
    {Gen::kMatrixMs, 0, false, 23, "ivec3 textureSize(usampler2DMSArray usampler)", B(5), 110},
    {Gen::kGlobalMemory, 0, false, 0, "vec4 globalread(int index)", 0, 110},
    {Gen::kGlobalMemory, 0, false, 1, "void globalwrite(int index, vec4 data)", 0, 110},
};

// Builds a new level for each row, so neither the order of the rows nor an earlier generator can
// affect a result. That also makes it possible to run the same generator with different flags side
// by side in one table.
TEST(TextureProbeTest, DeclarationsAtTheirPositions) {
  for (const Probe& p : kProbes) {
    // Adds the expected prototype to each failure reported in this iteration, including the
    // version and mask checks, whose own messages would show just two numbers.
    SCOPED_TRACE(p.prototype);
    Generated g(p.gen, p.stageFlag, p.byte29);
    const TFunction* fn = g.At(p.position);
    // Has to be fatal, because the function is dereferenced right after. A null here means the
    // position is past the end or its declaration was refused, and the rows that follow are then
    // not run.
    ASSERT_NE(fn, nullptr) << "position " << p.position;
    EXPECT_EQ(Prototype(*fn), p.prototype);
    EXPECT_EQ(fn->ExtensionMask(), p.mask);
    EXPECT_EQ(fn->MinVersion(), p.minVersion);
    // Compared with a constant instead of a table column, since every probed row expects operator
    // 0 and, below, a temporary return type.
    EXPECT_EQ(fn->Operator(), 0);
    EXPECT_EQ(fn->ReturnType().GetQualifier(), kQualTemporary);
  }
}

// Expected size of one generator's output for one stage flag. The two counts are equal unless the
// level refuses a declaration.
struct Totals {
  Gen gen;
  int32_t stageFlag;
  int attempted;  // unique ids taken
  int inserted;   // declarations the level holds
};

// Checks that nothing was added or lost between the probed positions. Double is the only row whose
// counts differ: four sizes with eight declarations each make 32, four repeats of "rcp" and two of
// the scalar min and max are refused, and 26 remain. The generators taking a stage flag have a row
// for each value, and the gaps are 13 for gradients, 23 for legacy, 3 for arrays and 1 for
// cube-map arrays.
TEST(TextureProbeTest, TotalsPerGenerator) {
  const Totals kTotals[] = {
      {Gen::kSampler, 0, 261, 261},     {Gen::kOffsetGrad, 0, 209, 209},  {Gen::kRectBuffer, 0, 84, 84},
      {Gen::kSparse, 0, 264, 264},      {Gen::kMatrixMs, 0, 24, 24},      {Gen::kGradARB, 0, 31, 31},
      {Gen::kGradARB, 1, 44, 44},       {Gen::kRect, 0, 5, 5},            {Gen::kLegacy, 0, 114, 114},
      {Gen::kLegacy, 1, 137, 137},      {Gen::kGlobalMemory, 0, 2, 2},    {Gen::kArray, 0, 7, 7},
      {Gen::kArray, 1, 10, 10},         {Gen::kVertexFetch, 0, 3, 3},     {Gen::kVertexFetchX, 0, 3, 3},
      {Gen::kRenderbuffer, 0, 6, 6},    {Gen::kMultisample, 0, 12, 12},   {Gen::kTexture4, 0, 2, 2},
      {Gen::kGather, 0, 18, 18},        {Gen::kTexture4Offset, 0, 22, 22},
      // the second "rcp" of each size and the size-1 min/max with a double
      // second operand repeat a signature of the generator itself
      {Gen::kDouble, 0, 32, 26},        {Gen::kImage, 0, 265, 265},       {Gen::kCubeArray, 0, 20, 20},
      {Gen::kCubeArray, 1, 21, 21},     {Gen::kQueryLOD, 0, 27, 27},
  };
  for (const Totals& t : kTotals) {
    // Packs both inputs into one number for the failure trace. With a flag of 0 or 1 the last
    // digit is the flag and the rest is the generator: 71 is kLegacy, value 7, with flag 1.
    SCOPED_TRACE(static_cast<int>(t.gen) * 10 + t.stageFlag);
    Generated g(t.gen, t.stageFlag, true);
    EXPECT_EQ(g.Attempted(), t.attempted);
    EXPECT_EQ(g.Inserted(), t.inserted);
  }
}

// Generators that take the stage flag only append: the first entries are the
// same with either flag.
TEST(TextureProbeTest, StageFlagOnlyAppends) {
  // Cube-map arrays are left out of this loop because their extra entry lands in the middle; they
  // are compared after it.
  for (Gen gen : {Gen::kGradARB, Gen::kLegacy, Gen::kArray}) {
    // Both objects are alive at the same time, each with its own pool and stack. As locals they
    // are destroyed in reverse order, so the second one's pool scope ends before the first one's.
    Generated without(gen, 0, true), with(gen, 1, true);
    // Strictly less, so a flag that added nothing would fail as well. It is fatal because the loop
    // below reads the longer output at every position of the shorter one, and At() would return
    // null past the end. The expected sizes are 31 and 44, 114 and 137, and 7 and 10.
    ASSERT_LT(without.Attempted(), with.Attempted());
    for (int i = 0; i < without.Attempted(); ++i)
      EXPECT_EQ(Prototype(*without.At(i)), Prototype(*with.At(i))) << i;
  }
  // The cube-map-array bias form is the fourth entry, not an appended one.
  Generated without(Gen::kCubeArray, 0, true), with(Gen::kCubeArray, 1, true);
  // One entry is inserted at position 3, so what stood at 3 without the flag, the first
  // textureSize, is found at 4 with it.
  EXPECT_EQ(Prototype(*without.At(3)), Prototype(*with.At(4)));
  // The last entry moves by the same single step, from 19 of 20 to 20 of 21. Together the two
  // lines check both ends of the shifted run.
  EXPECT_EQ(Prototype(*without.At(19)), Prototype(*with.At(20)));
}

// Whole-generator gating, parameter qualifiers and names.
TEST(TextureProbeTest, UniformGatingAndParameters) {
  // The mask and version that every function of one generator must carry.
  struct Case {
    Gen gen;
    uint64_t mask;
    int32_t minVersion;  // 0: not uniform
  };
  // Holds only generators whose entries all share one gate. Double, matrix and cube-map-array
  // output mixes masks or versions, for example kOnly for "textureCubeArray" next to 400 for
  // "textureSize", so a single row could not describe them. Legacy has one exception and is
  // handled after the loop.
  const Case cases[] = {
      {Gen::kSampler, 0, 110},          {Gen::kOffsetGrad, 0, 110},     {Gen::kRectBuffer, 0, 110},
      {Gen::kSparse, B(37), 110},       {Gen::kGradARB, B(17), 110},    {Gen::kRect, B(1), 110},
      {Gen::kArray, B(7), 110},         {Gen::kVertexFetch, B(2), 110}, {Gen::kVertexFetchX, B(3), 110},
      {Gen::kRenderbuffer, B(4), 110},  {Gen::kMultisample, B(5), 110}, {Gen::kTexture4, B(8), 110},
      {Gen::kGather, B(8), 400},        {Gen::kTexture4Offset, B(13), kOnly}, {Gen::kImage, B(39), 130},
      {Gen::kQueryLOD, B(22), 400},     {Gen::kGlobalMemory, 0, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.gen));
    // Uses flag 1 so that the bias forms added by the gradient and array generators are held to
    // the same gate as the rest.
    Generated g(c.gen, 1, true);
    std::set<std::string> signatures;
    for (const TFunction* fn : g.All()) {
      // These generators are expected to have no refused declarations. A null slot ends the whole
      // test, as the lines below dereference the pointer.
      ASSERT_NE(fn, nullptr);
      EXPECT_EQ(fn->ExtensionMask(), c.mask) << Prototype(*fn);
      EXPECT_EQ(fn->MinVersion(), c.minVersion) << Prototype(*fn);
      // Collects mangled names, which the size check after the loop compares with the number of
      // declarations. Two entries with the same mangled name would collapse into one and make the
      // set smaller.
      signatures.insert(std::string(fn->MangledName()));
      for (size_t i = 0; i < fn->ParamCount(); ++i) {
        // The parameter name decides the expected qualifier: "texel", through which the sparse
        // lookups hand back their value, must be inout and all others must be in. Renaming that
        // parameter in the generator would therefore make this check fail.
        const bool texel = fn->ParamAt(i).name->View() == "texel";
        EXPECT_EQ(fn->ParamAt(i).type->GetQualifier(), texel ? kQualInOut : kQualIn) << Prototype(*fn);
      }
    }
    EXPECT_EQ(signatures.size(), g.All().size());
  }
  // Legacy: bit 6 everywhere, bits 1 and 6 on the rectangle size query only.
  Generated legacy(Gen::kLegacy, 1, true);
  // Counts functions whose mask is exactly bits 1 and 6, that is 66. The comparison yields a bool,
  // which is added as 0 or 1.
  int twoBits = 0;
  for (const TFunction* fn : legacy.All()) {
    twoBits += fn->ExtensionMask() == (B(1) | B(6));
    // Any mask other than bit 6 alone is accepted only under the name "textureSize2DRect". With
    // the count of one below, this pins the double gate to a single function; neither check would
    // do so alone.
    EXPECT_TRUE(fn->ExtensionMask() == B(6) || fn->Name() == "textureSize2DRect") << Prototype(*fn);
  }
  EXPECT_EQ(twoBits, 1);
}

// The legacy family's per-family totals and its 96 names.
TEST(TextureProbeTest, LegacyFamilies) {
  // Flag 1 gives the full set of 137 entries, so the family counts below must add up to it: 78 +
  // 36 + 15 + 8 = 137. None of them is refused, which is why the loop uses the pointers without a
  // null check.
  Generated g(Gen::kLegacy, 1, true);
  std::map<std::string, int> families;
  std::set<std::string> names;
  int textureBias = 0, shadowBias = 0;
  for (const TFunction* fn : g.All()) {
    const std::string name(fn->Name());
    names.insert(name);
    // Only the last parameter is looked at, which is where the generator puts a bias. The index
    // needs at least one parameter: with a count of 0 the unsigned subtraction would wrap round to
    // a huge value.
    const bool bias = fn->ParamAt(fn->ParamCount() - 1).name->View() == "bias";
    // The order is important, since the first matching prefix wins and the loop stops there.
    // "textureSize1D" also begins with "texture", so listing "texture" earlier would count the
    // eight size queries in the wrong family.
    for (const char* family : {"textureSize", "texelFetch", "shadow", "texture"}) {
      // Searching backwards from position 0 can match only at the start of the name, so this is a
      // prefix test. "shadow2D" matches "shadow", while a name with that word further in would
      // not.
      if (name.rfind(family, 0) == 0) {
        families[family] += 1;
        // The first letter is enough to tell the two counters apart, because "shadow" is the only
        // one of the four prefixes that begins with s.
        if (bias) (name[0] == 's' ? shadowBias : textureBias) += 1;
        break;
      }
    }
  }
  // Comparing whole maps also catches a family that has disappeared. A name that fits no prefix is
  // not counted, and the sum then falls short.
  EXPECT_EQ(families, (std::map<std::string, int>{{"texture", 78}, {"shadow", 36}, {"texelFetch", 15},
                                                  {"textureSize", 8}}));
  // The two bias counts, 18 and 5, make 23. That is the number of entries the stage flag adds, 137
  // less 114.
  EXPECT_EQ(textureBias, 18);
  EXPECT_EQ(shadowBias, 5);
  // With 137 functions under 96 names, 41 of them are further overloads of a name already present.
  EXPECT_EQ(names.size(), 96u);
}

// Each parameter must have a TType object of its own. If two parameters pointed to one object, a
// change made through either, for example to its qualifier, would show in both.
TEST(TextureProbeTest, ParameterTypesAreNeverShared) {
  for (Gen gen : {Gen::kSampler, Gen::kSparse, Gen::kLegacy, Gen::kImage, Gen::kDouble, Gen::kMatrixMs}) {
    Generated g(gen, 1, true);
    // Declared inside the loop so that addresses are compared within one generator only. The
    // previous run's pool is gone by then, and its addresses may be handed out again.
    std::set<const TType*> seen;
    size_t params = 0;
    for (const TFunction* fn : g.All()) {
      // Needed for the double generator, whose six refused declarations leave null slots. Their
      // parameters are left out of both counts.
      if (fn == nullptr) continue;
      // The step counts every parameter while the set keeps distinct addresses only, so the totals
      // agree exactly when no address occurs twice.
      for (size_t i = 0; i < fn->ParamCount(); ++i, ++params) seen.insert(fn->ParamAt(i).type);
    }
    EXPECT_EQ(seen.size(), params) << static_cast<int>(gen);
  }
}

}  // namespace
}  // namespace orv::glsl::builtins
