// Bit tests and inversions folded into compares, selects and branches.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"
#include "sc/sv/encode/sv_inline_constant.h"

namespace orv::sc::patterns {

namespace {

constexpr uint32_t kLiteral = 255;  // the inline-constant encoder's "needs a literal"

}  // namespace

// A compare without a complementary condition (F, codes above 12, integer
// LG-NLG) cannot absorb an inversion.
bool InvertibleComparePredicate(PeepholeMatch& m) { return CompareConditionHasInverse(MatchedNode(m, 0)); }

void CmpNotToCmpHook(PeepholeMatch& m) {
  SetCondition(Replacement(m, 0), InvertCompareCondition(MatchedNode(m, 0), m.GetCompiler()));
}

bool InvertSelectPredicate(PeepholeMatch& m) {
  return EncodeInlineConstant(static_cast<uint32_t>(BoundImmediate(m, 1, 2))) != kLiteral &&
         CompareConditionHasInverse(MatchedNode(m, 0));
}

void InvertSelectHook(PeepholeMatch& m) {
  SetCondition(Replacement(m, 0), InvertCompareCondition(MatchedNode(m, 0), m.GetCompiler()));
}

}  // namespace orv::sc::patterns
