// Component-word operations of one operand and the compiler's operand stack.
#include "gl/compiler/operand.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"

namespace orv::SCL {

// Edits and queries the selectors of an operand's component word, derives element and member
// operands from arrays and structures, and guards the compiler's operand stack. The masks used
// here touch the low twelve bits, so modifiers above them survive a selector edit. Element and
// member operands go through one helper that links the part to its container and hands on two
// index registers. The stack methods report a shortage only while compileOk is still set.
void GLOperand::KeepComponent(int i) {
  if (i < 0 || i > 3) return;
  const uint32_t keep = 7u << (3 * i);
  components &= ~operand_bits::kSelectorMask | keep;
}

void GLOperand::SetComponent(uint32_t word, int i) {
  components &= ~operand_bits::kSelectorMask;
  // Tested after the clearing, so an i out of range leaves no selector at all, whereas
  // KeepComponent leaves the word as it was.
  if (i < 0 || i > 3) return;
  components |= word & (7u << (3 * i));
}

void GLOperand::SetSwizzle(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  components = (components & ~operand_bits::kSelectorMask) | (s0 & 7u) | ((s1 & 7u) << 3) | ((s2 & 7u) << 6) |
               ((s3 & 7u) << 9);
}

bool GLOperand::HasComponent(uint32_t value) const {
  // The component is picked at run time, so x, y, z and w all have to count as present.
  if (componentIndexReg > 0) return value != kSelZero && value != kSelOne;
  for (int k = 0; k < 4; ++k)
    if (SelectorOf(components, k) == value) return true;
  return false;
}

bool GLOperand::HasSwizzle() const {
  for (int k = 0; k < 4; ++k) {
    const uint32_t s = SelectorOf(components, k);
    // y in slot 1 alone is in place; x in slot 1, or a constant selector in any slot, is a
    // swizzle.
    if (s != kSelAbsent && s != static_cast<uint32_t>(k + 1)) return true;
  }
  return false;
}

void GLOperand::ResetSwizzle() {
  if (symbol == nullptr) return;
  if (symbol->registerNumber == -1) {
    components &= ~operand_bits::kSelectorMask;
    return;
  }
  SetWriteMaskForShape(symbol->typeDesc, components);
}

namespace {

// The part's operand with the container's two index registers.
bool TakePart(GLOperand& part, GLSymbol& container, const GLOperand& from, int32_t i) {
  part = container.MakeElementOperand(i);
  if (part.symbol == nullptr) {
    part = GLOperand{nullptr, 0};
    return false;
  }
  part.symbol->parent = &container;
  part.indexReg = from.indexReg;
  part.outerIndexReg = from.outerIndexReg;
  return true;
}

}  // namespace

bool GLOperand::ElementOperand(GLOperand& element, const GLOperand& array, int32_t i) {
  // Cleared before array is read, so element and array must be different objects.
  element = GLOperand{nullptr, 0};
  if (array.symbol == nullptr || !array.symbol->IsArray()) return false;
  return TakePart(element, *array.symbol, array, i);
}

bool GLOperand::MemberOperand(GLOperand& member, const GLOperand& operand, int32_t i) {
  member = GLOperand{nullptr, 0};
  // An array of structures is refused: take an element first, then its member.
  if (operand.symbol == nullptr || !operand.symbol->IsStruct() || operand.symbol->IsArray()) return false;
  return TakePart(member, *operand.symbol, operand, i);
}

GLOperand GLCompiler::PopFromEmptyStack() {
  // A visit that expected a value found none: the tree or a visit is at
  // fault. Reported once; after the first error nothing is consumed.
  if (compileOk) Report(kDiagUnexpectedOperator);
  // The result has no symbol but still selects xyzw, so test the symbol, not the selectors.
  return GLOperand{};
}

void GLCompiler::SwapOperandStackTop() {
  if (operandStack.size() < 2) {
    if (compileOk) Report(kDiagUnexpectedOperator);
    return;
  }
  std::swap(operandStack[operandStack.size() - 1], operandStack[operandStack.size() - 2]);
}

void GLCompiler::ReverseOperandStackTop(int n) {
  // Also stops a negative n, which the cast to size_t below would turn into a huge count.
  if (n <= 1) return;
  if (operandStack.size() < static_cast<size_t>(n)) {
    if (compileOk) Report(kDiagUnexpectedOperator);
    return;
  }
  std::reverse(operandStack.end() - n, operandStack.end());
}

void GLCompiler::PopOperandsTo(size_t depth) {
  // Without the test, a depth above the current size would make resize add default operands.
  if (operandStack.size() > depth) operandStack.resize(depth);
}

}  // namespace orv::SCL
