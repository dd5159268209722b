// Swizzles and constant indexes: no instruction, the operand on the stack
// is narrowed to the selected components or replaced by an element or
// column operand; array usage is recorded for the linker.
#include <algorithm>
#include <string>

#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// A left operand of this basic type makes OnIndexDirect patch the call already emitted, through
// IndexFunctionArrayDirect, instead of narrowing the operand on the stack.
constexpr int32_t kFunctionPointerType = 97;

// One match of the three is enough. IndexArrayOrMatrixDirect then packs four distances to a
// register, so index 6 means element 1, component z.
bool IsClipDistanceArray(const GLSymbol& s) {
  return IsClipDistanceCode(s.semanticCode) || s.semanticCode == kBuiltInFragmentClipDistance ||
         s.name == "gl_ClipDistance";
}

}  // namespace

// A missing node or constant reads as 0, which callers cannot tell from a real index 0. A true
// bool gives -1: SelectComponents turns that into kSelAbsent, and the array path reports it as out
// of range.
int32_t ConstantIndexValue(const glsl::TIntermTyped* node) {
  if (node == nullptr) return 0;
  const glsl::TConstValue* values = const_cast<glsl::TIntermTyped*>(node)->GetConstArray();
  if (values == nullptr) return 0;
  switch (node->GetBasicType()) {
    case glsl::kTypeFloat:
      return ConstValueToInt(glsl::kTypeFloat, values[0]);
    case glsl::kTypeBool:
      return values[0].GetBool() ? -1 : 0;
    case glsl::kTypeUInt: {
      // An unsigned index selects by its value; past the int range it
      // selects nothing that exists.
      const uint32_t v = values[0].GetUInt();
      return v > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
    }
    default:
      return values[0].GetInt();
  }
}

// Indexes count positions in the swizzle the operand already has, so selections compose: on an
// operand reading wzyx, index 1 selects z. Positions past count stay 0, and an index outside 0 to
// 3 becomes kSelAbsent.
void SelectComponents(GLOperand& operand, int count, const int32_t* indices) {
  uint32_t s[4] = {0, 0, 0, 0};
  for (int k = 0; k < count && k < 4; ++k) {
    const int32_t i = indices[k];
    s[k] = i >= 0 && i <= 3 ? SelectorOf(operand.components, i) : kSelAbsent;
  }
  operand.SetSwizzle(s[0], s[1], s[2], s[3]);
}

// The left side is translated here and the right side is read as constants, so nothing is pushed
// for it; false keeps the traverser from visiting the children again.
bool GLCompiler::OnSwizzle(glsl::TIntermBinary* node) {
  TraverseLeftOperand(node);
  int32_t indices[4] = {0, 0, 0, 0};
  int count = 0;
  if (glsl::TIntermAggregate* list = node->GetRight() != nullptr ? node->GetRight()->AsAggregate() : nullptr) {
    for (glsl::TIntermNode* child : list->GetSequence()) {
      glsl::TIntermTyped* typed = child != nullptr ? child->AsTyped() : nullptr;
      // The count test also keeps the write below inside indices.
      if (typed == nullptr || typed->AsConstantUnion() == nullptr || count >= 4) continue;
      indices[count++] = ConstantIndexValue(typed);
    }
  }
  // Checked after the left side is translated, since an error there can leave no operand to
  // narrow.
  if (!compileOk || operandStack.empty()) return false;
  SelectComponents(operandStack.back(), count, indices);
  return false;
}

bool GLCompiler::OnIndexDirect(glsl::TIntermBinary* node) {
  TraverseLeftOperand(node);
  if (!compileOk || operandStack.empty()) return false;
  const int32_t c = ConstantIndexValue(node->GetRight());
  glsl::TIntermTyped* left = node->GetLeft();
  // This path edits the instruction stream and leaves the operand stack as it is.
  if (left != nullptr && left->GetBasicType() == kFunctionPointerType) {
    IndexFunctionArrayDirect(c);
    return false;
  }
  SelectConstantIndex(node, c);
  return false;
}

// An array gives an element, a matrix without altIndexReg gives a column, and anything else gives
// one component. So m[2][1] first replaces the operand by a column, then narrows that column to y.
void GLCompiler::SelectConstantIndex(glsl::TIntermBinary* node, int32_t c) {
  if (!compileOk || operandStack.empty()) return;
  GLOperand& top = operandStack.back();
  GLSymbol* symbol = top.symbol;
  if (symbol == nullptr) return;
  // Must run while the operand is still on the stack: it updates the top symbol, which
  // IndexArrayOrMatrixDirect pops.
  RecordArrayOfArraysIndex(node, c);
  if (symbol->IsArray() || (IsMatrixShape(symbol->typeDesc.shape) && top.altIndexReg == 0)) {
    if (symbol->IsArray()) {
      // A size below 1 counts as one element, so index 0 passes and index 1 is reported. Returning
      // here keeps a bad index out of the two usage records below and leaves the operand in place.
      if (c < 0 || c >= std::max(symbol->typeDesc.arraySize, 1)) {
        ReportError("array index " + std::to_string(c) + " is out of range for '" + symbol->name + "'\n");
        return;
      }
      symbol->MarkElementUsed(c);
      // The extent is a count, not an index: element 3 records 4 for the current function.
      symbol->RecordElementExtent(CurrentFunctionKey(), c + 1);
    }
    IndexArrayOrMatrixDirect(node, c);
    return;
  }
  SelectComponents(top, 1, &c);
}

// For a[3][5], the first index marks the whole array with lengths 3 and 5, and the second marks
// the row with length 5. With other operands nothing is recorded.
void GLCompiler::RecordArrayOfArraysIndex(glsl::TIntermBinary* node, int32_t c) {
  glsl::TIntermTyped* left = node != nullptr ? node->GetLeft() : nullptr;
  GLSymbol* top = operandStack.empty() ? nullptr : operandStack.back().symbol;
  if (left == nullptr || top == nullptr) return;
  glsl::TIntermBinary* selection = left->AsBinary();
  glsl::TIntermTyped* outer = selection != nullptr && (selection->GetOp() == glsl::EOpIndexDirect ||
                                                       selection->GetOp() == glsl::EOpIndexIndirect)
                                  ? selection->GetLeft()
                                  : nullptr;
  if (outer != nullptr && outer->IsArray2D()) {
    // a[i][c]: the row is an array of the second size; its parent keeps c
    // in its second-level list.
    top->SetArrayKind(1);
    top->SetArrayLength(outer->GetType().ArraySize(1));
    top->MarkElementUsed(c);
    if (top->parent != nullptr) top->parent->MarkElementReferenced(c);
  } else if (left->IsArray2D()) {
    const glsl::TType type = left->GetType();
    top->SetArrayKind(2);
    top->SetArrayLength(type.ArraySize(0));
    top->SetArrayValue3(type.ArraySize(1));
    top->MarkElementUsed(c);
  }
}

// Replaces the top operand by its element or column. Both error paths push the base back, so the
// stack keeps its depth.
void GLCompiler::IndexArrayOrMatrixDirect(glsl::TIntermBinary* node, int32_t c) {
  GLOperand base = PopOperand();
  GLSymbol* symbol = base.symbol;
  if (symbol->HasArrayElements() && !symbol->IsPerVertexArrayKind()) {
    // Only per-vertex rows have a register form (vertex and register).
    ReportError("'" + symbol->name + "': arrays of arrays are not translated\n");
    PushOperand(base);
    return;
  }
  // RowMajorFixUp works on the stack, so the base goes back for it, and the symbol is read again
  // from whatever operand it leaves.
  if (!symbol->IsArray() && symbol->typeDesc.matrixLayout == kMatrixRowMajor) {
    PushOperand(base);
    RowMajorFixUp(node->GetLeft());
    base = PopOperand();
    symbol = base.symbol;
  }
  const bool clip = IsClipDistanceArray(*symbol);
  GLOperand element = symbol->MakeElementOperand(clip ? c / 4 : c);
  if (element.symbol == nullptr) {
    ReportError("internal error: no element " + std::to_string(c) + " of '" + symbol->name + "'\n");
    PushOperand(base);
    return;
  }
  element.indexReg = base.indexReg;
  element.outerIndexReg = base.outerIndexReg;
  // Selectors come from the element and the other bits from the base, except the three-bit
  // register offset, which is cleared because the element has its own register.
  element.components = (element.components & operand_bits::kSelectorMask) |
                       (base.components & ~operand_bits::kSelectorMask & ~(7u << operand_bits::kRegisterOffsetShift));
  AdoptSymbol(element.symbol);
  // RecordArrayOfArraysIndex follows this link when a second index is applied to the row.
  element.symbol->parent = symbol;
  // A per-vertex element keeps the array's register and selects its vertex.
  // (The elements of a row, or of a block member, keep its vertex.)
  if (symbol->IsArray() && symbol->IsPerVertexArrayKind() && !symbol->IsPositionedElement() &&
      !symbol->IsPerVertexMemberArray())
    element.symbol->vertexIndex = c;
  if (symbol->indexMode != 0 && symbol->overrideRegister >= 0) {
    // An output written through its backing store: the element lies in it.
    const int32_t perElement = symbol->IsArray() ? symbol->typeDesc.RegisterCount() : element.symbol->typeDesc.SlotsPerColumn();
    // With the array at override register 10 and two registers per element, element 3 lies at 10 +
    // 3 * 2 = 16.
    element.symbol->overrideRegister = symbol->overrideRegister + (clip ? c / 4 : c) * perElement;
    element.symbol->indexedArray = symbol->indexedArray;
    if (symbol->GetILRegisterType() == kRegIndexedTemporary) element.symbol->registerTypeOverride = kRegIndexedTemporary;
  }
  // Selectors count from 1, so distance 6 gets 6 % 4 + 1 = 3, which is z. This comes after the
  // components are merged above, which would overwrite it.
  if (clip) element.SetSwizzle(static_cast<uint32_t>(c % 4) + 1, 0, 0, 0);
  PushOperand(element);
}

// Puts the index into a new literal and points the emitted call at it. It needs
// lastCallTokenPosition to lie inside the current function's stream; SIZE_MAX means no call was
// recorded.
void GLCompiler::IndexFunctionArrayDirect(int32_t c) {
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr || lastCallTokenPosition == SIZE_MAX || lastCallTokenPosition >= stream->size()) {
    ReportError("internal error: a subroutine index without its call\n");
    return;
  }
  // The call's literal operand follows its opcode token; the writer's
  // recorded position is used, never a scan of raw words.
  GLSymbol* literal = NewLiteralSymbol(static_cast<uint32_t>(c), 0, 0, 0);
  for (size_t at = lastCallTokenPosition + 1; at < stream->size(); ++at) {
    uint32_t& word = (*stream)[at];
    if (((word >> 16) & 0x3Fu) == kIlRegLiteral) {
      // Just the low 16 bits, the register number, change; the register type and flags above them
      // stay.
      word = (word & ~0xFFFFu) | (static_cast<uint32_t>(literal->registerNumber) & 0xFFFFu);
      return;
    }
  }
}

}  // namespace orv::SCL
