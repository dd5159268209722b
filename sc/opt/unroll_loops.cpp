#include "sc/opt/unroll_loops.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/options.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/clone_blocks.h"
#include "sc/opt/loop_helpers.h"
#include "sc/opt/simplify_ifs.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/unroll_linked.h"

namespace orv::sc {

namespace {

// Chips with a smaller instruction budget still get this many nodes.
constexpr int64_t kMinimumNodeBudget = 512;

bool BodyReadsLoopCounter(CFG* cfg, LoopHeader* loop, Block* last) {
  const uint32_t bound = cfg->NumBlocks();
  uint32_t n = 0;
  for (Block* b = cfg->NextBlock(loop); b && n <= bound; b = cfg->NextBlock(b), ++n) {
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (HasLoopRelativeOperand(i)) return true;
    if (b == last) return false;
  }
  return true;
}

// The header holds nothing but its loop start and the footer nothing: the
// shell can go without taking a value the body reads.
bool BareShell(const LoopHeader* loop) {
  for (IRInst* i = loop->FirstInst(); i; i = loop->NextInst(i))
    if (i != loop->loopStart) return false;
  return !loop->footer->FirstInst();
}

// The predecessor that enters the loop (not its back edge), moved to the
// first position.
Block* EntryPredecessor(LoopHeader* loop) {
  Block* p = nullptr;
  for (uint32_t i = 0; i < loop->NumPredecessors() && !p; ++i)
    if (loop->Predecessor(i) != loop->footer) p = loop->Predecessor(i);
  if (p && loop->Predecessor(0) != p) {
    loop->RemovePredecessor(p);
    *ArenaVectorInsertAt(&loop->predecessors, 0) = reinterpret_cast<Slot>(p);
  }
  return p;
}

// The loop's shell: its exit path (the header's second successor, right
// after the footer), the post-loop footer and what follows it.
struct Shell {
  Block* entry = nullptr;  // the predecessor entering the loop
  Block* exitPath = nullptr;
  Block* after = nullptr;  // the post-loop footer's successor
};

bool FindShell(CFG* cfg, LoopHeader* loop, Shell* shell) {
  PostLoopFooter* post = loop->postFooter;
  if (!post || post->deleted || post->NumSuccessors() != 1 || loop->NumSuccessors() != 2) return false;
  shell->entry = EntryPredecessor(loop);
  shell->exitPath = loop->Successor(1);
  shell->after = post->Successor(0);
  if (!shell->entry || !shell->exitPath || !shell->after) return false;
  if (shell->exitPath != cfg->NextBlock(loop->footer) || shell->exitPath->NumSuccessors() != 1 ||
      shell->exitPath->Successor(0) != post)
    return false;
  // Instructions of the exit path and the post-loop footer move into a
  // plain block after the loop.
  const bool moves = shell->exitPath->FirstInst() || post->FirstInst();
  return !moves || shell->after->IsSimple();
}

// Takes the shell blocks out: their remaining edges lead only among
// themselves and to blocks already rewired.
void DropShell(CFG* cfg, const std::vector<Block*>& blocks) {
  for (Block* b : blocks) {
    b->successors.size = 0;
    b->predecessors.size = 0;
  }
  for (Block* b : blocks) {
    ClearBlockInstructions(cfg, b);
    b->Remove();
  }
  cfg->InvalidateOrders();
}

// A loop that never runs: only its exit path remains.
void DeleteNeverRunLoop(CFG* cfg, LoopHeader* loop, const Shell& shell) {
  MoveExitInstructions(shell.exitPath, loop->postFooter, shell.after);
  DeleteRegionInstructions(cfg, loop, loop->postFooter);
  RemoveRegion(cfg, loop, loop->postFooter);
}

// The shader's size as one run of the pass keeps it: the chip's cost, and
// its blocks and instructions, which bound the copies also where the chip
// counts a block as free.
struct ShaderSize {
  int64_t cost = 0;
  int64_t nodes = 0;
};

ShaderSize MeasureShader(CFG* cfg) {
  ShaderSize size;
  size.cost = ShaderBlockCost(cfg);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    ++size.nodes;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++size.nodes;
  }
  return size;
}

// The most blocks and instructions a shader may reach by unrolling.
int64_t NodeCeiling(Compiler* c) {
  const int64_t budget = c->chip ? c->chip->instructionBudget : 0;
  return kUnrollCeilingBudgets * std::max<int64_t>(budget, kMinimumNodeBudget);
}

bool Unroll(CFG* cfg, LoopHeader* loop, ShaderSize* shader) {
  Compiler* c = cfg->compiler;
  if (cfg->LinkedMode() || loop->deleted) return false;
  const bool options = c->IsOption(Option::Unnamed65) || c->IsOption(Option::ForceLoopTransforms);
  if ((loop->breakCount > 0 || loop->continueCount > 0) && !options) return false;
  LoopFooter* footer = loop->footer;
  if (!footer || !footer->HasPredecessors()) return false;
  if (loop->breakCount == 1) return false;
  // Continues would need a copy of the footer's way in per round.
  if (loop->continueCount > 0 || footer->NumPredecessors() != 1) return false;

  bool full = true;
  if (loop->breakCount > 0 || loop->isWhile) {
    full = false;
    if (!loop->isWhile) return false;
  } else if (!loop->HasKnownLoopConst()) {
    return false;
  }
  Shell shell;
  if (!FindShell(cfg, loop, &shell)) return false;
  if (!loop->isWhile && loop->LoopCountConst() == 0) {
    DeleteNeverRunLoop(cfg, loop, shell);
    return true;
  }

  Block* last = footer->Predecessor(0);
  HwLimits* chip = c->chip;
  int64_t body = 0;
  int64_t nodes = 0;
  {
    const uint32_t bound = cfg->NumBlocks();
    uint32_t n = 0;
    Block* b = cfg->NextBlock(loop);
    for (; b && n <= bound; b = cfg->NextBlock(b), ++n) {
      if (chip) body += chip->GetBlockCost(b);
      ++nodes;
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++nodes;
      if (b == last) break;
    }
    if (b != last) return false;
  }
  const int32_t factor = ChooseUnrollFactor(cfg, loop, body, shader->cost, &full);
  if (factor < 1) return false;
  if (shader->nodes + nodes * (factor - 1) > NodeCeiling(c)) return false;
  if (!full && (factor == 1 || (!loop->repeat && !loop->isWhile) || loop->byte0)) return false;
  if (full && !BareShell(loop)) return false;
  // Repeat and while loops have no counter; a whole unroll of a counted
  // loop would have to give each copy its round's counter value.
  if (full && !loop->repeat && !loop->isWhile && BodyReadsLoopCounter(cfg, loop, last)) return false;

  // Breaks of the body join the break list before their copies do.
  if (c->IsOption(Option::LoopCloning) && c->IsOption(Option::Unnamed65) && loop->breakList) {
    std::vector<Block*> listed;
    for (uint32_t i = 0; i < loop->breakList->size; ++i)
      listed.push_back(reinterpret_cast<Block*>(loop->breakList->data[i]));
    for (Block* b = cfg->NextBlock(loop); b; b = cfg->NextBlock(b)) {
      if (b->IsBreak() && static_cast<BreakBlock*>(b)->target == loop &&
          std::find(listed.begin(), listed.end(), b) == listed.end())
        ArenaVectorPush(loop->breakList, reinterpret_cast<Slot>(b));
      if (b == last) break;
    }
  }

  // Rounds 2..factor after the body, each chained in front of the footer.
  Block* previous = last;
  std::vector<Block*> copies;
  for (int32_t round = 1; round < factor; ++round) {
    Block* copyLast = CloneLoopBody(cfg, loop, last, previous, &copies);
    Block* copyFirst = copies.front();
    previous->ReplaceSuccessor(footer, copyFirst);
    copyFirst->AppendPredecessor(previous);
    footer->ReplacePredecessor(previous, copyLast);
    copyLast->AppendSuccessor(footer);
    previous = copyLast;
  }
  shader->cost += body * (factor - 1);
  shader->nodes += nodes * (factor - 1);

  if (!full) {
    if (loop->repeat) loop->SetLoopCount(loop->LoopCountConst() / factor);
    cfg->InvalidateOrders();
    return true;
  }
  // Whole: the entry leads into the first round, the last round out of the
  // loop; the shell goes.
  Block* first = loop->Successor(0);
  PostLoopFooter* post = loop->postFooter;
  MoveExitInstructions(shell.exitPath, post, shell.after);
  ShiftNesting(cfg, loop, previous);
  shell.entry->ReplaceSuccessor(loop, first);
  first->ReplacePredecessor(loop, shell.entry);
  previous->ReplaceSuccessor(footer, shell.after);
  shell.after->ReplacePredecessor(post, previous);
  DropShell(cfg, {loop, footer, shell.exitPath, post});
  return true;
}

}  // namespace

void MoveExitInstructions(Block* exitPath, PostLoopFooter* post, Block* after) {
  IRInst* at = after->FirstInst();
  while (at && at->Opcode() == IrOp::IrPhi) at = after->NextInst(at);
  for (Block* from : {exitPath, static_cast<Block*>(post)}) {
    for (IRInst* i = from->FirstInst(); i;) {
      IRInst* next = from->NextInst(i);
      // Moved, not removed: the instruction stays live.
      i->DListNode::Unlink();
      if (at) after->InsertBefore(at, i);
      else after->Append(i);
      i = next;
    }
  }
}

void ShiftNesting(CFG* cfg, LoopHeader* loop, Block* last) {
  const int32_t level = loop->nestingLevel;
  for (Block* b = cfg->NextBlock(loop); b; b = cfg->NextBlock(b)) {
    if (b->nestingLevel > level) --b->nestingLevel;
    if (b == last) break;
  }
}

// Some operand (result or source) names a register relative to the loop
// counter.
bool HasLoopRelativeOperand(const IRInst* inst) {
  for (int32_t k = 0; k <= inst->NumSources(); ++k) {
    const auto i = static_cast<uint32_t>(k);
    if (i == 0 && inst->resultCount == 0) continue;
    if (RegClassIs1(GetSourceKindClass(inst, i))) return true;
  }
  return false;
}

bool UnrollLoop(CFG* cfg, LoopHeader* loop) {
  if (!loop) return false;
  ShaderSize size = MeasureShader(cfg);
  if (cfg->LinkedMode()) return UnrollLinkedLoop(cfg, loop, &size.cost, &size.nodes, NodeCeiling(cfg->compiler));
  return Unroll(cfg, loop, &size);
}

bool UnrollLoops(CFG* cfg) {
  Compiler* c = cfg->compiler;
  const CompileSettingsRow* row = c->stats.Current();
  const int32_t budget = row ? row->chipWord : (c->chip ? c->chip->instructionBudget : 0);
  const bool linked = cfg->LinkedMode();
  if (budget < 1 || !c->IsOption(linked ? Option::LoopUnrolling : Option::Unnamed3)) return false;
  std::vector<LoopHeader*> loops;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsLoopHeader()) loops.push_back(static_cast<LoopHeader*>(b));
  ShaderSize size = MeasureShader(cfg);
  bool unrolled = false;
  // Inner loops come after their outer ones: the last first, so that a
  // loop removed with an outer one was offered before.
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    if ((*it)->deleted) continue;
    if (linked ? UnrollLinkedLoop(cfg, *it, &size.cost, &size.nodes, NodeCeiling(c)) : Unroll(cfg, *it, &size))
      unrolled = true;
  }
  if (unrolled) NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
  return unrolled;
}

}  // namespace orv::sc
