// Minimum and maximum from compare and select.
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

namespace {

constexpr int32_t kGt = 3, kGe = 4, kLt = 5, kLe = 6;

int32_t CompareCondition(const PeepholeMatch& m) { return MatchedNode(m, 0)->GetCondition(); }

}  // namespace

// (x > k) ? j : x is min(x, j) for j = k + 1, unless k + 1 wraps: at the
// largest k the compare never holds and the select is x, not min(x, j).
bool GreaterSelectToMinPredicate(PeepholeMatch& m) {
  const auto k = static_cast<uint32_t>(BoundImmediate(m, 0, 1));
  const auto j = static_cast<uint32_t>(BoundImmediate(m, 1, 2));
  const uint32_t largest = MatchedNode(m, 0)->opcode == SCOpcode::v_cmp_i32 ? 0x7fffffffu : 0xffffffffu;
  return k != largest && j == k + 1;
}

bool GreaterConditionPredicate(PeepholeMatch& m) {
  const int32_t c = CompareCondition(m);
  return c == kGe || c == kGt;
}

bool LessConditionPredicate(PeepholeMatch& m) {
  const int32_t c = CompareCondition(m);
  return c == kLe || c == kLt;
}

}  // namespace orv::sc::patterns
