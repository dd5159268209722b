// The product binding of the back end's software-vertex seam, with the
// product's empty code-generator table and with a recording double.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "analysis/container/container_reader.h"
#include "driver/svpclient/svp_compiler.h"
#include "driver/svpclient/tests/svp_library_double.h"
#include "gl/backend/backend_object.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/backend/software_vertex.h"

namespace orv {
namespace {

// Four tokens, which is the count the client must report below; a byte count would be 16.
const uint32_t kTokens[] = {0x00010002, 0x1234, 0x5678, 0x9ABC};

// The first part has to run before the library double exists, because it checks what the client
// does while no generator is bound.
TEST(SvpProductBindingTest, BackEndSeamCompilesThroughTheClient) {
  const backend::SoftwareVertexPath& path = backend::GetSoftwareVertexPath();
  ASSERT_NE(path.createCompiler, nullptr);
  ASSERT_NE(path.destroyCompiler, nullptr);
  ASSERT_NE(path.compileVertexProgram, nullptr);

  // No generator in the product: a compiler is made, the record stays empty.
  {
    // The count is process-wide, so the checks below are relative to it: one more while the slot
    // holds its compiler, back to the start after Reset.
    const int32_t live = svpclient::svpDevice::LiveCount();
    backend::SoftwareVertexSlot slot;
    SoftVapIl record{};
    record.Clear();
    // The result is 0 here although no code was generated, and 0 again below with a generator. A
    // caller learns of the failure from the compiler's message and the empty record, not from this
    // value.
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
  // Two variants for each of the two pipelines.
  lib.variants[0] = lib.variants[1] = 2;
  backend::SoftwareVertexSlot slot;
  SoftVapIl record{};
  record.Clear();
  EXPECT_EQ(backend::RunSoftwareVertexCompile(true, &slot, kTokens, record), 0);
  ASSERT_EQ(lib.calls.size(), 2u);
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(lib.calls[k].pipeline, k);
    // Compares addresses, not contents: the tokens must reach the generator without being copied
    // on the way.
    EXPECT_EQ(lib.calls[k].tokens, kTokens);
    EXPECT_EQ(lib.calls[k].count, 4u);
  }
  // The count is per group: two variants in each of two groups give 2, not 4.
  EXPECT_EQ(record.count, 2u);
  EXPECT_EQ(record.keyBytes, 36u);
  record.Release();
  // Without the flag nothing runs.
  EXPECT_EQ(backend::RunSoftwareVertexCompile(false, &slot, kTokens, record), 1);
  // Still the two calls from before, so the skipped compile, which returned 1, never reached the
  // generator.
  EXPECT_EQ(lib.calls.size(), 2u);
  slot.Reset();
  // Resetting the slot must also give back the pipelines its compiler made, so this is checked
  // while the double is still alive.
  EXPECT_TRUE(lib.pipelines.empty());
}

// A vertex stage compiled with the software-vertex flag carries the client's
// record in its container: both groups of the generator's code, key bytes 36.
TEST(SvpProductBindingTest, VertexContainerCarriesTheClientsRecord) {
  // Stands in for the hardware compiler so that the vertex stage gets as far as writing a
  // container. The handle is static, so Destroy has nothing to free.
  struct Hw {
    static sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) {
      static sc::SCHandle handle{};
      return &handle;
    }
    static int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*) { return 0; }
    static int32_t Destroy(sc::SCHandle*) { return 0; }
    static bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, backend::StageOutputImage& image) {
      image.record.assign(size, 0);
      image.code = {1, 2, 3, 4};
      return true;
    }
  };
  // The setter returns the client it replaces, which is put back at the end for the tests that
  // follow.
  const backend::HwCompilerClient previousHw =
      backend::SetHwCompilerClient({&Hw::Create, &Hw::Compile, &Hw::Destroy, &Hw::Collect});
  svpclient::testing::SvpLibraryDouble lib;
  lib.variants[0] = lib.variants[1] = 3;
  backend::SoftwareVertexSlot slot;
  backend::BackendContext context;
  context.familyCode = 70;
  context.softwareVertexSlot = &slot;
  // The order matters: the run without the flag expects no generator calls yet, and the run with
  // it expects exactly two in the same double.
  for (uint32_t flag : {0u, 1u}) {
    SCOPED_TRACE(flag);
    ShaderCompileRecord record;
    record.words[ShaderCompileRecord::kWordStageMode] = 1;
    record.words[ShaderCompileRecord::kWordSoftwareVertexA] = flag;
    // Eight bytes are two 32-bit tokens, hence the count of 2 expected below.
    const uint8_t il[] = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
    std::unique_ptr<backend::StageResult> result(backend::CompileILVertexBackEnd(record, il, sizeof il, context));
    ASSERT_EQ(result->status, 0);
    HwShaderOutput first, second;
    first.Init();
    second.Init();
    ContainerInputTable s2h;
    SoftVapIl read{};
    read.Clear();
    const char* reason = nullptr;
    ASSERT_TRUE(ContainerReadSoftVertexSections(result->container, result->containerSize, first, second, s2h, read,
                                                &reason))
        << reason;
    EXPECT_EQ(read.count, flag ? 3u : 0u);
    if (flag) {
      EXPECT_EQ(read.keyBytes, 36u);
      ASSERT_EQ(lib.calls.size(), 2u);
      EXPECT_EQ(lib.calls[0].count, 2u);  // the IL in tokens
      for (uint32_t g = 0; g < 2; ++g)
        for (uint32_t e = 0; e < 3; ++e) {
          const SoftVapIlEntry& entry = read.groups[g][e];
          ASSERT_EQ(entry.codeBytes, sizeof(svpclient::testing::DoubleVariant));
          // A key is nine 32-bit words, 36 bytes, and its last word is the variant's index.
          uint32_t key[9];
          std::memcpy(key, entry.key, 36);
          EXPECT_EQ(key[8], e);
          EXPECT_EQ(0, std::memcmp(entry.code, key, 36));  // the variant's own record
          // The byte after the copied key depends on variant and group, so entries stored under
          // the wrong index would show: variant 2 of group 1 must hold the low byte of key[0] + 3.
          EXPECT_EQ(entry.code[36], static_cast<uint8_t>(key[0] + e + g));
        }
    } else {
      EXPECT_TRUE(lib.calls.empty());
    }
    read.Release();
    first.Release();
    second.Release();
  }
  slot.Reset();
  backend::SetHwCompilerClient(previousHw);
}

}  // namespace
}  // namespace orv
