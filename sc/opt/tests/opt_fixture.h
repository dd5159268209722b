// The optimiser tests' graph with the check every test runs after a pass.
#pragma once

#include <gtest/gtest.h>

#include "sc/core/ir_validate.h"
#include "sc/opt/tests/opt_graph.h"

namespace orv::sc::testing {

struct OptFixture : OptGraph {
  void ExpectValid() const {
    // Use counts are checked only while the CFG keeps use lists.
    IrValidateOptions options;
    options.strict = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

}  // namespace orv::sc::testing
