// The binary operator visit: children in the operator's order, then one
// instruction (or a short exact sequence) on the operand stack.
#include <array>
#include <cstdint>
#include <iterator>
#include <initializer_list>

#include "gl/compiler/emission.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

using glsl::TOperator;

// Type class of an operation's result.
enum class TypeClass { kInteger, kUnsigned, kDouble, kFloat };

// One row serves a group of operators that share their opcodes. The 0 in the integer column of the
// Div and Mod rows is a marker and not an opcode to emit: EmitBinaryOperator sends signed and bool
// division to EmitIntegerDivide before it reads that column.
struct ArithmeticRow {
  std::initializer_list<int32_t> operators;
  uint32_t integer, unsignedOp, doubleOp, floatOp;
};

// Opcodes by type class; Sub is Add with the right operand negated except
// for float, Div of the integer class is the exact sequence.
const ArithmeticRow kArithmetic[] = {
    {{glsl::EOpAdd, glsl::EOpAddAssign}, IlOp("iadd"), IlOp("iadd"), IlOp("dadd"), IlOp("add")},
    {{glsl::EOpSub, glsl::EOpSubAssign}, IlOp("iadd"), IlOp("iadd"), IlOp("dadd"), IlOp("sub")},
    {{glsl::EOpMul, glsl::EOpVectorTimesScalar, glsl::EOpMatrixTimesScalar, glsl::EOpMulAssign,
      glsl::EOpVectorTimesScalarAssign, glsl::EOpMatrixTimesScalarAssign},
     IlOp("imul"), IlOp("umul"), IlOp("dmul"), IlOp("mul")},
    {{glsl::EOpDiv, glsl::EOpDivAssign}, 0, IlOp("udiv"), IlOp("ddiv"), IlOp("div")},
    {{glsl::EOpMod, glsl::EOpModAssign}, 0, IlOp("umod"), IlOp("mod"), IlOp("mod")},
    {{glsl::EOpRightShift, glsl::EOpRightShiftAssign}, IlOp("ishr"), IlOp("ushr"), IlOp("ishr"), IlOp("ishr")},
    {{glsl::EOpLeftShift, glsl::EOpLeftShiftAssign}, IlOp("ishl"), IlOp("ishl"), IlOp("ishl"), IlOp("ishl")},
    {{glsl::EOpAnd, glsl::EOpAndAssign}, IlOp("iand"), IlOp("iand"), IlOp("iand"), IlOp("iand")},
    {{glsl::EOpInclusiveOr, glsl::EOpInclusiveOrAssign}, IlOp("ior"), IlOp("ior"), IlOp("ior"), IlOp("ior")},
    {{glsl::EOpExclusiveOr, glsl::EOpExclusiveOrAssign}, IlOp("ixor"), IlOp("ixor"), IlOp("ixor"), IlOp("ixor")},
};

// Each operator's row of kArithmetic (-1: none), asked once per binary node.
const std::array<int8_t, glsl::kOperatorCount> kArithmeticRowOf = [] {
  // Built once at start-up from kArithmetic, which stands above it in the same file and so is
  // initialised first. If an operator were listed in two rows, the earlier row would win, because
  // a slot that is already filled is left alone.
  std::array<int8_t, glsl::kOperatorCount> rows;
  rows.fill(-1);
  for (size_t r = 0; r < std::size(kArithmetic); ++r)
    for (int32_t o : kArithmetic[r].operators)
      if (o >= 0 && o < glsl::kOperatorCount && rows[static_cast<size_t>(o)] < 0) rows[static_cast<size_t>(o)] = static_cast<int8_t>(r);
  return rows;
}();

// Returns null for an operator that is out of range or has no row. OnBinary uses this as a
// membership test, and EmitBinaryOperator uses it to reach the opcodes.
const ArithmeticRow* FindArithmetic(int32_t op) {
  if (op < 0 || op >= glsl::kOperatorCount) return nullptr;
  const int8_t r = kArithmeticRowOf[static_cast<size_t>(op)];
  return r < 0 ? nullptr : &kArithmetic[r];
}

// A set of operators as bits: membership without a scan.
class OperatorSet {
 public:
  // Operator o takes bit o % 64 of word o / 64, so operator 70 is bit 6 of word 1. Values outside
  // 0 to kOperatorCount - 1 are dropped here, and Has answers false for them.
  constexpr OperatorSet(std::initializer_list<int32_t> ops) {
    for (int32_t o : ops)
      if (o >= 0 && o < glsl::kOperatorCount) bits_[static_cast<size_t>(o) / 64] |= uint64_t{1} << (o % 64);
  }
  // The range test has to come first: a negative operator would otherwise index outside the array
  // and shift by a negative count.
  constexpr bool Has(int32_t op) const {
    return op >= 0 && op < glsl::kOperatorCount && ((bits_[static_cast<size_t>(op) / 64] >> (op % 64)) & 1u) != 0;
  }

 private:
  std::array<uint64_t, (glsl::kOperatorCount + 63) / 64> bits_{};
};

bool IsOneOf(int32_t op, const OperatorSet& set) { return set.Has(op); }

// Membership here triggers the operand type check in OnBinary and does not choose an instruction.
// That is why the remainder operators are listed beside the true bit operators.
constexpr OperatorSet kBitwiseOperators = {
    glsl::EOpRightShift,         glsl::EOpLeftShift,         glsl::EOpAnd,           glsl::EOpInclusiveOr,
    glsl::EOpExclusiveOr,        glsl::EOpMod,               glsl::EOpModAssign,     glsl::EOpAndAssign,
    glsl::EOpInclusiveOrAssign,  glsl::EOpExclusiveOrAssign, glsl::EOpLeftShiftAssign, glsl::EOpRightShiftAssign};
// For these the left operand is both first source and destination. The two matrix-product
// assignments are left out because OnBinary computes them in a temporary and then moves the
// result.
constexpr OperatorSet kCompoundAssignments = {
    glsl::EOpAddAssign,          glsl::EOpSubAssign,        glsl::EOpMulAssign,         glsl::EOpVectorTimesScalarAssign,
    glsl::EOpMatrixTimesScalarAssign, glsl::EOpDivAssign,   glsl::EOpModAssign,         glsl::EOpAndAssign,
    glsl::EOpInclusiveOrAssign,  glsl::EOpExclusiveOrAssign, glsl::EOpLeftShiftAssign, glsl::EOpRightShiftAssign};
// Unlike the orderings, these can compare whole arrays and structures, so OnBinary marks the
// operands' elements as used before it emits the comparison.
constexpr OperatorSet kEqualities = {glsl::EOpEqual, glsl::EOpNotEqual, glsl::EOpLogicalXor};
constexpr OperatorSet kOrderings = {glsl::EOpLessThan, glsl::EOpGreaterThan, glsl::EOpLessThanEqual,
                                    glsl::EOpGreaterThanEqual};

// Comparison operators and the relation each passes on.
struct ComparisonRow {
  // EmitBinaryOperator looks op up here and hands the other two fields to EmitComparison. Logical
  // xor shares the relation of !=, since two bools differ exactly when their xor is true.
  int32_t op;
  int32_t relation;
  bool wholeValue;
};
constexpr ComparisonRow kComparisons[] = {
    {glsl::EOpEqual, kRelEq, true},         {glsl::EOpNotEqual, kRelNe, true},
    {glsl::EOpLogicalXor, kRelNe, true},    {glsl::EOpLessThan, kRelLt, false},
    {glsl::EOpGreaterThan, kRelGt, false},  {glsl::EOpLessThanEqual, kRelLe, false},
    {glsl::EOpGreaterThanEqual, kRelGe, false},
};

}  // namespace

int32_t ReferenceIntDivide(int32_t a, int32_t b) { return glsl::WrappingDivide(a, b); }
int32_t ReferenceIntRemainder(int32_t a, int32_t b) { return glsl::WrappingRemainder(a, b); }

// Picks the opcode column from the node's own type, which for a comparison is the type of the
// result and not of its operands. A bool counts as an integer. A double falls back to the float
// column unless nativeDoubles is set.
static TypeClass ClassOf(const GLCompiler& c, const glsl::TIntermTyped* node) {
  const int basic = node->GetBasicType();
  if (basic == glsl::kTypeInt || basic == glsl::kTypeBool) return TypeClass::kInteger;
  if (basic == glsl::kTypeUInt) return TypeClass::kUnsigned;
  if (basic == glsl::kTypeDouble && c.translatorFlags.nativeDoubles != 0) return TypeClass::kDouble;
  return TypeClass::kFloat;
}

// Appends one instruction to the current function's stream without touching the operand stack.
// With no stream the error is reported only while compileOk still holds, so an earlier failure is
// not followed by this one as well.
void GLCompiler::EmitOperation(uint32_t opcode, const GLOperand& destination, std::initializer_list<GLOperand> sources) {
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    if (compileOk) ReportError("internal error: an instruction outside a function");
    return;
  }
  ILEmitter(*this, *stream).EmitOp(opcode, destination, sources.begin(), static_cast<int>(sources.size()));
}

// For words without operands, such as else and endif. Outside a function the word is dropped
// silently, whereas EmitOperation reports an error there.
void GLCompiler::EmitControlWord(uint32_t word) {
  if (std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions))
    stream->push_back(word);
}

// Covers as many components as the symbol's shape has. A null symbol, or one whose register number
// is -1, gets an operand with all selectors cleared instead of a mask.
GLOperand GLCompiler::WholeOperand(GLSymbol* symbol) const {
  GLOperand operand;
  operand.symbol = symbol;
  if (symbol == nullptr || symbol->registerNumber == -1)
    operand.components &= ~operand_bits::kSelectorMask;
  else
    SetWriteMaskForShape(symbol->typeDesc, operand.components);
  return operand;
}

GLOperand GLCompiler::NewResultTemp(const glsl::TIntermTyped* node) {
  SCLTypeDesc desc;
  DescribeNode(desc, node);
  return WholeOperand(NewTempSymbol(desc));
}

void GLCompiler::PushNodeResultTemp(const glsl::TIntermTyped* node) { PushOperand(NewResultTemp(node)); }

void GLCompiler::TraverseLeftOperand(glsl::TIntermBinary* node) { TraverseChild(node->GetLeft()); }
void GLCompiler::TraverseRightOperand(glsl::TIntermBinary* node) { TraverseChild(node->GetRight()); }

// The mismatch is tested first, so one pair yields at most one diagnostic: int with float reports
// differing types, float with float reports a non-integer.
void GLCompiler::CheckBitwiseOperandTypes(int32_t left, int32_t right) {
  if (left != right)
    Report(kDiagBitwiseTypesDiffer);
  else if (left != glsl::kTypeInt && left != glsl::kTypeUInt)
    Report(kDiagBitwiseNotInteger);
}

// Lets a compound assignment name its left side twice. The stack goes from right, left to right,
// left, left, which EmitStackOp reads as second source, first source and destination.
void GLCompiler::DuplicateTopOperand() {
  if (operandStack.empty()) {
    PopOperand();  // reports the internal error
    return;
  }
  PushOperand(operandStack.back());
}

// Here k counts from the top, with 1 as the top itself, and a k beyond the stack is ignored. The
// bits are toggled and not set, so an operand that already carries a negation loses it, as a -
// (-b) requires.
void GLCompiler::NegateStackOperand(int k) {
  if (k < 1 || static_cast<size_t>(k) > operandStack.size()) return;
  operandStack[operandStack.size() - static_cast<size_t>(k)].components ^= operand_bits::kNegateAll;
}

// Follows the left children down through nested indexing, member and swizzle nodes to the variable
// at the root, so an assignment to an element or a member of a uniform is reported like one to the
// uniform itself.
void GLCompiler::CheckUniformAssignment(glsl::TIntermBinary* node) {
  glsl::TIntermTyped* left = node->GetLeft();
  while (left != nullptr && left->AsBinary() != nullptr) left = left->AsBinary()->GetLeft();
  if (left != nullptr && left->GetTypePointer()->GetQualifier() == glsl::kQualUniform) {
    // The assignment's own result stays the one operand it leaves.
    Report(kDiagUniformAssignment);
  }
}

// Expects the right operand just below the left one at the top of the stack, and only looks at
// them. A whole-aggregate copy or comparison never names single elements, so they are marked here.
void GLCompiler::MarkAggregateOperandsUsed() {
  if (operandStack.size() < 2) return;
  GLSymbol* s = operandStack[operandStack.size() - 2].symbol;
  GLSymbol* t = operandStack.back().symbol;
  if (s == nullptr || t == nullptr) return;
  if (s->IsArray() && t->IsArray()) {
    // If the right array has no recorded elements, its declared size is used. Otherwise the range
    // runs up to the highest used one: with elements 0 and 2 in use, the count is 3 and elements
    // 0, 1 and 2 are marked on both sides.
    const int32_t count = s->GetUsedElements().empty() ? s->typeDesc.arraySize : s->GetMaxUsedElement() + 1;
    for (int32_t k = 0; k < count; ++k) {
      s->MarkElementUsed(k);
      t->MarkElementUsed(k);
    }
  }
  if (s->typeDesc.basicKind == glsl::kTypeStruct &&
      (s->kind == kSymFloatConstant || s->kind == kSymConstantBuffer || s->kind == kSymUniformBlock)) {
    if (const auto info = s->GetMemberInfo())
      for (size_t i = 0; i < info->Size(); ++i)
        if (info->At(i) != nullptr) info->At(i)->used = 1;
  }
}

// Decides the traversal order and where the result goes, then leaves the choice of opcode to
// EmitBinaryOperator. The branches that translate here visit the children themselves and so return
// false.
bool GLCompiler::OnBinary(bool, glsl::TIntermBinary* node) {
  if (node == nullptr) return false;
  const int32_t op = node->GetOp();
  glsl::TIntermTyped* left = node->GetLeft();
  glsl::TIntermTyped* right = node->GetRight();
  // Leaves the left operand above the right one. Once a destination is pushed on top, the left
  // operand is the first source, so b, a, r on the stack gives r = a - b.
  auto rightThenLeft = [&] {
    TraverseRightOperand(node);
    TraverseLeftOperand(node);
  };
  const bool bitwise = IsOneOf(op, kBitwiseOperators);
  if (bitwise && left != nullptr && right != nullptr) {
    // A shift count of the other signedness is fine: the shifted value's
    // type picks the instruction.
    const int32_t rb = right->GetBasicType();
    const bool integerCount = rb == glsl::kTypeInt || rb == glsl::kTypeUInt;
    const bool shift = op == glsl::EOpRightShift || op == glsl::EOpLeftShift;
    // For a shift with an integer count the left type is passed twice, so int << uint compares int
    // with int and passes. A float count keeps its own type and is reported as a mismatch.
    CheckBitwiseOperandTypes(left->GetBasicType(), shift && integerCount ? left->GetBasicType() : rb);
  }

  if (op == glsl::EOpVectorSwizzle) return OnSwizzle(node);
  if (op == glsl::EOpIndexDirect) return OnIndexDirect(node);
  if (op == glsl::EOpIndexIndirect) return OnIndexIndirect(node);
  if (op == glsl::EOpIndexDirectStruct) return OnIndexDirectStruct(node);
  // The logical operators leave before the general paths, since their right operand must be
  // emitted inside a conditional block and not ahead of the instruction.
  if (op == glsl::EOpLogicalAnd) {
    EmitLogicalAnd(node);
    return false;
  }
  if (op == glsl::EOpLogicalOr) {
    EmitLogicalOr(node);
    return false;
  }
  if (op == glsl::EOpAssign) {
    // The left side ends on top and serves as the destination, so no result temporary is pushed
    // and the move takes two operands.
    rightThenLeft();
    MarkAggregateOperandsUsed();
    EmitBinaryOperator(node);
    CheckUniformAssignment(node);
    return false;
  }
  if (IsOneOf(op, kCompoundAssignments)) {
    rightThenLeft();
    DuplicateTopOperand();
    EmitBinaryOperator(node);
    return false;
  }
  if (op == glsl::EOpMatrixTimesVector) {
    TraverseRightOperand(node);
    // The matrix is traversed last so that it lies on top, the one place where RowMajorFixUp
    // looks. The vector-times-matrix branch below reverses the order of its children for the same
    // reason.
    TraverseLeftOperand(node);
    RowMajorFixUp(left);
    PushNodeResultTemp(node);
    EmitBinaryOperator(node);
    return false;
  }
  if (op == glsl::EOpVectorTimesMatrix) {
    TraverseLeftOperand(node);
    TraverseRightOperand(node);
    RowMajorFixUp(right);
    PushNodeResultTemp(node);
    EmitBinaryOperator(node);
    return false;
  }
  if (op == glsl::EOpMatrixTimesMatrix) {
    TraverseRightOperand(node);
    // The right matrix must be fixed up now, before the left one is pushed over it and hides it
    // from RowMajorFixUp.
    RowMajorFixUp(right);
    TraverseLeftOperand(node);
    RowMajorFixUp(left);
    PushNodeResultTemp(node);
    EmitBinaryOperator(node);
    return false;
  }
  if (op == glsl::EOpVectorTimesMatrixAssign || op == glsl::EOpMatrixTimesMatrixAssign) {
    TraverseRightOperand(node);
    RowMajorFixUp(right);
    TraverseLeftOperand(node);
    // The target is remembered because the product is first built in a temporary: writing straight
    // into the target would overwrite components that later parts of the product still read. The
    // closing mov stores the finished value.
    const GLOperand target = operandStack.empty() ? GLOperand{} : operandStack.back();
    // Puts the vector below the matrix, the order in which the plain vector-times-matrix branch
    // hands its operands to the same emitter.
    if (op == glsl::EOpVectorTimesMatrixAssign) SwapOperandStackTop();
    PushNodeResultTemp(node);
    EmitBinaryOperator(node);
    PushOperand(target);
    EmitStackOp(IlOp("mov"), 2);
    return false;
  }
  if (IsOneOf(op, kEqualities)) {
    rightThenLeft();
    MarkAggregateOperandsUsed();
    PushNodeResultTemp(node);
    EmitBinaryOperator(node);
    return false;
  }
  if (FindArithmetic(op) != nullptr || IsOneOf(op, kOrderings)) {
    rightThenLeft();
    PushNodeResultTemp(node);
    EmitBinaryOperator(node);
    return false;
  }
  // Run-time indexing, structure members and the rest belong to other
  // visits; reaching one here is reported rather than mistranslated.
  ReportUntranslatedOperator(op);
  // An operand is left even after the error, so the parent expression still finds one to pop.
  PushNodeResultTemp(node);
  return false;
}

// Replaces a row-major matrix on top of the stack with a transposed copy in a new temporary.
// Anything else, including an empty stack or an operand without a symbol, is left untouched. The
// depth of the stack does not change.
void GLCompiler::RowMajorFixUp(glsl::TIntermTyped* child) {
  if (child == nullptr || operandStack.empty()) return;
  GLSymbol* symbol = operandStack.back().symbol;
  if (symbol == nullptr || symbol->typeDesc.matrixLayout != kMatrixRowMajor || !IsMatrixShape(symbol->typeDesc.shape))
    return;
  SCLTypeDesc desc;
  DescribeNode(desc, child);
  desc.matrixLayout = 2;
  GLOperand temp = WholeOperand(NewTempSymbol(desc));
  const glsl::TType& type = *child->GetTypePointer();
  // Component j of source register i goes to component i of destination column j. The element in
  // register 0, component z, thus lands in column 2, component x. The source stays on the stack
  // through the loop and is popped once afterwards.
  for (int i = 0; i < type.GetRows(); ++i)
    for (int j = 0; j < type.GetMatrixCols(); ++j) MoveMatrixElement(temp, i, j, j, i);
  PopOperand();
  PushOperand(temp);
}

// Copies component j of source register i into component m of destination column k. The source is
// popped to be read and pushed back on every path, so callers can loop over elements without
// pushing it again.
void GLCompiler::MoveMatrixElement(const GLOperand& destination, int32_t i, int32_t j, int32_t k, int32_t m) {
  const GLOperand source = PopOperand();
  if (destination.symbol != nullptr && source.symbol != nullptr) {
    GLOperand from = source;
    const uint32_t selector = static_cast<uint32_t>(j + 1);
    from.SetSwizzle(selector, selector, selector, selector);
    // The three-bit register offset is replaced and not added to, so an offset the operand already
    // carried is lost. The mask keeps i from spilling into neighbouring bits.
    from.components = (from.components & ~(7u << operand_bits::kRegisterOffsetShift)) |
                      ((static_cast<uint32_t>(i) & 7u) << operand_bits::kRegisterOffsetShift);
    GLOperand column = destination.symbol->MakeElementOperand(k);
    if (column.symbol != nullptr) {
      AdoptSymbol(column.symbol);
      column.components &= ~operand_bits::kSelectorMask;
      // Each selector is three bits wide and holds 1 to 4 for x to w. For m = 2 this puts 3 at bit
      // 6, so z alone is written and the column's other components survive the move.
      column.components |= static_cast<uint32_t>(m + 1) << (3 * m);
      EmitOperation(IlOp("mov"), column, {from});
    }
  }
  PushOperand(source);
}

// Expects the operands in the order OnBinary left them, with the destination on top. After a
// failed compilation it returns at once and leaves the stack as it is.
void GLCompiler::EmitBinaryOperator(glsl::TIntermBinary* node) {
  if (!compileOk) return;
  const int32_t op = node->GetOp();
  const TypeClass cls = ClassOf(*this, node);
  if (op == glsl::EOpAssign) {
    // The conditional yields a copy whose life the reference extends, so it does not point into
    // the stack. With fewer than two operands it is a default operand.
    const GLOperand& source = operandStack.size() >= 2 ? operandStack[operandStack.size() - 2] : GLOperand{};
    // Any bit outside the selectors sends an integer source down the slower path. Flipping the
    // sign bit, as a float negation does, would turn 1 into 0x80000001 and not into -1.
    if (cls == TypeClass::kInteger && (source.components & ~operand_bits::kSelectorMask) != 0) {
      EmitModifiedIntegerAssign(node);
      return;
    }
    const bool dmov = cls == TypeClass::kDouble && Request().shaderModel5 != 0 && Request().doubleEmulationRequested == 0;
    EmitStackOp(dmov ? IlOp("dmov") : IlOp("mov"), 2);
    return;
  }
  for (const ComparisonRow& row : kComparisons)
    if (row.op == op) {
      EmitComparison(node, row.relation, row.wholeValue);
      return;
    }
  if (op == glsl::EOpMatrixTimesVector) return EmitMatrixTimesVector(node);
  if (op == glsl::EOpVectorTimesMatrix || op == glsl::EOpVectorTimesMatrixAssign) return EmitVectorTimesMatrix(node);
  if (op == glsl::EOpMatrixTimesMatrix || op == glsl::EOpMatrixTimesMatrixAssign) return EmitMatrixTimesMatrix(node);
  const ArithmeticRow* row = FindArithmetic(op);
  if (row == nullptr) {
    EmitStackOp(0, 3);
    return;
  }
  const bool isDiv = op == glsl::EOpDiv || op == glsl::EOpDivAssign;
  const bool isMod = op == glsl::EOpMod || op == glsl::EOpModAssign;
  // Unsigned division and remainder skip this branch, as udiv and umod from the table serve them
  // directly.
  if (cls == TypeClass::kInteger && (isDiv || isMod)) {
    EmitIntegerDivide(node, isMod);
    return;
  }
  // The right operand is third from the top, below the left one and the destination, and a - b
  // becomes a + (-b). Float has its own sub in the table, so negating there as well would add.
  if ((op == glsl::EOpSub || op == glsl::EOpSubAssign) && cls != TypeClass::kFloat) NegateStackOperand(3);
  uint32_t opcode = row->floatOp;
  if (cls == TypeClass::kInteger) opcode = row->integer;
  if (cls == TypeClass::kUnsigned) opcode = row->unsignedOp;
  if (cls == TypeClass::kDouble) opcode = row->doubleOp;
  EmitStackOp(opcode, 3);
}

// Exact signed quotient (or remainder) from integer opcodes, as the front end
// folds it: magnitudes divided unsigned, the sign put back, x / 0 = INT_MAX
// and the remainder a - q * b.
void GLCompiler::EmitIntegerDivide(glsl::TIntermBinary* node, bool remainder) {
  // The result comes off first, then the left operand, then the right. In a compound assignment
  // result and a are the same variable, so result must not be written before the last instruction,
  // after a has been read.
  const GLOperand result = PopOperand();
  const GLOperand a = PopOperand();
  const GLOperand b = PopOperand();
  auto temp = [&] { return NewResultTemp(node); };
  auto splat = [&](uint32_t v) { return WholeOperand(NewLiteralSymbol(v, v, v, v)); };
  const GLOperand negA = temp(), absA = temp(), negB = temp(), absB = temp();
  EmitOperation(IlOp("inegate"), negA, {a});
  // The larger of a and -a is the magnitude. INT_MIN negates to itself, and its bits 0x80000000
  // read as unsigned are 2147483648, the magnitude udiv needs.
  EmitOperation(IlOp("imax"), absA, {a, negA});
  EmitOperation(IlOp("inegate"), negB, {b});
  EmitOperation(IlOp("imax"), absB, {b, negB});
  const GLOperand q = temp(), negQ = temp(), sign = temp(), negative = temp(), zero = temp();
  EmitOperation(IlOp("udiv"), q, {absA, absB});
  EmitOperation(IlOp("inegate"), negQ, {q});
  EmitOperation(IlOp("ixor"), sign, {a, b});
  // The xor has its top bit set exactly when the signs differ. For -7 / 2 the magnitudes give 3
  // and the xor is negative, so q becomes -3. For INT_MIN / -1 it is positive, and q keeps
  // 0x80000000, which is INT_MIN again.
  EmitOperation(IlOp("ilt"), negative, {sign, splat(0)});
  EmitOperation(IlOp("cmov_logical"), q, {negative, negQ, q});
  // The divisor is tested by itself, so whatever udiv yields for zero is replaced below, whatever
  // the sign of a.
  EmitOperation(IlOp("ieq"), zero, {b, splat(0)});
  if (!remainder) {
    EmitOperation(IlOp("cmov_logical"), result, {zero, splat(0x7FFFFFFF), q});
  } else {
    const GLOperand quotient = temp(), product = temp();
    // For -7 % 2 the product is -6 and the remainder -1, with the sign of a. With b = 0 the
    // product is 0 whatever the quotient, so the remainder is a.
    EmitOperation(IlOp("cmov_logical"), quotient, {zero, splat(0x7FFFFFFF), q});
    EmitOperation(IlOp("imul"), product, {quotient, b});
    GLOperand minus = product;
    minus.components ^= operand_bits::kNegateAll;
    EmitOperation(IlOp("iadd"), result, {a, minus});
  }
  PushOperand(result);
}

// An integer assignment whose source carries modifiers stays in integers:
// a negated source is inegate, other modifiers go through a plain move of
// the selected components first.
void GLCompiler::EmitModifiedIntegerAssign(glsl::TIntermBinary* node) {
  const GLOperand destination = PopOperand();
  GLOperand source = PopOperand();
  const bool negate = (source.components & operand_bits::kNegateAll) != 0;
  source.components &= ~operand_bits::kNegateAll;
  if (node->GetBasicType() == glsl::kTypeBool) {
    // A bool stays 0 or all ones: negation of all ones or zero is a no-op
    // on truth, so only the other modifiers matter and mov keeps them.
    EmitOperation(IlOp("mov"), destination, {source});
  } else if (negate && (source.components & ~operand_bits::kSelectorMask) == 0) {
    EmitOperation(IlOp("inegate"), destination, {source});
  } else {
    // Two steps, so that inegate sees a plain register: the first mov applies the remaining
    // modifiers and selectors, and the second instruction negates the settled value if needed.
    const GLOperand moved = NewResultTemp(node);
    EmitOperation(IlOp("mov"), moved, {source});
    EmitOperation(negate ? IlOp("inegate") : IlOp("mov"), destination, {moved});
  }
  PushOperand(destination);
}

// The result starts as false and is set to true inside two nested blocks, so it changes only if
// both operands are true.
void GLCompiler::EmitLogicalAnd(glsl::TIntermBinary* node) {
  GLOperand r = WholeOperand(NewTempOfKind(kShapeScalar, node->GetBasicType()));
  GLOperand f = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
  f.SetSwizzle(kSelX, 0, 0, 0);
  EmitOperation(IlOp("mov"), r, {f});
  TraverseLeftOperand(node);
  EmitUnaryFromStack(IlOp("if_logicalnz"));
  // Traversed after the if has been emitted, so the right operand's instructions, side effects
  // included, run only when the left one is true.
  TraverseRightOperand(node);
  EmitUnaryFromStack(IlOp("if_logicalnz"));
  // True is all ones, the same form as the comparison masks, so the result can also serve bitwise
  // and conditional-move instructions.
  GLOperand t = WholeOperand(NewLiteralSymbol(0xFFFFFFFFu, 0, 0, 0));
  t.SetSwizzle(kSelX, 0, 0, 0);
  EmitOperation(IlOp("mov"), r, {t});
  EmitControlWord(IlOp("endif"));
  EmitControlWord(IlOp("endif"));
  PushOperand(r);
}

// A true left operand sets the result at once, and the right one is evaluated in the else branch.
// If both are false, the initial zero stands.
void GLCompiler::EmitLogicalOr(glsl::TIntermBinary* node) {
  GLOperand r = WholeOperand(NewTempOfKind(kShapeScalar, node->GetBasicType()));
  GLOperand f = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
  f.SetSwizzle(kSelX, 0, 0, 0);
  EmitOperation(IlOp("mov"), r, {f});
  TraverseLeftOperand(node);
  EmitUnaryFromStack(IlOp("if_logicalnz"));
  // Creating the literal emits nothing into the branch, so the same operand can be used again
  // inside the else block below.
  GLOperand t = WholeOperand(NewLiteralSymbol(0xFFFFFFFFu, 0, 0, 0));
  t.SetSwizzle(kSelX, 0, 0, 0);
  EmitOperation(IlOp("mov"), r, {t});
  EmitControlWord(IlOp("else"));
  TraverseRightOperand(node);
  EmitUnaryFromStack(IlOp("if_logicalnz"));
  EmitOperation(IlOp("mov"), r, {t});
  EmitControlWord(IlOp("endif"));
  // The second test is nested in the else of the first, so each of the two ifs needs its own
  // endif.
  EmitControlWord(IlOp("endif"));
  PushOperand(r);
}

}  // namespace orv::SCL
