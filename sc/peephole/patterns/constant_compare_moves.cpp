// A compare of two immediates becomes a move of its lane mask.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

namespace {

bool Defined(const PeepholeMatch& m) {
  const SCInst* cmp = MatchedRoot(m);
  return CompareConditionDefined(cmp->GetCondition(), cmp->opcode);
}

bool Folded(const PeepholeMatch& m) {
  const SCInst* cmp = MatchedRoot(m);
  return FoldConstantCompare(BoundImmediate(m, 0, 0), BoundImmediate(m, 0, 1), cmp->GetCondition(), cmp->opcode);
}

}  // namespace

bool CmpFalsePredicate(PeepholeMatch& m) { return Defined(m) && !Folded(m); }
bool CmpTruePredicate(PeepholeMatch& m) { return Defined(m) && Folded(m); }

}  // namespace orv::sc::patterns
