// Grammar and parser driver: acceptance of real shader text, the one
// syntax-error report, the optional-else binding and the stack limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "glsl/parse/lexer.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/parser_value.h"
#include "glsl/parse/pp_context.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool.h"

namespace orv::glsl {
namespace {

// Preprocesses, scans and parses one source with a fresh parse state.
class ParseHarness {
 public:
  // Members are initialised in the order they are declared, not in the order of this list, so the
  // sink and the lexer exist before state_ takes their addresses.
  ParseHarness()
      : pool_(false, 8192, TPool::kMinAlignment),
        scope_(&pool_),
        pp_(pp::PpContext::Create()),
        state_(nullptr, nullptr, &lexer_, nullptr, 0, &sink_, 0, 420) {
    // Both calls come before any parse, so the parser's pool allocations land above the base mark;
    // the destructor releases them with PopAll.
    pool_.PushBaseMark();
    pool_.Push();
    lexer_.ResetStartCondition();
    lexer_.SetPreprocessor(pp_.get());
    state_.ResetExtensionStates();
  }
  ~ParseHarness() { pool_.PopAll(); }

  // Returns the parser's own result, while the result of the whole scan is kept for ScanResult. If
  // the scan fails before it reaches the callback, parseResult_ stays at -1 and matches none of
  // the values the tests expect.
  int Parse(const std::string& source) {
    const char* strings[] = {source.c_str()};
    // Set for the length of the scan only, because Run is a static function and finds its harness
    // through this pointer.
    current_ = this;
    scanResult_ = ScanShaderStrings(strings, nullptr, 1, state_, &Run);
    current_ = nullptr;
    return parseResult_;
  }
  int ScanResult() const { return scanResult_; }
  std::string Log() const { return sink_.InfoLog(); }

 private:
  // Stores the result for the harness and also returns it, so that the scan learns of a failed
  // parse.
  static int Run(TParseState& state) {
    current_->parseResult_ = ParseShader(state);
    return current_->parseResult_;
  }

  // One pointer for the whole process, so two harnesses cannot parse at the same time.
  static inline ParseHarness* current_ = nullptr;
  TPool pool_;
  TPoolScope scope_;
  TMessageSink sink_;
  TLexer lexer_;
  std::unique_ptr<pp::PpContext> pp_;
  TParseState state_;
  int parseResult_ = -1;
  int scanResult_ = -1;
};

// Zero or a negative count gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct AcceptCase {
  const char* name;
  std::string source;
};

class ParserAccepts : public ::testing::TestWithParam<AcceptCase> {};

// The log must be empty too, so a source that parses with a mere warning fails the test.
TEST_P(ParserAccepts, WithoutReports) {
  ParseHarness h;
  EXPECT_EQ(h.Parse(GetParam().source), 0) << h.Log();
  EXPECT_EQ(h.Log(), "");
}

// Nesting depths the old fixed 200-entry stack could not take.
std::string ElseIfChain(int arms) {
  std::string s = "void main() { float x; int i;\n";
  // Two arms give "if (i == 0) x = 1.0;" and "else if (i == 1) x = 1.0;", followed by the final
  // else. Each further if is the else branch of the one before, so the statements nest although
  // the text looks flat.
  for (int k = 0; k < arms; ++k) s += (k ? "else if (i == " : "if (i == ") + std::to_string(k) + ") x = 1.0;\n";
  return s + "else x = 0.0; }\n";
}
// Without braces each if is the body of the previous one, so the parser has to hold all of them
// open until the assignment.
std::string NestedIfs(int depth) {
  return "void main() { float x; bool b;\n" + Repeat("if (b) ", depth) + "x = 1.0; }\n";
}
std::string NestedLoops(int depth) {
  // Each loop declares its own i inside the body of the loop around it, so scopes nest along with
  // the statements.
  return "#version 130\nvoid main() { float x;\n" + Repeat("for (int i = 0; i < 2; ++i) ", depth) + "x += 1.0; }\n";
}

// Acceptance is all that is checked; no entry looks at the tree that was built. The names serve as
// test names and have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Shaders, ParserAccepts,
    ::testing::Values(
        AcceptCase{"Empty", ""},
        AcceptCase{"CommentsOnly", "// nothing\n/* at all */\n"},
        AcceptCase{"DanglingElse", "void main() { bool a, b; float x; if (a) if (b) x = 1.0; else x = 2.0; }"},
        AcceptCase{"DefinitionsBackToBack", "void f() {};\nvoid g() {}\nvoid main() { f(); g(); }"},
        AcceptCase{"FileScopeForms", "float f(float a);\nvoid e() {}\nstruct { float x; };\n"},
        AcceptCase{"Vertex110",
                   "attribute vec4 pos; uniform mat4 mvp; varying vec2 uv;\n"
                   "void main() { uv = pos.xy * 0.5 + 0.5; gl_Position = mvp * pos; }\n"},
        AcceptCase{"Fragment330",
                   "#version 330\nlayout(location = 0) out vec4 color; in vec2 uv; uniform sampler2D tex;\n"
                   "uniform Block { vec4 tint; float k[4]; } blk;\n"
                   "void main() { vec4 c = texture(tex, uv); switch (int(uv.x)) { case 0: c *= 2.0; break;"
                   " default: break; } color = c * blk.tint; }\n"},
        AcceptCase{"Geometry150",
                   "#version 150\nin vec3 n[]; out vec3 gn;\n"
                   "void main() { for (int i = 0; i < 3; i++) { gn = n[i]; gl_Position = gl_in[i].gl_Position;"
                   " EmitVertex(); } EndPrimitive(); }\n"},
        AcceptCase{"Precision", "#version 130\nprecision mediump float;\nvoid main() { lowp float x = 1.0; }\n"},
        AcceptCase{"Expressions",
                   "void main() { int a = 1, b[3]; bool c = a > 0 ^^ !(a <= 2) || a != 3 && a == 4;"
                   " a = c ? a << 1 : ~a >> 2; a |= 3; a ^= a & 7 | 9 % 2; a--; --a;"
                   " float f[2] = float[2](1.0, 2.0); float g = f.length() + vec2(1.0).y; }\n"},
        AcceptCase{"ElseIfChain28", ElseIfChain(28)},
        AcceptCase{"NestedIfs39", NestedIfs(39)},
        AcceptCase{"NestedLoops33", NestedLoops(33)},
        AcceptCase{"HundredParentheses",
                   "void main() { float x = " + Repeat("(", 100) + "1.0" + Repeat(")", 100) + "; }"}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

TEST(Parser, MissingSemicolonReportsTheNextTokenOnce) {
  ParseHarness h;
  EXPECT_EQ(h.Parse("float a\nfloat b;\nfloat c"), 1);
  EXPECT_EQ(h.Log(), "ERROR: 0:2: error(#132) Syntax error: 'float' parse error\n");
  EXPECT_NE(h.ScanResult(), 0);
}

TEST(Parser, EndOfInputInsideABody) {
  ParseHarness h;
  EXPECT_EQ(h.Parse("void main() {\n float x;\n"), 1);
  // Searches for the wording and leaves the location open.
  EXPECT_NE(h.Log().find("error(#131) Syntax error: pre-mature EOF parse error"), std::string::npos) << h.Log();
}

// An opening parenthesis stays on the parser stack until its partner arrives, so more of them than
// the limit cannot fit. The result 2 tells an overflow from a syntax error, which gives 1.
TEST(Parser, PathologicalNestingOverflowsWithoutCrashing) {
  ParseHarness h;
  // Taken from the limit itself, so the test still overflows if the limit is changed.
  const int depth = kParserStackLimit + 100;
  EXPECT_EQ(h.Parse("void main() { float x = " + Repeat("(", depth) + "1.0" + Repeat(")", depth) + "; }"), 2);
  EXPECT_NE(h.Log().find("Syntax error: '(' parser stack overflow"), std::string::npos) << h.Log();
}

TEST(Parser, NestingJustInsideTheLimitIsAccepted) {
  ParseHarness h;
  // The 100 entries left over are for the function and the declaration around the expression. The
  // test also shows that a parenthesis costs about one entry; at two each, this depth would
  // overflow.
  const int depth = kParserStackLimit - 100;
  EXPECT_EQ(h.Parse("void main() { float x = " + Repeat("(", depth) + "1.0" + Repeat(")", depth) + "; }"), 0)
      << h.Log();
}

}  // namespace
}  // namespace orv::glsl
