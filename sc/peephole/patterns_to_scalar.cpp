// Uniform vector work to the scalar unit: vector ALU instructions of scalar
// sources, chained operations with two scalar operands, first-lane reads of
// non-vectors, and per-lane branches and selects on uniform compares.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns_scalar_unit.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

// Match nodes of the compare-and-use rows: the compare, then the root.
constexpr uint32_t kCompareNode = 0;

const SCInst* Compare(const PeepholeMatch& match) { return match.Matched(match.pattern->matchNodes[kCompareNode]); }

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
  return UniformComparePredicate(match) && CompareConditionHasInverse(Compare(match));
}

void CopyCompareConditionHook(PeepholeMatch& match) {
  if (SCInst* target = PeepholeNewInst(match, 0)) SetCondition(target, Compare(match)->GetCondition());
}

void CopyInvertedConditionHook(PeepholeMatch& match) {
  const SCInst* compare = Compare(match);
  if (SCInst* target = LastNewInst(match); target && CompareConditionHasInverse(compare)) {
    SetCondition(target, InvertCompareCondition(compare, nullptr));
  }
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
