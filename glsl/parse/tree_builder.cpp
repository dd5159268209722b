/*
 * Makes the syntax tree nodes for the parser's actions, and simplifies while it builds: constant
 * operands are folded, implicit conversions are inserted and branches with a constant condition
 * are dropped. ConvertNode is the centre of it, since unary constructors and both sides of a
 * selection pass through it. Nodes come from the pool and are not freed here, so a node that is
 * folded away is simply left unlinked. Version, profile and extensions are read from the parse
 * state, while folding and promotion write to the sink. A null result means a refusal or an empty
 * statement, and only some refusals report a message.
 */
#include "glsl/parse/tree_builder.h"

#include <array>
#include <string>

#include "glsl/parse/extensions.h"
#include "glsl/parse/parse_state.h"
#include "glsl/tree/fold_builtins.h"
#include "glsl/tree/fold_operators.h"
#include "glsl/tree/promotion.h"
#include "glsl/tree/tree_dump.h"

namespace orv::glsl {
namespace {

// Names for message 283 by basic type and nominal size.
constexpr const char* kDoubleNames[5] = {"null", "double", "dvec2", "dvec3", "dvec4"};
// Index 0 is a filler, so that the nominal size can be used as the index directly: size 3 gives
// "ivec3".
constexpr const char* kIntNames[5] = {"null", "int", "ivec2", "ivec3", "ivec4"};
constexpr const char* kFloatNames[5] = {"null", "float", "vec2", "vec3", "vec4"};
constexpr const char* kUIntNames[5] = {"null", "uint", "uvec2", "uvec3", "uvec4"};

// A size outside 0 to 4 gives the filler name, which keeps a message from reading past the table.
const char* SizedName(const char* const (&table)[5], int size) {
  return size >= 0 && size <= 4 ? table[size] : "null";
}

// Conversion operator by (target, source) over double, float, uint, int,
// bool; 0 where no conversion exists.
constexpr int kConvOps[5][5] = {
    /* to double */ {0, EOpConvFloatToDouble, EOpConvUIntToDouble, EOpConvIntToDouble, EOpConvBoolToDouble},
    /* to float */ {EOpConvDoubleToFloat, 0, EOpConvUIntToFloat, EOpConvIntToFloat, EOpConvBoolToFloat},
    /* to uint */ {EOpConvDoubleToUInt, EOpConvFloatToUInt, 0, EOpConvIntToUInt, EOpConvBoolToUInt},
    /* to int */ {EOpConvDoubleToInt, EOpConvFloatToInt, EOpConvUIntToInt, 0, EOpConvBoolToInt},
    /* to bool */ {EOpConvDoubleToBool, EOpConvFloatToBool, EOpConvUIntToBool, EOpConvIntToBool, 0},
};

// The subtraction works only while the basic types from double to bool are consecutive and in the
// order of the table. For uint to float, row 1 and column 2 give EOpConvUIntToFloat. Types outside
// that range, and equal types, give 0.
int ConversionOp(int to, int from) {
  if (to < kTypeDouble || to > kTypeBool || from < kTypeDouble || from > kTypeBool) return 0;
  return kConvOps[to - kTypeDouble][from - kTypeDouble];
}

// Operators under which a double operand is not narrowed: the other operand
// is widened instead.
bool KeepsDoubleOperand(int op) {
  // Assignment and selection are not in this list, so a double is narrowed there. A new arithmetic
  // or comparison operator that should widen its float side has to be added.
  switch (op) {
    case EOpAdd: case EOpSub: case EOpMul: case EOpDiv: case EOpEqual: case EOpNotEqual:
    case EOpVectorEqual: case EOpVectorNotEqual: case EOpLessThan: case EOpGreaterThan:
    case EOpLessThanEqual: case EOpGreaterThanEqual: case EOpVectorTimesScalar: case EOpVectorTimesMatrix:
    case EOpMatrixTimesVector: case EOpMatrixTimesScalar:
      return true;
    default:
      return false;
  }
}

// Types that no conversion may start from. Void is among them, which is why NewSelectionNode has
// to deal with two void operands before it converts anything.
bool IsOpaque(int basic) {
  return basic == kTypeVoid || basic == kTypeFunctionPointer || (basic >= 6 && basic <= 94);
}

// Used where a result inherits constness from its operands. NewCommaNode is stricter and accepts
// only kQualConst.
bool IsConstLike(int q) { return q == kQualConst || q == kQualConstIn; }

// Copies the shape and array dimensions of `from` to a new type of `basic`.
TType ShapedLike(int basic, const TIntermTyped* from, bool withArraySizes) {
  const TType& t = *from->GetTypePointer();
  // The result is temporary whatever the qualifier of `from`, because a converted value is a new
  // value and not the variable itself.
  TType type(static_cast<TBasicType>(basic), kQualTemporary, t.GetNominalSize(), t.GetMatrixCols(), t.IsMatrix(),
             t.IsArray());
  if (withArraySizes && t.IsArray()) {
    type.SetArrayDims(t.ArrayDims());
    // Brings the dimension count into 1 to 3, so an array that reports 0 dimensions still has its
    // first size copied.
    const int dims = t.ArrayDims() >= 3 ? 3 : t.ArrayDims() == 2 ? 2 : 1;
    for (int d = 0; d < dims; ++d) type.SetArraySize(d, t.ArraySize(d));
  }
  return type;
}

// A constant condition is false when its first value is zero as the type its
// record holds (a NaN is not zero). Reading the record's bytes as every type
// at once would take float -0.0 for non-zero, and the bytes a bool leaves
// over for its value.
bool ConstantIsFalse(const TConstValue& v) {
  // The tag names the member that was last written. Any other tag is read as uint, which fits an
  // int too, since zero has the same bits in both.
  switch (v.Tag()) {
    case TConstValue::kBool: return !v.GetBool();
    case TConstValue::kDouble: return v.GetDouble() == 0.0;
    case TConstValue::kFloat: return v.GetFloat() == 0.0f;
    default: return v.GetUInt() == 0;
  }
}

struct ConstructorRow {
  int basic;
  int ops[5];  // by nominal size 1..4 (index 0 unused)
};
// Rows are found by comparing `basic`, so their order is free; the order inside a row is fixed by
// the size index.
constexpr ConstructorRow kVectorConstructors[] = {
    {kTypeFloat, {0, EOpConstructFloat, EOpConstructVec2, EOpConstructVec3, EOpConstructVec4}},
    {kTypeDouble, {0, EOpConstructDouble, EOpConstructDVec2, EOpConstructDVec3, EOpConstructDVec4}},
    {kTypeBool, {0, EOpConstructBool, EOpConstructBVec2, EOpConstructBVec3, EOpConstructBVec4}},
    {kTypeInt, {0, EOpConstructInt, EOpConstructIVec2, EOpConstructIVec3, EOpConstructIVec4}},
    {kTypeUInt, {0, EOpConstructUInt, EOpConstructUVec2, EOpConstructUVec3, EOpConstructUVec4}},
};

// Matrix constructors by [columns - 2][rows - 2], float then double.
constexpr int kMatrixConstructors[2][3][3] = {
    {{EOpConstructMat2, EOpConstructMat2x3, EOpConstructMat2x4},
     {EOpConstructMat3x2, EOpConstructMat3, EOpConstructMat3x4},
     {EOpConstructMat4x2, EOpConstructMat4x3, EOpConstructMat4}},
    {{EOpConstructDMat2, EOpConstructDMat2x3, EOpConstructDMat2x4},
     {EOpConstructDMat3x2, EOpConstructDMat3, EOpConstructDMat3x4},
     {EOpConstructDMat4x2, EOpConstructDMat4x3, EOpConstructDMat4}},
};

}  // namespace

// Answers 0 when the type has no constructor, and callers must check for that. Structs are
// answered first, as the size checks do not apply to them. For a matrix the nominal size is the
// number of rows: float with 2 columns and 3 rows reads [0][0][1], which is EOpConstructMat2x3.
int GetConstructorOp(const TType& type) {
  const int basic = type.GetBasicType();
  if (basic == kTypeStruct) return EOpConstructStruct;
  const int size = type.GetNominalSize();
  if (type.IsMatrix()) {
    const int cols = type.GetMatrixCols();
    if ((basic != kTypeFloat && basic != kTypeDouble) || cols < 2 || cols > 4 || size < 2 || size > 4) return 0;
    return kMatrixConstructors[basic == kTypeDouble ? 1 : 0][cols - 2][size - 2];
  }
  // The rows have five slots, so this bound must come before the lookup.
  if (size < 1 || size > 4) return 0;
  for (const ConstructorRow& row : kVectorConstructors)
    if (row.basic == basic) return row.ops[size];
  return 0;
}

// `values` is set for a const symbol whose value is known; ConvertNode later uses it to replace
// the symbol with a constant.
TIntermSymbol* TTreeBuilder::NewSymbolNode(int32_t id, std::string_view name, const TType& type, int32_t line,
                                           TConstValue* values) {
  return PoolMake<TIntermSymbol>(id, name, type, line, values);
}

TIntermConstantUnion* TTreeBuilder::NewConstantNode(TConstValue* values, const TType& type, int32_t line) {
  return PoolMake<TIntermConstantUnion>(values, type, line);
}

// Converts `node` to the basic type of `target` and keeps its shape. The checks run in order:
// opaque sources, unsized targets, the float and double pair, equal types, structs, and last the
// scalar rules by operator and version. The result is the same node, a folded constant, a
// conversion node around the old one, or null. Callers such as NewSelectionNode take null as a
// hint to try the other direction.
TIntermTyped* TTreeBuilder::ConvertNode(int op, const TType& target, TIntermTyped* node) {
  if (node == nullptr) return nullptr;
  const TType& source = *node->GetTypePointer();
  const int from = source.GetBasicType();
  const int to = target.GetBasicType();
  const int32_t line = node->GetLine();
  if (IsOpaque(from)) return nullptr;
  // An array target needs its size known, and a two-dimensional one needs both sizes.
  if (target.IsArray() && (target.ArraySize(0) == 0 || (target.IsArray2D() && target.ArraySize(1) == 0))) {
    parseState->ReportAt(282, line);
    return nullptr;
  }
  // This pair is settled before the equality, profile and folding steps, so the result is a
  // conversion node even for a constant operand.
  if ((to == kTypeDouble && from == kTypeFloat) || (to == kTypeFloat && from == kTypeDouble)) {
    int conv;
    if (KeepsDoubleOperand(op)) {
      // Null leaves the double alone; the caller can then convert the float operand with the roles
      // swapped.
      if (from == kTypeDouble) return nullptr;
      conv = EOpConvFloatToDouble;
    } else {
      conv = to == kTypeDouble ? EOpConvFloatToDouble : EOpConvDoubleToFloat;
    }
    // Array sizes are copied here, unlike at the end of the method, so a float array becomes a
    // double array of the same dimensions.
    auto* unary = PoolMake<TIntermUnary>(conv, ShapedLike(conv == EOpConvFloatToDouble ? kTypeDouble : kTypeFloat,
                                                          node, true),
                                         line);
    unary->SetOperand(node);
    return unary;
  }
  // Equal types need no new node. In the ES profile two structs also need the same name, even if
  // they compare equal otherwise.
  if (target.Equals(source)) {
    if (parseState->esProfile && target.StructFields() != nullptr && source.StructFields() != nullptr &&
        target.GetStructName() != source.GetStructName())
      return nullptr;
    return node;
  }
  // Structs have no conversions, so from here on both types are free of fields.
  if (target.StructFields() != nullptr || source.StructFields() != nullptr) return nullptr;

  int basic;
  // An explicit constructor takes its basic type from the operator, so neither the profile nor the
  // version can refuse it. All other operators follow the implicit rules in the default case.
  switch (op) {
    case EOpConstructInt: basic = kTypeInt; break;
    case EOpConstructUInt: basic = kTypeUInt; break;
    case EOpConstructBool: basic = kTypeBool; break;
    case EOpConstructFloat: basic = kTypeFloat; break;
    case EOpConstructDouble: basic = kTypeDouble; break;
    default: {
      // ES allows no implicit conversion between basic types.
      if (parseState->esProfile && to != from) return nullptr;
      const int size = source.GetNominalSize();
      if (to == kTypeFloat && from == kTypeInt) {
        basic = kTypeFloat;
      } else if (to == kTypeFloat && from == kTypeUInt) {
        basic = kTypeFloat;
        // The conversion is made in every version; below 130 it also gives a warning with the type
        // names, such as uvec2 to vec2.
        if (parseState->version < 130)
          parseState->ReportAt(283, SizedName(kUIntNames, size), SizedName(kFloatNames, size), line);
      } else if (to == kTypeUInt && from == kTypeInt) {
        basic = kTypeUInt;
        // Three outcomes for int to uint: at 330 without the extension warning 283, at 330 with it
        // the extension check, and from 400 on nothing. The node is converted in all three.
        if (parseState->version < 400) {
          if ((parseState->enabledExtensions & ExtensionBit(kExtGpuShader5)) == 0)
            parseState->ReportAt(283, SizedName(kIntNames, size), SizedName(kUIntNames, size), line);
          else
            parseState->CheckExtension(line, "implicit conversion from int to uint", ExtensionBit(kExtGpuShader5));
        }
      } else if (to == kTypeDouble && (from == kTypeInt || from == kTypeUInt)) {
        basic = kTypeDouble;
        if (parseState->version < 400)
          parseState->ReportAt(283, SizedName(from == kTypeInt ? kIntNames : kUIntNames, size),
                               SizedName(kDoubleNames, size), line);
      } else {
        // Equal basic types in unequal types, for example of different sizes, return the node
        // unchanged; the shape is left for the caller to judge. Every other pair is refused, such
        // as float to int or bool to float.
        return to == from ? node : nullptr;
      }
      break;
    }
  }

  // Constants must leave here, or they would get a conversion node and later folding would no
  // longer see a constant.
  if (node->AsConstantUnion() != nullptr) return FoldConversion(basic, node);
  if (TIntermSymbol* symbol = node->AsSymbol(); symbol != nullptr && symbol->GetConstArray() != nullptr) {
    TConstValue* values = ConvertConstArray(basic, symbol->GetConstArray(), source, line);
    if (values == nullptr) return nullptr;
    // Works on a copy, so the declared type of the symbol stays as it was and only the new
    // constant gets the new basic type.
    TType type(source);
    type.SetBasic(static_cast<TBasicType>(basic), type.GetNominalSize(), type.GetMatrixCols(), type.IsMatrix());
    return NewConstantNode(values, type, line);
  }
  const int conv = ConversionOp(basic, from);
  // No operator exists for the pair, so this ends with a message, unlike the silent refusals
  // above.
  if (conv == 0) {
    parseState->ReportAt(284, line);
    return nullptr;
  }
  // Passes false for the array sizes: the new type keeps the array flag of the operand but not its
  // dimensions.
  auto* unary = PoolMake<TIntermUnary>(conv, ShapedLike(basic, node, false), line);
  unary->SetOperand(node);
  return unary;
}

// Turns an argument list into a call of `op`. EOpNull marks a list that is still open: such an
// aggregate is changed in place, while one with an operator is a finished expression and becomes
// the single argument of a new aggregate. In sin(max(a, b)) the max node is wrapped and not
// overwritten.
TIntermTyped* TTreeBuilder::MakeOperatorAggregate(TIntermNode* node, int op, int32_t line) {
  TIntermAggregate* aggregate = node == nullptr ? nullptr : node->AsAggregate();
  if (aggregate == nullptr || aggregate->GetOp() != EOpNull) {
    aggregate = PoolMake<TIntermAggregate>(EOpNull, 0);
    if (node != nullptr) {
      aggregate->GetSequence().push_back(node);
      // Only a wrapped node lends its line; an open list keeps its own when `line` is 0.
      if (line == 0) line = node->GetLine();
    }
  }
  aggregate->SetOp(op);
  if (line != 0) aggregate->SetLine(line);
  TIntermAggregate::Sequence& seq = aggregate->GetSequence();
  // An empty list would pass the loop below without a check and reach the folding, so it leaves
  // here.
  if (seq.empty()) return aggregate;
  for (TIntermNode* child : seq) {
    TIntermTyped* typed = child == nullptr ? nullptr : child->AsTyped();
    // One argument without known values is enough to keep the call as a node.
    if (typed == nullptr || typed->GetConstArray() == nullptr) return aggregate;
  }
  // A null from the folding is no error; the call simply stays in the tree.
  if (TIntermConstantUnion* folded = FoldBuiltInCall(op, seq)) return folded;
  return aggregate;
}

// Grows a list by one element. For a, b, c the first call makes {a, b}, and the second finds that
// open list on the left and adds c to the same node. A left side with an operator becomes the
// first element of a new list instead. Either side may be null, and only two nulls give null.
TIntermAggregate* TTreeBuilder::AppendToAggregate(TIntermNode* left, TIntermNode* right, int32_t line) {
  if (left == nullptr && right == nullptr) return nullptr;
  TIntermAggregate* aggregate = left == nullptr ? nullptr : left->AsAggregate();
  if (aggregate == nullptr || aggregate->GetOp() != EOpNull) {
    aggregate = PoolMake<TIntermAggregate>(EOpNull, 0);
    if (left != nullptr) aggregate->GetSequence().push_back(left);
  }
  if (right != nullptr) aggregate->GetSequence().push_back(right);
  if (line != 0) aggregate->SetLine(line);
  return aggregate;
}

// Always adds a new level, even around an open list, where AppendToAggregate would extend the list
// itself.
TIntermAggregate* TTreeBuilder::NewAggregate(TIntermNode* node, int32_t line) {
  if (node == nullptr) return nullptr;
  auto* aggregate = PoolMake<TIntermAggregate>(EOpNull, line != 0 ? line : node->GetLine());
  aggregate->GetSequence().push_back(node);
  return aggregate;
}

TIntermTyped* TTreeBuilder::NewCommaNode(TIntermTyped* left, TIntermTyped* right, int32_t line) {
  // Returns whatever the right side is, so a missing right side gives null and a missing left side
  // is ignored.
  if (left == nullptr || right == nullptr) return right;
  // A constant left side has no effect that could be lost, so the right node can stand for the
  // whole expression.
  if (left->GetQualifier() == kQualConst && right->GetQualifier() == kQualConst) return right;
  TIntermAggregate* aggregate = AppendToAggregate(left, right, line);
  // Setting the operator closes the list. In (a, b), c the inner comma is therefore nested as the
  // first child and not extended.
  aggregate->SetOp(EOpComma);
  aggregate->SetType(*right->GetTypePointer());
  // Has to follow SetType, which brings in the qualifier of the right side. The result must not
  // count as constant while the left side still has to run.
  aggregate->GetTypePointer()->SetQualifier(kQualTemporary);
  return aggregate;
}

// Each offset becomes a constant int child, so .zx gives the children 2 and 0. The operator is
// EOpSequence from the start, which keeps AppendToAggregate from adding to it.
TIntermAggregate* TTreeBuilder::NewSwizzleAggregate(const TVectorFields& fields, int32_t line) {
  auto* aggregate = PoolMake<TIntermAggregate>(EOpSequence, line);
  // The count is held to 0 to 4, so the loop stays within four components.
  const int count = fields.num < 0 ? 0 : fields.num > 4 ? 4 : fields.num;
  for (int i = 0; i < count; ++i) {
    TConstValue* value = NewConstArray(1);
    value->SetInt(fields.offsets[i]);
    aggregate->GetSequence().push_back(NewConstantNode(value, TType(kTypeInt, kQualConst), line));
  }
  return aggregate;
}

// The version check only reports; the node is built in any case. Of the result type only the
// qualifier is set here, and only when base and index are both constant.
TIntermBinary* TTreeBuilder::NewIndexNode(int op, TIntermTyped* base, TIntermTyped* index, int32_t line) {
  if (op == EOpIndexIndirect && base != nullptr && base->GetBasicType() == kTypeInterfaceBlock &&
      base->GetQualifier() == kQualUniformBlock)
    parseState->CheckVersionOrExtension(line, "indexing into an array of uniform blocks with non-constant indices",
                                        400, ExtensionBit(kExtGpuShader5));
  // The index lends its line when the caller passes 0, but it may be null and is tested first.
  auto* node = PoolMake<TIntermBinary>(op, line != 0 || index == nullptr ? line : index->GetLine());
  node->SetLeft(base);
  node->SetRight(index);
  if (base != nullptr && index != nullptr && IsConstLike(base->GetQualifier()) &&
      IsConstLike(index->GetQualifier()))
    node->GetTypePointer()->SetQualifier(kQualConst);
  return node;
}

// Checks the operand, sends scalar constructors to ConvertNode, then tries to fold and builds a
// node only if that gives nothing. A null operand is reported as 281, while the operand types
// refused in the switch return null without a message.
TIntermTyped* TTreeBuilder::NewUnaryNode(int op, TIntermNode* operandNode, int32_t line, TSymbolStack*) {
  TIntermTyped* operand = operandNode == nullptr ? nullptr : operandNode->AsTyped();
  if (operand == nullptr) {
    parseState->ReportAt(281, line);
    return nullptr;
  }
  const TType& type = *operand->GetTypePointer();
  switch (op) {
    case EOpNegative: case EOpPostIncrement: case EOpPostDecrement: case EOpPreIncrement: case EOpPreDecrement:
      if (type.GetBasicType() == kTypeStruct || type.IsArray()) return nullptr;
      break;
    case EOpLogicalNot: {
      const int b = type.GetBasicType();
      // Logical not takes a scalar bool, int or uint; vectors, matrices and arrays are refused.
      if ((b != kTypeBool && b != kTypeInt && b != kTypeUInt) || type.IsMatrix() || type.IsArray() ||
          type.IsVector())
        return nullptr;
      break;
    }
    default:
      break;
  }
  const int q = IsConstLike(type.GetQualifier()) ? kQualConst : kQualTemporary;
  // The range test and the array index rely on the five scalar constructors being consecutive in
  // the order of `kBasics`. EOpConstructFloat has index 3, which gives kTypeFloat.
  if (op >= EOpConstructInt && op <= EOpConstructDouble) {
    constexpr int kBasics[] = {kTypeInt, kTypeUInt, kTypeBool, kTypeFloat, kTypeDouble};
    // The target takes the shape of the operand, so only the basic type changes and every
    // component is converted.
    const TType target(static_cast<TBasicType>(kBasics[op - EOpConstructInt]), q, type.GetNominalSize(),
                       type.GetMatrixCols(), type.IsMatrix(), type.IsArray());
    return ConvertNode(op, target, operand);
  }
  // Operators that cannot be folded return null here, so a constant under EOpPreIncrement still
  // becomes an ordinary node.
  if (TIntermConstantUnion* folded = FoldConstants(op, operand, nullptr, *sink)) return folded;
  auto* node = PoolMake<TIntermUnary>(op, line != 0 ? line : operand->GetLine());
  node->SetOperand(operand);
  // Promotion has the last word on whether the operator fits the operand; if it refuses, the new
  // node is dropped.
  return PromoteUnary(*node, *sink) ? node : nullptr;
}

// A bool condition passes unchanged. Every numeric type gets EOpConvFloatToBool, int and uint
// included, and the wrapper keeps the operand's basic type, so a reader of the tree must look at
// the operator and not the type. Other types get a wrapper with EOpNull.
TIntermTyped* TTreeBuilder::WrapCondition(TIntermTyped* condition, int32_t line) {
  const int basic = condition->GetBasicType();
  if (basic == kTypeBool) return condition;
  const bool numeric = basic >= kTypeDouble && basic <= kTypeInt;
  auto* wrap = PoolMake<TIntermUnary>(numeric ? EOpConvFloatToBool : EOpNull,
                                      TType(static_cast<TBasicType>(basic), kQualTemporary), line);
  wrap->SetOperand(condition);
  return wrap;
}

TIntermTyped* TTreeBuilder::NewSelectionNode(TIntermTyped* c, TIntermTyped* t, TIntermTyped* f, int32_t line) {
  if (c == nullptr || t == nullptr || f == nullptr) return nullptr;
  // Two void operands (calls for their effect) select which one runs.
  if (t->GetBasicType() == kTypeVoid && f->GetBasicType() == kTypeVoid)
    return PoolMake<TIntermSelection>(WrapCondition(c, line), t, f, *t->GetTypePointer(), line);
  // Tries to bring the false side to the type of the true side first, and the other way round only
  // if that is refused. With an int on the true side and a float on the false side, float to int
  // fails and the int is converted to float. EOpSequence does not protect doubles, so a double
  // false side is narrowed to a float true side.
  TIntermTyped* falseExpr = ConvertNode(EOpSequence, *t->GetTypePointer(), f);
  TIntermTyped* trueExpr = t;
  if (falseExpr == nullptr) {
    trueExpr = ConvertNode(EOpSequence, *f->GetTypePointer(), t);
    falseExpr = f;
    if (trueExpr == nullptr) return nullptr;
  }
  // Folding needs all three values; a constant condition with a variable branch still builds a
  // selection.
  if (c->AsConstantUnion() != nullptr && trueExpr->GetConstArray() != nullptr &&
      falseExpr->GetConstArray() != nullptr) {
    // Chosen after the conversions, so the constant has the common type whichever side wins.
    TIntermTyped* chosen = ConstantIsFalse(c->GetConstArray()[0]) ? falseExpr : trueExpr;
    return NewConstantNode(chosen->GetConstArray(), *chosen->GetTypePointer(), line);
  }
  TIntermTyped* condition = WrapCondition(c, line);
  return PoolMake<TIntermSelection>(condition, trueExpr, falseExpr, *trueExpr->GetTypePointer(), line);
}

TIntermNode* TTreeBuilder::NewIfNode(TIntermTyped* condition, TIntermNode* thenNode, TIntermNode* elseNode,
                                     int32_t line) {
  if (condition == nullptr) return nullptr;
  // The chosen branch replaces the whole statement and the other one is never linked. For `if
  // (false) s;` the else is null, so null is returned and the statement disappears.
  if (condition->AsConstantUnion() != nullptr && condition->GetConstArray() != nullptr)
    return ConstantIsFalse(condition->GetConstArray()[0]) ? elseNode : thenNode;
  return PoolMake<TIntermSelection>(WrapCondition(condition, line), thenNode, elseNode, line);
}

TIntermLoop* TTreeBuilder::NewLoopNode(TIntermNode* body, TIntermTyped* test, TIntermTyped* terminal,
                                       bool testFirst, int32_t line) {
  return PoolMake<TIntermLoop>(body, test, terminal, testFirst, line);
}

TIntermBranch* TTreeBuilder::NewBranchNode(int op, TIntermTyped* expression, int32_t line) {
  return PoolMake<TIntermBranch>(op, expression, line);
}

// The dump goes through the sink first. `output` then receives the complete debug log on stream 0,
// so earlier debug messages come along with the tree.
void TTreeBuilder::DumpTree(TIntermNode* root, TDebugDumpOutput* output) {
  if (root == nullptr) return;
  // The namespace is written out because a plain DumpTree would find this method and not the free
  // function.
  orv::glsl::DumpTree(root, *sink);
  if (output == nullptr) return;
  output->Write(0, sink->DebugLog());
  output->FlushAll();
}

bool TTreeBuilder::MakeRootSequence(TIntermNode* root) {
  TIntermAggregate* aggregate = root == nullptr ? nullptr : root->AsAggregate();
  // Closes the open top-level list. A root that already has an operator keeps it, and a null root
  // is accepted, so the result is true in every case.
  if (aggregate != nullptr && aggregate->GetOp() == EOpNull) aggregate->SetOp(EOpSequence);
  return true;
}

// This and the methods below pass on to the free functions of the same name and add the builder's
// sink, so their messages end up in the same log. The qualified calls are needed, since the
// unqualified name would find the method itself.
TIntermConstantUnion* TTreeBuilder::FoldConversion(int basic, TIntermTyped* node) {
  return orv::glsl::FoldConversion(basic, node, *sink);
}

TConstValue* TTreeBuilder::ConvertConstArray(int basic, const TConstValue* array, const TType& type, int32_t line) {
  return orv::glsl::ConvertConstArray(basic, array, type, line, *sink);
}

TIntermConstantUnion* TTreeBuilder::FoldBuiltInCall(int op, const TIntermAggregate::Sequence& args) {
  return orv::glsl::FoldBuiltInCall(op, args, *sink);
}

// The values go to `target`, which the caller provides, and only success or failure is returned.
bool TTreeBuilder::ParseConstTree(int32_t, TIntermNode* root, TConstValue* target, int op, const TType& type,
                                  bool singleArgument) {
  return orv::glsl::ParseConstTree(root, target, op, type, singleArgument, *sink);
}

}  // namespace orv::glsl
