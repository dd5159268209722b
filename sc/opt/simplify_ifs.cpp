/*
 * Sweeps the block list, taking out ifs and loops whose region holds no code and empty plain
 * blocks between plain neighbours, until a sweep changes nothing. For each header the region's end
 * is looked up, the region is tested, its instructions are deleted, and its blocks are destroyed
 * while the predecessor is joined to the successor. The walks share the CFG's visit epoch, so one
 * must finish before the next starts. Each sweep gathers the uses given up in one batch.
 */
#include "sc/opt/simplify_ifs.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/options.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

bool IsHeader(const Block* b) { return b->IsIfHeader() || b->IsLoopHeader(); }

int32_t CountInsts(const Block* b) {
  int32_t n = 0;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++n;
  return n;
}

void Untrack(CFG* cfg, IRInst* inst) {
  // Either sign of tracking is enough, the instruction's flag or the CFG's own record.
  if (!(inst->flags[0] & kInstTracked) && !cfg->IsTracked(inst)) return;
  cfg->UntrackInstruction(inst);
  inst->flags[0] &= ~kInstTracked;
}

// The header's control instruction goes with its use links.
void RemoveCondition(CFG* cfg, Block* b, RemovalBatch& batch) {
  if (!b->IsIfHeader()) return;
  auto* h = static_cast<IfHeader*>(b);
  if (IRInst* cond = h->condition) {
    Untrack(cfg, cond);
    if (cond->flags[0] & kInstInBlock) batch.Remove(cond, true);
    // With the field cleared a second call does nothing: RemoveRegion comes here again for headers
    // DeleteRegionInstructions has handled.
    h->condition = nullptr;
  }
}

Block* RegionEnd(Block* b) {
  if (b->IsIfHeader()) return static_cast<IfHeader*>(b)->footer;
  if (b->IsLoopHeader()) return static_cast<LoopHeader*>(b)->postFooter;
  return nullptr;
}

}  // namespace

// A header may hold one instruction, which leaves room for an if's compare. An if with a compare,
// two bare sides and a bare footer is empty; a compare plus a move counts 2 and is not.
bool IsRegionEmpty(CFG* cfg, Block* header, Block* end) {
  if (!header || !end || end->FirstInst()) return false;
  const int32_t epoch = ++cfg->visitEpoch;
  const bool loop = header->IsLoopHeader();
  std::vector<Block*> work = {header};
  header->visitStamp = epoch;
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    if (IsHeader(b)) {
      if (CountInsts(b) > 1) return false;
    } else if (b->FirstInst() || b->IsCall() || b->IsInlineFuncEnd() ||
               (!loop && (b->IsBreak() || b->IsContinue()))) {
      return false;
    }
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) {
      Block* s = b->Successor(i);
      if (!s || s == end || s->visitStamp == epoch) continue;
      s->visitStamp = epoch;
      work.push_back(s);
    }
  }
  return true;
}

void DeleteRegionInstructions(CFG* cfg, Block* header, Block* end) {
  RemovalBatch batch(cfg);
  DeleteRegionInstructions(cfg, header, end, batch);
}

// Unlike the emptiness test, this walk enters the end block and clears it, then goes no further.
void DeleteRegionInstructions(CFG* cfg, Block* header, Block* end, RemovalBatch& batch) {
  Block* after = end->Successor(0);
  const int32_t epoch = ++cfg->visitEpoch;
  std::vector<Block*> work = {header};
  header->visitStamp = epoch;
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    if (b->IsIfHeader()) {
      RemoveCondition(cfg, b, batch);
    } else {
      for (IRInst* inst = b->FirstInst(); inst;) {
        IRInst* next = b->NextInst(inst);
        Untrack(cfg, inst);
        batch.Remove(inst, true);
        inst = next;
      }
    }
    if (b == end) continue;
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) {
      Block* s = b->Successor(i);
      if (!s || s == after || s->visitStamp == epoch || s->IsLoopFooter() || s->IsBreak() || s->IsContinue())
        continue;
      s->visitStamp = epoch;
      work.push_back(s);
    }
  }
}

void RemoveRegion(CFG* cfg, Block* header, Block* end) {
  RemovalBatch batch(cfg);
  RemoveRegion(cfg, header, end, batch);
}

void RemoveRegion(CFG* cfg, Block* header, Block* end, RemovalBatch& batch) {
  Block* p = header->Predecessor(0);
  Block* s = end->Successor(0);
  // The region's blocks are destroyed below: no dominator list may keep them.
  const bool tree = HasDominators(cfg);
  RemoveDomChild(header->idom, header);
  if (p) RemoveEdge(p, header);
  if (s) RemoveEdge(end, s);
  if (p && s) {
    AddEdge(p, s);
    RemoveDomChild(s->idom, s);
    s->idom = p;
    if (tree) p->AppendDomChild(s);
  }
  const int32_t epoch = ++cfg->visitEpoch;
  // Stamped in advance so the walk does not collect the end block, which is removed last.
  end->visitStamp = epoch;
  std::vector<Block*> work = {header};
  std::vector<Block*> region;
  header->visitStamp = epoch;
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    region.push_back(b);
    std::vector<Block*> next;
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) next.push_back(b->Successor(i));
    // A footer may have no edge leading to it, so following successors alone could leave it
    // behind.
    if (b->IsLoopHeader()) next.push_back(static_cast<LoopHeader*>(b)->footer);
    if (b->IsIfHeader()) next.push_back(static_cast<IfHeader*>(b)->footer);
    for (Block* n : next) {
      if (!n || n->visitStamp == epoch) continue;
      n->visitStamp = epoch;
      work.push_back(n);
    }
  }
  // Edges into the end block from inside go with the region.
  while (end->HasPredecessors()) RemoveEdge(end->Predecessor(0), end);
  // All edges go before the first block does: the region's blocks point at each other, and none
  // may keep an edge to a removed one.
  for (Block* b : region) {
    RemoveCondition(cfg, b, batch);
    while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
    while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
  }
  for (Block* b : region) {
    ClearBlockInstructions(cfg, b, &batch);
    b->Remove();
  }
  while (end->HasSuccessors()) RemoveEdge(end, end->Successor(0));
  end->Remove();
  cfg->InvalidateOrders();
}

void SimplifyIfs(CFG* cfg) {
  Compiler* c = cfg->compiler;
  // Each sweep that changes something removes a block or swaps an if
  // (once per if and sweep), so the repeat ends. Sweeps only remove
  // blocks: the first count bounds every sweep (counting walks the list).
  const uint32_t blocks = cfg->NumBlocks();
  // A step can send `b` back to an earlier block, so the sweep is capped: 10 blocks give 56 steps.
  const uint32_t bound = 4 * blocks + 16;
  for (bool changed = true; changed;) {
    changed = false;
    // Removed constructs give back their sources' uses in one edit per
    // source and sweep: conditions often read one widely read value.
    RemovalBatch batch(cfg);
    uint32_t steps = bound;
    for (Block* b = cfg->FirstBlock(); b && steps > 0; --steps) {
      Block* end = RegionEnd(b);
      // RemoveRegion needs a block on both sides to join, so a construct lacking either stays.
      if (end && b->HasPredecessors() && end->HasSuccessors() && IsRegionEmpty(cfg, b, end)) {
        Block* p = b->Predecessor(0);
        // Looked up now because RemoveRegion destroys the end block.
        Block* n = end->FirstSimpleOrExitSuccessor();
        DeleteRegionInstructions(cfg, b, end, batch);
        RemoveRegion(cfg, b, end, batch);
        changed = true;
        // `b` is gone here, and a merge may have consumed `n` too, so after one the sweep goes on
        // from `p`.
        if (n && TryMergeWithSuccessor(cfg, p, n)) b = p->Successor(0) ? p->Successor(0) : cfg->NextBlock(p);
        else b = n ? n : cfg->NextBlock(p);
        continue;
      }
      if (b->IsIfHeader() && c->IsOption(Option::SwapEmptyThenBranches)) {
        auto* h = static_cast<IfHeader*>(b);
        Block* t = h->thenBlock;
        // The else side must start with code: once swapped, the empty block is the else side and
        // the same if no longer qualifies.
        if (t && h->elseBlock && t->NumSuccessors() <= 1 && t->Successor(0) == h->footer && !t->FirstInst() &&
            h->elseBlock->FirstInst() && SwapBranches(cfg, h, blocks)) {
          changed = true;
          b = h->thenBlock;
          continue;
        }
      }
      if (b->IsSimple() && !b->FirstInst() && b->NumPredecessors() == 1 && b->NumSuccessors() == 1) {
        Block* p = b->Predecessor(0);
        Block* s = b->Successor(0);
        // Beside a header or footer the block stays. The tests against `b` rule out a block that
        // is its own neighbour.
        if ((p->IsSimple() || p->IsEntry()) && (s->IsSimple() || s->IsExit()) && p != b && s != b) {
          RemoveBlockBetween(cfg, b, p, s);
          changed = true;
          b = s;
          continue;
        }
      }
      b = cfg->NextBlock(b);
    }
    // Flushed before dead-code removal, which would otherwise still count the uses of removed
    // readers.
    batch.Flush();
    if (changed) {
      cfg->InvalidateOrders();
      if (c->IsOption(Option::RemoveUnusedInstructions)) RemoveUnusedInstructions(cfg, false);
    }
  }
}

}  // namespace orv::sc
