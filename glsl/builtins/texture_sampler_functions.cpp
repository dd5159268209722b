// Size, plain, projective, LOD, offset and texel-fetch lookups over the
// one-, two- and three-dimensional, cube, shadow, array, renderbuffer and 2D
// multisample samplers; none of them is gated.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Expands a table of passes over a table of samplers, so all overloads of one function are
// declared before the next function begins. A row holds the coordinate types its samplers accept
// for each function, and N there means the function is not declared for them. DeclareRowForms
// picks the coordinates for the pass, then builds one parameter list per coordinate and sampler.
// No stage flag reaches this code, so the bias forms are declared on every call.
struct SamplerRow {
  std::array<Ty, 4> samplers;  // float, int, uint, double order
  uint8_t samplerCount;
  bool shadow;
  Ty sizeResult;
  bool multisample;  // size without "lod", fetch by "sample"
  Ty textureP;
  // Consulted only for the plain "texture" pass. Projective and offset lookups get their bias form
  // wherever they have a coordinate.
  bool textureBias;
  std::array<Ty, 2> projP;
  Ty lodP;
  Ty offsetP, offset;
  Ty fetchP;
  Ty fetchOffsetP, fetchOffset;
};

// With a count of 3 the double slot stays value-initialized. It is never read as long as the row's
// samplerCount, given separately, is no larger than the count.
constexpr std::array<Ty, 4> Kinds(SamplerDim dim, uint8_t count) {
  std::array<Ty, 4> out{};
  for (uint8_t k = 0; k < count; ++k) out[k] = SamplerOf(dim, static_cast<SamplerKind>(k));
  return out;
}

constexpr Ty F1 = FloatN(1), F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4);
constexpr Ty I1 = IntN(1), I2 = IntN(2), I3 = IntN(3);
constexpr Ty N = kNoTy;

// As an example, each 2D sampler gets 12 overloads: one size, two plain, four projective, one LOD,
// two offset, one fetch and one fetch with offset. Its four kinds make 48.
constexpr SamplerRow kRows[] = {
    // samplers, n, shadow, size, ms, texture P, bias, proj P, lod P, offset P, offset, fetch P, fetchOff P, off
    {Kinds(kDim1D, 4), 4, false, I1, false, F1, true, {F2, F4}, F1, F1, I1, I1, I1, I1},
    {Kinds(kDim2D, 4), 4, false, I2, false, F2, true, {F3, F4}, F2, F2, I2, I2, I2, I2},
    {Kinds(kDim3D, 4), 4, false, I3, false, F3, true, {F4, N}, F3, F3, I3, I3, I3, I3},
    {Kinds(kDimCube, 4), 4, false, I2, false, F3, true, {N, N}, F3, N, N, N, N, N},
    {{kSampler1DShadow}, 1, true, I1, false, F3, true, {F4, N}, F3, F3, I1, N, N, N},
    {{kSampler2DShadow}, 1, true, I2, false, F3, true, {F4, N}, F3, F3, I2, N, N, N},
    {{kSamplerCubeShadow}, 1, true, I2, false, F4, true, {N, N}, N, N, N, N, N, N},
    {Kinds(kDim1DArray, 4), 4, false, I2, false, F2, true, {N, N}, F2, F2, I1, I2, I2, I1},
    {Kinds(kDim2DArray, 4), 4, false, I3, false, F3, true, {N, N}, F3, F3, I2, I3, I3, I2},
    {{kSampler1DArrayShadow}, 1, true, I2, false, F3, true, {N, N}, F3, F3, I1, N, N, N},
    {{kSampler2DArrayShadow}, 1, true, I3, false, F4, false, {N, N}, N, N, N, N, N, N},
    {Kinds(kDimRenderbuffer, 3), 3, false, I2, true, N, false, {N, N}, N, N, N, I2, N, N},
    {Kinds(kDim2DMS, 3), 3, false, I2, true, N, false, {N, N}, N, N, N, I2, N, N},
    {Kinds(kDim2DMSArray, 3), 3, false, I3, true, N, false, {N, N}, N, N, N, I3, N, N},
};

// k must be the sampler's position in kind order, since it is cast straight to SamplerKind.
Ty LookupResult(const SamplerRow& row, uint8_t k) {
  return row.shadow ? F1 : Vec4Of(static_cast<SamplerKind>(k));
}

enum class Fn : uint8_t { kSize, kTexture, kProj, kLod, kOffset, kFetch, kFetchOffset };

struct Pass {
  Fn fn;
  std::string_view name;
  bool bias;
};

// Bias forms of a function come first, over every row, then the forms
// without bias.
constexpr Pass kPasses[] = {
    {Fn::kSize, "textureSize", false},        {Fn::kTexture, "texture", true},
    {Fn::kTexture, "texture", false},         {Fn::kProj, "textureProj", true},
    {Fn::kProj, "textureProj", false},        {Fn::kLod, "textureLod", false},
    {Fn::kOffset, "textureOffset", true},     {Fn::kOffset, "textureOffset", false},
    {Fn::kFetch, "texelFetch", false},        {Fn::kFetchOffset, "texelFetchOffset", false},
};

// Adds to the builder every overload that one pass gives one row. For textureProj with bias on the
// 2D row that is F3 and F4 times four kinds, eight overloads.
void DeclareRowForms(BuiltInBuilder& b, const Pass& pass, const SamplerRow& row) {
  std::array<Ty, 2> coords{N, N};
  switch (pass.fn) {
    case Fn::kSize: coords[0] = I1; break;  // any non-empty slot: one form per sampler
    // The shadow 2D array row has a coordinate but no bias form, so its slot is emptied for the
    // bias pass only.
    case Fn::kTexture: coords[0] = pass.bias && !row.textureBias ? N : row.textureP; break;
    case Fn::kProj: coords = row.projP; break;
    case Fn::kLod: coords[0] = row.lodP; break;
    case Fn::kOffset: coords[0] = row.offsetP; break;
    case Fn::kFetch: coords[0] = row.fetchP; break;
    case Fn::kFetchOffset: coords[0] = row.fetchOffsetP; break;
  }
  for (Ty p : coords) {
    if (!HasTy(p)) continue;
    for (uint8_t k = 0; k < row.samplerCount; ++k) {
      ParamList params;
      params.Add("sampler", row.samplers[k]);
      // The lookup result is a default that the size case replaces, because a size depends on the
      // shape and not on the sampler kind.
      Ty ret = LookupResult(row, k);
      switch (pass.fn) {
        case Fn::kSize:
          // Multisample textures have a single level, so their size query takes the sampler alone.
          if (!row.multisample) params.Add("lod", I1);
          ret = row.sizeResult;
          break;
        case Fn::kTexture:
        case Fn::kProj: params.Add("P", p); break;
        case Fn::kLod: params.Add("P", p).Add("lod", F1); break;
        case Fn::kOffset: params.Add("P", p).Add("offset", row.offset); break;
        // The last int picks a sample in multisample and renderbuffer rows and a mipmap level in
        // the others.
        case Fn::kFetch: params.Add("P", p).Add(row.multisample ? "sample" : "lod", I1); break;
        case Fn::kFetchOffset: params.Add("P", p).Add("lod", I1).Add("offset", row.fetchOffset); break;
      }
      // Added after the switch so that bias is the final parameter, also behind an offset.
      if (pass.bias) params.Add("bias", F1);
      DeclareEntry(b, pass.name, ret, params.View(), kNoGate);
    }
  }
}

}  // namespace

// Passes form the outer loop; swapping the loops would group the declarations by sampler instead
// of by function.
void BuildBuiltInTextureFunctions(BuiltInBuilder& b) {
  for (const Pass& pass : kPasses)
    for (const SamplerRow& row : kRows) DeclareRowForms(b, pass, row);
}

}  // namespace orv::glsl::builtins
