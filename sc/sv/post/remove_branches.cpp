/*
 * Cleans up branches in two walks over the block list, after counting the readers of each operand
 * record. The first walk moves labels past lone jumps, hands an s_cbranch_execz to the region
 * check and drops other branches whose target follows over empty blocks. Those removals may empty
 * more blocks, so the second walk looks again for targets that simply follow, and inverts a
 * conditional branch around a lone s_branch. Instructions leave through Destroy, which relies on
 * the counts and keeps them current.
 */
#include "sc/sv/post/remove_branches.h"

#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// Empty blocks and lone jumps both use up a step. Two lone jumps that name each other are stopped
// only by this bound, as the test against x in Thread catches just a jump to itself.
constexpr int32_t kThreadSteps = 16;
// The skipped part may hold this many vector instructions.
constexpr uint32_t kMaxSkippedInsts = 4;

struct Opposite {
  SCOpcode a, b;
};
// Each pair stands here once because OppositeOf searches both columns. s_cbranch_execz has no
// entry, so InvertOverBranch leaves it alone.
constexpr Opposite kOpposites[] = {
    {SCOpcode::s_cbranch_scc0, SCOpcode::s_cbranch_scc1},
    {SCOpcode::s_cbranch_vccnz, SCOpcode::s_cbranch_vccz},
};

SCOpcode OppositeOf(SCOpcode op) {
  for (const Opposite& o : kOpposites) {
    if (o.a == op) return o.b;
    if (o.b == op) return o.a;
  }
  return SCOpcode::sc_op_unknown;
}

uint32_t CountInsts(const SCBlock* b) {
  uint32_t n = 0;
  for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) ++n;
  return n;
}

// At most four instructions, none scalar.
bool IsShortVectorPart(const SCBlock* b) {
  if (CountInsts(b) > kMaxSkippedInsts) return false;
  for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
    // With EXEC zero a vector instruction writes no lane, but a scalar one still takes effect, so
    // a single scalar instruction means the skip must stay.
    if (i->IsScalar()) return false;
  }
  return true;
}

bool ReadsKind(const SCInst* i, SCOperandKind k) {
  for (uint32_t s = 0; s < i->SrcCount(); ++s) {
    const SCOperand* r = i->GetSrcOperand(s);
    if (r && r->kind == k) return true;
  }
  return false;
}

bool WritesKind(const SCInst* i, SCOperandKind k) {
  for (uint32_t d = 0; d < i->DstCount(); ++d) {
    const SCOperand* r = i->GetDstOperand(d);
    if (r && r->kind == k) return true;
  }
  return false;
}

}  // namespace

SCBlock* SCRemoveBranches::TargetOf(const SCInst* branch) {
  const SCOperand* label = branch->GetSrcOperand(0);
  return label && label->kind == SCOperandKind::Label ? label->block : nullptr;
}

bool SCRemoveBranches::ReachedOverEmpty(const SCBlock* from, const SCBlock* target) const {
  if (!target) return false;
  // Goes forward in layout order, so a target before `from` is not found. The target is compared
  // before its contents are looked at: it may hold code, the blocks between may not.
  for (const SCBlock* n = SCBlockNextInList(from); n; n = SCBlockNextInList(n)) {
    if (n == target) return true;
    if (SCBlockHasInstructions(n)) return false;
  }
  return false;
}

// From `from` through empty blocks with one successor and no wave successor;
// a block seen twice ends the walk.
bool SCRemoveBranches::FallsThroughTo(const SCBlock* from, const SCBlock* target) const {
  const SCBlock* n = from;
  // The test against `from` ends a cycle that returns to it; a cycle further along is ended by the
  // step count.
  for (int32_t steps = 0; n && steps <= cfg->blockCounter; ++steps) {
    if (n == target) return true;
    if (n->SuccCount() != 1 || n->waveSuccs.size || SCBlockHasInstructions(n)) return false;
    n = SCBlockSuccessor(n, 0);
    if (n == from) return false;
  }
  return false;
}

bool SCRemoveBranches::Destroy(SCInst* inst) {
  // All destinations are checked before any count changes, so a refusal leaves the instruction and
  // the counts as they were.
  for (uint32_t d = 0; d < inst->DstCount(); ++d) {
    auto it = readers.find(inst->GetDstOperand(d));
    if (it != readers.end() && it->second) return false;
  }
  for (uint32_t s = 0; s < inst->SrcCount(); ++s) {
    auto it = readers.find(inst->GetSrcOperand(s));
    if (it != readers.end() && it->second) --it->second;
  }
  inst->Destroy();
  return true;
}

// Only a lone s_branch sets x. With the label on empty A, and A leading to B that holds just
// `s_branch C`, the walk steps to B, sets x to C and retargets there. If A leads to real code
// instead, x stays null and the label stays on A.
void SCRemoveBranches::Thread(SCInst* branch) {
  SCBlock* t = TargetOf(branch);
  SCBlock* x = nullptr;
  for (int32_t step = 0; t && step < kThreadSteps; ++step) {
    SCInst* f = t->LastInst();
    if (f && f->opcode != SCOpcode::phi) {
      SCBlock* next = TargetOf(f);
      if (f->opcode != SCOpcode::s_branch || !SCBlockHasOneInstruction(t) || !next || next == x) break;
      x = t = next;
    } else {
      if (t->SuccCount() != 1 || t->waveSuccs.size) break;
      t = SCBlockSuccessor(t, 0);
    }
  }
  if (x && x != TargetOf(branch)) branch->SetSrcLabel(0, x, compiler);
}

// Matches two shapes: the branch ends the region's entry h, or it ends a block between h and the
// skipped part s. Edge counts are tested before anything changes, so that s is entered and left
// only in the expected way.
uint32_t SCRemoveBranches::RemoveSkip(SCBlock* b, SCInst* branch) {
  SCBlock* p = TargetOf(branch);
  CFRegion* r = b->region;
  if (!r || !p) return 0;
  SCBlock* e = nullptr;
  bool breakForm = false;
  if (r->IsIfThenElse()) {
    e = r->exit;
  } else if (r->IsSEME()) {
    e = static_cast<IfWithBreak*>(r)->footer;
    breakForm = true;
  } else {
    return 0;
  }
  SCBlock* h = r->entry;
  SCBlock* s = nullptr;
  bool loneBreak = false;
  if (b == h) {
    if (b->SuccCount() != 2) return 0;
    for (uint32_t k = 0; k < 2 && !s; ++k) {
      SCBlock* c = SCBlockSuccessor(b, static_cast<int32_t>(k));
      if (c != p) s = c;
    }
    for (int32_t steps = 0; s && !SCBlockHasInstructions(s) && s->SuccCount() == 1 && s->PredCount() == 1 &&
                            !s->waveSuccs.size && !s->wavePreds.size;
         ++steps) {
      if (steps > cfg->blockCounter) return 0;
      s = SCBlockSuccessor(s, 0);
    }
    if (!s || s->PredCount() != 1 || s->SuccCount() != 1 || s->waveSuccs.size != 1 ||
        SCBlockWaveSuccessor(s, 0) != p) {
      return 0;
    }
    if (breakForm) {
      SCInst* first = SCBlockFirstNonPhi(s);
      if (!first || first->opcode != SCOpcode::break_ || first != s->LastInst()) return 0;
      loneBreak = true;
    } else if (SCBlockSuccessor(s, 0) != e || !IsShortVectorPart(s)) {
      return 0;
    }
  } else {
    if (b->PredCount() != 1 || SCBlockPredecessor(b, 0) != h || b->wavePreds.size != 1 || b->SuccCount() != 1 ||
        b->waveSuccs.size) {
      return 0;
    }
    s = SCBlockSuccessor(b, 0);
    if (!s || s->PredCount() != 1 || s->SuccCount() != 1) return 0;
    SCBlock* after = SCBlockSuccessor(s, 0);
    if (after != e || after != p) return 0;
    if (breakForm ? SCBlockHasInstructions(s) : !IsShortVectorPart(s)) return 0;
  }
  // Fetched while the branch is still linked. The list head is not an instruction, so a branch
  // that opens its block has no w.
  SCInst* w = branch->previous != &b->insts.head ? static_cast<SCInst*>(branch->previous) : nullptr;
  if (!Destroy(branch)) return 0;
  // Instructions in s still run under the mask w sets, so w is considered for removal only when s
  // is empty.
  if (loneBreak || SCBlockHasInstructions(s) || !w || !w->IsScalar() || w->DstCount() != 1 ||
      !w->GetDstOperand(0) || w->GetDstOperand(0)->kind != SCOperandKind::Exec) {
    return 1;
  }
  // The EXEC write goes when the target overwrites EXEC before reading it.
  for (SCInst* i = p->FirstInst(); i; i = SCBlock::Next(i)) {
    // Tested before the write: an instruction that does both needs the old EXEC, so w stays.
    if (ReadsKind(i, SCOperandKind::Exec)) break;
    if (WritesKind(i, SCOperandKind::Exec)) {
      Destroy(w);
      break;
    }
  }
  return 1;
}

// Turns `s_cbranch_scc0 L` in q, followed by b with only `s_branch M` and then L, into
// `s_cbranch_scc1 M` with b empty. q must directly precede b, since the untaken path falls from q
// through b to L.
uint32_t SCRemoveBranches::InvertOverBranch(SCBlock* b, SCInst* branch) {
  if (branch->opcode != SCOpcode::s_branch || !SCBlockHasOneInstruction(b) || b->PredCount() != 1 ||
      b->wavePreds.size) {
    return 0;
  }
  SCBlock* q = SCBlockPredecessor(b, 0);
  if (!q || q->next != b) return 0;
  SCInst* c = q->LastInst();
  if (!c || OppositeOf(c->opcode) == SCOpcode::sc_op_unknown || b->SuccCount() < 1) return 0;
  SCBlock* after = SCBlockNextInList(b);
  if (!after || !FallsThroughTo(after, TargetOf(c))) return 0;
  SCBlock* newTarget = SCBlockSuccessor(b, 0);
  // Comes before the changes to c, because a refusal must leave both branches intact.
  if (!Destroy(branch)) return 0;
  c->SetOpcode(OppositeOf(c->opcode));
  c->SetSrcLabel(0, newTarget, compiler);
  return 1;
}

uint32_t SCRemoveBranches::Run() {
  readers.clear();
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) {
      for (uint32_t s = 0; s < i->SrcCount(); ++s) {
        const SCOperand* r = i->GetSrcOperand(s);
        if (r && !SCKindIsPrivate(r->kind)) ++readers[r];
      }
    }
  }
  uint32_t count = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    SCInst* last = b->LastInst();
    if (!last || !last->IsBranch()) continue;
    Thread(last);
    // RemoveSkip sees an s_cbranch_execz before the plain test does, as it can also drop the EXEC
    // write; the second walk takes up what it leaves.
    if (last->opcode != SCOpcode::s_cbranch_execz) {
      if (ReachedOverEmpty(b, TargetOf(last)) && Destroy(last)) ++count;
      continue;
    }
    count += RemoveSkip(b, last);
  }
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    SCInst* last = b->LastInst();
    if (!last || !last->IsBranch()) continue;
    if (ReachedOverEmpty(b, TargetOf(last))) {
      if (Destroy(last)) ++count;
      continue;
    }
    count += InvertOverBranch(b, last);
  }
  return count;
}

}  // namespace orv::sc
