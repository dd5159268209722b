// Whole compiles through the GLSL front end into a recording GL compiler,
// with the tree dumped into the dump files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gl/compiler/dump_files.h"
#include "gl/compiler/tests/recording_compiler.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

namespace fs = std::filesystem;

// Compiles GLSL source strings through the harness's CompileOne into a RecordingCompiler and
// checks what arrived there. A test first sets request_ and block_, which stay in force for every
// later compile in that test, while a new compiler is made for each compile. Afterwards it reads
// the compiler's record of visited nodes, its messages and request words, and the dump file in the
// fixture's own folder.
class FrontEndCompileTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  FrontEndCompileTest() {
    request_.generateCode = 1;
    folder_ = fs::temp_directory_path() / ("orv_fe_dump_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~FrontEndCompileTest() override { fs::remove_all(folder_); }

  // Read while the dump object is still open, so it depends on each write being flushed. A file
  // that does not exist gives an empty string.
  std::string Dumped() {
    std::ifstream in(folder_ / "scl_generic.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

// An entry must equal the whole text; a longer name that merely begins the same way does not
// count.
bool Saw(const testing::RecordingCompiler& compiler, const std::string& what) {
  return std::find(compiler.seen.begin(), compiler.seen.end(), what) != compiler.seen.end();
}

TEST_F(FrontEndCompileTest, CompilesIntoTheGLCompilerAndDumpsTheTree) {
  DebugDumpFiles files(folder_.string());
  block_.dumpOutput = &files;
  // The dump needs this bit as well as an output; the next test supplies only the output and gets
  // no file.
  request_.debugBits = 2;
  const char* source =
      "uniform vec4 tint;\n"
      "void main() {\n"
      "  gl_Position = tint + vec4(2.0);\n"
      "}\n";
  // Both rounds share one dump object, so the second tree must be appended to the first, while the
  // compiler starts afresh.
  for (int round = 0; round < 2; ++round) {
    testing::RecordingCompiler compiler(kStageVertex);
    ASSERT_EQ(CompileOne(&compiler, source), 1) << compiler.messages.InfoLog();
    EXPECT_EQ(compiler.callGraphRuns, 1);
    EXPECT_EQ(compiler.GetCompileResult(), 1);
    EXPECT_TRUE(Saw(compiler, "symbol tint")) << ::testing::PrintToString(compiler.seen);
    EXPECT_TRUE(Saw(compiler, "symbol gl_Position"));
    EXPECT_TRUE(Saw(compiler, "binary " + std::to_string(glsl::EOpAdd)));
    // Operands left on the stack would mean that some node pushed a value nobody consumed.
    EXPECT_TRUE(compiler.operandStack.empty());
    EXPECT_NE(compiler.messages.DebugLog().find("tint"), std::string::npos);
  }
  // Both compiles' trees, in order, in the one file.
  const std::string dumped = Dumped();
  const size_t first = dumped.find("tint");
  ASSERT_NE(first, std::string::npos);
  // If "main" is missing, the inner search gives npos, and a search starting from there finds
  // nothing, so the check fails in that case too.
  EXPECT_NE(dumped.find("tint", dumped.find("main", first)), std::string::npos);
}

TEST_F(FrontEndCompileTest, WithoutTheDebugBitNothingIsDumped) {
  DebugDumpFiles files(folder_.string());
  block_.dumpOutput = &files;
  testing::RecordingCompiler compiler(kStageFragment);
  ASSERT_EQ(CompileOne(&compiler, "void main() { gl_FragColor = vec4(1.0); }\n"), 1);
  EXPECT_FALSE(files.IsOpen(0));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(FrontEndCompileTest, ParseResultsReachTheCompilerWords) {
  request_.allowVersion420 = 1;
  SupportEveryExtension();
  testing::RecordingCompiler compiler(kStageFragment);
  ASSERT_EQ(CompileOne(&compiler,
                       "#version 400\n"
                       "#pragma demulate(on)\n"
                       "out vec4 color;\n"
                       "void main() { color = vec4(float(gl_SampleID)); }\n"),
            1)
      << compiler.messages.InfoLog();
  EXPECT_EQ(compiler.Request().perSampleShading, 1);
  EXPECT_EQ(compiler.Request().doubleEmulationRequested, 1);
  EXPECT_EQ(compiler.emulateDoubles, 1);
  EXPECT_EQ(compiler.version, 400);

  // The preamble enables the extensions for all four sources below, which contain no directive of
  // their own.
  block_.desktopPreamble = "#extension all : warn\n";
  // The expected kind depends on which built-in the shader reads; the last statement reads none
  // and must give 0, so a value left from an earlier compile would be noticed.
  const std::pair<const char*, int32_t> barycentric[] = {
      {"gl_Position = vec4(gl_BarycentricCoord, 1.0);", 2},
      {"gl_Position = vec4(gl_UVCoord, 0.0, 1.0);", 3},
      {"gl_Position = vec4(gl_XXXCoord, 0.0, 1.0);", 1},
      {"gl_Position = vec4(1.0);", 0},
  };
  for (const auto& [statement, kind] : barycentric) {
    testing::RecordingCompiler vertex(kStageVertex);
    const std::string source = std::string("void main() { ") + statement + " }\n";
    ASSERT_EQ(CompileOne(&vertex, source.c_str()), 1) << vertex.messages.InfoLog();
    EXPECT_EQ(GetBarycentricKind(&vertex), kind) << statement;
  }
}

TEST_F(FrontEndCompileTest, HugeSumFailsTheCompileWithAMessage) {
  // The loop adds 199,999 more operands. Addition groups to the left, so the tree is about as deep
  // as the sum is long, far past the limit of 4096 levels, and the compile must end with a message
  // instead of exhausting the stack.
  std::string source = "uniform float a;\nvoid main() {\n  gl_Position = vec4(a";
  for (int i = 1; i < 200000; ++i) source += "+a";
  source += ");\n}\n";
  testing::RecordingCompiler compiler(kStageVertex);
  EXPECT_EQ(CompileOne(&compiler, source.c_str()), 0);
  const std::string& log = compiler.messages.InfoLog();
  EXPECT_NE(log.find("nesting deeper than 4096 levels"), std::string::npos) << log.substr(0, 400);
  EXPECT_NE(log.find("error(#273)"), std::string::npos);
  // The call graph step, which runs once for a good compile, must not run after this failure.
  EXPECT_EQ(compiler.callGraphRuns, 0);
}

}  // namespace
}  // namespace orv::SCL
