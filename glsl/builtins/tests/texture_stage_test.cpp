// The texture families inside whole stage tables: which stages receive them
// under which support bytes, the repeated signatures the level refuses, the
// double-precision versions, and call resolution against their gating.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/tests/table_listing.h"
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"
#include "glsl/tree/pool.h"

namespace orv::glsl::builtins {
namespace {

using test_support::Functions;
using test_support::Prototype;
using test_support::StageRequest;
using test_support::kAllStages;

// Builds built-in symbol tables under chosen support bytes and checks what lands on level 0 of a
// stage's stack. The table tests choose bytes, build through StageBuiltins, then count symbols or
// look signatures up in the Functions listing. Two tests skip BuiltInTables and run generators
// straight onto their own TSymbolStack, to watch ids and refused declarations. ResolveTest builds
// the fragment table for each test and sends calls through ResolveCall. One number k serves both
// as a support byte's index and as bit k of an extension mask, which is made in 64 bits because k
// goes past 31.
constexpr uint64_t StageBit(int k) { return uint64_t{1} << k; }

// Set the support bytes before calling this, since the build reads them. The reference points into
// the stack held by tables, so tables must outlive it. EXPECT is used because gtest's ASSERT
// macros need a function that returns void.
const TSymbolTableLevel& StageBuiltins(BuiltInTables& tables, int stage) {
  EXPECT_EQ(tables.EnsureStageTable(stage, StageRequest()), BuiltInTables::BuildResult::kBuilt);
  return *tables.Stack(stage)->Level(0);
}

// Turns on the listed bytes and leaves the others as they were.
void Support(BuiltInTables& tables, std::initializer_list<int> bytes) {
  for (int k : bytes) tables.Support().Set(k, true);
}

// Counts overloads rather than distinct names: each matching function symbol adds one, so a name
// declared for six signatures adds six.
int CountNamed(const TSymbolTableLevel& level, const std::set<std::string>& names) {
  int n = 0;
  for (const auto& [key, s] : level.Symbols()) n += s->IsFunction() && names.count(std::string(s->Name())) != 0;
  return n;
}

// Tests one bit of the mask, so a function gated by two extensions is counted under both. With
// mask bits 13 and 29, sqrt(dvec3) would count for either.
int CountWithBit(const TSymbolTableLevel& level, int bit) {
  int n = 0;
  for (const auto& [key, s] : level.Symbols()) n += s->IsFunction() && (s->ExtensionMask() & StageBit(bit)) != 0;
  return n;
}

const std::set<std::string> kSpecialFetchNames = {
    "vertexFetchZEV",     "vertexFetchZEVX", "texelFetchRenderbuffer", "textureSizeRenderbuffer",
    "texelFetch2DMS",     "textureSize2DMS", "texelFetch2DMSArray",    "textureSize2DMSArray",
    "textureQueryLOD",
};

TEST(TextureStageTest, SpecialFetchFamiliesByStage) {
  BuiltInTables vertexOnly;
  // Byte 22 stays clear, so its 27 functions are missing from the vertex sum, which comes to 24.
  Support(vertexOnly, {2, 3, 4, 5});
  EXPECT_EQ(CountNamed(StageBuiltins(vertexOnly, kStageVertex), kSpecialFetchNames), 3 + 3 + 6 + 12);

  BuiltInTables tables;
  // Bytes 4 and 5 bring the same 6 and 12 as in the vertex run, and byte 22 brings 27, 45 in all.
  // Bytes 2 and 3 are clear, so the two threes drop out.
  Support(tables, {4, 5, 22});
  EXPECT_EQ(CountNamed(StageBuiltins(tables, kStageFragment), kSpecialFetchNames), 6 + 12 + 27);
  EXPECT_EQ(CountNamed(StageBuiltins(tables, kStageCompute), kSpecialFetchNames), 6 + 12 + 27);

  BuiltInTables all;
  for (int k = 0; k < ExtensionSupport::kCount; ++k) all.Support().Set(k, true);
  // With every byte set, a zero count here can only come from the stage, not from a clear byte.
  for (int stage : {kStageGeometry, kStageTessControl, kStageTessEvaluation}) {
    const TSymbolTableLevel& level = StageBuiltins(all, stage);
    EXPECT_EQ(CountNamed(level, kSpecialFetchNames), 0) << stage;
    EXPECT_EQ(CountNamed(level, {"globalread", "globalwrite", "textureCubeArray", "shadowCubeArray"}), 0) << stage;
    // The cube-map-array overloads of the core names are absent as well.
    EXPECT_FALSE(Functions(level).count("textureSize(samplerCubeArray,int)")) << stage;
  }
}

// Per-stage counts of the gated families, every byte set.
TEST(TextureStageTest, GatedFamiliesPerStage) {
  BuiltInTables all;
  for (int k = 0; k < ExtensionSupport::kCount; ++k) all.Support().Set(k, true);
  // Each field holds the number of functions whose mask has the bit in its name.
  struct Expect {
    int bit6, bit7, bit16, bit17, bit39;
  };
  // Fragment and compute expect equal counts, higher than the other stages for bits 6, 7, 16 and
  // 17. Only bit 16 separates vertex, with 20, from geometry and the tessellation stages, with 0.
  // Bit 39 is 265 everywhere.
  const std::map<int, Expect> expected = {
      {kStageVertex, {114, 7, 20, 31, 265}},   {kStageGeometry, {114, 7, 0, 31, 265}},
      {kStageFragment, {137, 10, 21, 44, 265}}, {kStageTessEvaluation, {114, 7, 0, 31, 265}},
      {kStageTessControl, {114, 7, 0, 31, 265}}, {kStageCompute, {137, 10, 21, 44, 265}},
  };
  for (int stage : kAllStages) {
    SCOPED_TRACE(stage);
    const TSymbolTableLevel& level = StageBuiltins(all, stage);
    // map::at throws for a missing key, so a stage added to kAllStages needs a row above.
    const Expect& e = expected.at(stage);
    EXPECT_EQ(CountWithBit(level, 6), e.bit6);
    EXPECT_EQ(CountWithBit(level, 7), e.bit7);
    EXPECT_EQ(CountWithBit(level, 16), e.bit16);
    EXPECT_EQ(CountWithBit(level, 17), e.bit17);
    EXPECT_EQ(CountWithBit(level, 39), e.bit39);
    EXPECT_EQ(CountWithBit(level, 37), 264);  // sparse, ungated generator
  }
}

TEST(TextureStageTest, GateBytesClearLeaveTheFamiliesOut) {
  BuiltInTables none;
  for (int stage : kAllStages) {
    // Lookups are by exact text: no space after commas, and inout written before the type. A
    // misspelled key would satisfy the absence checks too, so copy spellings from the listing.
    const auto fns = Functions(StageBuiltins(none, stage));
    EXPECT_FALSE(fns.count("imageLoad(image2D,ivec2)")) << stage;
    EXPECT_FALSE(fns.count("memoryBarrier()")) << stage;
    EXPECT_FALSE(fns.count("texture4(sampler2D,vec2)")) << stage;
    EXPECT_FALSE(fns.count("textureGather(sampler2D,vec2)")) << stage;
    EXPECT_FALSE(fns.count("texture4Offset(sampler2D,vec2,ivec2,int)")) << stage;
    EXPECT_FALSE(fns.count("rcp(dvec2)")) << stage;
    // The ungated generators run whatever the bytes.
    EXPECT_TRUE(fns.count("texture(sampler2D,vec2)")) << stage;
    EXPECT_TRUE(fns.count("sparseTexture(isampler2D,vec2,inout ivec4)")) << stage;
    EXPECT_TRUE(fns.count("textureGrad(dsampler2DRect,vec2,vec2,vec2)")) << stage;
    EXPECT_TRUE(fns.count("determinant(dmat3)")) << stage;
  }
}

// The overloaded multisample set repeats signatures the sampler functions
// declared: the level keeps the ungated ones, and only the id counter moves.
TEST(TextureStageTest, OverloadedMultisampleSetLeavesTheLevelAsItWas) {
  // The pool and its scope come first so that they are in force before anything is declared and,
  // as locals die in reverse order, outlast the stack and builder.
  TPool pool{false, 8192, 4};
  TPoolScope scope{&pool};
  ImplementationLimits limits;
  ExtensionSupport support;
  TSymbolStack stack;
  stack.PushLevel();
  BuiltInBuilder b(stack, limits, support);
  BuildBuiltInTextureFunctions(b);
  // The size is taken between the two generators, so the later comparison sees only what the
  // second one adds.
  const size_t before = stack.Level(0)->Symbols().size();
  BuildBuiltInMatrixInverseFunctions(b);
  // The second generator uses 24 ids but the level grows by 12, so the other 12 declarations were
  // refused after taking an id.
  EXPECT_EQ(stack.LastUniqueId(), 261 + 24);
  EXPECT_EQ(stack.Level(0)->Symbols().size(), before + 12);
  for (const TFunction* fn : test_support::Overloads(*stack.Level(0), "texelFetch")) {
    // Basic type 24 is the one whose prototype prints as sampler2DMS, as the next check shows;
    // other texelFetch overloads are passed over.
    if (fn->ParamAt(0).type->GetBasicType() != 24) continue;
    EXPECT_EQ(Prototype(*fn), "vec4 texelFetch(sampler2DMS sampler, ivec2 P, int sample)");
    EXPECT_EQ(fn->ExtensionMask(), 0u);
    // Ids up to 261 were handed out by the first generator, so this shows that its declaration is
    // the one kept.
    EXPECT_LE(fn->UniqueId(), 261);
  }
  for (const TFunction* fn : test_support::Overloads(*stack.Level(0), "textureSize"))
    if (fn->ParamAt(0).type->GetBasicType() == 47) {
      EXPECT_EQ(Prototype(*fn), "ivec3 textureSize(usampler2DMSArray sampler)");
      EXPECT_EQ(fn->ExtensionMask(), 0u);
    }
}

TEST(TextureStageTest, DoubleVersionsFollowByte29) {
  for (bool byte29 : {false, true}) {
    SCOPED_TRACE(byte29);
    BuiltInTables tables;
    // Byte 13 is set in both passes, which keeps rcp declared even while byte 29 is clear.
    Support(tables, {13});
    tables.Support().Set(29, byte29);
    // Byte 29 changes the minimum version, not the mask. When it is set the functions are core
    // from 400; when clear, 0xffff lies above every version used here, leaving the extension bit
    // as the way in.
    const int32_t version = byte29 ? 400 : 0xffff;
    for (int stage : {kStageVertex, kStageCompute}) {
      const auto fns = Functions(StageBuiltins(tables, stage));
      for (const char* sig : {"rcp(double)", "rcp(dvec4)"}) {
        EXPECT_EQ(fns.at(sig).mask, StageBit(29)) << sig;
        EXPECT_EQ(fns.at(sig).minVersion, version) << sig;
        EXPECT_EQ(fns.at(sig).ret, std::string(sig).find("dvec4") != std::string::npos ? "dvec4" : "double");
      }
      // These carry both bits, so either extension is enough, while rcp above answers to bit 29
      // alone.
      for (const char* sig : {"inversesqrt(dvec2)", "sqrt(dvec3)"}) {
        EXPECT_EQ(fns.at(sig).mask, StageBit(13) | StageBit(29)) << sig;
        EXPECT_EQ(fns.at(sig).minVersion, version) << sig;
      }
      for (const char* sig : {"determinant(dmat2)", "inverse(dmat4)"}) {
        EXPECT_EQ(fns.at(sig).mask, StageBit(29)) << sig;
        EXPECT_EQ(fns.at(sig).minVersion, version) << sig;
      }
      // The single-precision forms have no extension bit and start at 110, whatever byte 29 says.
      for (const char* sig : {"determinant(mat3)", "inverse(mat2)"}) {
        EXPECT_EQ(fns.at(sig).mask, 0u) << sig;
        EXPECT_EQ(fns.at(sig).minVersion, 110) << sig;
      }
      // The general functions declared double min and max first.
      EXPECT_EQ(fns.at("max(dvec3,dvec3)").mask & StageBit(13), 0u);
      EXPECT_EQ(fns.at("min(dvec2,double)").mask & StageBit(13), 0u);
    }
  }
}

// Double entries alone on a level: every kept one is by byte 29 except that
// the extension-only second "rcp" never gets in.
TEST(TextureStageTest, SecondRcpIsRefusedAndStaysExtensionOnly) {
  TPool pool{false, 8192, 4};
  TPoolScope scope{&pool};
  ImplementationLimits limits;
  ExtensionSupport support;
  // Byte 13 stays clear, so the 400 expected below comes from byte 29 alone.
  support.Set(29, true);
  TSymbolStack stack;
  stack.PushLevel();
  BuiltInBuilder b(stack, limits, support);
  BuildBuiltInDoubleFunctions(b);
  for (const auto& [key, s] : stack.Level(0)->Symbols()) {
    EXPECT_EQ(s->MinVersion(), 400) << key;
    // Had the second rcp replaced the first, its mask would differ from bit 29 alone and fail
    // here.
    EXPECT_EQ(s->ExtensionMask(), s->Name() == "rcp" ? StageBit(29) : StageBit(13) | StageBit(29)) << key;
  }
  // A second declaration of a signature, even with another gate, is refused.
  EXPECT_FALSE(DeclareEntry(b, "rcp", DoubleN(1), ParamList().Add("x", DoubleN(1)).View(), ExtGate(StageBit(13), 110)));
  // Nor does a qualifier other than in make a new signature.
  EXPECT_FALSE(
      DeclareEntry(b, "sqrt", DoubleN(2), ParamList().Add("x", DoubleN(2), kQualInOut).View(), ExtGate(StageBit(13), 110)));
  // Read after the two refusals above. Refused declarations take ids as well, as the multisample
  // test shows, so another attempt before this line would change the number.
  EXPECT_EQ(stack.LastUniqueId(), 34);
  const auto fns = Functions(*stack.Level(0));
  // The refused sqrt asked for bit 13 alone; finding both bits shows that the first entry was left
  // untouched.
  EXPECT_EQ(fns.at("sqrt(dvec2)").mask, StageBit(13) | StageBit(29));
}

// Call resolution against the gating of the texture families.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every family is declared, so whether a call resolves depends on its argument types, version
    // and extension mask. The ASSERT below keeps the test body from running if the build fails.
    for (int k = 0; k < ExtensionSupport::kCount; ++k) tables_.Support().Set(k, true);
    ASSERT_EQ(tables_.EnsureStageTable(kStageFragment, StageRequest()), BuiltInTables::BuildResult::kBuilt);
  }
  // The resolved declaration's prototype, or "" when nothing resolves.
  std::string Resolve(const char* name, const std::vector<Ty>& args, int32_t version, uint64_t extensions) {
    // Only the name and argument types matter to the lookup; the void return type is a filler, and
    // the prototype returned is that of the declaration found.
    TFunction call(name, TType(kTypeVoid, kQualTemporary));
    for (Ty t : args)
      call.AppendParam(TParameter{InternString(""), PoolMake<TType>(BuiltInBuilder::MakeType(t, kQualIn))});
    // builtIn starts false, so the check after the call proves that ResolveCall set it. The check
    // is skipped when nothing resolves.
    int state = 0;
    bool builtIn = false;
    const TFunction* fn =
        tables_.Stack(kStageFragment)->ResolveCall(call, version, extensions, &builtIn, &state, nullptr);
    if (fn == nullptr) return "";
    EXPECT_TRUE(builtIn);
    return Prototype(*fn);
  }
  // Members are built in this order, so the scope is active before tables_ and for the types
  // Resolve makes with PoolMake, and tables_ is destroyed before the pool.
  TPool pool_{false, 8192, 4};
  TPoolScope scope_{&pool_};
  BuiltInTables tables_;
};

TEST_F(ResolveTest, GatingOfTheCommonSamplingCalls) {
  const Ty s2D = SamplerOf(kDim2D, kKindFloat);
  const Ty cube = SamplerOf(kDimCube, kKindFloat);
  // extensions is the mask of extensions the caller has enabled, and an empty expected string
  // means that no declaration may be found.
  struct Case {
    const char* name;
    std::vector<Ty> args;
    int32_t version;
    uint64_t extensions;
    const char* expected;
  };
  // A declaration is usable when the version reaches its minimum or an enabled bit is in its mask.
  // Thus textureGather fails at 330 with no bits, passes at 330 with bit 8, and passes at 400
  // without it. The row with bit 39 - 32 = 7 would wrongly resolve if masks were cut to 32 bits.
  // Rows passing all bits set show that a form is undeclared rather than gated.
  const Case cases[] = {
      {"texture", {s2D, FloatN(2)}, 110, 0, "vec4 texture(sampler2D sampler, vec2 P)"},
      {"texelFetch", {SamplerOf(kDimBuffer, kKindInt), IntN(1)}, 110, 0,
       "ivec4 texelFetch(isamplerBuffer sampler, int P)"},
      {"textureSize", {SamplerOf(kDim2DMS, kKindFloat)}, 110, 0, "ivec2 textureSize(sampler2DMS sampler)"},
      {"texelFetch", {SamplerOf(kDim2DMS, kKindFloat), IntN(2), IntN(1)}, 110, 0,
       "vec4 texelFetch(sampler2DMS sampler, ivec2 P, int sample)"},
      // gather without a component: extension 8, core from 400
      {"textureGather", {s2D, FloatN(2)}, 330, 0, ""},
      {"textureGather", {s2D, FloatN(2)}, 330, StageBit(8), "vec4 textureGather(sampler2D sampler, vec2 coord)"},
      {"textureGather", {s2D, FloatN(2)}, 400, 0, "vec4 textureGather(sampler2D sampler, vec2 coord)"},
      {"textureGatherOffset", {cube, FloatN(3), IntN(2)}, 400, StageBit(8), ""},
      // component-select four-texel fetch: extension only
      {"texture4", {s2D, FloatN(2), IntN(1)}, 420, 0, ""},
      {"texture4", {s2D, FloatN(2), IntN(1)}, 330, StageBit(13),
       "vec4 texture4(sampler2D sampler, vec2 P, int componentSelect)"},
      // images: bit 39 lives in the mask's high word
      {"imageLoad", {ImageOf(1, kKindFloat), IntN(2)}, 120, 0, ""},
      {"imageLoad", {ImageOf(1, kKindFloat), IntN(2)}, 120, StageBit(39), "vec4 imageLoad(image2D image, ivec2 coord)"},
      {"imageLoad", {ImageOf(1, kKindFloat), IntN(2)}, 130, 0, "vec4 imageLoad(image2D image, ivec2 coord)"},
      {"imageLoad", {ImageOf(1, kKindFloat), IntN(2)}, 120, StageBit(39 - 32), ""},
      {"imageAtomicAdd", {ImageOf(1, kKindFloat), IntN(2), IntN(1)}, 420, StageBit(39), ""},
      {"imageAtomicIncWrap", {ImageOf(1, kKindInt), IntN(2), IntN(1)}, 420, StageBit(39), ""},
      // cube-map arrays: named forms extension only, core names from 400
      {"textureCubeArray", {SamplerOf(kDimCubeArray, kKindFloat), FloatN(4)}, 420, 0, ""},
      {"textureSize", {SamplerOf(kDimCubeArray, kKindFloat), IntN(1)}, 330, 0, ""},
      {"textureSize", {SamplerOf(kDimCubeArray, kKindFloat), IntN(1)}, 330, StageBit(16),
       "ivec3 textureSize(samplerCubeArray sampler, int lod)"},
      {"textureSize", {SamplerOf(kDimCubeArray, kKindFloat), IntN(1)}, 400, 0,
       "ivec3 textureSize(samplerCubeArray sampler, int lod)"},
      // forms no family declares
      {"textureGradOffset", {cube, FloatN(3), FloatN(3), FloatN(3), IntN(2)}, 420, ~uint64_t{0}, ""},
      {"imageAtomicSub", {ImageOf(1, kKindUInt), IntN(2), UIntN(1)}, 420, ~uint64_t{0}, ""},
      // an int level of detail converts to the float one
      {"textureLod", {s2D, FloatN(2), IntN(1)}, 330, 0, "vec4 textureLod(sampler2D sampler, vec2 P, float lod)"},
  };
  for (const Case& c : cases) {
    // The label omits the extension mask, so rows such as the two textureGather calls at 330 share
    // one.
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.version));
    EXPECT_EQ(Resolve(c.name, c.args, c.version, c.extensions), c.expected);
  }
}

TEST_F(ResolveTest, SparseTexelKindMustMatchTheSampler) {
  // All extension bits are on for the two mismatches, so only the texel type can reject them. The
  // second passes an ivec4 where the float sampler has a vec4: the int to float conversion that
  // textureLod accepts for its in parameter does not help an inout one.
  const Ty is2D = SamplerOf(kDim2D, kKindInt);
  EXPECT_EQ(Resolve("sparseTexture", {is2D, FloatN(2), FloatN(4)}, 420, ~uint64_t{0}), "");
  EXPECT_EQ(Resolve("sparseTexture", {SamplerOf(kDim2D, kKindFloat), FloatN(2), IntN(4)}, 420, ~uint64_t{0}), "");
  // The qualifier takes no part in the key: an in argument finds the inout
  // parameter. Minimum version 110 makes the entries usable without bit 37.
  EXPECT_EQ(Resolve("sparseTexture", {is2D, FloatN(2), IntN(4)}, 110, 0),
            "int sparseTexture(isampler2D sampler, vec2 P, inout ivec4 texel)");
}

}  // namespace
}  // namespace orv::glsl::builtins
