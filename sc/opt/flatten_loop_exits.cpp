#include "sc/opt/flatten_loop_exits.h"

#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/opt/construct_walks.h"
#include "sc/opt/early_exit_flags.h"
#include "sc/opt/flatten_early_returns.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

// Guard walks stop at loop footers and never at inline function ends.
constexpr int32_t kNoFunction = -1;
constexpr int32_t kNotMainFlag = 1;

LoopHeader* LoopOf(const Block* jump) {
  Block* t = static_cast<const BreakOrContinueBlock*>(jump)->target;
  return t && t->IsLoopHeader() ? static_cast<LoopHeader*>(t) : nullptr;
}

// A break or continue still on one path: one way in, one way out.
bool IsPlacedJump(const Block* b) {
  return b && !b->deleted && (b->IsBreak() || b->IsContinue()) && b->NumPredecessors() == 1 &&
         b->NumSuccessors() == 1;
}

// The footer of the if directly around the jump, or null when the jump
// lies in no if of its own construct.
IfFooter* FooterAround(CFG* cfg, Block* jump) {
  Block* header = EnclosingConstructHeaderOf(cfg, jump);
  if (!header || !header->IsIfHeader()) return nullptr;
  return static_cast<IfHeader*>(header)->footer;
}

// Takes b out of the graph with its instructions.
void DropJump(CFG* cfg, Block* b) {
  while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
  while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
  ClearBlockInstructions(cfg, b);
  b->Remove();
  cfg->InvalidateOrders();
}

// The jump's only path now runs through its if's footer f (which has no
// successor): p -> f, on f's first in-edge when the jump lay on the
// then-side.
void JoinFooter(CFG* cfg, Block* jump, Block* f) {
  Block* p = jump->Predecessor(0);
  bool onThen = false;
  EnclosingIfHeaderSide(cfg, jump, &onThen);
  p->ReplaceSuccessor(jump, f);
  jump->RemovePredecessor(p);
  if (onThen) *ArenaVectorInsertAt(&f->predecessors, 0) = reinterpret_cast<Slot>(p);
  else f->AppendPredecessor(p);
  if (p->IsIfHeader()) {
    auto* ph = static_cast<IfHeader*>(p);
    if (ph->thenBlock == jump) ph->thenBlock = f;
    if (ph->elseBlock == jump) ph->elseBlock = f;
  }
}

// Replaces the jump by a plain block falling through to its if's footer
// that sets `flag` from the one register.
Block* SetFlagInstead(CFG* cfg, Block* jump, int32_t flag, IRInst* one) {
  Block* n = RedirectToIfFooter(cfg, jump);
  if (n) SetFlag(flag, one, n, cfg);
  return n;
}

}  // namespace

void FlattenContinues(CFG* cfg) {
  if (cfg->continueBlocks.empty()) return;
  IRInst* zero = MakeZeroFlag(cfg);
  IRInst* one = MakeOneFlag(cfg);
  LoopGuards guards(cfg);
  while (!cfg->continueBlocks.empty()) {
    Block* k = cfg->continueBlocks.back();
    cfg->continueBlocks.pop_back();
    if (!IsPlacedJump(k) || !k->IsContinue()) continue;
    LoopHeader* loop = LoopOf(k);
    IfFooter* f = FooterAround(cfg, k);
    if (!loop || !loop->postFooter || !f) continue;
    if (!f->HasSuccessors()) {
      // The if never falls through: its footer takes the continue over.
      Block* target = k->Successor(0);
      JoinFooter(cfg, k, f);
      f->AppendSuccessor(target);
      target->ReplacePredecessor(k, f);
      k->successors.size = 0;
      DropJump(cfg, k);
      --loop->continueCount;
      continue;
    }
    // Cleared at the end of the loop's first body block, every round.
    Block* first = loop->Successor(0);
    if (!first) continue;
    if (!first->IsSimple()) first = EnsureEmptySuccessor(cfg, loop);
    const int32_t flag = CopyFlag(zero, first, cfg);
    if (!SetFlagInstead(cfg, k, flag, one)) continue;
    --loop->continueCount;
    guards.GuardRegionsAfterBreak(loop->postFooter, f, flag, kNotMainFlag, kNoFunction, true);
  }
  NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
}

void FlattenBreaks(CFG* cfg) {
  IRInst* zero = MakeZeroFlag(cfg);
  IRInst* one = MakeOneFlag(cfg);
  std::vector<LoopHeader*> loops;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsLoopHeader()) loops.push_back(static_cast<LoopHeader*>(b));
  Compiler* c = cfg->compiler;
  LoopGuards guards(cfg);
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    LoopHeader* loop = *it;
    ArenaVector* list = loop->breakList;
    if (loop->breakCount <= 0 || !list || list->size == 0 || !loop->postFooter) continue;
    const bool flatten = list->size > 3 || (loop->topLevelBreak && list->size >= 1);
    // Footers a break moved into while nothing followed them yet, with the
    // level the break after them takes.
    std::vector<std::pair<IfFooter*, int32_t>> movedInto;
    while (list->size > 0) {
      Block* k = reinterpret_cast<Block*>(ArenaVectorPop(list));
      if (!IsPlacedJump(k) || !k->IsBreak() || LoopOf(k) != loop) continue;
      IfFooter* f = FooterAround(cfg, k);
      if (!f) continue;
      if (!f->HasSuccessors()) {
        // The if never falls through: the break goes after it.
        const bool joined = f->HasPredecessors();
        const int32_t value = static_cast<BreakBlock*>(k)->value - 1;
        if (!MoveBreakAfter(cfg, k, f)) continue;
        if (joined) --loop->breakCount;
        else movedInto.emplace_back(f, value);
        continue;
      }
      if (!flatten) continue;
      Block* before = OuterConstructBefore(cfg, kNoFunction, k->Successor(0));
      if (!before) before = loop->FirstSimpleOrEntryPredecessor();
      if (!before) continue;
      Block* n = RedirectToIfFooter(cfg, k);
      if (!n) continue;
      const int32_t flag = CopyFlag(zero, before, cfg);
      SetFlag(flag, one, n, cfg);
      --loop->breakCount;
      guards.GuardRegionsAfterBreak(loop->postFooter, f, flag, kNotMainFlag, kNoFunction, false);
    }
    // A break moved into a footer that no second break joined still leaves
    // the loop from there.
    for (const auto& [f, value] : movedInto) {
      if (f->deleted || f->HasSuccessors() || !f->HasPredecessors()) continue;
      auto* k = NewBlock<BreakBlock>(c, static_cast<Block*>(loop), value);
      k->nestingLevel = f->nestingLevel;
      cfg->InsertBlockAfter(f, k);
      AddEdge(f, k);
      AddEdge(k, loop->postFooter);
      cfg->InvalidateOrders();
    }
  }
  NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
}

}  // namespace orv::sc
