// Indexes computed at run time: the register offset goes into a temporary
// with integer instructions and the element operand carries it in its index
// words (arrays: indexReg; constant-file matrices: the column's altIndexReg
// after iadd; matrices in plain registers and vectors: the base operand with
// a copy of the index in altIndexReg or componentIndexReg), which the writer
// and the emission layer turn into relative addressing or a run-time
// selection. Chains of indexes add into one register. Member arrays of
// per-vertex blocks keep their vertex; clip distances, four to a register,
// take the register and the component apart. Uniform-block members are
// addressed in integer registers from element 0. Inside an unrolled
// loop an index that is the induction variable is a constant index.
#include <algorithm>
#include <string>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/interface_registers.h"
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

bool IsBlockSymbol(const GLSymbol* s) { return s != nullptr && s->typeDesc.basicKind == kShapeBlock; }

// Clip distances lie four to a register in every stage.
bool IsPackedClipDistance(const GLSymbol& s) {
  return s.IsArray() && (IsClipDistanceCode(s.semanticCode) || s.semanticCode == kBuiltInFragmentClipDistance ||
                         s.name == "gl_ClipDistance" || s.name.find(".gl_ClipDistance") != std::string::npos);
}

// An element of a uniform-block array member read at run time is element 0
// plus the index times the element's registers, which is where the block's
// rows put plain elements; structure elements are laid out by their members'
// bytes instead (a vec3 and a float share a register).
bool ElementsFollowRegisterCounts(const GLSymbol& array) {
  return array.typeDesc.basicKind != glsl::kTypeStruct && array.typeDesc.shape != kShapeStruct;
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
      if (left != nullptr && left->GetBasicType() == kFunctionPointerType) {
        IndexFunctionArrayDirect(unrollValue);
      } else {
        SelectConstantIndex(node, unrollValue);
      }
      return false;
    }
  }
  if (left != nullptr && left->GetBasicType() == kFunctionPointerType) {
    TraverseLeftOperand(node);
    IndexFunctionArrayIndirect(node);
    return false;
  }

  const size_t depth = operandStack.size();
  TraverseLeftOperand(node);
  if (!compileOk || operandStack.size() <= depth) return false;
  GLOperand base = PopOperand();
  GLSymbol* symbol = base.symbol;
  auto failWithTemp = [&] {
    PopOperandsTo(depth);
    PushOperand(NewResultTemp(node));
  };
  if (symbol == nullptr) {
    failWithTemp();
    return false;
  }
  if (symbol->kind == kSymUniformBlock && !symbol->IsArray() && IsMatrixShape(symbol->typeDesc.shape) &&
      symbol->typeDesc.matrixLayout == kMatrixRowMajor) {
    // A row-major block matrix keeps a column across its rows' registers:
    // the column is picked from a transposed copy, as for plain matrices.
    PushOperand(base);
    RowMajorFixUp(left);
    base = PopOperand();
    symbol = base.symbol;
    if (symbol == nullptr) {
      failWithTemp();
      return false;
    }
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
  // A member array of a per-vertex block keeps its vertex; the index
  // addresses the member's own registers.
  // A row of a two-dimensional per-vertex array (gl_TexCoordIn[v]) the same
  // way: its vertex is chosen, the index picks the register.
  const bool perVertexMember = symbol->IsArray() && symbol->IsPerVertexArrayKind() &&
                               (IsBlockSymbol(symbol->parent) || symbol->IsPositionedElement());
  if (symbol->HasArrayElements() && !symbol->IsPerVertexArrayKind()) {
    ReportError("'" + symbol->name + "': arrays of arrays are not translated\n");
    failWithTemp();
    return false;
  }
  const bool clipDistance = IsPackedClipDistance(*symbol);
  const bool perVertexArray = symbol->IsArray() && symbol->IsPerVertexArrayKind() && base.outerIndexReg == 0 &&
                              desc.basicKind != glsl::kTypeStruct && !perVertexMember && !clipDistance;
  const bool uniformBlockPart = symbol->kind == kSymUniformBlock;
  if (uniformBlockPart && IsBlockSymbol(symbol) && symbol->IsArray() && base.outerIndexReg == 0 &&
      base.indexReg == 0) {
    IndexBlockArrayIndirect(node, base);
    return false;
  }
  if (uniformBlockPart && IsBlockSymbol(symbol)) {
    ReportError("a run-time index into the uniform block array '" + symbol->name + "' is not translated yet\n");
    failWithTemp();
    return false;
  }
  if (uniformBlockPart && symbol->fullName.empty()) {
    // Bindable uniforms are split into buffers of 4096 registers.
    ReportError("a run-time index into the bindable uniform '" + symbol->name + "' is not translated yet\n");
    failWithTemp();
    return false;
  }
  if (uniformBlockPart && symbol->IsArray() && !ElementsFollowRegisterCounts(*symbol)) {
    ReportError("'" + symbol->name +
                "': a run-time index into an array of structures in a uniform block is not translated yet\n");
    failWithTemp();
    return false;
  }
  const bool chainedIndex = base.indexReg > 0;
  if ((symbol->IsPerVertexArrayKind() && !perVertexArray && !perVertexMember && !clipDistance) ||
      (chainedIndex && (perVertexMember || clipDistance))) {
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
  // y gains index x `second` (the sampler registers of a structure element).
  auto offsetRegister = [&](int32_t stride, int32_t second = 0) {
    GLOperand acc = WholeOperand(NewTempOfKind(kShapeVec2, indexKind));
    GLOperand zero = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
    zero.SetSwizzle(kSelX, kSelX, 0, 0);
    EmitOperation(IlOp("mov"), acc, {zero});
    GLOperand x = index;
    if (stride == 1 && second <= 1) {
      EmitOperation(IlOp("iadd"), acc, {acc, x});
    } else {
      GLOperand scale =
          WholeOperand(NewLiteralSymbol(static_cast<uint32_t>(stride), static_cast<uint32_t>(second), 0, 0));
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

  // The offset of an enclosing run-time selection (s[i].a[j], m[i][j])
  // added in, so that one register addresses the element: the writer reads
  // only one index register per operand.
  auto chained = [&](int32_t reg) {
    if (!chainedIndex) return reg;
    const bool floatOffsets = symbol->kind == kSymFloatConstant && !IsSamplerShape(desc.shape);
    GLOperand sum = WholeOperand(NewTempOfKind(kShapeVec2, floatOffsets ? glsl::kTypeFloat : indexKind));
    const GLOperand parts[2] = {WholeOperand(NewTempAtRegister(kShapeVec2, reg)),
                                WholeOperand(NewTempAtRegister(kShapeVec2, base.indexReg))};
    EmitOperation(floatOffsets ? IlOp("add") : IlOp("iadd"), sum, {parts[0], parts[1]});
    return sum.symbol != nullptr ? sum.symbol->registerNumber : 0;
  };

  // Every element may be read: the whole array is used and the element
  // stands for it.
  auto wholeArrayElement = [&](GLOperand& element) {
    element = symbol->MakeElementOperand(0);
    if (element.symbol == nullptr) {
      ReportError("internal error: no element of '" + symbol->name + "'\n");
      failWithTemp();
      return false;
    }
    MarkSymbolActive(symbol, true);
    for (int32_t k = 0; k < desc.arraySize; ++k) symbol->MarkElementUsed(k);
    // Every element of a row may be read: the array's second level too.
    if (symbol->IsPositionedElement())
      for (int32_t k = 0; k < desc.arraySize; ++k) symbol->parent->MarkElementReferenced(k);
    symbol->RecordElementExtent(CurrentFunctionKey(), std::max(desc.arraySize, 1));
    AdoptSymbol(element.symbol);
    element.symbol->parent = symbol;
    return true;
  };

  if (perVertexArray) {
    // The vertex is picked at run time: the element's outer index register
    // addresses the vertex dimension, the register stays the array's.
    GLOperand element;
    if (!wholeArrayElement(element)) return false;
    element.symbol->vertexIndex = 0;
    element.outerIndexReg = offsetRegister(1);
    element.indexReg = base.indexReg;
    PushOperand(element);
    return false;
  }

  if (perVertexMember || clipDistance) {
    GLOperand element;
    if (!wholeArrayElement(element)) return false;
    element.symbol->vertexIndex = symbol->vertexIndex;
    if (symbol->indexMode != 0 && symbol->overrideRegister >= 0) {
      element.symbol->overrideRegister = symbol->overrideRegister;
      element.symbol->indexedArray = symbol->indexedArray;
      if (symbol->GetILRegisterType() == kRegIndexedTemporary) element.symbol->registerTypeOverride = kRegIndexedTemporary;
    }
    element.outerIndexReg = base.outerIndexReg;
    if (!clipDistance) {
      element.indexReg = offsetRegister(std::max(element.symbol->typeDesc.RegisterCount(), 1));
      PushOperand(element);
      return false;
    }
    // Distance n is component n % 4 of register n / 4: the register goes
    // into the relative index, the component is picked at run time.
    const int32_t offset = offsetRegister(1);
    GLOperand whole = WholeOperand(NewTempAtRegister(kShapeVec2, offset));
    whole.symbol->typeDesc.basicKind = glsl::kTypeInt;
    whole.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
    auto split = [&](uint32_t opcode, uint32_t by) {
      GLOperand part = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeInt));
      GLOperand literal = WholeOperand(NewLiteralSymbol(by, by, by, by));
      literal.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
      EmitOperation(opcode, part, {whole, literal});
      return part.symbol != nullptr ? part.symbol->registerNumber : 0;
    };
    element.indexReg = split(IlOp("ushr"), 2);
    element.componentIndexReg = split(IlOp("umod"), 4);
    element.symbol->typeDesc.shape = kShapeVec4;
    element.components = (element.components & ~operand_bits::kSelectorMask) | kIdentitySelection;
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
    // Array buffers count their own units: a structure's components, else
    // the stride their element symbols are placed at.
    const int32_t stride =
        symbol->kind != kSymArrayBuffer ? std::max(element.symbol->typeDesc.RegisterCount(), 1)
        : desc.memberComponents > 0     ? desc.memberComponents
                                        : std::max(ArrayBufferStride(element.symbol->typeDesc, symbol->packingMode), 1);
    const int32_t second = desc.basicKind == glsl::kTypeStruct ? desc.memberSamplerRegisters : 0;
    const int32_t reg = chained(AddPassedSamplerNumber(*symbol, offsetRegister(stride, second)));
    MarkSymbolActive(symbol, true);
    for (int32_t k = 0; k < desc.arraySize; ++k) symbol->MarkElementUsed(k);
    // Every element of a row may be read: the array's second level too.
    if (symbol->IsPositionedElement())
      for (int32_t k = 0; k < desc.arraySize; ++k) symbol->parent->MarkElementReferenced(k);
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

  if (IsMatrixShape(desc.shape) && symbol->kind != kSymFloatConstant && symbol->kind != kSymIndexedTemporary &&
      !uniformBlockPart) {
    if (chainedIndex) {
      // Its columns are picked by compares that would drop the element's index.
      ReportError("a run-time column of a run-time element of '" + symbol->name + "' is not translated yet\n");
      failWithTemp();
      return false;
    }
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
    const int32_t offset = offsetRegister(std::max(desc.SlotsPerColumn(), 1));
    if (chainedIndex) {
      column.indexReg = chained(offset);
    } else {
      column.altIndexReg = offset;
    }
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
