#include "sc/opt/unroll_linked.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/clone_blocks.h"
#include "sc/opt/linked_continues.h"
#include "sc/opt/loop_helpers.h"
#include "sc/opt/peephole/rewrite_services.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/unroll_loops.h"

namespace orv::sc {

namespace {

using InstMap = std::unordered_map<const IRInst*, IRInst*>;

uint32_t OperandRecords(const IRInst* inst) { return 6 + (inst->extension ? inst->extension->size : 0); }

bool IsPhiOf(const IRInst* inst, const Block* b) { return inst && inst->Opcode() == IrOp::IrPhi && inst->block == b; }

// Source i reads `def` instead, with its use moved.
void Relink(CFG* cfg, IRInst* inst, uint32_t i, IRInst* def) {
  IROperand* op = inst->GetOperand(i);
  if (!op || op->source == def) return;
  ReleaseSource(inst, i, cfg);
  inst->LinkOperandTo(i, def, cfg);
}

// The instruction leaves with the uses it holds on its sources.
void RemoveLinked(CFG* cfg, IRInst* inst) {
  if (!cfg->KeepsUseLists())
    for (uint32_t i = 1; i < OperandRecords(inst); ++i)
      if (IRInst* src = inst->GetSourceInst(i)) --src->useCounter;
  if ((inst->flags[0] & kInstTracked) || cfg->IsTracked(inst)) {
    cfg->UntrackInstruction(inst);
    inst->flags[0] &= ~kInstTracked;
  }
  inst->RemoveWithUses(cfg->compiler);
}

// The loop's blocks around its body: the way in, the exit path and its
// post-loop footer, and the block after them.
struct LinkedShell {
  Block* entry = nullptr;
  Block* exitPath = nullptr;
  Block* after = nullptr;
};

bool HoldsPhis(const Block* b) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i->Opcode() == IrOp::IrPhi) return true;
  return false;
}

bool FindLinkedShell(CFG* cfg, LoopHeader* loop, LinkedShell* shell) {
  LoopFooter* footer = loop->footer;
  PostLoopFooter* post = loop->postFooter;
  if (!footer || !post || post->deleted || loop->NumSuccessors() != 2 || loop->NumPredecessors() != 2) return false;
  if (loop->Predecessor(1) != footer) return false;
  // Continues fold into ifs before copying, leaving the footer bare.
  if (loop->continueCount == 0 && (footer->NumPredecessors() != 1 || footer->FirstInst())) return false;
  shell->entry = loop->Predecessor(0);
  shell->exitPath = loop->Successor(1);
  if (!shell->entry || shell->entry->NumSuccessors() != 1) return false;
  if (shell->exitPath != cfg->NextBlock(footer) || shell->exitPath->NumSuccessors() != 1 ||
      shell->exitPath->NumPredecessors() != 1 || shell->exitPath->Successor(0) != post)
    return false;
  if (post->NumPredecessors() != 1 || post->NumSuccessors() != 1) return false;
  shell->after = post->Successor(0);
  if (!shell->after || HoldsPhis(shell->exitPath) || HoldsPhis(post)) return false;
  const bool moves = shell->exitPath->FirstInst() || post->FirstInst();
  if (moves && !shell->after->IsSimple()) return false;
  // The header holds its phis (one value entering, one coming round) and
  // its loop start.
  for (IRInst* i = loop->FirstInst(); i; i = loop->NextInst(i)) {
    if (i == loop->loopStart) continue;
    if (i->Opcode() != IrOp::IrPhi || i->sourceCount != 2) return false;
  }
  return true;
}

// A phi reading another phi of the header round the back edge reads a copy
// made at the end of the body instead: each round then takes the value the
// other phi had in the round before.
void CopyBackEdgePhis(CFG* cfg, LoopHeader* loop, Block* last) {
  Compiler* c = cfg->compiler;
  for (IRInst* phi = loop->FirstInst(); phi; phi = loop->NextInst(phi)) {
    if (phi->Opcode() != IrOp::IrPhi) continue;
    IRInst* back = phi->GetSourceInst(2);
    if (!IsPhiOf(back, loop)) continue;
    IRInst* copy = NewIRInst(IrOp::IrMovFloat, c);
    copy->ops[0].number = copy->id;
    copy->ops[0].kind = back->ops[0].kind;
    copy->ops[0].swizzle = back->ops[0].swizzle;
    copy->GetOperand(1)->swizzle = kIdentitySwizzle;
    last->Append(copy);
    copy->LinkOperandTo(1, back, cfg);
    Relink(cfg, phi, 2, copy);
  }
}

// Readers of the header's phis outside the copies: the first round reads
// the values entering the loop, later code the values the last round sent
// round (`last` maps them; null when the loop never runs and every reader
// takes the entering values); then the header's instructions go.
void RetirePhis(CFG* cfg, LoopHeader* loop, Block* firstBody, Block* lastBody, const InstMap* last) {
  bool inBody = false;
  const bool neverRuns = !last;
  // Readers lie after the loop, and before it in the phis of enclosing
  // loop headers (the value an outer round sends round).
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (b == loop) continue;
    if (b == firstBody) inBody = true;
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      for (uint32_t i = 1; i < OperandRecords(inst); ++i) {
        IRInst* phi = inst->GetSourceInst(i);
        if (!IsPhiOf(phi, loop)) continue;
        IRInst* value = inBody || neverRuns ? phi->GetSourceInst(1) : phi->GetSourceInst(2);
        if (!inBody && last && value) value = MappedInst(*last, value);
        Relink(cfg, inst, i, value);
      }
    if (b == lastBody) inBody = false;
  }
  for (IRInst* inst = loop->FirstInst(); inst;) {
    IRInst* next = loop->NextInst(inst);
    RemoveLinked(cfg, inst);
    inst = next;
  }
  loop->loopStart = nullptr;
}

void DropBlocks(CFG* cfg, std::initializer_list<Block*> blocks) {
  for (Block* b : blocks) {
    RemoveDomChild(b->idom, b);
    b->successors.size = 0;
    b->predecessors.size = 0;
  }
  for (Block* b : blocks) {
    for (IRInst* i = b->FirstInst(); i;) {
      IRInst* next = b->NextInst(i);
      RemoveLinked(cfg, i);
      i = next;
    }
    b->Remove();
  }
  cfg->InvalidateOrders();
}

void SetIdom(Block* b, Block* idom) {
  RemoveDomChild(b->idom, b);
  b->idom = idom;
  if (idom) idom->AppendDomChild(b);
}

// The loop's body, from the header's list successor to `last`, as the
// unroller measures it; false when it cannot be copied (calls, reads of
// the loop counter, a body not laid out in a row).
struct LinkedBody {
  Block* first = nullptr;
  Block* last = nullptr;
  int64_t cost = 0;
  int64_t nodes = 0;
};

bool MeasureBody(CFG* cfg, LoopHeader* loop, LinkedBody* body) {
  HwLimits* chip = cfg->compiler->chip;
  body->first = cfg->NextBlock(loop);
  body->last = nullptr;
  for (uint32_t i = 0; i < loop->footer->NumPredecessors(); ++i)
    if (!loop->footer->Predecessor(i)->IsContinue()) body->last = loop->footer->Predecessor(i);
  if (!body->last || body->first != loop->Successor(0)) return false;
  const uint32_t bound = cfg->NumBlocks();
  uint32_t n = 0;
  Block* b = body->first;
  for (; b && n <= bound; b = cfg->NextBlock(b), ++n) {
    if (b->IsCall() || b->IsSubrEntry()) return false;
    if (chip) body->cost += chip->GetBlockCost(b);
    ++body->nodes;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      ++body->nodes;
      if (HasLoopRelativeOperand(i)) return false;
    }
    if (b == body->last) break;
  }
  return b == body->last;
}

// The loop's header and body blocks.
std::unordered_set<const Block*> LoopBlocks(CFG* cfg, LoopHeader* loop, Block* last) {
  std::unordered_set<const Block*> blocks{loop};
  for (Block* b = cfg->NextBlock(loop); b; b = cfg->NextBlock(b)) {
    blocks.insert(b);
    if (b == last) break;
  }
  return blocks;
}

// Code after a loop that stays reads the header's values through phis of
// the post-loop footer, one source per way out: a copy's break then adds
// the value of its round. False (nothing changed) when such code reads a
// value of the body itself, which no phi carries.
bool MaterializeExitPhis(CFG* cfg, LoopHeader* loop, Block* last, Block* exitPath) {
  const std::unordered_set<const Block*> inLoop = LoopBlocks(cfg, loop, last);
  PostLoopFooter* post = loop->postFooter;
  struct Read {
    IRInst* inst;
    uint32_t i;
  };
  std::vector<Read> reads;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (inLoop.contains(b) || b == exitPath) continue;
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (b == post && inst->Opcode() == IrOp::IrPhi) continue;
      for (uint32_t i = 1; i < OperandRecords(inst); ++i) {
        IRInst* def = inst->GetSourceInst(i);
        if (!def || !def->block || !inLoop.contains(def->block)) continue;
        if (!IsPhiOf(def, loop)) return false;
        reads.push_back({inst, i});
      }
    }
  }
  Compiler* c = cfg->compiler;
  InstMap exitPhi;
  const uint32_t ways = post->NumPredecessors();
  for (const Read& r : reads) {
    IRInst* phi = r.inst->GetSourceInst(r.i);
    IRInst*& out = exitPhi[phi];
    if (!out) {
      out = NewIRInst(IrOp::IrPhi, c);
      out->ops[0] = phi->ops[0];
      out->ops[0].source = nullptr;
      out->ops[0].number = out->id;
      out->sourceCount = static_cast<int32_t>(ways);
      if (ways) out->GrowOperand(ways, c);
      post->Prepend(out);
      for (uint32_t k = 1; k <= ways; ++k) {
        out->LinkOperandTo(k, phi, cfg);
        out->GetOperand(k)->swizzle = kIdentitySwizzle;
      }
    }
    Relink(cfg, r.inst, r.i, out);
  }
  return true;
}

// A copied break of the loop leaves with its round's values: each phi of
// the post-loop footer gains the source its original break gave, as the
// copy reads it (a header phi as the previous round's back-edge value).
void LinkPhisToCopy(CFG* cfg, LoopHeader* loop, Block* last, const std::vector<Block*>& copies,
                    const InstMap& map, const InstMap& previous) {
  PostLoopFooter* post = loop->postFooter;
  Compiler* c = cfg->compiler;
  auto asCopied = [&](IRInst* v) -> IRInst* {
    if (!v) return nullptr;
    if (IsPhiOf(v, loop)) return MappedInst(previous, v->GetSourceInst(2));
    return MappedInst(map, v);
  };
  // The copies' edges are the last ones in.
  int32_t breaks = 0;
  for (Block* b = cfg->NextBlock(loop); b; b = cfg->NextBlock(b)) {
    breaks += b->IsBreak() && static_cast<BreakBlock*>(b)->target == loop;
    if (b == last) break;
  }
  const uint32_t before = post->NumPredecessors() - static_cast<uint32_t>(breaks);
  int32_t added = 0;
  size_t k = 0;
  for (Block* b = cfg->NextBlock(loop); b; b = cfg->NextBlock(b), ++k) {
    if (b->IsBreak() && static_cast<BreakBlock*>(b)->target == loop) {
      uint32_t from = 0;
      while (from < post->NumPredecessors() && post->Predecessor(from) != b) ++from;
      if (from == post->NumPredecessors()) c->Fail(kStatusInternal, 0xffffffffu);
      for (IRInst* phi = post->FirstInst(); phi; phi = post->NextInst(phi)) {
        if (phi->Opcode() != IrOp::IrPhi) continue;
        const uint32_t n = static_cast<uint32_t>(++phi->sourceCount);
        phi->GrowOperand(n, c);
        const IROperand* was = phi->GetOperand(from + 1);
        const uint32_t swizzle = was->swizzle;
        IRInst* value = asCopied(phi->GetSourceInst(from + 1));
        if (value) phi->LinkOperandTo(n, value, cfg);
        phi->GetOperand(n)->swizzle = swizzle;
      }
      // The copies' break edges came in body order, as the sources do.
      const uint32_t nth = static_cast<uint32_t>(++added);
      if (post->NumPredecessors() < before + nth || post->Predecessor(before + nth - 1) != copies[k])
        c->Fail(kStatusInternal, 0xffffffffu);
    }
    if (b == last) break;
  }
}

}  // namespace

namespace {

// A loop kept with its body run `factor` times per round: the copies follow
// the body, each reading the round before it, the header's phis take the
// last copy's values round the back edge, and a repeat loop's count is
// divided by the factor (in a constant of its own: another loop may read
// the same one).
bool UnrollLinkedPartly(CFG* cfg, LoopHeader* loop, LinkedBody body, int32_t factor) {
  Compiler* c = cfg->compiler;
  LoopFooter* footer = loop->footer;
  PostLoopFooter* post = loop->postFooter;
  Block* exitPath = loop->NumSuccessors() == 2 ? loop->Successor(1) : nullptr;
  if (!post || post->deleted) return false;
  if (loop->continueCount == 0 && (footer->NumPredecessors() != 1 || footer->FirstInst())) return false;
  for (IRInst* i = loop->FirstInst(); i; i = loop->NextInst(i)) {
    if (i == loop->loopStart) continue;
    if (i->Opcode() != IrOp::IrPhi || i->sourceCount != 2) return false;
  }
  IRInst* count = nullptr;
  if (!loop->isWhile) {
    count = loop->LoopConstDef();
    if (!count || !count->block || loop->LoopCountConst() % factor != 0) return false;
  }
  if (loop->continueCount > 0) {
    FoldContinues(cfg, loop);
    body.last = footer->Predecessor(0);
  }
  if (loop->breakCount > 0 && !MaterializeExitPhis(cfg, loop, body.last, exitPath)) return false;

  CopyBackEdgePhis(cfg, loop, body.last);
  InstMap previousMap;
  InstMap map;
  Block* previous = body.last;
  std::vector<Block*> copies;
  for (int32_t round = 1; round < factor; ++round) {
    map.clear();
    Block* copyLast = CloneLoopBody(cfg, loop, body.last, previous, &copies, previousMap, &map);
    Block* copyFirst = copies.front();
    previous->ReplaceSuccessor(footer, copyFirst);
    copyFirst->AppendPredecessor(previous);
    footer->ReplacePredecessor(previous, copyLast);
    copyLast->AppendSuccessor(footer);
    if (loop->breakCount > 0) LinkPhisToCopy(cfg, loop, body.last, copies, map, previousMap);
    previous = copyLast;
    previousMap.swap(map);
  }
  // Round the back edge come the last copy's values.
  for (IRInst* phi = loop->FirstInst(); phi; phi = loop->NextInst(phi))
    if (phi->Opcode() == IrOp::IrPhi) Relink(cfg, phi, 2, MappedInst(previousMap, phi->GetSourceInst(2)));
  SetIdom(footer, previous);
  if (count) {
    IRInst* own = CloneDetached(*count, c, false);
    own->ilPosition = count->ilPosition;
    if (HasPlainRegisterResult(count) && !(count->flags[0] & kInstFixedDest)) own->ops[0].number = own->id;
    count->block->InsertAfter(count, own);
    Relink(cfg, loop->loopStart, 1, own);
    loop->SetLoopCount(loop->LoopCountConst() / factor);
  }
  cfg->InvalidateOrders();
  return true;
}

}  // namespace

bool UnrollLinkedLoop(CFG* cfg, LoopHeader* loop, int64_t* cost, int64_t* nodes, int64_t nodeCeiling) {
  Compiler* c = cfg->compiler;
  if (!cfg->LinkedMode() || loop->deleted) return false;
  LoopFooter* footer = loop->footer;
  if (!footer || !footer->HasPredecessors() || loop->NumPredecessors() != 2) return false;
  // Continues that cannot fold into ifs would need a copy of the
  // footer's way in per round.
  if (loop->continueCount > 0 && !CanFoldContinues(cfg, loop)) return false;
  const bool options = c->IsOption(Option::Unnamed65) || c->IsOption(Option::ForceLoopTransforms);
  if ((loop->breakCount > 0 || loop->continueCount > 0) && !options) return false;
  bool full = true;
  if (loop->breakCount > 0 || loop->isWhile) {
    full = false;
    if (!loop->isWhile) return false;
  } else if (!loop->HasKnownLoopConst()) {
    return false;
  }
  LinkedShell shell;
  if (!loop->isWhile && !FindLinkedShell(cfg, loop, &shell)) return false;
  LinkedBody measured;
  if (!MeasureBody(cfg, loop, &measured)) return false;
  const int32_t count = loop->isWhile ? -1 : loop->LoopCountConst();
  const int32_t factor = count == 0 ? 0 : ChooseUnrollFactor(cfg, loop, measured.cost, *cost, &full);
  if (factor < 0 || (factor == 0 && loop->isWhile)) return false;
  if (*nodes + measured.nodes * (factor - 1) > nodeCeiling) return false;
  if (!full) {
    if (factor == 1 || (!loop->repeat && !loop->isWhile) || loop->byte0) return false;
    if (!c->IsOption(Option::ForceLoopTransforms)) return false;
    if (!UnrollLinkedPartly(cfg, loop, measured, factor)) return false;
    *cost += measured.cost * (factor - 1);
    *nodes += measured.nodes * (factor - 1);
    return true;
  }
  if (factor > 0 && factor != count) return false;
  if (loop->continueCount > 0) {
    FoldContinues(cfg, loop);
    measured.last = footer->Predecessor(0);
  }
  PostLoopFooter* post = loop->postFooter;
  Block* first = measured.first;
  Block* last = measured.last;
  const int64_t body = measured.cost;
  const int64_t bodyNodes = measured.nodes;

  if (factor == 0) {
    // Never runs: readers of the phis take the entering values, the body
    // goes and the way in leads to the exit path.
    std::vector<Block*> bodyBlocks;
    for (Block* b = first;; b = cfg->NextBlock(b)) {
      bodyBlocks.push_back(b);
      if (b == last) break;
    }
    RetirePhis(cfg, loop, first, last, nullptr);
    MoveExitInstructions(shell.exitPath, post, shell.after);
    shell.entry->ReplaceSuccessor(loop, shell.after);
    shell.after->ReplacePredecessor(post, shell.entry);
    if (shell.after->idom == post) SetIdom(shell.after, shell.entry);
    for (Block* b : bodyBlocks) {
      RemoveDomChild(b->idom, b);
      b->successors.size = 0;
      b->predecessors.size = 0;
    }
    for (auto it = bodyBlocks.rbegin(); it != bodyBlocks.rend(); ++it) {
      Block* b = *it;
      for (IRInst* i = b->FirstInst(); i;) {
        IRInst* next = b->NextInst(i);
        RemoveLinked(cfg, i);
        i = next;
      }
      b->Remove();
    }
    DropBlocks(cfg, {loop, footer, shell.exitPath, post});
    return true;
  }

  CopyBackEdgePhis(cfg, loop, last);
  // Round 1 is the body itself (an empty map: each instruction is its own
  // copy); rounds 2.. follow it, each mapping the round before.
  InstMap previousMap;
  InstMap map;
  Block* previous = last;
  std::vector<Block*> copies;
  for (int32_t round = 1; round < factor; ++round) {
    map.clear();
    Block* copyLast = CloneLoopBody(cfg, loop, last, previous, &copies, previousMap, &map);
    Block* copyFirst = copies.front();
    previous->ReplaceSuccessor(footer, copyFirst);
    copyFirst->AppendPredecessor(previous);
    footer->ReplacePredecessor(previous, copyLast);
    copyLast->AppendSuccessor(footer);
    previous = copyLast;
    previousMap.swap(map);
  }
  *cost += body * (factor - 1);
  *nodes += bodyNodes * (factor - 1);

  // The shell goes: the way in leads to the first round, the last round to
  // the block after the loop.
  RetirePhis(cfg, loop, first, last, &previousMap);
  MoveExitInstructions(shell.exitPath, post, shell.after);
  ShiftNesting(cfg, loop, previous);
  shell.entry->ReplaceSuccessor(loop, first);
  first->ReplacePredecessor(loop, shell.entry);
  previous->ReplaceSuccessor(footer, shell.after);
  shell.after->ReplacePredecessor(post, previous);
  SetIdom(first, shell.entry);
  if (shell.after->idom == post) SetIdom(shell.after, previous);
  DropBlocks(cfg, {loop, footer, shell.exitPath, post});
  return true;
}

}  // namespace orv::sc
