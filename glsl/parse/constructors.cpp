// Constructors, two-operand operators and assignments of the expression
// checks.
#include <algorithm>
#include <string>

#include "glsl/parse/expression_checks.h"
#include "glsl/parse/parse_state.h"
#include "glsl/tree/fold_builtins.h"
#include "glsl/tree/fold_operators.h"
#include "glsl/tree/promotion.h"

namespace orv::glsl {
namespace {

// Checks and builds constructor calls, two-operand operators and assignments as tree nodes. A
// constructor call has its own check, which settles the result type; building then converts each
// argument, wraps them in an aggregate and tries to fold that into a constant. Operators first
// bring both operands to a common type, then truncate mismatched shapes where that is allowed,
// promote the node and, for binary operators, fold it. A null result generally means the operands
// do not fit, while the constructor check returns true on error.
bool IsConstLike(int q) { return q == kQualConst || q == kQualConstIn; }
bool IsVec(const TType& t) { return t.GetNominalSize() >= 2 && !t.IsMatrix(); }
// Everything that is neither vector nor matrix passes, so arrays of scalars and single structures
// count as scalar here.
bool IsScal(const TType& t) { return !IsVec(t) && !t.IsMatrix(); }
bool IsIntegerBasic(int b) { return b == kTypeInt || b == kTypeUInt; }
std::string Decimal(int64_t v) { return std::to_string(v); }

// Relies on the matrix operator codes being contiguous, with the float matrices before the double
// ones.
bool IsMatrixConstructor(int op) { return op >= EOpConstructMat2 && op <= EOpConstructDMat4x3; }

// Component basic type of the scalar, vector and matrix constructors.
int ComponentBasic(int op) {
  if (op == EOpConstructInt || (op >= EOpConstructIVec2 && op <= EOpConstructIVec4)) return kTypeInt;
  if (op == EOpConstructUInt || (op >= EOpConstructUVec2 && op <= EOpConstructUVec4)) return kTypeUInt;
  if (op == EOpConstructBool || (op >= EOpConstructBVec2 && op <= EOpConstructBVec4)) return kTypeBool;
  if (op == EOpConstructDouble || (op >= EOpConstructDVec2 && op <= EOpConstructDVec4) ||
      (op >= EOpConstructDMat2 && op <= EOpConstructDMat4x3))
    return kTypeDouble;
  // Float is the fallback, which covers the float scalar, vectors and matrices as well as codes
  // that match no range.
  return kTypeFloat;
}

int ScalarConstructorOf(int basic) {
  switch (basic) {
    case kTypeInt: return EOpConstructInt;
    case kTypeUInt: return EOpConstructUInt;
    case kTypeBool: return EOpConstructBool;
    case kTypeDouble: return EOpConstructDouble;
    default: return EOpConstructFloat;
  }
}

// Columns and rows of the matrix constructors, from mat2 onwards; the dmat
// codes follow in the same order.
struct MatrixShape {
  int cols;
  int rows;
};
constexpr MatrixShape kMatrixShapes[9] = {{2, 2}, {3, 3}, {4, 4}, {2, 3}, {3, 2}, {2, 4}, {4, 2}, {3, 4}, {4, 3}};

// Both matrix families index the same table: the fourth code of either, offset 3, gives 2 columns
// and 3 rows. The clamp keeps the index inside the table for other codes.
MatrixShape ShapeOf(int op) {
  const int i = op >= EOpConstructDMat2 ? op - EOpConstructDMat2 : op - EOpConstructMat2;
  return kMatrixShapes[std::clamp(i, 0, 8)];
}

TType ElementType(const TType& arrayType) {
  // Works on a copy and clears the flag, the dimension count and all three sizes, so that the
  // result can equal a non-array argument type.
  TType element(arrayType);
  element.SetIsArray(false);
  element.SetArrayDims(0);
  for (int d = 0; d < 3; ++d) element.SetArraySize(d, 0);
  return element;
}

// Wraps `node` in a constructor of `type`.
TIntermTyped* Truncate(TTreeBuilder& builder, TIntermTyped* node, const TType& type, int32_t line) {
  TIntermTyped* wrapped = builder.MakeOperatorAggregate(node, GetConstructorOp(type), line);
  if (wrapped != nullptr && wrapped->AsAggregate() != nullptr) {
    TType result(type);
    // The target type may carry a qualifier of its own, such as const; the wrapped value is a
    // plain temporary and must not inherit it.
    result.SetQualifier(kQualTemporary);
    wrapped->SetType(result);
  }
  return wrapped;
}

}  // namespace

// Returns true when the call is wrong, after reporting it, and false when it is acceptable. `out`
// receives the result type, with an array size taken from the arguments and a const qualifier
// where they allow it; callers should use it rather than `constructorType`.
bool CheckConstructor(TParseState& state, int32_t line, const TIntermAggregate::Sequence& args,
                      const TType& constructorType, int op, TType& out) {
  out = constructorType;
  const bool structResult = op == EOpConstructStruct;
  const bool arrayResult = constructorType.IsArray();
  const bool matrixCtor = IsMatrixConstructor(op);
  const int64_t needed = constructorType.ComponentCount();
  int64_t size = 0;
  bool anyMatrix = false, overFull = false, anyArray = false, allConst = true;
  for (TIntermNode* arg : args) {
    TIntermTyped* typed = arg == nullptr ? nullptr : arg->AsTyped();
    // Tested before the argument is added, so the last needed argument may bring too many
    // components but none may start after the type is full. vec3(vec2, vec2) reaches 4 and passes;
    // vec2(vec2, float) already has 2 at the second argument and is refused.
    if (!structResult && !arrayResult && size >= needed) overFull = true;
    if (typed == nullptr) {
      allConst = false;
      continue;
    }
    size += typed->GetTypePointer()->ComponentCount();
    if (typed->IsMatrix()) anyMatrix = true;
    if (typed->IsArray()) anyArray = true;
    if (typed->GetQualifier() != kQualConst) allConst = false;
  }
  // One argument that is untyped or not exactly const makes the result non-const; a const-in
  // parameter does not qualify.
  if (args.empty() || allConst) out.SetQualifier(kQualConst);

  const int64_t argCount = static_cast<int64_t>(args.size());
  if (arrayResult) {
    if (constructorType.ArraySize(0) == 0) {
      if (state.version < 120) state.ReportAt(253, line);
      // An unsized array takes its size from the argument count, so float[](a, b, c) becomes an
      // array of 3. Before 1.20 this is reported as 253, yet checking goes on.
      out.SetArrayWithFirstSize(static_cast<int32_t>(argCount));
    } else if (constructorType.ArraySize(0) != argCount) {
      state.ReportAt(169, line);
      return true;
    }
  }
  // An array argument fits only as a structure field, or inside an array of structures.
  if (anyArray && !structResult) {
    state.ReportAt(170, line);
    return true;
  }
  // A matrix given to a matrix constructor must be the sole argument; arrays of matrices are
  // exempt because each element is a matrix.
  if (matrixCtor && anyMatrix && argCount > 1 && !arrayResult) {
    state.ReportAt(171, line);
    return true;
  }
  if (overFull) {
    state.ReportAt(172, line);
    return true;
  }
  // An array of structures takes one structure per element, counted above.
  if (structResult && !arrayResult) {
    const TTypeList* fields = constructorType.StructFields();
    if (fields == nullptr || static_cast<int64_t>(fields->size()) != argCount) {
      state.ReportAt(173, line);
      return true;
    }
  }
  TIntermTyped* first = args.empty() || args[0] == nullptr ? nullptr : args[0]->AsTyped();
  const bool matrixFromMatrix = matrixCtor && anyMatrix;
  const bool singleScalar = !structResult && argCount == 1 && first != nullptr && first->IsScalar();
  // Uses `out`, whose array size is settled by now. Two cases may supply too few components: a
  // matrix built from a matrix, where mat4(mat2) has 4 of 16 and the rest is filled in, and a
  // single scalar, as in vec3(1.0). vec4(vec2) gets 174.
  if (size < out.ComponentCount() && !matrixFromMatrix && !singleScalar) {
    state.ReportAt(174, line);
    return true;
  }
  if (!args.empty()) {
    if (first == nullptr) {
      state.ReportAt(175, line);
      return true;
    }
    const int basic = first->GetBasicType();
    if (!structResult && basic >= 6 && basic <= 94) {
      state.ReportAt(176, line);
      return true;
    }
    if (basic == kTypeVoid) {
      state.ReportAt(177, line);
      return true;
    }
  }
  return false;
}

// Converts the argument to the constructor's component type, keeping the target shape for the
// aggregate. For ivec3(f) the unary node converts f to int and the aggregate makes it an ivec3.
// With `inner` set the aggregate is left to the caller, which wraps the whole argument list once.
TIntermTyped* ConstructBasic(TParseState& state, const TType& type, int op, TIntermTyped* argument, int32_t line,
                             bool inner) {
  (void)type;
  if (op < EOpConstructInt || op > EOpConstructDMat4x3) {
    state.ReportAt(211, line);
    state.SetErrorFlag();
    return nullptr;
  }
  TTreeBuilder& builder = *state.treeBuilder;
  TIntermTyped* converted =
      argument == nullptr ? nullptr : builder.NewUnaryNode(ScalarConstructorOf(ComponentBasic(op)), argument, line);
  if (converted == nullptr) {
    state.ReportAt(212, line);
    return nullptr;
  }
  return inner ? converted : builder.MakeOperatorAggregate(converted, op, line);
}

// Fits one argument to an array element or structure field. An exact type match passes as it is,
// and otherwise an implicit conversion is tried; if none applies, 213 names the argument by its
// 1-based number and both types.
TIntermTyped* ConstructComponent(TParseState& state, TIntermTyped* argument, const TType& componentType, int op,
                                 int number, int32_t line, bool inner) {
  if (argument == nullptr) return nullptr;
  TTreeBuilder& builder = *state.treeBuilder;
  const TType& type = *argument->GetTypePointer();
  if (type.Equals(componentType)) return inner ? argument : builder.MakeOperatorAggregate(argument, EOpConstructStruct, line);
  if (op == EOpConstructFloat && CanConvertImplicitly(state, componentType, type)) {
    TIntermTyped* converted = builder.NewUnaryNode(EOpConstructFloat, argument, line);
    if (converted == nullptr) state.ReportAt(212, line);
    return converted;
  }
  // From 1.20 on a structure field converts its argument as a function
  // parameter does: same shape, another basic type (never arrays or
  // structures).
  if (op == EOpConstructStruct && state.version >= 120 && componentType.StructFields() == nullptr &&
      !componentType.IsArray() && !type.IsArray() && CanConvertImplicitly(state, componentType, type)) {
    TType reshaped(type);
    // Takes the basic type from the field and the shape from the argument, so the comparison below
    // succeeds only if the shapes agree. An int argument can fill a float field, but an ivec2
    // cannot fill a vec3.
    reshaped.SetBasic(componentType.Basic(), type.GetNominalSize(), type.GetMatrixCols(), type.IsMatrix());
    if (reshaped.Equals(componentType)) {
      TIntermTyped* converted =
          builder.NewUnaryNode(ScalarConstructorOf(componentType.GetBasicType()), argument, line);
      if (converted == nullptr) {
        state.ReportAt(212, line);
        return nullptr;
      }
      return inner ? converted : builder.MakeOperatorAggregate(converted, EOpConstructStruct, line);
    }
  }
  state.ReportAt(213, Decimal(number).c_str(), type.BasicTypeName(), componentType.BasicTypeName(), line);
  return nullptr;
}

TIntermTyped* AddConstructor(TParseState& state, TIntermNode* arguments, const TType& type, int op, int32_t line) {
  if (arguments == nullptr) return nullptr;
  TTreeBuilder& builder = *state.treeBuilder;
  TIntermAggregate* list = arguments->AsAggregate();
  // An aggregate without an operator is a plain argument list. One with an operator is itself an
  // expression, such as a call, and therefore counts as the single argument.
  const bool single = list == nullptr || list->GetOp() != EOpNull || list->GetSequence().size() == 1;
  const TTypeList* fields = type.StructFields();
  // Chooses the conversion by target: array elements are matched against the element type,
  // structure fields by position, and the rest by component type. A structure argument beyond the
  // last field yields null.
  const auto convert = [&](TIntermTyped* arg, size_t index, bool inner) -> TIntermTyped* {
    if (type.IsArray())
      return ConstructComponent(state, arg, ElementType(type), op, static_cast<int>(index + 1), line, inner);
    if (op == EOpConstructStruct) {
      if (fields == nullptr || index >= fields->size() || (*fields)[index].type == nullptr) return nullptr;
      return ConstructComponent(state, arg, *(*fields)[index].type, op, static_cast<int>(index + 1), line, inner);
    }
    return ConstructBasic(state, type, op, arg, line, inner);
  };

  TIntermAggregate* aggregate = nullptr;
  if (single) {
    TIntermNode* only = list != nullptr && list->GetOp() == EOpNull ? list->GetSequence()[0] : arguments;
    TIntermTyped* arg = only == nullptr ? nullptr : only->AsTyped();
    TIntermTyped* result = convert(arg, 0, false);
    if (result == nullptr) return nullptr;
    aggregate = result->AsAggregate();
    // Without an aggregate there is nothing to fold below, so the converted node is the result.
    if (aggregate == nullptr) return result;
  } else {
    TIntermAggregate::Sequence& seq = list->GetSequence();
    bool allConst = true;
    for (size_t i = 0; i < seq.size(); ++i) {
      TIntermTyped* arg = seq[i] == nullptr ? nullptr : seq[i]->AsTyped();
      if (arg == nullptr) {
        allConst = false;
        continue;
      }
      // Arguments are replaced in place. If a conversion fails, the original stays in the list, so
      // that the remaining arguments are still checked and reported.
      if (TIntermTyped* converted = convert(arg, i, true)) seq[i] = converted;
      // Looks at the node now in the list, so a conversion that lost constness also makes the
      // whole constructor non-const.
      if (seq[i]->AsTyped()->GetQualifier() != kQualConst) allConst = false;
    }
    TIntermTyped* made = builder.MakeOperatorAggregate(list, op, line);
    aggregate = made == nullptr ? nullptr : made->AsAggregate();
    if (aggregate == nullptr) return made;
    aggregate->SetType(type);
    if (allConst) aggregate->GetTypePointer()->SetQualifier(kQualConst);
  }
  TType resultType(type);
  // The evaluation below sets the aggregate's type again; without carrying const over here, the
  // qualifier just given would be lost.
  if (aggregate->GetQualifier() == kQualConst) resultType.SetQualifier(kQualConst);
  if (TIntermTyped* constant = EvaluateConstantConstructor(state, aggregate, resultType)) return constant;
  return aggregate;
}

// Folds a constructor whose arguments are all constants into one constant node, and returns null
// when it can't. The aggregate receives `type` even then, which callers rely on when they keep it
// unfolded.
TIntermTyped* EvaluateConstantConstructor(TParseState& state, TIntermAggregate* aggregate, const TType& type) {
  if (aggregate == nullptr) return nullptr;
  aggregate->SetType(type);
  const TIntermAggregate::Sequence& seq = aggregate->GetSequence();
  if (seq.empty()) return nullptr;
  for (TIntermNode* child : seq) {
    TIntermTyped* typed = child == nullptr ? nullptr : child->AsTyped();
    if (typed == nullptr || typed->GetConstArray() == nullptr) return nullptr;
  }
  const int op = aggregate->GetOp();
  const int64_t count = type.ComponentCount();
  TConstValue* values = NewConstArray(count);
  TIntermTyped* first = seq[0]->AsTyped();
  // A matrix from a matrix copies the overlapping part and takes the rest from the identity.
  // Values are stored column by column: in mat3(mat2), column 1 row 0 goes from source index 2 to
  // target index 3, and column 2 row 2, outside the source, becomes 1.0 at index 8.
  if (IsMatrixConstructor(op) && seq.size() == 1 && first->IsMatrix()) {
    const MatrixShape target = ShapeOf(op);
    const bool dbl = op >= EOpConstructDMat2;
    const int srcRows = first->GetRows(), srcCols = first->GetMatrixCols();
    const TConstValue* src = first->GetConstArray();
    const bool srcDouble = first->GetBasicType() == kTypeDouble;
    for (int c = 0; c < target.cols; ++c)
      for (int r = 0; r < target.rows; ++r) {
        const int64_t at = int64_t{c} * target.rows + r;
        if (at >= count) continue;
        double v = c == r ? 1.0 : 0.0;
        if (c < srcCols && r < srcRows) {
          const TConstValue& s = src[c * srcRows + r];
          // The source is read by its own basic type, since a double matrix may be built from a
          // float one and the reverse.
          v = srcDouble ? s.GetDouble() : s.GetFloat();
        }
        if (dbl) values[at].SetDouble(v);
        else values[at].SetFloat(static_cast<float>(v));
      }
  } else if (state.treeBuilder->ParseConstTree(aggregate->GetLine(), aggregate, values, op, type, false)) {
    // A true result from the constant walk means the values could not be worked out, so the caller
    // keeps the aggregate.
    return nullptr;
  }
  return state.treeBuilder->NewConstantNode(values, type, aggregate->GetLine());
}

// Returns the new node, or a constant when both operands fold, or null when the operator does not
// accept the operands. The early checks look mostly at the left operand, because the conversion
// step afterwards has to bring the two sides together.
TIntermTyped* TTreeBuilder::NewBinaryOperator(int op, TIntermTyped* left, TIntermTyped* right, int32_t line,
                                              TSymbolStack*) {
  if (left == nullptr || right == nullptr) return nullptr;
  const TType& lt = *left->GetTypePointer();
  const TType& rt = *right->GetTypePointer();
  switch (op) {
    case EOpAdd: case EOpSub: case EOpMul: case EOpDiv: case EOpEqual:
      // Structures and booleans can be compared for equality but take no part in arithmetic.
      if (op != EOpEqual && (lt.GetBasicType() == kTypeStruct || lt.GetBasicType() == kTypeBool)) return nullptr;
      if (lt.IsArray() && rt.IsArray()) {
        // Arrays must agree in dimension count and in each size; ES sources cannot use two arrays
        // with these operators at all.
        if (parseState->esProfile || lt.ArrayDims() != rt.ArrayDims()) return nullptr;
        for (int d = 0; d < 3; ++d)
          if (lt.ArraySize(d) != rt.ArraySize(d)) return nullptr;
      }
      break;
    case EOpLessThan: case EOpGreaterThan: case EOpLessThanEqual: case EOpGreaterThanEqual:
      // Ordering comparisons take scalars only, and the logical operators below take scalar
      // booleans only.
      if (lt.IsMatrix() || lt.IsArray() || lt.IsVector() || lt.GetBasicType() == kTypeStruct) return nullptr;
      break;
    case EOpLogicalOr: case EOpLogicalXor: case EOpLogicalAnd:
      if (lt.GetBasicType() != kTypeBool || lt.IsMatrix() || lt.IsArray() || lt.IsVector()) return nullptr;
      break;
    default:
      break;
  }
  // A shift keeps each operand's integer type: the count never changes the
  // value's type.
  const bool integerShift = (op == EOpLeftShift || op == EOpRightShift) && IsIntegerBasic(lt.GetBasicType()) &&
                            IsIntegerBasic(rt.GetBasicType());
  if (integerShift) {
    // both operands stay as they are
  } else if (lt.StructFields() != nullptr && rt.StructFields() != nullptr) {
    // Structures do not convert, so their types must match exactly.
    if (!lt.Equals(rt)) return nullptr;
  } else if (TIntermTyped* converted = ConvertNode(op, lt, right)) {
    right = converted;
  } else if (TIntermTyped* convertedLeft = ConvertNode(op, rt, left)) {
    // The right operand is tried first. In int + float the float cannot become an int implicitly,
    // so that attempt fails and the left operand is converted to float here.
    left = convertedLeft;
  } else {
    return nullptr;
  }

  auto* node = PoolMake<TIntermBinary>(op, line != 0 ? line : right->GetLine());
  node->SetLeft(left);
  node->SetRight(right);

  // Read again from the operands, since a conversion may have replaced one of them.
  const TType& l = *left->GetTypePointer();
  const TType& r = *right->GetTypePointer();
  const bool shapesDiffer = l.GetNominalSize() != r.GetNominalSize() ||
                            (l.IsMatrix() && r.IsMatrix() && l.GetMatrixCols() != r.GetMatrixCols());
  // Products of matrices and vectors legitimately mix shapes and must not be truncated.
  const bool linearAlgebra =
      op == EOpMul && ((IsVec(l) && r.IsMatrix()) || (l.IsMatrix() && IsVec(r)) || (l.IsMatrix() && r.IsMatrix()));
  if (shapesDiffer && !linearAlgebra && !IsScal(l) && !IsScal(r) && parseState->allowVectorTruncation) {
    // The larger side has the larger nominal size, or more columns when the nominal sizes are
    // equal. For vec4 + vec2 the left side is wrapped as a vec2 and 402 reports 4 and 2.
    const bool leftBigger = l.GetNominalSize() != r.GetNominalSize() ? l.GetNominalSize() > r.GetNominalSize()
                                                                     : l.GetMatrixCols() > r.GetMatrixCols();
    TIntermTyped* big = leftBigger ? left : right;
    const TType& small = leftBigger ? r : l;
    const std::string from = Decimal(big->GetNominalSize()), to = Decimal(small.GetNominalSize());
    TIntermTyped* wrapped = Truncate(*this, big, small, line);
    if (leftBigger) {
      left = wrapped;
      node->SetLeft(wrapped);
    } else {
      right = wrapped;
      node->SetRight(wrapped);
    }
    parseState->ReportAt(402, from.c_str(), to.c_str(), node->GetLine());
  }

  if (!PromoteBinary(*node, *sink)) return nullptr;
  // Const-in parameters count too, so the expression is marked const even when there are no values
  // to fold and the node itself is returned.
  if (IsConstLike(left->GetQualifier()) && IsConstLike(right->GetQualifier()))
    node->GetTypePointer()->SetQualifier(kQualConst);
  if (TIntermConstantUnion* folded = FoldConstants(node->GetOp(), left, right, *sink)) return folded;
  return node;
}

TIntermTyped* TTreeBuilder::NewAssignment(int op, TIntermTyped* target, TIntermTyped* value, bool atGlobalScope,
                                          int32_t line) {
  if (target == nullptr || value == nullptr) return nullptr;
  // A global const must have a constant initializer; inside a function a const may be set from a
  // run-time value.
  if (target->GetQualifier() == kQualConst && atGlobalScope && !IsConstLike(value->GetQualifier())) {
    parseState->ReportAt(391, line);
    return nullptr;
  }
  const TType& tt = *target->GetTypePointer();
  // Only the value is converted; unlike a binary operator, the target keeps its type, so int =
  // float fails here.
  TIntermTyped* converted = ConvertNode(op, tt, value);
  if (converted == nullptr) return nullptr;
  auto* node = PoolMake<TIntermBinary>(op, line != 0 ? line : converted->GetLine());
  node->SetLeft(target);
  node->SetRight(converted);
  if (parseState->allowVectorTruncation) {
    const TType& vt = *converted->GetTypePointer();
    const bool matrixShapes = tt.IsMatrix() && vt.IsMatrix() &&
                              (tt.GetNominalSize() != vt.GetNominalSize() || tt.GetMatrixCols() != vt.GetMatrixCols());
    // Only a longer vector is cut to fit. A shorter value is not widened here and goes on to
    // promotion as it is.
    const bool smallerVector = IsVec(tt) && IsVec(vt) && tt.GetNominalSize() < vt.GetNominalSize();
    // Limited to plain assignment: a compound operator such as *= may combine a vector with a
    // scalar without any reshaping.
    const bool scalarMix = op == EOpAssign && ((IsScal(tt) && !IsScal(vt)) || (!IsScal(tt) && IsScal(vt)));
    if (matrixShapes || smallerVector || scalarMix) {
      const std::string from = Decimal(vt.GetNominalSize()), to = Decimal(tt.GetNominalSize());
      // The value is rebuilt in the target's type: assigning a vec4 to a vec2 wraps it as a vec2,
      // with 402 reporting 4 and 2.
      node->SetRight(Truncate(*this, converted, tt, line));
      parseState->ReportAt(402, from.c_str(), to.c_str(), node->GetLine());
    }
  }
  return PromoteBinary(*node, *sink) ? node : nullptr;
}

}  // namespace orv::glsl
