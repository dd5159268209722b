/*
 * Answers structural questions about blocks: which role a block plays, how deep it lies in loops
 * and which function holds it. The entry, exit, header and footer tests look only at the block's
 * innermost region, so a block that closes an outer region but belongs to an inner one does not
 * get the outer role. Loop depth and enclosing function climb the parent links instead. Function
 * and jump-table regions reach their arena through the entry block, so they need a non-null entry
 * when constructed.
 */
#include "sc/sv/sc_region.h"

#include "sc/core/arena.h"
#include "sc/sv/sc_block.h"

namespace orv::sc {

int32_t CFRegion::LoopDepth() const {
  // The search starts at the parent because a loop overrides this method with its own depth; an if
  // directly inside a loop of depth 2 reports 2.
  for (const CFRegion* r = parent; r; r = r->parent) {
    if (r->IsWhileLoop()) return r->LoopDepth();
  }
  return 0;
}

FuncRegion::FuncRegion(SCBlock* entryIn, SCBlock* exitIn) : SESERegion(entryIn, exitIn) {
  ArenaVectorInit(&callSites, entryIn->cfg->ShaderArena());
}

FuncRegion::~FuncRegion() { ArenaFreeLast(callSites.arena, callSites.data); }

// The unroller uses the answer as a source index into the phis of the callee's entry, so the list
// order must match those sources.
int32_t FuncRegion::CallSiteIndex(const SCBlock* block) const {
  for (uint32_t i = 0; i < callSites.size; ++i) {
    if (callSites.data[i] == reinterpret_cast<Slot>(block)) return static_cast<int32_t>(i);
  }
  return -1;
}

JumpTableRegion::JumpTableRegion(SCBlock* entryIn, SCBlock* exitIn) : SESERegion(entryIn, exitIn) {
  ArenaVectorInit(&cases, entryIn->cfg->ShaderArena());
}

JumpTableRegion::~JumpTableRegion() { ArenaFreeLast(cases.arena, cases.data); }

int32_t JumpTableRegion::GetCase(uint32_t i) const {
  // An index past the list reads as 0, which cannot be told from a stored 0.
  return i < cases.size ? static_cast<int32_t>(cases.data[i]) : 0;
}

// The cast through uint32_t keeps a negative case from being sign-extended in a wider slot;
// GetCase turns 0xffffffff back into -1.
void JumpTableRegion::SetCase(uint32_t i, int32_t value) {
  *VectorSlotAt(&cases, i) = static_cast<Slot>(static_cast<uint32_t>(value));
}

uint32_t WhileLoop::CountBreakEdges() const {
  if (!exit) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < exit->preds.size; ++i) {
    const SCBlock* p = SCBlockPredecessor(exit, static_cast<int32_t>(i));
    if (p && ((p->region && p->region->IsSEME()) || SCBlockIsLoopBreak(p))) ++count;
  }
  return count;
}

bool WhileLoop::FooterHasSeveralPredecessors() const { return footer && footer->PredCount() > 1; }

namespace {

const CFRegion* RegionOf(const SCBlock* block) { return block ? block->region : nullptr; }

bool IsIfRegion(const CFRegion* r) { return r && (r->IsIfThenElse() || r->IsSEME()); }

}  // namespace

bool SCBlockIsMainEntry(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return r && r->IsFunction() && r->entry == b && static_cast<const FuncRegion*>(r)->isMain;
}

bool SCBlockIsFunctionEntry(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return r && r->IsFunction() && r->entry == b;
}

bool SCBlockIsFunctionExit(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return r && r->IsFunction() && r->exit == b;
}

bool SCBlockIsLoopHeader(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return r && r->IsWhileLoop() && r->entry == b;
}

bool SCBlockIsLoopFooter(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return r && r->IsWhileLoop() && static_cast<const WhileLoop*>(r)->footer == b;
}

bool SCBlockIsLoopExit(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return r && r->IsWhileLoop() && r->exit == b;
}

bool SCBlockIsIfHeader(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return IsIfRegion(r) && r->entry == b;
}

bool SCBlockIsIfFooter(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  if (!r) return false;
  // An IfWithBreak is built with a null exit, so its closing block is found in footer instead.
  if (r->IsIfThenElse()) return r->exit == b;
  return r->IsSEME() && static_cast<const IfWithBreak*>(r)->footer == b;
}

bool SCBlockIsIfFalseSuccessor(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return IsIfRegion(r) && r->entry && SCBlockSuccessor(r->entry, 1) == b;
}

bool SCBlockIsLoopBreak(const SCBlock* b) {
  if (b->PredCount() != 1) return false;
  const SCBlock* p = SCBlockPredecessor(b, 0);
  // A block whose lone predecessor heads a loop is ruled out even if it leads to a loop exit.
  if (p && p->region && p->region->entry == p && p->region->IsWhileLoop()) return false;
  for (uint32_t i = 0; i < b->succs.size; ++i) {
    const SCBlock* s = SCBlockSuccessor(b, static_cast<int32_t>(i));
    if (s && s->region && s->region->exit == s && s->region->IsWhileLoop()) return true;
  }
  return false;
}

SCBlock* SCBlockIfFalseSuccessor(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return IsIfRegion(r) && r->entry == b ? SCBlockSuccessor(b, 1) : nullptr;
}

int32_t SCBlockLoopDepth(const SCBlock* b) {
  const CFRegion* r = RegionOf(b);
  return r ? r->LoopDepth() : 0;
}

FuncRegion* SCBlockEnclosingFunction(const SCBlock* b) {
  for (CFRegion* r = b ? b->region : nullptr; r; r = r->parent) {
    if (r->IsFunction()) return static_cast<FuncRegion*>(r);
  }
  return nullptr;
}

}  // namespace orv::sc
