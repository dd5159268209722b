// A transfer that cannot allocate the program's records fails the compile
// with "out of memory" instead of handing on a half-built program. Large
// allocations are refused while a compile runs; nothing else in the
// executable is affected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "arb/tests/arb_refusing_new.h"
#include "arb/tests/arb_program_fixture.h"

namespace orv::arb {
namespace {

TEST(ArbTransfer, AllocationFailureFailsTheCompile) {
  std::string body = "TEMP R0;\n";
  for (int i = 0; i < 1000; ++i) body += "ADD R0, R0, vertex.color;\n";
  body += "MOV result.position, R0;";
  ResourceLimits limits = TestStageLimits(vp);
  const ArbCompileInput input = TestCompileInput(vp, limits, false);
  const std::string text = "!!ARBvp1.0\n" + body + "\nEND\n";
  ArbParser parser(input, text);
  ArbCompiler compiler(parser);
  ASSERT_TRUE(parser.Parse()) << parser.Log();
  // The instruction records of the program are the one large block.
  test::refuseAllocationsFrom = 200 * 1024;
  const bool compiled = compiler.Compile();
  test::refuseAllocationsFrom = 0;
  EXPECT_FALSE(compiled);
  EXPECT_EQ(parser.Error().message, "out of memory");
  EXPECT_FALSE(compiler.Program().Compiled());
}

}  // namespace
}  // namespace orv::arb
