// The emitting operations of the operand stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using testing::EmitTestCompiler;

// Drives the compiler operations that take their operands from the stack, emit code and push the
// destination back. Sources go on in reverse order with the destination last, because the
// destination is popped first. Temporaries are numbered from r1 in the order Full creates them,
// and the expected text depends on that order.
GLOperand Full(EmitTestCompiler& c, int32_t shape, int32_t kind) {
  GLOperand op{c.NewTempOfKind(shape, kind)};
  c.ResetOperandSwizzle(op);
  return op;
}

// Puts the literal declarations ahead of the instructions, as the program needs them declared
// before use. It works on a copy, so an assertion can call it again for its failure message.
std::string Text(const EmitTestCompiler& c) {
  std::vector<uint32_t> body = c.literals;
  body.insert(body.end(), c.instructions.begin(), c.instructions.end());
  return testing::ExpectRoundTrip(testing::VertexProgram(body));
}

TEST(StackEmitters, OperationsPopSourcesThenDestinationAndPushItBack) {
  EmitTestCompiler c;
  const GLOperand a = Full(c, kShapeVec4, glsl::kTypeFloat);  // r1
  const GLOperand b = Full(c, kShapeVec4, glsl::kTypeFloat);  // r2
  const GLOperand d = Full(c, kShapeVec4, glsl::kTypeFloat);  // r3
  c.PushOperand(b);
  c.PushOperand(a);
  c.PushOperand(d);
  // The count of 3 includes the destination. The pops yield d, a and b in turn, so the result is
  // r1 - r2 and not the reverse.
  c.EmitStackOp(IlOp("sub"), 3);
  ASSERT_EQ(c.operandStack.size(), 1u);
  EXPECT_EQ(c.operandStack.back().symbol, d.symbol);
  EXPECT_NE(Text(c).find("sub r3, r1, r2"), std::string::npos) << Text(c);
}

TEST(StackEmitters, ComponentwiseScalarSourceReadsItsX) {
  EmitTestCompiler c;
  const GLOperand v = Full(c, kShapeVec3, glsl::kTypeFloat);     // r1
  const GLOperand s = Full(c, kShapeScalar, glsl::kTypeFloat);   // r2
  const GLOperand d = Full(c, kShapeVec3, glsl::kTypeFloat);     // r3
  c.PushOperand(s);
  c.PushOperand(v);
  c.PushOperand(d);
  // One add is written for each component of the vec3. The vector source moves along from x to z,
  // while the scalar stays at x, the only component it has.
  c.EmitComponentwiseFromStack(IlOp("add"), 3);
  const std::string text = Text(c);
  EXPECT_NE(text.find("add r3.x___, r1.x, r2.x"), std::string::npos) << text;
  EXPECT_NE(text.find("add r3._y__, r1.y, r2.x"), std::string::npos) << text;
  EXPECT_NE(text.find("add r3.__z_, r1.z, r2.x"), std::string::npos) << text;
}

TEST(StackEmitters, IntToFloatMovesNegateAndClampOntoTheMove) {
  EmitTestCompiler c;
  GLOperand i = Full(c, kShapeVec4, glsl::kTypeInt);               // r1
  // Both modifiers must apply to the converted float. The itof therefore reads r1 plainly into the
  // new temporary r3, and the move into r2 carries the negate and the clamp.
  i.components |= operand_bits::kNegateAll | operand_bits::kClamp;
  const GLOperand f = Full(c, kShapeVec4, glsl::kTypeFloat);       // r2
  c.PushOperand(i);
  c.PushOperand(f);
  c.EmitConversionFromStack(IlOp("itof"));
  // The IL assembler takes no clamp on a source yet: read back as text only.
  il::IlDisasmOutcome outcome;
  const std::string text = il::DisassembleIlText(testing::VertexProgram(c.instructions), &outcome);
  EXPECT_EQ(outcome.errorCount, 0u);
  EXPECT_NE(text.find("itof r3, r1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mov r2, r3_neg(xyzw)_clamp\n"), std::string::npos) << text;
  ASSERT_EQ(c.operandStack.size(), 1u);
}

TEST(StackEmitters, BadCountsFailWithoutTouchingTheStream) {
  EmitTestCompiler c;
  c.EmitStackOp(IlOp("add"), 6);
  // A bad count fails the compile, whereas the empty stack below is checked only for leaving the
  // stream empty.
  EXPECT_FALSE(c.compileOk);
  EXPECT_TRUE(c.instructions.empty());
  EmitTestCompiler empty;  // nothing pushed: the empty operand is no destination
  empty.EmitStackOp(IlOp("add"), 3);
  EXPECT_TRUE(empty.instructions.empty());
}

}  // namespace
}  // namespace orv::SCL
