/*
 * Evaluates operators and one-argument built-ins whose operands are already constant, and returns
 * the result as a new pool-made constant node; operand arrays are only read. FoldConstants goes to
 * FoldBinary when there is a right operand and to FoldUnary when there is none. FoldBinary sorts
 * the operator through a constexpr table of kinds, while FoldUnary tries its own switch, then
 * packing, then the bit table, then the math table. Type conversion and equality of constant
 * arrays are separate entry points, and FoldBinary reuses the latter for structs. A null result
 * means nothing was folded, and only some of those cases also report to the sink.
 */
#include "glsl/tree/fold_operators.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "glsl/tree/diagnostics.h"

namespace orv::glsl {
namespace {

// Reports only; the caller still has to return null itself, which is why many call sites use the
// comma form that reports and yields nullptr in one return.
void Internal(TMessageSink& sink, int id, int32_t line) {
  InfoSinkMessage(sink, kMsgInternalError, FormatDiagnostic(id), line);
}
// A warning, not an error: each caller goes on to store some value for the component or matrix, so
// a node is still produced.
void DivideByZero(TMessageSink& sink, int32_t line) {
  InfoSinkMessage(sink, kMsgWarning, FormatDiagnostic(288), line);
}

TIntermConstantUnion* MakeNode(TConstValue* values, const TType& type, int32_t line) {
  return PoolMake<TIntermConstantUnion>(values, type, line);
}

// Keeps the nominal size, column count and matrix flag while changing the component type, so a
// bool3 result can be made from a float3 operand's type.
TType WithBasic(const TType& type, int basic) {
  TType t(type);
  t.SetBasic(static_cast<TBasicType>(basic), t.GetNominalSize(), t.GetMatrixCols(), t.IsMatrix());
  return t;
}

// A scalar or vector type for results whose shape the operator fixes.
TType Shaped(int basic, int qualifier, int size) { return TType(static_cast<TBasicType>(basic), qualifier, size); }

// Float value of a record by its own tag (ints converted).
double RecordAsDouble(const TConstValue& v) {
  // Dispatches on the record's tag, not on the node's type, so mixed or integer records can be
  // summed by length and normalize. A tag without its own case is read as a float.
  switch (v.Tag()) {
    case TConstValue::kDouble: return v.GetDouble();
    case TConstValue::kInt: return v.GetInt();
    case TConstValue::kUInt: return v.GetUInt();
    case TConstValue::kBool: return v.GetBool() ? 1.0 : 0.0;
    default: return v.GetFloat();
  }
}

// ---------------------------------------------------------------- binary

enum BinaryKind : uint8_t { kBNone, kBArith, kBDiv, kBMod, kBBit, kBLogical, kBXor, kBRelational, kBEquality,
                            kBMatVec, kBVecMat, kBMatMat };

// Builds the operator-to-kind table at compile time. Entries start at zero, which is kBNone, so an
// operator not listed here is rejected by FoldBinary with an internal error.
constexpr std::array<uint8_t, kOperatorCount> MakeBinaryKinds() {
  std::array<uint8_t, kOperatorCount> t{};
  for (int op : {EOpAdd, EOpSub, EOpMul, EOpVectorTimesScalar, EOpMatrixTimesScalar}) t[op] = kBArith;
  t[EOpDiv] = kBDiv;
  t[EOpMod] = kBMod;
  for (int op : {EOpRightShift, EOpLeftShift, EOpAnd, EOpInclusiveOr, EOpExclusiveOr}) t[op] = kBBit;
  for (int op : {EOpLogicalAnd, EOpLogicalOr}) t[op] = kBLogical;
  t[EOpLogicalXor] = kBXor;
  for (int op : {EOpLessThan, EOpGreaterThan, EOpLessThanEqual, EOpGreaterThanEqual}) t[op] = kBRelational;
  for (int op : {EOpEqual, EOpNotEqual}) t[op] = kBEquality;
  t[EOpMatrixTimesVector] = kBMatVec;
  t[EOpVectorTimesMatrix] = kBVecMat;
  t[EOpMatrixTimesMatrix] = kBMatMat;
  return t;
}
constexpr auto kBinaryKinds = MakeBinaryKinds();

// Componentwise record operations of the binary operators.
using RecordOp = TConstValue (TConstValue::*)(const TConstValue&) const;
struct RecordRow {
  int op;
  RecordOp fn;
};
// Every operator of kind kBArith, kBMod, kBBit or kBLogical needs a row here. With a kind but no
// row, FoldBinary would return a node whose records were never computed. Division, logical xor,
// comparisons and matrix products have their own branches and so no row.
constexpr RecordRow kRecordOps[] = {
    {EOpAdd, &TConstValue::Add},
    {EOpSub, &TConstValue::Sub},
    {EOpMul, &TConstValue::Mul},
    {EOpVectorTimesScalar, &TConstValue::Mul},
    {EOpMatrixTimesScalar, &TConstValue::Mul},
    {EOpMod, &TConstValue::Mod},
    {EOpRightShift, &TConstValue::ShiftRight},
    {EOpLeftShift, &TConstValue::ShiftLeft},
    {EOpAnd, &TConstValue::BitAnd},
    {EOpInclusiveOr, &TConstValue::BitOr},
    {EOpExclusiveOr, &TConstValue::BitXor},
    {EOpLogicalAnd, &TConstValue::LogicalAnd},
    {EOpLogicalOr, &TConstValue::LogicalOr},
};

// A linear scan is enough for a table this short. Null means the operator has no componentwise
// record function.
RecordOp FindRecordOp(int op) {
  for (const RecordRow& row : kRecordOps)
    if (row.op == op) return row.fn;
  return nullptr;
}

// Expects the left constant array to be present, which FoldConstants has checked, and checks the
// right one itself. The order of the branches matters: matrix products and comparisons return
// early, since their result shape differs from the componentwise shape worked out further down.
TIntermConstantUnion* FoldBinary(int op, TIntermTyped* left, TIntermTyped* right, TMessageSink& sink) {
  const int32_t line = left->GetLine();
  const TConstValue* lv = left->GetConstArray();
  const TConstValue* rv = right->GetConstArray();
  // A right operand that is not constant is an ordinary case, so it gives null without a report.
  if (rv == nullptr) return nullptr;
  const TType& lt = *left->GetTypePointer();
  const TType& rt = *right->GetTypePointer();
  const int64_t ln = lt.ComponentCount();
  const int64_t rn = rt.ComponentCount();
  if (ln < 1 || rn < 1) return nullptr;
  // The range test comes before the table lookup, so an operator number outside the table is
  // treated like an unlisted one and not used as an index.
  const uint8_t kind = op >= 0 && op < kOperatorCount ? kBinaryKinds[static_cast<size_t>(op)] : uint8_t{kBNone};
  if (kind == kBNone) {
    Internal(sink, 295, line);
    return nullptr;
  }

  if (kind == kBMatVec || kind == kBVecMat || kind == kBMatMat) {
    // Float or double operands, both of one kind; sums in double, a float
    // result rounded once per element.
    const auto real = [](int b) { return b == kTypeFloat || b == kTypeDouble; };
    const int lb = lt.GetBasicType(), rb = rt.GetBasicType();
    const bool dbl = lb == kTypeDouble;
    const auto at = [dbl](const TConstValue* v, int64_t i) { return dbl ? v[i].GetDouble() : double{v[i].GetFloat()}; };
    const auto store = [dbl](TConstValue& out, double x) {
      if (dbl) out.SetDouble(x);
      else out.SetFloat(static_cast<float>(x));
    };
    // The at helper chooses its getter from the left type alone and uses it for both operands.
    // Each product therefore has to test sameKind before reading any element.
    const bool sameKind = real(lb) && lb == rb;
    if (kind == kBMatVec) {
      if (!sameKind) return Internal(sink, 290, line), nullptr;
      const int rows = lt.GetRows(), cols = lt.GetMatrixCols();
      // Besides matching the shapes, this checks that both arrays hold enough records for the
      // indices used below.
      if (cols != rt.GetNominalSize() || ln < int64_t{rows} * cols || rn < cols)
        return Internal(sink, 291, line), nullptr;
      TConstValue* out = NewConstArray(rows);
      for (int r = 0; r < rows; ++r) {
        double sum = 0.0;
        // Matrices are stored column by column, so element (r, c) sits at c * rows + r. With 2
        // rows and 3 columns, row 1 of column 2 is record 5.
        for (int c = 0; c < cols; ++c) sum += at(lv, c * rows + r) * at(rv, c);
        store(out[r], sum);
      }
      // The result has one component per matrix row, which can differ from the size of the vector
      // operand: a matrix of 2 rows and 3 columns takes 3 components and gives 2.
      return MakeNode(out, Shaped(rt.GetBasicType(), rt.GetQualifier(), rows), line);
    }
    if (kind == kBVecMat) {
      if (!sameKind) return Internal(sink, 292, line), nullptr;
      const int rows = rt.GetRows(), cols = rt.GetMatrixCols();
      if (lt.GetNominalSize() != rows || ln < rows || rn < int64_t{rows} * cols)
        return Internal(sink, 293, line), nullptr;
      TConstValue* out = NewConstArray(cols);
      for (int c = 0; c < cols; ++c) {
        double sum = 0.0;
        // The vector acts as a row, so each result component is its dot product with one matrix
        // column, and the records of that column are adjacent.
        for (int r = 0; r < rows; ++r) sum += at(lv, r) * at(rv, c * rows + r);
        store(out[c], sum);
      }
      TType type(lt);
      type.SetNominalSize(cols);
      return MakeNode(out, type, line);
    }
    if (!sameKind) return Internal(sink, 286, line), nullptr;
    const int lrows = lt.GetRows(), lcols = lt.GetMatrixCols(), rcols = rt.GetMatrixCols();
    // The inner sizes must agree: 2 rows by 3 columns times 3 rows by 4 columns gives 2 rows by 4
    // columns, which is 8 records.
    if (rt.GetRows() != lcols || ln < int64_t{lrows} * lcols || rn < int64_t{lcols} * rcols)
      return Internal(sink, 287, line), nullptr;
    TConstValue* out = NewConstArray(int64_t{lrows} * rcols);
    for (int c = 0; c < rcols; ++c)
      for (int r = 0; r < lrows; ++r) {
        double sum = 0.0;
        for (int k = 0; k < lcols; ++k) {
          // Steps along row r of the left matrix with stride lrows and down column c of the right
          // one with stride 1. The right matrix has lcols rows, hence that stride between its
          // columns.
          sum += at(lv, k * lrows + r) * at(rv, c * lcols + k);
          if (!dbl) sum = static_cast<float>(sum);  // the float sum is rounded after each step
        }
        store(out[c * lrows + r], sum);
      }
    return MakeNode(out, TType(rt.Basic(), rt.GetQualifier(), lrows, rcols, true), line);
  }

  // Only the first component of each operand is compared, and the result is a single constant bool
  // whatever the operands' qualifiers are.
  if (kind == kBRelational) {
    bool result;
    switch (op) {
      case EOpLessThan: result = lv[0].LessThan(rv[0]); break;
      case EOpGreaterThan: result = lv[0].GreaterThan(rv[0]); break;
      // Either comparison with a NaN is false, as at run time.
      case EOpLessThanEqual: result = lv[0].LessThan(rv[0]) || lv[0].Equals(rv[0]); break;
      default: result = lv[0].GreaterThan(rv[0]) || lv[0].Equals(rv[0]); break;
    }
    TConstValue* out = NewConstArray(1);
    out[0].SetBool(result);
    return MakeNode(out, TType(kTypeBool, kQualConst), line);
  }
  if (kind == kBEquality) {
    bool equal;
    // Structs go field by field through ConstArraysEqual. Other types are compared record by
    // record over the shorter of the two counts, which keeps both reads in bounds, and the loop
    // stops at the first difference.
    if (lt.GetBasicType() == kTypeStruct) {
      equal = ConstArraysEqual(lt, lv, rv);
    } else {
      equal = true;
      for (int64_t i = 0; i < std::min(ln, rn) && equal; ++i) equal = lv[i].Equals(rv[i]);
    }
    TConstValue* out = NewConstArray(1);
    out[0].SetBool(op == EOpEqual ? equal : !equal);
    return MakeNode(out, TType(kTypeBool, kQualConst), line);
  }

  // Componentwise with a scalar operand repeated.
  int64_t n = ln;
  // The result takes the left type unless the left operand is the repeated scalar. For 2.0 *
  // float3, n becomes 3 and the type is the right one; for float3 * 2.0 both stay those of the
  // left.
  const TType* resultType = &lt;
  bool repeatLeft = false, repeatRight = false;
  if (rn == 1 && ln > 1) {
    repeatRight = true;
  } else if (ln == 1 && rn > 1) {
    repeatLeft = true;
    n = rn;
    resultType = &rt;
  } else if (rn < ln) {
    return nullptr;  // operands of different shapes never reach here after promotion
  }
  // These accessors hide the repetition: a scalar side is read at index 0 for every i, so the
  // loops below need no separate scalar forms.
  const auto L = [&](int64_t i) -> const TConstValue& { return lv[repeatLeft ? 0 : i]; };
  const auto R = [&](int64_t i) -> const TConstValue& { return rv[repeatRight ? 0 : i]; };
  TConstValue* out = NewConstArray(n);

  if (kind == kBDiv) {
    const int basic = lt.GetBasicType();
    if (basic != kTypeFloat && basic != kTypeDouble && basic != kTypeInt && basic != kTypeUInt)
      return Internal(sink, 289, line), nullptr;
    // The zero test is made per component, so dividing by a vector with two zero components warns
    // twice.
    for (int64_t i = 0; i < n; ++i) {
      if (basic == kTypeDouble) {
        // The quotient as the double division computes it, infinities included.
        if (R(i).GetDouble() == 0.0) DivideByZero(sink, line);
        out[i].SetDouble(L(i).GetDouble() / R(i).GetDouble());
      } else if (basic == kTypeFloat) {
        // A float quotient with a zero divisor is stored as FLT_MAX, unlike the double branch,
        // which keeps what the division gives.
        if (R(i).EqualsFloat(0.0f)) {
          DivideByZero(sink, line);
          out[i].SetFloat(FLT_MAX);
        } else {
          out[i].SetFloat(static_cast<float>(double{L(i).GetFloat()} / R(i).GetFloat()));
        }
      } else if (basic == kTypeInt) {
        if (R(i).GetInt() == 0) DivideByZero(sink, line);
        out[i].SetInt(WrappingDivide(L(i).GetInt(), R(i).GetInt()));
      } else {
        if (R(i).GetUInt() == 0) {
          DivideByZero(sink, line);
          // Unsigned division by zero is undefined in C++, so the divide is skipped and all bits
          // are set instead.
          out[i].SetUInt(0xffffffffu);
        } else {
          out[i].SetUInt(L(i).GetUInt() / R(i).GetUInt());
        }
      }
    }
  } else if (kind == kBXor) {
    if (lt.GetBasicType() == kTypeBool)
      for (int64_t i = 0; i < n; ++i) out[i].SetBool(!L(i).Equals(R(i)));
  } else if (const RecordOp fn = FindRecordOp(op)) {
    // Calls the member function chosen by FindRecordOp on the left record with the right one as
    // argument. The order matters for subtraction, modulus and shifts.
    for (int64_t i = 0; i < n; ++i) out[i] = (L(i).*fn)(R(i));
  }
  return MakeNode(out, *resultType, line);
}

// ---------------------------------------------------------------- unary

// One-argument math, evaluated in double and stored as float.
using MathFn = double (*)(double);
// The default of false makes FoldUnary return null for a double operand, so a new row must set the
// flag explicitly to accept doubles.
struct MathRow {
  int op;
  MathFn fn;
  bool takesDouble = false;  // the language has a double overload
};

// Ties go to the even neighbour: 2.5 has floor 2 and fraction 0.5, and 2 is even, so it gives 2,
// while 3.5 gives 4. For -2.5 the floor is -3, which is odd, so the result is -2.
double RoundHalfEven(double x) {
  const double f = std::floor(x);
  const double d = x - f;
  if (d > 0.5) return f + 1.0;
  if (d < 0.5) return f;
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// Rows return a double and leave the rounding to float, or the conversion to int, to FoldUnary.
// The derivative rows ignore their argument, as a constant does not vary between pixels.
constexpr MathRow kMathRows[] = {
    // One float product, as the generated code computes it.
    {EOpRadians, [](double x) { return double{float(x) * std::bit_cast<float>(kRadiansPerDegreeBits)}; }},
    {EOpDegrees, [](double x) { return double{float(x) * std::bit_cast<float>(kDegreesPerRadianBits)}; }},
    {EOpSin, [](double x) { return std::sin(x); }},
    {EOpCos, [](double x) { return std::cos(x); }},
    {EOpTan, [](double x) { return std::tan(x); }},
    {EOpAsin, [](double x) { return std::asin(x); }},
    {EOpAcos, [](double x) { return std::acos(x); }},
    {EOpAtan, [](double x) { return std::atan(x); }},
    {EOpSinh, [](double x) { return std::sinh(x); }},
    {EOpCosh, [](double x) { return std::cosh(x); }},
    {EOpTanh, [](double x) { return std::sinh(x) / std::cosh(x); }},
    // Odd: of |x| with x's sign, since x + sqrt(x x + 1) cancels for a large negative x.
    {EOpAsinh, [](double x) { return std::copysign(std::log(std::fabs(x) + std::sqrt(x * x + 1.0)), x); }},
    {EOpAcosh, [](double x) { return x < 1.0 ? x : std::log(x + std::sqrt(x * x - 1.0)); }},
    {EOpAtanh, [](double x) { return std::fabs(x) >= 1.0 ? x : 0.5 * std::log((1.0 + x) / (1.0 - x)); }},
    {EOpExp, [](double x) { return std::exp(x); }},
    {EOpLog, [](double x) { return std::log(x); }},
    {EOpExp2, [](double x) { return std::pow(2.0, x); }},
    {EOpLog2, [](double x) { return std::log(x) / std::log(2.0); }},
    {EOpLog10, [](double x) { return std::log(x) / std::log(10.0); }},
    {EOpSqrt, [](double x) { return std::sqrt(x); }, true},
    {EOpInverseSqrt, [](double x) { return x == 0.0 ? 0.0 : 1.0 / std::sqrt(x); }, true},
    {EOpAbs, [](double x) { return std::fabs(x); }, true},
    // A NaN is neither above nor below 0.
    {EOpSign, [](double x) { return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0; }, true},
    {EOpFloor, [](double x) { return std::floor(x); }, true},
    {EOpCeil, [](double x) { return std::ceil(x); }, true},
    {EOpFract, [](double x) { return x - std::floor(x); }, true},
    {EOpTruncate,
     [](double x) { return std::fabs(std::floor(x)) <= std::fabs(x) ? std::floor(x) : std::ceil(x); }, true},
    {EOpRound, RoundHalfEven, true},
    {EOpDPdx, [](double) { return 0.0; }},
    {EOpDPdy, [](double) { return 0.0; }},
    {EOpFwidth, [](double) { return 0.0; }},
};

const MathRow* FindMathRow(int op) {
  for (const MathRow& row : kMathRows)
    if (row.op == op) return &row;
  return nullptr;
}

// Bit positions count from the least significant bit, so 8 gives 3 in both functions. Zero has no
// set bit and gives -1; the explicit test is needed because the count functions return 32 for it.
int32_t FirstBitLo(uint32_t v) { return v == 0 ? -1 : std::countr_zero(v); }
int32_t FirstBitHi(uint32_t v) { return v == 0 ? -1 : 31 - std::countl_zero(v); }
int32_t FirstBitShi(uint32_t v) {
  // For a negative value the highest bit that differs from the sign is wanted, so the bits are
  // inverted first: -8 becomes 7, whose top bit is 2. Both 0 and -1 end up as 0 here and give -1.
  const uint32_t low = (static_cast<int32_t>(v) < 0 ? ~v : v) & 0x7fffffffu;
  return low == 0 ? -1 : 31 - std::countl_zero(low);
}

// Bit-level one-argument built-ins: result tag, node basic type (0: the
// operand's).
struct BitsRow {
  // The tag says how the record is stored and the basic type says what the node declares. The two
  // can differ, as for countbits, which stores an unsigned record under an int node.
  int op;
  int tag;
  int nodeBasic;
};
constexpr BitsRow kBitsRows[] = {
    {EOpCountbits, TConstValue::kUInt, kTypeInt},   {EOpBfrev, TConstValue::kUInt, 0},
    {EOpFirstbitLo, TConstValue::kInt, kTypeInt},   {EOpFirstbitHi, TConstValue::kInt, kTypeInt},
    {EOpFirstbitShi, TConstValue::kInt, kTypeInt},  {EOpFindMSB, TConstValue::kInt, kTypeInt},
    {EOpFloatBitsToInt, TConstValue::kUInt, kTypeInt}, {EOpIntBitsToFloat, TConstValue::kFloat, kTypeFloat},
};

// Returns a bare 32-bit pattern whatever the result type, so a -1 travels as 0xffffffff until
// StoreTagged gives it a type.
uint32_t EvalBits(int op, const TConstValue& v) {
  const uint32_t u = v.GetUInt();
  switch (op) {
    case EOpCountbits: return static_cast<uint32_t>(std::popcount(u));
    case EOpBfrev: {
      uint32_t r = 0;
      // Bit i moves to position 31 - i, so 1 becomes 0x80000000.
      for (int i = 0; i < 32; ++i) r |= ((u >> i) & 1u) << (31 - i);
      return r;
    }
    case EOpFirstbitLo: return static_cast<uint32_t>(FirstBitLo(u));
    case EOpFirstbitHi: return static_cast<uint32_t>(FirstBitHi(u));
    case EOpFirstbitShi: return static_cast<uint32_t>(FirstBitShi(u));
    case EOpFindMSB:
      // One operator serves signed and unsigned operands, and the record's tag decides which
      // search is used.
      return static_cast<uint32_t>(v.Tag() == TConstValue::kUInt ? FirstBitHi(u) : FirstBitShi(u));
    case EOpFloatBitsToInt:
      // Loading through the floating-point unit quiets a signalling NaN.
      if ((u & 0x7f800000u) == 0x7f800000u && (u & 0x7fffffu) != 0) return u | 0x400000u;
      return u;
    default: return u;
  }
}

// Reinterprets the bits without converting the number: 0x3f800000 stored with the float tag reads
// back as 1.0.
void StoreTagged(TConstValue& out, int tag, uint32_t bits) {
  if (tag == TConstValue::kFloat) {
    out.SetFloat(std::bit_cast<float>(bits));
  } else if (tag == TConstValue::kUInt) {
    out.SetUInt(bits);
  } else {
    out.SetInt(static_cast<int32_t>(bits));
  }
}

// Square matrix of k <= 4 read in double, column-major.
struct Square {
  // The array always has room for 16 values, but only the first k * k are meaningful, and they are
  // packed with stride k, not 4.
  int k;
  double m[16];
  double At(int row, int col) const { return m[col * k + row]; }
};

double Det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  // Columns (a b c), (d e f), (g h i): the rule of Sarrus.
  return a * e * i + d * h * c + g * b * f - c * e * g - f * h * a - i * b * d;
}

// Minor: the matrix without `row` and `col`.
Square Minor(const Square& s, int row, int col) {
  // The result has its own stride of k - 1, so kept elements are renumbered by cc and rr. Removing
  // row 0 and column 1 of a 3 by 3 matrix moves element (2, 2) to (1, 1).
  Square r{s.k - 1, {}};
  int cc = 0;
  for (int c = 0; c < s.k; ++c) {
    if (c == col) continue;
    int rr = 0;
    for (int w = 0; w < s.k; ++w) {
      if (w == row) continue;
      r.m[cc * r.k + rr] = s.At(w, c);
      ++rr;
    }
    ++cc;
  }
  return r;
}

// Sizes 1 to 3 use closed forms. Size 4 expands along its last row into four 3 by 3 minors, so the
// recursion is one level deep.
double Determinant(const Square& s) {
  switch (s.k) {
    case 1: return s.m[0];
    case 2: return s.m[0] * s.m[3] - s.m[2] * s.m[1];
    case 3: return Det3(s.m[0], s.m[1], s.m[2], s.m[3], s.m[4], s.m[5], s.m[6], s.m[7], s.m[8]);
    case 4: {
      double d = 0.0;
      for (int c = 0; c < 4; ++c) {
        // The cofactor sign follows row plus column, so along row 3 it runs -, +, -, +.
        const double sign = ((3 + c) % 2 == 0) ? 1.0 : -1.0;
        d += sign * s.At(3, c) * Determinant(Minor(s, 3, c));
      }
      return d;
    }
    default: return 0.0;
  }
}

// Works from the component count alone. A count that is not 1, 4, 9 or 16, such as 6 for a 2 by 3
// matrix, gives 0, which callers have to handle as not square.
int SquareSide(int64_t n) {
  switch (n) {
    case 1: return 1;
    case 4: return 2;
    case 9: return 3;
    case 16: return 4;
    default: return 0;
  }
}

TIntermConstantUnion* FoldMatrixUnary(int op, const TConstValue* v, const TType& lt, int64_t n, int32_t line,
                                      TMessageSink& sink) {
  // Reads the first record's tag, so the operand must have at least one component; FoldUnary makes
  // sure of that.
  const bool dbl = v[0].Tag() == TConstValue::kDouble;
  const int resultBasic = dbl ? kTypeDouble : kTypeFloat;
  const auto store = [dbl](TConstValue& out, double x) {
    if (dbl) out.SetDouble(x);
    else out.SetFloat(static_cast<float>(x));
  };
  if (op == EOpTranspose) {
    const int rows = lt.GetRows(), cols = lt.GetMatrixCols();
    if (int64_t{rows} * cols > n) return nullptr;
    // Records move as they are, so a double matrix stays double.
    TConstValue* out = NewConstArray(n);
    // The result has cols rows, so its stride is cols: for 2 rows and 3 columns, source element
    // (1, 2) at record 5 goes to (2, 1), also record 5, while (1, 0) at record 1 goes to record 3.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) out[r * cols + c] = v[c * rows + r];
    return MakeNode(out, TType(lt.Basic(), lt.GetQualifier(), cols, rows, lt.IsMatrix()), line);
  }
  Square s{SquareSide(n), {}};
  // A side of 0 leaves this loop empty, so a larger operand cannot overrun the 16 values of the
  // square.
  for (int64_t i = 0; i < int64_t{s.k} * s.k; ++i) s.m[i] = dbl ? v[i].GetDouble() : v[i].GetFloat();
  const double det = s.k == 0 ? 0.0 : Determinant(s);
  if (op == EOpDeterminant) {
    TConstValue* out = NewConstArray(1);
    store(out[0], det);
    return MakeNode(out, TType(static_cast<TBasicType>(resultBasic), lt.GetQualifier()), line);
  }
  // Inverse: adjugate over the determinant.
  TConstValue* out = NewConstArray(n);
  // The comparison is negated so that a NaN determinant takes this branch too. A small determinant
  // counts as zero: a diagonal of 1e-5 and 1e-5 has 1e-10 and gives a zero matrix with a warning.
  if (s.k == 0 || !(std::fabs(det) >= 1e-08)) {
    DivideByZero(sink, line);
    for (int64_t i = 0; i < n; ++i) store(out[i], 0.0);  // records of the node's own type
    return MakeNode(out, WithBasic(lt, resultBasic), line);
  }
  const double inv = 1.0 / det;
  for (int row = 0; row < s.k; ++row)
    for (int col = 0; col < s.k; ++col) {
      // inverse(row, col) = cofactor(col, row) / det
      const double sign = ((row + col) % 2 == 0) ? 1.0 : -1.0;
      // Row and column are swapped in the call to Minor, which supplies the transpose of the
      // adjugate. A 1 by 1 matrix has no minor, so its cofactor is set to 1 and the result is 1 /
      // det.
      const double cof = s.k == 1 ? 1.0 : sign * Determinant(Minor(s, col, row));
      store(out[col * s.k + row], cof * inv);
    }
  return MakeNode(out, WithBasic(lt, resultBasic), line);
}

// The argument order matters: std::max and std::min return their first argument when a comparison
// with NaN fails, so a NaN in x comes out as NaN and not as a bound.
double Clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// Handles both directions: the pack cases fill one unsigned word and leave the switch, while the
// default case treats any other operator as an unpack and returns from inside. Callers must
// therefore filter with IsPackingOp first.
TIntermConstantUnion* FoldPacking(int op, const TConstValue* v, int64_t n, int qualifier, int32_t line) {
  // Components the operand does not have read as 0, so a short vector never causes a read past its
  // array.
  const auto f = [&](int i) -> double { return i < n ? double{v[i].GetFloat()} : 0.0; };
  // A NaN passes the clamps unchanged; the conversion gives it a defined value.
  const auto trunc16 = [](double x) { return static_cast<uint32_t>(ConvertToInt32(x)) & 0xffffu; };
  const auto trunc8 = [](double x) { return static_cast<uint32_t>(ConvertToInt32(x)) & 0xffu; };
  uint32_t packed = 0;
  switch (op) {
    case EOpPackUnorm2x16:
      // The first component takes the low half: (1.0, 0.0) scales to 65535 and 0 and packs to
      // 0x0000ffff. The mask in trunc16 keeps a negative value in the signed forms from spilling
      // into the other half.
      packed = trunc16(Clamp(f(1), 0, 1) * 65535.0) << 16 | trunc16(Clamp(f(0), 0, 1) * 65535.0);
      break;
    case EOpPackSnorm2x16:
      packed = trunc16(Clamp(f(1), -1, 1) * 32767.0) << 16 | trunc16(Clamp(f(0), -1, 1) * 32767.0);
      break;
    case EOpPackUnorm4x8:
      for (int i = 0; i < 4; ++i) packed |= trunc8(Clamp(f(i), 0, 1) * 255.0) << (8 * i);
      break;
    case EOpPackSnorm4x8:
      for (int i = 0; i < 4; ++i) packed |= trunc8(Clamp(f(i), -1, 1) * 127.0) << (8 * i);
      break;
    case EOpPackHalf2x16:
      packed = FloatToHalfBits(static_cast<float>(f(1))) << 16 | FloatToHalfBits(static_cast<float>(f(0)));
      break;
    default: {
      const uint32_t u = v[0].GetUInt();
      const int count = (op == EOpUnpackUnorm4x8 || op == EOpUnpackSnorm4x8) ? 4 : 2;
      TConstValue* out = NewConstArray(count);
      for (int i = 0; i < count; ++i) {
        double x;
        switch (op) {
          // Field i starts at bit 16 * i, or 8 * i for the byte forms. The scale is rounded to
          // float before the product is taken in double, so writing a plain division here could
          // change the last bit.
          case EOpUnpackUnorm2x16: x = double((u >> (16 * i)) & 0xffffu) * float(1.0 / 65535.0); break;
          // The signed forms clamp to -1: -32768 and -128 give exactly -1.
          case EOpUnpackSnorm2x16:
            x = std::max(-1.0, double(static_cast<int16_t>((u >> (16 * i)) & 0xffffu)) * float(1.0 / 32767.0));
            break;
          case EOpUnpackUnorm4x8: x = double((u >> (8 * i)) & 0xffu) * float(1.0 / 255.0); break;
          case EOpUnpackSnorm4x8:
            x = std::max(-1.0, double(static_cast<int8_t>((u >> (8 * i)) & 0xffu)) * float(1.0 / 127.0));
            break;
          default: x = HalfBitsToFloat((u >> (16 * i)) & 0xffffu); break;
        }
        out[i].SetFloat(static_cast<float>(x));
      }
      return MakeNode(out, Shaped(kTypeFloat, qualifier, count), line);
    }
  }
  TConstValue* out = NewConstArray(1);
  out[0].SetUInt(packed);
  return MakeNode(out, Shaped(kTypeUInt, qualifier, 1), line);
}

// Must list exactly the operators FoldPacking can handle, because its default branch does not
// reject an unknown one.
bool IsPackingOp(int op) {
  switch (op) {
    case EOpPackUnorm2x16: case EOpPackSnorm2x16: case EOpPackUnorm4x8: case EOpPackSnorm4x8:
    case EOpPackHalf2x16: case EOpUnpackUnorm2x16: case EOpUnpackSnorm2x16: case EOpUnpackUnorm4x8:
    case EOpUnpackSnorm4x8: case EOpUnpackHalf2x16:
      return true;
    default:
      return false;
  }
}

// Cases that return settle the operator. Cases that break because the operand type does not fit
// find no match in the tables below either, and so end at the internal error on the last lines.
TIntermConstantUnion* FoldUnary(int op, TIntermTyped* left, TMessageSink& sink) {
  const int32_t line = left->GetLine();
  const TConstValue* v = left->GetConstArray();
  const TType& lt = *left->GetTypePointer();
  const int64_t n = lt.ComponentCount();
  const int basic = lt.GetBasicType();
  const int q = lt.GetQualifier();
  // From here on v[0] can be read without a further check.
  if (n <= 0) return nullptr;

  switch (op) {
    case EOpVectorLogicalNot: {
      TConstValue* out = NewConstArray(n);
      for (int64_t i = 0; i < n; ++i) out[i].SetBool(!v[i].GetBool());
      return MakeNode(out, WithBasic(lt, kTypeBool), line);
    }
    case EOpAny:
    case EOpAll: {
      bool any = false, all = true;
      for (int64_t i = 0; i < n; ++i) {
        any = any || v[i].GetBool();
        all = all && v[i].GetBool();
      }
      TConstValue* out = NewConstArray(1);
      out[0].SetBool(op == EOpAny ? any : all);
      return MakeNode(out, Shaped(kTypeBool, q, 1), line);
    }
    case EOpIsNan:
    case EOpIsInf: {
      if (basic != kTypeFloat && basic != kTypeDouble) break;
      TConstValue* out = NewConstArray(n);
      for (int64_t i = 0; i < n; ++i) {
        const double x = basic == kTypeDouble ? v[i].GetDouble() : double{v[i].GetFloat()};
        out[i].SetBool(op == EOpIsNan ? std::isnan(x) : std::isinf(x));
      }
      return MakeNode(out, WithBasic(lt, kTypeBool), line);
    }
    case EOpLength:
    case EOpNormalize: {
      // Double operands give doubles.
      const int resultBasic = basic == kTypeDouble ? kTypeDouble : kTypeFloat;
      const auto store = [resultBasic](TConstValue& out, double x) {
        if (resultBasic == kTypeDouble) out.SetDouble(x);
        else out.SetFloat(static_cast<float>(x));
      };
      double sum = 0.0;
      // Squares are summed in double, so large float components do not overflow on the way: 1e30
      // squared is 1e60, beyond float but well inside double. For (3, 4) the sum is 25 and the
      // length 5.
      for (int64_t i = 0; i < n; ++i) sum += RecordAsDouble(v[i]) * RecordAsDouble(v[i]);
      const double length = std::sqrt(sum);
      if (op == EOpLength) {
        TConstValue* out = NewConstArray(1);
        store(out[0], length);
        return MakeNode(out, Shaped(resultBasic, q, 1), line);
      }
      TConstValue* out = NewConstArray(n);
      // A zero vector has no direction and would divide 0 by 0, so it normalizes to zeros. (3, 4)
      // gives (0.6, 0.8).
      for (int64_t i = 0; i < n; ++i) store(out[i], length == 0.0 ? 0.0 : RecordAsDouble(v[i]) / length);
      return MakeNode(out, WithBasic(lt, resultBasic), line);
    }
    case EOpTranspose:
    case EOpDeterminant:
    case EOpInverse:
      return FoldMatrixUnary(op, v, lt, n, line, sink);
    case EOpNegative: {
      if (basic != kTypeDouble && basic != kTypeFloat && basic != kTypeInt && basic != kTypeUInt)
        return Internal(sink, 296, line), nullptr;
      TConstValue* out = NewConstArray(n);
      for (int64_t i = 0; i < n; ++i) {
        // Integers negate modulo 2^32.
        if (basic == kTypeDouble) out[i].SetDouble(-v[i].GetDouble());
        else if (basic == kTypeFloat) out[i].SetFloat(-v[i].GetFloat());
        else if (basic == kTypeUInt) out[i].SetUInt(0u - v[i].GetUInt());
        else out[i].SetInt(static_cast<int32_t>(0u - v[i].GetUInt()));
      }
      return MakeNode(out, lt, line);
    }
    case EOpLogicalNot: {
      if (basic != kTypeBool && basic != kTypeInt && basic != kTypeUInt) return Internal(sink, 296, line), nullptr;
      TConstValue* out = NewConstArray(n);
      // An integer operand is tested against zero, so 5 gives false and 0 gives true, and the node
      // becomes bool in each case.
      for (int64_t i = 0; i < n; ++i) out[i].SetBool(basic == kTypeBool ? !v[i].GetBool() : v[i].GetUInt() == 0);
      return MakeNode(out, WithBasic(lt, kTypeBool), line);
    }
    case EOpBitwiseNot: {
      TConstValue* out = NewConstArray(n);
      for (int64_t i = 0; i < n; ++i) {
        if (basic == kTypeUInt) out[i].SetUInt(~v[i].GetUInt());
        else if (basic == kTypeInt) out[i].SetInt(static_cast<int32_t>(~v[i].GetUInt()));
      }
      return MakeNode(out, lt, line);
    }
    case EOpPackDouble2x32: {
      // Bit for bit: x is the low word, y the high one.
      if (basic != kTypeUInt || n < 2) break;
      TConstValue* out = NewConstArray(1);
      // The high word is widened to 64 bits before the shift, which would otherwise be undefined
      // on a 32-bit value. The words (0, 0x3ff00000) make 1.0.
      out[0].SetDouble(std::bit_cast<double>(uint64_t{v[1].GetUInt()} << 32 | v[0].GetUInt()));
      return MakeNode(out, Shaped(kTypeDouble, q, 1), line);
    }
    case EOpUnpackDouble2x32: {
      if (basic != kTypeDouble) break;
      // The reverse of the pack above, with the low word first, so packing the two results again
      // restores the same bits.
      const uint64_t bits = std::bit_cast<uint64_t>(v[0].GetDouble());
      TConstValue* out = NewConstArray(2);
      out[0].SetUInt(static_cast<uint32_t>(bits));
      out[1].SetUInt(static_cast<uint32_t>(bits >> 32));
      return MakeNode(out, Shaped(kTypeUInt, q, 2), line);
    }
    default:
      break;
  }
  if (IsPackingOp(op)) return FoldPacking(op, v, n, q, line);
  for (const BitsRow& row : kBitsRows) {
    if (row.op != op) continue;
    TConstValue* out = NewConstArray(n);
    for (int64_t i = 0; i < n; ++i) StoreTagged(out[i], row.tag, EvalBits(op, v[i]));
    return MakeNode(out, WithBasic(lt, row.nodeBasic == 0 ? basic : row.nodeBasic), line);
  }
  if (const MathRow* row = FindMathRow(op)) {
    if (basic == kTypeDouble && !row->takesDouble) return nullptr;  // no such call
    // An int operand stays int only for abs and sign; any other math function on it gives float.
    // Doubles stay double, having passed the overload test above.
    const int resultBasic =
        basic == kTypeInt && (op == EOpAbs || op == EOpSign) ? kTypeInt : basic == kTypeDouble ? kTypeDouble : kTypeFloat;
    TConstValue* out = NewConstArray(n);
    for (int64_t i = 0; i < n; ++i) {
      const double x = basic == kTypeFloat    ? double{v[i].GetFloat()}
                       : basic == kTypeInt    ? double(v[i].GetInt())
                       : basic == kTypeDouble ? v[i].GetDouble()
                                              : 0.0;
      const double y = row->fn(x);
      if (resultBasic == kTypeInt) out[i].SetInt(ConvertToInt32(y));
      else if (resultBasic == kTypeDouble) out[i].SetDouble(y);
      else out[i].SetFloat(static_cast<float>(y));
    }
    return MakeNode(out, WithBasic(lt, resultBasic), line);
  }
  Internal(sink, 295, line);
  return nullptr;
}

// The position is shared through the recursion: a and b stay at the start of the whole value while
// pos moves on past each scalar compared, so nested struct fields line up with the flat record
// order.
bool RangeEqual(const TType& type, const TConstValue* a, const TConstValue* b, int64_t& pos) {
  if (type.GetBasicType() == kTypeStruct && type.StructFields() != nullptr) {
    for (const TTypeLine& field : *type.StructFields()) {
      if (field.type == nullptr) continue;
      if (!RangeEqual(*field.type, a, b, pos)) return false;
    }
    return true;
  }
  const int64_t n = type.ComponentCount();
  for (int64_t i = 0; i < n; ++i, ++pos)
    if (!a[pos].Equals(b[pos])) return false;
  return true;
}

}  // namespace

// A count below 1 is raised to 1, so the result has at least one constructed record. The memory
// comes from the pool and is not zeroed here by hand; placement new gives each record its default
// state.
TConstValue* NewConstArray(int64_t n) {
  if (n < 1) n = 1;
  auto* values = static_cast<TConstValue*>(PoolNew(static_cast<size_t>(n) * sizeof(TConstValue)));
  for (int64_t i = 0; i < n; ++i) ::new (&values[i]) TConstValue();
  return values;
}

// A null right operand is what marks an operator as unary. A left operand that is missing or not
// constant gives null without a report, so callers can try folding without testing first.
TIntermConstantUnion* FoldConstants(int op, TIntermTyped* left, TIntermTyped* right, TMessageSink& sink) {
  if (left == nullptr || left->GetConstArray() == nullptr) return nullptr;
  if (right != nullptr) return FoldBinary(op, left, right, sink);
  return FoldUnary(op, left, sink);
}

// Converts one record per component into a new array and leaves the source untouched. The source
// kind comes from the type, not from the record tags, so array must match type in both kind and
// length.
TConstValue* ConvertConstArray(int basic, const TConstValue* array, const TType& type, int32_t line,
                               TMessageSink& sink) {
  const int from = type.GetBasicType();
  // The range tests rely on the convertible basic types lying together in the enum from
  // kTypeDouble to kTypeBool.
  if (from < kTypeDouble || from > kTypeBool) {
    Internal(sink, 297, line);
    return nullptr;
  }
  if (basic < kTypeDouble || basic > kTypeBool) {
    Internal(sink, 298, line);
    return nullptr;
  }
  const int64_t n = type.ComponentCount();
  TConstValue* out = NewConstArray(n);
  for (int64_t i = 0; i < n; ++i) {
    const TConstValue& v = array[i];
    if (from == basic) {
      out[i] = v;
      continue;
    }
    // Source value by the type's basic type.
    double d = 0.0;
    // Integers are carried both as bits and as a double. Integer to integer uses the bits, so -1
    // becomes 0xffffffff, while conversion to a floating type uses d, which holds any 32-bit
    // integer exactly.
    uint32_t bits = 0;
    switch (from) {
      case kTypeDouble: d = v.GetDouble(); break;
      case kTypeFloat: d = v.GetFloat(); break;
      case kTypeUInt: bits = v.GetUInt(); d = bits; break;
      case kTypeInt: bits = v.GetUInt(); d = v.GetInt(); break;
      default: d = v.GetBool() ? 1.0 : 0.0; bits = v.GetBool() ? 1u : 0u; break;
    }
    const bool integral = from == kTypeUInt || from == kTypeInt || from == kTypeBool;
    switch (basic) {
      case kTypeDouble: out[i].SetDouble(d); break;
      case kTypeFloat: out[i].SetFloat(static_cast<float>(d)); break;
      case kTypeUInt: out[i].SetUInt(integral ? bits : ConvertToUInt32(d)); break;
      case kTypeInt: out[i].SetInt(integral ? static_cast<int32_t>(bits) : ConvertToInt32(d)); break;
      // Any nonzero value is true, including fractions: 0.5 gives true, where going through an
      // integer first would give false.
      default: out[i].SetBool(integral ? bits != 0 : d != 0.0); break;
    }
  }
  return out;
}

// The converted node keeps the source's shape and line and changes only the basic type. Null
// covers both a source without constant values and a conversion already reported by
// ConvertConstArray.
TIntermConstantUnion* FoldConversion(int basic, TIntermTyped* node, TMessageSink& sink) {
  if (node == nullptr || node->GetConstArray() == nullptr) return nullptr;
  TConstValue* values = ConvertConstArray(basic, node->GetConstArray(), *node->GetTypePointer(), node->GetLine(), sink);
  if (values == nullptr) return nullptr;
  return MakeNode(values, WithBasic(*node->GetTypePointer(), basic), node->GetLine());
}

// Two null arrays count as equal and a null never equals a present one. For an array type the
// element type is rebuilt without dimensions, and each element is compared from its own offset i *
// size.
bool ConstArraysEqual(const TType& type, const TConstValue* a, const TConstValue* b) {
  if (a == nullptr || b == nullptr) return a == b;
  int64_t pos = 0;
  if (!type.IsArray()) return RangeEqual(type, a, b, pos);
  TType element(type);
  element.SetIsArray(false);
  element.SetArrayDims(0);
  for (int d = 0; d < 3; ++d) element.SetArraySize(d, 0);
  const int64_t size = element.ComponentCount();
  for (int32_t i = 0; i < type.ArraySize(0); ++i) {
    pos = int64_t{i} * size;
    if (!RangeEqual(element, a, b, pos)) return false;
  }
  return true;
}

uint32_t FloatToHalfBits(float f) {
  const uint32_t u = std::bit_cast<uint32_t>(f);
  if (u == 0) return 0;
  const uint32_t sign = u >> 31;
  const uint32_t e = (u >> 23) & 0xffu;
  if (e > 142) return sign << 15 | 0x7fffu;
  // The exponent bias drops from 127 to 15, a difference of 112, and the low 13 mantissa bits are
  // cut off without rounding. 1.0 has exponent 127, which becomes 15, and gives 0x3c00.
  if (e >= 112) return sign << 15 | ((e - 112) & 31u) << 10 | ((u >> 13) & 0x3ffu);
  return 0;
}

float HalfBitsToFloat(uint32_t h) {
  h &= 0xffffu;
  if (h == 0) return 0.0f;
  const uint32_t sign = h >> 15;
  const uint32_t e = (h >> 10) & 31u;
  const uint32_t m = h & 0x3ffu;
  // Undoes the rebasing in FloatToHalfBits: 0x3c00 has exponent 15, which becomes 127, and gives
  // 1.0. The ten mantissa bits move up by 13 and the lower ones stay zero.
  return std::bit_cast<float>(sign << 31 | (e + 112) << 23 | m << 13);
}

}  // namespace orv::glsl
