// Stage variables, the per-vertex block, constants, uniform state and the
// limit sets they are made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/generators.h"
#include "glsl/builtins/tests/table_listing.h"

namespace orv::glsl::builtins {
namespace {

using test_support::FindVar;
using test_support::GlslTypeName;

// Checks the symbols that the built-in generators place at level 0 of a stage's symbol stack, and
// the limits those symbols are sized and valued from. The symbol tests take one of two routes.
// Through BuiltInTables they fill Limits(), call EnsureStageTable with this request and look names
// up with FindVar; with a pool, stack and BuiltInBuilder of their own they run a single generator.
// On both routes the limits must be set before the build, because array sizes and constant values
// come from them. The last tests need no symbol table: they check how a chip index selects limits
// and which extension indices are accepted.
StageBuildRequest Request() {
  StageBuildRequest r;
  r.geometryInputSize = 3;
  r.tessControlPatchVertices = 3;
  r.tessEvaluationPatchVertices = 3;
  return r;
}

// One expected declaration. The stage picks the symbol stack to search, the type is compared as
// the text GlslTypeName prints, and mask and minVersion are the two halves of the symbol's gate.
struct VarCase {
  int stage;
  const char* name;
  const char* type;
  int qualifier;
  uint64_t mask;
  int32_t minVersion;
};

// One row per stage and name, since the same name can differ by stage: gl_ClipDistance has
// qualifier 7 in the vertex and geometry stages, 64 in tessellation evaluation and 5 in the
// fragment stage. The geometry and tessellation-control input arrays are expected at 6 and 32
// elements although Request() passes 3.
TEST(StageVariablesTest, TypesQualifiersAndGating) {
  const VarCase cases[] = {
      {kStageVertex, "gl_Vertex", "vec4", 4, 0, 110},
      {kStageVertex, "gl_Normal", "vec3", 4, 0, 110},
      {kStageVertex, "gl_MultiTexCoord15", "vec4", 4, 0, 110},
      {kStageVertex, "gl_FogCoord", "float", 4, 0, 110},
      {kStageVertex, "gl_VertexQuadIndex", "ivec4", 20, ExtBit(2) | ExtBit(3), 110},
      {kStageVertex, "gl_XXXCoord", "vec2", 23, ExtBit(2) | ExtBit(3), 110},
      {kStageVertex, "gl_VertexID", "int", 16, ExtBit(6), 110},
      {kStageVertex, "gl_InstanceIDARB", "int", 17, ExtBit(12), 110},
      {kStageVertex, "gl_TexCoord", "vec4[0]", 7, 0, 110},
      {kStageVertex, "gl_ClipDistance", "float[0]", 7, 0, 110},
      {kStageVertex, "gl_Position", "vec4", 30, 0, 110},
      {kStageVertex, "gl_ViewportIndex", "int", 49, 0, 110},
      {kStageGeometry, "gl_PositionIn", "vec4[6]", 9, ExtBit(9) | ExtBit(10), 110},
      {kStageGeometry, "gl_ClipDistanceIn", "vec4[6]", 9, ExtBit(9) | ExtBit(10), 110},
      {kStageGeometry, "gl_PointSizeIn", "float[6]", 9, ExtBit(9) | ExtBit(10), 110},
      {kStageGeometry, "gl_PrimitiveIDIn", "int", 46, ExtBit(9) | ExtBit(10), 110},
      {kStageGeometry, "gl_in", "type96[6]", 9, 0, 110},
      {kStageGeometry, "gl_FrontColor", "vec4", 7, ExtBit(9) | ExtBit(10), 110},
      {kStageGeometry, "gl_ClipDistance", "float[0]", 7, ExtBit(9) | ExtBit(10), 110},
      {kStageGeometry, "gl_PrimitiveID", "int", 47, ExtBit(9) | ExtBit(10), 110},
      {kStageGeometry, "gl_ViewportIndex", "int", 49, ExtBit(11), 410},
      {kStageGeometry, "gl_VerticesIn", "int", 3, 0, 110},
      {kStageGeometry, "gl_InvocationID", "int", 50, ExtBit(27), 400},
      {kStageTessControl, "gl_in", "type96[32]", 61, 0, 110},
      {kStageTessControl, "gl_out", "type96[0]", 62, 0, 110},
      {kStageTessControl, "gl_TessLevelOuter", "float[4]", 77, ExtBit(24), 400},
      {kStageTessControl, "gl_TessLevelInner", "float[2]", 77, ExtBit(24), 400},
      {kStageTessControl, "gl_PatchVerticesIn", "int", 3, ExtBit(24), 400},
      {kStageTessControl, "gl_InvocationID", "int", 78, ExtBit(24), 400},
      {kStageTessControl, "gl_VerticesOut", "int", 3, 0, 110},
      {kStageTessEvaluation, "gl_TessLevelOuter", "float[4]", 76, ExtBit(24), 400},
      {kStageTessEvaluation, "gl_TessLevelInner", "float[2]", 76, ExtBit(24), 400},
      {kStageTessEvaluation, "gl_TessCoord", "vec3", 79, ExtBit(24), 400},
      {kStageTessEvaluation, "gl_TexCoord", "vec4[0]", 64, 0, 110},
      {kStageTessEvaluation, "gl_ClipDistance", "float[0]", 64, ExtBit(9) | ExtBit(10), 110},
      {kStageTessEvaluation, "gl_ClipVertex", "vec4", 32, 0, 110},
      {kStageFragment, "gl_FrontFacing", "bool", 33, 0, 110},
      {kStageFragment, "gl_PointCoord", "vec2", 35, 0, 110},
      {kStageFragment, "gl_Coverage", "int", 36, ExtBit(13), 0xffff},
      {kStageFragment, "gl_SampleID", "int", 37, ExtBit(25), 400},
      {kStageFragment, "gl_SamplePosition", "vec2", 38, ExtBit(25), 400},
      {kStageFragment, "gl_StreamID", "int", 39, ExtBit(42), 400},
      {kStageFragment, "gl_StuffedCoord", "vec4", 5, 0, 110},
      {kStageFragment, "gl_ClipDistance", "float[0]", 5, 0, 110},
      {kStageFragment, "gl_FragData", "vec4[8]", 42, 0, 110},
      {kStageFragment, "gl_SampleMask", "int[1]", 45, 0, 110},
      {kStageFragment, "gl_FragStencilValueZEV", "int", 44, 0, 110},
      {kStageFragment, "gl_MaxSampleID", "int", 12, ExtBit(25), 400},
      {kStageFragment, "gl_SampleMaskIn", "int[1]", 36, ExtBit(27), 400},
  };
  BuiltInTables tables;
  // Has to come before the loop that builds the stages, as the declarations read their sizes from
  // these limits. The first generation would give zero tessellation limits.
  SetLimitsGeneration1(tables.Limits());
  for (int stage = 0; stage < kStageCount; ++stage) tables.EnsureStageTable(stage, Request());
  for (const VarCase& c : cases) {
    // Names the row in a failure message; the stage is needed because several names occur in more
    // than one row.
    SCOPED_TRACE(std::string(c.name) + " in stage " + std::to_string(c.stage));
    TVariable* v = FindVar(*tables.Stack(c.stage)->Level(0), c.name);
    // Fatal on purpose: the checks below dereference v, so a missing symbol ends the test here and
    // the remaining rows are not reached.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(GlslTypeName(v->Type()), c.type);
    EXPECT_EQ(v->Type().GetQualifier(), c.qualifier);
    EXPECT_EQ(v->ExtensionMask(), c.mask);
    EXPECT_EQ(v->MinVersion(), c.minVersion);
    // Stage variables carry user type 0, unlike gl_LightSourceParameters and the __ZEV_ uniforms,
    // which the uniform-state test expects to carry 1.
    EXPECT_EQ(v->UserType(), 0);
  }
  // Stage-exclusive names.
  EXPECT_EQ(FindVar(*tables.Stack(kStageFragment)->Level(0), "gl_Position"), nullptr);
  EXPECT_EQ(FindVar(*tables.Stack(kStageVertex)->Level(0), "gl_FragColor"), nullptr);
  EXPECT_EQ(FindVar(*tables.Stack(kStageTessEvaluation)->Level(0), "gl_VerticesOut"), nullptr);
}

// Calls the geometry input generator directly, so the count passed in is the outer array size that
// comes back: 3 in, 3 out.
TEST(StageVariablesTest, GeometryInputsFollowTheInputCount) {
  TPool pool(false, 8192, 4);
  // The scope holds the pool's address, so the pool is declared first and, by reverse destruction
  // order, outlives both the scope and the stack built under it.
  TPoolScope scope(&pool);
  ImplementationLimits limits;
  SetLimitsGeneration0(limits);
  ExtensionSupport support;
  TSymbolStack stack;
  // Supplies level 0, which the generator's declarations go into and the lookups below read from.
  stack.PushLevel();
  BuiltInBuilder b(stack, limits, support);
  BuildGeometryInputVariables(b, 3);
  const TSymbolTableLevel& level = *stack.Level(0);
  EXPECT_EQ(FindVar(level, "gl_PositionIn")->Type().ArraySize(0), 3);
  EXPECT_EQ(FindVar(level, "gl_in")->Type().ArraySize(0), 3);
  const TType& tex = FindVar(level, "gl_TexCoordIn")->Type();
  // Two dimensions: index 0 is the input vertex count, 3, and index 1 the texture coordinate
  // count, 16. The vec4 itself is the nominal size of 4, not a third dimension.
  EXPECT_EQ(tex.ArrayDims(), 2);
  EXPECT_EQ(tex.ArraySize(0), 3);
  EXPECT_EQ(tex.ArraySize(1), 16);
  EXPECT_EQ(tex.GetNominalSize(), 4);
}

// The members are checked in declaration order, because a member's binding is its position in the
// block: gl_Position is 0 and gl_FogFragCoord, the tenth, is 9.
TEST(StageVariablesTest, PerVertexBlockMembers) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  tables.EnsureStageTable(kStageTessControl, Request());
  const TType& out = FindVar(*tables.Stack(kStageTessControl)->Level(0), "gl_out")->Type();
  EXPECT_EQ(out.GetBasicType(), kTypeInterfaceBlock);
  EXPECT_EQ(out.ArrayDims(), 1);
  EXPECT_EQ(out.GetStructName(), "gl_PerVertex");
  // Stops before the field list is dereferenced; the fatal size check further down does the same
  // for indexing it in step with the expected list.
  ASSERT_NE(out.BlockFields(), nullptr);
  const std::vector<std::pair<std::string, std::string>> members = {
      {"gl_Position", "vec4"},      {"gl_PointSize", "float"},          {"gl_ClipDistance", "float[8]"},
      {"gl_ClipVertex", "vec4"},    {"gl_FrontColor", "vec4"},          {"gl_BackColor", "vec4"},
      {"gl_FrontSecondaryColor", "vec4"}, {"gl_BackSecondaryColor", "vec4"}, {"gl_TexCoord", "vec4[16]"},
      {"gl_FogFragCoord", "float"}};
  ASSERT_EQ(out.BlockFields()->size(), members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    const TType& m = *(*out.BlockFields())[k].type;
    EXPECT_EQ(m.GetFieldName(), members[k].first);
    EXPECT_EQ(GlslTypeName(m), members[k].second);
    // Members repeat the qualifier of the block variable itself, 62 for gl_out.
    EXPECT_EQ(m.GetQualifier(), 62);
    EXPECT_EQ(m.Binding(), static_cast<int32_t>(k));
  }
  // Looks the block up by variable and member name together, so it passes only if gl_TexCoord is
  // found inside gl_out.
  EXPECT_NE(tables.Stack(kStageTessControl)->FindVariableWithMember("gl_out", "gl_TexCoord"), nullptr);
}

// Shows that the attribute count follows the limit: with 8 units the names stop at
// gl_MultiTexCoord7, with 16 they run on to gl_MultiTexCoord15.
TEST(StageVariablesTest, EightTextureUnitsDeclareNoMultiTexCoord8) {
  for (int32_t units : {8, 16}) {
    BuiltInTables tables;
    SetLimitsGeneration1(tables.Limits());
    // Must sit between the two calls: earlier, the limit set would overwrite it with its own 16;
    // later, the table would already be built.
    tables.Limits().textureArraySize = units;
    tables.EnsureStageTable(kStageVertex, Request());
    const TSymbolTableLevel& level = *tables.Stack(kStageVertex)->Level(0);
    EXPECT_NE(FindVar(level, "gl_MultiTexCoord7"), nullptr);
    EXPECT_EQ(FindVar(level, "gl_MultiTexCoord8") != nullptr, units > 8);
    EXPECT_EQ(FindVar(level, "gl_MultiTexCoord15") != nullptr, units > 8);
  }
}

// Reads an integer constant and checks its tag and qualifier on the way. A missing symbol, or one
// without a value, yields INT32_MIN, which no row expects, so the caller's comparison fails as
// well.
int32_t ValueOf(const TSymbolTableLevel& level, const char* name) {
  TVariable* v = FindVar(level, name);
  // Not fatal, because gtest's fatal assertions cannot be used in a function that returns a value;
  // the null test on the next line therefore has to guard the dereference.
  EXPECT_NE(v, nullptr) << name;
  if (v == nullptr || v->ConstValuesIfAny() == nullptr) return INT32_MIN;
  EXPECT_EQ(v->ConstValuesIfAny()[0].Tag(), TConstValue::kInt) << name;
  EXPECT_EQ(v->Type().GetQualifier(), kQualConst) << name;
  return v->ConstValuesIfAny()[0].GetInt();
}

// Checks the same names under all three limit sets. Zeros in the first column show that a constant
// is still declared when its feature is absent, as with gl_MaxPatchVertices at 0, 32 and 32.
TEST(ConstantsTest, ValuesByLimitSet) {
  struct Row {
    const char* name;
    int32_t gen0, gen1, gen2;
  };
  const Row rows[] = {
      {"gl_MaxFragmentUniformVectors", 4096, 4096, 4096},
      {"gl_MaxVaryingVectors", 32, 32, 32},
      {"gl_MaxLights", 8, 8, 8},
      {"gl_MaxClipPlanes", 6, 6, 6},
      {"gl_MaxTextureCoords", 16, 16, 16},
      {"gl_MaxVertexAttribs", 32, 32, 32},
      {"gl_MaxDrawBuffers", 8, 8, 8},
      {"gl_MaxPatchVertices", 0, 32, 32},
      {"gl_MaxTessGenLevel", 0, 64, 64},
      {"gl_MaxTessPatchComponents", 0, 120, 120},
      {"gl_MaxTessControlTotalOutputComponents", 0, 4096, 4096},
      {"gl_MaxGeometryOutputVertices", 1024, 1024, 1024},
      {"gl_MaxImageUnits", 0, 8, 32},
      {"gl_MaxCombinedImageUnitsAndFragmentOutputs", 0, 8, 40},
      {"gl_MaxImageSamples", 0, 0, 8},
      {"gl_MaxVertexAtomicCounters", 0, 8, 8},
      {"gl_MaxCombinedAtomicCounters", 0, 8, 8},
      {"gl_MaxGeometryAtomicCounters", 0, 8, 8},
      {"gl_MinProgramTexelOffset", -8, -8, -8},
      {"gl_MaxProgramTexelOffset", 7, 7, 7},
      {"gl_MaxTextureCoordsARB", 8, 8, 8},
      {"gl_MaxVertexUniformFloatsGL2", 512, 512, 512},
      {"gl_MaxFragmentUniformFloatsGL2", 1, 1, 1},
  };
  // The order has to match the columns gen0, gen1 and gen2, since the index s selects both the
  // setter and the expected value.
  void (*sets[3])(ImplementationLimits&) = {SetLimitsGeneration0, SetLimitsGeneration1, SetLimitsGeneration2};
  for (int s = 0; s < 3; ++s) {
    // Fresh tables for each set, so no symbol built from the previous limits can answer a lookup.
    BuiltInTables tables;
    sets[s](tables.Limits());
    tables.EnsureStageTable(kStageVertex, Request());
    const TSymbolTableLevel& level = *tables.Stack(kStageVertex)->Level(0);
    for (const Row& r : rows) EXPECT_EQ(ValueOf(level, r.name), s == 0 ? r.gen0 : s == 1 ? r.gen1 : r.gen2) << r.name;
  }
}

TEST(ConstantsTest, DeclarationCountAndUniformState) {
  TPool pool(false, 8192, 4);
  TPoolScope scope(&pool);
  ImplementationLimits limits;
  SetLimitsGeneration1(limits);
  // Differs from the expected 8 so that the check below can tell which of the two declarations
  // survived.
  limits.maxCombinedAtomicCounters = 99;
  ExtensionSupport support;
  TSymbolStack stack;
  stack.PushLevel();
  BuiltInBuilder b(stack, limits, support);
  BuildBuiltInConstants(b);
  const TSymbolTableLevel& level = *stack.Level(0);
  // 56 constants, 18 matrices, 29 uniform-state symbols, 6 internal uniforms;
  // the second gl_MaxCombinedAtomicCounters is refused and keeps the first value.
  EXPECT_EQ(stack.LastUniqueId(), 110);
  // 56 + 18 + 29 + 6 = 109 variables, one fewer than the last id, because the refused declaration
  // used up an id without entering the level.
  EXPECT_EQ(test_support::VariableCount(level), 109);
  EXPECT_EQ(FindVar(level, "gl_MaxCombinedAtomicCounters")->ConstValuesIfAny()[0].GetInt(), 8);

  const TType& lights = FindVar(level, "gl_LightSource")->Type();
  EXPECT_EQ(lights.GetBasicType(), kTypeStruct);
  EXPECT_EQ(lights.GetQualifier(), kQualUniform);
  EXPECT_TRUE(lights.IsArray());
  EXPECT_EQ(lights.ArraySize(0), 8);
  const std::vector<std::string> members = {"ambient",       "diffuse",           "specular",
                                            "position",      "halfVector",        "spotDirection",
                                            "spotCosCutoff", "constantAttenuation", "linearAttenuation",
                                            "quadraticAttenuation", "spotExponent", "spotCutoff"};
  ASSERT_EQ(lights.StructFields()->size(), members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    const TType& m = *(*lights.StructFields())[k].type;
    EXPECT_EQ(m.GetFieldName(), members[k]);
    EXPECT_EQ(m.GetQualifier(), kQualUniform);
    // The first five members, ambient to halfVector, are vec4; index 5, spotDirection, is vec3;
    // the six from spotCosCutoff on are float.
    EXPECT_EQ(GlslTypeName(m), k < 5 ? "vec4" : k == 5 ? "vec3" : "float");
  }
  TVariable* typeName = FindVar(level, "gl_LightSourceParameters");
  ASSERT_NE(typeName, nullptr);
  EXPECT_EQ(typeName->UserType(), 1);
  // The type name is one element; the uniform is the array, of the same fields.
  EXPECT_FALSE(typeName->Type().IsArray());
  // Compares pointers, not contents: the type name and the uniform have to share one field list.
  EXPECT_EQ(typeName->Type().StructFields(), lights.StructFields());
  EXPECT_EQ(FindVar(level, "gl_FrontLightProduct")->Type().ArraySize(0), 8);
  EXPECT_FALSE(FindVar(level, "gl_Fog")->Type().IsArray());
  EXPECT_EQ(FindVar(level, "gl_Fog")->UserType(), 0);

  const struct {
    const char* name;
    const char* type;
    int32_t userType;
  } uniforms[] = {
      {"gl_ModelViewProjectionMatrixInverseTranspose", "mat4", 0},
      {"gl_NormalMatrix", "mat3", 0},
      {"gl_NormalScale", "float", 0},
      {"gl_TextureMatrixInverse", "mat4[16]", 0},
      {"gl_ClipPlane", "vec4[6]", 0},
      {"gl_TextureEnvColor", "vec4[16]", 0},
      {"gl_ObjectPlaneQ", "vec4[16]", 0},
      {"__ZEV_TexBufferSwizzle", "uvec4[32]", 1},
      {"__ZEV_INSIDE_SSO_TF", "bool", 1},
      {"__ZEV_DepthFailValue2DArray", "float[32]", 1},
  };
  // Array sizes here come from limits: 16 for the texture matrices, environment colours and object
  // planes, 6 for the clip planes.
  for (const auto& u : uniforms) {
    TVariable* v = FindVar(level, u.name);
    ASSERT_NE(v, nullptr) << u.name;
    EXPECT_EQ(GlslTypeName(v->Type()), u.type) << u.name;
    EXPECT_EQ(v->Type().GetQualifier(), kQualUniform) << u.name;
    EXPECT_EQ(v->UserType(), u.userType) << u.name;
  }
}

// Runs known indices through SetChipFamilyFromIndex and checks both outputs, the chip descriptor
// and the limits.
TEST(LimitsTest, ChipIndexSelectsFamilyAndLimitSet) {
  struct Case {
    int32_t index;
    int32_t family;
    int32_t imageUnits, patchVertices, backEndA, streams, invocations;
  };
  // Neither the index nor the family alone predicts a row: index 26 is family 105 while 22 is 110,
  // and indices 17 and 21 share family 100 yet differ in backEndValueA, 0 against 4.
  const Case cases[] = {
      {0, 70, 0, 0, 4, 1, 1},     {5, 71, 0, 0, 4, 1, 1},    {11, 81, 0, 0, 4, 1, 1},  {8, 85, 0, 0, 4, 1, 1},
      {13, 90, 8, 32, 4, 4, 32},  {16, 95, 8, 32, 4, 4, 32}, {17, 100, 8, 32, 0, 4, 32}, {21, 100, 8, 32, 4, 4, 32},
      {26, 105, 8, 32, 0, 4, 32}, {22, 110, 32, 32, 0, 4, 32}, {29, 120, 32, 32, 0, 4, 32}, {32, 125, 32, 32, 0, 4, 32},
  };
  for (const Case& c : cases) {
    ChipDescriptor chip;
    ImplementationLimits limits;
    // The 7 and the 1 should arrive unchanged as revision and flag, whatever the index selects.
    SetChipFamilyFromIndex(chip, limits, c.index, 7, 1);
    SCOPED_TRACE(c.index);
    EXPECT_EQ(chip.index, c.index);
    EXPECT_EQ(chip.revision, 7);
    EXPECT_EQ(chip.flag, 1);
    EXPECT_EQ(chip.familyCode, c.family);
    EXPECT_EQ(limits.maxImageUnits, c.imageUnits);
    EXPECT_EQ(limits.maxPatchVertices, c.patchVertices);
    EXPECT_EQ(limits.backEndValueA, c.backEndA);
    EXPECT_EQ(limits.vertexStreamCount, c.streams);
    EXPECT_EQ(limits.maxGeometryInvocations, c.invocations);
    // These three limits are the same for every index in the table, whichever set it selects.
    EXPECT_EQ(limits.maxVertexAttribs, 32);
    EXPECT_EQ(limits.textureArraySize, 16);
    EXPECT_EQ(limits.maxUniformBufferBindings, 75);
  }
  ImplementationLimits newest;
  SetLimitsGeneration2(newest);
  // 8 draw buffers + 32 image units = 40, the value the constants test expects for the third set.
  EXPECT_EQ(newest.maxCombinedImageUnitsAndFragmentOutputs, newest.maxDrawBuffers + 32);
  EXPECT_EQ(newest.maxImageSamples, 8);
  EXPECT_EQ(newest.backEndValueB, 26);
}

// 33 is one past the highest index used above, 32. For an unknown index the family and limits stay
// as they were, but the index itself is still stored.
TEST(LimitsTest, UnknownChipIndexChangesNothing) {
  for (int32_t index : {-1, 33, 1000}) {
    ChipDescriptor chip;
    // Seeds a family, and below it a limit set, so that an unwanted reset would show.
    chip.familyCode = 90;
    ImplementationLimits limits;
    SetLimitsGeneration1(limits);
    SetChipFamilyFromIndex(chip, limits, index, 2, 3);
    EXPECT_EQ(chip.index, index);
    EXPECT_EQ(chip.familyCode, 90);
    EXPECT_EQ(limits.maxPatchVertices, 32);
    EXPECT_EQ(ChipFamilyOfIndex(index).set, LimitSet::kNone);
  }
}

// 45 is the last accepted index. Setting -1 or 46 has no effect, and asking for them answers false
// instead of reading outside the array.
TEST(ExtensionSupportTest, OutOfRangeIndicesAreIgnored) {
  ExtensionSupport s;
  s.Set(-1, true);
  s.Set(46, true);
  s.Set(45, true);
  EXPECT_FALSE(s.Supports(-1));
  EXPECT_FALSE(s.Supports(46));
  EXPECT_TRUE(s.Supports(45));
  // The flags are also exposed as bytes indexed by extension number, with 1 for supported.
  EXPECT_EQ(s.Bytes()[45], 1);
  s.Clear();
  EXPECT_FALSE(s.Supports(45));
}

}  // namespace
}  // namespace orv::glsl::builtins
