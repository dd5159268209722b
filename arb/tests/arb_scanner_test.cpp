/*
 * Checks the scanner, the keyword and option tables, the parser's handling of headers and options,
 * and the log format. The scanner tests hand short strings to ArbScanner and compare the kind,
 * value, start and line of the tokens. They set the option flags and the statement start by hand,
 * since no parser is there to do it. The parser tests run whole programs through ArbParser and
 * compare the log and the error position. All of them rely on an error leading to the end-of-text
 * token, which is what stops the loops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arb/arb_parser.h"
#include "arb/arb_scanner.h"

namespace orv::arb {
namespace {

using K = ArbTokenKind;

// What the tests compare of a token. start counts characters from 0 and line counts from 1. For a
// float, value is the whole part, so .5 gives 0.
struct Tok {
  K kind;
  std::uint32_t value;
  std::uint32_t start;
  std::uint32_t line;
};

// Reads on to the end-of-text token and leaves that one out. The first NextToken is needed because
// a new scanner has no current token yet.
std::vector<Tok> Scan(ArbScanner& s) {
  std::vector<Tok> out;
  for (s.NextToken(); s.Kind() != K::kEndOfText; s.NextToken())
    out.push_back({s.Kind(), s.Token().value, s.Token().start, s.Token().line});
  return out;
}

TEST(ArbScanner, TokensKeepKindValuePositionAndLine) {
  struct Case {
    std::string text;
    std::vector<Tok> tokens;
  };
  const Case cases[] = {
      {"7 7. 7e0 .5", {{K::kInteger, 7, 0, 1}, {K::kFloat, 7, 2, 1}, {K::kFloat, 7, 5, 1}, {K::kFloat, 0, 9, 1}}},
      // The largest integer stays unsigned; one more is a float.
      {"4294967295 4294967296", {{K::kInteger, 4294967295u, 0, 1}, {K::kFloat, 0, 11, 1}}},
      {"1..4", {{K::kInteger, 1, 0, 1}, {K::kDotDot, 0, 1, 1}, {K::kInteger, 4, 3, 1}}},
      {"2D 2DX 3D", {{K::kTextureTarget, kTarget2D, 0, 1}, {K::kName, 0, 3, 1}, {K::kTextureTarget, kTarget3D, 7, 1}}},
      {"a.b", {{K::kName, 0, 0, 1}, {K::kDot, 0, 1, 1}, {K::kName, 0, 2, 1}}},
      {"state.matrix tuln_stencil", {{K::kName, kWordState, 0, 1}, {K::kDot, 0, 5, 1}, {K::kName, kWordMatrix, 6, 1},
                                     {K::kName, kWordTulnStencil, 13, 1}}},
      {"ARB_fog_exp TEMP PARAM SHADOWRECT LONG",
       {{K::kOptionName, 4, 0, 1}, {K::kDeclaration, kDeclTemp, 12, 1}, {K::kDeclaration, kDeclParam, 17, 1},
        {K::kTextureTarget, kTargetShadowRect, 23, 1}, {K::kPrecision, 1, 34, 1}}},
      {"(){}[]+-=|,:;",
       {{K::kLeftParen, 0, 0, 1}, {K::kRightParen, 0, 1, 1}, {K::kLeftBrace, 0, 2, 1}, {K::kRightBrace, 0, 3, 1},
        {K::kLeftBracket, 0, 4, 1}, {K::kRightBracket, 0, 5, 1}, {K::kPlus, 0, 6, 1}, {K::kMinus, 0, 7, 1},
        {K::kEquals, 0, 8, 1}, {K::kBar, 0, 9, 1}, {K::kComma, 0, 10, 1}, {K::kColon, 0, 11, 1},
        {K::kSemicolon, 0, 12, 1}}},
      // Lines: LF, CR, CR LF one break each; LF CR two; a comment ends at either.
      {"a\nb\rc\r\nd\n\re", {{K::kName, 0, 0, 1}, {K::kName, 0, 2, 2}, {K::kName, 0, 4, 3}, {K::kName, 0, 7, 4},
                              {K::kName, 0, 10, 6}}},
      {"# x\r\n#y\n\tz", {{K::kName, 0, 9, 3}}},
      {"a\n\r\nb\r\n\rc", {{K::kName, 0, 0, 1}, {K::kName, 0, 4, 4}, {K::kName, 0, 8, 6}}},
  };
  for (const Case& c : cases) {
    ArbScanner s(c.text, false);
    const std::vector<Tok> got = Scan(s);
    // Asserted, because the loop below uses the same index in both lists.
    ASSERT_EQ(got.size(), c.tokens.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.tokens[i].kind) << c.text << " #" << i;
      EXPECT_EQ(got[i].value, c.tokens[i].value) << c.text << " #" << i;
      EXPECT_EQ(got[i].start, c.tokens[i].start) << c.text << " #" << i;
      EXPECT_EQ(got[i].line, c.tokens[i].line) << c.text << " #" << i;
    }
    EXPECT_FALSE(s.Failed()) << c.text;
  }
}

TEST(ArbScanner, NumbersOutOfRangeConvertSafely) {
  struct Case {
    const char* text;
    double number;
  };
  // Too large an exponent gives infinity and too small a one gives 0, and neither is an error.
  // 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold.
  const Case cases[] = {
      {"1e400", HUGE_VAL}, {"1e-400", 0.0}, {"1.5e2", 150.0}, {"2.5E+1", 25.0},
      {"18446744073709551616", 18446744073709551616.0}, {"0e99999", 0.0},
  };
  for (const Case& c : cases) {
    ArbScanner s(c.text, false);
    s.NextToken();
    EXPECT_EQ(s.Kind(), K::kFloat) << c.text;
    EXPECT_EQ(s.Token().number, c.number) << c.text;
    EXPECT_FALSE(s.Failed()) << c.text;
  }
  // 5,000 digits pass even extended precision.
  ArbScanner huge(std::string(5000, '9'), false);
  huge.NextToken();
  EXPECT_EQ(huge.Kind(), K::kFloat);
  // A number that does not fit 32 bits has the value 0, as 4294967296 has above. Casting such a
  // double straight to an integer would be undefined behaviour.
  EXPECT_EQ(huge.Token().value, 0u);
}

TEST(ArbScanner, ErrorsKeepTheFirstMessagePositionAndLine) {
  struct Case {
    std::string text;
    const char* message;
    std::int32_t position;
    std::int32_t line;
    K deliveredKind;  // the token the error leaves current
  };
  const Case cases[] = {
      {"x\n1.5e", "Invalid scientific notation.", 2, 2, K::kFloat},
      {"1e+;", "Invalid scientific notation.", 0, 1, K::kInteger},
      {"a 2x", "invalid suffix on number", 2, 1, K::kInteger},
      {"a\n\nb %", "invalid character", 5, 3, K::kEndOfText},
      {std::string("a\0b", 3), "invalid character", 1, 1, K::kEndOfText},
      {"a \"b\"", "invalid character", 2, 1, K::kEndOfText},
      // The extended set and the random-access option gate words anywhere.
      {"x SEQ", "invalid statement", 2, 1, K::kEndOfText},
      {"TEMP EQ", "invalid statement", 5, 1, K::kEndOfText},
      {"GT1", "invalid statement", 0, 1, K::kEndOfText},
      {"PUSHA", "invalid statement", 0, 1, K::kEndOfText},
      {"UAV_LOAD", "invalid statement", 0, 1, K::kEndOfText},
      {"ITOF", "invalid statement", 0, 1, K::kEndOfText},
      // Only the first error counts.
      {"% 2x", "invalid character", 0, 1, K::kEndOfText},
  };
  for (const Case& c : cases) {
    ArbScanner s(c.text, false);
    Scan(s);
    EXPECT_EQ(s.Error().message, c.message) << c.text;
    EXPECT_EQ(s.Error().position, c.position) << c.text;
    EXPECT_EQ(s.Error().line, c.line) << c.text;
    // After an error nothing more is read.
    ArbScanner again(c.text, false);
    for (again.NextToken(); !again.Failed(); again.NextToken()) {}
    EXPECT_EQ(again.Kind(), c.deliveredKind) << c.text;
    again.NextToken();
    EXPECT_EQ(again.Kind(), K::kEndOfText) << c.text;
  }
  // With both flags set, words that were refused above are ordinary tokens. The flags must be set
  // before the words are read.
  ArbScanner extended("SEQ FTOI UAV_LOAD", false);
  extended.Options().extended = true;
  extended.Options().set[static_cast<unsigned>(ArbOption::kRandomAccessTarget)] = true;
  EXPECT_EQ(Scan(extended).size(), 3u);
  EXPECT_FALSE(extended.Failed());
}

TEST(ArbScanner, OpcodeSuffixesOnlyOnAStatementsFirstWord) {
  struct Case {
    const char* text;
    K kind;
    std::uint32_t value;
    std::uint8_t flags;
  };
  // The base opcode decides which suffixes are allowed: MOV takes R, TEX does not. Stripping also
  // depends on what follows the word. A space, a tab, a comment sign or the end of the text allows
  // it, but a comma does not, so "MOVR," stays a name while "MOV," is found without stripping.
  // DP2AR is DP2A with R, not DP2 with a longer suffix.
  const Case cases[] = {
      {"MOVR_SAT R0", K::kVectorUnary, kOpMov, kSuffixR | kSuffixSat},
      {"MOV_SATfoo", K::kVectorUnary, kOpMov, kSuffixSat},  // the strip ends at a saturation suffix
      {"MOVHC_SSAT", K::kVectorUnary, kOpMov, kSuffixH | kSuffixC | kSuffixSsat},
      {"FLRC0 R0", K::kVectorUnary, kOpFlr, kSuffixC0},
      {"FLRC1", K::kVectorUnary, kOpFlr, kSuffixC1},
      {"TXPC1\t", K::kTexture, kOpTxp, kSuffixC1},
      {"DP2AR", K::kTernary, kOpDp2a, kSuffixR},
      {"DP2X#", K::kVectorBinary, kOpDp2, kSuffixX},
      {"TEXR", K::kName, 0, 0},     // TEX takes no precision suffix
      {"COSX", K::kName, 0, 0},
      {"MOVQ", K::kName, 0, 0},
      {"KIL", K::kKil, kOpKil, 0},  // no suffix entry matches it
      {"KILL", K::kName, 0, 0},
      {"MOV,", K::kVectorUnary, kOpMov, 0},  // not stripped, found whole
      {"MOVR,", K::kName, 0, 0},
      {"ENDIF", K::kFlow, kOpEndif, 0},
  };
  for (const Case& c : cases) {
    ArbScanner s(c.text, false);
    s.Options().extended = true;
    // Without this call the word would not count as the first of a statement and its suffixes
    // would stay on.
    s.SetStatementStart();
    s.NextToken();
    EXPECT_EQ(s.Kind(), c.kind) << c.text;
    EXPECT_EQ(s.Token().value, c.value) << c.text;
    EXPECT_EQ(s.Token().suffixFlags, c.flags) << c.text;
    EXPECT_FALSE(s.Failed()) << c.text;
  }
  ArbScanner later("MOV MOVR_SAT", false);
  later.SetStatementStart();
  // Only the first word after SetStatementStart is stripped, so MOVR_SAT in second place is a
  // plain name.
  EXPECT_EQ(Scan(later)[1].kind, K::kName);
}

TEST(ArbScanner, PeekAndStepBackKeepTheLineCounter) {
  ArbScanner s("a\n\nb\nc", false);
  s.NextToken();
  EXPECT_EQ(s.PeekToken(), K::kName);
  EXPECT_EQ(s.Line(), 1u);
  const ArbScanner::Mark mark = s.Save();
  s.NextToken();
  s.NextToken();
  EXPECT_EQ(s.Token().line, 4u);
  s.Restore(mark);
  s.NextToken();
  EXPECT_EQ(s.Token().start, 3u);
  EXPECT_EQ(s.Token().line, 3u);
  EXPECT_EQ(s.Line(), 3u);
}

TEST(ArbScanner, CommentDetectionLooksAtTheFirstC) {
  struct Case {
    const char* text;
    bool detection;
    bool foreign;
  };
  // The first c in the comment must begin the word cgc. In "compiled by cgc" the first c belongs
  // to another word, so the later cgc does not count. The comment ends at the line break, so cgc
  // on the next line is ordinary text.
  const Case cases[] = {
      {"a # cgc version\nb", true, true},
      {"a # compiled by cgc \nb", true, false},
      {"a # cgc version\nb", false, false},
      {"a #\ncgc b", true, false},
      {"# cgc", true, false},  // four characters must fit
  };
  for (const Case& c : cases) {
    ArbScanner s(c.text, c.detection);
    // The flag is set while comments are being skipped, so the text must be scanned before it is
    // asked for.
    Scan(s);
    EXPECT_EQ(s.ForeignHeader(), c.foreign) << c.text;
  }
}

TEST(ArbScanner, RefusesTextsPastTheErrorPositionRange) {
  // The text has 14 characters and the limit is 8. The constructor records the error itself,
  // before a token is asked for, and the first NextToken then gives end of text.
  ArbScanner s("!!ARBvp1.0 END", false, 8);
  EXPECT_EQ(s.Error().message, "out of memory");
  EXPECT_EQ(s.Error().position, 0);
  EXPECT_EQ(s.Error().line, 1);
  s.NextToken();
  EXPECT_EQ(s.Kind(), K::kEndOfText);
}

TEST(ArbKeywords, OptionTableAndKeywordTableAgree) {
  for (const ArbOptionInfo& option : kArbOptions) {
    const auto k = LookupArbKeyword(option.name);
    ASSERT_TRUE(k) << option.name;
    EXPECT_EQ(k->kind, K::kOptionName);
    EXPECT_EQ(k->value, static_cast<unsigned>(option.option));
    // Compares addresses: the lookup must return the entry of kArbOptions itself, not an equal
    // one.
    EXPECT_EQ(FindArbOption(option.option), &option);
  }
  EXPECT_EQ(LookupArbKeyword("EQ0")->value, 102);
  EXPECT_EQ(LookupArbKeyword("FL1")->value, 117);
  EXPECT_EQ(LookupArbKeyword("UAV_READ_CMP_XCHG")->value, 144);
  // Keywords are case sensitive, and a longer word that begins with a keyword does not match.
  EXPECT_FALSE(LookupArbKeyword("Temp"));
  EXPECT_FALSE(LookupArbKeyword("TEMPX"));
  EXPECT_FALSE(LookupArbKeyword(""));
  // The shortest and longest names, and words near them that are not names.
  EXPECT_EQ(LookupArbKeyword("q")->value, kWordQ);
  EXPECT_EQ(LookupArbKeyword("ARB_fragment_coord_pixel_center_integer")->kind, K::kOptionName);
  EXPECT_FALSE(LookupArbKeyword("u"));
  // Where char is signed this byte is negative, so a lookup that used it directly as an index
  // would reach in front of its table.
  EXPECT_FALSE(LookupArbKeyword("\xff"));
  EXPECT_FALSE(LookupArbKeyword(std::string(200, 'A')));
}

// Sets only the attribute limit; the braces make the others 0. Callers keep the result in a local
// variable, because the compile input holds a pointer to it.
ResourceLimits VertexLimits() {
  ResourceLimits limits{};
  limits.words[ResourceLimits::kWordAttributes] = 16;
  return limits;
}

TEST(ArbParser, HeaderOptionsAndBody) {
  struct Case {
    ArbStage stage;
    std::string text;
    std::string log;  // empty when accepted
    std::int32_t position;
  };
  const ArbStage vp = ArbStage::kVertex, fp = ArbStage::kFragment;
  const Case cases[] = {
      {vp, "!!ARBvp1.0 END", "", -1},
      {vp, "!!ARBvp1.0\nTEMP R0, R1;\nMOV R0, R1;\nEND\n# trailing\n", "", -1},
      {vp, " !!ARBvp1.0 END", "line 1: invalid header", 0},
      {vp, "!!ARBvp1.1 END", "line 1: invalid header", 9},
      {vp, "!!ARBvp1", "line 1: invalid header", 8},
      {vp, "!!ARBfp1.0 END", "line 1: invalid header", 5},
      {fp, "!!ARBfp1.0END", "", -1},
      // With the extended set EQ is a condition keyword, not a name.
      {vp, "!!ARBvp1.0\nOPTION NV_vertex_program2;\nTEMP EQ;\nEND", "line 3: internal error", 43},
      {vp, "!!ARBvp1.0\nTEMP EQ;\nEND", "line 2: invalid statement", 16},
      {vp, "!!ARBvp1.0\nTEMP R0;\nMOV R0, R0;\nOPTION ARB_position_invariant;\nEND", "line 4: invalid statement", 32},
      {vp, "!!ARBvp1.0\nOPTION ARB_fog_exp;\nEND", "", -1},  // any option parses in either stage
      {vp, "!!ARBvp1.0\nOPTION fog;\nEND", "line 2: invalid option name", 18},
      {vp, "!!ARBvp1.0\nOPTION NV_vertex_program2\nEND", "line 3: unexpected token", 37},
      {fp, "!!ARBfp1.0\nOPTION ZEV_random_access_target;\nTEMP R0;\nUAV_LOAD R0, R0, accessor[0], 2D;\nFTOI R0, R0;\nEND", "", -1},
      {fp, "!!ARBfp1.0\nFTOI R0, R1;\nEND", "line 2: invalid statement", 11},
      {vp, "!!ARBvp1.0 END MOV", "line 1: unexpected token", 15},
      {vp, "!!ARBvp1.0 TEMP R0; MOV R0, R0 END", "line 1: unexpected token", 31},
      {vp, "!!ARBvp1.0 TEMP R0; MOV R0, R0;", "line 1: unexpected token", 30},
      {vp, "!!ARBvp1.0\nTEMP R0, R1;\nL1: MOVR_SAT R0, R1;\nEND", "", -1},
      {vp, "!!ARBvp1.0\nTEMP R0;\nMOV R0, %;\nEND", "line 3: invalid character", 28},
      {vp, "!!ARBvp1.0\r\nTEMP R0;\r\nMOV R0, %;\r\nEND", "line 3: invalid character", 30},
      {vp, "!!ARBvp1.0 TEMP R0;\n\r\n\rMOV R0, %;\n\rEND", "line 5: invalid character", 31},
  };
  const ResourceLimits limits = VertexLimits();
  for (const Case& c : cases) {
    ArbCompileInput input;
    input.stage = c.stage;
    input.limits = &limits;
    ArbParser parser(input, c.text);
    EXPECT_EQ(parser.Parse(), c.log.empty()) << c.text;
    EXPECT_EQ(parser.Log(), c.log) << c.text;
    // An accepted text leaves the position at -1, since 0 is a real position.
    EXPECT_EQ(parser.Error().position, c.position) << c.text;
  }
}

TEST(ArbParser, OptionsSetTheirFlagsAndTheExtendedSet) {
  const ResourceLimits limits = VertexLimits();
  ArbCompileInput input;
  input.limits = &limits;
  ArbParser parser(input, "!!ARBvp1.0 OPTION ARB_position_invariant; OPTION NV_vertex_program3; END");
  ASSERT_TRUE(parser.Parse());
  const ArbOptionFlags& flags = parser.Scanner().Options();
  EXPECT_TRUE(flags.Has(ArbOption::kPositionInvariant));
  EXPECT_TRUE(flags.Has(ArbOption::kNvVertexProgram3));
  // Either NV option turns the extended set on, but only the flag of the one named is set.
  EXPECT_FALSE(flags.Has(ArbOption::kNvVertexProgram2));
  EXPECT_TRUE(flags.extended);
  EXPECT_EQ(parser.State().attributeLimit, 16u);
  input.switches.internalBindings = true;
  // The limit is fixed in the constructor, so an empty text and no call to Parse are enough. With
  // internal bindings it is 40 instead of the 16 from the limits.
  EXPECT_EQ(ArbParser(input, "").State().attributeLimit, 40u);
}

TEST(ArbLog, LinePrefixUpTo9999) {
  struct Case {
    std::int32_t line;
    const char* log;
  };
  const Case cases[] = {{12, "line 12: m"}, {0, "line 0: m"}, {9999, "line 9999: m"}, {10000, "m"}, {-1, "m"}};
  for (const Case& c : cases) EXPECT_EQ(FormatArbLog({"m", 3, c.line}), c.log);
  // An error without a message gives an empty log, which the parser test above takes as the sign
  // of an accepted text.
  EXPECT_EQ(FormatArbLog({}), "");
}

}  // namespace
}  // namespace orv::arb
