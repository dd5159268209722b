/*
 * Exercises loading and calling a real preprocessor library from the folder named by
 * ORV_TEST_PREPROCESSOR_DIR, where the first word of the input selects a failure or a larger size.
 * The folder is looked up again on every call, so a ModulePath must be alive while
 * RunExternalPreprocessor or the companion builder runs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "analysis/companion/companion_shader.h"
#include "analysis/companion/external_preprocessor.h"

namespace orv {
namespace {

// Sets ORV_MODULE_PATH for one test and restores the old value.
class ModulePath {
 public:
  explicit ModulePath(const char* value) {
    const char* old = std::getenv(kPreprocessorModuleEnv);
    had_ = old != nullptr;
    // Copied at once, since the pointer from getenv may go stale when setenv or unsetenv changes
    // the variable.
    if (had_) old_ = old;
    if (value == nullptr) {
      unsetenv(kPreprocessorModuleEnv);
    } else {
      setenv(kPreprocessorModuleEnv, value, 1);
    }
  }
  ~ModulePath() {
    // A variable that was unset is removed again rather than set to "", which is a different
    // state.
    if (had_) {
      setenv(kPreprocessorModuleEnv, old_.c_str(), 1);
    } else {
      unsetenv(kPreprocessorModuleEnv);
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ExternalPreprocessor, RunsTheLibraryFromTheModuleFolder) {
  ModulePath path(ORV_TEST_PREPROCESSOR_DIR);
  EXPECT_EQ(PreprocessorModuleFolder(), ORV_TEST_PREPROCESSOR_DIR);
  EXPECT_EQ(RunExternalPreprocessor("varying vec2 uv;"), "#define PP_2048\nvarying vec2 uv;");
  // Null input is passed on as "", so only the line added by the library comes back.
  EXPECT_EQ(RunExternalPreprocessor(nullptr), "#define PP_2048\n");
}

TEST(ExternalPreprocessor, TrailingSeparatorInTheFolderIsFine) {
  ModulePath path(ORV_TEST_PREPROCESSOR_DIR "/");
  EXPECT_EQ(RunExternalPreprocessor("x"), "#define PP_2048\nx");
}

TEST(ExternalPreprocessor, RetriesOnceWithTheReportedSize) {
  ModulePath path(ORV_TEST_PREPROCESSOR_DIR);
  // The first call offers 2048 bytes and fails; the size it reports, 5000, is within the limit and
  // is used for the second call.
  EXPECT_EQ(RunExternalPreprocessor("BIG text"), "#define PP_5000\nBIG text");
}

struct UnchangedCase {
  const char* name;
  const char* input;
};

class PreprocessorFailures : public ::testing::TestWithParam<UnchangedCase> {};

// Two failures, an untrusted size or an unterminated result leave the text
// as it was.
TEST_P(PreprocessorFailures, LeaveTheTextUnchanged) {
  ModulePath path(ORV_TEST_PREPROCESSOR_DIR);
  EXPECT_EQ(RunExternalPreprocessor(GetParam().input), GetParam().input);
}

// The sizes in "ZERO" and "HUGE" fall outside 1 to 64 << 20 (67108864), which rules out a second
// call. The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, PreprocessorFailures,
                         ::testing::Values(UnchangedCase{"FailsTwice", "FAIL twice"},
                                           UnchangedCase{"ReportsZero", "ZERO size"},
                                           UnchangedCase{"ReportsHuge", "HUGE size"},
                                           UnchangedCase{"NoTerminator", "NOTERM result"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExternalPreprocessor, MissingLibraryLeavesTheTextUnchanged) {
  ModulePath path("/nonexistent-orv-folder");
  EXPECT_EQ(RunExternalPreprocessor("varying vec2 uv;"), "varying vec2 uv;");
}

// A relative folder is never used, even when the library is reachable from
// the current directory.
TEST(ExternalPreprocessor, RelativeFolderIsIgnored) {
  const std::string dir = ORV_TEST_PREPROCESSOR_DIR;
  // Cuts at the last slash, so "/a/preprocessor" gives "/a".
  const std::string parent = dir.substr(0, dir.rfind('/'));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(parent.c_str()), 0);
  {
    ModulePath path("preprocessor");
    // The checks inside this block are EXPECT, not ASSERT, so a failure still reaches the chdir
    // back below. The working directory belongs to the whole process and would otherwise stay
    // changed for later tests.
    EXPECT_NE(PreprocessorModuleFolder(), "preprocessor");
    EXPECT_EQ(RunExternalPreprocessor("varying vec2 uv;"), "varying vec2 uv;");
  }
  ASSERT_EQ(chdir(previous), 0);
}

// The companion builder reads the preprocessed text.
TEST(ExternalPreprocessor, CompanionReadsThePreprocessedText) {
  ModulePath path(ORV_TEST_PREPROCESSOR_DIR);
  std::string out;
  BuildVertexCompanion("varying vec2 uv;", out);
  // The added directive and the declaration come out together, with one "\r\n" after both.
  EXPECT_NE(out.find("#define PP_2048\nvarying vec2 uv;\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("uv = vec2(gl_Vertex * vec4(2.0));\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace orv
