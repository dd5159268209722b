// The tests' way to run IL lines: an assembler error fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/runtime/tests/svp_test_program.h"

namespace orv::svp::test {

inline WalkEnd Exec(TestMachine& m, const std::string& lines) {
  const WalkEnd end = ExecLines(m, lines);
  EXPECT_NE(end, WalkEnd::kNotAssembled) << lines;
  return end;
}

}  // namespace orv::svp::test
