// Built-in implementation constants, the fixed-function uniform state with
// its structure types, and the internal uniforms of the GL layers.
#include "glsl/builtins/generators.h"

#include <string>

#include "glsl/tree/pool.h"

namespace orv::glsl::builtins {

namespace {

using LimitField = int32_t ImplementationLimits::*;

// One constant and where its value comes from. A pointer to member lets the table be constexpr
// while the number itself is read from the block's limits at build time. `fixed` is read only when
// `limit` is null; the 0 in the other rows is a filler.
struct ConstantRow {
  const char* name;
  LimitField limit;  // null: `fixed` holds the value
  int32_t fixed;
};

// Rows are declared from top to bottom, and a name that occurs twice keeps the value of its first
// row, so moving rows can change a constant. Six atomic counter names read the same field,
// maxAtomicCounters. The rows at the end with a null limit have the same value on every chip.
constexpr ConstantRow kConstants[] = {
    {"gl_MaxLights", &ImplementationLimits::maxLights, 0},
    {"gl_MaxClipPlanes", &ImplementationLimits::maxClipPlanes, 0},
    {"gl_MaxTextureUnits", &ImplementationLimits::maxTextureUnits, 0},
    {"gl_MaxTextureCoords", &ImplementationLimits::maxTextureCoords, 0},
    {"gl_MaxVertexAttribs", &ImplementationLimits::maxVertexAttribs, 0},
    {"gl_MaxVertexUniformComponents", &ImplementationLimits::maxVertexUniformComponents, 0},
    {"gl_MaxVaryingFloats", &ImplementationLimits::maxVaryingFloats, 0},
    {"gl_MaxVaryingComponents", &ImplementationLimits::maxVaryingComponents, 0},
    {"gl_MaxVertexTextureImageUnits", &ImplementationLimits::maxVertexTextureImageUnits, 0},
    {"gl_MaxCombinedTextureImageUnits", &ImplementationLimits::maxCombinedTextureImageUnits, 0},
    {"gl_MaxTextureImageUnits", &ImplementationLimits::maxTextureImageUnits, 0},
    {"gl_MaxFragmentUniformComponents", &ImplementationLimits::maxFragmentUniformComponents, 0},
    {"gl_MaxDrawBuffers", &ImplementationLimits::maxDrawBuffers, 0},
    {"gl_MaxClipDistances", &ImplementationLimits::maxClipDistances, 0},
    {"gl_MaxPatchVertices", &ImplementationLimits::maxPatchVertices, 0},
    {"gl_MaxTessGenLevel", &ImplementationLimits::maxTessGenLevel, 0},
    {"gl_MaxTessControlInputComponents", &ImplementationLimits::maxTessControlInputComponents, 0},
    {"gl_MaxTessControlOutputComponents", &ImplementationLimits::maxTessControlOutputComponents, 0},
    {"gl_MaxTessControlTextureImageUnits", &ImplementationLimits::maxTessControlTextureImageUnits, 0},
    {"gl_MaxTessControlUniformComponents", &ImplementationLimits::maxTessControlUniformComponents, 0},
    {"gl_MaxTessPatchComponents", &ImplementationLimits::maxTessPatchComponents, 0},
    {"gl_MaxTessControlTotalOutputComponents", &ImplementationLimits::maxTessControlTotalOutputComponents, 0},
    {"gl_MaxTessEvaluationInputComponents", &ImplementationLimits::maxTessEvaluationInputComponents, 0},
    {"gl_MaxTessEvaluationOutputComponents", &ImplementationLimits::maxTessEvaluationOutputComponents, 0},
    {"gl_MaxTessEvaluationTextureImageUnits", &ImplementationLimits::maxTessEvaluationTextureImageUnits, 0},
    {"gl_MaxTessEvaluationUniformComponents", &ImplementationLimits::maxTessEvaluationUniformComponents, 0},
    {"gl_MaxVertexOutputComponents", &ImplementationLimits::maxVertexOutputComponents, 0},
    {"gl_MaxGeometryInputComponents", &ImplementationLimits::maxGeometryInputComponents, 0},
    {"gl_MaxGeometryOutputComponents", &ImplementationLimits::maxGeometryOutputComponents, 0},
    {"gl_MaxFragmentInputComponents", &ImplementationLimits::maxFragmentInputComponents, 0},
    {"gl_MaxGeometryTextureImageUnits", &ImplementationLimits::maxGeometryTextureImageUnits, 0},
    {"gl_MaxGeometryOutputVertices", &ImplementationLimits::maxGeometryOutputVertices, 0},
    {"gl_MaxGeometryTotalOutputComponents", &ImplementationLimits::maxGeometryTotalOutputComponents, 0},
    {"gl_MaxGeometryUniformComponents", &ImplementationLimits::maxGeometryUniformComponents, 0},
    {"gl_MaxGeometryVaryingComponents", &ImplementationLimits::maxGeometryVaryingComponents, 0},
    {"gl_MaxImageUnits", &ImplementationLimits::maxImageUnits, 0},
    {"gl_MaxCombinedImageUnitsAndFragmentOutputs", &ImplementationLimits::maxCombinedImageUnitsAndFragmentOutputs, 0},
    {"gl_MaxImageSamples", &ImplementationLimits::maxImageSamples, 0},
    {"gl_MaxVertexAtomicCounters", &ImplementationLimits::maxAtomicCounters, 0},
    {"gl_MaxTessControlAtomicCounters", &ImplementationLimits::maxAtomicCounters, 0},
    {"gl_MaxTessEvaluationAtomicCounters", &ImplementationLimits::maxAtomicCounters, 0},
    {"gl_MaxGeometryAtomicCounters", &ImplementationLimits::maxAtomicCounters, 0},
    {"gl_MaxFragmentAtomicCounters", &ImplementationLimits::maxAtomicCounters, 0},
    {"gl_MaxCombinedAtomicCounters", &ImplementationLimits::maxAtomicCounters, 0},
    // Refused by the level, which already holds the name: the combined word
    // reaches no constant.
    {"gl_MaxCombinedAtomicCounters", &ImplementationLimits::maxCombinedAtomicCounters, 0},
    {"gl_MinProgramTexelOffset", &ImplementationLimits::minProgramTexelOffset, 0},
    {"gl_MaxProgramTexelOffset", &ImplementationLimits::maxProgramTexelOffset, 0},
    {"gl_MaxTextureCoordsARB", nullptr, 8},
    {"gl_MaxVertexAttributesGL2", nullptr, 16},
    {"gl_MaxVertexUniformFloatsGL2", nullptr, 512},
    {"gl_MaxVaryingFloatsGL2", nullptr, 32},
    {"gl_MaxVertexTextureUnitsGL2", nullptr, 1},
    {"gl_MaxFragmentTextureUnitsGL2", nullptr, 16},
    {"gl_MaxFragmentUniformFloatsGL2", nullptr, 1},
};

// Component counts to vectors, as a logical shift.
int32_t Vectors(int32_t components) { return static_cast<int32_t>(static_cast<uint32_t>(components) >> 2); }

// Name and shape of one structure field. It has no qualifier, because UniformStruct makes every
// member a uniform.
struct Member {
  const char* name;
  Ty type;
};

// An arraySize of 0 gives a plain variable, not an array of no elements. A caller that passes a
// limit therefore declares a single value when that limit is 0: with maxClipPlanes 0, gl_ClipPlane
// is one vec4.
TType UniformOf(Ty ty, int32_t arraySize = 0) {
  TType t = BuiltInBuilder::MakeType(ty, kQualUniform, arraySize > 0);
  if (arraySize > 0) t.SetArraySize(0, arraySize);
  return t;
}

// A structure type of uniform members; arraySize > 0 makes the structure
// type itself an array.
TType UniformStruct(const char* name, std::initializer_list<Member> members, int32_t arraySize) {
  // The list and the member types come from the current pool, which during a table build is the
  // stage's own. They have to outlive this call, since the returned type keeps pointing at them.
  auto* list = PoolMake<TTypeList>();
  // Sized once with empty lines and then filled by index, so the fields keep the order of the
  // initializer list.
  list->resize(members.size(), TTypeLine{nullptr, 0});
  size_t k = 0;
  for (const Member& m : members) {
    // The list stores a pointer, so each member needs a pool object of its own; the address of a
    // local would dangle after the loop.
    TType* member = PoolMake<TType>(BuiltInBuilder::MakeType(m.type, kQualUniform));
    member->SetFieldName(m.name);
    (*list)[k++] = TTypeLine{member, 0};
  }
  // Only the pointer to the list goes into the type, so copies made from the returned value refer
  // to the same fields.
  TType type(list, name, arraySize > 0);
  if (arraySize > 0) type.SetArraySize(0, arraySize);
  type.SetQualifier(kQualUniform);
  return type;
}

// Declares a structure's type name and then the uniforms of that type. arraySize applies to the
// uniforms alone: with maxLights 8, gl_LightSource is an array of 8 while gl_LightSourceParameters
// names a single light.
void DeclareStruct(BuiltInBuilder& b, const char* name, std::initializer_list<Member> members,
                   std::initializer_list<const char*> uniforms, int32_t arraySize = 0) {
  const TType type = UniformStruct(name, members, arraySize);
  // The type name stands for one element (a parameter of the type is no
  // array); the uniforms share its field list.
  TType element(type);
  // Works on a copy, so `type` stays an array for the uniforms. The flag, the number of dimensions
  // and the first size are all cleared, so that nothing of the array shape is left in the element
  // type.
  element.SetIsArray(false);
  element.SetArrayDims(0);
  element.SetArraySize(0, 0);
  // The last argument marks the entry as a type name; the uniforms in the loop below keep the
  // default 0 and are ordinary variables.
  b.Variable(name, element, kNoGate, 1);
  for (const char* u : uniforms) b.Variable(u, type);
}

// Declares the constants counted in vectors first, then the table rows. Every value is taken from
// the limits as they stand now, so a limit changed after the build does not reach a table that
// already exists.
void Constants(BuiltInBuilder& b) {
  const ImplementationLimits& l = b.Limits();
  // A vector holds four components and a remainder is dropped: 1024 components give 256 vectors,
  // and 1027 give 256 as well. The shift is unsigned, so a negative count would come out as a
  // large positive number, for example -4 as 1073741823.
  b.IntConstant("gl_MaxFragmentUniformVectors", Vectors(l.maxFragmentUniformComponents));
  b.IntConstant("gl_MaxVertexUniformVectors", Vectors(l.maxVertexUniformComponents));
  b.IntConstant("gl_MaxVaryingVectors", Vectors(l.maxVaryingComponents));
  // `l.*row.limit` reads the field the row points to. The result of IntConstant is ignored, so a
  // refused duplicate does not stop the loop.
  for (const ConstantRow& row : kConstants) b.IntConstant(row.name, row.limit != nullptr ? l.*row.limit : row.fixed);
}

// Builds the names from a base and a suffix: three bases with four suffixes give twelve plain mat4
// uniforms, and the texture matrix adds one array for each suffix.
void Matrices(BuiltInBuilder& b) {
  const Ty mat4 = MatOf(kTypeFloat, 4, 4);
  // Sizes the four texture matrix arrays, and the same limit sizes the texture plane arrays in
  // UniformState, so the two groups are indexed over the same range.
  const int32_t units = b.Limits().textureArraySize;
  // The empty suffix comes first and yields the base names themselves, such as gl_ModelViewMatrix.
  for (const char* suffix : {"", "Inverse", "Transpose", "InverseTranspose"}) {
    const std::string s(suffix);
    for (const char* base : {"gl_ModelViewMatrix", "gl_ProjectionMatrix", "gl_ModelViewProjectionMatrix"})
      b.Variable(std::string(base) + s, UniformOf(mat4));
    b.Variable("gl_TextureMatrix" + s, UniformOf(mat4, units));
    // Tied to the empty suffix so that it is declared once; the normal matrix is a mat3 and gets
    // no inverse or transpose variants.
    if (s.empty()) b.Variable("gl_NormalMatrix", UniformOf(MatOf(kTypeFloat, 3, 3)));
  }
  b.Variable("gl_NormalScale", UniformOf(FloatN(1)));
}

// Declares the fixed-function state, grouped into structures where the language has them. The
// order of the fields in each list becomes the order in the type's field list.
void UniformState(BuiltInBuilder& b) {
  const ImplementationLimits& l = b.Limits();
  const Ty f = FloatN(1), v3 = FloatN(3), v4 = FloatN(4);
  DeclareStruct(b, "gl_DepthRangeParameters", {{"near", f}, {"far", f}, {"diff", f}}, {"gl_DepthRange"});
  // One plane equation of four components for each clip plane of the chip.
  b.Variable("gl_ClipPlane", UniformOf(v4, l.maxClipPlanes));
  DeclareStruct(b, "gl_PointParameters",
                {{"size", f},
                 {"sizeMin", f},
                 {"sizeMax", f},
                 {"fadeThresholdSize", f},
                 {"distanceConstantAttenuation", f},
                 {"distanceLinearAttenuation", f},
                 {"distanceQuadraticAttenuation", f}},
                {"gl_Point"});
  // Front and back material are two separate uniforms of one type, so both refer to the same field
  // list.
  DeclareStruct(b, "gl_MaterialParameters",
                {{"emission", v4}, {"ambient", v4}, {"diffuse", v4}, {"specular", v4}, {"shininess", f}},
                {"gl_FrontMaterial", "gl_BackMaterial"});
  // The array size goes to gl_LightSource only, which has one element per light. The type name
  // stays a single light, so a shader function can take one element as its parameter.
  DeclareStruct(b, "gl_LightSourceParameters",
                {{"ambient", v4},
                 {"diffuse", v4},
                 {"specular", v4},
                 {"position", v4},
                 {"halfVector", v4},
                 {"spotDirection", v3},
                 {"spotCosCutoff", f},
                 {"constantAttenuation", f},
                 {"linearAttenuation", f},
                 {"quadraticAttenuation", f},
                 {"spotExponent", f},
                 {"spotCutoff", f}},
                {"gl_LightSource"}, l.maxLights);
  DeclareStruct(b, "gl_LightModelParameters", {{"ambient", v4}}, {"gl_LightModel"});
  // One scene colour per face, independent of the lights, so it has no array size, unlike the
  // light products that follow.
  DeclareStruct(b, "gl_LightModelProducts", {{"sceneColor", v4}},
                {"gl_FrontLightModelProduct", "gl_BackLightModelProduct"});
  // Both faces get an array with one entry per light, of the same length as gl_LightSource, so one
  // light index fits all three.
  DeclareStruct(b, "gl_LightProducts", {{"ambient", v4}, {"diffuse", v4}, {"specular", v4}},
                {"gl_FrontLightProduct", "gl_BackLightProduct"}, l.maxLights);
  // Sized by maxTextureImageUnits, whereas the plane arrays below take textureArraySize; the two
  // limits are separate fields and may differ.
  b.Variable("gl_TextureEnvColor", UniformOf(v4, l.maxTextureImageUnits));
  // Eye and object planes for each of the four texture coordinates, each name an array of vec4
  // indexed by texture unit.
  for (const char* name : {"gl_EyePlaneS", "gl_EyePlaneT", "gl_EyePlaneR", "gl_EyePlaneQ", "gl_ObjectPlaneS",
                           "gl_ObjectPlaneT", "gl_ObjectPlaneR", "gl_ObjectPlaneQ"})
    b.Variable(name, UniformOf(v4, l.textureArraySize));
  DeclareStruct(b, "gl_FogParameters", {{"color", v4}, {"density", f}, {"start", f}, {"end", f}, {"scale", f}},
                {"gl_Fog"});
}

// Adds five arrays indexed by sampler resource and one single flag. Their shapes differ by use:
// four unsigned or signed integers per sampler for the swizzle and compare parameters, one float
// for the depth fail values.
void InternalUniforms(BuiltInBuilder& b) {
  // One element per sampler resource number, the index the translation reads them by.
  const int32_t units = b.Limits().maxSamplerResources;
  // Declared as type names so the lexer reads them as such.
  b.Variable("__ZEV_TexBufferSwizzle", UniformOf(UIntN(4), units), kNoGate, 1);
  // A single bool for the whole shader, so it leaves out the array size that the other entries
  // here take.
  b.Variable("__ZEV_INSIDE_SSO_TF", UniformOf(BoolN(1)), kNoGate, 1);
  b.Variable("__ZEV_TexCompareParam1DArray", UniformOf(IntN(4), units), kNoGate, 1);
  b.Variable("__ZEV_TexCompareParam2DArray", UniformOf(IntN(4), units), kNoGate, 1);
  b.Variable("__ZEV_DepthFailValue1DArray", UniformOf(FloatN(1), units), kNoGate, 1);
  b.Variable("__ZEV_DepthFailValue2DArray", UniformOf(FloatN(1), units), kNoGate, 1);
}

}  // namespace

// Writes into the level the caller has pushed, with the caller's pool current, which UniformStruct
// relies on for its lists. The four parts declare different names, so none depends on an entry
// made by another.
void BuildBuiltInConstants(BuiltInBuilder& b) {
  Constants(b);
  Matrices(b);
  UniformState(b);
  InternalUniforms(b);
}

}  // namespace orv::glsl::builtins
