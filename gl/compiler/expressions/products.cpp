// Matrix products on the operand stack, the component fold, and the one
// comparison emitter. Folded booleans are combined with iand (equal) and ior
// (not equal), so every boolean result is 0 or all ones.
#include <algorithm>

#include "gl/compiler/emission.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// Replaces the three-bit register offset and keeps the selectors and modifier bits. The new offset
// is stored, not added, so a caller that wants to keep an operand's own offset must add it in
// first. Only the low three bits survive: offsets 0 to 7 fit, and 8 would wrap to 0.
uint32_t WithRegisterOffset(uint32_t components, int32_t offset) {
  constexpr uint32_t kMask = 7u << operand_bits::kRegisterOffsetShift;
  return (components & ~kMask) | ((static_cast<uint32_t>(offset) & 7u) << operand_bits::kRegisterOffsetShift);
}

// s.k: selector k (0-3) alone, in the first position.
GLOperand Pick(GLOperand s, int k) {
  s.SetSwizzle(SelectorOf(s.components, k), 0, 0, 0);
  return s;
}

// s.kkkk.
GLOperand Splat(GLOperand s, int k) {
  const uint32_t sel = SelectorOf(s.components, k);
  s.SetSwizzle(sel, sel, sel, sel);
  return s;
}

// Unsigned is left out on purpose: it shares equality opcodes with signed values but needs its own
// ordering opcodes. Bools belong here because they are held as the integers 0 or all ones.
bool IsIntegerKind(int32_t basic) { return basic == glsl::kTypeInt || basic == glsl::kTypeBool; }

// One relation with its opcode for each operand kind. Only ne, eq, ge and lt have rows;
// EmitComparisonOnStack turns gt and le into lt and ge by swapping the operands before it looks
// here.
struct CompareRow {
  int32_t relation;
  uint32_t integer, unsignedOp, doubleOp, floatOp;
};
const CompareRow kCompareOps[] = {
    {kRelNe, IlOp("ine"), IlOp("ine"), IlOp("dne"), IlOp("ne")},
    {kRelEq, IlOp("ieq"), IlOp("ieq"), IlOp("deq"), IlOp("eq")},
    {kRelGe, IlOp("ige"), IlOp("uge"), IlOp("dge"), IlOp("ge")},
    {kRelLt, IlOp("ilt"), IlOp("ult"), IlOp("dlt"), IlOp("lt")},
};

uint32_t CompareOpcode(int32_t relation, int32_t basic) {
  for (const CompareRow& row : kCompareOps) {
    if (row.relation != relation) continue;
    if (IsIntegerKind(basic)) return row.integer;
    if (basic == glsl::kTypeUInt) return row.unsignedOp;
    if (basic == glsl::kTypeDouble) return row.doubleOp;
    return row.floatOp;
  }
  // Reached only when the relation has no row, whatever the operand kind.
  return IlOp("ilt");
}

// Combining opcode of folded results: all ones stays all ones.
uint32_t CombineOpcode(int32_t relation) { return relation == kRelNe ? IlOp("ior") : IlOp("iand"); }

// Register distance between neighbouring columns, so column c starts c times this many registers
// after column 0.
int32_t ColumnRegisters(const SCLTypeDesc& d) { return d.SlotsPerColumn(); }

}  // namespace

// Expects the stack (v, M, T) with T on top and leaves T there. The product is built as a sum of
// columns scaled by the components of v. T holds the running sum while v and M are still being
// read, so it must not share registers with either. If M or T has no symbol, nothing is emitted
// and T goes back so that the stack stays balanced.
void GLCompiler::EmitMatrixTimesVector() {
  const GLOperand T = PopOperand();
  GLOperand M = PopOperand();
  const GLOperand v = PopOperand();
  if (M.symbol == nullptr || T.symbol == nullptr) return PushOperand(T);
  const int n = ColumnCountForShape(M.symbol->typeDesc.shape);
  const int32_t basic = T.symbol->typeDesc.basicKind;
  uint32_t mul = IlOp("mul"), mad = IlOp("mad");
  if (IsIntegerKind(basic)) {
    mul = IlOp("imul");
    mad = IlOp("imad");
  } else if (basic == glsl::kTypeDouble && translatorFlags.nativeDoubles != 0) {
    mul = IlOp("dmul");
    mad = IlOp("dmad");
  }
  const int32_t slots = ColumnRegisters(M.symbol->typeDesc);
  // M may already start at an offset, and WithRegisterOffset overwrites that field, so the
  // starting value is saved and added for each column.
  const int32_t base = static_cast<int32_t>((M.components >> operand_bits::kRegisterOffsetShift) & 7u);
  GLOperand column = M;
  column.components = WithRegisterOffset(M.components, base + (n - 1) * slots);
  // The last column starts the sum with a plain multiply, so T needs no clearing. For three
  // columns the sequence is T = v.z * M[2], T = v.y * M[1] + T, T = v.x * M[0] + T. With two
  // registers per column and four columns the offsets from base run 6, 4, 2, 0, which still fit
  // the three-bit field.
  EmitOperation(mul, T, {Pick(v, n - 1), column});
  for (int c = n - 2; c >= 0; --c) {
    column.components = WithRegisterOffset(M.components, base + c * slots);
    EmitOperation(mad, T, {Pick(v, c), column, T});
  }
  PushOperand(T);
}

// Each result component is the dot product of v with one column of M, so the number of columns
// decides how many components of T are written and the number of rows decides the width of the dot
// product. A matrix of two columns and three rows gives two dp3 instructions, writing T.x and T.y.
void GLCompiler::EmitVectorTimesMatrix() {
  // Stack (v, M, T): the matrix lies directly below the result.
  const GLOperand T = PopOperand();
  const GLOperand M = PopOperand();
  const GLOperand v = PopOperand();
  if (M.symbol == nullptr || T.symbol == nullptr) return PushOperand(T);
  int columns = 0, rows = 0;
  GetShapeDimensions(M.symbol->typeDesc.shape, columns, rows);
  // A shape without usable dimensions is treated as four by four.
  if (columns <= 0 || rows <= 0) columns = rows = 4;
  const uint32_t dot = rows == 2 ? IlOp("dp2") : rows == 3 ? IlOp("dp3") : IlOp("dp4");
  const int32_t slots = ColumnRegisters(M.symbol->typeDesc);
  if (T.symbol->typeDesc.basicKind == glsl::kTypeDouble) {
    // No double dot product: multiply componentwise, then add the products up.
    if (v.symbol == nullptr) return PushOperand(T);
    // One temporary holds the products and is overwritten for every column, so a column's sum must
    // be finished before the next dmul.
    const GLOperand d = WholeOperand(NewTempSymbol(v.symbol->typeDesc));
    for (int k = 0; k < columns && k < 4; ++k) {
      GLOperand column = M;
      column.components = WithRegisterOffset(M.components, k * slots);
      EmitOperation(IlOp("dmul"), d, {column, v});
      GLOperand target = T;
      target.components &= ~operand_bits::kSelectorMask;
      // Selector values count from 1, and each position takes three bits. Component k therefore
      // writes k + 1 at bit 3k: for k = 2 that is 3 << 6, which enables z alone.
      target.components |= static_cast<uint32_t>(k + 1) << (3 * k);
      // The first dadd takes two products and so sets the target without clearing it; the loop
      // then adds the third and fourth if the column has them.
      EmitOperation(IlOp("dadd"), target, {Splat(d, 1), Splat(d, 0)});
      for (int i = 2; i < rows && i < 4; ++i) EmitOperation(IlOp("dadd"), target, {target, Splat(d, i)});
    }
    return PushOperand(T);
  }
  for (int i = 0; i < columns && i < 4; ++i) {
    GLOperand column = M;
    column.components = WithRegisterOffset(M.components, i * slots);
    GLOperand target = T;
    target.components &= ~operand_bits::kSelectorMask;
    target.components |= static_cast<uint32_t>(i + 1) << (3 * i);
    EmitOperation(dot, target, {column, v});
  }
  PushOperand(T);
}

// Expects (B, A, T) with T on top and computes A times B one column at a time: column j of T is A
// times column j of B. All of A is read again for each column, after earlier columns of T are
// written, so T must be separate from both sources.
void GLCompiler::EmitMatrixTimesMatrix() {
  GLOperand T = PopOperand();
  const GLOperand A = PopOperand();
  GLOperand B = PopOperand();
  if (T.symbol == nullptr || B.symbol == nullptr || A.symbol == nullptr) return PushOperand(T);
  const SCLTypeDesc saved = T.symbol->typeDesc;
  // The symbol is shared by every operand that refers to T, so giving it the column's vector shape
  // makes the slot count, the write mask and the nested product all treat T as a single column.
  // The full type must be put back before T is returned.
  T.symbol->typeDesc.shape = LastComponentForShape(saved.shape);
  const int n = ColumnCountForShape(B.symbol->typeDesc.shape);
  const int32_t tSlots = ColumnRegisters(T.symbol->typeDesc);
  const int32_t bSlots = ColumnRegisters(B.symbol->typeDesc);
  GLOperand column = T;
  SetWriteMaskForShape(T.symbol->typeDesc, column.components);
  for (int j = 0; j < n; ++j) {
    GLOperand b = B;
    b.components = WithRegisterOffset(B.components, j * bSlots);
    column.components = WithRegisterOffset(column.components, j * tSlots);
    PushOperand(b);
    PushOperand(A);
    PushOperand(column);
    EmitMatrixTimesVector();
    // The nested call pushes its column back; dropping it keeps the stack level across iterations.
    PopOperand();
  }
  T.symbol->typeDesc = saved;
  PushOperand(T);
}

// Folds the components of Y, the second operand, into one value. X, on top, is never read or
// written as a value: it supplies the result's type and clamp flag, and the shape if Y is a
// struct. The first two components are always combined, so Y needs at least two. With ior, (0, all
// ones, 0) gives all ones after the first step and keeps it after the third component.
void GLCompiler::EmitComponentReduction(uint32_t opcode) {
  const GLOperand X = PopOperand();
  const GLOperand Y = PopOperand();
  if (X.symbol == nullptr || Y.symbol == nullptr) return PushOperand(X);
  GLOperand T = WholeOperand(NewTempSymbol(X.symbol->typeDesc));
  T.components = kIdentitySelection | (X.components & operand_bits::kClamp);
  EmitOperation(opcode, T, {Splat(Y, 0), Splat(Y, 1)});
  const int32_t shape = Y.symbol->IsStruct() ? X.symbol->typeDesc.shape : Y.symbol->typeDesc.shape;
  const bool three = shape == 2 || shape == 5 || shape == 7 || shape == 12;
  const bool four = shape == 3 || shape == 6 || shape == 8 || shape == 10;
  if (three || four) EmitOperation(opcode, T, {T, Splat(Y, 2)});
  if (four) EmitOperation(opcode, T, {T, Splat(Y, 3)});
  PushOperand(T);
}

void GLCompiler::EmitComparison(glsl::TIntermTyped* node, int32_t relation, bool wholeValue) {
  (void)node;
  EmitComparisonOnStack(relation, wholeValue);
}

// Expects (B, A, D) with the destination D on top and compares A with B, A being the first source.
// Arrays and structs are compared element by element through recursion and always fold to one
// result; other values fold only if wholeValue is set. One operand replaces the three, but it is
// not necessarily D, so callers must take the result from the stack.
void GLCompiler::EmitComparisonOnStack(int32_t relation, bool wholeValue) {
  const GLOperand D = PopOperand();
  if (operandStack.size() < 2 || D.symbol == nullptr) {
    PopOperandsTo(operandStack.size() >= 2 ? operandStack.size() - 2 : 0);
    return PushOperand(D);
  }
  GLOperand A = operandStack.back();
  GLOperand B = operandStack[operandStack.size() - 2];
  if (A.symbol == nullptr || B.symbol == nullptr) {
    PopOperand();
    PopOperand();
    return PushOperand(D);
  }
  if (A.symbol->IsArray()) {
    if (relation != kRelNe && relation != kRelEq) Report(kDiagArrayComparison);
    PopOperand();
    PopOperand();
    // The starting value is the neutral one for the combining opcode: 0 for ior, all ones for
    // iand. The first element's result thus passes through unchanged.
    const uint32_t start = relation == kRelNe ? 0u : 0xFFFFFFFFu;
    EmitOperation(IlOp("mov"), D, {WholeOperand(NewLiteralSymbol(start, start, start, start))});
    // The count comes from A alone, so B must have at least as many elements.
    for (int32_t i = 0; i < A.symbol->typeDesc.arraySize && compileOk; ++i) {
      GLOperand a = A.symbol->MakeElementOperand(i);
      GLOperand b = B.symbol->MakeElementOperand(i);
      A.symbol->MarkElementUsed(i);
      B.symbol->MarkElementUsed(i);
      AdoptSymbol(a.symbol);
      AdoptSymbol(b.symbol);
      PushOperand(a);
      // Pushed last, b becomes the first source of the nested comparison; equality and inequality
      // do not depend on that order.
      PushOperand(b);
      PushOperand(WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeInt)));
      EmitComparisonOnStack(relation, true);
      const GLOperand t = PopOperand();
      EmitOperation(CombineOpcode(relation), D, {D, t});
    }
    return PushOperand(D);
  }
  if (A.symbol->typeDesc.shape == kShapeStruct) {
    PopOperand();
    PopOperand();
    const glsl::TTypeList* members = A.symbol->typeDesc.members;
    const size_t n = members != nullptr ? members->size() : 0;
    GLOperand R;
    bool haveR = false;
    for (size_t m = 0; m < n && compileOk; ++m) {
      GLOperand a = A.symbol->MakeElementOperand(static_cast<int32_t>(m));
      GLOperand b = B.symbol->MakeElementOperand(static_cast<int32_t>(m));
      if (a.symbol == nullptr || b.symbol == nullptr) break;
      AdoptSymbol(a.symbol);
      AdoptSymbol(b.symbol);
      PushOperand(a);
      PushOperand(b);
      PushOperand(WholeOperand(NewTempOfKind(kShapeScalar, D.symbol->typeDesc.basicKind)));
      EmitComparisonOnStack(relation, true);
      const GLOperand result = PopOperand();
      if (haveR) {
        EmitOperation(CombineOpcode(relation), R, {R, result});
      } else {
        // The first member's result starts the fold, so no neutral constant has to be loaded as
        // for arrays.
        R = result;
        haveR = true;
      }
    }
    if (haveR) EmitOperation(IlOp("mov"), D, {R});
    return PushOperand(D);
  }
  // By default the comparison writes straight into D. A whole-value comparison usually needs a
  // temporary as wide as the operands, since D receives only the folded result. A component picked
  // by an index register is already a single value and keeps D.
  GLOperand u = D;
  const bool matrices = IsMatrixShape(A.symbol->typeDesc.shape) && A.altIndexReg <= 0 &&
                        IsMatrixShape(B.symbol->typeDesc.shape) && B.altIndexReg <= 0;
  if (wholeValue && matrices) {
    u = WholeOperand(NewTempOfKind(A.symbol->typeDesc.shape, D.symbol->typeDesc.basicKind));
  } else if (wholeValue && A.componentIndexReg <= 0 && B.componentIndexReg <= 0) {
    const int count = std::min(A.ComponentCount(), B.ComponentCount());
    // Vector shapes are numbered one below their component count, so two three-component operands
    // give shape 2.
    u = WholeOperand(NewTempOfKind(std::max(count, 1) - 1, D.symbol->typeDesc.basicKind));
  }
  if (relation == kRelGt || relation == kRelLe) {
    // A > B becomes B < A, and A <= B becomes B >= A. The stack entries are swapped, but the
    // locals A and B are not, so from here on they serve only for type and size.
    relation = relation == kRelGt ? kRelLt : kRelGe;
    SwapOperandStackTop();
  }
  const int32_t basic = A.symbol->typeDesc.basicKind;
  const uint32_t d = CompareOpcode(relation, basic);
  GLOperand R = u;
  if (basic != glsl::kTypeDouble) {
    PushOperand(u);
    EmitStackOp(d, 3);
    // Without wholeValue, u is still D, so the result left on the stack is already the caller's
    // destination.
    if (!wholeValue) return;
  } else {
    // Popped after any swap, so first and second are in the order the opcode expects, unlike A and
    // B.
    const GLOperand first = PopOperand();
    const GLOperand second = PopOperand();
    SCLTypeDesc desc = A.symbol->typeDesc;
    desc.shape = A.componentIndexReg > 0 ? kShapeScalar : std::max(A.ComponentCount(), 1) - 1;
    desc.arraySize = 1;
    const GLOperand T0 = WholeOperand(NewTempSymbol(desc));
    const GLOperand T1 = WholeOperand(NewTempSymbol(desc));
    EmitOperation(IlOp("mov"), T0, {first});
    EmitOperation(IlOp("mov"), T1, {second});
    if (!wholeValue) {
      EmitOperation(d, D, {T0, T1});
      return PushOperand(D);
    }
    R = WholeOperand(NewTempOfKind(desc.shape, glsl::kTypeBool));
    EmitOperation(d, R, {T0, T1});
    PushOperand(R);
  }
  // Whole-value fold of the result on top.
  R = PopOperand();
  const int32_t shape = R.symbol != nullptr ? R.symbol->typeDesc.shape : kShapeScalar;
  GLOperand folded = R;
  const uint32_t combine = CombineOpcode(relation);
  if (shape >= kShapeVec2 && shape <= kShapeVec4) {
    PushOperand(R);
    // This temporary only tells EmitComponentReduction which type the folded value should have.
    PushOperand(WholeOperand(NewTempSymbol(D.symbol->typeDesc)));
    EmitComponentReduction(combine);
    folded = PopOperand();
  } else if (IsMatrixShape(shape)) {
    const int k = ColumnCountForShape(shape) - 1;
    GLOperand Y = WholeOperand(NewTempOfKind(LastComponentForShape(shape), R.symbol->typeDesc.basicKind));
    // The columns are merged into one vector before its components are folded. For three columns:
    // Y = c1 op c0, then Y = c2 op Y. The column index serves directly as the register offset, so
    // each column of the comparison result must occupy one register.
    for (int j = 1; j <= k; ++j) {
      GLOperand column = R;
      column.components = WithRegisterOffset(R.components, j);
      GLOperand previous = R;
      previous.components = WithRegisterOffset(R.components, 0);
      EmitOperation(combine, Y, {column, j == 1 ? previous : Y});
    }
    PushOperand(Y);
    PushOperand(WholeOperand(NewTempSymbol(D.symbol->typeDesc)));
    EmitComponentReduction(combine);
    folded = PopOperand();
  }
  // If the comparison wrote to a temporary, the folded value still has to be copied into D;
  // otherwise it is returned as it stands.
  if (R.symbol != D.symbol) {
    EmitOperation(IlOp("mov"), D, {folded});
    return PushOperand(D);
  }
  PushOperand(folded);
}

}  // namespace orv::SCL
