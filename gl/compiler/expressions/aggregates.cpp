// Aggregate operators: statement sequences, commas, scalar, vector and
// structure constructors, the component comparisons, mul and matrixCompMult,
// and the table routing the math and geometric built-ins to their emitters,
// with the argument conversion they share.
#include <algorithm>
#include <vector>

#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"

namespace orv::SCL {
namespace {

// Both ends are inclusive, so a run row such as IVec2 to IVec4 relies on those operators having
// consecutive values in the enumeration.
struct ConstructorRow {
  int32_t first, last;  // one operator or a run
  int32_t kind;
};
// Constructor operators and their target basic kind.
constexpr ConstructorRow kConstructors[] = {
    {glsl::EOpConstructInt, glsl::EOpConstructInt, glsl::kTypeInt},
    {glsl::EOpConstructIVec2, glsl::EOpConstructIVec4, glsl::kTypeInt},
    {glsl::EOpConstructUInt, glsl::EOpConstructUInt, glsl::kTypeUInt},
    {glsl::EOpConstructUVec2, glsl::EOpConstructUVec4, glsl::kTypeUInt},
    {glsl::EOpConstructBool, glsl::EOpConstructBool, glsl::kTypeBool},
    {glsl::EOpConstructBVec2, glsl::EOpConstructBVec4, glsl::kTypeBool},
    {glsl::EOpConstructFloat, glsl::EOpConstructFloat, glsl::kTypeFloat},
    {glsl::EOpConstructVec2, glsl::EOpConstructVec4, glsl::kTypeFloat},
    {glsl::EOpConstructDouble, glsl::EOpConstructDouble, glsl::kTypeDouble},
    {glsl::EOpConstructDVec2, glsl::EOpConstructDVec4, glsl::kTypeDouble},
};

// Scans the rows in order and takes the first match. The caller tests the answer with `>= 0`, so
// -1 is free to mean that the operator is not one of these constructors, and matrix and structure
// constructors also end there.
int32_t ConstructorKind(int32_t op) {
  for (const ConstructorRow& row : kConstructors)
    if (op >= row.first && op <= row.last) return row.kind;
  return -1;
}

// Destination word while filling an element: F components after `filled`.
uint32_t FillWord(int filled, int count) {
  uint32_t word = 0;
  int slot = 0;
  // Each selector takes three bits and holds the component number plus one, so zero bits mean that
  // nothing is selected. With filled = 1 and count = 2 the loop gives 2 for y in the low bits and
  // 3 << 3 for z, 26 in total. A count below one is treated as one, and components past w are cut
  // off.
  for (int c = filled; c < 4 && c < filled + std::max(count, 1); ++c) word |= static_cast<uint32_t>(c + 1) << (3 * slot++);
  return word;
}


// The built-ins whose emitter takes only the node.
struct BuiltInEmitterRow {
  int32_t op;
  // A pointer to member, called on the compiler itself with the node as its one argument; the
  // emitter fetches its own operands from the node.
  void (GLCompiler::*emit)(glsl::TIntermAggregate*);
};
// Searched linearly by EmitAggregateOperator, which reports the node as handled once the emitter
// returns. EOpAtan here is the two-argument form, since only aggregates come this way.
constexpr BuiltInEmitterRow kBuiltInEmitters[] = {
    {glsl::EOpMin, &GLCompiler::EmitSelection},       {glsl::EOpMax, &GLCompiler::EmitSelection},
    {glsl::EOpMin3, &GLCompiler::EmitSelection},      {glsl::EOpMax3, &GLCompiler::EmitSelection},
    {glsl::EOpMid3, &GLCompiler::EmitSelection},      {glsl::EOpClamp, &GLCompiler::EmitClamp},
    {glsl::EOpMix, &GLCompiler::EmitMix},             {glsl::EOpStep, &GLCompiler::EmitStep},
    {glsl::EOpSmoothStep, &GLCompiler::EmitSmoothstep}, {glsl::EOpMod, &GLCompiler::EmitMod},
    {glsl::EOpModf, &GLCompiler::EmitModf},           {glsl::EOpPow, &GLCompiler::EmitPow},
    {glsl::EOpDot, &GLCompiler::EmitDot},             {glsl::EOpCross, &GLCompiler::EmitCross},
    {glsl::EOpFaceForward, &GLCompiler::EmitFaceforward}, {glsl::EOpReflect, &GLCompiler::EmitReflect},
    {glsl::EOpRefract, &GLCompiler::EmitRefract},     {glsl::EOpDistance, &GLCompiler::EmitDistance},
    {glsl::EOpFTransform, &GLCompiler::EmitFtransform}, {glsl::EOpAtan, &GLCompiler::EmitAtan2},
    {glsl::EOpInterpolateAtSample, &GLCompiler::EmitInterpolateAtAggregate},
    {glsl::EOpInterpolateAtOffset, &GLCompiler::EmitInterpolateAtAggregate},
};

struct VectorComparisonRow {
  int32_t op;
  int32_t relation;
};
// Rows after the first are written as offsets from EOpVectorEqual, so the enumeration must keep
// these six operators adjacent and in this order: equal, not equal, less, greater, less or equal,
// greater or equal.
constexpr VectorComparisonRow kVectorComparisons[] = {
    {glsl::EOpVectorEqual, kRelEq},        {glsl::EOpVectorEqual + 1, kRelNe},
    {glsl::EOpVectorEqual + 2, kRelLt},    {glsl::EOpVectorEqual + 3, kRelGt},
    {glsl::EOpVectorEqual + 4, kRelLe},    {glsl::EOpVectorEqual + 5, kRelGe},
};

}  // namespace

// Dispatches on the operator and answers whether it was recognised, not whether the emission
// succeeded, which compileOk tracks. A null node or an unknown operator gives false before
// anything has been traversed or emitted, so the operand stack is unchanged in that case.
bool GLCompiler::EmitAggregateOperator(glsl::TIntermAggregate* node) {
  if (node == nullptr) return false;
  const int32_t op = node->GetOp();
  if (op == glsl::EOpSequence) {
    EmitSequence(node);
    return true;
  }
  if (op == glsl::EOpComma) {
    EmitComma(node);
    return true;
  }
  // The kind comes from the operator and is handed on separately from the description of the node,
  // because the constructor creates its temporaries with that kind.
  if (const int32_t kind = ConstructorKind(op); kind >= 0) {
    SCLTypeDesc desc;
    DescribeNode(desc, node);
    EmitVectorConstructor(desc, node->GetSequence(), kind);
    return true;
  }
  // Tests one closed run of operators, so float and double matrix constructors must stay
  // contiguous between these two names.
  if (op >= glsl::EOpConstructMat2 && op <= glsl::EOpConstructDMat4x3) {
    SCLTypeDesc desc;
    DescribeNode(desc, node);
    EmitMatrixConstructor(desc, node->GetSequence());
    return true;
  }
  if (op == glsl::EOpConstructStruct) {
    EmitStructConstructor(node);
    return true;
  }
  for (const BuiltInEmitterRow& row : kBuiltInEmitters)
    if (row.op == op) {
      (this->*(row.emit))(node);
      return true;
    }
  if (op == glsl::EOpFrexp || op == glsl::EOpLdexp) {
    // The native emitters need both a double result and the nativeDoubles flag; floats and
    // emulated doubles share the path that works on the bits.
    if (node->GetBasicType() == glsl::kTypeDouble && translatorFlags.nativeDoubles != 0)
      op == glsl::EOpFrexp ? EmitFrexpNative(node) : EmitLdexpNative(node);
    else
      EmitFrexpLdexpBits(node);
    return true;
  }
  for (const VectorComparisonRow& row : kVectorComparisons)
    if (row.op == op) {
      // Arguments are compared in their own type; the result is a bvec.
      TraverseArguments(node, false);
      // Traversal leaves the second argument on top. The swap puts the first one there, directly
      // under the result temporary, which matters for the ordered relations: a < b must not become
      // b < a.
      SwapOperandStackTop();
      PushNodeResultTemp(node);
      EmitComparisonOnStack(row.relation, false);
      return true;
    }
  if (op == glsl::EOpMulBuiltIn) {
    EmitMulFunction(node);
    return true;
  }
  // As an aggregate, the multiplication code is matrixCompMult.
  if (op == glsl::EOpMul) {
    // The arguments are converted to the recorded parameter types, and no swap follows because a
    // component product does not depend on the order of its factors.
    TraverseArguments(node, true);
    PushNodeResultTemp(node);
    const bool native = node->GetBasicType() == glsl::kTypeDouble && translatorFlags.nativeDoubles != 0;
    EmitStackOp(native ? IlOp("dmul") : IlOp("mul"), 3);
    return true;
  }
  if (op == glsl::EOpOuterProduct) {
    EmitOuterProduct(node);
    return true;
  }
  return false;
}

// Traverses the children in order, so the last argument ends up on top of the operand stack.
// Conversion has to happen right after each child, since it works only on the top operand. The
// index advances for null children too, which keeps it aligned with the recorded parameter lists.
void GLCompiler::TraverseArguments(glsl::TIntermAggregate* node, bool convert) {
  int32_t i = 0;
  for (glsl::TIntermNode* child : node->GetSequence()) {
    TraverseChild(child);
    if (convert) ConvertArgumentOperand(node, i);
    ++i;
  }
}

// Looks up the recorded type and size of parameter i and applies them to the top operand. The
// operand stays as it is after a compile failure, when it has no symbol, or when no type was
// recorded for i; a missing size becomes 0, which switches narrowing off.
void GLCompiler::ConvertArgumentOperand(glsl::TIntermAggregate* node, int32_t i) {
  if (!compileOk || operandStack.empty()) return;
  GLOperand x = operandStack.back();
  if (x.symbol == nullptr) return;
  const auto& types = node->ParamBasicTypes();
  const auto& sizes = node->ParamSizes();
  if (i < 0 || static_cast<size_t>(i) >= types.size()) return;
  ConvertTopOperand(types[static_cast<size_t>(i)],
                    static_cast<size_t>(i) < sizes.size() ? sizes[static_cast<size_t>(i)] : 0);
}

// The unary counterpart of ConvertArgumentOperand: the single argument is already on the stack and
// uses entry 0 of the parameter lists.
void GLCompiler::CoerceBuiltinArgument(glsl::TIntermUnary* node) {
  if (!compileOk || operandStack.empty() || node->ParamBasicTypes().empty()) return;
  ConvertTopOperand(node->ParamBasicTypes()[0], node->ParamSizes().empty() ? 0 : node->ParamSizes()[0]);
}

// Brings the top operand to basic kind P and, for vectors, down to N components, leaving the
// replacement on top. Conversions are chained through `kind`: a bool becomes an int first and may
// then go on to float or double. Pairs without a branch, such as int to uint, emit nothing. The
// stack must not be empty, and P = 0 skips even the narrowing.
void GLCompiler::ConvertTopOperand(int32_t P, int32_t N) {
  GLOperand x = operandStack.back();
  if (x.symbol == nullptr || P == 0) return;
  const int32_t shape = x.symbol->typeDesc.shape;
  // Only a narrowing to two or three components is done here, and only if the operand selects more
  // than that.
  if (shape >= kShapeVec2 && shape <= kShapeVec4 && (N == 2 || N == 3) && N < x.ComponentCount()) {
    PopOperand();
    // Narrowing goes through the existing selectors instead of assuming xyz: an operand read as
    // .wzyx with N = 2 becomes .wz. No instruction is needed.
    x.SetSwizzle(SelectorOf(x.components, 0), SelectorOf(x.components, 1), N == 3 ? SelectorOf(x.components, 2) : 0, 0);
    PushOperand(x);
  }
  int32_t kind = x.symbol->typeDesc.basicKind;
  if (kind == P) return;
  // Shapes count from scalar = 0, so the number of selected components less one is the shape of
  // the temporary: three components give 2, a vec3. A count of zero is treated as a scalar.
  const int32_t width = std::max(x.ComponentCount(), 1) - 1;
  if (kind == glsl::kTypeBool) {
    GLOperand one = WholeOperand(NewLiteralSymbol(1, 0, 0, 0));
    // The literal holds 1 in x only. Repeating x in every position applies the mask to all
    // components; without it y, z and w would be combined with 0 and always come out false.
    one.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
    PushOperand(one);
    SwapOperandStackTop();
    PushOperand(WholeOperand(NewTempOfKind(width, glsl::kTypeInt)));
    // Keeps the lowest bit alone, so a true stored as all ones turns into the integer 1 and a
    // false stays 0. The numeric conversions below would otherwise read all ones as -1 or as the
    // largest uint.
    EmitStackOp(IlOp("iand"), 3);
    kind = glsl::kTypeInt;
  }
  if (P == glsl::kTypeDouble && (kind == glsl::kTypeInt || kind == glsl::kTypeUInt)) {
    // Through float only 24 bits would survive: the exact conversion.
    PushOperand(WholeOperand(NewTempOfKind(width, glsl::kTypeDouble)));
    EmitIntegerToDouble(*this, kind == glsl::kTypeUInt);
    return;
  }
  if (P == glsl::kTypeFloat && (kind == glsl::kTypeInt || kind == glsl::kTypeUInt)) {
    PushOperand(WholeOperand(NewTempOfKind(width, glsl::kTypeFloat)));
    EmitConversionFromStack(kind == glsl::kTypeInt ? IlOp("itof") : IlOp("utof"));
    kind = glsl::kTypeFloat;
  }
  // Integers bound for double have already returned above, so what arrives here can be widened
  // from float.
  if (P == glsl::kTypeDouble && kind != glsl::kTypeDouble) {
    PushOperand(WholeOperand(NewTempOfKind(width, glsl::kTypeDouble)));
    EmitConversionFromStack(IlOp("f2d"));
  }
}

// Emits the statements in order and discards the value of each. The first sequence reached while
// firstSequenceFlag is set is remembered as the root, and the flag is cleared so that nested
// sequences do not replace it.
void GLCompiler::EmitSequence(glsl::TIntermAggregate* node) {
  if (firstSequenceFlag != 0) {
    rootSequence = node;
    firstSequenceFlag = 0;
  }
  auto& sequence = node->GetSequence();
  for (size_t i = 0; i < sequence.size(); ++i) {
    glsl::TIntermNode* statement = sequence[i];
    glsl::TIntermNode* next = i + 1 < sequence.size() ? sequence[i + 1] : nullptr;
    // Looks one statement ahead: if a loop with an increment expression comes next, the current
    // statement may be the assignment that starts its counter. It is recorded before the loop is
    // traversed in the next round.
    if (next != nullptr && next->AsLoop() != nullptr && next->AsLoop()->GetTerminal() != nullptr && statement != nullptr) {
      glsl::TIntermBinary* init = statement->AsBinary();
      // The initialiser may also arrive wrapped in a sequence of exactly one element, which is
      // opened here; longer sequences are not searched.
      if (init == nullptr && statement->AsAggregate() != nullptr && statement->AsAggregate()->GetOp() == glsl::EOpSequence &&
          statement->AsAggregate()->GetSequence().size() == 1 && statement->AsAggregate()->GetSequence()[0] != nullptr)
        init = statement->AsAggregate()->GetSequence()[0]->AsBinary();
      if (init != nullptr && init->GetOp() == glsl::EOpAssign) pendingLoopInit = init;
    }
    const size_t depth = operandStack.size();
    TraverseChild(statement);
    // An expression statement can leave its result on the stack. Cutting back to the earlier depth
    // keeps such values from being taken as operands of a later statement.
    PopOperandsTo(depth);
  }
}

// Each operand is traversed for its effects, but the stack is cut back after all except the last,
// so for (a, b, c) only the value of c remains as the result.
void GLCompiler::EmitComma(glsl::TIntermAggregate* node) {
  auto& sequence = node->GetSequence();
  for (size_t i = 0; i < sequence.size(); ++i) {
    const size_t depth = operandStack.size();
    TraverseChild(sequence[i]);
    if (i + 1 < sequence.size()) PopOperandsTo(depth);
  }
}

// Joins neighbouring constant arguments into one constant of at most four components, so that they
// cost one move instead of several: vec4(1.0, 2.0, x, 3.0) becomes {1.0, 2.0}, x, 3.0. The
// argument list belongs to the tree and is changed in place.
void GLCompiler::MergeConstantArguments(glsl::TIntermAggregate::Sequence& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    glsl::TIntermConstantUnion* first = args[i] != nullptr ? args[i]->AsConstantUnion() : nullptr;
    if (first == nullptr) continue;
    int64_t total = first->GetTypePointer()->ComponentCount();
    if (total >= 4) continue;
    size_t end = i + 1;
    while (end < args.size() && total <= 3) {
      glsl::TIntermConstantUnion* next = args[end] != nullptr ? args[end]->AsConstantUnion() : nullptr;
      // Arguments are never split to fill up the four components: a constant vec2 followed by a
      // constant vec3 would make five, so the run ends and the vec3 may start its own.
      if (next == nullptr || total + next->GetTypePointer()->ComponentCount() > 4) break;
      total += next->GetTypePointer()->ComponentCount();
      ++end;
    }
    if (end - i < 2) continue;
    // The pool returns raw storage, hence the placement construction of each value below. Nothing
    // is deleted here; the values live as long as the pool keeps them.
    auto* values = static_cast<glsl::TConstValue*>(
        glsl::GetThreadPoolAllocator()->Allocate(sizeof(glsl::TConstValue) * static_cast<size_t>(total)));
    size_t at = 0;
    for (size_t k = i; k < end; ++k) {
      glsl::TIntermConstantUnion* c = args[k]->AsConstantUnion();
      const glsl::TConstValue* source = c->GetConstArray();
      for (int64_t j = 0; j < c->GetTypePointer()->ComponentCount(); ++j)
        new (&values[at++]) glsl::TConstValue(source != nullptr ? source[j] : glsl::TConstValue());
    }
    glsl::TIntermConstantUnion* last = args[end - 1]->AsConstantUnion();
    glsl::TType type;
    type.SetBasic(static_cast<glsl::TBasicType>(last->GetBasicType()), static_cast<int>(total), 1, false);
    type.SetQualifier(glsl::kQualConst);
    auto* merged = new (glsl::GetThreadPoolAllocator()->Allocate(sizeof(glsl::TIntermConstantUnion)))
        glsl::TIntermConstantUnion(values, type, first->GetLine());
    // The merged node takes the place of the first argument and the rest of the run is removed, so
    // the next round of the loop starts at the argument after the run.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.begin() + static_cast<std::ptrdiff_t>(end));
    args[i] = merged;
  }
}

// Pushes all arguments, then fills the result component by component, letting arguments run on
// across component positions. Whatever path is taken, the stack ends at its entry depth plus
// exactly one operand.
void GLCompiler::EmitVectorConstructor(const SCLTypeDesc& desc, glsl::TIntermAggregate::Sequence& args, int32_t kind) {
  const size_t depth = operandStack.size();
  // An array's elements take one argument each: a merged run would spill
  // over an element's end and drop the rest of its constants.
  if (desc.arraySize <= 1) MergeConstantArguments(args);
  // Counts the registers that all arguments occupy, arrays included; this decides between the
  // single move and the filling loop.
  int64_t registers = 0;
  for (glsl::TIntermNode* child : args) {
    TraverseChild(child);
    glsl::TIntermTyped* typed = child != nullptr ? child->AsTyped() : nullptr;
    if (typed != nullptr) {
      SCLTypeDesc d;
      BuildSCLTypeDescOfNode(d, typed);
      registers += int64_t{d.RegisterCount()} * d.arraySize;
    }
  }
  // After a failure an empty operand stands in for the result, so the caller still finds one value
  // where it expects it.
  if (!compileOk) {
    PopOperandsTo(depth);
    PushOperand(GLOperand{});
    return;
  }
  // The component count of one element, e.g. shape 2 gives 3 for a vec3. Any other shape gives 0,
  // and the filling loop then takes no arguments.
  const int n = desc.shape >= kShapeScalar && desc.shape <= kShapeVec4 ? desc.shape + 1 : 0;
  GLOperand result;
  // One argument in one register needs a single move. This must also catch vec3(1.0): the filling
  // loop would write only x for it and then run out of arguments.
  if (registers == 1 && args.size() == 1) {
    GLOperand t = WholeOperand(NewTempOfKind(desc.shape, kind));
    const GLOperand argument = PopOperand();
    EmitOperation(IlOp("mov"), t, {argument});
    result = t;
  } else {
    // The last argument is on top after traversal; reversing lets PopOperand hand them out in
    // source order.
    ReverseOperandStackTop(static_cast<int>(operandStack.size() - depth));
    GLSymbol* last = nullptr;
    const int32_t elements = std::max(desc.arraySize, 1);
    // The elements' registers first: the array is read as one run from the
    // first, and an argument's move may take temporaries of its own (a
    // matrix column picked at run time).
    std::vector<GLSymbol*> slots;
    for (int32_t e = 0; e < elements; ++e) {
      SCLTypeDesc element;
      element.basicKind = kind;
      element.shape = desc.shape;
      element.arraySize = 1;
      slots.push_back(NewTempSymbol(element));
    }
    const int32_t firstRegister = slots.front()->registerNumber;
    for (int32_t e = 0; e < elements; ++e) {
      last = slots[static_cast<size_t>(e)];
      // Every array element starts empty and takes fresh arguments. Components left over from the
      // argument that completed the previous element are dropped, not carried over.
      int filled = 0;
      while (filled < n && operandStack.size() > depth) {
        const GLOperand A = PopOperand();
        if (A.symbol == nullptr) break;
        // A component picked at run time is one value, whatever the selectors of its operand say.
        const int F = A.componentIndexReg > 0 ? 1 : std::max(A.ComponentCount(), 1);
        std::vector<GLOperand> pieces;
        const SCLTypeDesc& ad = A.symbol->typeDesc;
        // A matrix spans several registers, so it is taken apart into column operands that are
        // moved separately: vec3 of a mat2 takes both components of column 0 and then x of column
        // 1.
        if (IsMatrixShape(ad.shape) && (ad.basicKind == glsl::kTypeFloat || ad.basicKind == glsl::kTypeDouble) &&
            A.altIndexReg == 0) {
          const int columns = ColumnCountForShape(ad.shape);
          for (int c = 0; c < columns; ++c) {
            GLOperand column = A.symbol->MakeElementOperand(c);
            if (column.symbol == nullptr) continue;
            AdoptSymbol(column.symbol);
            column.symbol->parent = A.symbol;
            // The run-time indexes are copied to the column, so a matrix taken from an indexed
            // array is still read from the selected element.
            column.indexReg = A.indexReg;
            column.outerIndexReg = A.outerIndexReg;
            pieces.push_back(column);
          }
        } else {
          pieces.push_back(A);
        }
        for (const GLOperand& piece : pieces) {
          if (filled >= n) break;
          const int pieceCount = piece.componentIndexReg > 0 ? 1 : std::max(piece.ComponentCount(), 1);
          const int count = pieces.size() > 1 ? pieceCount : F;
          GLOperand target = WholeOperand(last);
          // The destination selects just the next free components, limited to the room left. For
          // vec3(a.xy, b.xy) the second move has filled = 2 and writes min(2, 1) = 1 component, z.
          target.components = (target.components & ~operand_bits::kSelectorMask) | FillWord(filled, std::min(count, n - filled));
          EmitOperation(IlOp("mov"), target, {piece});
          // Adds the full count, not the clamped one, so filled may pass n; both loops therefore
          // test with a comparison and not for equality.
          filled += count;
        }
      }
    }
    PopOperandsTo(depth);
    if (elements > 1) {
      // The elements were filled through separate symbols; the result is one array symbol laid
      // over the same registers, starting at the first.
      SCLTypeDesc whole = desc;
      whole.basicKind = kind;
      GLSymbol* array = NewTempFromDescAtRegister(whole, firstRegister);
      array->typeDesc.basicKind = kind;
      result = WholeOperand(array);
    } else {
      result = WholeOperand(last);
    }
  }
  PopOperandsTo(depth);
  PushOperand(result);
}

// Moves each argument straight into its place inside the result temporary, through a symbol that
// only describes the registers of that member. Array results go the same way, with elements in
// place of members.
void GLCompiler::EmitStructConstructor(glsl::TIntermAggregate* node) {
  const GLOperand T = NewResultTemp(node);
  const glsl::TTypeList* members = node->GetTypePointer()->StructFields();
  int32_t i = 0;
  for (glsl::TIntermNode* child : node->GetSequence()) {
    const size_t depth = operandStack.size();
    TraverseChild(child);
    glsl::TIntermTyped* typed = child != nullptr ? child->AsTyped() : nullptr;
    if (typed == nullptr || T.symbol == nullptr || operandStack.size() <= depth) {
      PopOperandsTo(depth);
      // The index advances even when an argument yields nothing, so the following ones still land
      // in their own registers.
      ++i;
      continue;
    }
    const GLOperand argument = PopOperand();
    const glsl::TType& type = *typed->GetTypePointer();
    GLSymbol* element = NewGLSymbol(type.IsArray(), type.StructFields() != nullptr);
    if (element == nullptr) return;
    AdoptSymbol(element);
    BuildSCLTypeDesc(element->typeDesc, type);
    element->kind = kSymTemporary;
    // Array elements are evenly spaced: with a base of 10 and three registers per element, element
    // 2 starts at 16. Structure members differ in size, so their offset is summed over the members
    // before i.
    if (T.symbol->IsArray())
      element->registerNumber = T.symbol->registerNumber + i * T.symbol->typeDesc.RegisterCount();
    else
      element->registerNumber = T.symbol->registerNumber + (members != nullptr ? SumMemberRegisters(*members, i) : 0);
    EmitOperation(IlOp("mov"), WholeOperand(element), {argument});
    PopOperandsTo(depth);
    ++i;
  }
  PushOperand(T);
}

// Chooses the kind of product from the two shapes: equal vectors give a dot product, a matrix on
// either side goes to a matrix emitter, and everything else, such as scalars, is multiplied
// component by component.
void GLCompiler::EmitMulFunction(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  // Without two operands there is nothing to multiply; a result temporary is still pushed so that
  // the caller finds a value.
  if (operandStack.size() < 2) return PushNodeResultTemp(node);
  const GLOperand y = operandStack.back();
  const GLOperand x = operandStack[operandStack.size() - 2];
  const int32_t a = x.symbol != nullptr ? x.symbol->typeDesc.shape : 0;
  const int32_t b = y.symbol != nullptr ? y.symbol->typeDesc.shape : 0;
  if (a == b && a >= kShapeVec2 && a <= kShapeVec4) {
    // The dot product of two vectors is a scalar, so the temporary is built from the scalar shape
    // and the node supplies only the basic kind.
    PushOperand(WholeOperand(NewTempOfKind(kShapeScalar, node->GetBasicType())));
    EmitStackOp(a == kShapeVec2 ? IlOp("dp2") : a == kShapeVec3 ? IlOp("dp3") : IlOp("dp4"), 3);
    return;
  }
  const bool ma = IsMatrixShape(a), mb = IsMatrixShape(b);
  if (ma && mb) {
    SwapOperandStackTop();
    PushNodeResultTemp(node);
    EmitMatrixTimesMatrix();
  } else if (!ma && mb) {
    // No swap here: the matrix is the second argument and already on top. The matrix-times-vector
    // branch swaps for the same reason, so in both mixed cases the matrix lies directly under the
    // result.
    PushNodeResultTemp(node);
    EmitVectorTimesMatrix();
  } else if (ma && !mb) {
    SwapOperandStackTop();
    PushNodeResultTemp(node);
    EmitMatrixTimesVector();
  } else {
    PushNodeResultTemp(node);
    EmitStackOp(IlOp("mul"), 3);
  }
}

// The first argument supplies the rows and the second the columns. Two constant arguments are
// multiplied at compile time; otherwise the columns are computed by instructions.
void GLCompiler::EmitOuterProduct(glsl::TIntermAggregate* node) {
  auto& args = node->GetSequence();
  glsl::TIntermConstantUnion* c = args.size() == 2 && args[0] != nullptr ? args[0]->AsConstantUnion() : nullptr;
  glsl::TIntermConstantUnion* r = args.size() == 2 && args[1] != nullptr ? args[1]->AsConstantUnion() : nullptr;
  if (c != nullptr && r != nullptr && c->GetConstArray() != nullptr && r->GetConstArray() != nullptr) {
    // Both constant: the product is folded into one constant.
    const int64_t e = c->GetTypePointer()->ComponentCount();
    const int64_t u = r->GetTypePointer()->ComponentCount();
    const bool native = node->GetBasicType() == glsl::kTypeDouble && translatorFlags.nativeDoubles != 0;
    auto* values = static_cast<glsl::TConstValue*>(
        glsl::GetThreadPoolAllocator()->Allocate(sizeof(glsl::TConstValue) * static_cast<size_t>(std::max<int64_t>(e * u, 1))));
    for (int64_t j = 0; j < u; ++j)
      for (int64_t i = 0; i < e; ++i) {
        const double product = ConstValueToDouble(c->GetBasicType(), c->GetConstArray()[i]) *
                               ConstValueToDouble(r->GetBasicType(), r->GetConstArray()[j]);
        // Constants are laid out column by column, e components each. With a vec2 c and a vec3 r,
        // c.y * r.z has i = 1 and j = 2 and goes to slot 2 * 2 + 1 = 5.
        auto* slot = new (&values[j * e + i]) glsl::TConstValue();
        if (native)
          slot->SetDouble(product);
        else
          slot->SetFloat(static_cast<float>(product));
      }
    auto* folded = new (glsl::GetThreadPoolAllocator()->Allocate(sizeof(glsl::TIntermConstantUnion)))
        glsl::TIntermConstantUnion(values, *node->GetTypePointer(), node->GetLine());
    // The folded node is traversed like a constant from the source, which puts it on the stack;
    // the move then copies it into the result temporary.
    TraverseChild(folded);
    PushNodeResultTemp(node);
    EmitStackOp(native ? IlOp("dmov") : IlOp("mov"), 2);
    return;
  }
  const GLOperand T = NewResultTemp(node);
  EmitOuterProductColumns(T, node);
}

// Builds column j of T as c times component j of r, one multiplication per column. T is pushed as
// the result on the early exit as well, so the stack always grows by one operand.
void GLCompiler::EmitOuterProductColumns(const GLOperand& T, glsl::TIntermAggregate* node) {
  const size_t depth = operandStack.size();
  TraverseArguments(node, false);
  if (operandStack.size() < depth + 2 || T.symbol == nullptr) {
    PopOperandsTo(depth);
    PushOperand(T);
    return;
  }
  // After the swap the first argument is on top, so it is popped first into c and the second goes
  // to r.
  SwapOperandStackTop();
  const GLOperand c = PopOperand();
  const GLOperand r = PopOperand();
  const int n = ColumnCountForShape(T.symbol->typeDesc.shape);
  for (int j = 0; j < n && j < 4; ++j) {
    GLOperand t = T.symbol->MakeElementOperand(j);
    if (t.symbol == nullptr) continue;
    AdoptSymbol(t.symbol);
    // Component j of r as r selects it (r = v.yx reads v.y first).
    GLOperand rj = r;
    rj.SetSwizzle(SelectorOf(r.components, j), 0, 0, 0);
    PushOperand(rj);
    PushOperand(c);
    PushOperand(t);
    EmitStackOp(IlOp("mul"), 3);
    // The instruction leaves its destination on the stack; the column is removed, since only the
    // whole of T may remain.
    PopOperand();
  }
  PopOperandsTo(depth);
  PushOperand(T);
}

}  // namespace orv::SCL
