// Abs and negate moves from min/max of a value and its negation, and the
// integer add chains.
#include "sc/core/compiler.h"
#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/rule_access.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::rules {

namespace {

void SetImm(PeepholeMatch& m, uint32_t node, uint32_t src, uint32_t value) {
  if (SCInst* x = NewInst(m, node)) x->SetSrcImmed(src, value, m.GetCompiler());
}

bool NeedsStrictFloat(const Compiler* compiler, const SCInst* inst) {
  if (!compiler->scShaderInfo || compiler->scShaderInfo->IsIeeeMode()) return true;
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v && v->relaxedExempt;
}

}  // namespace

// The negated operand stands in source 1 of the program instruction.
bool UncommutedPredicate(PeepholeMatch& m) {
  return m.pattern && m.pattern->root && !m.Commuted(m.pattern->root);
}

// An add or subtract of zero is a move only where the sign of a zero result,
// a flushed denormal and a quieted NaN may change.
bool AddZeroToMovePredicate(PeepholeMatch& m) {
  const SCInst* root = BoundInst(m, m.pattern ? m.pattern->matchCount - 1 : 0);
  const SCInstVectorAlu* v = root ? root->AsVectorAlu() : nullptr;
  if (!v) return false;
  return v->denormMode == kDenormKeepAll || !NeedsStrictFloat(m.GetCompiler(), root);
}

bool SubZeroNegPredicate(PeepholeMatch& m) { return AddZeroToMovePredicate(m); }

bool AddAddToMovPredicate(PeepholeMatch& m) { return MatchedImm(m, 0, 1) + MatchedImm(m, 1, 1) == 0; }

void AddAddSumHook(PeepholeMatch& m) { SetImm(m, 0, 1, MatchedImm(m, 0, 1) + MatchedImm(m, 1, 1)); }

bool AddNotImmediatePredicate(PeepholeMatch& m) {
  const SCOperand* y = MatchedSrc(m, 1, 1);
  return y && y->kind != SCOperandKind::Immediate;
}

void NotAddToSubHook(PeepholeMatch& m) { SetImm(m, 0, 0, MatchedImm(m, 1, 1) - 1); }

}  // namespace orv::sc::rules
