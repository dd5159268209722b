// Built-in input and output variables of each stage, the per-vertex block
// and the stage constants gl_VerticesIn, gl_VerticesOut, gl_PatchVerticesIn
// and gl_MaxSampleID.
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/generators.h"

#include <string>

#include "glsl/tree/pool.h"

namespace orv::glsl::builtins {

namespace {

constexpr uint64_t kExtVertexTess = ExtBit(2) | ExtBit(3);
constexpr uint64_t kExtGeometry = ExtBit(9) | ExtBit(10);
constexpr Gate kGeometryGate = ExtGate(kExtGeometry);
// Pairs an extension bit with version 400, unlike kGeometryGate, which passes an extension mask
// and no version of its own.
constexpr Gate kTessGate = ExtGate(ExtBit(24), 400);

// Qualifier codes without a name of their own.
enum : int32_t {
  // These numbers are stored in the variable's type as its qualifier, so they must agree with
  // whatever reads that qualifier later. Tests compare some qualifiers as plain numbers.
  kQualGeometryIn = 9,
  kQualVertexIndex = 16,
  kQualInstanceIndex = 17,
  // Carried by both gl_InstanceID and gl_InstanceIDARB; the two names differ in their extension
  // gate, not in their qualifier.
  kQualTriangleIndex = 18,
  kQualBarycentric = 19,
  kQualQuadIndex = 20,
  kQualUVCoord = 21,
  kQualLineIndex = 22,
  kQualXXXCoord = 23,
  kQualPointCoord = 35,
  kQualCoverage = 36,
  kQualSampleIndex = 37,
  kQualSamplePosition = 38,
  kQualStreamId = 39,
  kQualFragStencilRef = 43,
  kQualFragStencilOp = 44,
  kQualSampleMask = 45,
  // Marks the incoming primitive id under two names: gl_PrimitiveIDIn in the geometry stage and
  // gl_PrimitiveID in the tessellation and fragment stages. The geometry stage's own
  // gl_PrimitiveID is an output and takes the next code instead.
  kQualPrimitiveIdIn = 46,
  kQualPrimitiveIdOut = 47,
  kQualLayer = 48,
  kQualViewportIndex = 49,
  kQualTessControlIn = 61,
  kQualTessControlOut = 62,
  kQualTessEvalIn = 63,
  kQualTessEvalOut = 64,
  kQualInvocationIndex = 78,
  kQualTessCoord = 79,
};

TType Plain(Ty ty, int32_t qualifier) { return BuiltInBuilder::MakeType(ty, qualifier); }

// An array of `ty`; size 0 leaves it unsized.
TType ArrayOf(Ty ty, int32_t qualifier, int32_t size) {
  // The third argument asks for an array type; the size is then written to dimension 0.
  TType t = BuiltInBuilder::MakeType(ty, qualifier, true);
  t.SetArraySize(0, size);
  return t;
}

// Builds the gl_PerVertex block with ten members that all carry the given qualifier. Since the
// qualifier is part of each member's type, every call makes a new member list instead of sharing
// one between stages.
TType PerVertexBlock(const ImplementationLimits& limits, int32_t qualifier) {
  struct Row {
    const char* name;
    Ty type;
    int32_t arraySize;
  };
  // Row order matters because the index becomes the member's binding. An arraySize of 0 means a
  // plain member; the clip-distance and texture-coordinate sizes come from the limits, so the
  // block's shape depends on the implementation.
  const Row rows[10] = {{"gl_Position", FloatN(4), 0},
                        {"gl_PointSize", FloatN(1), 0},
                        {"gl_ClipDistance", FloatN(1), limits.maxClipDistances},
                        {"gl_ClipVertex", FloatN(4), 0},
                        {"gl_FrontColor", FloatN(4), 0},
                        {"gl_BackColor", FloatN(4), 0},
                        {"gl_FrontSecondaryColor", FloatN(4), 0},
                        {"gl_BackSecondaryColor", FloatN(4), 0},
                        {"gl_TexCoord", FloatN(4), limits.maxTextureCoords},
                        {"gl_FogFragCoord", FloatN(1), 0}};
  // The list and its members come from the pool, so a pool must be active during the call and the
  // returned type must not be used after that pool is gone.
  auto* list = PoolMake<TTypeList>();
  list->resize(10, TTypeLine{nullptr, 0});
  for (int k = 0; k < 10; ++k) {
    const Row& r = rows[k];
    // A positive size picks the array form, so gl_TexCoord with a limit of 8 becomes an array of 8
    // four-component floats, while gl_Position with size 0 stays a vector.
    TType* member = PoolMake<TType>(r.arraySize > 0 ? ArrayOf(r.type, qualifier, r.arraySize) : Plain(r.type, qualifier));
    member->SetFieldName(r.name);
    // Bindings run from 0 for gl_Position to 9 for gl_FogFragCoord. Inserting a row in the middle
    // renumbers those after it.
    member->SetBinding(k);
    (*list)[static_cast<size_t>(k)] = TTypeLine{member, 0};
  }
  TType block(kTypeInterfaceBlock, qualifier, 1, 1, false, true);
  block.SetBlockFields(list);
  block.SetStructName("gl_PerVertex");
  block.SetBlockName("gl_PerVertex");
  return block;
}

const char* const kColorNames[4] = {"gl_FrontColor", "gl_BackColor", "gl_FrontSecondaryColor",
                                    "gl_BackSecondaryColor"};

// The colour, texture-coordinate and fog outputs shared by the vertex,
// geometry and tessellation-evaluation stages.
void ColorOutputs(BuiltInBuilder& b, int32_t qualifier, Gate gate) {
  // The gate is passed in because the stages differ: geometry hands over its extension gate, while
  // vertex and tessellation evaluation pass kNoGate.
  for (const char* name : kColorNames) b.Variable(name, Plain(FloatN(4), qualifier), gate);
  // Left unsized here, unlike the gl_TexCoord member of the per-vertex block, which takes its size
  // from the limits.
  b.Variable("gl_TexCoord", ArrayOf(FloatN(4), qualifier, 0), gate);
  b.Variable("gl_FogFragCoord", Plain(FloatN(1), qualifier), gate);
}

}  // namespace

void BuildVertexInputVariables(BuiltInBuilder& b) {
  const TType attr4 = Plain(FloatN(4), kQualAttribute);
  b.Variable("gl_Vertex", attr4);
  b.Variable("gl_Color", attr4);
  b.Variable("gl_SecondaryColor", attr4);
  b.Variable("gl_Normal", Plain(FloatN(3), kQualAttribute));
  // Picks one of two counts and nothing in between: a textureArraySize of 8 declares
  // gl_MultiTexCoord0 to 7, and a value of 9 already declares 0 to 15.
  const int units = b.Limits().textureArraySize > 8 ? 16 : 8;
  for (int k = 0; k < units; ++k) b.Variable("gl_MultiTexCoord" + std::to_string(k), attr4);
  b.Variable("gl_FogCoord", Plain(FloatN(1), kQualAttribute));
  const Gate tess = ExtGate(kExtVertexTess);
  b.Variable("gl_VertexTriangleIndex", Plain(IntN(3), kQualTriangleIndex), tess);
  b.Variable("gl_VertexQuadIndex", Plain(IntN(4), kQualQuadIndex), tess);
  b.Variable("gl_VertexLineIndex", Plain(IntN(2), kQualLineIndex), tess);
  b.Variable("gl_BarycentricCoord", Plain(FloatN(3), kQualBarycentric), tess);
  b.Variable("gl_UVCoord", Plain(FloatN(2), kQualUVCoord), tess);
  b.Variable("gl_XXXCoord", Plain(FloatN(2), kQualXXXCoord), tess);
  b.Variable("gl_VertexID", Plain(IntN(1), kQualVertexIndex), ExtGate(ExtBit(6)));
  // Same type and qualifier as gl_InstanceIDARB on the next line; the separate gates let either
  // name be enabled by its own extension.
  b.Variable("gl_InstanceID", Plain(IntN(1), kQualInstanceIndex), ExtGate(ExtBit(6)));
  b.Variable("gl_InstanceIDARB", Plain(IntN(1), kQualInstanceIndex), ExtGate(ExtBit(12)));
}

void BuildVertexVaryingOutputs(BuiltInBuilder& b) {
  ColorOutputs(b, kQualVaryingOut, kNoGate);
  // Declared apart from ColorOutputs because tessellation evaluation, which shares that helper,
  // declares its clip distance among its special outputs under another qualifier.
  b.Variable("gl_ClipDistance", ArrayOf(FloatN(1), kQualVaryingOut, 0));
}

void BuildVertexSpecialOutputs(BuiltInBuilder& b) {
  b.Variable("gl_Position", Plain(FloatN(4), kQualPosition));
  b.Variable("gl_PointSize", Plain(FloatN(1), kQualPointSize));
  b.Variable("gl_ClipVertex", Plain(FloatN(4), kQualClipVertex));
  b.Variable("gl_Layer", Plain(IntN(1), kQualLayer));
  b.Variable("gl_ViewportIndex", Plain(IntN(1), kQualViewportIndex));
}

// The parameter n is the number of input vertices and sizes the per-vertex inputs: the flat
// arrays, the first dimension of gl_TexCoordIn and the gl_in block. gl_PrimitiveIDIn belongs to
// the whole primitive and stays a scalar.
void BuildGeometryInputVariables(BuiltInBuilder& b, int32_t n) {
  const TType vec4In = ArrayOf(FloatN(4), kQualGeometryIn, n);
  for (const char* name : {"gl_PositionIn", "gl_FrontColorIn", "gl_BackColorIn", "gl_FrontSecondaryColorIn",
                           "gl_BackSecondaryColorIn", "gl_ClipVertexIn", "gl_ClipDistanceIn"})
    b.Variable(name, vec4In, kGeometryGate);
  const TType floatIn = ArrayOf(FloatN(1), kQualGeometryIn, n);
  b.Variable("gl_PointSizeIn", floatIn, kGeometryGate);
  b.Variable("gl_FogFragCoordIn", floatIn, kGeometryGate);
  b.Variable("gl_PrimitiveIDIn", Plain(IntN(1), kQualPrimitiveIdIn), kGeometryGate);
  TType texCoords(kTypeFloat, kQualGeometryIn, 4, 1, false, true);
  // Two dimensions are needed: the input vertex first, then the texture-coordinate set. With n = 3
  // and a limit of 8 this is 3 by 8 four-component floats.
  texCoords.SetArraySize2(kTypeFloat, 4, 1, false, n, b.Limits().maxTextureCoords);
  b.Variable("gl_TexCoordIn", texCoords, kGeometryGate);
  TType in = PerVertexBlock(b.Limits(), kQualGeometryIn);
  // PerVertexBlock returns its type without a size, so the vertex count is set on the copy before
  // it is declared. The tessellation stages instead size gl_in after declaring it.
  in.SetArraySize(0, n);
  b.Variable("gl_in", in);
}

void BuildGeometryVaryingOutputs(BuiltInBuilder& b) {
  ColorOutputs(b, kQualVaryingOut, kGeometryGate);
  b.Variable("gl_ClipDistance", ArrayOf(FloatN(1), kQualVaryingOut, 0), kGeometryGate);
}

void BuildGeometrySpecialOutputs(BuiltInBuilder& b) {
  b.Variable("gl_Position", Plain(FloatN(4), kQualPosition), kGeometryGate);
  b.Variable("gl_PointSize", Plain(FloatN(1), kQualPointSize), kGeometryGate);
  b.Variable("gl_ClipVertex", Plain(FloatN(4), kQualClipVertex), kGeometryGate);
  // Uses the output code, so writing gl_PrimitiveID is kept apart from reading gl_PrimitiveIDIn.
  b.Variable("gl_PrimitiveID", Plain(IntN(1), kQualPrimitiveIdOut), kGeometryGate);
  b.Variable("gl_Layer", Plain(IntN(1), kQualLayer), kGeometryGate);
  // Needs its own extension bit or version 410 in the gate, not the geometry gate that the
  // neighbouring outputs share.
  b.Variable("gl_ViewportIndex", Plain(IntN(1), kQualViewportIndex), ExtGate(ExtBit(11), 410));
}

void BuildGeometryVerticesInConstant(BuiltInBuilder& b, int32_t n) { b.IntConstant("gl_VerticesIn", n); }

// Declares gl_in with no size set. The two tessellation input builders follow it with
// SetGeometryInArraySize.
void BuildPerVertexInputBlock(BuiltInBuilder& b, int32_t qualifier) {
  b.Variable("gl_in", PerVertexBlock(b.Limits(), qualifier));
}

void BuildTessControlInputVariables(BuiltInBuilder& b, int32_t patchSize) {
  BuildPerVertexInputBlock(b, kQualTessControlIn);
  // Receives just the symbol stack and the size, so gl_in has to be declared on the stack before
  // this call.
  SetGeometryInArraySize(b.Stack(), patchSize);
}

void BuildTessControlOutputVariables(BuiltInBuilder& b) {
  b.Variable("gl_out", PerVertexBlock(b.Limits(), kQualTessControlOut));
  // Four outer and two inner levels, qualified as patch outputs here; tessellation evaluation
  // declares the same names and sizes as patch inputs.
  b.Variable("gl_TessLevelOuter", ArrayOf(FloatN(1), kQualPatchOut, 4), kTessGate);
  b.Variable("gl_TessLevelInner", ArrayOf(FloatN(1), kQualPatchOut, 2), kTessGate);
}

void BuildTessControlSpecialInputs(BuiltInBuilder& b, int32_t patchVertices) {
  // The patch size is fixed as a constant when the level is built, so a level built for one patch
  // size does not fit a compile with another.
  b.IntConstant("gl_PatchVerticesIn", patchVertices, kTessGate);
  b.Variable("gl_PrimitiveID", Plain(IntN(1), kQualPrimitiveIdIn), kTessGate);
  b.Variable("gl_InvocationID", Plain(IntN(1), kQualInvocationIndex), kTessGate);
}

void BuildTessControlVerticesOut(BuiltInBuilder& b, int32_t outputVertices) {
  b.IntConstant("gl_VerticesOut", outputVertices);
}

void BuildTessEvaluationInputVariables(BuiltInBuilder& b, int32_t patchSize) {
  BuildPerVertexInputBlock(b, kQualTessEvalIn);
  // As in tessellation control, this must come after the gl_in declaration it resizes.
  SetGeometryInArraySize(b.Stack(), patchSize);
  b.Variable("gl_TessLevelOuter", ArrayOf(FloatN(1), kQualPatchIn, 4), kTessGate);
  b.Variable("gl_TessLevelInner", ArrayOf(FloatN(1), kQualPatchIn, 2), kTessGate);
}

// Uses the evaluation stage's own output code instead of kQualVaryingOut, which the vertex and
// geometry stages pass.
void BuildTessEvaluationVaryingOutputs(BuiltInBuilder& b) { ColorOutputs(b, kQualTessEvalOut, kNoGate); }

void BuildTessEvaluationSpecialInputs(BuiltInBuilder& b, int32_t patchVertices) {
  b.IntConstant("gl_PatchVerticesIn", patchVertices, kTessGate);
  b.Variable("gl_PrimitiveID", Plain(IntN(1), kQualPrimitiveIdIn), kTessGate);
  b.Variable("gl_TessCoord", Plain(FloatN(3), kQualTessCoord), kTessGate);
}

void BuildTessEvaluationSpecialOutputs(BuiltInBuilder& b) {
  b.Variable("gl_Position", Plain(FloatN(4), kQualPosition));
  b.Variable("gl_PointSize", Plain(FloatN(1), kQualPointSize));
  b.Variable("gl_ClipVertex", Plain(FloatN(4), kQualClipVertex));
  b.Variable("gl_ClipDistance", ArrayOf(FloatN(1), kQualTessEvalOut, 0), kGeometryGate);
}

void BuildFragmentSpecialInputs(BuiltInBuilder& b) {
  b.Variable("gl_FrontFacing", Plain(BoolN(1), kQualFace));
  b.Variable("gl_FragCoord", Plain(FloatN(4), kQualFragCoord));
  b.Variable("gl_PointCoord", Plain(FloatN(2), kQualPointCoord));
  b.Variable("gl_PrimitiveID", Plain(IntN(1), kQualPrimitiveIdIn), ExtGate(ExtBit(6)));
  // Takes kExtensionOnlyVersion as its minimum version, where the sample variables below use 400.
  b.Variable("gl_Coverage", Plain(IntN(1), kQualCoverage), ExtGate(ExtBit(13), TSymbol::kExtensionOnlyVersion));
  b.Variable("gl_SampleID", Plain(IntN(1), kQualSampleIndex), ExtGate(ExtBit(25), 400));
  b.Variable("gl_SamplePosition", Plain(FloatN(2), kQualSamplePosition), ExtGate(ExtBit(25), 400));
  b.Variable("gl_StreamID", Plain(IntN(1), kQualStreamId), ExtGate(ExtBit(42), 400));
}

// Several names recur from other stages with another meaning: gl_Color is an attribute in the
// vertex stage but an interpolated input here, so the two lists cannot share a level.
void BuildFragmentVaryingInputs(BuiltInBuilder& b) {
  b.Variable("gl_Color", Plain(FloatN(4), kQualVaryingIn));
  b.Variable("gl_SecondaryColor", Plain(FloatN(4), kQualVaryingIn));
  b.Variable("gl_TexCoord", ArrayOf(FloatN(4), kQualVaryingIn, 0));
  b.Variable("gl_FogFragCoord", Plain(FloatN(1), kQualVaryingIn));
  b.Variable("gl_StuffedCoord", Plain(FloatN(4), kQualVaryingIn));
  b.Variable("gl_ClipDistance", ArrayOf(FloatN(1), kQualVaryingIn, 0));
}

void BuildFragmentOutputs(BuiltInBuilder& b) {
  b.Variable("gl_FragColor", Plain(FloatN(4), kQualFragColor));
  // The sizes of gl_FragData and gl_SampleMask come from the limits, so the limits must be final
  // before the builder runs.
  b.Variable("gl_FragData", ArrayOf(FloatN(4), kQualFragData, b.Limits().maxDrawBuffers));
  b.Variable("gl_SampleMask", ArrayOf(IntN(1), kQualSampleMask, b.Limits().sampleMaskWords));
  b.Variable("gl_FragDepth", Plain(FloatN(1), kQualFragDepth));
  b.Variable("gl_FragStencilRefZEV", Plain(IntN(1), kQualFragStencilRef));
  // Shares its type and qualifier with the name above; both spellings therefore carry the same
  // qualifier code, while the stencil value below has a different one.
  b.Variable("gl_FragStencilRefARB", Plain(IntN(1), kQualFragStencilRef));
  b.Variable("gl_FragStencilValueZEV", Plain(IntN(1), kQualFragStencilOp));
}

void BuildMaxSampleIdConstant(BuiltInBuilder& b) {
  // Declared as a uniform-qualified variable and not through IntConstant, so no value is given
  // here, unlike gl_VerticesIn or gl_PatchVerticesIn.
  b.Variable("gl_MaxSampleID", Plain(IntN(1), kQualUniform), ExtGate(ExtBit(25), 400));
}

}  // namespace orv::glsl::builtins
