// Multiply-add fusion and splitting.
#include <bit>

#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

namespace {

// Match nodes of the fusion rows: the multiply, then the add (root).
constexpr uint32_t kMultiply = 0;
constexpr uint32_t kAdd = 1;

}  // namespace

// An immediate addend stays an add: the multiply-add would need a literal.
bool MulAddIPredicate(PeepholeMatch& m) { return !IsImmediate(BoundSource(m, kAdd, 1)); }

void MulAddFHook(PeepholeMatch& m) {
  const SCInst* add = MatchedNode(m, kAdd);
  const SCInst* mul = MatchedNode(m, kMultiply);
  const bool addCommuted = m.Commuted(m.pattern->matchNodes[kAdd]);
  SCInst* mad = Replacement(m, 0);
  MergeProductModifiers(add, mul, addCommuted, m.Commuted(m.pattern->matchNodes[kMultiply]), mad, 0,
                        m.GetCompiler());
  // |x * y| is |x| * |y|.
  if (add->GetSrcAbs(addCommuted ? 1 : 0)) {
    mad->SetSrcAbs(1, true);
    mad->SetSrcNeg(1, false);
    mad->FoldSrcModifiersIntoImmed(1, m.GetCompiler());
  }
}

// The add's product source may carry neg and abs (the notation cannot mark
// an inner source).
void ProductModifiersFreeSetup(PeepholePattern* pattern, Compiler*) {
  PeepholeNodeInfo* info = NodeOf(pattern->matchNodes[kAdd]);
  info->mask.words[2] |= 1u;
  info->mask.words[3] |= 1u;
}

// A zero addend: -0.0 always leaves the product; +0.0 turns a -0 product
// into +0, so it is dropped only where float results may be relaxed.
bool MadToMul32Predicate(PeepholeMatch& m) {
  const uint32_t c = static_cast<uint32_t>(BoundImmediate(m, 0, 2));
  if (c == 0x80000000u) return true;
  return c == 0 && !InstFloatStrict(m.GetCompiler(), MatchedRoot(m));
}

bool MadToMul64Predicate(PeepholeMatch& m) {
  const uint64_t c = BoundImmediate(m, 0, 2);
  if (c == 0x8000000000000000ull) return true;
  return c == 0 && !InstFloatStrict(m.GetCompiler(), MatchedRoot(m));
}

}  // namespace orv::sc::patterns
