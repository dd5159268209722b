// Indexes computed at run time: the register offset goes into a temporary
// with integer instructions and the element operand carries it in its index
// words (arrays: indexReg; constant-file matrices: the column's altIndexReg
// after iadd; matrices in plain registers and vectors: the base operand with
// a copy of the index in altIndexReg or componentIndexReg), which the writer
// and the emission layer turn into relative addressing or a run-time
// selection. Inside an unrolled
// loop an index that is the induction variable is a constant index.
#include <algorithm>
#include <string>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/member_info.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

enum : int {
  kDiagNotIndexable = 14,
  kDiagIndexedImage = 378,
};

constexpr int32_t kFunctionPointerType = 97;

bool IsSamplerShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= kShapeLastSampler; }
bool IsImageShape(int32_t shape) { return shape >= kShapeFirstImage && shape <= kShapeLastImage; }

bool IsPerVertexOrBufferKind(int32_t kind) {
  return GLSymbol::IsPerVertexArrayKind(kind) || kind == kSymUniformBlock;
}

}  // namespace

bool GLCompiler::OnIndexIndirect(glsl::TIntermBinary* node) {
  if (node == nullptr || !compileOk) return false;
  glsl::TIntermTyped* left = node->GetLeft();
  glsl::TIntermTyped* right = node->GetRight();

  // The induction variable of the loop being unrolled: its value this round.
  if (unrollingLoop != 0 && Request().shaderModel5 == 0 && unrollInit != nullptr && right != nullptr) {
    glsl::TIntermBinary* init = unrollInit->AsBinary();
    glsl::TIntermSymbol* induction = init != nullptr && init->GetLeft() != nullptr ? init->GetLeft()->AsSymbol() : nullptr;
    glsl::TIntermSymbol* index = right->AsSymbol();
    if (induction != nullptr && index != nullptr && induction->GetId() == index->GetId()) {
      TraverseLeftOperand(node);
      SelectConstantIndex(node, unrollValue);
      return false;
    }
  }
  if (left != nullptr && left->GetBasicType() == kFunctionPointerType) {
    ReportError("a run-time index into subroutine uniforms is not translated yet\n");
    return false;
  }

  const size_t depth = operandStack.size();
  TraverseLeftOperand(node);
  if (!compileOk || operandStack.size() <= depth) return false;
  const GLOperand base = PopOperand();
  GLSymbol* symbol = base.symbol;
  auto failWithTemp = [&] {
    PopOperandsTo(depth);
    PushOperand(NewResultTemp(node));
  };
  if (symbol == nullptr) {
    failWithTemp();
    return false;
  }
  const SCLTypeDesc& desc = symbol->typeDesc;
  if (!symbol->IsArray() && desc.shape == kShapeScalar) {
    Report(kDiagNotIndexable);
    failWithTemp();
    return false;
  }
  if (IsImageShape(desc.shape)) {
    Report(kDiagIndexedImage);
    failWithTemp();
    return false;
  }
  const bool perVertexArray = symbol->IsArray() && symbol->IsPerVertexArrayKind() && base.outerIndexReg == 0 &&
                              desc.basicKind != glsl::kTypeStruct;
  if ((IsPerVertexOrBufferKind(symbol->kind) && !perVertexArray) || (symbol->IsArray() && base.indexReg > 0) ||
      (symbol->IsArray() && symbol->typeDesc.memberSamplerRegisters > 0)) {
    ReportError("a run-time index into '" + symbol->name + "' is not translated yet\n");
    failWithTemp();
    return false;
  }

  // The index, in a chain of its own.
  indexDepthStack.push_back(0);
  TraverseRightOperand(node);
  indexDepthStack.pop_back();
  if (!compileOk || operandStack.size() <= depth) return false;
  const GLOperand index = PopOperand();
  const int32_t indexKind =
      index.symbol != nullptr && index.symbol->typeDesc.basicKind == glsl::kTypeUInt ? glsl::kTypeUInt : glsl::kTypeInt;

  // The offset in registers: acc = index x stride, in a fresh temporary.
  auto offsetRegister = [&](int32_t stride) {
    GLOperand acc = WholeOperand(NewTempOfKind(kShapeVec2, indexKind));
    GLOperand zero = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
    zero.SetSwizzle(kSelX, kSelX, 0, 0);
    EmitOperation(IlOp("mov"), acc, {zero});
    GLOperand x = index;
    if (stride == 1) {
      EmitOperation(IlOp("iadd"), acc, {acc, x});
    } else {
      GLOperand scale = WholeOperand(NewLiteralSymbol(static_cast<uint32_t>(stride), 0, 0, 0));
      scale.SetSwizzle(kSelX, kSelY, 0, 0);
      EmitOperation(IlOp("imad"), acc, {x, scale, acc});
    }
    if (symbol->kind == kSymFloatConstant && !IsSamplerShape(desc.shape)) {
      // The constant file is addressed by float offsets.
      GLOperand converted = WholeOperand(NewTempOfKind(kShapeVec2, glsl::kTypeFloat));
      EmitOperation(IlOp("itof"), converted, {acc});
      return converted.symbol != nullptr ? converted.symbol->registerNumber : 0;
    }
    return acc.symbol != nullptr ? acc.symbol->registerNumber : 0;
  };

  if (perVertexArray) {
    // The vertex is picked at run time: the element's outer index register
    // addresses the vertex dimension, the register stays the array's.
    GLOperand element = symbol->MakeElementOperand(0);
    if (element.symbol == nullptr) {
      ReportError("internal error: no element of '" + symbol->name + "'\n");
      failWithTemp();
      return false;
    }
    MarkSymbolActive(symbol, true);
    for (int32_t k = 0; k < desc.arraySize; ++k) symbol->MarkElementUsed(k);
    symbol->RecordElementExtent(CurrentFunctionKey(), std::max(desc.arraySize, 1));
    AdoptSymbol(element.symbol);
    element.symbol->parent = symbol;
    element.symbol->vertexIndex = 0;
    element.outerIndexReg = offsetRegister(1);
    element.indexReg = base.indexReg;
    PushOperand(element);
    return false;
  }

  if (symbol->IsArray()) {
    GLOperand element = symbol->MakeElementOperand(0);
    if (element.symbol == nullptr) {
      ReportError("internal error: no element of '" + symbol->name + "'\n");
      failWithTemp();
      return false;
    }
    const int32_t stride = std::max(element.symbol->typeDesc.RegisterCount(), 1);
    const int32_t reg = offsetRegister(stride);
    MarkSymbolActive(symbol, true);
    for (int32_t k = 0; k < desc.arraySize; ++k) symbol->MarkElementUsed(k);
    symbol->RecordElementExtent(CurrentFunctionKey(), std::max(desc.arraySize, 1));
    AdoptSymbol(element.symbol);
    element.symbol->parent = symbol;
    if (symbol->indexMode != 0 && symbol->overrideRegister >= 0) {
      // An output written through its backing store: the elements lie in it.
      element.symbol->overrideRegister = symbol->overrideRegister;
      element.symbol->indexedArray = symbol->indexedArray;
      if (symbol->GetILRegisterType() == kRegIndexedTemporary) element.symbol->registerTypeOverride = kRegIndexedTemporary;
    }
    element.indexReg = reg;
    element.outerIndexReg = base.outerIndexReg;
    PushOperand(element);
    return false;
  }

  if (IsMatrixShape(desc.shape) && symbol->kind != kSymFloatConstant && symbol->kind != kSymIndexedTemporary) {
    // A matrix in plain registers: the emission layer picks the column at
    // run time from the matrix operand and the index in altIndexReg.
    GLOperand copy = WholeOperand(NewTempOfKind(kShapeScalar, indexKind));
    EmitOperation(IlOp("mov"), copy, {index});
    GLOperand matrix = base;
    matrix.altIndexReg = copy.symbol != nullptr ? copy.symbol->registerNumber : 0;
    PushOperand(matrix);
    return false;
  }
  if (IsMatrixShape(desc.shape)) {
    GLOperand column = symbol->MakeElementOperand(0);
    if (column.symbol == nullptr) {
      ReportError("internal error: no column of '" + symbol->name + "'\n");
      failWithTemp();
      return false;
    }
    AdoptSymbol(column.symbol);
    column.symbol->parent = symbol;
    column.indexReg = base.indexReg;
    column.outerIndexReg = base.outerIndexReg;
    // A double column of three or four takes two registers.
    column.altIndexReg = offsetRegister(std::max(desc.SlotsPerColumn(), 1));
    PushOperand(column);
    return false;
  }

  // A vector: one component picked at run time.
  GLOperand copy = WholeOperand(NewTempOfKind(kShapeScalar, indexKind));
  EmitOperation(IlOp("mov"), copy, {index});
  GLOperand picked = base;
  picked.componentIndexReg = copy.symbol != nullptr ? copy.symbol->registerNumber : 0;
  PushOperand(picked);
  return false;
}

}  // namespace orv::SCL
