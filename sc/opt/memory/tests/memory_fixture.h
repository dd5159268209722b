// The memory pass tests' graph with the check every test runs after a pass.
#pragma once

#include <gtest/gtest.h>

#include "sc/core/ir_validate.h"
#include "sc/opt/memory/tests/memory_graph.h"

namespace orv::sc::testing {

struct MemoryFixture : MemoryGraph, ::testing::Test {
  void ExpectValid() const {
    IrValidateOptions options;
    options.strict = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

// A fixture of its own inside a test, for tables of cases.
template <class F>
struct Fresh : F {
  using F::F;
  void TestBody() override {}
};

}  // namespace orv::sc::testing
