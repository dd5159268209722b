/*
 * Merges float adds and multiplies that compute the same value from the same two operands, in
 * either order, so that the readers of both share one result. The search walks a source's use list
 * and pairs instructions by source instruction alone; the merge then compares swizzles, modifiers
 * and output settings, and redirects the readers. Both steps need use lists and do nothing without
 * them. The instruction passed to the search may itself be the one dropped, so a caller must check
 * that it is still in its block afterwards.
 */
#include "sc/opt/peephole/commutative.h"

#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"
#include "sc/opt/peephole/early_placement.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock) && i->block; }

bool IsCommutativeTwinOp(uint32_t op) { return op == IrOp::IrAddFloat || op == IrOp::IrMulFloat; }

bool SameOperand(const IRInst* a, uint32_t i, const IRInst* b, uint32_t j) {
  return a->GetSourceInst(i) == b->GetSourceInst(j) && a->GetOperandSwizzle(i) == b->GetOperandSwizzle(j) &&
         a->GetOperandNeg(i) == b->GetOperandNeg(j) && a->GetOperandAbs(i) == b->GetOperandAbs(j);
}

// drop lies after a loop's post-footer that keep's source loop has, or
// the other way round: the two see different iterations' values.
bool AcrossLoopExit(const IRInst* keep, const IRInst* drop) {
  for (uint32_t i = 1; i <= 2; ++i) {
    const IRInst* s = keep->GetSourceInst(i);
    if (!s || !s->block || !s->block->IsLoopHeader()) continue;
    const auto* header = static_cast<const LoopHeader*>(s->block);
    const Block* after = header->postFooter;
    if (!after) continue;
    if (after->Dominates(keep->block) != after->Dominates(drop->block)) return true;
  }
  return false;
}

}  // namespace

// Compares the two opcodes but not whether they commute: a crossed match is accepted for whatever
// opcode comes in, so the caller must pass only commutative ones.
bool MergeIdenticalCommutative(IRInst* keep, IRInst* drop, CFG* cfg) {
  if (!Live(keep) || !Live(drop) || keep == drop || keep->Opcode() != drop->Opcode() ||
      !cfg->KeepsUseLists() || (drop->flags[0] & kInstTracked))
    return false;
  if (keep->GetWriteMask() != drop->GetWriteMask() || keep->clamp != drop->clamp ||
      keep->outputShift != drop->outputShift || keep->sourceCount != drop->sourceCount || keep->sourceCount < 2 ||
      HasSideLinks(keep) != HasSideLinks(drop))
    return false;
  // Only sources 1 and 2 may trade places; later ones must match position by position.
  for (int32_t k = 3; k <= keep->sourceCount; ++k)
    if (!SameOperand(keep, static_cast<uint32_t>(k), drop, static_cast<uint32_t>(k))) return false;
  const bool straight = SameOperand(keep, 1, drop, 1) && SameOperand(keep, 2, drop, 2);
  const bool crossed = SameOperand(keep, 1, drop, 2) && SameOperand(keep, 2, drop, 1);
  if (!straight && !crossed) return false;
  // The kept one must be available wherever drop was read.
  if (!keep->IsBefore(drop) || AcrossLoopExit(keep, drop)) return false;
  // Relinking edits drop's use list, so the users are copied before the first change.
  std::vector<IRInst*> users;
  for (IRInst* u : UsersOf(drop)) users.push_back(u);
  for (IRInst* u : users) {
    for (int32_t k = 1; k <= u->sourceCount; ++k)
      if (u->GetSourceInst(static_cast<uint32_t>(k)) == drop) RelinkSource(u, static_cast<uint32_t>(k), keep, cfg);
  }
  // Keep takes over drop's readers, and with them this restriction.
  keep->flags[0] |= drop->flags[0] & kInstNoSingleUse;
  RemoveIfDead(drop, cfg->compiler);
  HoistToEarliest(keep, cfg);
  return true;
}

bool FindIdenticalCommutative(IRInst* inst, CFG* cfg) {
  if (!Live(inst) || !IsCommutativeTwinOp(inst->Opcode()) || !cfg->KeepsUseLists()) return false;
  IRInst* a = inst->GetSourceInst(1);
  IRInst* b = inst->GetSourceInst(2);
  // A twin reads both sources too, so a source with fewer than two uses rules one out cheaply.
  if (!a || !b || a->UseCount(cfg) < 2 || b->UseCount(cfg) < 2) return false;
  // The shorter use list holds every twin.
  const IRInst* shorter = a->useList ? a : nullptr;
  if (b->useList && (!shorter || UseListCount(b) < UseListCount(a))) shorter = b;
  if (!shorter) return false;
  // Twins in the order of their last entry in the list; no match, no allocation.
  std::vector<IRInst*> twins;
  for (IRInst* t : UsersOf(shorter)) {
    if (t == inst || t->Opcode() != inst->Opcode() || !Live(t)) continue;
    const IRInst* s1 = t->GetSourceInst(1);
    const IRInst* s2 = t->GetSourceInst(2);
    if (!((s1 == a && s2 == b) || (s1 == b && s2 == a))) continue;
    // A twin can be listed once per operand that reads the source: entries t, u, t leave u, t.
    if (auto seen = std::find(twins.begin(), twins.end(), t); seen != twins.end()) twins.erase(seen);
    twins.push_back(t);
  }
  bool merged = false;
  for (IRInst* t : twins) {
    // An earlier merge in this loop may have removed either one.
    if (!Live(t) || !Live(inst)) continue;
    // The one that comes first stays.
    if (inst->IsBefore(t)) {
      merged |= MergeIdenticalCommutative(inst, t, cfg);
    } else if (MergeIdenticalCommutative(t, inst, cfg)) {
      merged = true;
      // The readers of inst now use t, so inst has nothing left to merge.
      break;
    }
  }
  return merged;
}

}  // namespace orv::sc
