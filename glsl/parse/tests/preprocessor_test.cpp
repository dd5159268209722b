#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "glsl/parse/extensions.h"
#include "glsl/parse/tests/scan_harness.h"

namespace orv::glsl::test_support {
namespace {

struct PpCase {
  const char* name;
  std::string source;
  std::string tokens;
  std::string log;
};

class Preprocess : public ::testing::TestWithParam<PpCase> {};

// Each row gets its own harness, so macros, line numbers and extension states can't leak from one
// case into the next.
TEST_P(Preprocess, Matches) {
  const PpCase& c = GetParam();
  ScanHarness h;
  EXPECT_EQ(h.Scan(c.source), c.tokens);
  EXPECT_EQ(h.Log(), c.log);
}

std::string NestedIfs(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "#if 1\n";
  s += "x\n";
  for (int i = 0; i < depth; ++i) s += "#endif\n";
  return s;
}

const PpCase kDirectives[] = {
    {"NestedIf64", NestedIfs(64), "IDENTIFIER:x@0:65", ""},
    {"NestedIf65WithElse", "#if 1\n" + NestedIfs(64) + "#else\n#else\n#endif\ny",
     "INTCONSTANT:1@0:65 IDENTIFIER:x@0:66 IDENTIFIER:y@0:134",
     "ERROR: 0:65: error(#72) Syntax error max #if nesting depth exceeded\n"
     "ERROR: 0:132: error(#70) Syntax error invalid #else nest #else after #else\n"},
    {"IfdefElifChain", "#ifdef NOPE\na\n#elif 0\nb\n#elif 1\nc\n#else\nd\n#endif\n", "IDENTIFIER:c@0:6", ""},
    {"NestedIf65", NestedIfs(65), "INTCONSTANT:1@0:65 IDENTIFIER:x@0:66",
     "ERROR: 0:65: error(#72) Syntax error max #if nesting depth exceeded\n"},
    {"Include", "#include \"a.h\"\nx", "IDENTIFIER:x@0:2", "ERROR: 0:1: error(#110) Invalid Directive include\n"},
    {"Version300", "#version 300\nx", "IDENTIFIER:x@0:2", "ERROR: 0:1: error(#106) Version number not supported by GL2\n"},
    {"Version140Profile", "#version 140 core\n", "", "ERROR: 0:1: error(#308) Profile is invalid before glsl1.5.\n"},
    {"DirectiveBeforeVersion", "#define X\n#version 150\n", "",
     "ERROR: 0:2: error(#105) #version must occur before any other statement in the program\n"},
    {"RequireUnknownExtension", "#extension GL_foo : require\n", "",
     "ERROR: 0:1: error(#61) Required extension isn't found, extension 'GL_foo' is not supported\n"},
    {"EnableUnknownExtension", "#extension foo : enable\nx", "IDENTIFIER:x@0:2",
     "WARNING: 0:1: warning(#62) enable/warn/disable extension isn't found, extension 'foo' is not supported\n"},
    {"AllRequire", "#extension all : require\n", "",
     "ERROR: 0:1: error(#128) Extension 'all' cannot have 'require' or 'enable' behavior\n"},
    {"BadBehavior", "#extension all : sometimes\n", "", "ERROR: 0:1: error(#127) Behavior 'sometimes' is not supported\n"},
    {"IfDefinedFalse", "#if defined(A) && A > 2\nx\n#else\ny\n#endif\n", "IDENTIFIER:y@0:4", ""},
    {"IfBadOperandTaken", "#if * 2\nx\n#endif\n", "IDENTIFIER:x@0:2",
     "ERROR: 0:1: error(#71) Syntax error incorrect preprocessor directive\n"
     "WARNING: 0:1: warning(#64) Unexpected tokens following the preprocessor directive - expected a newline(#if )\n"},
    // The predefined names count as defined: the three always, the profile
    // and precision names when their value is 1.
    {"IfdefPredefinedIsDefined", "#ifdef __LINE__\nx\n#endif\n__LINE__", "IDENTIFIER:x@0:2 INTCONSTANT:4@0:4", ""},
    {"DefinedPredefinedNames",
     "#version 130\n#if !defined __VERSION__ || !defined(__FILE__) || !defined __LINE__\nbad\n#endif\n"
     "#ifndef __FILE__\nbad\n#endif\n#if defined GL_FRAGMENT_PRECISION_HIGH\nhigh\n#endif\n"
     "#if defined GL_core_profile || defined GL_compatibility_profile\nbad\n#endif\n",
     "IDENTIFIER:high@0:9", ""},
    {"DefinedCoreProfile",
     "#version 150\n#ifdef GL_core_profile\ncore\n#endif\n#ifdef GL_compatibility_profile\nbad\n#endif\n",
     "IDENTIFIER:core@0:3", ""},
    {"DefinedCompatibilityProfile",
     "#version 150 compatibility\n#if defined(GL_compatibility_profile) && !defined(GL_core_profile)\ncompat\n#endif\n",
     "IDENTIFIER:compat@0:3", ""},
    {"PrecisionHighUndefinedBefore130", "#version 120\n#ifdef GL_FRAGMENT_PRECISION_HIGH\nbad\n#endif\n", "", ""},
    {"ElifAfterTakenBranchNotEvaluated", "#if 1\na\n#elif 1/0\nb\n#else\nc\n#endif\nd", "IDENTIFIER:a@0:2 IDENTIFIER:d@0:8", ""},
    {"ElifTaken", "#if 0\na\n#elif 2 > 1\nb\n#endif\n", "IDENTIFIER:b@0:4", ""},
    {"DivisionByZero", "#if 1 / 0\nx\n#endif\n#if 5 % 0\ny\n#endif\n", "IDENTIFIER:x@0:2 IDENTIFIER:y@0:5",
     "ERROR: 0:1: error(#71) Syntax error incorrect preprocessor directive\n"
     "ERROR: 0:4: error(#71) Syntax error incorrect preprocessor directive\n"},
    {"Arithmetic", "#if (1 << 33) == 2 && -2147483647 - 1 < 0 && (7 >> 1) == 3 && ~0 == -1 && !0\nok\n#endif\n", "IDENTIFIER:ok@0:2", ""},
    {"StrayEndif", "#endif\n#endif\n#else\nx\n#endif\ny", "IDENTIFIER:y@0:6",
     "ERROR: 0:1: error(#80) Syntax error #endif mismatch\nERROR: 0:2: error(#80) Syntax error #endif mismatch\n"
     "ERROR: 0:3: error(#78) Syntax error #else mismatch\n"},
    {"SecondElse", "#if 1\n#else\n#else\n#endif\nx", "IDENTIFIER:x@0:5",
     "ERROR: 0:3: error(#70) Syntax error invalid #else nest #else after #else\n"},
    {"MissingEndif", "#if 1\nx", "IDENTIFIER:x@0:2", "ERROR: 0:2: error(#92) Syntax error #endif missing!! Compilation stopped\n"},
    {"HashMidLine", "a # b\nc", "IDENTIFIER:a@0:1",
     "ERROR: 0:1: error(#91) Syntax error # isn't in the begin of a new line preprocessor command must not be preceded by any other statement in that line\n"},
    {"Line", "#line 10\na\n#line 5 3\nb", "IDENTIFIER:a@0:10 IDENTIFIER:b@3:5", ""},
    {"LineEmpty", "#line\n", "", "ERROR: 0:1: error(#74) Syntax error unexpected tokens following #line\n"},
    {"Error", "#error stop  here\nx", "IDENTIFIER:x@0:2", "ERROR: 0:1: error(#102) #error  stop  here\n"},
    {"PragmaOptimizeAlone", "#pragma optimize\n", "", "ERROR: 0:2: error(#114) Optimize pragma syntax is incorrect\n"},
    {"PragmaEmpty", "#pragma\n", "", "ERROR: 0:1: error(#75) Syntax error unexpected tokens following #pragma\n"},
    {"PredefinedNames", "#version 150 compatibility\n__VERSION__ __FILE__ GL_compatibility_profile GL_core_profile GL_FRAGMENT_PRECISION_HIGH",
     "INTCONSTANT:150@0:2 INTCONSTANT:0@0:2 INTCONSTANT:1@0:2 INTCONSTANT:0@0:2 INTCONSTANT:1@0:2", ""},
    {"SkippedGroupsNestDeep", "#if 0\n" + NestedIfs(200) + "#else\n#else\n#endif\n#endif\n#endif\nz", "IDENTIFIER:z@0:408",
     "ERROR: 0:406: error(#80) Syntax error #endif mismatch\nERROR: 0:407: error(#80) Syntax error #endif mismatch\n"},
    {"LineCommentContinuesFrom420", "#version 420\n// a \\\nb\nc", "IDENTIFIER:c@0:4",
     "WARNING: 0:2: warning(#400) Single-line comment contains line-continuation character. \n"},
    {"LineCommentEndsBelow420", "// a \\\nb", "IDENTIFIER:b@0:2", ""},
};

// The name field becomes the test's suffix, and GoogleTest accepts only letters, digits and
// underscores there and wants names unique within the suite.
INSTANTIATE_TEST_SUITE_P(Directives, Preprocess, ::testing::ValuesIn(kDirectives),
                         [](const ::testing::TestParamInfo<PpCase>& i) { return std::string(i.param.name); });

const PpCase kMacros[] = {
    {"ObjectLike", "#define N 3\nN + N", "INTCONSTANT:3@0:2 PLUS@0:2 INTCONSTANT:3@0:2", ""},
    {"FunctionLikeWithoutCall", "#define F(x) x\nF;", "IDENTIFIER:F@0:2 SEMICOLON@0:2", ""},
    {"FunctionLike", "#define ADD(a, b) ((a) + (b))\nADD(1, x * 2)",
     "LEFT_PAREN@0:2 LEFT_PAREN@0:2 INTCONSTANT:1@0:2 RIGHT_PAREN@0:2 PLUS@0:2 LEFT_PAREN@0:2 "
     "IDENTIFIER:x@0:2 STAR@0:2 INTCONSTANT:2@0:2 RIGHT_PAREN@0:2 RIGHT_PAREN@0:2",
     ""},
    {"SpaceMakesObjectLike", "#define F (x)\nF", "LEFT_PAREN@0:2 IDENTIFIER:x@0:2 RIGHT_PAREN@0:2", ""},
    {"PasteIdentifierNumber", "#define P(a) a ## 1\nP(v)", "IDENTIFIER:v1@0:2", ""},
    {"PasteInBody", "#define Q a ## 1\nQ", "IDENTIFIER:a1@0:2", ""},
    {"PasteNumbers", "#define R 1 ## 2\nR", "INTCONSTANT:12@0:2", ""},
    {"SameRedefinition", "#define X 1\n#define X 1\nX", "INTCONSTANT:1@0:3", ""},
    {"DifferentRedefinition", "#define X 1\n#define X 2\nX", "INTCONSTANT:2@0:3", "ERROR: 0:2: error(#101) Macro redefined X\n"},
    {"RedefinitionDifferentName", "#define X a\n#define X b\nX", "IDENTIFIER:b@0:3", "ERROR: 0:2: error(#101) Macro redefined X\n"},
    {"TooManyArgs", "#define Z() 1\nZ(2)", "INTCONSTANT:1@0:2", "ERROR: 0:2: error(#113) Too many args in Macro Z\n"},
    {"TooFewArgs", "#define O(a) a\nO()", "", "ERROR: 0:2: error(#112) Too few args in Macro O\n"},
    {"EofInArgs", "#define O(a) a\nO(1", "", "ERROR: 0:2: error(#111) EOF in Macro O\n"},
    {"SelfReference", "#define S S + 1\nS", "IDENTIFIER:S@0:2 PLUS@0:2 INTCONSTANT:1@0:2", ""},
    {"ArgumentPreExpansion", "#define ONE 1\n#define ID(x) x\nID(ONE)", "INTCONSTANT:1@0:3", ""},
    {"NestedCalls", "#define ID(x) x\nID(ID(ID(y)))", "IDENTIFIER:y@0:2", ""},
    {"Undef", "#define U 1\n#undef U\nU", "IDENTIFIER:U@0:3", ""},
    {"UndefBad", "#undef 3\n", "", "ERROR: 0:1: error(#69) Syntax error unexpected tokens following #undef\n"},
    {"DefineBadName", "#define 3\n", "", "ERROR: 0:1: error(#67) Syntax error no valid name following #define\n"},
    {"DefineBadParams", "#define F(a b) a\n", "", "ERROR: 0:1: error(#68) Syntax error invalid argument list following #define\n"},
    {"HexValueInIf", "#define FLAGS 0x10\n#if FLAGS == 16 && 010 == 8\nok\n#endif\n", "IDENTIFIER:ok@0:3", ""},
    {"LineMacro", "\n\n__LINE__", "INTCONSTANT:3@0:3", ""},
};

INSTANTIATE_TEST_SUITE_P(Macros, Preprocess, ::testing::ValuesIn(kMacros),
                         [](const ::testing::TestParamInfo<PpCase>& i) { return std::string(i.param.name); });

TEST(Version, MaximumVersionCapsAt150) {
  // The requested 420 is above this harness's maximum of 330, but the state falls back to 150
  // rather than to 330.
  ScanHarness h({.maxVersion = 330});
  h.Scan("#version 420\n");
  EXPECT_EQ(h.State().version, 150);
  EXPECT_EQ(h.Log(), "ERROR: 0:1: error(#106) Version number not supported by GL2\n");
}

TEST(Version, EsKeepsVersion100) {
  // An ES harness starts at version 100 and accepts only a matching #version here: 110 is refused
  // with the error and the state stays at 100.
  ScanHarness ok({.es = true});
  ok.Scan("#version 100\n");
  EXPECT_EQ(ok.State().version, 100);
  EXPECT_EQ(ok.Log(), "");
  ScanHarness bad({.es = true});
  bad.Scan("#version 110\n");
  EXPECT_EQ(bad.State().version, 100);
  EXPECT_EQ(bad.Log(), "ERROR: 0:1: error(#106) Version number not supported by GL2\n");
}

TEST(Version, CoreProfileAndUnknownProfile) {
  ScanHarness h;
  h.Scan("#version 150 core\n");
  EXPECT_EQ(h.State().version, 150);
  // The core profile is stored as 0, so this field alone can't tell an explicit core from a zero
  // default.
  EXPECT_EQ(h.State().profile, 0);
  ScanHarness bad;
  bad.Scan("#version 150 es\n");
  EXPECT_EQ(bad.Log(), "ERROR: 0:1: error(#307) Profile 'es' is not supported\n");
}

// Fixture for tests that need a fixed set of supported extensions, since the harness supports none
// by default.
class SupportedExtensions : public ::testing::Test {
 protected:
  // A chip that supports four extensions.
  static ScanOptions Chip(ScanOptions options = {}) {
    // The numbers are extension indexes, the same ones ExtensionBit takes. The tests below tie 11
    // to GL_ARB_draw_instanced, 24 to GL_ARB_tessellation_shader, 27 to GL_ARB_gpu_shader5 and 29
    // to GL_ARB_gpu_shader_fp64.
    for (int i : {11, 24, 27, 29}) options.supported[static_cast<size_t>(i)] = 1;
    return options;
  }
};

// With #version 330 the supported fp64 and tessellation extensions are on with warnings, though no
// #extension line names them. GL_ARB_gpu_shader5 is supported too but stays disabled. With
// #version 400 none of them is switched on.
TEST_F(SupportedExtensions, BelowVersion400SupportedOnesWarn) {
  ScanHarness h(Chip());
  h.Scan("#version 330\n");
  EXPECT_EQ(h.State().GetExtensionBehavior("GL_ARB_gpu_shader_fp64"), kBehaviorWarn);
  EXPECT_EQ(h.State().GetExtensionBehavior("GL_ARB_tessellation_shader"), kBehaviorWarn);
  EXPECT_EQ(h.State().GetExtensionBehavior("GL_ARB_gpu_shader5"), kBehaviorDisable);
  EXPECT_EQ(h.State().enabledExtensions, ExtensionBit(24) | ExtensionBit(29));
  ScanHarness v400(Chip());
  v400.Scan("#version 400\n");
  EXPECT_EQ(v400.State().GetExtensionBehavior("GL_ARB_gpu_shader_fp64"), kBehaviorDisable);
  EXPECT_EQ(v400.State().enabledExtensions, 0u);
}

// The scans share one harness, so each #extension line works on the states the one before it left,
// and the order of the steps matters.
TEST_F(SupportedExtensions, PrefixAndAll) {
  ScanHarness h(Chip());
  // The name is accepted without its GL_ prefix and reaches the same extension as the full
  // spelling in the next scan.
  h.Scan("#extension ARB_gpu_shader5 : enable\n");
  EXPECT_EQ(h.State().enabledExtensions, ExtensionBit(27));
  h.Scan("#extension GL_ARB_gpu_shader5 : disable\n");
  EXPECT_EQ(h.State().enabledExtensions, 0u);
  h.Scan("#extension all : warn\n");
  // The word all reaches just the extensions the chip supports, so exactly the four bits from Chip
  // are set.
  EXPECT_EQ(h.State().enabledExtensions, ExtensionBit(11) | ExtensionBit(24) | ExtensionBit(27) | ExtensionBit(29));
  EXPECT_EQ(h.State().GetExtensionBehavior("GL_ARB_draw_instanced"), kBehaviorWarn);
  h.Scan("#extension all : disable\n");
  EXPECT_EQ(h.State().enabledExtensions, 0u);
  EXPECT_EQ(h.Log(), "");
}

// The gates return true when they report an error and false when the feature may be used, even if
// they log a warning on the way.
TEST_F(SupportedExtensions, VersionAndExtensionGates) {
  ScanHarness h(Chip({.maxVersion = 420}));
  h.Scan("#version 330\n");
  TParseState& s = h.State();
  // The shader is at 330 and the feature needs 400, but the maximum of 420 covers it, so this is
  // only a warning and the result is false.
  EXPECT_FALSE(s.CheckVersionOrExtension(7, "feature", 400, 0));
  EXPECT_EQ(h.Log(), "WARNING: 0:7: warning(#363) GLSL version 4.00 is required for feature.\n");

  ScanHarness capped(Chip({.maxVersion = 330}));
  // Here the maximum of 330 is below the required 400. With no extension as a way in, the feature
  // is refused as unsupported on the card.
  EXPECT_TRUE(capped.State().CheckVersionOrExtension(1, "f", 400, 0));
  // The same gate with two extensions that are supported but not enabled asks for them instead.
  // The message joins their names with no separator, and the expected text has to match that.
  EXPECT_TRUE(capped.State().CheckVersionOrExtension(1, "g", 400, ExtensionBit(24) | ExtensionBit(27)));
  EXPECT_EQ(capped.Log(),
            "ERROR: 0:1: error(#366) f is not supported on this card.\n"
            "ERROR: 0:1: error(#201) Requires extension support: g (GL_ARB_tessellation_shaderGL_ARB_gpu_shader5)\n");
  EXPECT_EQ(capped.State().errorCount, 2);

  ScanHarness once(Chip());
  once.Scan("#extension GL_ARB_draw_instanced : warn\n");
  EXPECT_FALSE(once.State().CheckExtension(3, "instancing", ExtensionBit(11)));
  EXPECT_FALSE(once.State().CheckExtension(4, "instancing", ExtensionBit(11)));
  EXPECT_EQ(once.Log(), "WARNING: 0:3: warning(#365) instancing used from extension GL_ARB_draw_instanced.\n");
  EXPECT_EQ(once.State().errorCount, 0);
}

TEST(Pragma, Flags) {
  ScanHarness h;
  h.Scan("#pragma STDGL invariant(all)\n#pragma optimize(off)\n#pragma debug(on)\n#pragma other stuff\n");
  EXPECT_TRUE(h.State().invariantAll);
  EXPECT_FALSE(h.State().pragmaOptimize);
  EXPECT_TRUE(h.State().pragmaDebug);
  EXPECT_EQ(h.Log(), "");
}

// One hundred thousand open parentheses, or unary minus signs, would exhaust the stack if the
// expression parser recursed without a limit. It must stop with error 71 instead. Both forms are
// tried because parentheses and unary operators are separate ways to nest.
TEST(Robustness, DeepIfExpressionIsBounded) {
  ScanHarness h;
  const std::string source = "#if " + std::string(100000, '(') + "1\nx\n#endif\n";
  h.Scan(source);
  EXPECT_NE(h.Log().find("error(#71)"), std::string::npos);
  ScanHarness unary;
  unary.Scan("#if " + std::string(100000, '-') + "1\nx\n#endif\n");
  EXPECT_NE(unary.Log().find("error(#71)"), std::string::npos);
}

TEST(Robustness, LongElifChainIsIterative) {
  std::string source = "#if 0\n";
  for (int i = 0; i < 100000; ++i) source += "#elif 0\n";
  source += "#else\nx\n#endif\n";
  ScanHarness h;
  EXPECT_EQ(h.Scan(source).substr(0, 13), "IDENTIFIER:x@");
  EXPECT_EQ(h.Log(), "");
}

// Overlong integers still give one token each, with an error. Decimal overflow is held at
// 2147483647, while hexadecimal and octal overflow give all bits set, printed as -1.
TEST(Robustness, LongIntegersAreCut) {
  ScanHarness h;
  EXPECT_EQ(h.Scan(std::string(3000, '9') + " 0x" + std::string(3000, 'f') + " 0" + std::string(3000, '7')),
            "INTCONSTANT:2147483647@0:1 INTCONSTANT:-1@0:1 INTCONSTANT:-1@0:1");
  EXPECT_EQ(h.Log(),
            "ERROR: 0:1: error(#88) Syntax error ERROR___INTEGER_CONST_OVERFLOW\n"
            "ERROR: 0:1: error(#85) Syntax error ERROR___HEX_CONST_OVERFLOW\n"
            "ERROR: 0:1: error(#87) Syntax error ERROR___OCT_CONST_OVERFLOW\n");
}

// Each macro expands to two uses of the next, so M0 doubles 40 times and would reach 2^40 tokens,
// about a million million. The scan must give up with error 103 and status 1. The time limit is
// generous, so that it catches a runaway expansion and not a slow machine.
TEST(Robustness, ExponentialMacrosHitTheBudget) {
  std::string source;
  for (int i = 0; i < 40; ++i) source += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + " M" + std::to_string(i + 1) + "\n";
  source += "M0\n";
  ScanHarness h;
  const auto start = std::chrono::steady_clock::now();
  h.Scan(source);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(h.Status(), 1);
  EXPECT_NE(h.Log().find("error(#103)"), std::string::npos);
}

// F repeats its argument, so 2000 nested calls would double a single token 2000 times. This covers
// growth through arguments, where the test above covers growth through macro bodies.
TEST(Robustness, NestedArgumentExpansionIsBounded) {
  std::string source = "#define F(x) x x\n";
  for (int i = 0; i < 2000; ++i) source += "F(";
  source += "a";
  source += std::string(2000, ')');
  ScanHarness h;
  h.Scan(source);
  EXPECT_EQ(h.Status(), 1);
  EXPECT_NE(h.Log().find("error(#103)"), std::string::npos);
}

TEST(Robustness, LongNumbersAndPastesAreCut) {
  ScanHarness h;
  const std::string digits(5000, '7');
  // The paste would make a 600-character name and the number has 5000 digits after the point. Only
  // the kind of the first token is checked, so the test doesn't fix the length at which text is
  // cut.
  EXPECT_EQ(h.Scan("#define P(a, b) a ## b\nP(" + std::string(300, 'a') + ", " + std::string(300, 'b') + ") 0." + digits).substr(0, 11), "IDENTIFIER:");
  EXPECT_NE(h.Log().find("error(#83)"), std::string::npos);
}

// A expands to the tokens # define A 2, which must not run as a directive. The # is reported as
// being in the middle of a line and no tokens come out, not even for the second A.
TEST(Robustness, MacroCannotExpandToDirective) {
  ScanHarness h;
  EXPECT_EQ(h.Scan("#define H #\n#define A H define A 2\nA\nA"), "");
  EXPECT_EQ(h.Log(),
            "ERROR: 0:3: error(#91) Syntax error # isn't in the begin of a new line preprocessor command must not "
            "be preceded by any other statement in that line\n");
}

}  // namespace
}  // namespace orv::glsl::test_support

namespace orv::glsl::test_support {
namespace {

TEST(ScanSequence, PreambleAndShaderShareTheContext) {
  ScanHarness h;
  EXPECT_EQ(h.Scan("#define FROM_PREAMBLE 7\nint"), "INT@0:2");
  // Version may still come first in the shader: the preamble's tokens do
  // not count, but its macros stay defined.
  EXPECT_EQ(h.Scan("#version 330\nFROM_PREAMBLE"), "INTCONSTANT:7@0:2");
  EXPECT_EQ(h.State().version, 330);
  EXPECT_EQ(h.Log(), "");
  EXPECT_EQ(h.Status(), 0);
}

}  // namespace
}  // namespace orv::glsl::test_support
