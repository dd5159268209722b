// Atomic counters through the global data share and through the append
// buffer, on hand-made calls (the counter's offset word set as the program
// layer sets it).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl/compiler/builtins/tests/texture_test_compiler.h"

namespace orv::SCL {
namespace {

// Runs EmitAtomicCounterOp on unary calls built by hand and compares the IL text that comes out.
// CounterCall makes a uniform counter variable, gives it an offset and hangs it under a unary node
// that returns a uint. The first test takes three operations through the global data share and
// through the append buffer, with a fresh compiler for each row; the second checks the two
// refusals, which must leave a message in the log and compileOk false.
struct CounterCall {
  explicit CounterCall(int32_t op, int32_t offset) : call(op) {
    glsl::TType type(glsl::kTypeAtomicUint, glsl::kQualUniform, 1);
    type.SetOffset(offset);
    counter = std::make_unique<glsl::TIntermSymbol>(1, "c", type);
    call.SetOperand(counter.get());
    call.SetType(glsl::TType(glsl::kTypeUInt, 0, 1));
  }
  // Declared before call so that it is destroyed after it: call is handed this symbol as a raw
  // pointer.
  std::unique_ptr<glsl::TIntermSymbol> counter;
  glsl::TIntermUnary call;
};

TEST(AtomicCountersTest, GdsAndAppendForms) {
  struct Case {
    int32_t op;
    int32_t gds;
    std::string expected;
  };
  // The calls below use offset 2, which becomes the address 8 (2 * 4) in the data share forms,
  // while the append forms carry the 2 itself as their id.
  const std::string address = "dcl_literal l0, 0x00000008, 0x00000000, 0x00000000, 0x00000000\n";
  const std::string one = "dcl_literal l1, 0x00000001, 0x00000000, 0x00000000, 0x00000000\n";
  const Case cases[] = {
      {419, 1, address + one + "gds_read_add_id(0) r1.x___, l0.x, l1.x\n"},
      // The value after the decrement: the share answers the one before.
      {420, 1, address + one + "gds_read_sub_id(0) r1.x___, l0.x, l1.x\niadd r1.x___, r1.x, l1.x_neg(xyzw)\n"},
      {421, 1, address + "gds_load_id(0) r1.x___, l0.x\n"},
      {419, 0, "append_buf_alloc_id(2) r1.x___\n"},
      {420, 0, "append_buf_consume_id(2) r1.x___\n"},
      // The alloc's count is the value; the consume undoes the alloc.
      {421, 0, "append_buf_alloc_id(2) r1.x___\nappend_buf_consume_id(2) r2.x___\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + (c.gds != 0 ? " gds" : " append"));
    testing::TextureTestCompiler compiler(kStageFragment);
    CounterCall call(c.op, 2);
    EmitAtomicCounterOp(compiler, call.call, c.op, c.gds);
    EXPECT_TRUE(compiler.compileOk) << compiler.messages.InfoLog();
    ASSERT_EQ(compiler.operandStack.size(), 1u);
    // The result is r1 in all six rows; in the last one the consume writes r2, which must not be
    // what is left on the stack.
    EXPECT_EQ(compiler.operandStack.back().symbol->registerNumber, 1);
    EXPECT_EQ(compiler.usesGds, c.gds);
    EXPECT_EQ(testing::ExpectRoundTrip(compiler.Program()), "il_vs_2_0\n" + c.expected + "end\n");
  }
}

TEST(AtomicCountersTest, CounterWithoutOffsetOrNotAVariableIsReported) {
  testing::TextureTestCompiler compiler(kStageFragment);
  // An offset of -1 marks a counter that was given none.
  CounterCall call(419, -1);
  EmitAtomicCounterOp(compiler, call.call, 419, 1);
  EXPECT_FALSE(compiler.compileOk);
  EXPECT_NE(compiler.messages.InfoLog().find("has no offset"), std::string::npos) << compiler.messages.InfoLog();
  // The refusal has to come before the first instruction word is written.
  EXPECT_TRUE(compiler.instructions.empty());

  testing::TextureTestCompiler other(kStageFragment);
  glsl::TIntermSymbol notCounter(2, "u", glsl::TType(glsl::kTypeUInt, glsl::kQualUniform, 1));
  glsl::TIntermUnary wrong(419);
  wrong.SetOperand(&notCounter);
  wrong.SetType(glsl::TType(glsl::kTypeUInt, 0, 1));
  EmitAtomicCounterOp(other, wrong, 419, 1);
  EXPECT_FALSE(other.compileOk);
  EXPECT_NE(other.messages.InfoLog().find("index must be a constant in atomic counter functions"), std::string::npos);
}

}  // namespace
}  // namespace orv::SCL
