/*
 * Folds calls to built-in functions whose arguments are constants into constant nodes, and
 * flattens constant constructor trees into an array of values. For a call, a table row picks the
 * result type and an evaluator; arguments are widened to double, computed component by component,
 * and narrowed once when stored. A null result from the folder means the call was not folded. The
 * bitfield operations bypass the evaluators and work on raw 32-bit records. For constructors, a
 * traverser walks the tree and writes into a caller-supplied array through one shared write
 * position, so the order in which children are visited decides where their values land.
 */
#include "glsl/tree/fold_builtins.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "glsl/tree/fold_operators.h"

namespace orv::glsl {
namespace {

// How a row's result basic type is chosen.
enum ResultRule : uint8_t {
  kRFloat,          // always float
  kRBool,           // bool per component
  kRByArgs,         // int, uint, float or double by the smallest basic code
  kRFloatOrDouble,  // float when that code is float, else double
  kRNoDouble,       // as kRByArgs, double giving float
  kRFirstDouble,    // double when the first argument is double, else float
  kRUInt,
};

// One call argument, widened for evaluation. v holds n doubles, where n is the component count of
// the node's type, and basic keeps the type the values were read as.
struct Arg {
  TIntermTyped* node = nullptr;  // a constant node or a const variable
  std::vector<double> v;
  int64_t n = 0;
  int basic = 0;
};

// The evaluators' view of a call. It refers to the Arg array in FoldBuiltInCall, so it must not
// outlive that call. An absent second or third argument has a count of 0 and an empty v, which is
// why evaluators test counts before they index.
struct Args {
  const Arg& A;
  const Arg& B;
  const Arg& C;
  int64_t nA, nB, nC;
  int basic;  // result basic type
  // Repeats a lone component for each index; otherwise i must be below nB, which the calling
  // evaluator has to check first.
  double b(int64_t i) const { return nB == 1 ? B.v[0] : B.v[i]; }
  double c(int64_t i) const { return nC == 1 ? C.v[0] : C.v[i]; }
};

using Fn2 = double (*)(double, double);
using Fn3 = double (*)(double, double, double);
// Declared early because Evaluator takes a CallRow while CallRow in turn stores an Evaluator.
struct CallRow;
// Evaluates one row into `out`; false when the arguments do not have the
// components the row reads.
using Evaluator = bool (*)(const CallRow&, const Args&, std::vector<double>&);

// One foldable operation. The generic evaluators call f2 or f3 on each component, so a row using
// them must fill the matching pointer; rows whose evaluator does its own arithmetic leave both
// null.
struct CallRow {
  int op;
  ResultRule rule;
  int argsForType;  // arguments that decide the type
  Evaluator eval;
  Fn2 f2;
  Fn3 f3;
};

// f(A[i], B[i]).
bool Pairwise(const CallRow& row, const Args& a, std::vector<double>& out) {
  // The first argument sets the result size. Surplus components of B are ignored, while a shorter
  // or absent B refuses the fold instead of reading past its end.
  if (a.nB < a.nA) return false;
  for (int64_t i = 0; i < a.nA; ++i) out.push_back(row.f2(a.A.v[i], a.B.v[i]));
  return true;
}

// f(A[i], b(i)): a scalar second argument is repeated.
bool BroadcastSecond(const CallRow& row, const Args& a, std::vector<double>& out) {
  // A count of 1 is the one case where B may be shorter than A. An absent B has count 0 and is
  // refused here.
  if (a.nB != 1 && a.nB < a.nA) return false;
  for (int64_t i = 0; i < a.nA; ++i) out.push_back(row.f2(a.A.v[i], a.b(i)));
  return true;
}

// f(A[i], B[i], C[i]).
bool Triple(const CallRow& row, const Args& a, std::vector<double>& out) {
  if (a.nB < a.nA || a.nC < a.nA) return false;
  for (int64_t i = 0; i < a.nA; ++i) out.push_back(row.f3(a.A.v[i], a.B.v[i], a.C.v[i]));
  return true;
}

// f(A[i], B[i], c(i)): a scalar third argument is repeated.
bool BroadcastThird(const CallRow& row, const Args& a, std::vector<double>& out) {
  if (a.nB < a.nA || (a.nC != 1 && a.nC < a.nA)) return false;
  for (int64_t i = 0; i < a.nA; ++i) out.push_back(row.f3(a.A.v[i], a.B.v[i], a.c(i)));
  return true;
}

// Bounds are both scalars or both per component.
bool Clamp(const CallRow& row, const Args& a, std::vector<double>& out) {
  // Decided for the pair, not for each bound: one scalar bound next to a vector bound is accepted
  // only if both still cover A's components.
  const bool scalarBounds = a.nB == 1 && a.nC == 1;
  if (!scalarBounds && (a.nB < a.nA || a.nC < a.nA)) return false;
  for (int64_t i = 0; i < a.nA; ++i)
    out.push_back(row.f3(a.A.v[i], scalarBounds ? a.B.v[0] : a.B.v[i], scalarBounds ? a.C.v[0] : a.C.v[i]));
  return true;
}

// Over the second argument's components; equality reaches the edge. A float
// result compares the values as floats.
bool Step(const CallRow&, const Args& a, std::vector<double>& out) {
  // The result follows B here, so a scalar edge can serve a whole vector: edge 2 over (1, 2, 3)
  // gives (0, 1, 1).
  if (a.nA != 1 && a.nA < a.nB) return false;
  for (int64_t i = 0; i < a.nB; ++i) {
    const double edge = a.nA == 1 ? a.A.v[0] : a.A.v[i];
    // A NaN on either side makes the comparison false and so yields 1.0.
    const bool above = a.basic == kTypeFloat ? float(edge) > float(a.B.v[i]) : edge > a.B.v[i];
    out.push_back(above ? 0.0 : 1.0);
  }
  return true;
}

// Over the third argument's components.
bool SmoothStep(const CallRow&, const Args& a, std::vector<double>& out) {
  // As in Clamp, the edges are treated as scalars only when both are.
  const bool scalarEdges = a.nA == 1 && a.nB == 1;
  if (!scalarEdges && (a.nA < a.nC || a.nB < a.nC)) return false;
  for (int64_t i = 0; i < a.nC; ++i) {
    const double e0 = scalarEdges ? a.A.v[0] : a.A.v[i], e1 = scalarEdges ? a.B.v[0] : a.B.v[i], x = a.C.v[i];
    // Both ends are tested before the division, so beyond this point equal edges cannot produce a
    // zero divisor: x above e0 and below e1 means e1 - e0 is positive.
    if (e0 >= x) {
      out.push_back(0.0);
    } else if (x >= e1) {
      out.push_back(1.0);
    } else {
      // With edges 0 and 4 and x = 1, t is 0.25 and the result is 0.0625 * 2.5 = 0.15625.
      const double t = (x - e0) / (e1 - e0);
      out.push_back(t * t * (3.0 - 2.0 * t));
    }
  }
  return true;
}

// Both vectors must hold at least n components; the callers check that before they come here.
double Dot(const Arg& x, const Arg& y, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x.v[i] * y.v[i];
  return s;
}

bool DotRow(const CallRow&, const Args& a, std::vector<double>& out) {
  if (a.nB < a.nA) return false;
  out.push_back(Dot(a.A, a.B, a.nA));
  return true;
}

// Yields one value whatever the vector size: (1, 2) and (4, 6) give sqrt(9 + 16) = 5.
bool Distance(const CallRow&, const Args& a, std::vector<double>& out) {
  if (a.nB < a.nA) return false;
  double s = 0.0;
  for (int64_t i = 0; i < a.nA; ++i) s += (a.A.v[i] - a.B.v[i]) * (a.A.v[i] - a.B.v[i]);
  out.push_back(std::sqrt(s));
  return true;
}

// Needs three components on each side and ignores further ones. The result has three values: (1,
// 0, 0) with (0, 1, 0) gives (0, 0, 1).
bool Cross(const CallRow&, const Args& a, std::vector<double>& out) {
  if (a.nA < 3 || a.nB < 3) return false;
  const std::vector<double>& x = a.A.v;
  const std::vector<double>& y = a.B.v;
  out.push_back(x[1] * y[2] - x[2] * y[1]);
  out.push_back(x[2] * y[0] - x[0] * y[2]);
  out.push_back(x[0] * y[1] - x[1] * y[0]);
  return true;
}

// Column c of the result is A scaled by B[c].
bool Outer(const CallRow&, const Args& a, std::vector<double>& out) {
  if (a.nA < 2 || a.nA > 4 || a.nB < 2 || a.nB > 4) return false;
  // The column loop is outermost, so values come out column by column. A = (1, 2) and B = (3, 4,
  // 5) give 3, 6, 4, 8, 5, 10, a matrix of two rows and three columns. FoldBuiltInCall builds the
  // result type to match this order.
  for (int64_t c = 0; c < a.nB; ++c)
    for (int64_t r = 0; r < a.nA; ++r) out.push_back(a.A.v[r] * a.B.v[c]);
  return true;
}

bool FaceForward(const CallRow&, const Args& a, std::vector<double>& out) {
  if (a.nB < a.nA || a.nC < a.nA) return false;
  // A keeps its sign only for a strictly negative dot product of C and B; a product of exactly 0
  // negates it.
  const bool keep = Dot(a.C, a.B, a.nA) < 0.0;
  for (int64_t i = 0; i < a.nA; ++i) out.push_back(keep ? a.A.v[i] : -a.A.v[i]);
  return true;
}

// A is the incoming vector and B the normal, which is used as given and not normalized. For A =
// (1, -1) and B = (0, 1), d is -1 and the result is (1, 1).
bool Reflect(const CallRow&, const Args& a, std::vector<double>& out) {
  if (a.nB < a.nA) return false;
  const double d = Dot(a.B, a.A, a.nA);
  for (int64_t i = 0; i < a.nA; ++i) out.push_back(a.A.v[i] - 2.0 * d * a.B.v[i]);
  return true;
}

bool Refract(const CallRow&, const Args& a, std::vector<double>& out) {
  if (a.nB < a.nA || a.nC < 1) return false;
  const double eta = a.C.v[0], d = Dot(a.B, a.A, a.nA);
  // A negative k means there is no refracted ray, and each component becomes 0. The test also
  // keeps the square root away from negative input. With eta = 1.5 and d = 0, k = 1 - 2.25 =
  // -1.25, so the result is all zeros.
  const double k = 1.0 - eta * eta * (1.0 - d * d);
  for (int64_t i = 0; i < a.nA; ++i)
    out.push_back(k < 0.0 ? 0.0 : eta * a.A.v[i] - (eta * d + std::sqrt(k)) * a.B.v[i]);
  return true;
}

// min and max give the other operand for a NaN, as the generated code does.
double Median(double x, double y, double z) {
  return std::fmax(std::fmin(x, y), std::fmin(std::fmax(x, y), z));
}

// The table is searched by operation, and an operation without a row is not folded. The lambdas
// capture nothing, so they convert to the plain function pointers the rows hold. Mod uses floor,
// so its result takes the sign of y: -1 mod 3 is -1 - 3 * (-1) = 2. Clamp applies the upper bound
// last, so hi wins if the bounds cross. The two bitfield rows have no evaluator because
// FoldBuiltInCall computes them itself.
constexpr CallRow kCallRows[] = {
    {EOpMul, kRFloatOrDouble, 2, Pairwise, [](double x, double y) { return x * y; }, nullptr},
    {EOpLessThan, kRBool, 2, Pairwise, [](double x, double y) { return double(x < y); }, nullptr},
    {EOpGreaterThan, kRBool, 2, Pairwise, [](double x, double y) { return double(x > y); }, nullptr},
    {EOpLessThanEqual, kRBool, 2, Pairwise, [](double x, double y) { return double(x <= y); }, nullptr},
    {EOpGreaterThanEqual, kRBool, 2, Pairwise, [](double x, double y) { return double(x >= y); }, nullptr},
    // A NaN component compares unequal.
    {EOpVectorEqual, kRBool, 2, Pairwise, [](double x, double y) { return double(x == y); }, nullptr},
    {EOpVectorNotEqual, kRBool, 2, Pairwise, [](double x, double y) { return double(x != y); }, nullptr},
    {EOpAtan, kRFloat, 2, Pairwise, [](double y, double x) { return std::atan2(y, x); }, nullptr},
    {EOpPow, kRFloat, 2, Pairwise, [](double x, double y) { return std::pow(x, y); }, nullptr},
    {EOpMod, kRFloatOrDouble, 2, BroadcastSecond, [](double x, double y) { return x - y * std::floor(x / y); },
     nullptr},
    {EOpMin, kRByArgs, 2, BroadcastSecond, [](double x, double y) { return std::fmin(x, y); }, nullptr},
    {EOpMax, kRByArgs, 2, BroadcastSecond, [](double x, double y) { return std::fmax(x, y); }, nullptr},
    {EOpMin3, kRNoDouble, 3, Triple, nullptr,
     [](double x, double y, double z) { return std::fmin(std::fmin(x, y), z); }},
    {EOpMax3, kRNoDouble, 3, Triple, nullptr,
     [](double x, double y, double z) { return std::fmax(std::fmax(x, y), z); }},
    {EOpMid3, kRNoDouble, 3, Triple, nullptr, Median},
    {EOpClamp, kRByArgs, 3, Clamp, nullptr,
     [](double x, double lo, double hi) { return std::fmin(std::fmax(x, lo), hi); }},
    {EOpMix, kRFloatOrDouble, 3, BroadcastThird, nullptr,
     [](double x, double y, double w) { return x * (1.0 - w) + y * w; }},
    {EOpStep, kRFloatOrDouble, 2, Step, nullptr, nullptr},
    {EOpSmoothStep, kRFloatOrDouble, 2, SmoothStep, nullptr, nullptr},
    {EOpDistance, kRFloatOrDouble, 2, Distance, nullptr, nullptr},
    {EOpDot, kRFloatOrDouble, 2, DotRow, nullptr, nullptr},
    {EOpCross, kRFloatOrDouble, 2, Cross, nullptr, nullptr},
    {EOpOuterProduct, kRFloatOrDouble, 2, Outer, nullptr, nullptr},
    {EOpFaceForward, kRFloatOrDouble, 3, FaceForward, nullptr, nullptr},
    {EOpReflect, kRFloatOrDouble, 2, Reflect, nullptr, nullptr},
    {EOpRefract, kRFloatOrDouble, 3, Refract, nullptr, nullptr},
    {EOpFma, kRFirstDouble, 3, Triple, nullptr, [](double x, double y, double z) { return x * y + z; }},
    {EOpLdexp, kRFirstDouble, 2, Pairwise, [](double x, double e) { return x * std::pow(2.0, e); }, nullptr},
    {EOpBitfieldExtract, kRUInt, 3, nullptr, nullptr, nullptr},
    {EOpBitfieldInsert, kRUInt, 4, nullptr, nullptr, nullptr},
};

// A null result is the normal answer for an operation that cannot be folded, not an error.
const CallRow* FindCallRow(int op) {
  for (const CallRow& row : kCallRows)
    if (row.op == op) return &row;
  return nullptr;
}

// Here basic must be the type the record was written with, since it selects the getter. A double
// represents each 32-bit integer exactly, so integer arguments lose nothing on the way through
// min, max or clamp.
double ReadAsDouble(const TConstValue& c, int basic) {
  switch (basic) {
    case kTypeInt: return c.GetInt();
    case kTypeUInt: return c.GetUInt();
    case kTypeBool: return c.GetBool() ? 1.0 : 0.0;
    case kTypeDouble: return c.GetDouble();
    default: return c.GetFloat();
  }
}

int ResultBasic(const CallRow& row, const Arg* args, size_t count) {
  // Each code is raised to at least kTypeDouble before the minimum is taken, so a single double
  // argument outweighs the other types. Arguments past argsForType do not take part: for
  // smoothstep the two edges decide, not x.
  int m = kTypeBool;
  for (size_t i = 0; i < count && i < static_cast<size_t>(row.argsForType); ++i)
    m = std::min(m, std::max(args[i].basic, int{kTypeDouble}));
  switch (row.rule) {
    case kRFloat: return kTypeFloat;
    case kRBool: return kTypeBool;
    case kRUInt: return kTypeUInt;
    case kRFirstDouble: return args[0].basic == kTypeDouble ? kTypeDouble : kTypeFloat;
    case kRFloatOrDouble: return m == kTypeFloat ? kTypeFloat : kTypeDouble;
    case kRNoDouble: return m == kTypeInt || m == kTypeUInt ? m : kTypeFloat;
    default: return m == kTypeInt || m == kTypeUInt || m == kTypeFloat ? m : kTypeDouble;
  }
}

// The single place where evaluator results are narrowed to the result type. Intermediate steps
// stay in double, so a float result is rounded to float once.
void Store(TConstValue& out, int basic, double x) {
  switch (basic) {
    case kTypeInt: out.SetInt(ConvertToInt32(x)); break;
    case kTypeUInt: out.SetUInt(ConvertToUInt32(x)); break;
    case kTypeDouble: out.SetDouble(x); break;
    case kTypeBool: out.SetBool(x != 0.0); break;
    default: out.SetFloat(static_cast<float>(x)); break;
  }
}

// The bitfield rows work on the records' 32 bits.
uint32_t BitsOf(const Arg& a, int64_t i) { return a.node->GetConstArray()[i].GetUInt(); }
// Builds a run of low ones: 4 gives 15. The count is taken modulo 32 because shifting a 32-bit
// value by 32 is undefined in C++.
uint32_t Mask(uint32_t bits) { return (1u << (bits & 31u)) - 1u; }

}  // namespace

// Returns null whenever the call has to stay a call: no table row, a non-constant argument, too
// few components, or no values produced.
TIntermConstantUnion* FoldBuiltInCall(int op, const TIntermAggregate::Sequence& seq, TMessageSink&) {
  const CallRow* row = FindCallRow(op);
  if (seq.empty() || row == nullptr) return nullptr;
  // Capped at the size of the args array below.
  const size_t argc = std::min<size_t>(seq.size(), 4);
  // A first filter only. Insert needs four arguments and is checked again in its branch;
  // smoothstep with two arguments passes here, but its evaluator then yields no values and the
  // fold is refused.
  if (argc < static_cast<size_t>(std::min(row->argsForType, 3))) return nullptr;
  Arg args[4];
  for (size_t i = 0; i < argc; ++i) {
    // Constant nodes and const variables (whose values the symbol carries).
    TIntermTyped* node = seq[i] == nullptr ? nullptr : seq[i]->AsTyped();
    // One argument without constant values is enough to give up on the whole call.
    if (node == nullptr || node->GetConstArray() == nullptr) return nullptr;
    Arg& a = args[i];
    a.node = node;
    a.basic = node->GetBasicType();
    a.n = node->GetTypePointer()->ComponentCount();
    if (a.n < 1) return nullptr;
    a.v.resize(static_cast<size_t>(a.n));
    for (int64_t k = 0; k < a.n; ++k) a.v[static_cast<size_t>(k)] = ReadAsDouble(node->GetConstArray()[k], a.basic);
  }
  // Float-only rows over double arguments stay calls: their records would be
  // float under the call's double return type.
  if (row->rule == kRFloat)
    for (size_t i = 0; i < argc; ++i)
      if (args[i].basic == kTypeDouble) return nullptr;
  const int basic = ResultBasic(*row, args, argc);
  const TType& firstType = *args[0].node->GetTypePointer();
  const int32_t line = args[0].node->GetLine();

  TConstValue* values = nullptr;
  int64_t count = 0;
  // Offset and bit count are the last two arguments in both operations, hence the indexing from
  // needed.
  if (op == EOpBitfieldExtract || op == EOpBitfieldInsert) {
    const size_t needed = op == EOpBitfieldExtract ? 3 : 4;
    if (argc < needed) return nullptr;
    const Arg& off = args[needed - 2];
    const Arg& bits = args[needed - 1];
    // Offset and width come from component 0 alone and apply to each component of the base.
    const uint32_t shift = BitsOf(off, 0) & 31u;
    const uint32_t mask = Mask(BitsOf(bits, 0));
    count = args[0].n;
    if (op == EOpBitfieldInsert && args[1].n < count) return nullptr;
    values = NewConstArray(count);
    for (int64_t i = 0; i < count; ++i) {
      // With offset 4 and width 4 the mask is 15. Extracting from 0xF0 gives (0xF0 >> 4) & 15 =
      // 15; inserting 0 into 0xFF clears bits 4 to 7 and gives 0x0F.
      const uint32_t base = BitsOf(args[0], i);
      values[i].SetUInt(op == EOpBitfieldExtract
                            ? (base >> shift) & mask
                            : ((BitsOf(args[1], i) & mask) << shift) | (base & ~(mask << shift)));
    }
  } else {
    std::vector<double> out;
    const Args view{args[0], args[1], args[2], args[0].n, argc > 1 ? args[1].n : 0, argc > 2 ? args[2].n : 0,
                    basic};
    // An evaluator can succeed without producing anything when the argument that sets its size is
    // absent, so an empty result also counts as not folded.
    if (row->eval == nullptr || !row->eval(*row, view, out) || out.empty()) return nullptr;
    count = static_cast<int64_t>(out.size());
    values = NewConstArray(count);
    for (int64_t i = 0; i < count; ++i) Store(values[i], basic, out[static_cast<size_t>(i)]);
  }

  // Starts from the first argument's type to keep its qualifier and shape, then swaps the basic
  // type: comparing two three-component float vectors yields three bools. The shape is replaced
  // below where the value count no longer fits.
  TType type(firstType);
  type.SetBasic(static_cast<TBasicType>(basic), type.GetNominalSize(), type.GetMatrixCols(), type.IsMatrix());
  // Results whose count differs from the first argument's (dot, step over a
  // scalar edge, cross) get a matching vector shape, so the node never
  // claims more values than it holds.
  if (op == EOpOuterProduct)
    type = TType(static_cast<TBasicType>(basic), firstType.GetQualifier(), static_cast<int>(args[0].n),
                 static_cast<int>(args[1].n), true);
  else if (count != firstType.ComponentCount())
    type = TType(static_cast<TBasicType>(basic), firstType.GetQualifier(), static_cast<int>(count));
  return PoolMake<TIntermConstantUnion>(values, type, line);
}

// Looks at direct children only, each of which must already carry constant values. The range test
// depends on the constructor operations being contiguous in the enum.
bool IsConstantConstructor(TIntermAggregate* aggregate) {
  if (aggregate == nullptr) return false;
  const int op = aggregate->GetOp();
  if (op < EOpConstructInt || op > EOpConstructStruct) return false;
  for (TIntermNode* child : aggregate->GetSequence()) {
    TIntermTyped* typed = child == nullptr ? nullptr : child->AsTyped();
    if (typed == nullptr || typed->GetConstArray() == nullptr) return false;
  }
  return true;
}

// Returns the traverser's error flag, so true means failure. A null root returns false and leaves
// target untouched.
bool ParseConstTree(TIntermNode* root, TConstValue* target, int op, const TType& type, bool singleArgument,
                    TMessageSink& sink) {
  if (root == nullptr) return false;
  TConstTraverser traverser(target, type, op, singleArgument, sink);
  root->Traverse(&traverser);
  return traverser.Error();
}

// The component count of type is the limit for writes, so target must have room for that many
// values.
TConstTraverser::TConstTraverser(TConstValue* target, const TType& type, int op, bool singleArgument,
                                 TMessageSink& sink)
    : TIntermTraverser(true, false, false),
      target_(target),
      type_(type),
      targetCount_(type.ComponentCount()),
      constructorOp_(op),
      singleArgument_(singleArgument),
      sink_(sink) {}

// Reporting and failing are separate: with setError false the message is posted, but
// ParseConstTree's result does not change.
void TConstTraverser::Fail(int kind, const std::string& text, int32_t line, bool setError) {
  sink_.Message(kind, text, line);
  if (setError) error_ = true;
}

// Appends a node's values at index_ and moves index_ past them, so that the next sibling continues
// from there. Values that would pass the target's end are dropped.
void TConstTraverser::Copy(const TConstValue* source, int64_t count) {
  const int64_t i0 = index_;
  if (source == nullptr || count < 1 || i0 >= targetCount_) return;
  if (!singleArgument_) {
    const int64_t n = std::min(count, targetCount_ - i0);
    for (int64_t k = 0; k < n; ++k) target_[i0 + k] = source[k];
    index_ = i0 + n;
    return;
  }
  // One argument spread over the constructed size: a scalar is repeated; a
  // shorter source stops advancing at its last value.
  const int64_t end = std::min(i0 + constructorSize_, targetCount_);
  int64_t k = 0;
  // In a matrix, positions off the diagonal get 0. With three rows the diagonal falls on each
  // fourth value, so a scalar 2.0 spread over a 3x3 matrix lands at offsets 0, 4 and 8.
  for (int64_t pos = i0; pos < end; ++pos) {
    const int64_t j = pos - i0;
    if (constructorIsMatrix_ && !(j == 0 || j % (constructorRows_ + 1) == 0))
      target_[pos].SetFloat(0.0f);
    else
      target_[pos] = source[k];
    if (count >= 2 && k + 1 < count) ++k;
  }
  index_ = end;
}

bool TConstTraverser::OnSymbol(TIntermSymbol* node) {
  if (node->GetQualifier() == kQualConst)
    Copy(node->GetConstArray(), node->GetTypePointer()->ComponentCount());
  else
    Fail(kMsgInternalError, "Non-constant symbol Node found in constant constructor", node->GetLine(), false);
  return false;
}

bool TConstTraverser::OnConstantUnion(TIntermConstantUnion* node) {
  Copy(node->GetConstArray(), node->GetTypePointer()->ComponentCount());
  return false;
}

// The qualifier picks the message: a const-qualified operation is an internal error that leaves
// the error flag alone, while a non-const one is a user error that sets it.
bool TConstTraverser::OnBinary(bool, TIntermBinary* node) {
  if (node->GetQualifier() == kQualConst)
    Fail(kMsgInternalError, "Binary Node found in constant constructor", node->GetLine(), false);
  else
    Fail(kMsgError, "'constructor' : assigning non-constant to " + type_.Describe(), node->GetLine(), true);
  return false;
}

bool TConstTraverser::OnUnary(bool, TIntermUnary* node) {
  Fail(kMsgError, "'constructor' : assigning non-constant to '" + type_.Describe() + "'", node->GetLine(), true);
  return false;
}

bool TConstTraverser::OnSelection(bool, TIntermSelection* node) {
  Fail(kMsgInternalError, "Selection Node found in constant constructor", node->GetLine(), true);
  return false;
}

bool TConstTraverser::OnLoop(bool, TIntermLoop* node) {
  Fail(kMsgInternalError, "Loop Node found in constant constructor", node->GetLine(), true);
  return false;
}

bool TConstTraverser::OnBranch(bool, TIntermBranch* node) {
  Fail(kMsgInternalError, "Branch Node found in constant constructor", node->GetLine(), true);
  return false;
}

// Walks the children itself and returns false. Constructors and comma expressions are entered;
// other aggregates, such as function calls, are reported as non-constant.
bool TConstTraverser::OnAggregate(bool, TIntermAggregate* node) {
  const int op = node->GetOp();
  const bool constructor = op >= EOpConstructInt && op <= EOpConstructStruct;
  if (!constructor && op != EOpComma) {
    Fail(kMsgError, "'constructor' : assigning non-constant to '" + type_.Describe() + "'", node->GetLine(), true);
    return false;
  }
  TIntermAggregate::Sequence& seq = node->GetSequence();
  // Sets the error flag without posting a message.
  if (seq.empty()) {
    error_ = true;
    return false;
  }
  // True only for a constructor or comma with one child that is itself a constant node; only then
  // does Copy spread that child's values over the size of this node's type. Otherwise the children
  // are copied under the enclosing state.
  const bool enter = seq.size() == 1 && seq[0] != nullptr && seq[0]->AsConstantUnion() != nullptr;
  // Saved so that a nested constructor leaves the outer one's state intact.
  const bool savedSingle = singleArgument_;
  const int savedOp = constructorOp_;
  const int64_t savedSize = constructorSize_;
  const bool savedMatrix = constructorIsMatrix_;
  const int savedRows = constructorRows_, savedCols = constructorColumns_;
  // For a four-component target built from vec2(1.0), 3.0 and 4.0 without spreading at the outer
  // level, the inner node sets the size to 2 and fills positions 0 and 1. The restore below then
  // lets 3.0 and 4.0 take one position each.
  if (enter) {
    const TType& t = *node->GetTypePointer();
    singleArgument_ = true;
    constructorOp_ = op;
    constructorSize_ = t.ComponentCount();
    constructorIsMatrix_ = t.IsMatrix();
    constructorRows_ = t.IsMatrix() ? t.GetRows() : 0;
    constructorColumns_ = t.IsMatrix() ? t.GetMatrixCols() : 0;
  }
  for (TIntermNode* child : seq) {
    // Each comma operand starts again at the beginning of the target, so the last operand's values
    // overwrite those before it, in line with the value of a comma expression.
    if (op == EOpComma) index_ = 0;
    if (child != nullptr) child->Traverse(this);
  }
  // Puts back everything except index_, which must keep its progress for the siblings that follow.
  if (enter) {
    singleArgument_ = savedSingle;
    constructorOp_ = savedOp;
    constructorSize_ = savedSize;
    constructorIsMatrix_ = savedMatrix;
    constructorRows_ = savedRows;
    constructorColumns_ = savedCols;
  }
  return false;
}

}  // namespace orv::glsl
