/*
 * Replaces small two-sided ifs by straight-line code with selects. ConvertIfsToSelects scans the
 * block list for if footers; Candidate vets the if behind each one and fills in the select
 * condition, and CollapseIfIntoSelects does the rewriting with it. Nothing is changed until every
 * check in Candidate has passed.
 */
#include "sc/opt/convert_ifs_to_selects.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/if_selects.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock); }

// Properties of code that must not run on the side not taken.
constexpr OpProp kGuardedEffects[] = {
    OpProp::IsKill,      OpProp::IsKill1,     OpProp::IsKill2,        OpProp::IsExport,  OpProp::IsExportRing,
    OpProp::IsMemInit,   OpProp::IsAlloc,     OpProp::IsScratchStore, OpProp::IsDsStore, OpProp::IsUavStore,
    OpProp::IsLdsWrite,  OpProp::IsGdsWrite,  OpProp::IsFenceOrTimer, OpProp::IsGws,     OpProp::IsLdsAtomicReturn,
    OpProp::IsGdsAtomicReturn,
};

// An instruction without opcode info is refused too, because its properties cannot be looked up in
// kGuardedEffects.
bool MayRunUnconditionally(const IRInst* i, CFG* cfg) {
  // Special and shared registers keep one value across both paths.
  if (!i->info || (i->flags[0] & kInstTracked) || cfg->IsTracked(i) || WritesMemory(i) || IsNeverRemoved(i) ||
      WritesSR(i) || WritesSBI(i) || IsMemoryKindResult(i))
    return false;
  for (OpProp p : kGuardedEffects)
    if (i->info->Has(p)) return false;
  return true;
}

// A phi picks its value by incoming edge, so a branch holding one is refused. Instructions not
// marked as in a block are ignored.
bool BranchMayRun(const Block* b, CFG* cfg) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (Live(i) && (i->Opcode() == IrOp::IrPhi || !MayRunUnconditionally(i, cfg))) return false;
  return true;
}

// The if of footer f when it may be converted, with its select condition.
IfHeader* Candidate(IfFooter* f, CFG* cfg, IfSelectCondition* select) {
  IfHeader* h = f->header;
  Compiler* c = cfg->compiler;
  if (f->IsStatic() || !h || h->IsStatic() || h->footer != f || !h->HasSingleBlockBranches()) return nullptr;
  int32_t isContinue = 0;
  if (h->IsConditionalBreakOrContinue(&isContinue)) return nullptr;
  if (!c->chip || !c->chip->CanMergeBlocks(h, c)) return nullptr;
  if (!SelectTargetBlock(h) || f->NumPredecessors() != 2) return nullptr;
  IRInst* cond = h->condition;
  if (!Live(cond)) return nullptr;
  if (cond->Opcode() == IrOp::IrCmp2) {
    if (!cond->GetSourceInst(1) || !cond->GetSourceInst(2) || CompareConditionCode(cond) >= kSetCompareCodeCount)
      return nullptr;
  } else if (cond->info && cond->info->Has(OpProp::IsCmp1D)) {
    // OneSourceZeroTest has to run first, since select->integer is read right after it. For
    // floats, -|v| is never above zero, so -|v| >= 0 holds just for zero: v = -2 gives -2 and
    // fails, v = 0 holds.
    if (!cond->GetSourceInst(1) || !OneSourceZeroTest(CompareConditionCode(cond), select)) return nullptr;
    select->negatedAbsolute = !select->integer;
  } else {
    return nullptr;
  }
  const Block* t = h->thenBlock;
  const Block* e = h->elseBlock;
  // Both footer edges must come straight from the two branch blocks, in either order, so each phi
  // operand can be matched to a branch.
  if (!((f->Predecessor(0) == t && f->Predecessor(1) == e) || (f->Predecessor(0) == e && f->Predecessor(1) == t)))
    return nullptr;
  if (!BranchMayRun(t, cfg) || !BranchMayRun(e, cfg)) return nullptr;
  for (IRInst* i = f->FirstInst(); i; i = f->NextInst(i)) {
    if (!Live(i)) continue;
    // This applies to every live footer instruction, not just the phis; a phi also needs exactly
    // one operand for each of the two edges.
    if (!HasPlainRegisterResult(i)) return nullptr;
    if (i->Opcode() == IrOp::IrPhi && (i->sourceCount != 2 || (i->flags[0] & kInstPredicateLast))) return nullptr;
  }
  return h;
}

}  // namespace

int32_t ConvertIfsToSelects(CFG* cfg) {
  int32_t converted = 0;
  // Only in SSA form do both branches' values stay apart.
  if (!cfg->LinkedMode()) return 0;
  for (Block* b = cfg->FirstBlock(); b;) {
    if (!b->IsIfFooter()) {
      b = cfg->NextBlock(b);
      continue;
    }
    IfSelectCondition select;
    IfHeader* h = Candidate(static_cast<IfFooter*>(b), cfg, &select);
    if (!h) {
      b = cfg->NextBlock(b);
      continue;
    }
    // Fetched while the if is still whole; after the collapse p is where merging and the scan go
    // on.
    Block* p = SelectTargetBlock(h);
    if (!CollapseIfIntoSelects(cfg, h, select)) {
      b = cfg->NextBlock(b);
      continue;
    }
    ++converted;
    // p now leads to the footer's successor: join them when allowed.
    for (Block* s = p->Successor(0); s && TryMergeWithSuccessor(cfg, p, s); s = p->Successor(0)) {
    }
    // Continues from p because the footer b is no longer on the path and must not be used to
    // advance.
    b = cfg->NextBlock(p);
  }
  if (converted > 0) {
    // Skipped when nothing was converted, so existing block orders stay valid.
    cfg->InvalidateOrders();
    RemoveUnusedInstructions(cfg, false);
  }
  return converted;
}

}  // namespace orv::sc
