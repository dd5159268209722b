#include "sc/sv/vn/sc_single_break_loops.h"

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_dominator.h"

namespace orv::sc {

namespace {

void RemovePhiSource(SCCFG* cfg, SCBlock* block, int32_t at) {
  for (SCInst* h = block->FirstInst(); h && h->opcode == SCOpcode::phi; h = SCBlock::Next(h)) {
    if (static_cast<uint32_t>(at) < h->SrcCount()) h->RemoveSrc(static_cast<uint32_t>(at), cfg->compiler);
  }
}

// Takes the header's exit path away; false when the loop keeps it.
bool Simplify(SCCFG* cfg, SCBlock* header) {
  auto* loop = static_cast<WhileLoop*>(header->region);
  if (loop->entry != header || loop->CountBreakEdges() != 1) return false;
  const SCInst* last = header->LastInst();
  if (last && last->IsControlFlow() && last->IsInternal()) return false;
  SCBlock* exit = loop->exit;
  if (!exit || exit->PredCount() <= 1 || header->SuccCount() < 2) return false;
  SCBlock* path = SCBlockSuccessor(header, 1);
  if (!path) return false;
  const bool direct = path == exit;
  // A block of the header's own: entered only from it, leaving only for the exit.
  if (!direct && (path->PredCount() != 1 || path->SuccCount() != 1 || SCBlockSuccessor(path, 0) != exit))
    return false;
  const int32_t at = SCBlockPredecessorIndex(exit, direct ? header : path);
  if (at < 0) return false;
  RemovePhiSource(cfg, exit, at);
  if (direct) {
    SCBlockRemoveEdge(header, exit);
    return true;
  }
  SCBlockRemoveEdge(header, path);
  SCBlockRemoveEdge(path, exit);
  for (SCInst* inst = path->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    if (cfg->IsPinned(inst)) cfg->Unpin(inst);
  }
  path->Destroy();
  return true;
}

}  // namespace

bool SCSimplifySingleBreakLoops(SCCFG* cfg) {
  bool changed = false;
  for (DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) {
    auto* p = static_cast<SCBlock*>(x);
    // The header itself stays; the block it may delete is another.
    if (p->region && p->region->IsWhileLoop()) changed |= Simplify(cfg, p);
  }
  // The exit's dominator follows from its remaining predecessors.
  if (changed) SCBuildDominatorTree(cfg);
  return changed;
}

}  // namespace orv::sc
