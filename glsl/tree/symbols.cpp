/*
 * Holds the data of variables and functions and the rules that match a call to a function. A
 * function's mangled name grows with its parameters and becomes its key in the symbol table.
 * IsCallCompatible filters the functions a call could reach, and CompareOverloads ranks two of the
 * survivors. The Clone methods build independent copies in the pool, passing one structure map
 * through the type copies they make.
 */
#include "glsl/tree/symbols.h"

#include <algorithm>
#include <string>

namespace orv::glsl {

namespace {

// kConversions[to][from]: an argument of basic type `from` may be passed
// where `to` is expected. Rows and columns 1..5: double, float, uint, int,
// bool.
constexpr bool kConversions[6][6] = {
    {false, false, false, false, false, false},
    {false, true, true, true, true, true},     // to double
    {false, false, true, true, true, true},    // to float
    {false, false, false, true, true, true},   // to unsigned int
    {false, false, false, false, true, true},  // to int
    {false, false, false, false, false, true}, // to bool
};

}  // namespace

TSymbol::TSymbol(std::string_view name) : name_(InternString(name)) {}

bool TSymbol::HasOwnerId(int32_t id) const {
  return std::find(ownerIds_.begin(), ownerIds_.end(), id) != ownerIds_.end();
}

// The unique id goes along with the gate, so a clone keeps the id of its original; owner ids are
// not copied.
void TSymbol::CopyGateFrom(const TSymbol& other) {
  uniqueId_ = other.uniqueId_;
  extensionMask_ = other.extensionMask_;
  minVersion_ = other.minVersion_;
}

TVariable::TVariable(std::string_view name, const TType& type, int32_t userType)
    : TSymbol(name), type_(type), userType_(userType) {}

// The values are allocated on the first call and kept afterwards. Callers must expect null when
// the type has kMaxConstComponents components or more.
TConstValue* TVariable::ConstValues() {
  if (constValues_ == nullptr) {
    const int64_t count = type_.ComponentCount();
    if (count >= kMaxConstComponents) return nullptr;
    TPoolAllocator<TConstValue> alloc;
    TConstValue* values = alloc.allocate(static_cast<size_t>(count));
    // The allocator returns raw storage, so each value has to be constructed in place.
    for (int64_t i = 0; i < count; ++i) ::new (&values[i]) TConstValue();
    constValues_ = values;
    constCount_ = count;
  }
  return constValues_;
}

void TVariable::Dump(TMessageSink& sink) const {
  std::string line(Name());
  line += ": ";
  line += type_.QualifierName();
  line += ' ';
  line += type_.BasicTypeName();
  if (type_.IsArray()) line += "[0]";
  line += '\n';
  sink.Message(kMsgInfo, line, kNoLocation);
}

TSymbol* TVariable::Clone(TStructureMap& map) const {
  TVariable* copy = PoolMake<TVariable>(Name(), *TType::DeepCopy(type_, map), userType_);
  copy->CopyGateFrom(*this);
  if (constValues_ != nullptr) {
    // Every component is copied: folding reads the clone like the original.
    TPoolAllocator<TConstValue> alloc;
    // At least one value is allocated, so a count of 0 still gives the clone a non-null array,
    // while its constCount_ stays 0.
    const int64_t count = std::max<int64_t>(constCount_, 1);
    TConstValue* values = alloc.allocate(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) ::new (&values[i]) TConstValue(i < constCount_ ? constValues_[i] : TConstValue());
    copy->constValues_ = values;
    copy->constCount_ = constCount_;
  }
  return copy;
}

TFunction::TFunction(std::string_view name, const TType& returnType, int32_t op)
    : TSymbol(name), returnType_(returnType), op_(op) {
  // The name starts as "name(" and gains one code per parameter. The overload scan of the symbol
  // table searches for exactly this beginning.
  mangledName_.append(name.data(), name.size());
  mangledName_ += '(';
}

// The function owns its parameter types, so two functions must not share one; Clone copies them
// for this reason.
TFunction::~TFunction() {
  for (TParameter& p : params_)
    if (p.type != nullptr) p.type->~TType();
}

bool TFunction::AppendParam(const TParameter& param) {
  // The parameter is stored before the checks: on a false return it is in the list, but its code
  // is missing from the mangled name.
  params_.push_back(param);
  if (param.type == nullptr) return false;
  const TPoolString* code = param.type->SignatureCache();
  if (code == nullptr) return false;
  mangledName_.append(code->data(), code->size());
  return true;
}

void TFunction::Dump(TMessageSink& sink) const {
  std::string line(Name());
  line += ": ";
  line += returnType_.BasicTypeName();
  line += ' ';
  line += MangledName();
  line += '\n';
  sink.Message(kMsgInfo, line, kNoLocation);
}

TSymbol* TFunction::Clone(TStructureMap& map) const {
  TFunction* copy = PoolMake<TFunction>(Name(), *TType::DeepCopy(returnType_, map), op_);
  copy->CopyGateFrom(*this);
  for (const TParameter& p : params_) {
    TParameter q{p.name == nullptr ? nullptr : InternString(p.name->View()),
                 p.type == nullptr ? nullptr : TType::DeepCopy(*p.type, map)};
    // This bypasses AppendParam on purpose, since the finished mangled name is copied whole below.
    copy->params_.push_back(q);
  }
  copy->mangledName_.assign(mangledName_.data(), mangledName_.size());
  copy->bodySeen_ = bodySeen_;
  return copy;
}

bool CanConvertBasic(int from, int to) {
  if (from == to) return true;
  if (from < 1 || from > 5 || to < 1 || to > 5) return false;
  // The table is read as [to][from]: int to float is [2][4], true, while float to int is [4][2],
  // false. Types outside 1 to 5 convert only to themselves, by the first test.
  return kConversions[to][from];
}

bool TFunction::IsCallCompatible(const TFunction& candidate, const TFunction& call, bool relaxed) {
  if (candidate.ParamCount() != call.ParamCount()) return false;
  for (size_t i = 0; i < candidate.ParamCount(); ++i) {
    const TType* p = candidate.params_[i].type;
    const TType* a = call.params_[i].type;
    if (p == nullptr || a == nullptr) return false;
    const int pb = p->GetBasicType();
    const int ab = a->GetBasicType();
    // Without relaxing, a double on just one side rules the function out before conversions are
    // considered.
    if (!relaxed && ((ab == kTypeDouble) != (pb == kTypeDouble))) return false;
    if (p->Equals(*a)) continue;
    const bool sameVector = p->IsVector() && a->IsVector() && p->GetNominalSize() == a->GetNominalSize();
    // Conversion is open only to scalars and to vectors of equal size; matrices, for example, must
    // match exactly.
    if (!sameVector && !(p->IsScalar() && a->IsScalar())) return false;
    switch (p->GetQualifier()) {
      case kQualIn:
      case kQualConstIn:
        if (!CanConvertBasic(ab, pb)) return false;
        break;
      case kQualOut:
        // An out value travels from the parameter back to the argument, so the direction is
        // reversed: an int parameter may fill a float argument, but not the other way round.
        if (!CanConvertBasic(pb, ab)) return false;
        break;
      default:
        // An inout value travels both ways, and no two different types in the table convert in
        // both directions, so they must be the same.
        if (pb != ab) return false;
        break;
    }
  }
  return true;
}

// Returns 1 when a fits better, -1 when b does and 0 when neither wins. Swapping a and b flips the
// sign, which ResolveCall relies on when it skips candidates.
int CompareOverloads(const TFunction& a, const TFunction& b, const TFunction& call) {
  int recorded = 0;
  const size_t n = std::min({a.ParamCount(), b.ParamCount(), call.ParamCount()});
  for (size_t i = 0; i < n; ++i) {
    const TType* ta = a.ParamAt(i).type;
    const TType* tb = b.ParamAt(i).type;
    const TType* tc = call.ParamAt(i).type;
    if (ta == nullptr || tb == nullptr || tc == nullptr) continue;
    const int pa = ta->GetBasicType();
    const int pb = tb->GetBasicType();
    const int c = tc->GetBasicType();
    // This range test depends on the order of the type codes, double first and int last; bool
    // arguments fall outside and express no preference.
    if (c < kTypeDouble || c > kTypeInt) continue;
    if (pa == pb || ta->GetQualifier() != tb->GetQualifier()) continue;

    int pref = 0;
    if (pa == c) {
      pref = 1;
    } else if (pb == c) {
      pref = -1;
    } else if (ta->GetQualifier() == kQualOut || ta->GetQualifier() == kQualInOut) {
      if (c == kTypeDouble) {
        if (pa == kTypeFloat && pb != kTypeFloat)
          pref = 1;
        else if (pb == kTypeFloat)
          pref = -1;
      }
    } else if (c == kTypeFloat) {
      if (pa == kTypeDouble && pb != kTypeDouble)
        pref = 1;
      else if (pb == kTypeDouble)
        pref = -1;
    } else if (c == kTypeInt || c == kTypeUInt) {
      // An int argument prefers float to double. Between unsigned int and float it has no
      // preference, so such a pair stays undecided here.
      if (pa == kTypeFloat && pb == kTypeDouble)
        pref = 1;
      else if (pa == kTypeDouble && pb == kTypeFloat)
        pref = -1;
    }
    if (pref == 0) continue;
    // The parameters that have a preference must agree. For a call with two ints, (int, float)
    // against (float, int) gives 1 and then -1, so the result is 0 and neither wins.
    if (recorded == 0)
      recorded = pref;
    else if (recorded != pref)
      return 0;
  }
  return recorded;
}

}  // namespace orv::glsl
