// An ARB compile that cannot allocate answers status 1 with "out of memory"
// and never hands a half-built program to the back end. Large allocations
// are refused while the driver runs; nothing else in the executable is
// affected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "arb/tests/arb_refusing_new.h"
#include "gl/program/arb_compile.h"
#include "gl/program/context.h"
#include "gl/program/tests/link_driver_double.h"

namespace orv::SCL {
namespace {

int g_backEndCalls = 0;
int32_t CountingBackEnd(const ArbBackEndCall&, backend::ArbProgram&, backend::StageResult&) {
  ++g_backEndCalls;
  return 0;
}

TEST(ArbDriverMemory, AProgramThatCannotBeBuiltNeverReachesTheBackEnd) {
  testing::ContextScope context(0);
  ShaderCompileRecord record;
  record.Init();
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  std::string text = "!!ARBvp1.0\nTEMP R0;\n";
  for (int i = 0; i < 1000; ++i) text += "ADD R0, R0, vertex.color;\n";
  text += "MOV result.position, R0;\nEND\n";
  // The program's instruction records are the one large block.
  arb::test::refuseAllocationsFrom = 200 * 1024;
  SCLCompileResult* r =
      CompileArbProgramText(*context, arb::ArbStage::kVertex, text, record, vertex, {}, &CountingBackEnd);
  arb::test::refuseAllocationsFrom = 0;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->errorFlag, 1u);
  const std::string log = r->log.CStr() ? r->log.CStr() : "";
  EXPECT_NE(log.find(kArbOutOfMemoryText), std::string::npos) << log;
  EXPECT_EQ(g_backEndCalls, 0);
  FreeCompileResult(context.get(), r);

  // Unarmed, the same program compiles.
  r = CompileArbProgramText(*context, arb::ArbStage::kVertex, text, record, vertex, {}, &CountingBackEnd);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(g_backEndCalls, 1);
  FreeCompileResult(context.get(), r);
  record.Destroy();
}

}  // namespace
}  // namespace orv::SCL
