// Whole stage tables built through the block's tables: composition, gating
// by extension support, operator codes, adjusters, and the build's lock,
// rollback and pool ownership.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/generators.h"
#include "glsl/builtins/operator_map.h"
#include "glsl/builtins/tests/table_listing.h"

// Aligned no-throw allocations (the pool's pages) fail once this many more
// have succeeded; negative means never.
static std::atomic<int> gPageAllocationsLeft{-1};

void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  int left = gPageAllocationsLeft.load();
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (gPageAllocationsLeft.compare_exchange_weak(left, left - 1)) break;
  }
  try {
    return ::operator new(n, a);
  } catch (...) {
    return nullptr;
  }
}

namespace orv::glsl::builtins {
namespace {

using test_support::FindVar;
using test_support::Functions;
using test_support::OverloadCounts;
using test_support::StageRequest;
using test_support::kAllStages;

void SupportAll(ExtensionSupport& s) {
  for (int k = 0; k < ExtensionSupport::kCount; ++k) s.Set(k, true);
}

const TSymbolTableLevel& Built(BuiltInTables& tables, int stage) {
  EXPECT_NE(tables.EnsureStageTable(stage, StageRequest()), BuiltInTables::BuildResult::kFailed);
  return *tables.Stack(stage)->Level(0);
}

// Entries carrying the version 4.00 gate (extension 27 from 400) or the
// bit-cast gate (extension 32).
int Glsl400Entries(const TSymbolTableLevel& level) {
  int n = 0;
  for (const auto& [key, s] : level.Symbols())
    if (s->IsFunction() && ((s->ExtensionMask() == ExtBit(27) && s->MinVersion() == 400) ||
                            (s->ExtensionMask() == ExtBit(32) && s->MinVersion() == 110)))
      ++n;
  return n;
}

TEST(StageTablesTest, EveryStageHoldsTheVersion400Entries) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  const std::map<int, int> expected = {{kStageVertex, 157}, {kStageGeometry, 159}, {kStageFragment, 169},
                                       {kStageTessEvaluation, 157}, {kStageTessControl, 157}, {kStageCompute, 157}};
  for (int stage : kAllStages) {
    const TSymbolTableLevel& level = Built(tables, stage);
    SCOPED_TRACE(stage);
    // 157 shared entries, plus the stream (2) and interpolation (12) ones.
    EXPECT_EQ(Glsl400Entries(level), expected.at(stage));
    const auto fns = Functions(level);
    EXPECT_EQ(fns.at("bitCount(uvec2)").ret, "ivec2");
    EXPECT_EQ(fns.at("textureGather(isampler2D,vec2,int)").ret, "ivec4");
    EXPECT_EQ(fns.at("textureGatherOffsets(sampler2DRectShadow,vec2,float,ivec2[4])").ret, "vec4");
    EXPECT_EQ(fns.at("umulExtended(uvec3,uvec3,out uvec3,out uvec3)").ret, "void");
    EXPECT_EQ(fns.at("bitfieldExtract(ivec3,int,int)").ret, "ivec3");
    EXPECT_EQ(fns.at("floatBitsToUint(vec3)").mask, ExtBit(32));
    EXPECT_EQ(fns.at("packSnorm2x16(vec2)").mask, ExtBit(38));
  }
}

// Function totals per stage: common 655, version 4.00 157, snorm packing 2
// (+2 half packing, +36 three-operand with their flags), the stage's own
// entries, and with flag 13 the carry, half-conversion and bit-operation
// families (52), media (11) and atomic counters (3) where the stage runs them.
// The ungated texture families add 830 everywhere: sampler 261, offset and
// gradient 209, rectangle and buffer 84, sparse 264, matrix 12 (their
// multisample set repeats sampler signatures). With every flag the gated
// texture families add 520 to the vertex stage (gradient 31, rectangle 5,
// legacy 114, array 7, vertex fetch 6, renderbuffer 6, multisample 12,
// four-texel and gather 20, four-texel offset 22, double 12 of 32, images 265,
// cube-map array 20), 476 to the geometry and tessellation stages and 583 to
// fragment and compute (gradient 44, legacy 137, global memory 2, array 10,
// cube-map array 21, LOD query 27 with the rest as for vertex, no vertex
// fetch).
TEST(StageTablesTest, FunctionTotalsPerStage) {
  constexpr size_t kTexture = 830;
  const std::map<int, std::pair<size_t, size_t>> expected = {
      {kStageVertex, {854 + kTexture, 955 + kTexture + 520}},
      {kStageGeometry, {857 + kTexture, 947 + kTexture + 476}},
      {kStageFragment, {905 + kTexture, 1009 + kTexture + 583}},
      {kStageTessEvaluation, {814 + kTexture, 904 + kTexture + 476}},
      {kStageTessControl, {815 + kTexture, 905 + kTexture + 476}},
      {kStageCompute, {894 + kTexture, 998 + kTexture + 583}}};
  for (bool all : {false, true}) {
    BuiltInTables tables;
    SetLimitsGeneration1(tables.Limits());
    if (all) SupportAll(tables.Support());
    for (int stage : kAllStages) {
      const size_t want = all ? expected.at(stage).second : expected.at(stage).first;
      EXPECT_EQ(Functions(Built(tables, stage)).size(), want) << stage << (all ? " all flags" : " no flags");
    }
  }
}

// With every flag set, every built-in function has an operator code, except
// the fragment-only names the compute table also declares.
TEST(StageTablesTest, EveryFunctionIsMappedWithAllFlags) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  SupportAll(tables.Support());
  const std::set<std::string> computeUnmapped = {"dFdx",        "dFdx_Fine",       "dFdy",           "dFdy_Fine",
                                                 "fwidth",      "fwidth_Fine",     "textureQueryLod", "textureQueryLOD"};
  for (int stage : kAllStages) {
    for (const auto& [sig, e] : Functions(Built(tables, stage))) {
      const std::string name = sig.substr(0, sig.find('('));
      if (stage == kStageCompute && computeUnmapped.count(name) != 0) {
        EXPECT_EQ(e.op, 0) << sig;
      } else {
        EXPECT_NE(e.op, 0) << "stage " << stage << ": " << sig;
      }
    }
  }
}

TEST(StageTablesTest, FamiliesFollowTheBuildTimeSupportFlags) {
  struct Case {
    int flag;
    const char* sig;
    std::map<int, bool> present;  // by stage when the flag is set
  };
  const Case cases[] = {
      {13, "countbits(ivec3)", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {13, "uaddc(uvec2,uvec2,out uvec2)", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {13, "f32tof16(vec4)", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {14, "sad4(ivec4,ivec4,int)", {{0, 1}, {1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 1}}},
      {30, "atomicCounterIncrement(uniform atomic_uint)", {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 1}}},
      {38, "packHalf2x16(vec2)", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {43, "mid3(uvec2,uvec2,uvec2)", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
  };
  for (const Case& c : cases) {
    for (bool on : {false, true}) {
      BuiltInTables tables;
      SetLimitsGeneration1(tables.Limits());
      SupportAll(tables.Support());
      tables.Support().Set(c.flag, on);
      for (int stage : kAllStages) {
        SCOPED_TRACE(std::string(c.sig) + " stage " + std::to_string(stage) + (on ? " on" : " off"));
        EXPECT_EQ(Functions(Built(tables, stage)).count(c.sig) != 0, on && c.present.at(stage));
      }
    }
  }
}

TEST(StageTablesTest, SupportChangedAfterTheBuildDoesNotReachTheTable) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  EXPECT_EQ(tables.EnsureStageTable(kStageVertex, StageRequest()), BuiltInTables::BuildResult::kBuilt);
  tables.Support().Set(13, true);
  EXPECT_EQ(tables.EnsureStageTable(kStageVertex, StageRequest()), BuiltInTables::BuildResult::kExisting);
  EXPECT_FALSE(Functions(*tables.Stack(kStageVertex)->Level(0)).count("countbits(int)"));
  EXPECT_TRUE(Functions(Built(tables, kStageFragment)).count("countbits(int)"));
}

TEST(StageTablesTest, OperatorCodesOfSharedAndGatedNames) {
  for (bool byte23 : {false, true}) {
    BuiltInTables tables;
    SetLimitsGeneration1(tables.Limits());
    SupportAll(tables.Support());
    tables.Support().Set(23, byte23);
    const TSymbolTableLevel& level = Built(tables, kStageFragment);
    for (const TFunction* f : test_support::Overloads(level, "textureGatherOffset"))
      EXPECT_EQ(f->Operator(), byte23 ? 245 : 246);
    // 15 with a component argument or a shadow sampler, 6 from the gather family.
    EXPECT_EQ(test_support::Overloads(level, "textureGatherOffset").size(), 15u + 6u);
    for (const char* name : {"trunc", "truncate"})
      for (const TFunction* f : test_support::Overloads(level, name)) EXPECT_EQ(f->Operator(), 104);
    const auto fns = Functions(level);
    EXPECT_EQ(fns.at("bitCount(int)").op, fns.at("countbits(int)").op);
    EXPECT_EQ(fns.at("uaddCarry(uint,uint,out uint)").op, 354);
    EXPECT_EQ(fns.at("interpolateAtSample(vec2,int)").op, 417);
    EXPECT_EQ(fns.at("dFdx_Fine(vec3)").op, 118);
    EXPECT_EQ(fns.at("dFdx_Fine(vec3)").ret, "vec3");
    EXPECT_EQ(fns.at("textureQueryLod(isampler2D,vec2)").op, 422);
  }
}

TEST(StageTablesTest, StageSpecificOperatorCodes) {
  struct Case {
    int stage;
    int clearByte;
    const char* sig;
    int32_t op;
  };
  const Case cases[] = {
      {kStageGeometry, -1, "EmitVertex()", 352},
      {kStageGeometry, -1, "EndStreamPrimitive(int)", 353},
      {kStageTessControl, -1, "barrier()", 397},
      {kStageTessControl, 24, "barrier()", 0},
      {kStageCompute, -1, "barrier()", 397},
      {kStageCompute, 41, "barrier()", 0},
      {kStageCompute, -1, "dFdx(vec2)", 0},
      {kStageCompute, -1, "textureQueryLod(sampler2D,vec2)", 0},
      {kStageFragment, 27, "interpolateAtOffset(vec4,vec2)", 0},
      {kStageFragment, 27, "fma(vec2,vec2,vec2)", 399},
      {kStageFragment, 27, "fma(dvec2,dvec2,dvec2)", 399},
      {kStageFragment, 27, "frexp(dvec2,out ivec2)", 0},
  };
  for (const Case& c : cases) {
    BuiltInTables tables;
    SetLimitsGeneration1(tables.Limits());
    SupportAll(tables.Support());
    if (c.clearByte >= 0) tables.Support().Set(c.clearByte, false);
    SCOPED_TRACE(c.sig);
    const auto fns = Functions(Built(tables, c.stage));
    ASSERT_TRUE(fns.count(c.sig));
    EXPECT_EQ(fns.at(c.sig).op, c.op);
  }
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  SupportAll(tables.Support());
  tables.Support().Set(9, false);
  tables.Support().Set(10, false);
  const auto geometry = Functions(Built(tables, kStageGeometry));
  EXPECT_EQ(geometry.at("EmitVertex()").op, 0);
  EXPECT_EQ(geometry.at("EndPrimitive()").op, 0);
  EXPECT_EQ(geometry.at("EmitStreamVertex(int)").op, 352);
}

TEST(StageTablesTest, OperatorPairCountsPerStage) {
  ExtensionSupport all;
  SupportAll(all);
  const std::map<int, int> expected = {{kStageVertex, 343}, {kStageGeometry, 347}, {kStageFragment, 354},
                                       {kStageTessEvaluation, 343}, {kStageTessControl, 344}, {kStageCompute, 344}};
  for (const auto& [stage, count] : expected) EXPECT_EQ(CountOperatorPairs(stage, all), count) << stage;
  ExtensionSupport none;
  // Ungated groups only: 1-9, 22, 23, 26, 31 plus the fragment head.
  EXPECT_EQ(CountOperatorPairs(kStageVertex, none), 14 + 8 + 19 + 9 + 3 + 9 + 27 + 4 + 2 + 2 + 15 + 2 + 2);
  EXPECT_EQ(CountOperatorPairs(kStageFragment, none), CountOperatorPairs(kStageVertex, none) + 7);
}

TEST(StageTablesTest, ComputeTableHasNoConstantsButTheFragmentFunctionsAndBarrier) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  SupportAll(tables.Support());
  TSymbolStack& compute = *tables.Stack(kStageCompute);
  const TSymbolTableLevel& level = Built(tables, kStageCompute);
  EXPECT_EQ(FindVar(level, "gl_MaxVertexAttribs"), nullptr);
  EXPECT_EQ(SetMaxVertexAttribs(compute, 7), nullptr);
  const auto fns = Functions(level);
  ASSERT_TRUE(fns.count("barrier()"));
  EXPECT_EQ(fns.at("barrier()").mask, ExtBit(41));
  EXPECT_EQ(fns.at("barrier()").minVersion, 110);
  EXPECT_TRUE(fns.count("textureCK(samplerCK,vec3,float)"));
  EXPECT_EQ(test_support::GlslTypeName(FindVar(level, "gl_GlobalIndexZEV")->Type()), "uvec3");
  EXPECT_EQ(FindVar(level, "gl_GlobalIndexZEV")->Type().GetQualifier(), 53);
  EXPECT_EQ(test_support::GlslTypeName(FindVar(level, "gl_WorkDimensionZEV")->Type()), "uint");
  EXPECT_FALSE(Functions(Built(tables, kStageFragment)).count("barrier()"));
  EXPECT_EQ(Functions(Built(tables, kStageTessControl)).at("barrier()").mask, ExtBit(24));
}

TEST(StageTablesTest, GeometryInputSizeIsAdjustedWithoutARebuild) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  const TSymbolTableLevel& level = Built(tables, kStageGeometry);
  TSymbolStack& stack = *tables.Stack(kStageGeometry);
  const int32_t ids = stack.LastUniqueId();
  EXPECT_EQ(FindVar(level, "gl_VerticesIn")->ConstValuesIfAny()[0].GetInt(), 6);
  EXPECT_EQ(FindVar(level, "gl_in")->Type().ArraySize(0), 6);

  StageBuildRequest lines = StageRequest();
  lines.geometryInputSize = 2;
  EXPECT_EQ(tables.EnsureStageTable(kStageGeometry, lines), BuiltInTables::BuildResult::kExisting);
  TConstValue* value = SetGeometryVerticesIn(stack, 2);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Tag(), TConstValue::kInt);
  EXPECT_NE(SetGeometryInArraySize(stack, 2), nullptr);
  EXPECT_EQ(FindVar(level, "gl_VerticesIn")->ConstValuesIfAny()[0].GetInt(), 2);
  EXPECT_EQ(FindVar(level, "gl_in")->Type().ArraySize(0), 2);
  EXPECT_EQ(stack.LastUniqueId(), ids);
  EXPECT_EQ(stack.LevelCount(), 1);
  // Names the table lacks change nothing.
  EXPECT_EQ(SetTessControlOutArraySize(stack, 4), nullptr);
  EXPECT_EQ(SetPatchVerticesIn(stack, 4), nullptr);
}

TEST(StageTablesTest, TessellationAdjustersAndArguments) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  const TSymbolTableLevel& control = Built(tables, kStageTessControl);
  TSymbolStack& stack = *tables.Stack(kStageTessControl);
  EXPECT_EQ(FindVar(control, "gl_in")->Type().ArraySize(0), 32);
  EXPECT_EQ(FindVar(control, "gl_PatchVerticesIn")->ConstValuesIfAny()[0].GetInt(), 3);
  EXPECT_EQ(FindVar(control, "gl_VerticesOut")->ConstValuesIfAny()[0].GetInt(), 3);
  EXPECT_EQ(FindVar(control, "gl_out")->Type().ArraySize(0), 0);
  ASSERT_NE(SetTessControlOutArraySize(stack, 5), nullptr);
  EXPECT_EQ(FindVar(control, "gl_out")->Type().ArraySize(0), 5);
  ASSERT_NE(SetGeometryVerticesOut(stack, 5), nullptr);
  EXPECT_EQ(FindVar(control, "gl_VerticesOut")->ConstValuesIfAny()[0].GetInt(), 5);
  ASSERT_NE(SetPatchVerticesIn(stack, 9), nullptr);
  EXPECT_EQ(FindVar(control, "gl_PatchVerticesIn")->ConstValuesIfAny()[0].GetInt(), 9);
  const TSymbolTableLevel& evaluation = Built(tables, kStageTessEvaluation);
  EXPECT_EQ(FindVar(evaluation, "gl_PatchVerticesIn")->ConstValuesIfAny()[0].GetInt(), 4);
  EXPECT_EQ(FindVar(evaluation, "gl_in")->Type().ArraySize(0), 32);
  EXPECT_EQ(FindVar(evaluation, "gl_in")->Type().GetQualifier(), 63);
}

TEST(StageTablesTest, AdjusterFindsAUserDeclarationThatHidesTheBuiltIn) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  Built(tables, kStageVertex);
  TSymbolStack& stack = *tables.Stack(kStageVertex);
  TPool compilePool(false, 8192, 4);
  TPoolScope scope(&compilePool);
  stack.PushLevel();
  auto* user = PoolMake<TVariable>("gl_MaxVertexAttribs", TType(kTypeInt, kQualConst));
  ASSERT_TRUE(stack.Insert(user));
  EXPECT_EQ(SetMaxVertexAttribs(stack, 11), &user->ConstValues()[0]);
  EXPECT_EQ(FindVar(*stack.Level(0), "gl_MaxVertexAttribs")->ConstValuesIfAny()[0].GetInt(), 32);
  stack.PopLevel();
  EXPECT_EQ(SetMaxVertexAttribs(stack, 11)->GetInt(), 11);
}

TEST(StageTablesTest, TwoFirstCompilesStartedTogetherBuildOneTable) {
  for (int round = 0; round < 4; ++round) {
    BuiltInTables tables;
    SetLimitsGeneration1(tables.Limits());
    std::atomic<bool> go{false};
    BuiltInTables::BuildResult results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
      threads[t] = std::thread([&, t] {
        while (!go.load()) std::this_thread::yield();
        results[t] = tables.EnsureStageTable(kStageFragment, StageRequest());
      });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ((results[0] == BuiltInTables::BuildResult::kBuilt) + (results[1] == BuiltInTables::BuildResult::kBuilt),
              1);
    EXPECT_EQ(tables.Stack(kStageFragment)->LevelCount(), 1);
  }
}

TEST(StageTablesTest, TableOutlivesTheWorkerThreadThatBuiltIt) {
  BuiltInTables tables;
  SetLimitsGeneration1(tables.Limits());
  std::thread worker([&] {
    TPerThreadPool own;
    tables.EnsureStageTable(kStageVertex, StageRequest());
  });
  worker.join();
  // Reads every name and type of the table after the worker's pool is gone.
  const TSymbolTableLevel& level = *tables.Stack(kStageVertex)->Level(0);
  size_t bytes = 0;
  for (const auto& [key, s] : level.Symbols()) bytes += s->Name().size() + key.size();
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(FindVar(level, "gl_MaxVaryingVectors")->ConstValuesIfAny()[0].GetInt(), 32);
}

TEST(StageTablesTest, AHalfBuiltTableIsRolledBackAndBuiltAgain) {
  BuiltInTables reference;
  SetLimitsGeneration1(reference.Limits());
  const size_t full = Built(reference, kStageFragment).Symbols().size();

  for (int pages : {0, 1, 5, 40}) {
    BuiltInTables tables;
    SetLimitsGeneration1(tables.Limits());
    gPageAllocationsLeft = pages;
    const char* error = nullptr;
    const auto result = tables.EnsureStageTable(kStageFragment, StageRequest(), &error);
    gPageAllocationsLeft = -1;
    ASSERT_EQ(result, BuiltInTables::BuildResult::kFailed) << pages;
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "out of memory while building the built-in table");
    EXPECT_FALSE(tables.HasTable(kStageFragment));
    EXPECT_EQ(tables.Stack(kStageFragment)->LevelCount(), 0);
    EXPECT_EQ(tables.EnsureStageTable(kStageFragment, StageRequest()), BuiltInTables::BuildResult::kBuilt);
    EXPECT_EQ(tables.Stack(kStageFragment)->Level(0)->Symbols().size(), full);
  }
}

TEST(StageTablesTest, BadStageIndexFailsWithAMessage) {
  BuiltInTables tables;
  const char* error = nullptr;
  EXPECT_EQ(tables.EnsureStageTable(6, StageRequest(), &error), BuiltInTables::BuildResult::kFailed);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(tables.EnsureStageTable(-1, StageRequest()), BuiltInTables::BuildResult::kFailed);
  EXPECT_EQ(tables.Stack(7), nullptr);
  EXPECT_NE(tables.Stack(6), nullptr);
}

TEST(StageTablesTest, ContextsForDifferentChipsKeepTheirOwnLimitsAndFlags) {
  // Two contexts' records; each block copies its own context's.
  ChipDescriptor chipA, chipB;
  ImplementationLimits limitsA, limitsB;
  ExtensionSupport supportA, supportB;
  SetChipFamilyFromIndex(chipA, limitsA, 0, 0, 0);
  SetChipFamilyFromIndex(chipB, limitsB, 28, 0, 0);
  supportB.Set(13, true);
  BuiltInTables older(limitsA, supportA), newer(limitsB, supportB);
  // A later change to a context's record does not reach a block made before.
  supportA.Set(13, true);
  SetLimitsGeneration2(limitsA);
  const TSymbolTableLevel& a = Built(older, kStageFragment);
  const TSymbolTableLevel& b = Built(newer, kStageFragment);
  EXPECT_EQ(FindVar(a, "gl_MaxImageUnits")->ConstValuesIfAny()[0].GetInt(), 0);
  EXPECT_EQ(FindVar(b, "gl_MaxImageUnits")->ConstValuesIfAny()[0].GetInt(), 32);
  EXPECT_EQ(FindVar(a, "gl_MaxPatchVertices")->ConstValuesIfAny()[0].GetInt(), 0);
  EXPECT_FALSE(Functions(a).count("countbits(int)"));
  EXPECT_TRUE(Functions(b).count("countbits(int)"));
}

TEST(StageTablesTest, ComputePreamble) {
  EXPECT_STREQ(GetComputePreamble(), "#define CLK_LOCAL_MEM_FENCE\n#define CLK_GLOBAL_MEM_FENCE\n");
  EXPECT_EQ(std::strlen(GetComputePreamble()), 57u);
}

}  // namespace
}  // namespace orv::glsl::builtins
