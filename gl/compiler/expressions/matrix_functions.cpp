// transpose, determinant and inverse of float matrices: the IL has no
// matrix instructions, so they become element moves, cross and dot
// products of columns, and divisions by the determinant.
#include <utility>

#include "gl/compiler/emission.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Expands matrix operations into scalar and vector instructions and leaves the result on the
// operand stack. EmitMatrixFunction routes a node by operator and element type: EmitTranspose
// evaluates the operand itself, while the determinant and inverse functions expect it already on
// the stack. The float versions compute cross products and 2x2 minors with vector instructions,
// and the inverse divides the cofactors by the determinant. The double versions build the same
// cofactors one double at a time from EmitDoubleMinor2 and EmitDoubleDet3. These helpers push
// their destination, so a caller that only wants the value stored pops it again.
constexpr uint32_t kInfElseMax = 3u << 16;
// The 3-bit field of the components word that adds 0 to 7 registers to the operand's address; Read
// uses it to step through the columns of a matrix.
constexpr uint32_t kOffsetMask = 7u << operand_bits::kRegisterOffsetShift;
// Negates the second component alone, which turns a two-component dot product into a difference:
// a.x b.x - a.y b.y.
constexpr uint32_t kNegateY = 1u << (operand_bits::kNegateXShift + 1);

// Selector codes of the rows.
constexpr uint32_t kX = kSelX, kY = kSelY, kZ = kSelZ, kW = kSelW;

// m with its selectors (a, b, c, w) and register offset `column`.
GLOperand Read(GLOperand m, uint32_t a, uint32_t b, uint32_t c, uint32_t w, int32_t column) {
  m.SetSwizzle(a, b, c, w);
  m.components = (m.components & ~kOffsetMask) |
                 ((static_cast<uint32_t>(column) & 7u) << operand_bits::kRegisterOffsetShift);
  return m;
}

GLOperand Negated(GLOperand o) {
  o.components ^= operand_bits::kNegateAll;
  return o;
}

// The operand writing component k (0-3) only.
GLOperand Writing(GLOperand o, int k) {
  // In a destination a component's field holds its own code and the rest 0, so k = 2 gives 3 << 6,
  // a write to z only.
  o.components = (o.components & ~operand_bits::kSelectorMask) | (static_cast<uint32_t>(k + 1) << (3 * k));
  return o;
}

GLOperand Selecting(GLOperand o, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  o.SetSwizzle(a, b, c, d);
  return o;
}

}  // namespace

bool EmitMatrixFunction(GLCompiler& c, glsl::TIntermUnary* node) {
  const int32_t op = node->GetOp();
  if (op != glsl::EOpTranspose && op != glsl::EOpDeterminant && op != glsl::EOpInverse) return false;
  glsl::TIntermTyped* operand = node->GetOperand();
  if (operand == nullptr) return false;
  const int32_t rows = operand->GetTypePointer()->GetNominalSize();
  const int32_t columns = operand->GetTypePointer()->GetMatrixCols();
  if (op == glsl::EOpTranspose) {
    // EmitTranspose traverses the operand itself; a traversal here as well would emit the
    // operand's code twice.
    c.EmitTranspose(node, rows, columns);
    return true;
  }
  if (operand->GetBasicType() == glsl::kTypeDouble) {
    c.TraverseChild(operand);
    if (c.translatorFlags.nativeDoubles == 0) {
      // Float arithmetic on double registers computes nothing useful: the
      // chip lacks the doubles these need.
      c.PopOperand();
      // After the report a result temporary still takes the operand's place on the stack, so the
      // enclosing expression finds the one operand it expects.
      c.Report(kDiagDoubleNotSupported);
      c.PushNodeResultTemp(node);
      return true;
    }
    if (op == glsl::EOpDeterminant)
      c.EmitDoubleDeterminant(node, rows);
    else
      c.EmitDoubleInverse(node, rows);
    return true;
  }
  c.TraverseChild(operand);
  if (op == glsl::EOpDeterminant)
    c.EmitDeterminant(node, rows);
  else
    c.EmitInverse(node, rows);
  return true;
}

void GLCompiler::EmitTranspose(glsl::TIntermUnary* node, int32_t rows, int32_t columns) {
  TraverseChild(node->GetOperand());
  const GLOperand R = NewResultTemp(node);
  if (operandStack.empty() || operandStack.back().symbol == nullptr || R.symbol == nullptr) return;
  if (operandStack.back().symbol->typeDesc.basicKind != glsl::kTypeDouble) {
    // The source matrix has to stay on top of the stack during these moves, since
    // MoveMatrixElement is given only the destination. Column i of the result collects row i of
    // the source, so a mat2x3 takes six moves into three columns of two.
    for (int32_t i = 0; i < rows; ++i)
      for (int32_t j = 0; j < columns; ++j) MoveMatrixElement(R, j, i, i, j);
    PopOperand();
    PushOperand(R);
    return;
  }
  // Doubles move as word pairs, which carry no negation: a negated matrix
  // is copied negated first.
  GLOperand M = PopOperand();
  const uint32_t move = Request().doubleEmulationRequested != 0 ? IlOp("mov") : IlOp("dmov");
  if ((M.components & operand_bits::kNegateAll) != 0) {
    const GLOperand copy = WholeOperand(NewTempSymbol(M.symbol->typeDesc));
    EmitOperation(move, copy, {M});
    M = copy;
  }
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    if (compileOk) ReportError("internal error: an instruction outside a function");
    PushOperand(R);
    return;
  }
  // A column may take more than one register, so column j begins j * slots registers after the
  // first.
  const int32_t slots = M.symbol->typeDesc.SlotsPerColumn();
  // Read overwrites the offset field, so an offset M already has is taken out here and added to
  // each column's.
  const int32_t base = static_cast<int32_t>((M.components & kOffsetMask) >> operand_bits::kRegisterOffsetShift);
  ILEmitter emitter(*this, *stream);
  for (int32_t i = 0; i < rows; ++i) {
    const GLOperand column = MatrixColumnOperand(R, i);
    for (int32_t j = 0; j < columns; ++j)
      emitter.MoveOneDouble(column, j, Read(M, kX, kY, kZ, kW, base + j * slots), i);
  }
  PushOperand(R);
}

// Computes the determinant of columns d, e, f over rows a, b, c as d . (e x f), stores it in D and
// pushes D. T is scratch space and may be the same register as D, because the last instruction
// reads T before it writes D.
void GLCompiler::EmitDet3ByCross(GLOperand M, GLOperand T, const GLOperand& D, uint32_t a, uint32_t b, uint32_t c,
                                 int32_t d, int32_t e, int32_t f) {
  // 0x0D1 holds the fields x, y, z and an empty one. It acts as the write mask of T and, when T is
  // read back, as its selection.
  T.components = (T.components & ~operand_bits::kSelectorMask) | 0x0D1u;
  // T = column e x column f over the rows a, b, c.
  EmitOperation(IlOp("mul"), T, {Read(M, c, a, b, kSelZero, e), Read(M, b, c, a, kSelZero, f)});
  EmitOperation(IlOp("mad"), T, {Read(M, c, a, b, kSelZero, f), Read(M, b, c, a, kSelZero, e), Negated(T)});
  EmitOperation(IlOp("dp3"), D, {Read(M, a, b, c, kSelZero, d), T});
  PushOperand(D);
}

// Takes the matrix from the stack and pushes a scalar in its place.
void GLCompiler::EmitDeterminant(glsl::TIntermUnary* node, int32_t n) {
  GLSymbol* scalar = NewTempOfKind(kShapeScalar, glsl::kTypeFloat);
  scalar->typeDesc.basicKind = node->GetBasicType();
  const GLOperand R = WholeOperand(scalar);
  const GLOperand M = PopOperand();
  if (n == 2) {
    // M[1].y M[0].x - M[0].y M[1].x
    const GLOperand cross = R;
    // For columns (1, 2) and (3, 4) this stores 2 * 3 = 6, and the next instruction yields 4 * 1 -
    // 6 = -2. Both use the same register, which is read before it is overwritten.
    EmitOperation(IlOp("mul"), cross, {Read(M, kY, kY, kZ, kW, 0), Read(M, kX, kY, kZ, kW, 1)});
    EmitOperation(IlOp("mad"), R, {Read(M, kY, kY, kZ, kW, 1), Read(M, kX, kY, kZ, kW, 0), Negated(cross)});
  } else if (n == 3) {
    // R is scratch and destination at once: the cross product fills its x, y and z, and the dot
    // product then leaves the determinant in x.
    EmitDet3ByCross(M, R, R, kX, kY, kZ, 0, 1, 2);
    PopOperand();
  } else if (n == 4) {
    // The signed cofactors of column 0 into R's four components, then one
    // dot product with column 0.
    const GLOperand T = WholeOperand(NewTempOfKind(kShapeVec3, node->GetBasicType()));
    struct Minor {
      uint32_t a, b, c;
      int32_t e, f;
    };
    // Each entry leaves out row k. The entries for rows 1 and 3 name columns 3 and 2 in reverse,
    // which flips the sign of the cross product and so gives the alternating signs + - + - without
    // a negation.
    constexpr Minor kMinors[4] = {{kY, kZ, kW, 2, 3}, {kX, kZ, kW, 3, 2}, {kX, kY, kW, 2, 3}, {kX, kY, kZ, 3, 2}};
    for (int k = 0; k < 4; ++k) {
      EmitDet3ByCross(M, T, Writing(R, k), kMinors[k].a, kMinors[k].b, kMinors[k].c, 1, kMinors[k].e, kMinors[k].f);
      PopOperand();
    }
    // R was created as a scalar, so all four components must be selected explicitly to read the
    // cofactors back.
    EmitOperation(IlOp("dp4"), R, {Read(M, kX, kY, kZ, kW, 0), Selecting(R, kX, kY, kZ, kW)});
  }
  PushOperand(R);
}

// The matrix must be on the stack. It is only looked at first, because the 2x2 form lets
// EmitDeterminant pop it, while the larger forms pop it themselves.
void GLCompiler::EmitInverse(glsl::TIntermUnary* node, int32_t n) {
  const GLOperand R = NewResultTemp(node);
  GLOperand M = operandStack.empty() ? GLOperand{} : operandStack.back();
  if (n < 2 || n > 4 || M.symbol == nullptr) return;
  // Column operands carry no modifiers: a modified matrix is copied first.
  if ((M.components & ~operand_bits::kSelectorMask) != 0 || M.componentIndexReg != 0 || M.altIndexReg != 0) {
    PopOperand();
    const GLOperand copy = WholeOperand(NewTempSymbol(M.symbol->typeDesc));
    EmitOperation(IlOp("mov"), copy, {M});
    M = copy;
    // The copy takes the place of the popped matrix, so the stack holds one matrix whichever way
    // was taken.
    PushOperand(M);
  }
  GLOperand Mc[4], Rc[4];
  for (int k = 0; k < n; ++k) {
    Mc[k] = MatrixColumnOperand(M, k);
    Rc[k] = MatrixColumnOperand(R, k);
  }
  if (n == 2) {
    EmitDeterminant(node, 2);
    const GLOperand Dt = PopOperand();
    const auto divide = [&](int rc, int rk, int mc, uint32_t mk, bool negate) {
      // The sign of a cofactor is put on the divisor. For columns (1, 2) and (3, 4) with
      // determinant -2 the results are (4 / -2, 2 / 2) = (-2, 1) and (3 / 2, 1 / -2) = (1.5,
      // -0.5).
      EmitWithWord(IlOp("div") | kInfElseMax, Writing(Rc[rc], rk), {Selecting(Mc[mc], mk, 0, 0, 0), negate ? Negated(Dt) : Dt});
    };
    divide(0, 0, 1, kY, false);
    divide(1, 1, 0, kX, false);
    divide(1, 0, 1, kX, true);
    divide(0, 1, 0, kY, true);
    PushOperand(R);
    return;
  }
  PopOperand();
  if (n == 3) {
    const GLOperand P = WholeOperand(NewTempOfKind(kShapeVec3, glsl::kTypeFloat));
    const GLOperand Q = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
    // P = column 1 x column 2, Q = det M.
    EmitOperation(IlOp("mul"), P, {Selecting(Mc[1], kZ, kX, kY, 0), Selecting(Mc[2], kY, kZ, kX, 0)});
    EmitOperation(IlOp("mad"), P, {Selecting(Mc[1], kY, kZ, kX, 0), Selecting(Mc[2], kZ, kX, kY, 0), Negated(P)});
    // P does double duty: its dot product with column 0 is the determinant, and its components are
    // row 0 of the inverse before the division.
    EmitOperation(IlOp("dp3"), Q, {Mc[0], P});
    // One element of the inverse as a two-term difference: column 0 at first[0] times column
    // `other` at second[0], minus the same product at index 1.
    struct Element {
      int column, component;
      uint32_t first[2];
      int other;
      uint32_t second[2];
    };
    // Rows 1 and 2 of the inverse: column 2 x column 0 and column 0 x column 1.
    constexpr Element kElements[6] = {
        {0, 1, {kZ, kY}, 2, {kY, kZ}}, {0, 2, {kY, kZ}, 1, {kZ, kY}}, {1, 1, {kX, kZ}, 2, {kZ, kX}},
        {1, 2, {kZ, kX}, 1, {kX, kZ}}, {2, 1, {kY, kX}, 2, {kX, kY}}, {2, 2, {kX, kY}, 1, {kY, kX}},
    };
    for (int k = 0; k < 3; ++k) EmitOperation(IlOp("mov"), Writing(Rc[k], 0), {Selecting(P, static_cast<uint32_t>(k + 1), 0, 0, 0)});
    for (const Element& e : kElements) {
      GLOperand other = Selecting(Mc[e.other], e.second[0], e.second[1], 0, 0);
      // The negated second component makes the dp2 a difference. The first table entry gives c0.z
      // c2.y - c0.y c2.z, the x component of column 2 x column 0.
      other.components |= kNegateY;
      EmitOperation(IlOp("dp2"), Writing(Rc[e.column], e.component), {Selecting(Mc[0], e.first[0], e.first[1], 0, 0), other});
    }
    // The divisor goes on first, then the dividend, then the destination, so the instruction is R
    // = R / Q.
    PushOperand(Q);
    PushOperand(R);
    PushOperand(R);
    EmitStackOp(IlOp("div"), 3);
    return;
  }
  // 4x4: the 2x2 minors of columns (0, 1) and (2, 3), the determinant from
  // them, and each cofactor as a dot product of minors with a column.
  const GLOperand A4 = WholeOperand(NewTempOfKind(kShapeVec4, glsl::kTypeFloat));
  const GLOperand B4 = WholeOperand(NewTempOfKind(kShapeVec4, glsl::kTypeFloat));
  const GLOperand A = Selecting(A4, kX, kY, kZ, 0), B = Selecting(B4, kX, kY, kZ, 0);
  const GLOperand Cm = WholeOperand(NewTempOfKind(kShapeVec3, glsl::kTypeFloat));
  const GLOperand Dm = WholeOperand(NewTempOfKind(kShapeVec3, glsl::kTypeFloat));
  const GLOperand E = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
  const auto minors = [&](const GLOperand& low, const GLOperand& high, const GLOperand& first, const GLOperand& second) {
    // first = (s_xy, s_xz, s_xw), second = (s_yz, s_yw, s_zw) with
    // s_pq = low.p high.q - high.p low.q.
    EmitOperation(IlOp("mul"), first, {Selecting(low, kY, kZ, kW, 0), Selecting(high, kX, kX, kX, 0)});
    EmitOperation(IlOp("mad"), first, {Selecting(high, kY, kZ, kW, 0), Selecting(low, kX, kX, kX, 0), Negated(first)});
    EmitOperation(IlOp("mul"), second, {Selecting(low, kZ, kW, kW, 0), Selecting(high, kY, kY, kZ, 0)});
    EmitOperation(IlOp("mad"), second, {Selecting(high, kZ, kW, kW, 0), Selecting(low, kY, kY, kZ, 0), Negated(second)});
  };
  minors(Mc[0], Mc[1], A, Cm);
  minors(Mc[2], Mc[3], B, Dm);
  const GLOperand F1 = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
  GLOperand bzyx = Selecting(B, kZ, kY, kX, 0);
  bzyx.components |= kNegateY;
  // The determinant pairs each minor of columns 0 and 1 with the one of columns 2 and 3 over the
  // other two rows, with signs + - +: this half is s_yz t_xw - s_yw t_xz + s_zw t_xy, where s is
  // from the first pair and t from the second. E adds the other half.
  EmitOperation(IlOp("dp3"), F1, {Cm, bzyx});
  GLOperand dzyx = Selecting(Dm, kZ, kY, kX, 0);
  dzyx.components |= kNegateY;
  EmitOperation(IlOp("dp3"), E, {A, dzyx});
  EmitOperation(IlOp("add"), E, {F1, E});
  constexpr uint32_t kS1[4][3] = {{kZ, kY, kX}, {kW, kZ, kY}, {kW, kZ, kX}, {kW, kY, kX}};
  constexpr uint32_t kS2[4][3] = {{kY, kZ, kW}, {kX, kZ, kW}, {kX, kY, kW}, {kX, kY, kZ}};
  // A cofactor for column 0 of the matrix uses column 1 and the minors of columns 2 and 3, and so
  // on: the partner within the pair, with the minors of the opposite pair.
  constexpr int kSourceColumn[4] = {1, 0, 3, 2};
  for (int i = 0; i < 4; ++i) {
    const int k = 3 - i;
    if (i > 0) {
      // Column i of the result leaves out row i, and its three minors lie partly in B4 and partly
      // in Dm. For i = 1, w receives t_zw and the selection (w, z, y) reads (t_zw, t_xw, t_xz), to
      // be multiplied with rows x, z, w. Column 0 needs Dm and Cm alone, so it skips this step.
      EmitOperation(IlOp("mov"), Writing(B4, 3), {Selecting(Dm, static_cast<uint32_t>(k + 1), 0, 0, 0)});
      EmitOperation(IlOp("mov"), Writing(A4, 3), {Selecting(Cm, static_cast<uint32_t>(k + 1), 0, 0, 0)});
    }
    for (int j = 0; j < 4; ++j) {
      GLOperand P = i == 0 ? (j < 2 ? Dm : Cm) : (j < 2 ? B4 : A4);
      P.SetSwizzle(kS1[i][0], kS1[i][1], kS1[i][2], 0);
      // The signs alternate like a chessboard: an odd i + j negates the first and third term, an
      // even one the second.
      P.components |= (i + j) % 2 == 1 ? (1u << operand_bits::kNegateXShift) | (1u << (operand_bits::kNegateXShift + 2))
                                       : kNegateY;
      const GLOperand column = Selecting(Mc[kSourceColumn[j]], kS2[i][0], kS2[i][1], kS2[i][2], 0);
      EmitOperation(IlOp("dp3"), Writing(Rc[i], j), {P, column});
    }
  }
  PushOperand(E);
  PushOperand(R);
  PushOperand(R);
  EmitStackOp(IlOp("div"), 3);
}

// ---- the native double forms: minors and cofactor expansions of single
// doubles (the IL has no double dot product).
namespace {

// Column operand `c` of M reading row r (0-3) as its first double.
GLOperand Row(GLOperand column, int32_t r, bool negate) {
  column.SetSwizzle(static_cast<uint32_t>(r + 1), kSelAbsent, kSelAbsent, kSelAbsent);
  if (negate) column.components |= operand_bits::kNegateAll;
  return column;
}

bool IsNegated(const GLOperand& o) { return (o.components & operand_bits::kNegateAll) != 0; }

// The three of 0-3 other than `skip` (of 0 to n - 1), in ascending order.
void Others(int32_t skip, int32_t n, int32_t* out) {
  // Skipping 1 of 4 gives 0, 2, 3. `out` needs room for n - 1 values.
  for (int32_t k = 0, at = 0; k < n; ++k)
    if (k != skip) out[at++] = k;
}

constexpr uint32_t kDoubleDivide = IlOp("ddiv") | kInfElseMax;

}  // namespace

// Computes M[a][i] M[b][j] - M[a][j] M[b][i] and pushes D. A negation on M can be ignored, since
// two negated factors cancel in each product. Swapping i and j flips the sign, which the inverse
// uses.
void GLCompiler::EmitDoubleMinor2(const GLOperand& M, int32_t i, int32_t j, int32_t a, int32_t b,
                                  const GLOperand& D) {
  const GLOperand A = MatrixColumnOperand(M, b);
  const GLOperand B = MatrixColumnOperand(M, a);
  EmitOperation(IlOp("dmul"), D, {Row(B, j, false), Row(A, i, false)});
  EmitOperation(IlOp("dmad"), D, {Row(A, j, false), Row(B, i, false), Negated(D)});
  PushOperand(D);
}

// Expands along column c[0] with signs + - +. Three factors meet in each term, so a negation of M
// does not cancel and is applied to the factor from that column. The scratch m is reused for the
// three minors, each being added to D before the next is computed.
void GLCompiler::EmitDoubleDet3(const GLOperand& M, const int32_t (&r)[3], const int32_t (&c)[3],
                                const GLOperand& D) {
  const GLOperand m = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
  const GLOperand C = MatrixColumnOperand(M, c[0]);
  const bool negated = IsNegated(M);
  EmitDoubleMinor2(M, r[1], r[2], c[1], c[2], m);
  PopOperand();
  EmitOperation(IlOp("dmul"), D, {Row(C, r[0], negated), m});
  EmitDoubleMinor2(M, r[0], r[2], c[1], c[2], m);
  PopOperand();
  EmitOperation(IlOp("dmad"), D, {Row(C, r[1], !negated), m, D});
  EmitDoubleMinor2(M, r[0], r[1], c[1], c[2], m);
  PopOperand();
  EmitOperation(IlOp("dmad"), D, {Row(C, r[2], negated), m, D});
  PushOperand(D);
}

void GLCompiler::EmitDoubleDeterminant(glsl::TIntermUnary* node, int32_t n) {
  GLSymbol* scalar = NewTempOfKind(kShapeScalar, glsl::kTypeDouble);
  scalar->typeDesc.basicKind = node->GetBasicType();
  const GLOperand R = WholeOperand(scalar);
  GLOperand M = PopOperand();
  // Only the selectors are cleared; the negation of M stays in the word, where IsNegated finds it
  // later.
  M.SetSwizzle(kSelAbsent, kSelAbsent, kSelAbsent, kSelAbsent);
  if (n == 2) {
    EmitDoubleMinor2(M, 0, 1, 0, 1, R);
    PopOperand();
  } else if (n == 3) {
    EmitDoubleDet3(M, {0, 1, 2}, {0, 1, 2}, R);
    PopOperand();
  } else if (n == 4) {
    // Along column 0, signs alternating; a negated M inverts each sign.
    const GLOperand T = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
    const GLOperand C0 = MatrixColumnOperand(M, 0);
    const bool negated = IsNegated(M);
    EmitDoubleDet3(M, {1, 2, 3}, {1, 2, 3}, R);
    PopOperand();
    // The 3x3 determinant in R already includes the sign of a negated M, and the entry of column 0
    // adds it once more. The two cancel, as they must for four rows.
    EmitOperation(IlOp("dmul"), R, {Row(C0, 0, negated), R});
    for (int32_t k = 1; k < 4; ++k) {
      int32_t rows[3];
      Others(k, 4, rows);
      EmitDoubleDet3(M, {rows[0], rows[1], rows[2]}, {1, 2, 3}, T);
      PopOperand();
      EmitOperation(IlOp("dmad"), R, {Row(C0, k, (k % 2 == 1) != negated), T, R});
    }
  }
  PushOperand(R);
}

void GLCompiler::EmitDoubleInverse(glsl::TIntermUnary* node, int32_t n) {
  const GLOperand R = NewResultTemp(node);
  GLOperand M = operandStack.empty() ? GLOperand{} : operandStack.back();
  if (n < 2 || n > 4 || M.symbol == nullptr || R.symbol == nullptr) return;
  // This removes the matrix from the stack. The local copy M remains, and its columns are still
  // read for the cofactors.
  EmitDoubleDeterminant(node, n);
  const GLOperand Dt = PopOperand();
  M.SetSwizzle(kSelAbsent, kSelAbsent, kSelAbsent, kSelAbsent);
  GLOperand Rc[4];
  for (int32_t k = 0; k < n; ++k) Rc[k] = MatrixColumnOperand(R, k);
  const GLOperand T = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
  if (n == 2) {
    // (M1.y, -M0.y), (-M1.x, M0.x) over the determinant. The moves carry
    // M's negation themselves: column operands have no modifiers.
    const GLOperand M0 = MatrixColumnOperand(M, 0), M1 = MatrixColumnOperand(M, 1);
    const bool negated = IsNegated(M);
    struct Move {
      int32_t column, row;
      const GLOperand* from;
      int32_t fromRow;
      bool negate;
    };
    const Move moves[4] = {{0, 0, &M1, 1, false}, {1, 1, &M0, 0, false}, {0, 1, &M0, 1, true}, {1, 0, &M1, 0, true}};
    for (const Move& m : moves) {
      GLOperand from = Row(*m.from, m.fromRow, false);
      // Two negations cancel, so the bit is set only when exactly one of the cofactor's sign and
      // the matrix's own sign is negative.
      if (m.negate != negated) from.components |= operand_bits::kNegateAll;
      EmitOperation(IlOp("mov"), Writing(Rc[m.column], m.row), {from});
    }
    for (int32_t k = 0; k < 2; ++k) EmitWithWord(kDoubleDivide, Rc[k], {Rc[k], Dt});
    PushOperand(R);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      // The cofactor at row i, column j; an odd i + j swaps two rows.
      int32_t rows[3], columns[3];
      // Leaving out row i and column j and storing in column i, row j transposes the cofactors,
      // which is what the inverse requires.
      Others(i, n, rows);
      Others(j, n, columns);
      // Exchanging two rows negates a determinant, so the sign of an odd position comes from the
      // order of the rows. For i = 0, j = 1 of a 3x3 the rows become 2, 1 in place of 1, 2.
      if ((i + j) % 2 == 1) std::swap(rows[0], rows[1]);
      if (n == 4)
        EmitDoubleDet3(M, {rows[0], rows[1], rows[2]}, {columns[0], columns[1], columns[2]}, T);
      else
        EmitDoubleMinor2(M, rows[0], rows[1], columns[0], columns[1], T);
      PopOperand();
      // For a negated M the signs come out right in both sizes: with n = 3 only the determinant
      // changes sign, with n = 4 only the cofactor, so the quotient is negated once either way.
      EmitWithWord(kDoubleDivide, Writing(Rc[i], j), {T, Dt});
    }
  }
  PushOperand(R);
}

}  // namespace orv::SCL
