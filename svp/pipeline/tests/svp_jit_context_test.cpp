// Generator-table selection and the relative caches' invalidation.
#include <gtest/gtest.h>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_jit_context.h"
#include "svp/pipeline/tests/svp_test_client.h"

namespace orv::svp {
namespace {

using svptest::ClientScope;

TEST(SvpJitContext, TablesByLevelAndEntriesNotBuiltRefuse) {
  struct Case {
    uint32_t features;
    bool selected;
  };
  // Level 2 (SSE only) and every SSE2 level select tables.
  for (const Case& c : {Case{1, true}, Case{3, true}}) {
    ClientScope scope;
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, false);
    o.features = c.features;
    ASSERT_EQ(svpCompileDriver(&o), 0);
    SvpJitContext& j = o.result->jit;
    EXPECT_EQ((j.jitFlags & kSvpJitTablesSelected) != 0, c.selected);
    EXPECT_EQ(j.formatGenerators[89], nullptr);
    EXPECT_EQ(j.formatGenerators[90], nullptr);
    for (uint32_t k : {82u, 83u, 88u, 94u}) EXPECT_EQ(j.formatGenerators[k], static_cast<SvpFormatGenerator>(svpGenNothing)) << k;
    // A generator that does not exist yet fails the program instead of emitting nothing.
    j.emitContext->error = 0;
    j.opcodeGenerators[18](&j, nullptr);
    EXPECT_EQ(j.emitContext->error, 1);
    j.emitContext->error = 0;
    j.formatGenerators[kSvpPositionElement](&j, nullptr, nullptr);
    EXPECT_EQ(j.emitContext->error, 1);
    j.emitContext->error = 0;
    j.stageGenerators[8](&j, nullptr);
    EXPECT_EQ(j.emitContext->error, 1);
    j.emitContext->error = 1;
    svpReleasePipeline(o.result);
  }
}

TEST(SvpJitContext, ForgettingCachedOperandsByAddressRegister) {
  ClientScope scope;
  SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
  ASSERT_EQ(svpCompileDriver(&o), 0);
  SvpJitContext& j = o.result->jit;
  // Entries 0-3 depend on a0.x, a0.y, a1.x and the loop register (component 2 as stored).
  const SvpRegRef refs[4] = {{3, 0, 0}, {3, 0, 1}, {3, 1, 0}, {6, 0, 0}};
  auto fill = [&] {
    for (uint32_t k = 0; k < 4; ++k) {
      j.relConstants[k] = {1, 0, {1, k, 0}, refs[k], 3056 + 16 * k, 0};
      j.relIndices[k] = {1, 0, 0, k, refs[k], 5104 + 4 * k, 0};
    }
  };
  auto inUse = [&] {
    std::vector<uint32_t> used;
    for (uint32_t k = 0; k < 4; ++k) used.push_back(j.relConstants[k].inUse + 2 * j.relIndices[k].inUse);
    return used;
  };
  struct Case {
    uint32_t type, index, component;
    std::vector<uint32_t> left;
  };
  const Case cases[] = {
      {3, 0, 0, {0, 3, 3, 3}},            // a0.x only
      {3, kSvpAnyIndex, 0, {0, 0, 0, 3}},  // every address register
      {63, 0, 0, {0, 0, 0, 0}},           // everything
      {6, 0, 2, {3, 3, 3, 0}},            // the loop register compares component 0
      {4, 0, 0, {3, 3, 3, 3}},            // a temporary: nothing depends on it
  };
  for (const Case& c : cases) {
    fill();
    svpForgetCachedOperands(&j, c.type, c.index, c.component);
    EXPECT_EQ(inUse(), c.left) << c.type << " " << c.index << " " << c.component;
  }
  svpReleasePipeline(o.result);
  EXPECT_EQ(scope.client.Live(), 0u);
}

}  // namespace
}  // namespace orv::svp
