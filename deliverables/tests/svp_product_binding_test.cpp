// The product binding of the back end's software-vertex seam, with the
// product's empty code-generator table and with a recording double.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/svpclient/svp_compiler.h"
#include "driver/svpclient/tests/svp_library_double.h"
#include "gl/backend/software_vertex.h"

namespace orv {
namespace {

const uint32_t kTokens[] = {0x00010002, 0x1234, 0x5678, 0x9ABC};

TEST(SvpProductBindingTest, BackEndSeamCompilesThroughTheClient) {
  const backend::SoftwareVertexPath& path = backend::GetSoftwareVertexPath();
  ASSERT_NE(path.createCompiler, nullptr);
  ASSERT_NE(path.destroyCompiler, nullptr);
  ASSERT_NE(path.compileVertexProgram, nullptr);

  // No generator in the product: a compiler is made, the record stays empty.
  {
    const int32_t live = svpclient::svpDevice::LiveCount();
    backend::SoftwareVertexSlot slot;
    SoftVapIl record{};
    record.Clear();
    EXPECT_EQ(backend::RunSoftwareVertexCompile(true, &slot, kTokens, record), 0);
    auto* compiler = static_cast<svpclient::svpCompiler*>(slot.Compiler());
    ASSERT_NE(compiler, nullptr);
    EXPECT_EQ(svpclient::svpDevice::LiveCount(), live + 1);
    EXPECT_STREQ(compiler->Message(), svpclient::kSvpNoGeneratorMessage);
    EXPECT_EQ(record.count, 0u);
    slot.Reset();
    EXPECT_EQ(svpclient::svpDevice::LiveCount(), live);
  }

  // With a generator: kind 0's pair, the tokens as given, counted in tokens.
  svpclient::testing::SvpLibraryDouble lib;
  lib.variants[0] = lib.variants[1] = 2;
  backend::SoftwareVertexSlot slot;
  SoftVapIl record{};
  record.Clear();
  EXPECT_EQ(backend::RunSoftwareVertexCompile(true, &slot, kTokens, record), 0);
  ASSERT_EQ(lib.calls.size(), 2u);
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(lib.calls[k].pipeline, k);
    EXPECT_EQ(lib.calls[k].tokens, kTokens);
    EXPECT_EQ(lib.calls[k].count, 4u);
  }
  EXPECT_EQ(record.count, 2u);
  EXPECT_EQ(record.keyBytes, 36u);
  record.Release();
  // Without the flag nothing runs.
  EXPECT_EQ(backend::RunSoftwareVertexCompile(false, &slot, kTokens, record), 1);
  EXPECT_EQ(lib.calls.size(), 2u);
  slot.Reset();
  EXPECT_TRUE(lib.pipelines.empty());
}

}  // namespace
}  // namespace orv
