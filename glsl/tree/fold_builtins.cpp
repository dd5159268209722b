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

struct CallRow {
  int op;
  ResultRule rule;
  int argsForType;  // arguments that decide the type
};

constexpr CallRow kCallRows[] = {
    {EOpMul, kRFloat, 2},          {EOpLessThan, kRBool, 2},         {EOpGreaterThan, kRBool, 2},
    {EOpLessThanEqual, kRBool, 2}, {EOpGreaterThanEqual, kRBool, 2}, {EOpAtan, kRFloat, 2},
    {EOpPow, kRFloat, 2},          {EOpMod, kRFloatOrDouble, 2},     {EOpMin, kRByArgs, 2},
    {EOpMax, kRByArgs, 2},         {EOpMin3, kRNoDouble, 3},         {EOpMax3, kRNoDouble, 3},
    {EOpMid3, kRNoDouble, 3},      {EOpClamp, kRByArgs, 3},          {EOpMix, kRFloatOrDouble, 3},
    {EOpStep, kRFloatOrDouble, 2}, {EOpSmoothStep, kRFloatOrDouble, 2}, {EOpDistance, kRFloat, 2},
    {EOpDot, kRFloat, 2},          {EOpCross, kRFloat, 2},           {EOpFaceForward, kRFloat, 3},
    {EOpReflect, kRFloat, 2},      {EOpRefract, kRFloat, 3},         {EOpFma, kRFirstDouble, 3},
    {EOpLdexp, kRFirstDouble, 2},  {EOpBitfieldExtract, kRUInt, 3},  {EOpBitfieldInsert, kRUInt, 4},
};

const CallRow* FindCallRow(int op) {
  for (const CallRow& row : kCallRows)
    if (row.op == op) return &row;
  return nullptr;
}

struct Arg {
  TIntermConstantUnion* node = nullptr;
  std::vector<double> v;
  int64_t n = 0;
  int basic = 0;
};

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

void Store(TConstValue& out, int basic, double x) {
  switch (basic) {
    case kTypeInt: out.SetInt(ConvertToInt32(x)); break;
    case kTypeUInt: out.SetUInt(ConvertToUInt32(x)); break;
    case kTypeDouble: out.SetDouble(x); break;
    case kTypeBool: out.SetBool(x != 0.0); break;
    default: out.SetFloat(static_cast<float>(x)); break;
  }
}

double Dot(const Arg& a, const Arg& b, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += a.v[i] * b.v[i];
  return s;
}

// Evaluates one row into `out` (count values); false when the arguments do
// not have the components the row reads.
bool Evaluate(int op, int basic, Arg* a, size_t argc, std::vector<double>& out) {
  Arg& A = a[0];
  Arg& B = a[1];
  Arg& C = a[2];
  const int64_t nA = A.n, nB = argc > 1 ? B.n : 0, nC = argc > 2 ? C.n : 0;
  // Second and third arguments read per component or broadcast.
  const auto b = [&](int64_t i) { return nB == 1 ? B.v[0] : B.v[i]; };
  const auto c = [&](int64_t i) { return nC == 1 ? C.v[0] : C.v[i]; };
  const bool bFits = nB == 1 || nB >= nA;
  const bool cFits = nC == 1 || nC >= nA;
  switch (op) {
    case EOpMul: case EOpLessThan: case EOpGreaterThan: case EOpLessThanEqual: case EOpGreaterThanEqual:
    case EOpAtan: case EOpPow:
      if (nB < nA) return false;
      for (int64_t i = 0; i < nA; ++i) {
        const double x = A.v[i], y = B.v[i];
        switch (op) {
          case EOpMul: out.push_back(x * y); break;
          case EOpLessThan: out.push_back(x < y); break;
          case EOpGreaterThan: out.push_back(x > y); break;
          case EOpLessThanEqual: out.push_back(x <= y); break;
          case EOpGreaterThanEqual: out.push_back(x >= y); break;
          case EOpAtan: out.push_back(std::atan2(x, y)); break;
          default: out.push_back(std::pow(x, y)); break;
        }
      }
      return true;
    case EOpMod: case EOpMin: case EOpMax:
      if (!bFits) return false;
      for (int64_t i = 0; i < nA; ++i) {
        const double x = A.v[i], y = b(i);
        out.push_back(op == EOpMod ? x - y * std::floor(x / y) : op == EOpMin ? std::min(x, y) : std::max(x, y));
      }
      return true;
    case EOpMin3: case EOpMax3: case EOpMid3:
      if (nB < nA || nC < nA) return false;
      for (int64_t i = 0; i < nA; ++i) {
        const double x = A.v[i], y = B.v[i], z = C.v[i];
        const double hi = std::max(std::max(x, y), z), lo = std::min(std::min(x, y), z);
        out.push_back(op == EOpMin3 ? lo : op == EOpMax3 ? hi : x + y + z - hi - lo);
      }
      return true;
    case EOpClamp: {
      const bool scalarBounds = nB == 1 && nC == 1;
      if (!scalarBounds && (nB < nA || nC < nA)) return false;
      for (int64_t i = 0; i < nA; ++i) {
        const double lo = scalarBounds ? B.v[0] : B.v[i], hi = scalarBounds ? C.v[0] : C.v[i];
        out.push_back(std::min(std::max(A.v[i], lo), hi));
      }
      return true;
    }
    case EOpMix:
      if (nB < nA || !cFits) return false;
      for (int64_t i = 0; i < nA; ++i) out.push_back(A.v[i] * (1.0 - c(i)) + B.v[i] * c(i));
      return true;
    case EOpStep:
      if (nA != 1 && nA < nB) return false;
      for (int64_t i = 0; i < nB; ++i) {
        const double edge = nA == 1 ? A.v[0] : A.v[i];
        const bool above = basic == kTypeFloat ? float(edge) > float(B.v[i]) : edge > B.v[i];
        out.push_back(above ? 0.0 : 1.0);
      }
      return true;
    case EOpSmoothStep: {
      const bool scalarEdges = nA == 1 && nB == 1;
      if (!scalarEdges && (nA < nC || nB < nC)) return false;
      for (int64_t i = 0; i < nC; ++i) {
        const double e0 = scalarEdges ? A.v[0] : A.v[i], e1 = scalarEdges ? B.v[0] : B.v[i], x = C.v[i];
        if (e0 >= x) {
          out.push_back(0.0);
        } else if (x >= e1) {
          out.push_back(1.0);
        } else {
          const double t = (x - e0) / (e1 - e0);
          out.push_back(t * t * (3.0 - 2.0 * t));
        }
      }
      return true;
    }
    case EOpDistance: {
      if (nB < nA) return false;
      double s = 0.0;
      for (int64_t i = 0; i < nA; ++i) s += (A.v[i] - B.v[i]) * (A.v[i] - B.v[i]);
      out.push_back(std::sqrt(s));
      return true;
    }
    case EOpDot:
      if (nB < nA) return false;
      out.push_back(Dot(A, B, nA));
      return true;
    case EOpCross:
      if (nA < 3 || nB < 3) return false;
      out.push_back(A.v[1] * B.v[2] - A.v[2] * B.v[1]);
      out.push_back(A.v[2] * B.v[0] - A.v[0] * B.v[2]);
      out.push_back(A.v[0] * B.v[1] - A.v[1] * B.v[0]);
      return true;
    case EOpFaceForward: {
      if (nB < nA || nC < nA) return false;
      const bool keep = Dot(C, B, nA) < 0.0;
      for (int64_t i = 0; i < nA; ++i) out.push_back(keep ? A.v[i] : -A.v[i]);
      return true;
    }
    case EOpReflect: {
      if (nB < nA) return false;
      const double d = Dot(B, A, nA);
      for (int64_t i = 0; i < nA; ++i) out.push_back(A.v[i] - 2.0 * d * B.v[i]);
      return true;
    }
    case EOpRefract: {
      if (nB < nA || nC < 1) return false;
      const double eta = C.v[0], d = Dot(B, A, nA);
      const double k = 1.0 - eta * eta * (1.0 - d * d);
      for (int64_t i = 0; i < nA; ++i) out.push_back(k < 0.0 ? 0.0 : eta * A.v[i] - (eta * d + std::sqrt(k)) * B.v[i]);
      return true;
    }
    case EOpFma:
      if (nB < nA || nC < nA) return false;
      for (int64_t i = 0; i < nA; ++i) out.push_back(A.v[i] * B.v[i] + C.v[i]);
      return true;
    case EOpLdexp:
      if (nB < nA) return false;
      for (int64_t i = 0; i < nA; ++i) out.push_back(A.v[i] * std::pow(2.0, B.v[i]));
      return true;
    default:
      return false;
  }
}

// The bitfield rows work on the records' 32 bits.
uint32_t BitsOf(const Arg& a, int64_t i) { return a.node->GetConstArray()[i].GetUInt(); }
uint32_t Mask(uint32_t bits) { return (1u << (bits & 31u)) - 1u; }

}  // namespace

TIntermConstantUnion* FoldBuiltInCall(int op, const TIntermAggregate::Sequence& seq, TMessageSink&) {
  const CallRow* row = FindCallRow(op);
  if (seq.empty() || row == nullptr) return nullptr;
  const size_t argc = std::min<size_t>(seq.size(), 4);
  if (argc < static_cast<size_t>(std::min(row->argsForType, 3))) return nullptr;
  Arg args[4];
  for (size_t i = 0; i < argc; ++i) {
    TIntermConstantUnion* node = seq[i] == nullptr ? nullptr : seq[i]->AsConstantUnion();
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
  if (op == EOpBitfieldExtract || op == EOpBitfieldInsert) {
    const size_t needed = op == EOpBitfieldExtract ? 3 : 4;
    if (argc < needed) return nullptr;
    const Arg& off = args[needed - 2];
    const Arg& bits = args[needed - 1];
    const uint32_t shift = BitsOf(off, 0) & 31u;
    const uint32_t mask = Mask(BitsOf(bits, 0));
    count = args[0].n;
    if (op == EOpBitfieldInsert && args[1].n < count) return nullptr;
    values = NewConstArray(count);
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t base = BitsOf(args[0], i);
      values[i].SetUInt(op == EOpBitfieldExtract
                            ? (base >> shift) & mask
                            : ((BitsOf(args[1], i) & mask) << shift) | (base & ~(mask << shift)));
    }
  } else {
    std::vector<double> out;
    if (!Evaluate(op, basic, args, argc, out) || out.empty()) return nullptr;
    count = static_cast<int64_t>(out.size());
    values = NewConstArray(count);
    for (int64_t i = 0; i < count; ++i) Store(values[i], basic, out[static_cast<size_t>(i)]);
  }

  TType type(firstType);
  type.SetBasic(static_cast<TBasicType>(basic), type.GetNominalSize(), type.GetMatrixCols(), type.IsMatrix());
  // Results whose count differs from the first argument's (dot, step over a
  // scalar edge, cross) get a matching vector shape, so the node never
  // claims more values than it holds.
  if (count != firstType.ComponentCount())
    type = TType(static_cast<TBasicType>(basic), firstType.GetQualifier(), static_cast<int>(count));
  return PoolMake<TIntermConstantUnion>(values, type, line);
}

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

bool ParseConstTree(TIntermNode* root, TConstValue* target, int op, const TType& type, bool singleArgument,
                    TMessageSink& sink) {
  if (root == nullptr) return false;
  TConstTraverser traverser(target, type, op, singleArgument, sink);
  root->Traverse(&traverser);
  return traverser.Error();
}

TConstTraverser::TConstTraverser(TConstValue* target, const TType& type, int op, bool singleArgument,
                                 TMessageSink& sink)
    : TIntermTraverser(true, false, false),
      target_(target),
      type_(type),
      targetCount_(type.ComponentCount()),
      constructorOp_(op),
      singleArgument_(singleArgument),
      sink_(sink) {}

void TConstTraverser::Fail(int kind, const std::string& text, int32_t line, bool setError) {
  sink_.Message(kind, text, line);
  if (setError) error_ = true;
}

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

bool TConstTraverser::OnAggregate(bool, TIntermAggregate* node) {
  const int op = node->GetOp();
  const bool constructor = op >= EOpConstructInt && op <= EOpConstructStruct;
  if (!constructor && op != EOpComma) {
    Fail(kMsgError, "'constructor' : assigning non-constant to '" + type_.Describe() + "'", node->GetLine(), true);
    return false;
  }
  TIntermAggregate::Sequence& seq = node->GetSequence();
  if (seq.empty()) {
    error_ = true;
    return false;
  }
  const bool enter = seq.size() == 1 && seq[0] != nullptr && seq[0]->AsConstantUnion() != nullptr;
  // Saved so that a nested constructor leaves the outer one's state intact.
  const bool savedSingle = singleArgument_;
  const int savedOp = constructorOp_;
  const int64_t savedSize = constructorSize_;
  const bool savedMatrix = constructorIsMatrix_;
  const int savedRows = constructorRows_, savedCols = constructorColumns_;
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
    if (op == EOpComma) index_ = 0;
    if (child != nullptr) child->Traverse(this);
  }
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
