// Chained scalar compare-selects whose second compares the constant result
// of the first merge into one; and, or and add of a constant fold into the
// two values; data-share addresses become one 24-bit multiply-add.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/patterns_scalar_unit.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

// Match nodes: the inner compare-select, then the root.
constexpr uint32_t kInnerNode = 0;

// p cond q for the constants of a scalar compare-select, signed or unsigned
// as its opcode says; conditions without an integer meaning are false.
bool FoldCmpsel(uint32_t p, uint32_t q, int32_t condition, SCOpcode opcode) {
  const bool isSigned = opcode == SCOpcode::s_cmpsel_i32;
  const int64_t a = isSigned ? int64_t{static_cast<int32_t>(p)} : int64_t{p};
  const int64_t b = isSigned ? int64_t{static_cast<int32_t>(q)} : int64_t{q};
  switch (static_cast<SCCondition>(condition)) {
    case SCCondition::Eq:
      return a == b;
    case SCCondition::Neq:
      return a != b;
    case SCCondition::Gt:
      return a > b;
    case SCCondition::Ge:
      return a >= b;
    case SCCondition::Lt:
      return a < b;
    case SCCondition::Le:
      return a <= b;
    default:
      return false;
  }
}

struct MergeTest {
  bool aHolds;
  bool bHolds;
};

// Whether the root's test holds for each inner value; `right`: the root
// compares k against t0, so the condition is read swapped.
bool Test(const PeepholeMatch& match, bool right, MergeTest* out) {
  const SCInst* inner = match.Matched(match.pattern->matchNodes[kInnerNode]);
  const SCInst* root = match.Matched(match.pattern->root);
  const SCOperand* a = inner->GetSrcOperand(2);
  const SCOperand* b = inner->GetSrcOperand(3);
  const SCOperand* k = PeepholeMatchedSrc(match, match.pattern->root, right ? 0 : 1);
  if (!a || !b || !k) return false;
  const int32_t c1 = right ? SwapCompareCondition(root->GetCondition()) : root->GetCondition();
  out->aHolds = FoldCmpsel(a->valueLow, k->valueLow, c1, root->opcode);
  out->bHolds = FoldCmpsel(b->valueLow, k->valueLow, c1, root->opcode);
  return true;
}

bool MergeKeeps(PeepholeMatch& match, bool right) {
  MergeTest t{};
  return Test(match, right, &t) && t.aHolds && !t.bHolds;
}
bool MergeSwaps(PeepholeMatch& match, bool right) {
  MergeTest t{};
  return Test(match, right, &t) && t.bHolds && !t.aHolds;
}

void SetCondition(SCInst* inst, int32_t condition) {
  if (auto* c = dynamic_cast<SCInstConditional*>(inst)) c->condition = condition;
}

// The new compare-select takes c0 and the inner values folded with m.
template <class Fold>
void FoldValues(PeepholeMatch& match, Fold fold) {
  const SCInst* inner = match.Matched(match.pattern->matchNodes[kInnerNode]);
  const SCOperand* m = PeepholeMatchedSrc(match, match.pattern->root, 1);
  SCInst* sel = PeepholeNewInst(match, 0);
  const SCOperand* a = inner->GetSrcOperand(2);
  const SCOperand* b = inner->GetSrcOperand(3);
  if (!sel || !m || !a || !b) return;
  Compiler* c = match.GetCompiler();
  SetCondition(sel, inner->GetCondition());
  sel->SetSrcImmed(2, fold(a->valueLow, m->valueLow), c);
  sel->SetSrcImmed(3, fold(b->valueLow, m->valueLow), c);
}

// Data-share rows: the address computation is match node 1 (with a product
// below it) or 0, the read is the root; the new read is the last new one.
const SCInst* AddressNode(const PeepholeMatch& match) {
  return match.pattern->matchNodes[match.pattern->matchCount - 2];
}

}  // namespace

bool CmpselMergeLeftPredicate(PeepholeMatch& match) { return MergeKeeps(match, false); }
bool CmpselMergeRightPredicate(PeepholeMatch& match) { return MergeKeeps(match, true); }
bool CmpselMergeNotLeftPredicate(PeepholeMatch& match) { return MergeSwaps(match, false); }
bool CmpselMergeNotRightPredicate(PeepholeMatch& match) { return MergeSwaps(match, true); }

void CmpselMergeHook(PeepholeMatch& match) {
  const SCInst* inner = match.Matched(match.pattern->matchNodes[kInnerNode]);
  if (SCInst* sel = PeepholeNewInst(match, 0)) SetCondition(sel, inner->GetCondition());
}

void CmpselAndHook(PeepholeMatch& match) {
  FoldValues(match, [](uint32_t v, uint32_t m) { return v & m; });
}
void CmpselOrHook(PeepholeMatch& match) {
  FoldValues(match, [](uint32_t v, uint32_t m) { return v | m; });
}
void CmpselAddHook(PeepholeMatch& match) {
  FoldValues(match, [](uint32_t v, uint32_t m) { return v + m; });
}

bool DsAddressOnlyPredicate(PeepholeMatch& match) {
  const SCInst* add = match.Matched(AddressNode(match));
  return add && PeepholeIsOnlyDsAddress(add->GetDstOperand(0));
}

void DsReadFieldsHook(PeepholeMatch& match) {
  const auto* old = dynamic_cast<const SCInstDataShare*>(match.Matched(match.pattern->root));
  auto* read = dynamic_cast<SCInstDataShare*>(PeepholeNewInst(match, match.pattern->replaceCount - 1));
  if (!old || !read) return;
  read->offset0 = old->offset0;
  read->offset1 = old->offset1;
  read->gds = old->gds;
}

// The two-offset reads release their first offset under its own bit.
void DsRead2Setup(PeepholePattern* pattern, Compiler*) { NodeOf(pattern->root)->mask.words[0] |= kIgnoreDsOffset0; }

}  // namespace orv::sc
