// The shader corpus through the compile entry of a context of the newest
// generation, with the GL compiler's translation behind it: every valid
// shader either compiles or fails naming what is not translated yet (never
// an internal error), every invalid one fails with its stage's error. The
// valid run prints the two lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/tests/link_driver_double.h"

namespace orv::SCL {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, int32_t> kKindOfExtension = {
    {".vert", kKindGlslVertex}, {".geom", kKindGlslGeometry}, {".frag", kKindGlslFragment},
    {".tesc", kKindGlslHull},   {".tese", kKindGlslDomain},   {".comp", kKindGlslCompute},
};

fs::path CorpusFolder(const char* which) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  return fs::path(root != nullptr ? root : ".") / "tests" / "shaders" / which;
}

// What a valid shader may fail with: a construct the translation names as
// not built yet.
bool NamesWhatIsMissing(const std::string& log) {
  return log.find("not translated yet") != std::string::npos &&
         log.find("Internal error") == std::string::npos;
}

void CompileFolder(const char* which, bool valid) {
  testing::ContextScope context(22);
  ShaderCompileRecord record;
  record.Init();
  int seen = 0;
  std::vector<std::string> compiled;
  std::vector<std::string> missing;
  for (const fs::directory_entry& entry : fs::directory_iterator(CorpusFolder(which))) {
    const auto kind = kKindOfExtension.find(entry.path().extension().string());
    if (kind == kKindOfExtension.end()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    SCLCompileRequest request;
    request.text = source.data();
    request.length = static_cast<uint32_t>(source.size());
    request.kind = kind->second;
    SCLCompileResult* result = SCLCompileShader(context.get(), request, record, nullptr);
    ASSERT_NE(result, nullptr) << entry.path();
    const std::string log = result->log.Text();
    const std::string name = entry.path().filename().string();
    if (!valid) {
      EXPECT_EQ(result->status, kStatusFailure) << entry.path() << "\n" << log;
    } else if (result->status == kStatusSuccess) {
      compiled.push_back(name);
    } else {
      EXPECT_TRUE(NamesWhatIsMissing(log)) << entry.path() << "\n" << log;
      // The message of the first such line, without its location.
      const size_t at = log.find("not translated yet");
      const size_t line = log.rfind('\n', at);
      const size_t from = log.find(": ", log.find(": ", line == std::string::npos ? 0 : line) + 2);
      missing.push_back(name + ": " + log.substr(from + 2, log.find('\n', at) - from - 2));
    }
    FreeCompileResult(context.get(), result);
    ++seen;
  }
  EXPECT_GT(seen, 10);
  if (!valid) return;
  std::sort(compiled.begin(), compiled.end());
  std::sort(missing.begin(), missing.end());
  std::printf("translated (%zu):\n", compiled.size());
  for (const std::string& n : compiled) std::printf("  %s\n", n.c_str());
  std::printf("not translated yet (%zu):\n", missing.size());
  for (const std::string& n : missing) std::printf("  %s\n", n.c_str());
  EXPECT_FALSE(compiled.empty());
}

TEST(CorpusTest, ValidShadersCompileOrNameWhatIsMissing) { CompileFolder("valid", true); }
TEST(CorpusTest, InvalidShadersFail) { CompileFolder("invalid", false); }

}  // namespace
}  // namespace orv::SCL
