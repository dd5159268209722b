// Each generator run alone on a fresh level: declarations per name, return
// types and gating, against the tables of the built-in families.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "glsl/builtins/generators.h"
#include "glsl/builtins/tests/table_listing.h"
#include "glsl/tree/pool.h"

namespace orv::glsl::builtins {
namespace {

using test_support::Functions;
using test_support::OverloadCounts;

class GeneratorTest : public ::testing::Test {
 protected:
  // Returns a reference into stack_, so the listing remains usable after the builder is gone.
  // Tests that compare several generators create their own stacks, keeping one generator's entries
  // out of another's counts.
  const TSymbolTableLevel& Run(const std::function<void(BuiltInBuilder&)>& generator) {
    stack_.PushLevel();
    BuiltInBuilder b(stack_, limits_, support_);
    generator(b);
    return *stack_.Level(0);
  }
  // Declared ahead of the stack so that the pool outlives the symbols during destruction, and
  // activated by the scope before anything is allocated.
  TPool pool_{false, 8192, 4};
  TPoolScope scope_{&pool_};
  TSymbolStack stack_;
  ImplementationLimits limits_;
  ExtensionSupport support_;
};

// Every entry of the level has this gate.
void ExpectGate(const TSymbolTableLevel& level, uint64_t mask, int32_t minVersion) {
  // Goes through functions alone, so variables need separate gate checks. The operator code is
  // expected to be 0 because a generator merely declares; codes are assigned by a later mapping
  // step.
  for (const auto& [sig, e] : Functions(level)) {
    EXPECT_EQ(e.mask, mask) << sig;
    EXPECT_EQ(e.minVersion, minVersion) << sig;
    EXPECT_EQ(e.op, 0) << sig;
  }
}

TEST_F(GeneratorTest, Version400Functions) {
  const TSymbolTableLevel& level = Run(BuildBuiltInGLSL400Functions);
  // The overload counts below also add up to 157, so no declaration of this generator repeats a
  // signature.
  EXPECT_EQ(stack_.LastUniqueId(), 157);
  const std::map<std::string, int> expected = {
      {"fma", 4}, {"frexp", 4}, {"ldexp", 4}, {"bitfieldExtract", 8}, {"bitfieldInsert", 8},
      {"bitfieldReverse", 8}, {"bitCount", 8}, {"findLSB", 8}, {"findMSB", 8}, {"packUnorm2x16", 1},
      {"packUnorm4x8", 1}, {"packSnorm4x8", 1}, {"unpackUnorm2x16", 1}, {"unpackUnorm4x8", 1},
      {"unpackSnorm4x8", 1}, {"uaddCarry", 4}, {"usubBorrow", 4}, {"umulExtended", 4}, {"imulExtended", 4},
      {"textureGather", 23}, {"textureGatherOffset", 15}, {"textureGatherOffsets", 21},
      {"floatBitsToInt", 4}, {"floatBitsToUint", 4}, {"intBitsToFloat", 4}, {"uintBitsToFloat", 4},
  };
  EXPECT_EQ(OverloadCounts(level), expected);
  const auto fns = Functions(level);
  for (const auto& [sig, e] : fns) {
    // The four bit-cast names are the exception within this generator: they carry their own
    // extension bit and need version 110, where the rest need 400.
    const bool bitCast = sig.find("BitsTo") != std::string::npos;
    EXPECT_EQ(e.mask, bitCast ? ExtBit(32) : ExtBit(27)) << sig;
    EXPECT_EQ(e.minVersion, bitCast ? 110 : 400) << sig;
  }
  // Covers result types that differ from the operand: findMSB on an unsigned vector returns a
  // signed one, and an unsigned gather sampler returns an unsigned vector. The rectangle sampler
  // appears both with and without the component selector.
  const std::map<std::string, std::string> shapes = {
      {"findMSB(uvec4)", "ivec4"},
      {"bitfieldInsert(uvec2,uvec2,int,int)", "uvec2"},
      {"frexp(vec3,out ivec3)", "vec3"},
      {"packUnorm2x16(vec2)", "uint"},
      {"unpackSnorm4x8(uint)", "vec4"},
      {"usubBorrow(uvec4,uvec4,out uvec4)", "uvec4"},
      {"imulExtended(int,int,out int,out int)", "void"},
      {"textureGather(usampler2DRect,vec2)", "uvec4"},
      {"textureGather(usampler2DRect,vec2,int)", "uvec4"},
      {"textureGather(samplerCubeArrayShadow,vec4,float)", "vec4"},
      {"textureGather(isamplerCubeArray,vec4,int)", "ivec4"},
      {"textureGatherOffset(sampler2DArrayShadow,vec3,float,ivec2)", "vec4"},
      {"textureGatherOffset(isampler2DArray,vec3,ivec2,int)", "ivec4"},
      {"textureGatherOffsets(usampler2D,vec2,ivec2[4],int)", "uvec4"},
      {"intBitsToFloat(ivec2)", "vec2"},
  };
  ASSERT_NO_FATAL_FAILURE(test_support::ExpectReturnTypes(fns, shapes));
  // The forms without a selector come from the gather family, not from here.
  EXPECT_FALSE(fns.count("textureGather(usampler2D,vec2)"));
  // A missing form is as much a requirement as a present one here: declaring it in this generator
  // too would duplicate what the gather family supplies.
  EXPECT_FALSE(fns.count("textureGatherOffset(sampler2D,vec2,ivec2)"));
  // "offsets" is an array of four with no dimension count.
  for (const TFunction* f : test_support::Overloads(level, "textureGatherOffsets")) {
    // A float at position 2 is the reference value of a shadow form and pushes "offsets" to
    // position 3; otherwise "offsets" sits at position 2.
    const TType& offsets = *f->ParamAt(f->ParamAt(2).type->GetBasicType() == kTypeFloat ? 3 : 2).type;
    EXPECT_TRUE(offsets.IsArray());
    EXPECT_EQ(offsets.ArraySize(0), 4);
    EXPECT_EQ(offsets.ArrayDims(), 0);
  }
}

TEST_F(GeneratorTest, StageSpecificVersion400Entries) {
  // Must precede Run, because the generator reads the limit to size gl_SampleMaskIn; the value 1
  // leads to the "int[1]" expected below.
  limits_.sampleMaskWords = 1;
  // Four small generators share one level, which works since their names do not collide and they
  // are expected to have the same gate.
  const TSymbolTableLevel& level = Run([](BuiltInBuilder& b) {
    BuildBuiltInInterpolationFunctions(b);
    BuildBuiltInStreamFunctions(b);
    BuildBuiltInInvocationIdVariable(b);
    BuildBuiltInSampleMaskInVariable(b);
  });
  // The listing holds functions, so the two variables declared by the same run do not appear and
  // are looked up by name below.
  EXPECT_EQ(OverloadCounts(level), (std::map<std::string, int>{{"interpolateAtCentroid", 4},
                                                                 {"interpolateAtSample", 4},
                                                                 {"interpolateAtOffset", 4},
                                                                 {"EmitStreamVertex", 1},
                                                                 {"EndStreamPrimitive", 1}}));
  ExpectGate(level, ExtBit(27), 400);
  TVariable* invocation = test_support::FindVar(level, "gl_InvocationID");
  ASSERT_NE(invocation, nullptr);
  // Differs from the qualifier that tessellation control gives its variable of the same name,
  // which is 78.
  EXPECT_EQ(invocation->Type().GetQualifier(), 50);
  EXPECT_FALSE(invocation->Type().IsArray());
  TVariable* mask = test_support::FindVar(level, "gl_SampleMaskIn");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(test_support::GlslTypeName(mask->Type()), "int[1]");
  EXPECT_EQ(mask->Type().GetQualifier(), 36);
  // One recorded dimension, in contrast to the gather "offsets" parameter, which has a size but a
  // dimension count of 0.
  EXPECT_EQ(mask->Type().ArrayDims(), 1);
  // Checked by hand because ExpectGate above does not visit variables.
  EXPECT_EQ(mask->ExtensionMask(), ExtBit(27));
  EXPECT_EQ(mask->MinVersion(), 400);
}

// One generator with the overloads it should declare and the single gate that all of them must
// share. A generator with mixed gates cannot be described by this struct.
struct FamilyCase {
  const char* label;
  void (*run)(BuiltInBuilder&);
  std::map<std::string, int> counts;
  // Zero means that no extension bit is expected, as for the half conversions, which are still
  // held back by a minimum version of 0xffff.
  uint64_t mask;
  int32_t minVersion;
};

TEST_F(GeneratorTest, NonStandardFamilies) {
  const FamilyCase cases[] = {
      {"half conversion", BuildBuiltInHalfConversionFunctions, {{"f32tof16", 4}, {"f16tof32", 4}}, 0, 0xffff},
      {"bit operations",
       BuildBuiltInBitOpFunctions,
       {{"countbits", 4}, {"firstbit_lo", 4}, {"firstbit_hi", 4}, {"firstbit_shi", 4}, {"ubfe", 4}, {"ibfe", 4},
        {"bfi", 4}, {"bfrev", 4}, {"swapc", 4}},
       ExtBit(13),
       0xffff},
      {"carry", BuildBuiltInCarryFunctions, {{"uaddc", 4}, {"usubb", 4}}, ExtBit(13), 110},
      {"media",
       BuildBuiltInMediaFunctions,
       {{"bitAlignInt", 1}, {"byteAlignInt", 1}, {"floatToUint4", 1}, {"lerpUint", 1}, {"sad", 1}, {"sadHi", 1},
        {"sad4", 1}, {"uByte0Flt", 1}, {"uByte1Flt", 1}, {"uByte2Flt", 1}, {"uByte3Flt", 1}},
       ExtBit(14),
       0xffff},
      {"atomic counters",
       BuildBuiltInAtomicCounterFunctions,
       {{"atomicCounterIncrement", 1}, {"atomicCounterDecrement", 1}, {"atomicCounter", 1}},
       ExtBit(30),
       0xffff},
      {"compute barrier", BuildBuiltInComputeBarrierFunction, {{"barrier", 1}}, ExtBit(41), 110},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new stack per case makes the counts exact: the map comparison fails on extra names as well
    // as on missing ones.
    TSymbolStack stack;
    stack.PushLevel();
    BuiltInBuilder b(stack, limits_, support_);
    c.run(b);
    EXPECT_EQ(OverloadCounts(*stack.Level(0)), c.counts);
    ExpectGate(*stack.Level(0), c.mask, c.minVersion);
  }
}

TEST_F(GeneratorTest, NonStandardSignatures) {
  // Five families go onto one level so that a single signature map can serve both the shape checks
  // and the operand-type scan below.
  const TSymbolTableLevel& level = Run([](BuiltInBuilder& b) {
    BuildBuiltInHalfConversionFunctions(b);
    BuildBuiltInBitOpFunctions(b);
    BuildBuiltInCarryFunctions(b);
    BuildBuiltInMediaFunctions(b);
    BuildBuiltInAtomicCounterFunctions(b);
  });
  const auto fns = Functions(level);
  // The signatures show where operands are signed despite the name: "ubfe" and "countbits" work on
  // signed vectors, and "floatToUint4" returns an int.
  const std::map<std::string, std::string> shapes = {
      {"countbits(ivec3)", "ivec3"},
      {"ubfe(ivec2,ivec2,ivec2)", "ivec2"},
      {"bfi(int,int,int,int)", "int"},
      {"swapc(out ivec4,out ivec4,ivec4,ivec4,ivec4)", "void"},
      {"f32tof16(vec4)", "ivec4"},
      {"f16tof32(ivec2)", "vec2"},
      {"uaddc(uvec3,uvec3,out uvec3)", "uvec3"},
      {"sad4(ivec4,ivec4,int)", "int"},
      {"sad(ivec4,ivec4,ivec4)", "ivec4"},
      {"floatToUint4(vec4)", "int"},
      {"uByte2Flt(int)", "float"},
      {"atomicCounter(uniform atomic_uint)", "uint"},
  };
  ASSERT_NO_FATAL_FAILURE(test_support::ExpectReturnTypes(fns, shapes));
  // Only the carry family takes unsigned operands.
  for (const auto& [sig, e] : fns) {
    // Both sides are compared as booleans, so the test fails if a carry function lacks unsigned
    // operands and also if another family has them. The open parenthesis in "(uint" keeps
    // "atomic_uint" from matching.
    const bool carry = sig.rfind("uaddc", 0) == 0 || sig.rfind("usubb", 0) == 0;
    EXPECT_EQ(sig.find("uvec") != std::string::npos || sig.find("(uint") != std::string::npos, carry) << sig;
  }
}

TEST_F(GeneratorTest, PackingAndThreeOperandFamiliesReadTheirFlags) {
  // Expected totals are additive: 2 functions without flags, 2 more with flag 38 and 36 more with
  // flag 43, hence 40 with both.
  struct Case {
    bool flag38, flag43;
    int total;
  };
  for (const Case& c : {Case{false, false, 2}, Case{true, false, 4}, Case{false, true, 38}, Case{true, true, 40}}) {
    ExtensionSupport support;
    // Flags are set before the builder runs because these families decide at declaration time:
    // with a flag clear, the functions are absent from the level, not merely gated.
    support.Set(38, c.flag38);
    support.Set(43, c.flag43);
    TSymbolStack stack;
    stack.PushLevel();
    BuiltInBuilder b(stack, limits_, support);
    BuildBuiltInSnormPackingFunctions(b);
    BuildBuiltInMinMaxMid3Functions(b);
    const auto fns = Functions(*stack.Level(0));
    EXPECT_EQ(static_cast<int>(fns.size()), c.total);
    EXPECT_TRUE(fns.count("unpackSnorm2x16(uint)"));
    EXPECT_EQ(fns.count("packHalf2x16(vec2)") != 0, c.flag38);
    EXPECT_EQ(fns.count("mid3(uvec2,uvec2,uvec2)") != 0, c.flag43);
    for (const auto& [sig, e] : fns) {
      // The text "3(" picks out names ending in 3, such as "mid3(", while packing names end in
      // "2x16(" and fall to the other mask.
      EXPECT_EQ(e.mask, sig.find("3(") != std::string::npos ? ExtBit(43) : ExtBit(38)) << sig;
      EXPECT_EQ(e.minVersion, 110) << sig;
    }
    if (c.flag43) {
      EXPECT_EQ(fns.at("mid3(uvec2,uvec2,uvec2)").ret, "uvec2");
    }
  }
}

// Vertex has ftransform plus 39 lookups, 40; geometry has two emit functions plus 39, 41. Fragment
// adds 24 derivatives, 26 lookups, textureCK, the multisample texture2D and 27 queries, 79.
// Tessellation control keeps its barrier and evaluation has nothing of its own.
TEST_F(GeneratorTest, StageGeneratorsOwnEntries) {
  // Every family flag clear: only the stage's own declarations remain.
  const struct {
    void (*run)(BuiltInBuilder&);
    size_t count;
  } cases[] = {{BuildVertexStageBuiltIns, 40},
               {BuildGeometryStageBuiltIns, 41},
               {BuildTessControlStageBuiltIns, 1},
               {BuildTessEvaluationStageBuiltIns, 0},
               {BuildFragmentStageBuiltIns, 79}};
  for (const auto& c : cases) {
    TSymbolStack stack;
    stack.PushLevel();
    BuiltInBuilder b(stack, limits_, support_);
    c.run(b);
    EXPECT_EQ(Functions(*stack.Level(0)).size(), c.count);
    // Equality with the listing size shows that no signature was declared twice, since a repeated
    // one would advance the id without adding an entry.
    EXPECT_EQ(static_cast<size_t>(stack.LastUniqueId()), c.count);
  }
}

// Puts both stages side by side to pin the difference in the legacy table: names ending in "Lod"
// are present for vertex and absent for fragment, while the bias forms exist in both.
TEST_F(GeneratorTest, VertexAndFragmentLegacyLookups) {
  TSymbolStack vertex, fragment;
  vertex.PushLevel();
  fragment.PushLevel();
  BuiltInBuilder bv(vertex, limits_, support_), bf(fragment, limits_, support_);
  BuildVertexStageBuiltIns(bv);
  BuildFragmentStageBuiltIns(bf);
  // "texture1DProj" has 4 because it accepts coordinates of size 2 and 4, each with and without a
  // bias; its "Lod" counterpart always takes the lod and so has 2.
  const std::map<std::string, int> legacyVertex = {
      {"ftransform", 1}, {"texture1D", 2}, {"texture1DProj", 4}, {"texture1DLod", 1}, {"texture1DProjLod", 2},
      {"texture2D", 2}, {"texture2DProj", 4}, {"texture2DLod", 1}, {"texture2DProjLod", 2}, {"texture3D", 2},
      {"texture3DProj", 2}, {"texture3DLod", 1}, {"texture3DProjLod", 1}, {"textureCube", 2},
      {"textureCubeLod", 1}, {"shadow1D", 2}, {"shadow1DProj", 2}, {"shadow1DLod", 1}, {"shadow1DProjLod", 1},
      {"shadow2D", 2}, {"shadow2DProj", 2}, {"shadow2DLod", 1}, {"shadow2DProjLod", 1},
  };
  EXPECT_EQ(OverloadCounts(*vertex.Level(0)), legacyVertex);
  // "texture2D" has 3 here against 2 for vertex, the extra one being the multisample form with an
  // integer index.
  const std::map<std::string, int> ownFragment = {
      {"dFdx", 4}, {"dFdx_Fine", 4}, {"dFdy", 4}, {"dFdy_Fine", 4}, {"fwidth", 4}, {"fwidth_Fine", 4},
      {"texture1D", 2}, {"texture1DProj", 4}, {"texture2D", 3}, {"texture2DProj", 4}, {"texture3D", 2},
      {"texture3DProj", 2}, {"textureCube", 2}, {"shadow1D", 2}, {"shadow1DProj", 2}, {"shadow2D", 2},
      {"shadow2DProj", 2}, {"textureCK", 1}, {"textureQueryLod", 27},
  };
  EXPECT_EQ(OverloadCounts(*fragment.Level(0)), ownFragment);
  const auto v = Functions(*vertex.Level(0));
  const auto f = Functions(*fragment.Level(0));
  // The bias and lod forms have identical parameter types, so the function name is all that
  // separates them in the signature map.
  EXPECT_TRUE(v.count("texture2D(sampler2D,vec2,float)"));
  EXPECT_TRUE(v.count("texture2DLod(sampler2D,vec2,float)"));
  EXPECT_EQ(v.at("ftransform()").ret, "vec4");
  EXPECT_TRUE(f.count("texture2D(msSampler2D,vec2,int)"));
  EXPECT_EQ(f.at("textureQueryLod(isampler2D,vec2)").ret, "vec2");
  EXPECT_EQ(f.at("textureQueryLod(isampler2D,vec2)").minVersion, 400);
  // A mask of 0 together with version 400 confirms that the query functions depend on the version
  // and on no extension.
  EXPECT_EQ(f.at("textureQueryLod(isampler2D,vec2)").mask, 0u);
  EXPECT_EQ(f.at("dFdy_Fine(vec3)").ret, "vec3");
  const TFunction* query = nullptr;
  for (const TFunction* fn : test_support::Overloads(*fragment.Level(0), "textureQueryLod"))
    if (fn->ParamAt(0).type->GetBasicType() == 38) query = fn;
  // The search above picks the overload whose sampler has basic type 38, the unsigned form in the
  // row with a two-component "P". Parameter names are not part of the signature text, so they have
  // to be checked on the function itself.
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->ParamAt(0).name->View(), "usampler");
  EXPECT_EQ(query->ParamAt(1).name->View(), "P");
  // Legacy rows and derivatives are ungated.
  for (const auto& [sig, e] : f)
    if (sig.rfind("textureQueryLod", 0) != 0) {
      // Query functions are skipped because they need version 400; what is left includes textureCK
      // and the multisample texture2D, which must be ungated too.
      EXPECT_EQ(e.mask, 0u) << sig;
      EXPECT_EQ(e.minVersion, 110) << sig;
    }
}

}  // namespace
}  // namespace orv::glsl::builtins
