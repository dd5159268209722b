/*
 * Unrolls counted loops, fully or by a factor, and removes a path that leaves a loop early. Both
 * jobs use CloneBlocks, which copies a run of blocks, wires the copies behind a given block and
 * remaps their sources. The links from originals to copies live in the phaseData slots of blocks
 * and operands and count only while the defining block's stamp equals the current epoch, so
 * raising the epoch after a rewrite retires them together. Both entry points test their
 * preconditions first and answer false before changing the graph.
 */
#include "sc/sv/sc_unroller.h"

#include <vector>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

bool IsPrivate(const SCOperand* r) { return r && SCKindIsPrivate(r->kind); }

const SCBlock* DefBlock(const SCOperand* r) { return r && r->definer ? r->definer->block : nullptr; }

// The blocks first..last in list order.
std::vector<SCBlock*> Range(SCBlock* first, SCBlock* last) {
  std::vector<SCBlock*> out;
  // If last does not follow first, the walk runs to the end of the list, so callers must pass the
  // two in list order.
  for (SCBlock* b = first; b; b = SCBlockNextInList(b)) {
    out.push_back(b);
    if (b == last) break;
  }
  return out;
}

// Phis stand at the head of a block, so the walk ends at the first other instruction. The result
// is a snapshot, which lets callers unlink phis while looping over it.
std::vector<SCInst*> Phis(const SCBlock* block) {
  std::vector<SCInst*> out;
  for (SCInst* i = block->FirstInst(); i && i->opcode == SCOpcode::phi; i = SCBlock::Next(i)) out.push_back(i);
  return out;
}

bool InRegion(const SCBlock* block, const CFRegion* region) {
  for (const CFRegion* r = block ? block->region : nullptr; r; r = r->parent) {
    if (r == region) return true;
  }
  return false;
}

// Appends `block` to `parent`'s dominator children, leaving any old parent.
void Reparent(SCBlock* parent, SCBlock* block) {
  if (block->idom) SCBlockRemoveDominatorChild(block->idom, block);
  SCBlockSetImmediateDominator(parent, block);
}

}  // namespace

SCUnroller::SCUnroller(Compiler* compilerIn, SCCFG* cfgIn) : compiler(compilerIn), cfg(cfgIn) {
  // The clone maps use the phase-data slots: records of other passes must
  // not read as maps.
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    b->phaseData = nullptr;
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      for (uint32_t d = 0; d < i->DstCount(); ++d) {
        if (SCOperand* r = i->GetDstOperand(d)) r->phaseData = nullptr;
      }
    }
  }
}

SCUnroller::BlockRecord* SCUnroller::RecordOf(SCBlock* block) {
  if (!block->phaseData) block->phaseData = ArenaMake<BlockRecord>(cfg->PassArena());
  return static_cast<BlockRecord*>(block->phaseData);
}

// A leftover record from an earlier rewrite fails the epoch comparison without having been
// cleared.
bool SCUnroller::ClonedNow(const SCBlock* block) const {
  return block && block->phaseData && static_cast<const BlockRecord*>(block->phaseData)->epoch == epoch;
}

SCBlock* SCUnroller::GetClone(const SCBlock* block) const {
  return ClonedNow(block) ? static_cast<const BlockRecord*>(block->phaseData)->clone : nullptr;
}

bool SCUnroller::DefinedInClonedBlock(const SCOperand* operand) const { return ClonedNow(DefBlock(operand)); }

SCOperand* SCUnroller::CurrentClone(const SCOperand* operand) const {
  if (!DefinedInClonedBlock(operand) || !operand->phaseData) return nullptr;
  return static_cast<const OperandRecord*>(operand->phaseData)->current;
}

// Must run before the defining block is stamped for this copy. On the first copy the stamp is
// still old and previous becomes null; when v9 is copied to v9a and then v9b, previous is v9a and
// current is v9b.
void SCUnroller::MapOperand(SCOperand* copied, SCOperand* clone) {
  if (!copied->phaseData) copied->phaseData = ArenaMake<OperandRecord>(cfg->PassArena());
  auto* record = static_cast<OperandRecord*>(copied->phaseData);
  record->previous = ClonedNow(DefBlock(copied)) ? record->current : nullptr;
  record->current = clone;
}

void SCUnroller::RemapSources(SCInst* inst) {
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s || IsPrivate(s) || !DefinedInClonedBlock(s)) continue;
    // A value whose definer was not copied (the unlinked increment) keeps
    // its one definition; a null source would lose it.
    // A register clone takes the slot in place: the source keeps its size and
    // offset, which is all ReplaceSrcOperand would do for it.
    if (SCOperand* clone = CurrentClone(s)) inst->srcs.data[i] = reinterpret_cast<Slot>(clone);
  }
}

// Replaces reads of a header phi by its source 0, the value on entering the loop, because after
// full unrolling the original blocks stand for the first trip. Given v3 = phi(v1, v9), a read of
// v3 becomes v1. The header's own phis are skipped since FixHeaderPhis still needs their sources.
void SCUnroller::RetargetHeaderPhiUses(SCBlock* block) {
  for (SCInst* inst = block->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    if (block == header && inst->opcode == SCOpcode::phi) continue;
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* s = inst->GetSrcOperand(i);
      if (!s || IsPrivate(s) || !s->definer) continue;
      const SCInst* d = s->definer;
      if (d->opcode != SCOpcode::phi || d->block != header) continue;
      inst->CopySrcFrom(i, d, 0, compiler);
    }
  }
}

// Moves the header phis to the loop exit, so readers behind the loop keep the same operand record.
// Both sources are made equal: v3 = phi(v1, v9), with v9 last copied to v9b, becomes phi(v9b,
// v9b).
void SCUnroller::FixHeaderPhis(bool mapped) {
  const WhileLoop* loop = static_cast<const WhileLoop*>(header->region);
  for (SCInst* phi : Phis(header)) {
    const SCOperand* s1 = phi->GetSrcOperand(1);
    // A phi that feeds itself holds its entry value through the loop, so source 0 wins here.
    if (s1 && s1->definer == phi) {
      phi->CopySrcFrom(1, phi, 0, compiler);
    } else {
      SCOperand* clone = mapped && s1 ? CurrentClone(s1) : nullptr;
      if (clone) phi->ReplaceSrcOperand(1, clone, compiler);
      phi->CopySrcFrom(0, phi, 1, compiler);
    }
    SCBlockUnlink(phi);
    SCBlockInsertAfterPhis(loop->exit, phi);
  }
}

CFRegion* SCUnroller::CloneRegion(const CFRegion* g) {
  Arena* arena = cfg->ShaderArena();
  // Blocks outside the copied range have no clone, so the new region's entry, exit or footer can
  // be null.
  SCBlock* entry = GetClone(g->entry);
  SCBlock* exit = GetClone(g->exit);
  if (g->IsFunction()) return nullptr;
  if (g->IsIfThenElse()) return ArenaMake<IfThenElse>(arena, entry, exit);
  if (g->IsSEME()) return ArenaMake<IfWithBreak>(arena, entry, GetClone(static_cast<const IfWithBreak*>(g)->footer));
  if (g->IsJumpTable()) {
    // The constructor reaches the arena through its entry block and needs a non-null one; the
    // actual entry clone is stored right after.
    auto* copy = ArenaMake<JumpTableRegion>(arena, entry ? entry : g->entry, exit);
    copy->entry = entry;
    const auto* table = static_cast<const JumpTableRegion*>(g);
    for (uint32_t i = 0; g->entry && i < g->entry->SuccCount(); ++i) copy->SetCase(i, table->GetCase(i));
    return copy;
  }
  if (g->IsWhileLoop()) {
    auto* copy = ArenaMake<WhileLoop>(arena, entry, exit, GetClone(static_cast<const WhileLoop*>(g)->footer));
    copy->depth = g->LoopDepth();
    return copy;
  }
  return ArenaMake<SESERegion>(arena, entry, exit);
}

// Copies first, then wires, because predecessors, dominators and sources may name a block later in
// the range whose clone must already exist. Unroll calls this repeatedly within one epoch, cloning
// the originals each time and passing the end of the preceding copy as a.
void SCUnroller::CloneBlocks(SCBlock* a, SCBlock* first, SCBlock* last, SCBlock* stop) {
  const std::vector<SCBlock*> range = Range(first, last);
  Arena* arena = cfg->ShaderArena();

  // Copy pass.
  SCBlock* previous = a;
  for (SCBlock* b : range) {
    SCBlock* c = cfg->NewBlockAfter(previous);
    c->flags = b->flags;
    previous = c;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      SCInst* copy = inst->CloneWithOperands(arena, compiler);
      if (!copy) continue;
      for (uint32_t d = 0; d < inst->DstCount(); ++d) {
        if (SCOperand* r = inst->GetDstOperand(d)) MapOperand(r, copy->GetDstOperand(d));
      }
      if (cfg->IsPinned(inst)) cfg->Pin(copy);
      SCBlockAppend(c, copy);
    }
    // The stamp is set after the operands are mapped, since MapOperand reads the old stamp to tell
    // a first copy from a repeated one.
    BlockRecord* record = RecordOf(b);
    record->epoch = epoch;
    record->clone = c;
  }

  // The region of the first copy.
  CFRegion* r = a->region;
  // What follows the exit of a SESE region lies outside it, so the copies take the parent region.
  if (r && r->IsSESE() && r->exit == a) r = r->parent;

  // Wiring pass.
  for (SCBlock* b : range) {
    if (b == stop) continue;
    SCBlock* c = GetClone(b);
    // The predecessors of first, a back edge among them, are not copied; the connection step below
    // links its clone.
    if (b == first) {
      c->region = r;
    } else {
      // Edges are added in the original predecessor order so that phi sources keep matching
      // predecessor indexes.
      for (uint32_t i = 0; i < b->PredCount(); ++i) {
        SCBlock* p = SCBlockPredecessor(b, static_cast<int32_t>(i));
        SCBlock* pc = p ? GetClone(p) : nullptr;
        if (pc) SCBlockAddEdge(pc, c);
      }
      SCBlockSetImmediateDominator(b->idom ? GetClone(b->idom) : nullptr, c);
      for (SCInst* inst = c->FirstInst(); inst; inst = SCBlock::Next(inst)) RemapSources(inst);
      if (CFRegion* g = b->region) {
        if (g->entry == b) {
          CFRegion* copy = CloneRegion(g);
          const SCBlock* parentEntryClone = g->parent ? GetClone(g->parent->entry) : nullptr;
          if (copy) copy->parent = parentEntryClone && parentEntryClone->region ? parentEntryClone->region : r;
          c->region = copy ? copy : r;
        } else {
          const SCBlock* entryClone = GetClone(g->entry);
          c->region = entryClone && entryClone->region ? entryClone->region : r;
        }
      }
    }
    if (FuncRegion* callee = b->callTarget) {
      const int32_t k = callee->CallSiteIndex(b);
      SCBlockSetCallTarget(c, callee, -1);
      // The callee's entry phis need a source for the new call site, taken from the original
      // site's index k. With two sources and k = 0, source 2 is added with the clone of source 0.
      if (k >= 0 && callee->entry) {
        for (SCInst* phi : Phis(callee->entry)) {
          const uint32_t n = phi->SrcCount();
          const SCOperand* s = phi->GetSrcOperand(static_cast<uint32_t>(k));
          // A value from outside the copied blocks is the same for the copy.
          SCOperand* clone = s ? CurrentClone(s) : nullptr;
          SCOperand* value = clone ? clone : const_cast<SCOperand*>(s);
          phi->SetSrcOperandPart(n, value, phi->GetSrcOffset(static_cast<uint32_t>(k)),
                                 phi->GetSrcSize(static_cast<uint32_t>(k)), compiler);
        }
      }
    }
  }

  // Connection.
  SCBlock* firstClone = GetClone(first);
  SCBlock* lastClone = GetClone(last);
  // When unrolling, a is a footer and t the header, so this moves the back edge to the newest
  // copy.
  SCBlock* t = SCBlockSuccessor(a, 0);
  if (t) {
    SCBlockRemoveEdge(a, t);
    SCBlockAddEdge(a, firstClone);
    SCBlockAddEdge(lastClone, t);
    // Only T lies behind the copies; a's other children stay a's.
    if (t->idom == a) Reparent(lastClone, t);
  } else {
    SCBlockAddEdge(a, firstClone);
  }
  Reparent(a, firstClone);

  // The first copy's instructions.
  for (SCInst* inst = firstClone->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    if (inst->opcode != SCOpcode::phi) {
      RemapSources(inst);
      continue;
    }
    // The copy is entered from a alone, so its phi takes the loop-carried source 1. For v3 =
    // phi(v1, v9) the first copy becomes phi(v9, v9) and the second phi(v9a, v9a), v9a being the
    // first copy's v9. The current clone would be a value this very copy has yet to compute.
    const SCOperand* s1 = inst->GetSrcOperand(1);
    if (s1 && s1->phaseData && DefinedInClonedBlock(s1)) {
      SCOperand* previousClone = static_cast<const OperandRecord*>(s1->phaseData)->previous;
      if (previousClone) inst->ReplaceSrcOperand(1, previousClone, compiler);
    }
    inst->CopySrcFrom(0, inst, 1, compiler);
  }
}

// Cuts the path from branch block b through e to the loop exit, so that the loop no longer leaves
// there. With peel set, the blocks from the header's first successor to b's predecessor are first
// copied behind the exit.
bool SCUnroller::RemoveExitPath(WhileLoop* loop, SCBlock* b, SCBlock* e, bool peel) {
  SCBlock* x = loop ? loop->exit : nullptr;
  SCBlock* h = loop ? loop->entry : nullptr;
  SCBlock* r = b ? SCBlockPredecessor(b, 0) : nullptr;
  SCBlock* y = x ? SCBlockSuccessor(x, 0) : nullptr;
  SCBlock* h1 = h ? SCBlockSuccessor(h, 0) : nullptr;
  if (!x || !h || !r || !y || !h1 || !e || !SCBlockHasEdge(e, x)) return false;
  // The path must lead back to the branch block through first predecessors.
  std::vector<SCBlock*> path;
  for (SCBlock* block = e; block != b; block = SCBlockPredecessor(block, 0)) {
    // The length bound ends a walk that is caught in a cycle.
    if (!block || block == x || path.size() > static_cast<std::size_t>(cfg->blockCounter)) return false;
    path.push_back(block);
  }
  if (peel) {
    // The copied range runs from H1 forward to R in the block list.
    bool found = false;
    for (SCBlock* block = h1; block && !found; block = SCBlockNextInList(block)) found = block == r;
    if (!found) return false;
  }
  header = h;

  if (peel) CloneBlocks(x, h1, r, nullptr);

  const int32_t k = SCBlockPredecessorIndex(x, e);
  // The exit is taken to have two predecessors: with e at index 0 the surviving edge is 1,
  // otherwise 0.
  const uint32_t other = k == 0 ? 1 : 0;
  for (SCInst* phi : Phis(x)) {
    const uint32_t ku = static_cast<uint32_t>(k);
    const SCOperand* s = phi->GetSrcOperand(ku);
    SCOperand* clone = s && !IsPrivate(s) ? CurrentClone(s) : nullptr;
    // After peeling, the value from e's side is recomputed behind the exit, so its clone fills
    // both sources; without a clone the surviving edge's value does. The phi then moves to y,
    // because a clone is defined after x.
    if (clone) {
      phi->ReplaceSrcOperand(ku, clone, compiler);
      phi->CopySrcFrom(other, phi, ku, compiler);
    } else {
      phi->CopySrcFrom(ku, phi, other, compiler);
    }
    SCBlockUnlink(phi);
    SCBlockInsertAfterPhis(y, phi);
  }

  SCBlockRemoveEdge(e, x);
  for (SCBlock* block : path) {
    // The path runs from e back towards b, so the predecessor read here has not been destroyed
    // yet.
    SCBlock* z = SCBlockPredecessor(block, 0);
    SCBlockRemoveEdge(z, block);
    SCBlockRemoveDominatorChild(z, block);
    // Whatever else still names the block would dangle once it is gone.
    while (block->SuccCount()) SCBlockRemoveEdge(block, SCBlockSuccessor(block, 0));
    while (block->PredCount()) SCBlockRemoveEdge(SCBlockPredecessor(block, 0), block);
    while (block->waveSuccs.size) {
      SCBlock* t = SCBlockWaveSuccessor(block, 0);
      ArenaVectorRemoveAt(&block->waveSuccs, 0);
      const int32_t at = SCBlockWavePredecessorIndex(t, block);
      if (at >= 0) ArenaVectorRemoveAt(&t->wavePreds, static_cast<uint32_t>(at));
    }
    while (block->wavePreds.size) {
      SCBlock* f = SCBlockWavePredecessor(block, 0);
      ArenaVectorRemoveAt(&block->wavePreds, 0);
      for (uint32_t i = 0; i < f->waveSuccs.size; ++i) {
        if (f->waveSuccs.data[i] == reinterpret_cast<Slot>(block)) {
          ArenaVectorRemoveAt(&f->waveSuccs, i);
          break;
        }
      }
    }
    block->Destroy();
  }

  const CFRegion* branchRegion = b->region;
  SCBlock* footer = nullptr;
  if (branchRegion && branchRegion->IsSEME()) footer = static_cast<const IfWithBreak*>(branchRegion)->footer;
  if (branchRegion && branchRegion->IsWhileLoop()) footer = static_cast<const WhileLoop*>(branchRegion)->footer;
  // With the early way out gone, the blocks from the footer up the dominator tree to r join r's
  // region.
  for (SCBlock* block = footer; block && block != r; block = block->idom) block->region = r->region;
  ++epoch;
  return true;
}

bool SCUnroller::Unroll(WhileLoop* loop, int32_t copies, bool full) {
  // Check everything the rewiring names before changing anything.
  if (!loop || copies < 0 || !loop->entry || !loop->exit || !loop->footer) return false;
  // Follows operands back from the compare: its source 0 gives the increment, whose sources give
  // the counter p and the step k.
  auto* trip = static_cast<LoopTripInfo*>(loop->passData);
  SCInst* c = trip ? trip->compare : nullptr;
  SCInst* inc = c && c->GetSrcOperand(0) ? c->GetSrcOperand(0)->definer : nullptr;
  SCInst* p = inc && inc->GetSrcOperand(0) ? inc->GetSrcOperand(0)->definer : nullptr;
  SCInst* k = inc && inc->GetSrcOperand(1) ? inc->GetSrcOperand(1)->definer : nullptr;
  if (!c || !inc || !p || !k) return false;
  SCBlock* h = loop->entry;
  SCBlock* x = loop->exit;
  SCBlock* ft = loop->footer;
  const bool headerExits = SCBlockHasEdge(h, x);
  if (!headerExits && !SCBlockPredecessor(x, 0)) return false;
  // The copies do not rewire edges that leave the loop early, so a loop with
  // a break keeps it (RemoveExitPath turns breaks into fall-throughs first).
  const SCBlock* normalExit = headerExits ? h : SCBlockPredecessor(x, 0);
  for (uint32_t i = 0; i < x->PredCount(); ++i) {
    const SCBlock* p = SCBlockPredecessor(x, static_cast<int32_t>(i));
    if (p != normalExit && InRegion(p, loop)) return false;
  }
  // No copies and the loop kept: the loop is already unrolled by one.
  // (Dissolving it would run a many-trip loop once.)
  if (copies == 0 && !full) return true;
  header = h;
  // A step defined before the loop already reaches the header's increment on
  // the first trip: it keeps its place. Only a step inside the loop moves to
  // the last footer copy (where the header reads it from the trip before).
  const bool stepInLoop = InRegion(k->block, loop);

  // The counting instructions leave the loop before cloning so that the copies carry none of them.
  // A partial unroll puts them back once; a full one drops them.
  SCBlockUnlink(c);
  SCBlockUnlink(inc);
  if (stepInLoop) SCBlockUnlink(k);
  if (full) {
    SCBlockUnlink(p);
    cfg->Unpin(c);
  }

  SCBlock* lastFooter = ft;
  for (int32_t n = 0; n < copies; ++n) {
    CloneBlocks(lastFooter, h, ft, x);
    lastFooter = GetClone(ft);
  }

  if (copies > 0 && !full) {
    // The back edge now comes from the last copy, so phi(v1, v9) becomes phi(v1, v9b); v1, defined
    // outside the loop, has no clone and stays.
    for (SCInst* phi : Phis(h)) RemapSources(phi);
    loop->footer = lastFooter;
    ++epoch;
    // A counter phi goes back among the phis, before any other work.
    if (inc->opcode == SCOpcode::phi) SCBlockInsertAfterPhis(h, inc);
    else SCBlockAppend(h, inc);
    // The compare reads the increment, so it must follow it.
    SCBlockAppend(h, c);
    // One pass of the loop now covers the original trip and its copies, so three copies give a
    // step of 4.
    k->SetSrcImmed(1, static_cast<uint32_t>(copies + 1), compiler);
    if (stepInLoop) SCBlockAppend(lastFooter, k);
    return true;
  }

  // This must precede FixHeaderPhis, which overwrites the source 0 that is read here.
  for (SCBlock* b : Range(h, ft)) RetargetHeaderPhiUses(b);
  if (copies > 0) {
    // The first copy stands right after the footer, and its phis may name a header phi directly as
    // the value carried from the first trip.
    if (SCBlock* after = SCBlockNextInList(ft)) RetargetHeaderPhiUses(after);
  }
  FixHeaderPhis(copies > 0);
  for (SCInst* phi : Phis(h)) SCBlockUnlink(phi);

  SCBlock* q = lastFooter;
  // Without the back edge the blocks run straight through once, and the exit must hang behind the
  // last footer.
  SCBlockRemoveEdge(q, h);
  if (headerExits) {
    SCBlockRemoveEdge(h, x);
    Reparent(q, x);
    SCBlockAddEdge(q, x);
  } else {
    // Here the exit is reached through e, so e moves behind the last footer and goes on leading to
    // x.
    SCBlock* e = SCBlockPredecessor(x, 0);
    SCBlockRemoveEdge(h, e);
    SCBlockAddEdge(q, e);
    Reparent(q, e);
    Reparent(e, x);
  }

  // Dissolve the loop region.
  for (SCBlock* b : Range(h, x)) {
    // Blocks directly in the loop move to its parent, and nested regions are re-hung there;
    // meeting the same nested region again changes nothing.
    if (b->region == loop) {
      b->region = loop->parent;
    } else if (b->region && b->region->parent == loop) {
      b->region->parent = loop->parent;
    }
  }
  ++epoch;
  return true;
}

}  // namespace orv::sc
