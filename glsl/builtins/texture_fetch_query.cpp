// Vertex fetch (extensions 2 and 3), renderbuffer fetch and size (4), 2D
// multisample fetch and size (5) and the level-of-detail query (22, core
// from 400).
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Turns short tables of sampler shapes into overloads: loops assemble a ParamList for one sampler
// and pass it, with a result type and a gate, to DeclareEntry. Renderbuffer and multisample
// functions share DeclareFetchAndSize, while both vertex fetch entry points share
// DeclareVertexFetch and differ only in name and extension. The level-of-detail query walks two
// tables of its own, the non-shadow samplers before the shadow ones.
constexpr Ty F1 = FloatN(1), F2 = FloatN(2), F3 = FloatN(3);
constexpr Ty I1 = IntN(1), I2 = IntN(2), I3 = IntN(3);
// The enumerators double as indexes into the parameter name arrays, so those arrays must keep the
// order float, int, uint.
constexpr SamplerKind kKinds[] = {kKindFloat, kKindInt, kKindUInt};
// The sampler parameter is named after the sampler's kind.
constexpr std::string_view kKindSamplerNames[] = {"sampler", "isampler", "usampler"};

// Keeps its own name table because the unsigned parameter is spelled differently here than in
// kKindSamplerNames.
void DeclareVertexFetch(BuiltInBuilder& b, std::string_view name, int extension) {
  constexpr std::string_view kNames[] = {"sampler", "isampler", "uisampler"};
  for (SamplerKind k : kKinds)
    DeclareEntry(b, name, Vec4Of(k), ParamList().Add(kNames[k], SamplerOf(kDimVertex, k)).Add("i", I1).View(),
                 ExtGate(ExtBit(extension)));
}

// Fetches then size queries of one sampler dimensionality.
void DeclareFetchAndSize(BuiltInBuilder& b, SamplerDim dim, Ty coord, Ty size, std::string_view fetchName,
                         std::string_view sizeName, Gate gate) {
  for (SamplerKind k : kKinds)
    DeclareEntry(b, fetchName, Vec4Of(k),
                 ParamList().Add(kKindSamplerNames[k], SamplerOf(dim, k)).Add("coord", coord).Add("sample", I1).View(),
                 gate);
  // A second loop, rather than one merged with the fetches, keeps all three fetch overloads ahead
  // of the three size overloads in declaration order.
  for (SamplerKind k : kKinds)
    DeclareEntry(b, sizeName, size, ParamList().Add(kKindSamplerNames[k], SamplerOf(dim, k)).View(), gate);
}

struct QueryRow {
  Ty sampler;
  Ty coord;
};

// Arrays take the coordinate of their non-array kind, shadow samplers that
// of their non-shadow kind.
constexpr QueryRow kShadowQueries[] = {
    {kSampler1DShadow, F1},      {kSampler2DShadow, F2},      {kSamplerCubeShadow, F3},
    {kSampler1DArrayShadow, F1}, {kSampler2DArrayShadow, F2}, {kSamplerCubeArrayShadow, F3},
};
// Each row gives one overload per kind, so 7 rows make 21; the six shadow rows bring
// textureQueryLOD to 27.
constexpr std::pair<SamplerDim, Ty> kKindQueries[] = {
    {kDim1D, F1}, {kDim2D, F2}, {kDim3D, F3}, {kDimCube, F3}, {kDim1DArray, F1}, {kDim2DArray, F2}, {kDimCubeArray, F3},
};

}  // namespace

// The names are positional: fetch, size, array fetch, array size. The array pair uses I3 where the
// plain pair uses I2, because the layer adds one component to both the coordinate and the size.
void DeclareMultisampleSet(BuiltInBuilder& b, const std::array<std::string_view, 4>& names) {
  const Gate gate = ExtGate(ExtBit(5));
  DeclareFetchAndSize(b, kDim2DMS, I2, I2, names[0], names[1], gate);
  DeclareFetchAndSize(b, kDim2DMSArray, I3, I3, names[2], names[3], gate);
}

void BuildBuiltInVertexFetchFunctions(BuiltInBuilder& b) { DeclareVertexFetch(b, "vertexFetchZEV", 2); }

void BuildBuiltInVertexFetchXFunctions(BuiltInBuilder& b) { DeclareVertexFetch(b, "vertexFetchZEVX", 3); }

void BuildBuiltInRenderbufferFunctions(BuiltInBuilder& b) {
  DeclareFetchAndSize(b, kDimRenderbuffer, I2, I2, "texelFetchRenderbuffer", "textureSizeRenderbuffer",
                      ExtGate(ExtBit(4)));
}

void BuildBuiltInMultisampleFunctions(BuiltInBuilder& b) {
  DeclareMultisampleSet(b, {"texelFetch2DMS", "textureSize2DMS", "texelFetch2DMSArray", "textureSize2DMSArray"});
}

void BuildBuiltInTextureQueryLODFunctions(BuiltInBuilder& b) {
  const Gate gate = ExtGate(ExtBit(22), 400);
  for (const auto& [dim, coord] : kKindQueries)
    for (SamplerKind k : kKinds)
      DeclareEntry(b, "textureQueryLOD", F2, ParamList().Add("sampler", SamplerOf(dim, k)).Add("coord", coord).View(),
                   gate);
  for (const QueryRow& row : kShadowQueries)
    DeclareEntry(b, "textureQueryLOD", F2, ParamList().Add("sampler", row.sampler).Add("coord", row.coord).View(),
                 gate);
}

}  // namespace orv::glsl::builtins
