// Operand component words and the operand stack.
#include <gtest/gtest.h>

#include "gl/compiler/operand.h"
#include "gl/compiler/tests/recording_compiler.h"

namespace orv::SCL {
namespace {

// Checks the packed component word of GLOperand and the operand stack of GLCompiler. A selector
// takes three bits with x in the lowest, so x, y, z, w (1, 2, 3, 4) pack to 1 + 16 + 192 + 2048 =
// 0x8D1, the word of a fresh operand. The stack tests tag operands with numbers and read the order
// back from bottom to top; misuse of a short stack must fail the compile and log one error.
constexpr uint32_t Sel(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  return s0 | (s1 << 3) | (s2 << 6) | (s3 << 9);
}

TEST(OperandTest, FreshOperandIsEmptyIdentity) {
  const GLOperand op;
  EXPECT_EQ(op.symbol, nullptr);
  EXPECT_EQ(op.components, 0x8D1u);
  EXPECT_EQ(op.components, Sel(kSelX, kSelY, kSelZ, kSelW));
  EXPECT_EQ(op.indexReg + op.outerIndexReg + op.altIndexReg + op.componentIndexReg, 0);
}

TEST(OperandTest, SelectionQueries) {
  struct Case {
    const char* name;
    uint32_t components;
    int32_t componentIndexReg;
    int count;
    bool swizzle;
  };
  // A swizzle means that some filled slot holds a selector other than its own: yx has 2 in slot 0,
  // while _y__ has 2 in slot 1 and is only a mask. A component register makes the operand one
  // component wide, whatever the word selects.
  const Case cases[] = {
      {"xyzw", 0x8D1, 0, 4, false},
      {"x_z_ mask", Sel(1, 0, 3, 0), 0, 2, false},
      {"yx", Sel(2, 1, 0, 0), 0, 2, true},
      {"_y__", Sel(0, 2, 0, 0), 0, 1, false},
      {"xxxx", Sel(1, 1, 1, 1), 0, 4, true},
      {"constant one in x", Sel(6, 0, 0, 0), 0, 1, true},
      {"none", 0, 0, 0, false},
      {"run-time component", 0x8D1, 5, 1, false},
      {"run-time component, empty selection", 0, 3, 1, false},
  };
  for (const Case& c : cases) {
    GLOperand op;
    // The negate bits ride along in each case, so both queries must look at the selectors alone.
    op.components = c.components | operand_bits::kNegateAll;
    op.componentIndexReg = c.componentIndexReg;
    EXPECT_EQ(op.ComponentCount(), c.count) << c.name;
    EXPECT_EQ(op.HasSwizzle(), c.swizzle) << c.name;
  }
}

TEST(OperandTest, HasComponent) {
  GLOperand op;
  op.components = Sel(2, 5, 0, 0);
  EXPECT_TRUE(op.HasComponent(kSelY));
  EXPECT_TRUE(op.HasComponent(kSelZero));
  EXPECT_FALSE(op.HasComponent(kSelX));
  // With the component picked at run time, x and w count as present although the word selects
  // neither; the constant selectors do not, not even the zero it holds.
  op.componentIndexReg = 4;
  EXPECT_TRUE(op.HasComponent(kSelX));
  EXPECT_TRUE(op.HasComponent(kSelW));
  EXPECT_FALSE(op.HasComponent(kSelZero));
  EXPECT_FALSE(op.HasComponent(kSelOne));
}

TEST(OperandTest, ComponentWordEdits) {
  const uint32_t modifiers = operand_bits::kClamp | (3u << operand_bits::kRegisterOffsetShift);
  struct Case {
    const char* name;
    void (*edit)(GLOperand&);
    uint32_t low;
  };
  // The edits keep a selector in its slot: component 2 of xyzw leaves 3 << 6 = 0x0C0, and
  // component 1 of wzyx leaves z in slot 1. Out of range indices are ignored, and a selector of 9
  // becomes 9 & 7 = 1, which is x.
  const Case cases[] = {
      {"keep z", [](GLOperand& o) { o.KeepComponent(2); }, 0x0C0},
      {"keep x", [](GLOperand& o) { o.KeepComponent(0); }, 0x001},
      {"keep 4 changes nothing", [](GLOperand& o) { o.KeepComponent(4); }, 0x8D1},
      {"keep -1 changes nothing", [](GLOperand& o) { o.KeepComponent(-1); }, 0x8D1},
      {"set component 1 of wzyx", [](GLOperand& o) { o.SetComponent(Sel(4, 3, 2, 1), 1); }, Sel(0, 3, 0, 0)},
      {"swizzle masked to 3 bits", [](GLOperand& o) { o.SetSwizzle(9, 2, 3, 0); }, Sel(1, 2, 3, 0)},
  };
  for (const Case& c : cases) {
    GLOperand op;
    op.components = 0x8D1 | modifiers;
    c.edit(op);
    EXPECT_EQ(op.components & 0xFFFu, c.low) << c.name;
    // Clamp and register offset lie above the low twelve bits and must survive each edit.
    EXPECT_EQ(op.components & ~0xFFFu, modifiers) << c.name;
  }
}

GLOperand Tagged(int32_t tag) {
  GLOperand op;
  op.indexReg = tag;
  return op;
}

std::vector<int32_t> Tags(const GLCompiler& compiler) {
  std::vector<int32_t> tags;
  for (const GLOperand& op : compiler.operandStack) tags.push_back(op.indexReg);
  return tags;
}

TEST(OperandStackTest, PushPopSwapReverse) {
  testing::RecordingCompiler compiler;
  for (int32_t t : {1, 2, 3, 4}) compiler.PushOperand(Tagged(t));
  compiler.ReverseOperandStackTop(3);
  EXPECT_EQ(Tags(compiler), (std::vector<int32_t>{1, 4, 3, 2}));
  compiler.SwapOperandStackTop();
  EXPECT_EQ(Tags(compiler), (std::vector<int32_t>{1, 4, 2, 3}));
  compiler.ReverseOperandStackTop(1);
  compiler.ReverseOperandStackTop(0);
  EXPECT_EQ(Tags(compiler), (std::vector<int32_t>{1, 4, 2, 3}));
  EXPECT_EQ(compiler.PopOperand().indexReg, 3);
  // The argument is the depth to leave, not a number of operands to pop; a depth above the current
  // one, as in the next call, changes nothing and is no error.
  compiler.PopOperandsTo(1);
  EXPECT_EQ(Tags(compiler), std::vector<int32_t>{1});
  compiler.PopOperandsTo(5);
  EXPECT_EQ(compiler.operandStack.size(), 1u);
  EXPECT_EQ(compiler.compileOk, 1);
  EXPECT_TRUE(compiler.messages.InfoLog().empty());
}

TEST(OperandStackTest, EmptyStackIsAnInternalErrorOnce) {
  struct Case {
    const char* name;
    void (*misuse)(GLCompiler&);
  };
  // Popping an empty stack still returns a usable operand with the fresh word 0x8D1, so a caller
  // can carry on after the error.
  const Case cases[] = {
      {"pop", [](GLCompiler& c) { EXPECT_EQ(c.PopOperand().components, 0x8D1u); }},
      {"swap one", [](GLCompiler& c) {
         c.PushOperand(Tagged(1));
         c.SwapOperandStackTop();
       }},
      {"reverse beyond the stack", [](GLCompiler& c) {
         c.PushOperand(Tagged(1));
         c.ReverseOperandStackTop(2);
       }},
  };
  for (const Case& c : cases) {
    testing::RecordingCompiler compiler;
    // The location set here is what appears as 0:3 in the expected message.
    compiler.currentLine = glsl::MakeLocation(0, 3);
    c.misuse(compiler);
    EXPECT_EQ(compiler.compileOk, 0) << c.name;
    EXPECT_EQ(compiler.messages.InfoLog(), "ERROR: 0:3: error(#17) Internal error unexpected operator\n") << c.name;
    // After the first error an empty stack is silent.
    compiler.operandStack.clear();
    compiler.PopOperand();
    compiler.SwapOperandStackTop();
    EXPECT_EQ(compiler.messages.ErrorCount(), 1) << c.name;
  }
}

}  // namespace
}  // namespace orv::SCL
