#include "sc/opt/small_passes.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

bool Removable(const CFG* cfg, const Block* b) {
  return b != cfg->entry && !b->IsEntry() && !b->IsSubrEntry() && !b->HasPredecessors() && !b->IsIfFooter() &&
         !b->IsLoopFooter();
}

}  // namespace

int32_t RemoveOrphanBlocks(CFG* cfg) {
  // A work list instead of repeated sweeps: a chain goes in linear time.
  std::vector<Block*> work;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (Removable(cfg, b)) work.push_back(b);
  int32_t removed = 0;
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    // Each block enters the list once: when it has no predecessor left.
    if (!Removable(cfg, b)) continue;
    while (b->HasSuccessors()) {
      Block* s = b->Successor(0);
      RemoveEdge(b, s);
      if (Removable(cfg, s)) work.push_back(s);
    }
    // Its code never runs; nothing may keep reading it.
    ClearBlockInstructions(cfg, b);
    b->Remove();
    ++removed;
    ++cfg->removedOrphanBlocks;
  }
  if (removed) cfg->InvalidateOrders();
  return removed;
}

bool RunInductionVariables(CFG* cfg, bool (*idv)(CFG* cfg)) {
  Compiler* c = cfg->compiler;
  c->EnsureTempArena();
  const bool changed = idv && idv(cfg);
  if (changed) {
    cfg->InvalidateOrders();
    RemoveUnusedInstructions(cfg, false);
    NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
  }
  c->ResetArenaTemp();
  return changed;
}

}  // namespace orv::sc
