/*
 * Deletes conditional branches and trailing EXEC writes that make no difference to what runs next.
 * Run walks the block list backward, so the marks of later blocks are ready when FallsThroughTo
 * and AllDead ask for them. Within a block the branch goes first, since removing it can expose an
 * EXEC write as the last instruction, and removing that can leave the block empty.
 */
#include "sc/sv/wave/clean_cf_exec.h"

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

namespace {

SCCleanCFExecMark* MarkOf(const SCBlock* b) { return static_cast<SCCleanCFExecMark*>(b->phaseData); }

bool HasExecDst(const SCInst* inst) {
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (d && d->kind == SCOperandKind::Exec) return true;
  }
  return false;
}

bool HasExecSrc(const SCInst* inst) {
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (s && s->kind == SCOperandKind::Exec) return true;
  }
  return false;
}

bool Dead(const SCBlock* b) {
  const SCCleanCFExecMark* m = b ? MarkOf(b) : nullptr;
  return m && m->execDeadOnEntry;
}

// Every successor and wave successor starts by overwriting EXEC.
bool AllDead(const SCBlock* b) {
  // A block without successors passes both loops and answers true, so an EXEC write ending it is
  // dropped as well.
  for (uint32_t i = 0; i < b->SuccCount(); ++i) {
    if (!Dead(SCBlockSuccessor(b, static_cast<int32_t>(i)))) return false;
  }
  for (uint32_t i = 0; i < b->waveSuccs.size; ++i) {
    if (!Dead(SCBlockWaveSuccessor(b, static_cast<int32_t>(i)))) return false;
  }
  return true;
}

}  // namespace

bool SCBlockHasVectorPhi(const SCBlock* block) {
  for (SCInst* inst = block->FirstInst(); inst && inst->opcode == SCOpcode::phi; inst = SCBlock::Next(inst)) {
    if (SCOperand::IsKind1Or7(inst->GetDstOperand(0))) return true;
  }
  return false;
}

bool SCCleanCFExec::FallsThroughTo(SCBlock* start, SCBlock* target) const {
  // A walk longer than the block count has come back to a block it passed.
  const int32_t limit = start ? start->cfg->blockCounter : 0;
  // With a block count of 5 the sixth block visited ends the walk. When start is target, no step
  // is taken.
  int32_t steps = 0;
  for (SCBlock* b = start; b != target; b = SCBlockSuccessor(b, 0)) {
    if (!b || ++steps > limit) return false;
    const SCInst* first = SCBlockFirstNonPhi(b);
    if (first) return false;
    const SCCleanCFExecMark* m = MarkOf(b);
    // A block whose branch Run removed may still list several successors; its mark lets the walk
    // go on through successor 0.
    if (b->SuccCount() != 1 && (!m || !m->branchRemoved)) return false;
    if (SCBlockHasVectorPhi(b)) return false;
  }
  return target && !SCBlockHasVectorPhi(target);
}

void SCCleanCFExec::Run() {
  SCCFG* cfg = compiler->scCfg;
  if (!cfg) return;
  Arena* arena = cfg->PassArena();
  // Cleared first, so data from another phase is never read as a mark and back-edge targets read
  // as null.
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    static_cast<SCBlock*>(n)->phaseData = nullptr;
  }
  for (DListNode* n = cfg->blocks.Last(); n && n != &cfg->blocks.head; n = n->previous) {
    auto* b = static_cast<SCBlock*>(n);
    auto* mark = ArenaMake<SCCleanCFExecMark>(arena);
    b->phaseData = mark;
    SCInst* last = b->LastInst();
    if (last && last->IsBranch() && last->opcode != SCOpcode::s_branch) {
      SCBlock* target = nullptr;
      for (uint32_t i = 0; i < last->SrcCount() && !target; ++i) {
        const SCOperand* s = last->GetSrcOperand(i);
        if (s && s->kind == SCOperandKind::Label) target = s->block;
      }
      SCBlock* next = SCBlockNextInList(b);
      if (target && next && FallsThroughTo(next, target)) {
        mark->branchRemoved = 1;
        last->Destroy();
      }
    }
    const bool allDead = AllDead(b);
    // Read again, because the branch may just have been destroyed.
    last = b->LastInst();
    // An instruction with a second destination stays, as its other result may be used.
    if (allDead && last && last->DstCount() == 1 && last->GetDstOperand(0) &&
        last->GetDstOperand(0)->kind == SCOperandKind::Exec) {
      last->Destroy();
    }
    const SCInst* first = SCBlockFirstNonPhi(b);
    if (first) {
      // Overwriting EXEC first makes the incoming value useless, unless that same instruction
      // reads it.
      if (HasExecDst(first) && !HasExecSrc(first) && !SCBlockHasVectorPhi(b)) mark->execDeadOnEntry = 1;
    } else if (allDead && !SCBlockHasVectorPhi(b)) {
      // An empty block passes on its successors' answer.
      mark->execDeadOnEntry = 1;
    }
  }
}

}  // namespace orv::sc
