// Compare rewriting: constants absorb a NOT or an added constant, and a
// 64-bit compare of a half-constant merge narrows to 32 bits.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

namespace {

constexpr int32_t kEq = 1, kNe = 2;

// Match node 0 feeds the root compare (node 1); the replacement compare
// takes source 1 from the hook.
void SetCompareConstant(PeepholeMatch& m, int32_t condition, uint32_t value) {
  SCInst* cmp = Replacement(m, 0);
  SetCondition(cmp, condition);
  cmp->SetSrcImmed(1, value, m.GetCompiler());
}

}  // namespace

// ~x relates to k as x to ~k with the operands exchanged.
void NotCmpHook(PeepholeMatch& m) {
  const auto k = static_cast<uint32_t>(BoundImmediate(m, 1, 1));
  SetCompareConstant(m, SwapCompareCondition(MatchedRoot(m)->GetCondition()), ~k);
}

bool AddCmpPredicate(PeepholeMatch& m) {
  const int32_t c = MatchedRoot(m)->GetCondition();
  return c == kEq || c == kNe;
}

void AddCmpHook(PeepholeMatch& m) {
  const auto a = static_cast<uint32_t>(BoundImmediate(m, 0, 1));
  const auto b = static_cast<uint32_t>(BoundImmediate(m, 1, 1));
  SetCompareConstant(m, MatchedRoot(m)->GetCondition(), b - a);
}

bool Cmp64LowPredicate(PeepholeMatch& m) {
  return ImmediateLow(BoundSource(m, 0, 1)) == ImmediateHigh(BoundSource(m, 1, 1));
}

void Cmp64LowHook(PeepholeMatch& m) {
  SetCompareConstant(m, MatchedRoot(m)->GetCondition(), ImmediateLow(BoundSource(m, 1, 1)));
}

bool Cmp64HighPredicate(PeepholeMatch& m) {
  return ImmediateLow(BoundSource(m, 0, 0)) == ImmediateLow(BoundSource(m, 1, 1));
}

void Cmp64HighHook(PeepholeMatch& m) {
  SetCompareConstant(m, MatchedRoot(m)->GetCondition(), ImmediateHigh(BoundSource(m, 1, 1)));
}

}  // namespace orv::sc::patterns
