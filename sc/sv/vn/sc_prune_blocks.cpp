/*
 * Deletes the blocks that value numbering left marked as not executable and dissolves if regions
 * whose header has a dead arm. One walk over the block list does both: a header puts its region
 * into dissolved, and blocks visited from then on climb out of such regions before their own fate
 * is decided. Only blocks that come after their header in the list are moved this way.
 */
#include "sc/sv/vn/sc_prune_blocks.h"

#include <unordered_set>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_dominator.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc {

namespace {

bool HasFlag(const SCBlock* b) { return b->phaseData != nullptr; }
// SCVNBlockExecutable answers false for a missing flag, so the flag is tested first; otherwise
// unflagged blocks would be deleted.
bool Executable(const SCBlock* b) { return !HasFlag(b) || SCVNBlockExecutable(b); }

SCBlock* RegionFooter(const CFRegion* r) {
  if (r->IsIfThenElse()) return r->exit;
  if (r->IsSEME()) return static_cast<const IfWithBreak*>(r)->footer;
  return nullptr;
}

bool IsFunctionBoundary(const SCBlock* b) {
  for (const CFRegion* r = b->region; r; r = r->parent) {
    if (r->IsFunction()) return r->entry == b || r->exit == b;
  }
  return false;
}

void DeleteBlock(SCCFG* cfg, SCBlock* p) {
  while (p->PredCount()) SCBlockRemoveEdge(SCBlockPredecessor(p, 0), p);
  while (p->SuccCount()) {
    SCBlock* t = SCBlockSuccessor(p, 0);
    if (t->PredCount() > 1) {
      // The phi source index is the predecessor index, which holds only while the edge exists, so
      // the sources go before the edge.
      const int32_t at = SCBlockPredecessorIndex(t, p);
      for (SCInst* h = t->FirstInst(); h && h->opcode == SCOpcode::phi && at >= 0; h = SCBlock::Next(h)) {
        if (static_cast<uint32_t>(at) < h->SrcCount()) h->RemoveSrc(static_cast<uint32_t>(at), cfg->compiler);
      }
    }
    SCBlockRemoveEdge(p, t);
  }
  // Pins must go before Destroy, or the graph would keep naming destroyed instructions.
  for (SCInst* inst = p->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    if (cfg->IsPinned(inst)) cfg->Unpin(inst);
  }
  p->Destroy();
}

}  // namespace

bool SCPruneUnexecutedBlocks(SCCFG* cfg) {
  // Wave edges would be left naming a deleted block.
  for (DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) {
    const auto* b = static_cast<const SCBlock*>(x);
    if (b->waveSuccs.size || b->wavePreds.size) return false;
  }
  std::unordered_set<const CFRegion*> dissolved;
  // A region may outlive its deleted entry block: its pointer is only compared.
  std::unordered_set<const SCBlock*> deleted;
  bool changed = false;
  for (DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End();) {
    auto* p = static_cast<SCBlock*>(x);
    // Take the next block before this one may go.
    x = x->next;
    // Keeps the region from before the move below, because the footer test further down needs it.
    CFRegion* r = p->region;
    if (r && r->entry == p && (r->IsIfThenElse() || r->IsSEME()) && Executable(p) && HasFlag(p)) {
      SCBlock* dead = nullptr;
      for (uint32_t i = 0; i < p->SuccCount() && !dead; ++i) {
        SCBlock* s = SCBlockSuccessor(p, static_cast<int32_t>(i));
        if (!Executable(s)) dead = s;
      }
      SCInst* branch = SCBlockLastControlFlowInst(p);
      if (dead && dead != RegionFooter(r) && branch && branch == p->LastInst()) {
        if (cfg->IsPinned(branch)) cfg->Unpin(branch);
        SCBlockUnlink(branch);
        dissolved.insert(r);
      }
    }
    while (p->region && dissolved.count(p->region)) p->region = p->region->parent;
    // Relinks the ancestors too, so that climbing from p meets no dissolved region.
    for (CFRegion* q = p->region; q; q = q->parent) {
      while (q->parent && dissolved.count(q->parent)) q->parent = q->parent->parent;
    }
    if (Executable(p) || IsFunctionBoundary(p)) continue;
    if (r) {
      const SCBlock* footer = RegionFooter(r);
      // The deleted lookup must come before Executable, which reads the entry block's memory.
      if (footer == p && r->entry && !deleted.count(r->entry) && Executable(r->entry)) continue;
    }
    deleted.insert(p);
    DeleteBlock(cfg, p);
    changed = true;
  }
  // Deleted blocks may have been dominators.
  if (changed) SCBuildDominatorTree(cfg);
  return changed;
}

}  // namespace orv::sc
