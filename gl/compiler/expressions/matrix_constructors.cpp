// Matrix constructors: a new temporary written column by column with moves
// whose masks and selectors put each argument component where the language
// puts it (a scalar on the diagonal, a matrix with the identity's rest, or a
// list of scalars and vectors consumed column-major).
#include <algorithm>
#include <vector>

#include "gl/compiler/emission.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// Builds a matrix value from constructor arguments and leaves it as one operand on the stack.
// EmitMatrixConstructor evaluates the arguments, reverses them so that they pop in source order,
// and chooses between the diagonal, matrix and list forms. Float columns are written with masked
// moves, in which each 3-bit selector field stands at the row it fills. Double matrices go to
// EmitDoubleMatrixConstructor, which first lists the source of each element in column-major order
// and then moves the doubles one at a time. MatrixColumnOperand supplies the column operands for
// both paths.
enum : int {
  kDiagMatrixArgumentNotMatrix = 53,
  kDiagMatrixArgumentsShort = 54,
};

// LastComponentForShape gives a zero-based index, hence the + 1. Shapes that are not matrices give
// 0, which callers use as a divisor or loop bound only after checking it.
int32_t RowsOf(int32_t shape) { return IsMatrixShape(shape) ? LastComponentForShape(shape) + 1 : 0; }

// Components an argument brings to the list form: vectors their size,
// matrices columns x rows; 0 for anything not numeric.
int32_t ComponentsOf(int32_t shape) {
  // Scalar and vector shapes are consecutive codes starting at 0, so a vec3, code 2, has 3
  // components. The settling code below uses the reverse step, count - 1.
  if (shape >= kShapeScalar && shape <= kShapeVec4) return shape + 1;
  if (IsMatrixShape(shape)) return ColumnCountForShape(shape) * RowsOf(shape);
  return 0;
}

// The write mask of rows [first, first + count) in place.
uint32_t RowMask(int32_t first, int32_t count) {
  // Row r takes the value r + 1 in bits 3r to 3r + 2, and 0 leaves a row unwritten. RowMask(1, 2)
  // is 2 << 3 | 3 << 6 = 0xD0, which writes y and z only.
  uint32_t word = 0;
  for (int32_t r = first; r < first + count && r < 4; ++r) word |= static_cast<uint32_t>(r + 1) << (3 * r);
  return word;
}

// Only the selector bits are replaced. The other bits of the word stay, so a negated argument is
// still negated after its components are rearranged.
uint32_t WithSelectors(uint32_t components, uint32_t selectors) {
  return (components & ~operand_bits::kSelectorMask) | (selectors & operand_bits::kSelectorMask);
}

}  // namespace

// Gives column `column` of a matrix as an operand of its own, or one without a symbol on failure,
// which callers must test for. The selection and sign bits of the matrix operand are not carried
// over, so a caller that needs them has to add them from matrix.components.
GLOperand GLCompiler::MatrixColumnOperand(const GLOperand& matrix, int32_t column) {
  if (matrix.symbol == nullptr) return GLOperand{};
  GLOperand c = matrix.symbol->MakeElementOperand(column);
  if (c.symbol == nullptr) return c;
  AdoptSymbol(c.symbol);
  c.symbol->parent = matrix.symbol;
  // A matrix reached through index registers needs them on its columns too; without them the
  // column would address a different element.
  c.indexReg = matrix.indexReg;
  c.outerIndexReg = matrix.outerIndexReg;
  return c;
}

// Writes one result column from one argument column. With `fill`, places the argument does not
// cover take the identity's value; without it, a column the argument lacks is left unwritten.
void GLCompiler::CopyMatrixColumn(const GLOperand& result, const GLOperand& argument, int32_t sourceColumn,
                                  int32_t resultColumn, int32_t resultRows, bool fill) {
  const int32_t shape = argument.symbol != nullptr ? argument.symbol->typeDesc.shape : -1;
  if (!IsMatrixShape(shape) || argument.altIndexReg != 0) {
    Report(kDiagMatrixArgumentNotMatrix);
    return;
  }
  GLOperand target = MatrixColumnOperand(result, resultColumn);
  if (target.symbol == nullptr) return;
  // The mask limits the write to the rows the result has. The source selectors are built for all
  // four rows, so for mat2(mat4) the extra ones have no effect.
  target.components = WithSelectors(target.components, RowMask(0, resultRows));
  const int32_t rows = RowsOf(shape);
  uint32_t selectors = 0;
  if (sourceColumn < ColumnCountForShape(shape)) {
    // Rows the argument lacks take the identity's value.
    for (int32_t r = 0; r < 4; ++r) {
      // For mat4(mat4x3) the argument has 4 columns of 3 rows, so row 3 is missing: column 3
      // selects (x, y, z, 1) and the other columns (x, y, z, 0).
      uint32_t s = 0;
      if (r < rows)
        s = static_cast<uint32_t>(r + 1);
      else if (fill)
        s = r == sourceColumn ? kSelOne : kSelZero;
      selectors |= s << (3 * r);
    }
    GLOperand source = MatrixColumnOperand(argument, sourceColumn);
    if (source.symbol == nullptr) return;
    source.components = WithSelectors(argument.components, selectors);
    EmitOperation(IlOp("mov"), target, {source});
    return;
  }
  if (!fill) return;
  // No such column: the identity's, from constant selectors only; any
  // register serves as the source.
  for (int32_t r = 0; r < 4; ++r) selectors |= (r == resultColumn ? kSelOne : kSelZero) << (3 * r);
  // For mat4(mat2) column 2 becomes (0, 0, 1, 0). The target can be its own source because no
  // selector reads a register component.
  GLOperand source = target;
  source.components = WithSelectors(kIdentitySelection, selectors);
  EmitOperation(IlOp("mov"), target, {source});
}

// Spreads `count` components of the argument over the result from column-major position `first`,
// with one move for each column touched. The caller limits `count` to the space left, so the
// column index stays within the matrix.
void GLCompiler::CopyArgumentComponents(int32_t rows, const GLOperand& result, int32_t first, const GLOperand& argument,
                                        int32_t count) {
  int32_t d = first;
  int32_t taken = 0;
  // The test on rows also protects the division below from a zero divisor.
  while (count > 0 && rows > 0) {
    const int32_t column = d / rows;
    const int32_t b = d % rows;
    // A piece ends at the bottom of its column. A vec4 placed at position 2 of a mat3 writes x to
    // row 2 of column 0, then y, z and w to rows 0 to 2 of column 1.
    const int32_t f = std::min(rows - b, count);
    GLOperand target = MatrixColumnOperand(result, column);
    if (target.symbol == nullptr) return;
    target.components = WithSelectors(target.components, RowMask(b, f));
    uint32_t selectors = 0;
    // Selectors go through the argument's own selection, so v.zy delivers z and then y. Each is
    // shifted to its destination row, since a move copies lane to lane.
    for (int32_t k = 0; k < f; ++k)
      selectors |= SelectorOf(argument.components, taken + k) << (3 * (b + k));
    GLOperand source = argument;
    source.components = WithSelectors(argument.components, selectors);
    EmitOperation(IlOp("mov"), target, {source});
    d += f;
    taken += f;
    count -= f;
  }
}

void GLCompiler::EmitMatrixConstructor(const SCLTypeDesc& desc, glsl::TIntermAggregate::Sequence& args) {
  const GLOperand result = WholeOperand(NewTempSymbol(desc));
  // The stack may already hold operands of an enclosing expression. The recorded height is the
  // limit below which nothing here may pop.
  const size_t depth = operandStack.size();
  // Each way out goes through this step: unused arguments are dropped and exactly one result is
  // pushed, also after an error, so the enclosing expression finds the stack as it expects.
  auto finish = [&] {
    PopOperandsTo(depth);
    PushOperand(result);
  };
  const int32_t columns = ColumnCountForShape(desc.shape);
  const int32_t rows = RowsOf(desc.shape);
  MergeConstantArguments(args);
  for (glsl::TIntermNode* child : args) {
    if (!compileOk) break;
    TraverseChild(child);
  }
  if (!compileOk || result.symbol == nullptr || !IsMatrixShape(desc.shape)) return finish();
  // Counted from the growth of the stack after the traversal, not from the length of the argument
  // list.
  const int count = static_cast<int>(operandStack.size() - depth);
  // After the reversal the first argument is on top. Without it mat2(a, b, c, d) would be filled
  // starting with d.
  ReverseOperandStackTop(count);

  // A run-time picked column or component is read once into a temporary.
  auto settled = [&](const GLOperand& a) {
    if (a.symbol == nullptr || (a.componentIndexReg == 0 && a.altIndexReg == 0)) return a;
    const int32_t shape = std::clamp(a.ComponentCount() - 1, 0, 3);
    GLOperand t = WholeOperand(NewTempOfKind(shape, a.symbol->typeDesc.basicKind));
    EmitOperation(IlOp("mov"), t, {a});
    return t;
  };

  if (desc.basicKind == glsl::kTypeDouble) {
    // Negated or run-time picked arguments settle first: doubles move as
    // words below.
    for (auto it = operandStack.end() - count; it != operandStack.end(); ++it) {
      GLOperand& a = *it;
      if (a.symbol == nullptr) continue;
      // Both sign fields count: the negation of the whole operand and the four bits for single
      // components.
      const uint32_t negates = operand_bits::kNegateAll | (0xFu << operand_bits::kNegateXShift);
      if ((a.components & negates) == 0) {
        a = settled(a);
        continue;
      }
      const int32_t shape = a.symbol->typeDesc.shape;
      GLOperand t = WholeOperand(IsMatrixShape(shape) ? NewTempSymbol(a.symbol->typeDesc)
                                                      : NewTempOfKind(std::clamp(a.ComponentCount() - 1, 0, 3),
                                                                      a.symbol->typeDesc.basicKind));
      // The move applies the negation, and the temporary that replaces the argument on the stack
      // reads as a plain value.
      EmitOperation(IlOp("mov"), t, {a});
      a = t;
    }
    EmitDoubleMatrixConstructor(result, columns, rows, count);
    return finish();
  }

  if (count == 1) {
    const GLOperand a = settled(PopOperand());
    const int32_t shape = a.symbol != nullptr ? a.symbol->typeDesc.shape : -1;
    if (a.symbol != nullptr && !IsMatrixShape(shape) && a.ComponentCount() == 1) {
      // The scalar on the diagonal, zeros elsewhere.
      const uint32_t s = SelectorOf(a.components, 0);
      // For mat3(f) column 1 becomes (0, f, 0). In a mat4x3 the last column has no row 3, so r
      // never equals i and the column is all zeros.
      for (int32_t i = 0; i < columns; ++i) {
        GLOperand target = MatrixColumnOperand(result, i);
        if (target.symbol == nullptr) continue;
        uint32_t selectors = 0;
        for (int32_t r = 0; r < rows; ++r) selectors |= (r == i ? s : kSelZero) << (3 * r);
        GLOperand source = a;
        source.components = WithSelectors(a.components, selectors);
        EmitOperation(IlOp("mov"), target, {source});
      }
      return finish();
    }
    // An argument without a symbol also comes this way, and CopyMatrixColumn then reports it as
    // not being a matrix.
    if (IsMatrixShape(shape) || a.symbol == nullptr) {
      for (int32_t i = 0; i < columns; ++i) CopyMatrixColumn(result, a, i, i, rows, true);
      return finish();
    }
    // One vector fills the matrix as a list does (mat2(vec4) is valid).
    PushOperand(a);
  }

  // A list of scalars, vectors and matrices, column-major.
  const int32_t total = columns * rows;
  int32_t d = 0;
  // The loop ends when the matrix is full or the arguments run out. The depth test keeps it from
  // taking operands that belong to the enclosing expression.
  while (d < total && operandStack.size() > depth) {
    const GLOperand a = settled(PopOperand());
    const int32_t shape = a.symbol != nullptr ? a.symbol->typeDesc.shape : -1;
    // A vector brings the components it selects (v.zy two).
    int32_t n = a.symbol != nullptr ? ComponentsOf(shape) : 0;
    if (n != 0 && !IsMatrixShape(shape)) n = std::min(a.ComponentCount(), 4);
    if (n == 0) {
      Report(kDiagMatrixArgumentsShort);
      return finish();
    }
    if (IsMatrixShape(shape)) {
      // Each column of a matrix argument is a vector in the list.
      const int32_t argumentRows = RowsOf(shape);
      for (int32_t c = 0; c < ColumnCountForShape(shape) && d < total; ++c) {
        GLOperand column = MatrixColumnOperand(a, c);
        if (column.symbol == nullptr) continue;
        // The copy is cut to the remaining space while d advances by the whole column, so a column
        // that overshoots ends both loops.
        CopyArgumentComponents(rows, result, d, column, std::min(argumentRows, total - d));
        d += argumentRows;
      }
      continue;
    }
    // For mat2(vec3, vec3) the first vector fills positions 0 to 2 and the second gives one
    // component to position 3. Then d is 6, which ends the loop without a report; the surplus is
    // ignored.
    CopyArgumentComponents(rows, result, d, a, std::min(n, total - d));
    d += n;
  }
  if (d < total) Report(kDiagMatrixArgumentsShort);
  finish();
}

// Pops the `count` arguments, already in source order, and writes `result` without pushing it; the
// caller does that. Arguments must be free of negation, which word-wise moves do not carry.
void GLCompiler::EmitDoubleMatrixConstructor(const GLOperand& result, int32_t columns, int32_t rows, int count) {
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    if (compileOk) ReportError("internal error: an instruction outside a function");
    return;
  }
  struct DoubleSource {
    GLOperand operand;
    int32_t index;  // the double within the operand's registers
  };
  // 1.0 in x, y and 0.0 in z, w.
  const GLOperand constants = WholeOperand(NewLiteralSymbol(0, 0x3FF00000u, 0, 0));
  const DoubleSource one{constants, 0}, zero{constants, 1};
  auto selected = [](const GLOperand& a, int32_t k) {
    // A selector from x to w names the double to read, so v.zy gives indices 2 and 1. For other
    // selector codes the position k itself is used.
    const uint32_t l = SelectorOf(a.components, k);
    return DoubleSource{a, l >= kSelX && l <= kSelW ? static_cast<int32_t>(l - 1) : k};
  };
  std::vector<GLOperand> args;
  for (int i = 0; i < count; ++i) args.push_back(PopOperand());
  // The types are checked before the first move is emitted, so a wrong argument leaves no partly
  // written matrix behind.
  for (const GLOperand& a : args) {
    if (a.symbol == nullptr || a.symbol->typeDesc.basicKind != glsl::kTypeDouble) {
      ReportError("a double matrix constructor takes double arguments only\n");
      return;
    }
  }
  const int32_t total = columns * rows;
  std::vector<DoubleSource> cells;
  cells.reserve(static_cast<size_t>(total));
  const GLOperand& first = args.front();
  const int32_t firstShape = first.symbol->typeDesc.shape;
  if (count == 1 && !IsMatrixShape(firstShape) && first.ComponentCount() == 1) {
    // The scalar on the diagonal, zeros elsewhere.
    for (int32_t i = 0; i < columns; ++i)
      for (int32_t r = 0; r < rows; ++r) cells.push_back(r == i ? selected(first, 0) : zero);
  } else if (count == 1 && IsMatrixShape(firstShape)) {
    // The argument's columns, the identity's rest.
    const int32_t argumentColumns = ColumnCountForShape(firstShape);
    const int32_t argumentRows = RowsOf(firstShape);
    for (int32_t i = 0; i < columns; ++i) {
      // Columns beyond the argument's get an operand without a symbol, and the test below then
      // picks the identity's value: column 2 of dmat3(dmat2) becomes (0, 0, 1).
      const GLOperand column = i < argumentColumns ? MatrixColumnOperand(first, i) : GLOperand{};
      for (int32_t r = 0; r < rows; ++r) {
        if (column.symbol != nullptr && r < argumentRows)
          cells.push_back({column, r});
        else
          cells.push_back(r == i ? one : zero);
      }
    }
  } else {
    // A list of scalars, vectors and matrices, column-major.
    for (const GLOperand& a : args) {
      const int32_t shape = a.symbol->typeDesc.shape;
      if (IsMatrixShape(shape)) {
        for (int32_t c = 0; c < ColumnCountForShape(shape); ++c) {
          const GLOperand column = MatrixColumnOperand(a, c);
          if (column.symbol == nullptr) continue;
          for (int32_t r = 0; r < RowsOf(shape); ++r) cells.push_back({column, r});
        }
        continue;
      }
      for (int32_t k = 0; k < std::min(a.ComponentCount(), 4); ++k) cells.push_back(selected(a, k));
    }
    // The list form may gather too few elements, and the emission loop indexes columns x rows of
    // them. Extra ones do no harm because that loop never reaches them.
    if (static_cast<int32_t>(cells.size()) < total) {
      Report(kDiagMatrixArgumentsShort);
      return;
    }
  }
  ILEmitter emitter(*this, *stream);
  for (int32_t i = 0; i < columns && compileOk; ++i) {
    const GLOperand column = MatrixColumnOperand(result, i);
    if (column.symbol == nullptr) return;
    for (int32_t r = 0; r < rows; ++r) {
      // The elements were gathered column by column, so row r of column i is at i * rows + r.
      const DoubleSource& cell = cells[static_cast<size_t>(i * rows + r)];
      emitter.MoveOneDouble(column, r, cell.operand, cell.index);
    }
  }
}

}  // namespace orv::SCL
