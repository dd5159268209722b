// The shader corpus through the compile entry of a context of the newest
// generation: every valid shader compiles, every invalid one fails with its
// stage's error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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

void CompileFolder(const char* which, int32_t expectedStatus) {
  testing::ContextScope context(22);
  ShaderCompileRecord record;
  record.Init();
  int seen = 0;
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
    EXPECT_EQ(result->status, expectedStatus) << entry.path() << "\n" << result->log.Text();
    FreeCompileResult(context.get(), result);
    ++seen;
  }
  EXPECT_GT(seen, 10);
}

TEST(CorpusTest, ValidShadersCompile) { CompileFolder("valid", kStatusSuccess); }
TEST(CorpusTest, InvalidShadersFail) { CompileFolder("invalid", kStatusFailure); }

}  // namespace
}  // namespace orv::SCL
