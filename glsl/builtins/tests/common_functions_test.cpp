/*
 * Runs the common-function generator on a fresh symbol level and checks the result from several
 * sides: how many declarations survive, their return types, their version and extension gates, and
 * the operator codes assigned afterwards. The fixture's Build fills the level once per test, with
 * or without double support, and the listing helpers turn it into a map keyed by signature text.
 * Double overloads are declared in both modes; what changes is their minimum version. Operator
 * codes need a second step, MapBuiltInOperators, which runs over the finished level.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "glsl/builtins/generators.h"
#include "glsl/builtins/operator_map.h"
#include "glsl/builtins/stage_composition.h"
#include "glsl/builtins/tests/table_listing.h"
#include "glsl/tree/pool.h"

namespace orv::glsl::builtins {
namespace {

using test_support::Functions;
using test_support::OverloadCounts;

// Extension mask expected on double overloads; kD13 below is the variant for the names that carry
// a second bit as well.
constexpr uint64_t kD = ExtBit(29);
constexpr uint64_t kD13 = ExtBit(29) | ExtBit(13);

class CommonFunctionsTest : public ::testing::Test {
 protected:
  // The flag is set before the generator runs because minimum versions are fixed at declaration.
  // The builder is a local, but its symbols stay in stack_ for the test to inspect.
  void Build(bool fp64) {
    if (fp64) support_.Set(29, true);
    stack_.PushLevel();
    BuiltInBuilder b(stack_, limits_, support_);
    BuildBuiltInCommonFunctions(b);
  }
  const TSymbolTableLevel& Level() { return *stack_.Level(0); }

  // The pool and its scope are declared before the stack, so they are destroyed after it, and pool
  // allocations have an active pool for the whole test.
  TPool pool_{false, 8192, 4};
  TPoolScope scope_{&pool_};
  TSymbolStack stack_;
  ImplementationLimits limits_;
  ExtensionSupport support_;
};

// Unique ids count declarations, including those whose signature is already present. Here 679 -
// 655 = 24 declarations repeat an earlier signature and add no entry.
TEST_F(CommonFunctionsTest, DeclaresSixHundredSeventyNineAndKeepsSixHundredFiftyFive) {
  Build(false);
  EXPECT_EQ(stack_.LastUniqueId(), 679);
  EXPECT_EQ(Functions(Level()).size(), 655u);
  EXPECT_EQ(test_support::VariableCount(Level()), 0);
}

TEST_F(CommonFunctionsTest, OverloadCountsPerName) {
  Build(true);
  // Four sizes each; size-1 duplicates of the scalar-operand forms dropped.
  const std::map<std::string, int> expected = {
      {"radians", 4}, {"degrees", 4}, {"rcp", 4}, {"inversesqrt", 4}, {"sin", 4}, {"cos", 4}, {"tan", 4},
      {"asin", 4}, {"acos", 4}, {"atan", 8}, {"sinh", 4}, {"cosh", 4}, {"tanh", 4}, {"asinh", 4},
      {"acosh", 4}, {"atanh", 4}, {"pow", 4}, {"exp", 4}, {"exp2", 4}, {"log", 4}, {"log2", 4},
      {"sqrt", 4}, {"abs", 12}, {"sign", 12}, {"floor", 8}, {"ceil", 8}, {"fract", 8}, {"mod", 14},
      {"modf", 8}, {"min", 28}, {"max", 28}, {"clamp", 28}, {"mix", 22}, {"step", 14}, {"smoothstep", 14},
      {"truncate", 4}, {"trunc", 8}, {"round", 8}, {"roundEven", 8}, {"isnan", 8}, {"isinf", 8},
      {"length", 8}, {"distance", 8}, {"dot", 8}, {"normalize", 8}, {"faceforward", 8}, {"reflect", 8},
      {"refract", 8}, {"noise1", 4}, {"noise2", 4}, {"noise3", 4}, {"noise4", 4}, {"frexp", 4},
      {"ldexp", 4}, {"fma", 4}, {"cross", 2}, {"matrixCompMult", 18}, {"transpose", 18},
      {"outerProduct", 18}, {"packDouble2x32", 1}, {"unpackDouble2x32", 1}, {"lessThan", 12},
      {"lessThanEqual", 12}, {"greaterThan", 12}, {"greaterThanEqual", 12}, {"equal", 15},
      {"notEqual", 15}, {"any", 3}, {"all", 3}, {"not", 3}, {"mul", 73}, {"log10", 13},
  };
  EXPECT_EQ(OverloadCounts(Level()), expected);
}

// The search is case-sensitive, so the capital D in "unpackDouble2x32" does not match; that
// function is caught through its "double" parameter. The return type is searched as well, for
// functions whose operands alone do not show a double.
bool MentionsDouble(const std::string& sig, const std::string& ret) {
  return sig.find("double") != std::string::npos || sig.find("dvec") != std::string::npos ||
         sig.find("dmat") != std::string::npos || ret.find("double") != std::string::npos ||
         ret.find("dvec") != std::string::npos || ret.find("dmat") != std::string::npos;
}

// The gating class of every entry, from the gating columns.
void CheckGating(const std::map<std::string, test_support::Entry>& fns, bool fp64) {
  // Names whose double overloads carry both extension bits; the other double entries are expected
  // to have kD alone.
  const std::set<std::string> d13 = {"fract", "transpose", "lessThan", "lessThanEqual", "greaterThan",
                                     "greaterThanEqual", "equal", "notEqual"};
  // Without fp64 support the double entries remain on the level, but their minimum version rises
  // from 400 to 0xffff.
  const int32_t dVersion = fp64 ? 400 : 0xffff;
  for (const auto& [sig, e] : fns) {
    const std::string name = sig.substr(0, sig.find('('));
    SCOPED_TRACE(sig);
    // Entries without a double must be ungated: no extension bit and version 110.
    if (!MentionsDouble(sig, e.ret) && sig != "packDouble2x32(uvec2)") {
      EXPECT_EQ(e.mask, 0u);
      EXPECT_EQ(e.minVersion, 110);
      continue;
    }
    // These overloads need version 400 even without fp64. For "max" the second operand decides: in
    // "max(dvec2,dvec2)" the four characters after the comma are "dvec", so 400 is expected, while
    // "max(dvec2,double)" yields "doub" and falls back to dVersion.
    const bool d400 = name == "trunc" || sig.rfind("max(double,double)", 0) == 0 ||
                      (name == "max" && sig.find("(dvec") != std::string::npos &&
                       sig.substr(sig.find(',') + 1, 4) == "dvec");
    EXPECT_EQ(e.mask, d13.count(name) != 0 ? kD13 : kD);
    EXPECT_EQ(e.minVersion, d400 ? 400 : dVersion);
  }
}

// This mode is the one that tells the version exceptions apart, since with fp64 both branches of
// the check expect 400. The spot checks below pin individual signatures independently of the
// string matching in CheckGating.
TEST_F(CommonFunctionsTest, GatingOfEveryEntryWithoutFp64) {
  Build(false);
  const auto fns = Functions(Level());
  CheckGating(fns, false);
  EXPECT_EQ(fns.at("min(dvec2,dvec2)").minVersion, 0xffff);
  EXPECT_EQ(fns.at("min(dvec2,double)").minVersion, 0xffff);
  EXPECT_EQ(fns.at("max(dvec2,dvec2)").minVersion, 400);
  EXPECT_EQ(fns.at("max(dvec2,double)").minVersion, 0xffff);
  EXPECT_EQ(fns.at("max(double,double)").minVersion, 400);
  EXPECT_EQ(fns.at("trunc(dvec3)").minVersion, 400);
}

TEST_F(CommonFunctionsTest, GatingOfEveryEntryWithFp64) {
  Build(true);
  CheckGating(Functions(Level()), true);
}

TEST_F(CommonFunctionsTest, ShapesOfMatrixAndNonStandardFunctions) {
  Build(true);
  const auto fns = Functions(Level());
  // Matrix names read columns by rows. In "mul(mat3x2,mat4x3)" the 3 columns of the left meet the
  // 3 rows of the right, leaving 4 columns and 2 rows, mat4x2. A vector on the left acts as a row,
  // so vec3 times mat2x3 gives vec2.
  const std::map<std::string, std::string> cases = {
      {"mul(vec3,mat2x3)", "vec2"},
      {"mul(mat2x3,vec2)", "vec3"},
      {"mul(vec4,vec4)", "float"},
      {"mul(float,mat4x2)", "mat4x2"},
      {"mul(mat3x2,mat4x3)", "mat4x2"},
      {"mul(mat2x4,mat3x2)", "mat3x4"},
      {"outerProduct(vec2,vec4)", "mat4x2"},
      {"outerProduct(dvec3,dvec2)", "dmat2x3"},
      {"transpose(mat3x2)", "mat2x3"},
      {"transpose(dmat4x2)", "dmat2x4"},
      {"log10(mat3x4)", "mat3x4"},
      {"log10(vec3)", "vec3"},
      {"isnan(dvec3)", "bvec3"},
      {"length(dvec4)", "double"},
      {"noise3(vec2)", "vec3"},
      {"any(bvec4)", "bool"},
      {"mix(vec2,vec2,bvec2)", "vec2"},
      {"clamp(uvec3,uint,uint)", "uvec3"},
      {"frexp(dvec2,out ivec2)", "dvec2"},
      {"modf(vec4,out vec4)", "vec4"},
      {"unpackDouble2x32(double)", "uvec2"},
      {"refract(dvec3,dvec3,double)", "dvec3"},
      {"equal(bvec2,bvec2)", "bvec2"},
      {"lessThan(dvec4,dvec4)", "bvec4"},
  };
  ASSERT_NO_FATAL_FAILURE(test_support::ExpectReturnTypes(fns, cases));
  // Ordering comparisons have no bool form although "equal" does, and "abs" has no unsigned form.
  EXPECT_FALSE(fns.count("lessThan(bvec2,bvec2)"));
  EXPECT_FALSE(fns.count("abs(uvec2)"));
}

// One combination of flags 27 and 29 with the codes it should produce; 0 means the function stays
// unmapped. ldexp and unpackDouble2x32 are expected one above the stored frexp and pack codes.
struct CodeCase {
  bool byte27, byte29;
  int32_t frexp, fma, pack;
};

TEST_F(CommonFunctionsTest, OperatorCodesFollowTheNameTable) {
  Build(true);
  // Codes from the table's Code column, independent of the map's groups.
  const std::map<std::string, int32_t> codes = {
      {"radians", 65}, {"degrees", 66}, {"rcp", 79}, {"inversesqrt", 87}, {"sin", 67}, {"cos", 68},
      {"tan", 69}, {"asin", 70}, {"acos", 71}, {"atan", 72}, {"sinh", 73}, {"cosh", 74}, {"tanh", 75},
      {"asinh", 76}, {"acosh", 77}, {"atanh", 78}, {"pow", 80}, {"exp", 81}, {"exp2", 83}, {"log", 82},
      {"log2", 84}, {"sqrt", 86}, {"abs", 88}, {"sign", 89}, {"floor", 90}, {"ceil", 91}, {"fract", 92},
      {"mod", 93}, {"modf", 94}, {"min", 95}, {"max", 96}, {"clamp", 100}, {"mix", 101}, {"step", 102},
      {"smoothstep", 103}, {"truncate", 104}, {"trunc", 104}, {"round", 105}, {"roundEven", 105},
      {"isnan", 106}, {"isinf", 107}, {"length", 108}, {"distance", 109}, {"dot", 110},
      {"normalize", 112}, {"faceforward", 113}, {"reflect", 114}, {"refract", 115}, {"noise1", 348},
      {"noise2", 349}, {"noise3", 350}, {"noise4", 351}, {"cross", 111}, {"matrixCompMult", 37},
      {"transpose", 125}, {"outerProduct", 124}, {"lessThan", 48}, {"lessThanEqual", 50},
      {"greaterThan", 49}, {"greaterThanEqual", 51}, {"equal", 46}, {"notEqual", 47}, {"any", 130},
      {"all", 131}, {"not", 9}, {"mul", 64}, {"log10", 85},
  };
  // frexp and ldexp depend on flag 27 and the pack pair on flag 29, while fma gets 399 as soon as
  // either is set.
  const CodeCase cases[] = {
      {false, false, 0, 0, 0}, {true, false, 400, 399, 0}, {false, true, 0, 399, 128}, {true, true, 400, 399, 128}};
  // The same level is mapped four times, with a local support object supplying the flags, so the
  // declarations stay as Build left them.
  for (const CodeCase& c : cases) {
    ExtensionSupport support;
    support.Set(27, c.byte27);
    support.Set(29, c.byte29);
    // Reset and re-map: codes only ever get set, so clear them first.
    for (const auto& [key, symbol] : Level().Symbols())
      if (symbol->IsFunction()) static_cast<TFunction*>(symbol)->SetOperator(0);
    MapBuiltInOperators(kStageVertex, stack_, support);
    SCOPED_TRACE(std::to_string(c.byte27) + std::to_string(c.byte29));
    for (const auto& [sig, e] : Functions(Level())) {
      const std::string name = sig.substr(0, sig.find('('));
      // Names in the table must get their code under all four flag settings; the branches below
      // handle the flag-dependent names.
      if (auto it = codes.find(name); it != codes.end()) {
        EXPECT_EQ(e.op, it->second) << sig;
      } else if (name == "frexp" || name == "ldexp") {
        EXPECT_EQ(e.op, c.frexp == 0 ? 0 : (name == "frexp" ? 400 : 401)) << sig;
      } else if (name == "fma") {
        EXPECT_EQ(e.op, c.fma) << sig;
      } else {
        // What reaches this branch is the pack and unpack pair, the last names not covered above.
        EXPECT_EQ(e.op, c.pack == 0 ? 0 : (name == "packDouble2x32" ? 128 : 129)) << sig;
      }
    }
  }
}

// max(double,double) arises twice, from the matching-operand form and from the scalar-operand form
// at size 1. The first has version 400 and the second would have 0xffff without fp64, so a
// resolved version of 400 shows that the first was kept.
TEST_F(CommonFunctionsTest, SizeOneMaxOverDoublesResolvesToTheFirstDeclaration) {
  Build(false);
  // Stands for a call site: the name and parameter types are what the lookup needs, and the void
  // return type is a placeholder.
  TFunction call("max", TType(kTypeVoid, kQualTemporary));
  call.AppendParam({nullptr, PoolMake<TType>(kTypeDouble, kQualIn)});
  call.AppendParam({nullptr, PoolMake<TType>(kTypeDouble, kQualIn)});
  bool builtIn = false;
  int state = -1;
  TFunction* f = stack_.ResolveCall(call, 400, 0, &builtIn, &state, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->MinVersion(), 400);
  EXPECT_EQ(f->ExtensionMask(), kD);
  // Core float and int overloads resolve at version 110.
  TFunction sinh("sinh", TType(kTypeVoid, kQualTemporary));
  sinh.AppendParam({nullptr, PoolMake<TType>(kTypeFloat, kQualIn)});
  EXPECT_NE(stack_.ResolveCall(sinh, 110, 0, &builtIn, &state, nullptr), nullptr);
  EXPECT_TRUE(builtIn);
}

}  // namespace
}  // namespace orv::glsl::builtins
