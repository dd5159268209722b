// Function and statement actions through whole shaders: jumps and returns,
// function definitions, scopes, and the tree root a translation unit leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"

namespace orv::glsl {
namespace {

// Records the root it is handed: its operator and child count.
class RootRecorder : public TCompiler {
 public:
  using TCompiler::TCompiler;
  // Copies what the tests need into plain fields, so nothing reads the tree after the compile has
  // ended. A null or non-aggregate root still counts as a call but leaves the other fields at
  // their defaults.
  bool Compile(TIntermNode* root, TSymbolStack&) override {
    ++calls;
    if (TIntermAggregate* a = root ? root->AsAggregate() : nullptr) {
      rootOp = a->GetOp();
      children = a->GetSequence().size();
      if (!a->GetSequence().empty() && a->GetSequence()[0]->AsAggregate())
        firstOp = a->GetSequence()[0]->AsAggregate()->GetOp();
    }
    return true;
  }
  int calls = 0;
  // Starts at -1 so that a call that saw no aggregate can be told from one that recorded an
  // operator.
  int rootOp = -1;
  int firstOp = -1;
  size_t children = 0;
};

// The log is a copy, but `compiler` points at the fixture's recorder, which the next Compile call
// replaces. Read a result before compiling again.
struct Compiled {
  int ok;
  std::string log;
  RootRecorder* compiler;
};

class StatementActions : public FrontEndTest<RootRecorder> {
 protected:
  // Every compile starts from a fresh request.
  Compiled Compile(int stage, const char* source, bool generate = false) {
    // A new recorder for each compile brings the call count and the recorded operators back to
    // their defaults.
    compiler_ = std::make_unique<RootRecorder>(stage, &sink_);
    request_ = TCompileInfo();
    request_.generateCode = generate ? 1 : 0;
    // The recorder's own Compile runs inside this call, and only when code generation was
    // requested.
    const int ok = CompileOne(compiler_.get(), source);
    return {ok, sink_.InfoLog(), compiler_.get()};
  }

  static std::string FirstError(const std::string& log) { return FirstErrorLine(log); }
};

// `firstError` also carries the verdict: an empty text means the shader must compile, any other
// text means it must fail with exactly that line first.
struct JumpCase {
  const char* name;
  int stage;
  const char* source;
  const char* firstError;
};

constexpr JumpCase kJumpCases[] = {
    {"ReturnValueFromVoid", 2, "void main() {\n  return 1;\n}\n",
     "ERROR: 0:2: error(#246) Void function cannot return a value"},
    {"FloatFunctionWithoutReturn", 2, "float f() {\n  float x;\n}\nvoid main() {}\n",
     "ERROR: 0:1: error(#251) Function does not return a value f"},
    {"BreakAtFunctionLevel", 2, "void main() {\n  break;\n}\n",
     "ERROR: 0:2: error(#318) 'break' can be used only in loops and switch statements."},
    {"ContinueAtFunctionLevel", 2, "void main() {\n  continue;\n}\n",
     "ERROR: 0:2: error(#244) Continue statement only allowed in loops"},
    {"DiscardInVertex", 0, "void main() {\n  discard;\n}\n",
     "ERROR: 0:2: error(#139) 'discard' supported in fragment shaders only"},
    {"MainWithParameter", 2, "void main(int x) {\n}\n",
     "ERROR: 0:1: error(#249) Function cannot take any parameter(s) main"},
    {"MainReturningFloat", 2, "float main() {\n  return 1.0;\n}\n",
     "ERROR: 0:1: error(#250) Main function cannot return a value float"},
    {"SecondBody", 2, "void f() {}\nvoid f() {}\nvoid main() {}\n",
     "ERROR: 0:2: error(#248) Function already has a body f"},
    {"ReturnWithoutValue", 2, "float f() {\n  return;\n}\nvoid main() {}\n",
     "ERROR: 0:2: error(#245) Non-void function must return a value"},
    {"VoidAfterParameter", 2, "void f(int a, void) {}\nvoid main() {}\n",
     "ERROR: 0:1: error(#233) Cannot be an argument type except for '(void)'"},
    {"PrototypeInsideFunction", 2, "void main() {\n  void g();\n}\n",
     "ERROR: 0:2: error(#232) Function declarations cannot occur inside of functions g"},
    {"DifferentReturnType", 2, "void f(int a);\nfloat f(int a);\nvoid main() {}\n",
     "ERROR: 0:2: error(#229) Overloaded functions must have the same return type float"},
    {"JumpsInLoopsAndSwitch", 2,
     "#version 130\nuniform int k;\nvoid main() {\n  for (;;) { if (true) break; else continue; }\n"
     "  while (true) { break; }\n  do { continue; } while (false);\n  switch (k) { default: break; }\n}\n",
     ""},
};

TEST_F(StatementActions, FirstErrorOfEachJumpAndDefinitionRule) {
  for (const JumpCase& c : kJumpCases) {
    const Compiled r = Compile(c.stage, c.source);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the row name
    // and the full log identify it.
    EXPECT_EQ(FirstError(r.log), c.firstError) << c.name << "\n" << r.log;
    EXPECT_EQ(r.ok, c.firstError[0] == '\0' ? 1 : 0) << c.name;
  }
}

// The body holds a nested block without a return, so the check could fire at more than one closing
// brace. Equal first and last positions mean that the log holds no second #251.
TEST_F(StatementActions, MissingReturnIsReportedOnce) {
  const Compiled r = Compile(2, "float f() {\n  if (true) { float y; }\n}\nvoid main() {}\n");
  EXPECT_EQ(r.log.find("#251"), r.log.rfind("#251")) << r.log;
}

TEST_F(StatementActions, DefinitionsFormTheRootSequence) {
  // Code generation has to be on here, because the recorder sees no root otherwise.
  const Compiled r = Compile(2, "void f();\nvoid g() {}\nvoid main() {\n  g();\n}\n", true);
  ASSERT_EQ(r.ok, 1) << r.log;
  EXPECT_EQ(r.compiler->calls, 1);
  EXPECT_EQ(r.compiler->rootOp, EOpSequence);
  // One child for each external declaration: the prototype of f, then g, then main. The prototype
  // keeps its own node and comes first, as the next check shows.
  EXPECT_EQ(r.compiler->children, 3u);
  EXPECT_EQ(r.compiler->firstOp, EOpFunctionDecl);
}

TEST_F(StatementActions, CodeGenerationOffSkipsTheCompiler) {
  const Compiled r = Compile(2, "void main() {}\n");
  EXPECT_EQ(r.ok, 1);
  // The request asked for no code, so the parse succeeds without handing over a tree. The note
  // about it goes to the debug log, and the info log stays empty.
  EXPECT_EQ(r.compiler->calls, 0);
  EXPECT_EQ(r.log, "");
  EXPECT_NE(sink_.DebugLog().find("No errors.  No code generation or linking was requested."), std::string::npos)
      << sink_.DebugLog();
}

// Finds main's first statement and reports how the two ifs hold the else.
class ElseBinding : public TCompiler {
 public:
  using TCompiler::TCompiler;
  // Takes the last child at each level: main is last in the unit, the body is last in main, and
  // the outer if is last in the body, after the declaration of x. An unexpected shape returns
  // false before the flags are touched.
  bool Compile(TIntermNode* root, TSymbolStack&) override {
    TIntermAggregate* unit = root->AsAggregate();
    TIntermAggregate* function = unit ? unit->GetSequence().back()->AsAggregate() : nullptr;
    TIntermAggregate* body = function ? function->GetSequence().back()->AsAggregate() : nullptr;
    TIntermSelection* outer = body ? body->GetSequence().back()->AsSelection() : nullptr;
    if (!outer) return false;
    outerHasElse = outer->GetFalseBlock() != nullptr;
    TIntermSelection* inner = outer->GetTrueBlock() ? outer->GetTrueBlock()->AsSelection() : nullptr;
    innerHasElse = inner && inner->GetFalseBlock() != nullptr;
    return true;
  }
  // Both flags start at the opposite of what the test expects, so a Compile that never ran cannot
  // pass.
  bool outerHasElse = true;
  bool innerHasElse = false;
};

TEST_F(StatementActions, ElseBindsToTheNearestIf) {
  TMessageSink sink;
  // The fixture's Compile would create a RootRecorder, so this test calls the front end directly
  // with its own compiler, sink and request.
  ElseBinding compiler(2, &sink);
  TCompileInfo request;
  request.generateCode = 1;
  const char* text = "uniform bool a, b;\nvoid main() {\n  float x;\n  if (a) if (b) x = 1.0; else x = 2.0;\n}\n";
  ASSERT_EQ(CompileShaderFrontEnd(block_, &compiler, &text, 1, request, 0, 1), 1) << sink.InfoLog();
  EXPECT_FALSE(compiler.outerHasElse);
  EXPECT_TRUE(compiler.innerHasElse);
}

TEST_F(StatementActions, TreeDumpGoesToTheSinkOnly) {
  compiler_ = std::make_unique<RootRecorder>(2, &sink_);
  // Built by hand because the fixture's Compile sets only `generateCode` and would reset the debug
  // bits.
  TCompileInfo request;
  request.generateCode = 1;
  request.debugBits = 0x2;
  const char* text = "void main() { float x = 1.0; }\n";
  ASSERT_EQ(CompileShaderFrontEnd(block_, compiler_.get(), &text, 1, request, 0, 1), 1) << sink_.InfoLog();
  EXPECT_NE(sink_.DebugLog().find("Function"), std::string::npos) << sink_.DebugLog();
  // A declaration statement is a sequence, not an operator-less aggregate.
  EXPECT_EQ(sink_.DebugLog().find("still EOpNull"), std::string::npos) << sink_.DebugLog();
  EXPECT_EQ(sink_.InfoLog().find("still EOpNull"), std::string::npos) << sink_.InfoLog();
  // The path is relative, so this looks in the directory the test runs in.
  EXPECT_FALSE(std::filesystem::exists("scl_generic.txt"));
}

TEST_F(StatementActions, ScopesAreBalancedAfterEveryCompile) {
  Compile(2, "void main() { { { float a; } } for (int i = 0; i < 2; ++i) { float b; } }\n");
  // Only the outermost level may remain. A level left behind would keep its names visible to the
  // next compile that uses this stack.
  EXPECT_EQ(tables_.Stack(2)->LevelCount(), 1);
  // A syntax error inside nested blocks leaves levels pushed; the driver
  // unwinds them.
  Compile(2, "void main() { { { float a } }\n");
  EXPECT_EQ(tables_.Stack(2)->LevelCount(), 1);
}

}  // namespace
}  // namespace orv::glsl
