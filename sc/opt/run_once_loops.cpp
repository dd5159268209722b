#include "sc/opt/run_once_loops.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/opt/simplify_ifs.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

// The body's single path, from the header's first successor to a break of
// the loop: the first and last blocks before the break.
struct RunOncePath {
  Block* first = nullptr;
  Block* last = nullptr;  // null when the body is the break alone
  Block* exit = nullptr;  // the break
};

bool ReadsLoopCounter(const LoopHeader* loop) {
  if (loop->usesLoopIndex) return true;
  for (IRInst* i = loop->FirstInst(); i; i = loop->NextInst(i))
    if (i->Opcode() == IrOp::IrLoopIndex) return true;
  return false;
}

bool Qualifies(const LoopHeader* loop) {
  if (loop->breakCount < 1 || !loop->footer || !loop->postFooter || loop->NumSuccessors() < 2) return false;
  if (!loop->isWhile && !(loop->HasKnownLoopConst() && loop->LoopCountConst() > 0)) return false;
  return !ReadsLoopCounter(loop);
}

// False when the path does not end in a break of the loop on every round.
bool WalkPath(CFG* cfg, LoopHeader* loop, RunOncePath* path) {
  Block* b = loop->Successor(0);
  path->first = b;
  // Each step passes a different block: more steps than blocks is a cycle.
  const uint32_t bound = cfg->NumBlocks();
  for (uint32_t steps = 0; b; ++steps) {
    if (steps > bound) cfg->compiler->Fail(kStatusInternal, 0xffffffffu);
    if (b->IsBreak()) {
      if (static_cast<BreakBlock*>(b)->target != loop) return false;
      path->exit = b;
      return true;
    }
    if (b->IsContinue() || b == loop->footer || b->IsLoopFooter() || b->IsJumpTableHeader() || b->IsExit() ||
        b->IsSubrExit() || b == loop)
      return false;
    if (b->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(b);
      if (!h->footer || ContainsBreakOrContinue(cfg, h)) return false;
      b = h->footer;
    } else if (b->IsLoopHeader()) {
      b = static_cast<LoopHeader*>(b)->postFooter;
      if (!b) return false;
    }
    path->last = b;
    if (b->NumSuccessors() != 1) return false;
    b = b->Successor(0);
  }
  return false;
}

// The predecessor that enters the loop (not its back edge).
Block* EntryPredecessor(const LoopHeader* loop) {
  for (uint32_t i = 0; i < loop->NumPredecessors(); ++i)
    if (loop->Predecessor(i) != loop->footer) return loop->Predecessor(i);
  return nullptr;
}

void Collapse(CFG* cfg, LoopHeader* loop, const RunOncePath& path) {
  Block* p = EntryPredecessor(loop);
  if (path.last) {
    // p -> first, last -> header -> break: the region from the header to the
    // post-loop footer is then only the shell, removed with its blocks.
    p->ReplaceSuccessor(loop, path.first);
    path.first->ReplacePredecessor(loop, p);
    loop->ReplacePredecessor(p, path.last);
    // The back edge, if any, follows the entry edge.
    if (loop->Predecessor(0) != path.last) {
      loop->RemovePredecessor(path.last);
      *ArenaVectorInsertAt(&loop->predecessors, 0) = reinterpret_cast<Slot>(path.last);
    }
    path.last->ReplaceSuccessor(path.exit, loop);
    loop->ReplaceSuccessor(path.first, path.exit);
    path.exit->ReplacePredecessor(path.last, loop);
  } else if (loop->Predecessor(0) != p) {
    loop->RemovePredecessor(p);
    *ArenaVectorInsertAt(&loop->predecessors, 0) = reinterpret_cast<Slot>(p);
  }
  // Body blocks between the header and the footer in the list leave the
  // loop: lowered before the shell goes, which also frees the blocks past
  // the path (its exit and what follows), so none is touched after it.
  if (path.last) {
    const int32_t level = loop->nestingLevel;
    for (Block* b = path.first; b && b != loop->footer; b = cfg->NextBlock(b))
      if (!b->deleted && b->nestingLevel > level) --b->nestingLevel;
  }
  DeleteRegionInstructions(cfg, loop, loop->postFooter);
  RemoveRegion(cfg, loop, loop->postFooter);
}

}  // namespace

bool RemoveRunOnceLoops(CFG* cfg) {
  Compiler* c = cfg->compiler;
  if (!c->IsOption(Option::RemoveRunOnceLoops)) return false;
  std::vector<LoopHeader*> loops;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsLoopHeader()) loops.push_back(static_cast<LoopHeader*>(b));
  int32_t collapsed = 0;
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    LoopHeader* loop = *it;
    if (!Qualifies(loop) || !EntryPredecessor(loop)) continue;
    RunOncePath path;
    if (!WalkPath(cfg, loop, &path)) continue;
    Collapse(cfg, loop, path);
    ++collapsed;
  }
  if (collapsed > 0) NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
  return collapsed > 0;
}

}  // namespace orv::sc
