// A transfer that cannot allocate the program's records fails the compile
// with "out of memory" instead of handing on a half-built program. Large
// allocations are refused while a compile runs; nothing else in the
// executable is affected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "arb/tests/arb_program_fixture.h"

namespace {
// Allocations of at least this many bytes fail while armed.
std::size_t refuseFrom = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (refuseFrom != 0 && size >= refuseFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
  refuseFrom = 200 * 1024;
  const bool compiled = compiler.Compile();
  refuseFrom = 0;
  EXPECT_FALSE(compiled);
  EXPECT_EQ(parser.Error().message, "out of memory");
  EXPECT_FALSE(compiler.Program().Compiled());
}

}  // namespace
}  // namespace orv::arb
