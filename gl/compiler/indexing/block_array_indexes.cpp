// Arrays of uniform blocks indexed at run time. Each element is a block of
// its own, so the index picks the buffer: element 0's operand carries the
// element number in its outer index register, and the member read keeps it.
#include <algorithm>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/member_info.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {

bool GLCompiler::TranslateIndexValue(glsl::TIntermBinary* node, size_t depth, const char* what,
                                     GLOperand* index) {
  indexDepthStack.push_back(0);
  TraverseRightOperand(node);
  indexDepthStack.pop_back();
  if (!compileOk) return false;
  if (operandStack.size() <= depth) {
    ReportError(std::string("internal error: a ") + what + " index without a value\n");
    return false;
  }
  *index = PopOperand();
  PopOperandsTo(depth);
  return true;
}

void GLCompiler::IndexBlockArrayIndirect(glsl::TIntermBinary* node, const GLOperand& base) {
  GLSymbol* block = base.symbol;
  if (node == nullptr || block == nullptr || !compileOk) return;
  const size_t depth = operandStack.size();
  GLOperand index;
  if (!TranslateIndexValue(node, depth, "block", &index)) return;
  const int32_t indexKind =
      index.symbol != nullptr && index.symbol->typeDesc.basicKind == glsl::kTypeUInt ? glsl::kTypeUInt : glsl::kTypeInt;

  // One scalar accumulator: the element number.
  GLOperand acc = WholeOperand(NewTempOfKind(kShapeScalar, indexKind));
  GLOperand zero = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
  zero.SetSwizzle(kSelX, kSelX, 0, 0);
  EmitOperation(IlOp("mov"), acc, {zero});
  EmitOperation(IlOp("iadd"), acc, {acc, index});
  if (!compileOk || acc.symbol == nullptr) return;

  GLOperand element = block->MakeElementOperand(0);
  if (element.symbol == nullptr) {
    ReportError("internal error: no element of '" + block->name + "'\n");
    PushOperand(NewResultTemp(node));
    return;
  }
  MarkSymbolActive(block, true);
  for (int32_t k = 0; k < block->typeDesc.arraySize; ++k) block->MarkElementUsed(k);
  block->RecordElementExtent(CurrentFunctionKey(), std::max(block->typeDesc.arraySize, 1));
  AdoptSymbol(element.symbol);
  element.symbol->parent = block;
  element.outerIndexReg = acc.symbol->registerNumber;
  PushOperand(element);
}

}  // namespace orv::SCL
