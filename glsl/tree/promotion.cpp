/*
 * Decides whether an operator exists for the types of its operands and gives the node its result
 * type. PromoteBinary gathers the facts about both operands in one BinaryContext, settles arrays
 * first, then pairs of nominal size 1, and only then vectors and matrices, where a helper per
 * operator family checks the shapes and fills in the result. Multiplications may come out with a
 * more exact operator. PromoteUnary instead looks up an operand class in a table built at compile
 * time. A refused node keeps its operator and type, since both are written only after the checks
 * have passed.
 */
#include "glsl/tree/promotion.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

namespace orv::glsl {
namespace {

// IsVec, IsScal and IsMatrix split the types into three shapes without overlap, which the final
// else branches of the multiply helpers rely on. Basic types play no part here.
bool IsVec(const TType& t) { return t.GetNominalSize() >= 2 && !t.IsMatrix(); }
bool IsScal(const TType& t) { return !IsVec(t) && !t.IsMatrix(); }
bool IsConstLike(int q) { return q == kQualConst || q == kQualConstIn; }
bool IsIntegral(int b) { return b == kTypeInt || b == kTypeUInt; }

// Compound assignments whose operand rules are those of the bitwise ops.
bool IsIntAssign(int op) { return op >= EOpModAssign && op <= EOpRightShiftAssign; }

// Operators whose result must keep the target's type.
bool IsCheckedAssign(int op) {
  return op == EOpAssign || op == EOpAddAssign || op == EOpSubAssign || op == EOpMulAssign ||
         op == EOpDivAssign || IsIntAssign(op);
}

TType BoolScalar(int q) { return TType(kTypeBool, q); }

struct BinaryContext {
  const TType& l;
  const TType& r;
  // The larger nominal size of the two operands: 3 for a vec3 and a float, so a scalar takes the
  // size of its partner. c does the same for matrix columns.
  int s;
  int c;
  // Constant only when both operands are, so a constant plus a uniform gives a temporary.
  int q;
  bool dbl;
  TType result;

  // Applies the double marker.
  void D() {
    // Only the basic type changes; the shape is read back from result, so this has to come after
    // Set.
    if (dbl) result.SetBasic(kTypeDouble, result.GetNominalSize(), result.GetMatrixCols(), result.IsMatrix());
  }
  void Set(TBasicType basic, int size, int cols, bool matrix) {
    result = TType(basic, q, size, cols, matrix);
  }
};

bool AddLike(BinaryContext& x) {
  if ((x.l.IsMatrix() && IsVec(x.r)) || (IsVec(x.l) && x.r.IsMatrix())) return false;
  if (x.l.GetBasicType() != x.r.GetBasicType()) return false;
  const int ls = x.l.GetNominalSize(), rs = x.r.GetNominalSize();
  // Both sizes must be the common one or 1. A vec3 and a float give s = 3 and pass as 3 and 1; a
  // vec3 and a vec2 fail, as 2 is neither.
  if ((ls != x.s && ls != 1) || (rs != x.s && rs != 1)) return false;
  x.Set(x.l.Basic(), x.s, x.c, x.l.IsMatrix() || x.r.IsMatrix());
  x.D();
  return true;
}

// Shifts: any two integer operands; the result has the left one's type.
bool ShiftLike(BinaryContext& x) {
  if (!IsIntegral(x.l.GetBasicType()) || !IsIntegral(x.r.GetBasicType())) return false;
  if (x.l.IsMatrix() || x.r.IsMatrix()) return false;
  // The right side is one count for all components or one count for each: ivec3 by int and ivec3
  // by ivec3 pass, int by ivec3 does not.
  if (x.r.GetNominalSize() != 1 && x.r.GetNominalSize() != x.l.GetNominalSize()) return false;
  x.Set(x.l.Basic(), x.l.GetNominalSize(), x.c, false);
  return true;
}

bool BitLike(BinaryContext& x) {
  if (x.l.GetBasicType() != x.r.GetBasicType() || !IsIntegral(x.l.GetBasicType())) return false;
  if (x.l.IsMatrix() || x.r.IsMatrix()) return false;
  // A scalar is spread over the other operand: int with ivec3 gives s = 3 and so an ivec3.
  x.Set(x.l.Basic(), x.s, x.c, false);
  return true;
}

// Multiplication with a vector or matrix operand; may rewrite the operator.
bool MulShapes(BinaryContext& x, int& op) {
  const TType& l = x.l;
  const TType& r = x.r;
  if (IsVec(l) && r.IsMatrix()) {
    // The vector acts as a row, so its size must meet the matrix rows, and the result has one
    // component per column: a vec3 times a matrix of 3 rows and 2 columns is a vec2.
    if (l.GetNominalSize() != r.GetRows()) return false;
    op = EOpVectorTimesMatrix;
    x.Set(l.Basic(), r.GetMatrixCols(), 1, false);
  } else if (IsScal(l) && r.IsMatrix()) {
    // One operator serves both operand orders. The operands are not swapped, so a reader of the
    // node may find the scalar on the left.
    op = EOpMatrixTimesScalar;
    x.Set(l.Basic(), x.s, x.c, true);
  } else if (l.IsMatrix() && IsVec(r)) {
    // Here the vector is a column: a matrix of 3 rows and 2 columns takes a vec2 and gives a vec3.
    if (l.GetMatrixCols() != r.GetNominalSize()) return false;
    op = EOpMatrixTimesVector;
    x.Set(l.Basic(), l.GetRows(), 1, false);
  } else if (l.IsMatrix() && IsScal(r)) {
    op = EOpMatrixTimesScalar;
    // The result already is the left matrix type, put there by PromoteBinary.
    return true;
  } else if (l.IsMatrix() && r.IsMatrix()) {
    if (l.GetMatrixCols() != r.GetRows()) return false;
    op = EOpMatrixTimesMatrix;
    x.Set(l.Basic(), l.GetRows(), r.GetMatrixCols(), true);
  } else if (IsVec(l) && IsVec(r)) {
    return l.GetNominalSize() == r.GetNominalSize();
  } else {
    // One side is a vector and the other a scalar, in either order; two scalars were settled
    // earlier in PromoteBinary.
    op = EOpVectorTimesScalar;
    x.Set(l.Basic(), x.s, 1, false);
  }
  // Set took the left basic type, so a float times a double matrix would stay float without this
  // step.
  x.D();
  return true;
}

// The product goes back into the left operand, so only shapes that leave it unchanged pass, and a
// matrix on the right must be square. Branches that set no result rely on the left type
// PromoteBinary has already filled in.
bool MulAssignShapes(BinaryContext& x, int& op) {
  const TType& l = x.l;
  const TType& r = x.r;
  if (IsVec(l) && r.IsMatrix()) {
    if (l.GetNominalSize() != r.GetRows() || r.GetRows() != r.GetMatrixCols()) return false;
    op = EOpVectorTimesMatrixAssign;
  } else if (IsScal(l)) {
    return false;
  } else if (l.IsMatrix() && IsVec(r)) {
    return false;
  } else if (l.IsMatrix() && IsScal(r)) {
    op = EOpMatrixTimesScalarAssign;
  } else if (l.IsMatrix() && r.IsMatrix()) {
    if (l.GetMatrixCols() != r.GetRows() || r.GetRows() != r.GetMatrixCols()) return false;
    op = EOpMatrixTimesMatrixAssign;
  } else if (IsVec(l) && IsVec(r)) {
    return l.GetNominalSize() == r.GetNominalSize();
  } else {
    op = EOpVectorTimesScalarAssign;
    x.Set(l.Basic(), x.s, 1, false);
    x.D();
  }
  return true;
}

bool IsComparison(int op) {
  return op == EOpEqual || op == EOpNotEqual || op == EOpLessThan || op == EOpGreaterThan ||
         op == EOpLessThanEqual || op == EOpGreaterThanEqual;
}

// Asked only about operands of nominal size 1; larger ones meet the same demand in ShiftLike and
// BitLike.
bool IsScalarIntOnly(int op) {
  return op == EOpRightShift || op == EOpLeftShift || op == EOpAnd || op == EOpInclusiveOr ||
         op == EOpExclusiveOr || op == EOpMod || IsIntAssign(op);
}

// Operand classes of unary promotion.
enum UnaryClass : uint8_t {
  // Must stay 0: the table starts out zeroed, so an operator that MakeUnaryClasses does not name
  // lands in this class.
  kUDefault = 0,    // int, unsigned int or float
  kUAnything,       // type not touched
  kUNotBool,
  kUBoolIntUInt,
  kUIntUInt,
  kUIntFloatDouble,
  kUFloatDouble,
  kUDouble,
  kUInt,
  kUFloat,
  kUImageBuffer,
  kUAtomic,
  kUSizeBuffer,
  kUSizeRenderbuffer,
  kUSize2DMS,
  kUSize2DMSArray,
  kUTextureSize,
};

// The range loops depend on the order of the operator codes: a code inserted between EOpRadians
// and EOpRcp gets that family's class without being named. Where two groups overlap, the later
// assignment wins.
constexpr std::array<uint8_t, kOperatorCount> MakeUnaryClasses() {
  std::array<uint8_t, kOperatorCount> t{};
  for (int op : {EOpVectorLogicalNot, EOpAny, EOpAll, EOpInput_dcl, EOpOutput_dcl}) t[op] = kUAnything;
  for (int op : {EOpNegative, EOpPostIncrement, EOpPostDecrement, EOpPreIncrement, EOpPreDecrement})
    t[op] = kUNotBool;
  t[EOpLogicalNot] = kUBoolIntUInt;
  t[EOpBitwiseNot] = kUIntUInt;
  for (int op = EOpRadians; op <= EOpRcp; ++op) t[op] = kUIntFloatDouble;
  for (int op = EOpExp; op <= EOpFract; ++op) t[op] = kUIntFloatDouble;
  for (int op = EOpDPdx; op <= EOpFwidthFine; ++op) t[op] = kUIntFloatDouble;
  for (int op = EOpNoise1; op <= EOpNoise4; ++op) t[op] = kUIntFloatDouble;
  for (int op : {EOpTruncate, EOpRound, EOpIsNan, EOpIsInf, EOpLength, EOpNormalize}) t[op] = kUIntFloatDouble;
  for (int op : {EOpTranspose, EOpDeterminant, EOpInverse}) t[op] = kUFloatDouble;
  t[EOpPackDouble2x32] = kUIntUInt;
  t[EOpUnpackDouble2x32] = kUDouble;
  for (int op : {EOpEmitVertex, EOpEndPrimitive, EOpF16ToF32, EOpGlobalread, EOpFirstbitHi, EOpFirstbitShi})
    t[op] = kUInt;
  for (int op : {EOpCountbits, EOpFirstbitLo, EOpBfrev, EOpBitAlignInt, EOpByteAlignInt, EOpLerpUint, EOpSad,
                 EOpSadHi, EOpSad4, EOpUByte0Flt, EOpUByte1Flt, EOpUByte2Flt, EOpUByte3Flt, EOpIntBitsToFloat,
                 EOpUnpackUnorm2x16, EOpUnpackUnorm4x8, EOpUnpackSnorm4x8, EOpFindMSB, EOpUnpackHalf2x16,
                 EOpUnpackSnorm2x16})
    t[op] = kUIntUInt;
  t[EOpFloatToUint4] = kUFloat;
  t[EOpBufferSize] = kUImageBuffer;
  for (int op : {EOpAtomicCounterIncrement, EOpAtomicCounterDecrement, EOpAtomicCounter}) t[op] = kUAtomic;
  t[EOpTextureSizeBuffer] = kUSizeBuffer;
  t[EOpTextureSizeRenderbuffer] = kUSizeRenderbuffer;
  t[EOpTextureSize2DMS] = kUSize2DMS;
  t[EOpTextureSize2DMSArray] = kUSize2DMSArray;
  t[EOpTextureSize] = kUTextureSize;
  return t;
}
constexpr auto kUnaryClasses = MakeUnaryClasses();

// Sampler and image codes are not laid out in regular families, so the
// opaque-type rows match by type name.
bool NameIn(int b, std::initializer_list<std::string_view> names) {
  const std::string_view n = GetBasicTypeName(b);
  return std::find(names.begin(), names.end(), n) != names.end();
}

bool UnaryOperandOk(uint8_t cls, int b) {
  switch (cls) {
    case kUAnything: return true;
    case kUNotBool: return b != kTypeBool;
    case kUBoolIntUInt: return b == kTypeBool || IsIntegral(b);
    case kUIntUInt: return IsIntegral(b);
    // Unsigned operands are refused in this class, although the default class takes them.
    case kUIntFloatDouble: return b == kTypeInt || b == kTypeFloat || b == kTypeDouble;
    case kUFloatDouble: return b == kTypeFloat || b == kTypeDouble;
    case kUDouble: return b == kTypeDouble;
    case kUInt: return b == kTypeInt;
    case kUFloat: return b == kTypeFloat;
    case kUImageBuffer: return NameIn(b, {"imageBuffer", "iimageBuffer", "uimageBuffer"});
    case kUAtomic: return b == kTypeAtomicUint;
    case kUSizeBuffer: return NameIn(b, {"samplerBuffer", "isamplerBuffer", "usamplerBuffer"});
    case kUSizeRenderbuffer: return NameIn(b, {"samplerRenderbuffer", "isamplerRenderbuffer", "usamplerRenderbuffer"});
    case kUSize2DMS: return NameIn(b, {"sampler2DMS", "isampler2DMS", "usampler2DMS"});
    case kUSize2DMSArray: return NameIn(b, {"sampler2DMSArray", "isampler2DMSArray", "usampler2DMSArray"});
    case kUTextureSize:
      return NameIn(b, {"sampler2DRect", "isampler2DRect", "usampler2DRect", "sampler2DRectShadow", "sampler2DMS",
                        "isampler2DMS", "usampler2DMS", "sampler2DMSArray", "isampler2DMSArray",
                        "usampler2DMSArray", "samplerBuffer", "isamplerBuffer", "usamplerBuffer"});
    default: return b == kTypeInt || b == kTypeUInt || b == kTypeFloat;
  }
}

}  // namespace

bool PromoteBinary(TIntermBinary& node, TMessageSink&) {
  if (node.GetLeft() == nullptr || node.GetRight() == nullptr) return false;
  const TType& l = *node.GetLeft()->GetTypePointer();
  const TType& r = *node.GetRight()->GetTypePointer();
  int op = node.GetOp();
  BinaryContext x{l,
                  r,
                  std::max(l.GetNominalSize(), r.GetNominalSize()),
                  std::max(l.GetMatrixCols(), r.GetMatrixCols()),
                  IsConstLike(l.GetQualifier()) && IsConstLike(r.GetQualifier()) ? kQualConst : kQualTemporary,
                  l.GetBasicType() == kTypeDouble || r.GetBasicType() == kTypeDouble,
                  TType()};
  // Once this passes, an array on one side means an equal array on the other, so testing l alone
  // is enough below.
  if ((l.IsArray() || r.IsArray()) && !l.Equals(r)) return false;
  x.Set(l.Basic(), l.GetNominalSize(), l.GetMatrixCols(), l.IsMatrix());

  if (l.IsArray()) {
    if (op == EOpEqual || op == EOpNotEqual) {
      node.SetType(BoolScalar(x.q));
      return true;
    }
    if (op != EOpAssign) return false;
    // Set built the result without any array data, so dimensions, sizes and the next type are
    // carried over one by one.
    x.result.SetArrayDims(l.ArrayDims());
    // Between one and three sizes are copied: a count of 2 copies d = 0 and 1, and a count of 0
    // still copies the first.
    const int dims = l.ArrayDims() >= 3 ? 3 : l.ArrayDims() == 2 ? 2 : 1;
    for (int d = 0; d < dims; ++d) {
      x.result.SetIsArray(true);
      x.result.SetArraySize(d, l.ArraySize(d));
    }
    x.result.SetNextType(l.NextType());
    node.SetType(x.result);
    return true;
  }

  if (x.s == 1) {
    if (IsComparison(op)) {
      node.SetType(BoolScalar(x.q));
      return true;
    }
    if (op == EOpLogicalOr || op == EOpLogicalAnd) {
      if (l.GetBasicType() != kTypeBool || r.GetBasicType() != kTypeBool) return false;
      node.SetType(BoolScalar(x.q));
      return true;
    }
    // Testing the left side is enough: ShiftLike looks at both operands, and the other operators
    // need equal basic types further down.
    if (IsScalarIntOnly(op) && !IsIntegral(l.GetBasicType())) return false;
    // Shifts leave before the test for equal basic types, which would refuse an int shifted by an
    // unsigned int.
    if (op == EOpLeftShift || op == EOpRightShift) {
      if (!ShiftLike(x)) return false;
      node.SetType(x.result);
      return true;
    }
    const int lb = l.GetBasicType(), rb = r.GetBasicType();
    const bool mixedFloat = (lb == kTypeDouble && rb == kTypeFloat) || (lb == kTypeFloat && rb == kTypeDouble);
    if (!mixedFloat && (lb != rb || l.IsMatrix() != r.IsMatrix())) return false;
    node.SetType(x.result);
    return true;
  }

  bool ok = false;
  if (op == EOpAssign) {
    // The sizes are compared first because AddLike alone would let a float be assigned to a vec3:
    // it spreads the scalar, and the vec3 result then equals the target.
    ok = l.GetNominalSize() == r.GetNominalSize() && AddLike(x);
  } else if (op == EOpAdd || op == EOpSub || op == EOpDiv || op == EOpAddAssign || op == EOpSubAssign ||
             op == EOpDivAssign) {
    ok = AddLike(x);
  } else if (IsComparison(op)) {
    ok = AddLike(x);
    // AddLike serves only as the operand check; comparing two vectors gives a single bool, not one
    // per component.
    x.result = BoolScalar(x.q);
  } else if (op == EOpRightShift || op == EOpLeftShift) {
    ok = !(IsScal(l) && !IsScal(r)) && ShiftLike(x);
  } else if (IsIntAssign(op)) {
    ok = !(IsScal(l) && !IsScal(r)) && BitLike(x);
  } else if (op == EOpAnd || op == EOpInclusiveOr || op == EOpExclusiveOr || op == EOpMod) {
    ok = BitLike(x);
  } else if (op == EOpMul) {
    ok = MulShapes(x, op);
  } else if (op == EOpMulAssign) {
    ok = MulAssignShapes(x, op);
  }
  if (!ok) return false;
  // AddLike may widen the target: float += vec3 yields size 3, which differs from the scalar on
  // the left and is refused here.
  if (IsCheckedAssign(op) && !x.result.Equals(l)) return false;
  node.SetOp(op);
  node.SetType(x.result);
  return true;
}

bool PromoteUnary(TIntermUnary& node, TMessageSink&) {
  TIntermTyped* operand = node.GetOperand();
  const int op = node.GetOp();
  // The range test guards the table index below.
  if (operand == nullptr || op < 0 || op >= kOperatorCount) return false;
  const uint8_t cls = kUnaryClasses[static_cast<size_t>(op)];
  // The node keeps the type it already has, and the operand is not examined.
  if (cls == kUAnything) return true;
  if (!UnaryOperandOk(cls, operand->GetBasicType())) return false;
  node.SetType(*operand->GetTypePointer());
  return true;
}

}  // namespace orv::glsl
