// Front-end compile driver: result, message log and the state a compile
// leaves behind (tables, symbol levels, pool marks).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"

namespace orv::glsl {
namespace {

// Ignores the tree and reports success, so calls shows whether the driver got as far as the
// compiler, and a failing result must come from the front end.
class CountingCompiler : public TCompiler {
 public:
  CountingCompiler(int stage, TMessageSink* sink) : TCompiler(stage, sink) {}
  bool Compile(TIntermNode*, TSymbolStack&) override {
    ++calls;
    return true;
  }
  int calls = 0;
};

// Keeps each hand-over in order, so a test can check both how often the words were stored and what
// they were.
class RecordingWordStore : public TContextWordStore {
 public:
  void StoreContextWords(const std::array<int32_t, 3>& words) override { stored.push_back(words); }
  std::vector<std::array<int32_t, 3>> stored;
};

class DriverTest : public FrontEndTest<CountingCompiler> {
 protected:
  // Makes a new compiler on each call, so calls counts the last compile alone. index and count
  // place this source in a series; the defaults mean one source that is both first and last.
  int Compile(int stage, const std::vector<std::string>& sources, int index = 0, int count = 1) {
    compiler_ = std::make_unique<CountingCompiler>(stage, &sink_);
    std::vector<const char*> strings;
    // The pointers stay valid during the compile because sources outlives the call.
    for (const std::string& s : sources) strings.push_back(s.c_str());
    return CompileShaderFrontEnd(block_, compiler_.get(), strings.data(), static_cast<int>(strings.size()),
                                 request_, index, count);
  }
};

TEST_F(DriverTest, SyntaxErrorEndsWithTheErrorCount) {
  EXPECT_EQ(Compile(2, {"float a\nfloat b;"}), 0);
  EXPECT_EQ(sink_.InfoLog(),
            "ERROR: 0:2: error(#132) Syntax error: 'float' parse error\n"
            "ERROR: error(#273) 1 compilation errors.  No code generated\n\n");
  // A failed parse never reaches the compiler.
  EXPECT_EQ(compiler_->calls, 0);
}

// Code generation is requested, so a count of zero shows that the empty shader, not a missing
// request, kept the compiler out.
TEST_F(DriverTest, EmptyShaderIsAcceptedWithoutCallingTheCompiler) {
  request_.generateCode = 1;
  EXPECT_EQ(Compile(0, {"// nothing here\n"}), 1);
  EXPECT_EQ(sink_.InfoLog(), "");
  EXPECT_EQ(compiler_->calls, 0);
}

// The message planted first must be gone afterwards: the log is emptied even when there is nothing
// to compile. With no text to parse, the stage table is not built either.
TEST_F(DriverTest, NoSourcesBuildsNoTable) {
  sink_.Message(kMsgError, "left over", kNoLocation);
  EXPECT_EQ(Compile(1, {}), 1);
  EXPECT_EQ(sink_.InfoLog(), "");
  EXPECT_FALSE(tables_.HasTable(1));
}

// The source is valid, so the null compiler handle alone has to cause the failure.
TEST_F(DriverTest, NullHandleFails) {
  TCompileInfo request;
  const char* text = "void main() {}";
  EXPECT_EQ(CompileShaderFrontEnd(block_, nullptr, &text, 1, request, 0, 1), 0);
}

// The first of two sources leaves its global level and a pool mark in place, and the last one
// removes both. The helper makes a new compiler for each source, so k is found through the shared
// tables and not through the compiler object.
TEST_F(DriverTest, EarlierSourcesKeepTheirGlobalScope) {
  EXPECT_EQ(Compile(0, {"uniform float k;\n"}, 0, 2), 1);
  // Two levels are the built-ins and the globals of the first source; back at one, only the
  // built-ins are left.
  EXPECT_EQ(tables_.Stack(0)->LevelCount(), 2);
  EXPECT_GT(pool_.MarkCount(), 1u);
  EXPECT_EQ(Compile(0, {"void main() { gl_Position = vec4(k); }\n"}, 1, 2), 1) << sink_.InfoLog();
  EXPECT_EQ(tables_.Stack(0)->LevelCount(), 1);
  EXPECT_EQ(pool_.MarkCount(), 1u);
}

TEST_F(DriverTest, EveryStageCompilesRepeatedly) {
  for (int stage = 0; stage < 6; ++stage) {
    // The second round meets the table and stack the first one left behind. A global level that
    // was not popped would show as a level count above 1.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Compile(stage, {"#version 150\nvoid main() {}\n"}), 1) << stage << sink_.InfoLog();
      EXPECT_TRUE(tables_.HasTable(stage));
      EXPECT_EQ(tables_.Stack(stage)->LevelCount(), 1);
    }
  }
}

TEST_F(DriverTest, LexerAndPreprocessorErrorsFailTheCompile) {
  EXPECT_EQ(Compile(2, {"#version 330\nvoid main() { goto x; }\n"}), 0);
  // A copy, so the text still belongs to the first compile after the second one has rewritten the
  // sink.
  const std::string log = sink_.InfoLog();
  EXPECT_NE(log.find("error(#273)"), std::string::npos) << log;
  // An #if without an expression is an error of the preprocessor, while goto above is a reserved
  // word met by the lexer. The main function after it is well formed, so it cannot be the cause of
  // the failure.
  EXPECT_EQ(Compile(2, {"#if\n#endif\nvoid main() {}\n"}), 0);
  EXPECT_NE(sink_.InfoLog().find("error(#273)"), std::string::npos) << sink_.InfoLog();
}

TEST_F(DriverTest, IndexUsesOfBuiltInsDoNotOutliveTheCompile) {
  // gl_out starts unsized in tessellation control; constant indices record
  // uses on the shared built-in level, which repeated compiles must survive.
  request_.allowVersion420 = 1;
  // The first round records the use of index 1; the later rounds start from whatever that left on
  // the shared level.
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(Compile(4, {"#version 400\nvoid main() { gl_out[1].gl_Position = vec4(0.0); }\n"}), 1)
        << sink_.InfoLog();
}

TEST_F(DriverTest, GeometryLayoutsReachTheRequestAndSummary) {
  compiler_ = std::make_unique<CountingCompiler>(1, &sink_);
  const char* text = "#version 150\nlayout(triangles) in;\nlayout(line_strip, max_vertices = 4) out;\nvoid main() {}\n";
  // The request and the summary report the same layout in different forms, and both are checked.
  // The Compile helper has no way to pass a summary, so the driver is called directly.
  TLayoutResult summary;
  ASSERT_EQ(CompileShaderFrontEnd(block_, compiler_.get(), &text, 1, request_, 0, 1, &summary), 1) << sink_.InfoLog();
  EXPECT_EQ(request_.geometryInputPrimitive, 2);
  EXPECT_EQ(request_.geometryInputSize, 3);
  EXPECT_EQ(request_.maxVertices[0], 4);
  EXPECT_EQ(request_.maxVertices[1], 4);  // a stream not given follows stream 0
  EXPECT_EQ(request_.outputPrimitive[0], 1);
  EXPECT_EQ(summary.setMask & 0x7, 0x7);
  // The low four bits of word 3 hold the input primitive and the next four the output primitive,
  // so triangles (2) with line_strip (1) make the low byte 0x21. Word 0 carries the vertex limit
  // in its low 16 bits.
  EXPECT_EQ(summary.words[3] & 0xfu, 2u);
  EXPECT_EQ((summary.words[3] >> 4) & 0xfu, 1u);
  EXPECT_EQ(summary.words[0] & 0xffffu, 4u);
}

// Reading a sample position counts like reading a uniform block: both set bit 0x200, report one
// subroutine and turn constantMode off. Centroid interpolation does none of this and serves as the
// counterexample.
TEST_F(DriverTest, SampleInterpolationCountsAsBlockUse) {
  // A chip whose fragment stage maps the interpolation built-ins.
  SupportEveryExtension();
  request_.allowVersion420 = 1;
  struct Case {
    const char* source;
    bool used;
  };
  const Case cases[] = {
      {"#version 400\nin vec4 v;\nout vec4 c;\nvoid main() { c = interpolateAtSample(v, 0); }\n", true},
      {"#version 400\nin vec4 v;\nout vec4 c;\nvoid main() { c = interpolateAtCentroid(v); }\n", false},
      {"#version 400\nuniform U { vec4 u; };\nout vec4 c;\nvoid main() { c = u; }\n", true},
  };
  for (const Case& c : cases) {
    compiler_ = std::make_unique<CountingCompiler>(2, &sink_);
    // Set again for each case, because a case that counts as use clears it; without this the
    // second case would start from the 0 left by the first.
    request_.constantMode = 1;
    // Declared inside the loop so that bits set for one case cannot show up in the next.
    TLayoutResult summary;
    const char* text = c.source;
    ASSERT_EQ(CompileShaderFrontEnd(block_, compiler_.get(), &text, 1, request_, 0, 1, &summary), 1) << sink_.InfoLog();
    EXPECT_EQ((summary.setMask & 0x200) != 0, c.used) << c.source;
    EXPECT_EQ(summary.subroutines, c.used ? 1 : 0) << c.source;
    EXPECT_EQ(request_.constantMode, c.used ? 0 : 1) << c.source;
  }
}

// Finds the first call node of an operator and keeps its records.
class CallRecorder : public TCompiler {
 public:
  CallRecorder(int stage, TMessageSink* sink, int op) : TCompiler(stage, sink), op_(op) {}
  bool Compile(TIntermNode* root, TSymbolStack&) override {
    Walk(root);
    return true;
  }
  std::vector<int32_t> basicTypes, sizes;
  // Doubles as the found flag: -1 means no matching call has been met, and any other value stops
  // the walk.
  int qualifier = -1;

 private:
  // Visits a node before its children, left to right, so the first match is the outermost and
  // earliest. It descends through binary and aggregate nodes only; a call below another kind of
  // node is not found, which limits the shaders it can be used with.
  void Walk(TIntermNode* node) {
    if (!node || qualifier != -1) return;
    if (TIntermBinary* binary = node->AsBinary()) {
      Walk(binary->GetLeft());
      Walk(binary->GetRight());
      return;
    }
    TIntermAggregate* aggregate = node->AsAggregate();
    if (!aggregate) return;
    if (aggregate->GetOp() == op_) {
      // Copies the records, so that a test can read them after the compile without touching the
      // tree.
      basicTypes.assign(aggregate->ParamBasicTypes().begin(), aggregate->ParamBasicTypes().end());
      sizes.assign(aggregate->ParamSizes().begin(), aggregate->ParamSizes().end());
      qualifier = aggregate->GetTypePointer()->GetQualifier();
      return;
    }
    for (TIntermNode* child : aggregate->GetSequence()) Walk(child);
  }
  int op_;
};

// For f(vec3, int) the records are float with size 3 and int with size 1. In the second shader
// max(1.0, 2.0) becomes a constant, so the first max node left in the tree is the one taking x,
// with two floats.
TEST_F(DriverTest, CallsRecordTheirParameters) {
  request_.generateCode = 1;
  const char* user = "float f(vec3 a, int b) { return a.x; }\nvoid main() { float x = f(vec3(1.0), 2); }\n";
  CallRecorder calls(2, &sink_, EOpFunctionCall);
  ASSERT_EQ(CompileShaderFrontEnd(block_, &calls, &user, 1, request_, 0, 1), 1) << sink_.InfoLog();
  EXPECT_EQ(calls.basicTypes, (std::vector<int32_t>{kTypeFloat, kTypeInt}));
  EXPECT_EQ(calls.sizes, (std::vector<int32_t>{3, 1}));

  const char* builtIn = "void main() { float x = max(1.0, 2.0); float y = max(x, 2.0); }\n";
  CallRecorder maxCalls(2, &sink_, EOpMax);
  ASSERT_EQ(CompileShaderFrontEnd(block_, &maxCalls, &builtIn, 1, request_, 0, 1), 1) << sink_.InfoLog();
  EXPECT_EQ(maxCalls.basicTypes, (std::vector<int32_t>{kTypeFloat, kTypeFloat}));
  EXPECT_EQ(maxCalls.qualifier, kQualTemporary);  // the constant call folded; x is not constant
}

TEST_F(DriverTest, ContextWordsReachTheGlLayerOnlyFromAParsedTree) {
  RecordingWordStore store;
  // block_ now points at a local object, so store has to live through all the compiles of this
  // test.
  block_.contextWordStore = &store;
  request_.contextWords = {0x10, 7, -3};
  ASSERT_EQ(Compile(2, {"void main() {}\n"}), 1) << sink_.InfoLog();
  ASSERT_EQ(store.stored.size(), 1u);
  EXPECT_EQ(store.stored[0], (std::array<int32_t, 3>{0x10, 7, -3}));

  // No tree (comments only) and a failed parse hand nothing over.
  EXPECT_EQ(Compile(2, {"// empty\n"}), 1);
  // The missing semicolon makes this a syntax error. The count below must still be 1, the entry
  // from the first compile.
  EXPECT_EQ(Compile(2, {"void main() { x }\n"}), 0);
  EXPECT_EQ(store.stored.size(), 1u);
}

// Bit 0x2 refuses an old version that the source names and bit 0x4 one it leaves implicit, each
// with its own message. With both bits set version 130 passes, and with neither of them set
// version 120 does.
TEST_F(DriverTest, ForwardCompatibleContextsRefuseOldVersionsAfterHandingTheWordsOver) {
  RecordingWordStore store;
  block_.contextWordStore = &store;
  struct Case {
    const char* source;
    int32_t word;
    int result;
    const char* expected;
  };
  const Case cases[] = {
      {"#version 120\nvoid main() {}\n", 0x2, 0,
       "ERROR: error(#271) Explicit version number 120 not supported by GL3 forward compatible context\n"
       "ERROR: error(#273) 1 compilation errors.  No code generated\n\n"},
      {"void main() {}\n", 0x4, 0,
       "ERROR: error(#272) Implicit version number 110 not supported by GL3 forward compatible context\n"
       "ERROR: error(#273) 1 compilation errors.  No code generated\n\n"},
      {"#version 130\nvoid main() {}\n", 0x6, 1, ""},
      {"#version 120\nvoid main() {}\n", 0x1, 1, ""},
  };
  for (const Case& c : cases) {
    // Emptied for each case so that the size check below counts this compile alone.
    store.stored.clear();
    request_.contextWords = {c.word, 0, 0};
    EXPECT_EQ(Compile(2, {c.source}), c.result) << c.source;
    EXPECT_EQ(sink_.InfoLog(), c.expected) << c.source;
    // Holds for refused cases too: the words are handed over before the version is turned down.
    EXPECT_EQ(store.stored.size(), 1u) << c.source;
    if (c.result == 1) {
      EXPECT_NE(sink_.DebugLog().find("No errors.  No code generation or linking was requested."), std::string::npos);
    }
    EXPECT_EQ(compiler_->calls, 0);
  }
}

TEST_F(DriverTest, TreeDumpGoesToTheLogAndNoFileIsWritten) {
  // The dump bit reaches the log before the compiler runs; the current
  // directory stays as it was.
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  // The address of the running test makes the directory name distinct from that of any other live
  // test object in this process.
  const fs::path empty =
      fs::temp_directory_path() / ("glsl_dump_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  fs::create_directories(empty);
  // Work from an empty directory, so that a file written under a relative path would be the only
  // entry in it.
  fs::current_path(empty);
  request_.generateCode = 1;
  request_.debugBits = 0x2;
  const int result = Compile(2, {"void main() { gl_FragColor = vec4(1.0); }\n"});
  // An iterator that differs from the end iterator means at least one entry. This is read before
  // the directory is removed, and checked afterwards.
  const bool wroteFiles = fs::directory_iterator(empty) != fs::directory_iterator();
  // Go back before deleting, since some platforms refuse to remove the current directory. The
  // checks come after the cleanup, so a failing one leaves nothing behind.
  fs::current_path(before);
  fs::remove_all(empty);
  EXPECT_EQ(result, 1) << sink_.InfoLog();
  EXPECT_EQ(compiler_->calls, 1);
  EXPECT_FALSE(wroteFiles);
  EXPECT_NE(sink_.DebugLog().find("gl_FragColor"), std::string::npos) << sink_.DebugLog();
}

}  // namespace
}  // namespace orv::glsl
