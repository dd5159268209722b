#include "sc/opt/idv/trip_count.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace orv::sc {
namespace {

enum class Relation : uint8_t { kNever, kEqual, kNotEqual, kGreater, kGreaterEqual, kLess, kLessEqual };

struct ConditionInfo {
  Relation relation;
  bool isUnsigned;
};

// One-source compare codes 0..17.
constexpr std::array<ConditionInfo, 18> kCompare1Conditions = {{
    {Relation::kEqual, false},        {Relation::kNotEqual, false},    {Relation::kGreater, false},
    {Relation::kGreaterEqual, false}, {Relation::kLess, false},        {Relation::kLessEqual, false},
    {Relation::kEqual, false},        {Relation::kNotEqual, false},    {Relation::kEqual, false},
    {Relation::kNotEqual, false},     {Relation::kGreater, false},     {Relation::kGreaterEqual, false},
    {Relation::kLess, false},         {Relation::kLessEqual, false},   {Relation::kGreater, true},
    {Relation::kGreaterEqual, true},  {Relation::kLess, true},         {Relation::kLessEqual, true},
}};

// Simple codes of other exit tests: 0 equal, 1 not equal, 3 greater or
// equal, 4 less; 2 and anything else never hold.
constexpr std::array<Relation, 5> kSimpleConditions = {
    Relation::kEqual, Relation::kNotEqual, Relation::kNever, Relation::kGreaterEqual, Relation::kLess};

ConditionInfo Classify(bool compare1, int32_t code) {
  if (compare1) {
    if (code < 0 || code >= static_cast<int32_t>(kCompare1Conditions.size())) return {Relation::kNever, false};
    return kCompare1Conditions[static_cast<std::size_t>(code)];
  }
  if (code < 0 || code >= static_cast<int32_t>(kSimpleConditions.size())) return {Relation::kNever, false};
  return {kSimpleConditions[static_cast<std::size_t>(code)], false};
}

template <class T>
bool Holds(Relation r, T f, T b, BoundPosition position) {
  // An ordered test reads (bound, variable) when the bound is the first operand.
  const T lhs = position == BoundPosition::kFirst ? b : f;
  const T rhs = position == BoundPosition::kFirst ? f : b;
  switch (r) {
    case Relation::kEqual: return f == b;
    case Relation::kNotEqual: return f != b;
    case Relation::kGreater: return lhs > rhs;
    case Relation::kGreaterEqual: return lhs >= rhs;
    case Relation::kLess: return lhs < rhs;
    case Relation::kLessEqual: return lhs <= rhs;
    case Relation::kNever: break;
  }
  return false;
}

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kUintMax = std::numeric_limits<uint32_t>::max();

}  // namespace

int32_t TripCounter::TripCount(bool continueSense) const {
  const InductionRecord& r = induction_;
  tests_ = 0;
  int32_t count = -1;
  if (r.valueType == InductionValueType::kInteger)
    count = IntegerCount(continueSense);
  else if (r.valueType == InductionValueType::kFloat)
    count = FloatCount(continueSense);
  else
    return 0;
  if (r.maskedTest && r.maskedTestTrue) return 0;
  // No count stays no count: the masked test's extra pass applies to a count only.
  if (r.maskedTest && count >= 0) ++count;
  return count;
}

int32_t TripCounter::IntegerCount(bool continueSense) const {
  const InductionRecord& r = induction_;
  const ConditionInfo cond = Classify(TestIsCompare1(), MapCondition(r.condition));
  const BoundPosition position = TestIsCompare1() ? r.boundPosition : BoundPosition::kSecond;
  const bool flip = r.invert && r.invertSense;
  // The range the test reads the values in; the step stays signed.
  const int64_t lo = cond.isUnsigned ? 0 : kIntMin;
  const int64_t hi = cond.isUnsigned ? kUintMax : kIntMax;
  auto widen = [&](int32_t v) {
    return cond.isUnsigned ? static_cast<int64_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
  };
  const int64_t d = r.step;
  const int64_t b = widen(r.bound);
  int64_t c = widen(r.start);
  if (r.testAfterIncrement) c += d;
  int64_t f = c;
  int64_t g = 0;
  for (;;) {
    if (f < lo || f > hi) return -1;
    ++tests_;
    bool l = Holds(cond.relation, f, b, position);
    if (flip) l = !l;
    if (l != continueSense) return g > kTripCountLimit ? -1 : static_cast<int32_t>(g);
    if (g >= kTripCountLimit) return -1;
    if (g == 0) {
      if (d == 0) return -1;
      // Straight to the neighbourhood of the bound: every value before it
      // lies on the start's side, so the test answers as it did there.
      g = (b - c) / d;
      if (g < 1) g = 1;
      f = c + d * g;
    } else {
      ++g;
      f += d;
    }
  }
}

int32_t TripCounter::FloatCount(bool continueSense) const {
  const InductionRecord& r = induction_;
  const ConditionInfo cond = Classify(TestIsCompare1(), MapCondition(r.condition));
  // The simple codes read the variable first whatever the bound position says.
  const BoundPosition position = TestIsCompare1() ? r.boundPosition : BoundPosition::kSecond;
  const bool flip = r.invert && r.invertSense;
  const float d = std::bit_cast<float>(r.step);
  const float b = std::bit_cast<float>(r.bound);
  float f = std::bit_cast<float>(r.start);
  if (r.testAfterIncrement) f += d;
  // Repeated float32 addition, as the loop itself accumulates the step.
  for (int32_t g = 0;; ++g) {
    ++tests_;
    bool l = false;
    if (cond.isUnsigned) {
      // The bound's bits against the value converted to an integer; a value
      // with no integer answers no count.
      if (!(f >= -2147483648.0f && f < 2147483648.0f)) return -1;
      const auto fi = static_cast<uint32_t>(static_cast<int32_t>(f));
      l = Holds(cond.relation, fi, static_cast<uint32_t>(r.bound), position);
    } else {
      l = Holds(cond.relation, f, b, position);
    }
    if (flip) l = !l;
    if (l != continueSense) return g;
    if (g >= kTripCountLimit) return -1;
    f += d;
  }
}

}  // namespace orv::sc
