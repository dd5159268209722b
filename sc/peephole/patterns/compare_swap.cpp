// An immediate in source 0 of a vector compare moves to source 1.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

// Two immediates are left to the constant-compare rows.
bool CmpSwapPredicate(PeepholeMatch& m) { return !IsImmediate(BoundSource(m, 0, 1)); }

void CmpSwapHook(PeepholeMatch& m) {
  SetCondition(Replacement(m, 0), SwapCompareCondition(MatchedRoot(m)->GetCondition()));
}

}  // namespace orv::sc::patterns
