// Uniform vector work to the scalar unit: vector ALU instructions of scalar
// sources, chained operations with two scalar operands, first-lane reads of
// non-vectors, and per-lane branches and selects on uniform compares.
#include "sc/peephole/patterns_scalar_unit.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

// Match nodes of the compare-and-use rows: the compare, then the root.
constexpr uint32_t kCompareNode = 0;

const SCInst* Compare(const PeepholeMatch& match) { return match.Matched(match.pattern->matchNodes[kCompareNode]); }

bool IsFloatCompare(const SCInst* compare) { return compare->Row().srcType == SCType::Float; }

// The negation of a compare's condition, or -1 when it has none: F (always
// false) would need an always-true code, and integer compares have no
// unordered forms.
int32_t InverseCondition(const SCInst* compare) {
  using C = SCCondition;
  const auto c = static_cast<C>(compare->GetCondition());
  const bool isFloat = IsFloatCompare(compare);
  struct Pair {
    C a, b;
    bool floatOnly;
    bool intOnly;
  };
  static constexpr Pair kPairs[] = {
      {C::Eq, C::Neq, false, false}, {C::Gt, C::Ngt, true, false}, {C::Ge, C::Nge, true, false},
      {C::Lt, C::Nlt, true, false},  {C::Le, C::Nle, true, false}, {C::Lg, C::Nlg, true, false},
      {C::Gt, C::Le, false, true},   {C::Ge, C::Lt, false, true},
  };
  for (const Pair& p : kPairs) {
    if ((p.floatOnly && !isFloat) || (p.intOnly && isFloat)) continue;
    if (c == p.a) return static_cast<int32_t>(p.b);
    if (c == p.b) return static_cast<int32_t>(p.a);
  }
  return -1;
}

void SetCondition(SCInst* inst, int32_t condition) {
  if (auto* c = dynamic_cast<SCInstConditional*>(inst)) c->condition = condition;
}

SCInst* LastNewInst(const PeepholeMatch& match) {
  return match.pattern->replaceCount ? PeepholeNewInst(match, match.pattern->replaceCount - 1) : nullptr;
}

}  // namespace

bool IsScalarizable(const SCInst* inst) {
  if (!inst || inst->IsScalar()) return false;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    if (SCOperand::IsKind1Or7(inst->GetSrcOperand(i))) return false;
  }
  return true;
}

bool ScalarizableRootPredicate(PeepholeMatch& match) { return IsScalarizable(match.Matched(match.pattern->root)); }

// Offset and width modulo 32, packed as the scalar extract reads them.
void VBfeToSBfeHook(PeepholeMatch& match) {
  const SCInst* root = match.pattern->root;
  const SCOperand* o = PeepholeMatchedSrc(match, root, 1);
  const SCOperand* w = PeepholeMatchedSrc(match, root, 2);
  SCInst* extract = PeepholeNewInst(match, 0);
  if (!o || !w || !extract) return;
  extract->SetSrcImmed(1, (w->valueLow & 31) << 16 | (o->valueLow & 31), match.GetCompiler());
}

bool UniformComparePredicate(PeepholeMatch& match) {
  const SCInst* compare = Compare(match);
  return (compare->flags & kSCInstUniform) || IsScalarizable(compare);
}

bool UniformInvertibleComparePredicate(PeepholeMatch& match) {
  return UniformComparePredicate(match) && InverseCondition(Compare(match)) >= 0;
}

void CopyCompareConditionHook(PeepholeMatch& match) {
  if (SCInst* target = PeepholeNewInst(match, 0)) SetCondition(target, Compare(match)->GetCondition());
}

void CopyInvertedConditionHook(PeepholeMatch& match) {
  const int32_t inverse = InverseCondition(Compare(match));
  if (SCInst* target = LastNewInst(match); target && inverse >= 0) SetCondition(target, inverse);
}

bool UniformRootPredicate(PeepholeMatch& match) { return match.Matched(match.pattern->root)->flags & kSCInstUniform; }

bool CompareSelectToCmpselPredicate(PeepholeMatch& match) {
  const SCInst* compare = Compare(match);
  return compare->GetCondition() != static_cast<int32_t>(SCCondition::Neq) && IsScalarizable(compare) &&
         IsScalarizable(match.Matched(match.pattern->root));
}

bool CompareNESelectToCmpselPredicate(PeepholeMatch& match) {
  return IsScalarizable(Compare(match)) && IsScalarizable(match.Matched(match.pattern->root));
}

}  // namespace orv::sc
