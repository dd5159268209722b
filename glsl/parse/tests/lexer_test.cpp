/*
 * Scans shader text and compares the resulting tokens, written out as one string, and the info log
 * with expected text. Two tables drive most of it: one for ordinary token streams and one for the
 * rules that decide when double types are keywords. Tests that need token values, a null string or
 * a particular current token call ScanShaderStrings themselves, some with their own parse
 * callback. Symbol tests attach their tables to the parse state before scanning, because the lexer
 * looks names up there. The last tests cover decimal text conversion and the separation of
 * extension support between parse states.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

#include "glsl/parse/extensions.h"
#include "glsl/parse/float_text.h"
#include "glsl/parse/tests/scan_harness.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/symbols.h"
#include "glsl/tree/types.h"

namespace orv::glsl::test_support {
namespace {

struct StreamCase {
  const char* name;
  std::string source;
  std::string tokens;
  std::string log;  // expected info log ("" for none)
};

class TokenStream : public ::testing::TestWithParam<StreamCase> {};

// A new harness per case keeps versions, extensions and messages of one case out of the next. The
// scan has to come first, since it fills the log that is compared after it.
TEST_P(TokenStream, Matches) {
  const StreamCase& c = GetParam();
  ScanHarness h;
  EXPECT_EQ(h.Scan(c.source), c.tokens);
  EXPECT_EQ(h.Log(), c.log);
}

// Decimal constants may use all 32 bits, so 4294967295 is accepted and reads as -1. One more
// overflows and is clamped, to 2147483647 as a signed value or to 4294967295 with a u suffix. A
// leading zero means octal, so 010 is 8. Errors differ in what follows: after an overflow, a bare
// 0x or an illegal escape the scan goes on, while a bad octal digit, a reserved word or an unknown
// character ends the stream, which is why the expected tokens stop early in those rows.
const StreamCase kStreams[] = {
    {"Declaration", "uniform vec4 color;\nvoid main() { gl_FragColor = color; }",
     "UNIFORM@0:1 VEC4@0:1 IDENTIFIER:color@0:1 SEMICOLON@0:1 VOID@0:2 IDENTIFIER:main@0:2 LEFT_PAREN@0:2 "
     "RIGHT_PAREN@0:2 LEFT_BRACE@0:2 IDENTIFIER:gl_FragColor@0:2 EQUAL@0:2 IDENTIFIER:color@0:2 "
     "SEMICOLON@0:2 RIGHT_BRACE@0:2",
     ""},
    {"MatrixSpellings", "mat2 mat2x2 mat4x3", "MAT2@0:1 MAT2@0:1 MAT4X3@0:1", ""},
    {"HexOctalUnsigned", "0x10u 010 0 0u 7U", "UINTCONSTANT:16@0:1 INTCONSTANT:8@0:1 INTCONSTANT:0@0:1 UINTCONSTANT:0@0:1 UINTCONSTANT:7@0:1", ""},
    {"SignedBitPattern", "4294967295 2147483648 0x80000000 020000000000", "INTCONSTANT:-1@0:1 INTCONSTANT:-2147483648@0:1 INTCONSTANT:-2147483648@0:1 INTCONSTANT:-2147483648@0:1", ""},
    {"SignedOverflow", "4294967296", "INTCONSTANT:2147483647@0:1", "ERROR: 0:1: error(#88) Syntax error ERROR___INTEGER_CONST_OVERFLOW\n"},
    {"UnsignedMax", "4294967295u", "UINTCONSTANT:4294967295@0:1", ""},
    {"UnsignedOverflow", "4294967296u", "UINTCONSTANT:4294967295@0:1", "ERROR: 0:1: error(#88) Syntax error ERROR___INTEGER_CONST_OVERFLOW\n"},
    {"BareHex", "0x", "INTCONSTANT:0@0:1 IDENTIFIER:x@0:1", "ERROR: 0:1: error(#86) Syntax error ERROR___ERROR_IN_HEX_CONSTANT\n"},
    {"HexOverflowOnce", "0xFFFFFFFFF", "INTCONSTANT:-1@0:1", "ERROR: 0:1: error(#85) Syntax error ERROR___HEX_CONST_OVERFLOW\n"},
    {"BadOctal", "09;", "", "ERROR: 0:1: error(#129) Invalid Octal number: 009\n"},
    {"FloatSuffixes", "1e5lF 1.5 .25f 2.0lf 3LF", "FLOATCONSTANT:100000@0:1 IDENTIFIER:lF@0:1 FLOATCONSTANT:1.5@0:1 FLOATCONSTANT:0.25@0:1 DOUBLECONSTANT:2@0:1 INTCONSTANT:3@0:1 IDENTIFIER:LF@0:1", ""},
    {"TrailingLetterAfterNumber", "1h", "INTCONSTANT:1@0:1 IDENTIFIER:h@0:1", ""},
    {"FieldSelection", "v.float v.xyz", "IDENTIFIER:v@0:1 DOT@? FIELD_SELECTION:float@0:1 IDENTIFIER:v@0:1 DOT@? FIELD_SELECTION:xyz@0:1", ""},
    {"FieldFollowedByOperator", "v.(", "IDENTIFIER:v@0:1 DOT@? LEFT_PAREN@0:1", ""},
    {"TwoDots", "a..b", "IDENTIFIER:a@0:1 DOT@? DOT@? FIELD_SELECTION:b@0:1", ""},
    {"Booleans", "true false", "BOOLCONSTANT:1@0:1 BOOLCONSTANT:0@0:1", ""},
    {"Digraphs", "<% %> <: :>", "LEFT_BRACE@0:1 RIGHT_BRACE@0:1 LEFT_BRACKET@0:1 RIGHT_BRACKET@0:1", ""},
    {"Operators", "a<<=b>>=c^^d!=e", "IDENTIFIER:a@0:1 LEFT_ASSIGN@0:1 IDENTIFIER:b@0:1 RIGHT_ASSIGN@0:1 IDENTIFIER:c@0:1 XOR_OP@0:1 IDENTIFIER:d@0:1 NE_OP@0:1 IDENTIFIER:e@0:1", ""},
    {"AtSignHasNoAtom", "@", "LEFT_ANGLE@0:1 IDENTIFIER:undefined@0:1 RIGHT_ANGLE@0:1", ""},
    {"ReservedWord", "float class;", "FLOAT@0:1", "ERROR: 0:1: error(#133) Reserved word: class\n"},
    {"InlineWarns", "inline", "INLINE@?", "WARNING: 0:1: warning(#379) Reserved word: inline\n"},
    {"SampleBelow400", "sample precise", "IDENTIFIER:sample@0:1 IDENTIFIER:precise@0:1", ""},
    {"LineContinuation", "a\\\nb c", "IDENTIFIER:ab@0:2 IDENTIFIER:c@0:2", ""},
    {"IllegalEscape", "\\t", "IDENTIFIER:t@0:1", "ERROR: 0:1: error(#397) Illegal escape sequence. \n"},
    {"CommentsAndLines", "a /* x\ny */ b // c\nd", "IDENTIFIER:a@0:1 IDENTIFIER:b@0:2 IDENTIFIER:d@0:3", ""},
    {"UnterminatedComment", "a /* x", "IDENTIFIER:a@0:1", "ERROR: 0:1: error(#89) Syntax error ERROR___EOF_IN_COMMENT\n"},
    {"UnterminatedString", "\"abc\nx", "LEFT_ANGLE@0:1 IDENTIFIER:undefined@0:1 RIGHT_ANGLE@0:1 IDENTIFIER:x@0:2",
     "ERROR: 0:1: error(#90) Syntax error ERROR___CPP_EOL_IN_STRING\n"},
    {"MultiByteRejected", "a \xC3\xA9 b", "IDENTIFIER:a@0:1", "ERROR: 0:1: error(#60) Unknown char '\xC3\xA9'\n"},
    {"StrayHighByteAfterShader", "void main(){}\xFF int", "VOID@0:1 IDENTIFIER:main@0:1 LEFT_PAREN@0:1 RIGHT_PAREN@0:1 LEFT_BRACE@0:1 RIGHT_BRACE@0:1",
     "ERROR: 0:1: error(#60) Unknown char '\xFF'\n"},
    {"TessellationKinds", "gl_BarycentricCoord gl_VertexLineIndex",
     "IDENTIFIER:gl_BarycentricCoord@0:1 IDENTIFIER:gl_VertexLineIndex@0:1",
     "ERROR: 0:1: error(#134) Cannot tessellate different primitive type in one single shader\n"},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lexer, TokenStream, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// The end of a string does not end a token. The a of string 0 joins the b of string 1, and ab is
// placed in string 1, where it finishes. Line numbers count from 1 again in each string.
TEST(Lexer, StringsJoinAcrossBoundaries) {
  ScanHarness h;
  EXPECT_EQ(h.Scan(std::vector<std::string>{"a", "b c\nd"}), "IDENTIFIER:ab@1:1 IDENTIFIER:c@1:1 IDENTIFIER:d@1:2");
  ScanHarness spaced;
  // With a space at the end of the first string the names stay apart and each keeps its own string
  // number.
  EXPECT_EQ(spaced.Scan(std::vector<std::string>{"a ", "b"}), "IDENTIFIER:a@0:1 IDENTIFIER:b@1:1");
}

// The tokens are ignored here; what counts is the status, 1 after an unknown character and 0 after
// a good scan. The same shader text is used both times, so the extra byte is the only cause.
TEST(Lexer, FailedScanReportsFailure) {
  ScanHarness h;
  h.Scan("void main(){}\xFF");
  EXPECT_EQ(h.Status(), 1);
  ScanHarness ok;
  ok.Scan("void main(){}");
  EXPECT_EQ(ok.Status(), 0);
}

TEST(Lexer, NullStringReported) {
  ScanHarness h;
  // The null entry comes second, so a valid string before it does not hide the problem.
  const char* strings[] = {"a", nullptr};
  // No parse callback is passed, so the failure comes from the strings alone. The message has a
  // question mark for the line because there is no text to point into.
  EXPECT_EQ(ScanShaderStrings(strings, nullptr, 2, h.State(), nullptr), 1);
  EXPECT_EQ(h.Log(), "ERROR: 0:? : error(#130) Null shader source string\n");
}

struct DoubleCase {
  const char* name;
  ScanOptions options;
  const char* prefix;
  const char* source;
  std::string tokens;
  std::string log;
};

class DoubleGating : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleGating, Matches) {
  const DoubleCase& c = GetParam();
  ScanHarness h(c.options);
  // Turning the prefix into a std::string first is needed, because two character pointers cannot
  // be added.
  EXPECT_EQ(h.Scan(std::string(c.prefix) + c.source), c.tokens);
  EXPECT_EQ(h.Log(), c.log);
}

// The result depends on version, chip support and ES. At 400 without support, or below 400 with
// support but without the extension, an error is reported and the keyword token still comes
// through. A reserved word gives an error and no token, as for dvec3 at 130 or for double under
// ES, where chip support makes no difference.
const DoubleCase kDoubleCases[] = {
    {"Version130NoSupport", {}, "#version 130\n", "dmat3 dvec3", "IDENTIFIER:dmat3@0:2",
     "ERROR: 0:2: error(#133) Reserved word: dvec3\n"},
    {"Version400NoSupport", {}, "#version 400\n", "double", "DOUBLE@0:2",
     "ERROR: 0:2: error(#366) 'double' is not supported on this card.\n"},
    {"SupportedAt400", {.doubles = true}, "#version 400\n", "double dvec2", "DOUBLE@0:2 DVEC2@0:2", ""},
    {"SupportedBelow400NeedsExtension", {.doubles = true}, "#version 330\n", "double",
     "DOUBLE@0:2", "ERROR: 0:2: error(#201) Requires extension support: double (GL_ARB_gpu_shader_fp64)\n"},
    {"EsRejects", {.es = true, .doubles = true}, "", "double", "",
     "ERROR: 0:1: error(#133) Reserved word: double\n"},
    {"DoublePrecisionQualifier", {}, "", "__doublepZEV", "",
     "ERROR: 0:1: error(#133) Reserved word: __doublepZEV\n"},
};

INSTANTIATE_TEST_SUITE_P(Lexer, DoubleGating, ::testing::ValuesIn(kDoubleCases),
                         [](const ::testing::TestParamInfo<DoubleCase>& i) { return std::string(i.param.name); });

// Either route is enough on its own: the extension at version 330, or version 400 without any
// support flag.
TEST(Lexer, SampleKeywordFromExtensionOrVersion) {
  ScanOptions chip;
  // The flag has to be set before the harness is built, since the options are handed over in its
  // constructor.
  chip.supported[kExtGpuShader5] = 1;
  ScanHarness h(chip);
  EXPECT_EQ(h.Scan("#version 330\n#extension GL_ARB_gpu_shader5 : enable\nsample"), "SAMPLE@0:3");
  ScanHarness v400;
  EXPECT_EQ(v400.Scan("#version 400\nprecise"), "PRECISE@0:2");
}

// The same name gives different tokens depending on what stands before it, so the grammar can
// accept a variable that reuses a structure's name.
TEST(Lexer, StructNameIsTypeNameOutsideTypeContext) {
  ScanHarness h;
  TSymbolStack symbols;
  symbols.PushLevel();
  // The third argument separates S from v: with it S scans as TYPE_NAME, while v, inserted without
  // it, stays an IDENTIFIER.
  ASSERT_TRUE(symbols.Insert(PoolMake<TVariable>("S", TType(kTypeFloat, 0), 1)));
  ASSERT_TRUE(symbols.Insert(PoolMake<TVariable>("v", TType(kTypeFloat, 0))));
  h.State().symbols = &symbols;
  // After FLOAT a type has been seen, so the following S is a plain identifier. The semicolon, the
  // parenthesis and the comma each end that state, so S is a type name again in both parameters of
  // f.
  EXPECT_EQ(h.Scan("S s; float S; f(S a, S b); v"),
            "TYPE_NAME:S@0:1 IDENTIFIER:s@0:1 SEMICOLON@0:1 FLOAT@0:1 IDENTIFIER:S@0:1 SEMICOLON@0:1 "
            "IDENTIFIER:f@0:1 LEFT_PAREN@0:1 TYPE_NAME:S@0:1 IDENTIFIER:a@0:1 COMMA@0:1 TYPE_NAME:S@0:1 "
            "IDENTIFIER:b@0:1 RIGHT_PAREN@0:1 SEMICOLON@0:1 IDENTIFIER:v@0:1");
  symbols.PopLevel();
}

// Global because the parse callback receives nothing but the parse state and has no other way to
// hand its results to the test.
TSymbol* gSymbols[3];

// Reads one token per slot, so the source must hold three names in the order the test checks them.
// The value is declared inside the loop so that no symbol is carried over from the token before.
int CollectSymbols(TParseState& s) {
  for (TSymbol*& slot : gSymbols) {
    TTokenValue value;
    CallLexer(value, s);
    slot = value.symbol;
  }
  return 0;
}

// Covers the three outcomes of a lookup: found in the symbol stack, found in one block scope, and
// present in both block scopes.
TEST(Lexer, IdentifierFindsItsSymbol) {
  ScanHarness h;
  TSymbolStack symbols;
  symbols.PushLevel();
  TVariable* v = PoolMake<TVariable>("v", TType(kTypeFloat, 0));
  ASSERT_TRUE(symbols.Insert(v));
  TSymbolTableLevel* in = PoolMake<TSymbolTableLevel>();
  TSymbolTableLevel* out = PoolMake<TSymbolTableLevel>();
  TVariable* onlyIn = PoolMake<TVariable>("Vertex", TType(kTypeFloat, 0));
  ASSERT_TRUE(in->Insert(onlyIn, 0));
  ASSERT_TRUE(in->Insert(PoolMake<TVariable>("Both", TType(kTypeFloat, 0)), 0));
  ASSERT_TRUE(out->Insert(PoolMake<TVariable>("Both", TType(kTypeFloat, 0)), 0));
  // The index gives the meaning: 1 is the input scope and 2 the output scope. Slot 0 is null and
  // must be tolerated by the lookup.
  TSymbolTableLevel* scopes[3] = {nullptr, in, out};
  h.State().symbols = &symbols;
  h.State().blockScopes = scopes;
  h.Lexer().SetPreprocessor(&h.Pp());
  const char* strings[] = {"v Vertex Both"};
  ScanShaderStrings(strings, nullptr, 1, h.State(), &CollectSymbols);
  EXPECT_EQ(gSymbols[0], v);
  EXPECT_EQ(gSymbols[1], onlyIn);
  // Both is a member of an input and an output block, so the name alone does not say which is
  // meant, and the token carries no symbol instead of an arbitrary choice.
  EXPECT_EQ(gSymbols[2], nullptr);
  // The levels were made with PoolMake and have no owner that deletes them, so their destructors
  // are called by hand. This comes after the last use through the scopes array.
  in->~TSymbolTableLevel();
  out->~TSymbolTableLevel();
  symbols.PopLevel();
}

// The wording depends on where the scan stands when the parser gives up: at the end of the input,
// in a source without tokens, or on a real token.
TEST(Lexer, ParseErrorReports) {
  ScanHarness h;
  h.Scan("int x");
  ReportParseError(h.State(), "parse error");
  EXPECT_EQ(h.Log(), "ERROR: 0:1: error(#131) Syntax error: pre-mature EOF parse error\n");

  // A source with only a comment has no token to complain about, so the report adds nothing to the
  // log.
  ScanHarness empty;
  empty.Scan("// nothing\n");
  ReportParseError(empty.State(), "parse error");
  EXPECT_EQ(empty.Log(), "");

  ScanHarness mid;
  const char* strings[] = {"int x y"};
  // A function cannot be defined inside another one, but a local class may have a static member
  // function, which fits the callback parameter.
  struct Two {
    // Three calls make y the current token, and that is the one the message has to quote. The
    // value 1 tells the scan that parsing failed.
    static int Parse(TParseState& s) {
      TTokenValue v;
      CallLexer(v, s);
      CallLexer(v, s);
      CallLexer(v, s);
      ReportParseError(s, "parse error");
      return 1;
    }
  };
  ScanShaderStrings(strings, nullptr, 1, mid.State(), &Two::Parse);
  EXPECT_EQ(mid.Log(), "ERROR: 0:1: error(#132) Syntax error: 'y' parse error\n");
}

TEST(Lexer, LocationLineSaturates) {
  ScanHarness h;
  std::string source(70000, '\n');
  source += "x";
  EXPECT_EQ(h.Scan(source), "IDENTIFIER:x@0:65535");
}

// Values with an exact binary form are compared as long double. Others, such as 0.1, are compared
// after narrowing to float or double, where the nearest value is expected.
TEST(FloatText, ExactValues) {
  EXPECT_EQ(ConvertFloatText("1"), 1.0L);
  EXPECT_EQ(ConvertFloatText("0.5"), 0.5L);
  EXPECT_EQ(ConvertFloatText("0.25"), 0.25L);
  EXPECT_EQ(ConvertFloatText("1e5"), 100000.0L);
  EXPECT_EQ(ConvertFloatText("12.0"), 12.0L);
  // The minus sign does not reach the result, not even as a negative zero.
  EXPECT_FALSE(std::signbit(ConvertFloatText("-0.0")));
  EXPECT_EQ(static_cast<float>(ConvertFloatText("0.1")), 0.1f);
  EXPECT_EQ(static_cast<float>(ConvertFloatText("3.14159274")), 3.14159274f);
  EXPECT_EQ(static_cast<float>(ConvertFloatText("1e-5")), 1e-5f);
  EXPECT_EQ(static_cast<double>(ConvertFloatText("0.1")), 0.1);
  // The casts matter for the extremes: 1e400 may fit a long double, but becomes infinite as a
  // double, and 1e-400 becomes zero.
  EXPECT_TRUE(std::isinf(static_cast<double>(ConvertFloatText("1e400"))));
  EXPECT_EQ(static_cast<double>(ConvertFloatText("1e-400")), 0.0);
  // The exponent itself does not fit a 64-bit integer, so reading it must not wrap round to a
  // small or negative number.
  EXPECT_TRUE(std::isinf(static_cast<double>(ConvertFloatText("1e99999999999999999999"))));
  // Thirty digits are more than a 64-bit integer holds, so the digits cannot simply be gathered in
  // one.
  EXPECT_EQ(static_cast<float>(ConvertFloatText("123456789012345678901234567890")), 1.23456789e29f);
}

// Support flags belong to the compile's parse state, not to the process or
// the thread: two compiles for different chips, one of them on another
// thread, never see each other's flags.
TEST(ExtensionSupport, ParseStatesKeepChipsApart) {
  ScanOptions chipA;
  chipA.supported[kExtGpuShader5] = 1;
  const std::string source = "#version 330\n#extension GL_ARB_gpu_shader5 : enable\nsample";
  ScanHarness a(chipA);
  // Built before a scans, so a flag kept in shared storage would be visible here once a has
  // enabled the extension.
  ScanHarness b;
  EXPECT_EQ(a.Scan(source), "SAMPLE@0:3");
  EXPECT_TRUE(a.State().ExtensionSupported(kExtGpuShader5));
  EXPECT_FALSE(b.State().ExtensionSupported(kExtGpuShader5));
  EXPECT_EQ(b.Scan(source), "IDENTIFIER:sample@0:3");
  std::string seenByOtherThread;
  // Joined at once, so the string written through the reference is complete before it is compared,
  // and the locals captured by the lambda outlive the thread.
  std::thread([&] {
    ScanHarness c;
    seenByOtherThread = c.Scan(source);
  }).join();
  EXPECT_EQ(seenByOtherThread, "IDENTIFIER:sample@0:3");
}

}  // namespace
}  // namespace orv::glsl::test_support
