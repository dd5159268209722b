// Compares of selects with constant arms become lane-mask code.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

namespace {

// One select: node 0 is v_cndmask_b32(c, #p, #q), the root compares it with #k.
struct OneSelect {
  bool defined;     // the condition is one FoldConstantCompare states
  bool whereClear;  // F(p, k)
  bool whereSet;    // F(q, k)
};

OneSelect Fold(const PeepholeMatch& m) {
  const SCInst* cmp = MatchedRoot(m);
  const uint64_t k = BoundImmediate(m, 1, 1);
  return {CompareConditionDefined(cmp->GetCondition(), cmp->opcode),
          FoldConstantCompare(BoundImmediate(m, 0, 1), k, cmp->GetCondition(), cmp->opcode),
          FoldConstantCompare(BoundImmediate(m, 0, 2), k, cmp->GetCondition(), cmp->opcode)};
}

// Two selects: nodes 0 and 1, the root compares them; kUndefined where the
// condition is not one FoldConstantCompare states.
constexpr uint32_t kUndefined = 16;
uint32_t Truth(const PeepholeMatch& m) {
  const SCInst* cmp = MatchedRoot(m);
  if (!CompareConditionDefined(cmp->GetCondition(), cmp->opcode)) return kUndefined;
  return CndmaskCompareTruthTable(BoundImmediate(m, 0, 1), BoundImmediate(m, 0, 2), BoundImmediate(m, 1, 1),
                                  BoundImmediate(m, 1, 2), MatchedRoot(m));
}

// The logic instruction of each truth table, masks in order (c1, c2);
// sc_op_unknown where another row takes the value.
constexpr SCOpcode kNone = SCOpcode::sc_op_unknown;
constexpr SCOpcode kLogical[17] = {
    kNone, SCOpcode::s_nor_b64,  kNone,  kNone, SCOpcode::s_andn2_b64, kNone, SCOpcode::s_xor_b64,
    SCOpcode::s_nand_b64,  SCOpcode::s_and_b64, SCOpcode::s_xnor_b64, kNone, kNone, kNone,
    SCOpcode::s_orn2_b64, SCOpcode::s_or_b64, kNone, kNone,
};
// The same with the masks in order (c2, c1).
constexpr SCOpcode kSwapped[17] = {
    kNone, kNone, SCOpcode::s_andn2_b64, kNone, kNone, kNone, kNone, kNone,
    kNone, kNone, kNone, SCOpcode::s_orn2_b64, kNone, kNone, kNone, kNone, kNone,
};

}  // namespace

bool SelectCmpToMovPredicate(PeepholeMatch& m) {
  const OneSelect f = Fold(m);
  return f.defined && !f.whereClear && f.whereSet;
}
bool SelectCmpToNotPredicate(PeepholeMatch& m) {
  const OneSelect f = Fold(m);
  return f.defined && f.whereClear && !f.whereSet;
}
bool SelectCmpToTruePredicate(PeepholeMatch& m) {
  const OneSelect f = Fold(m);
  return f.defined && f.whereClear && f.whereSet;
}
bool SelectCmpToFalsePredicate(PeepholeMatch& m) {
  const OneSelect f = Fold(m);
  return f.defined && !f.whereClear && !f.whereSet;
}

bool SelectsCmpToLogicalPredicate(PeepholeMatch& m) { return kLogical[Truth(m)] != kNone; }
void SelectsCmpToLogicalHook(PeepholeMatch& m) {
  const SCOpcode o = kLogical[Truth(m)];
  if (o != kNone) Replacement(m, 0)->SetOpcode(o);
}
bool SelectsCmpToLogicalSwappedPredicate(PeepholeMatch& m) { return kSwapped[Truth(m)] != kNone; }
void SelectsCmpToLogicalSwappedHook(PeepholeMatch& m) {
  const SCOpcode o = kSwapped[Truth(m)];
  if (o != kNone) Replacement(m, 0)->SetOpcode(o);
}
bool SelectsCmpToFalsePredicate(PeepholeMatch& m) { return Truth(m) == 0; }
bool SelectsCmpToTruePredicate(PeepholeMatch& m) { return Truth(m) == 15; }
bool SelectsCmpToMov1Predicate(PeepholeMatch& m) { return Truth(m) == 12; }
bool SelectsCmpToMov2Predicate(PeepholeMatch& m) { return Truth(m) == 10; }
bool SelectsCmpToNot1Predicate(PeepholeMatch& m) { return Truth(m) == 3; }
bool SelectsCmpToNot2Predicate(PeepholeMatch& m) { return Truth(m) == 5; }

}  // namespace orv::sc::patterns
