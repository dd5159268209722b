// Vertex programs compiled for the software-IL target through the C interface.
#include <gtest/gtest.h>

#include "sc/target/softil/tests/softil_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(SoftIlCompile, SmokeMatrix) {
  SoftIlCompiler s;
  ASSERT_NE(s.handle, nullptr);
  const auto records = s.Compile(
      "il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_literal l0, 0x3f800000, 0x40000000, 0, 0x40400000\n"
      "mad r0, v0, v0.xxxx, v0\nadd o0, r0, l0\nend\n");
  EXPECT_EQ(s.status, 0);
  std::printf("%s", Dump(records).c_str());
}

}  // namespace
}  // namespace orv::sc::testing
