// The program-assembler rig with the test framework's checks.
#pragma once

#include <gtest/gtest.h>

#include "sc/vliw/asm/tests/asm_rig.h"

namespace orv::sc::vliw::testing {

struct AsmProgramFixture : AsmRig {
  using AsmRig::AsmRig;
  // Decodes without an error line, passes the hardware checks and the statistics analyzer.
  void ExpectClean() const { EXPECT_EQ(Problems(), ""); }
};

}  // namespace orv::sc::vliw::testing
