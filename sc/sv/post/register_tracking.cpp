/*
 * Forwards register copies and removes needless v_mov_b32 and s_mov_b32 instructions in one
 * forward walk over the blocks. Each tracked Vgpr or Sgpr dword has a slot recording the last move
 * into it, the value that move copied and whether it was read since. Readers are redirected to the
 * copied register, which can leave the move unread, and the next write of the slot then removes
 * it. Removal only sets a flag during the walk. Run ends by restoring flagged moves that a
 * remaining instruction still names and destroying the others, so the visitors depend on Run for
 * cleanup.
 */
#include "sc/sv/post/register_tracking.h"

#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// A destination wider than a dword is written whole like any other
// instruction's.
bool IsMove(const SCInst* i) {
  const SCOperand* d = i->GetDstOperand(0);
  return (i->opcode == SCOpcode::v_mov_b32 || i->opcode == SCOpcode::s_mov_b32) && !(i->flags & kSCInstNoCode) &&
         (!d || d->size <= 4);
}

bool IsRemoved(const SCInst* i) { return i && (i->flags & kSCInstRemoved); }

bool IsTrackedKind(SCOperandKind k) { return k == SCOperandKind::Vgpr || k == SCOperandKind::Sgpr; }

// Kinds 1..6 and the live mask: real registers.
bool IsRegisterKind(SCOperandKind k) {
  return (k >= SCOperandKind::Vgpr && k <= SCOperandKind::Scc) || k == SCOperandKind::LiveMask;
}

// A size of zero on the source means that the operand's own size applies. A missing operand
// without a size gives 0.
uint16_t SrcSize(const SCInst* inst, uint32_t i) {
  const SCOperand* r = inst->GetSrcOperand(i);
  return inst->GetSrcSize(i) ? inst->GetSrcSize(i) : (r ? r->size : 0);
}

// Rounds up, so 6 bytes take 2 dwords. Size 0 counts as one dword, so an unsized operand still
// marks or kills its first register.
uint32_t Dwords(uint32_t bytes) { return bytes ? (bytes + 3) / 4 : 1; }

// Chains of stand-in moves are followed at most this far.
constexpr int32_t kStandInSteps = 64;

}  // namespace

// Forgets the contents but keeps registerNumber and kind, which are set once in the constructor.
// The last move is dropped without being removed, so it stays in the program. With valueId back at
// 0, copies taken from this register no longer match it.
void RegTrackElement::Clear() {
  value = nullptr;
  valueOffset = valueSize = 0;
  mergeUser = nullptr;
  valueId = copiedId = 0;
  lastMove = nullptr;
  read = false;
}

// Vgpr slots come first and Sgpr slots follow, so slot kTrackVgprSlots + 5 is Sgpr 5. SlotOf must
// use the same layout.
SCRegisterTracking::SCRegisterTracking(Compiler* compiler, SCCFG* cfg) : compiler(compiler), cfg(cfg) {
  for (int32_t s = 0; s < kTrackSlotCount; ++s) {
    elements[s].registerNumber = static_cast<uint16_t>(s < kTrackVgprSlots ? s : s - kTrackVgprSlots);
    elements[s].kind = s < kTrackVgprSlots ? 1 : 2;
  }
}

// Gives -1 for other kinds and for numbers outside the tracked range. Callers must test for it
// before indexing elements.
int32_t SCRegisterTracking::SlotOf(SCOperandKind kind, int64_t reg) {
  if (kind == SCOperandKind::Vgpr) return reg >= 0 && reg < kTrackVgprSlots ? static_cast<int32_t>(reg) : -1;
  if (kind == SCOperandKind::Sgpr) {
    return reg >= 0 && reg < kTrackSgprSlots ? kTrackVgprSlots + static_cast<int32_t>(reg) : -1;
  }
  return -1;
}

int32_t SCRegisterTracking::SlotOf(const SCOperand* operand) {
  return operand ? SlotOf(operand->kind, operand->number) : -1;
}

int32_t SCRegisterTracking::SourceSlot(const SCInst* inst, uint32_t i) const {
  const SCOperand* r = inst->GetSrcOperand(i);
  if (!r || !IsTrackedKind(r->kind)) return -1;
  // The byte offset selects the dword inside a wide operand: register 4 with offset 8 is register
  // 6.
  return SlotOf(r->kind, static_cast<int64_t>(r->number) + inst->GetSrcOffset(i) / 4);
}

void SCRegisterTracking::ClearAll() {
  for (RegTrackElement& e : elements) e.Clear();
}

void SCRegisterTracking::MarkRead(int32_t slot) {
  if (slot >= 0) elements[slot].read = true;
}

// The instruction stays linked in its block until the end of Run, because operands still point to
// it as their definer and followed uses it as a key.
void SCRegisterTracking::Remove(SCInst* inst) {
  inst->flags |= kSCInstRemoved;
  removed.push_back(inst);
}

// True when the source, at most one dword, reads a slot whose copied value can still be had from
// where it came. An immediate cannot change. A register qualifies only while its valueId equals
// the id noted at the copy, since a later write gives it another id or 0.
bool SCRegisterTracking::SameValue(const SCInst* inst, uint32_t i) const {
  const SCOperand* r = inst->GetSrcOperand(i);
  if (!r || !IsTrackedKind(r->kind)) return false;
  const uint16_t size = SrcSize(inst, i);
  if (size < 1 || size > 4) return false;
  const int32_t s = SourceSlot(inst, i);
  if (s < 0 || !elements[s].value) return false;
  const RegTrackElement& e = elements[s];
  if (e.value->kind == SCOperandKind::Immediate) return true;
  const int32_t vs = SlotOf(e.value->kind, static_cast<int64_t>(e.value->number) + e.valueOffset / 4);
  return vs >= 0 && elements[vs].valueId == e.copiedId;
}

// Called when a slot is about to be overwritten. A last move nobody read is dead and gets flagged.
// The caller must mark its own reads first, or a move it still needs would go.
uint32_t SCRegisterTracking::Kill(int32_t slot) {
  RegTrackElement& e = elements[slot];
  uint32_t result = 0;
  if (e.lastMove && !e.read && !IsRemoved(e.lastMove)) {
    SCInst* move = e.lastMove;
    Remove(move);
    result = 1;
    // Merges do not count as reads, so a dead move may still be named by one. An undefined value
    // for the same register takes its place, inserted before the merge so that the source keeps a
    // definition.
    if (SCInst* merge = e.mergeUser) {
      const SCOperand* gone = move->GetDstOperand(0);
      const SCOperand* mergeDst = merge->GetDstOperand(0);
      for (uint32_t i = 0; i < merge->SrcCount(); ++i) {
        if (merge->GetSrcOperand(i) != gone) continue;
        SCInst* undef = SCOpcodeTableOf(compiler)->NewInst(compiler, SCOpcode::undefined);
        if (!undef) continue;
        const uint16_t size = SrcSize(merge, i);
        undef->SetDstReg(compiler, 0, mergeDst ? mergeDst->kind : gone->kind, e.registerNumber, size);
        SCBlockInsertBefore(merge->block, merge, undef);
        merge->SetSrcOperandPart(i, undef->GetDstOperand(0), 0, size, compiler);
      }
    }
  }
  e.Clear();
  return result;
}

// Redirects a source whose defining move was flagged to a move that still stands for the register:
// the slot's last move, or else the one found through followed. Sources with a remaining definer
// are left alone.
void SCRegisterTracking::RewriteMergeSource(SCInst* inst, uint32_t i) {
  const SCOperand* r = inst->GetSrcOperand(i);
  if (!r || !IsRegisterKind(r->kind) || !IsRemoved(r->definer) || !IsTrackedKind(r->kind)) return;
  const int32_t s = SourceSlot(inst, i);
  SCInst* standIn = s >= 0 ? elements[s].lastMove : nullptr;
  if (!standIn) {
    auto it = followed.find(r->definer);
    standIn = it == followed.end() ? nullptr : it->second;
  }
  // A stand-in removed itself hands on to the move it followed.
  for (int32_t step = 0; standIn && IsRemoved(standIn) && step < kStandInSteps; ++step) {
    auto it = followed.find(standIn);
    standIn = it == followed.end() ? nullptr : it->second;
  }
  if (!standIn || IsRemoved(standIn) || !standIn->GetDstOperand(0)) return;
  // The size is rounded up to whole dwords, so a 2-byte source becomes 4 bytes.
  const uint16_t size = static_cast<uint16_t>(Dwords(SrcSize(inst, i)) * 4);
  inst->SetSrcOperandPart(i, standIn->GetDstOperand(0), 0, size, compiler);
}

// Handles the source before the destination. The source is forwarded or marked read first, and
// only then is the destination's old content killed and the new copy recorded. Returns how many
// moves were flagged.
uint32_t SCRegisterTracking::VisitMove(SCInst* m) {
  const SCOperand* dst = m->GetDstOperand(0);
  const int32_t d = dst && IsTrackedKind(dst->kind) ? SlotOf(dst) : -1;
  SCOperand* src = m->GetSrcOperand(0);
  const bool registerSource = src && IsTrackedKind(src->kind);
  int32_t s = registerSource ? SourceSlot(m, 0) : -1;
  if (d < 0) {
    // The destination has no slot, so nothing can be recorded, but the source must still count as
    // read.
    MarkRead(s);
    return 0;
  }
  RegTrackElement& de = elements[d];
  // If this move turns out redundant, the earlier move into the same register holds the value, and
  // RewriteMergeSource finds it through this entry.
  if (de.lastMove) followed[m] = de.lastMove;
  SCOperand* newValue = nullptr;
  uint16_t newOffset = m->GetSrcOffset(0);
  uint16_t newSize = SrcSize(m, 0);
  int32_t newCopied = 0;
  if (!registerSource) {
    if (src && src->kind == SCOperandKind::Immediate) {
      // The register already holds this immediate. The slot is left as it is, with the earlier
      // move still its last one.
      if (de.value && de.value->kind == SCOperandKind::Immediate && de.value->Value64() == src->Value64()) {
        Remove(m);
        return 1;
      }
      newValue = src;
    }
  } else if (s >= 0) {
    // Copying a register onto itself changes nothing, so the earlier move stays the slot's last
    // move.
    if (s == d && de.lastMove) {
      de.value = src;
      Remove(m);
      return 1;
    }
    if (SameValue(m, 0)) {
      const RegTrackElement& se = elements[s];
      newCopied = se.copiedId;
      m->SetSrcOperandPart(0, se.value, se.valueOffset, se.valueSize, compiler);
      if (se.value->kind != SCOperandKind::Immediate) {
        // The move now reads the original register, so that one is marked. The register in between
        // is not, which lets its own move die.
        MarkRead(SlotOf(se.value->kind, static_cast<int64_t>(se.value->number) + se.valueOffset / 4));
      }
    } else {
      if (IsRemoved(src->definer)) RewriteMergeSource(m, 0);
      MarkRead(s);
      // The increment keeps the two ids apart. With counter at 7 and a source without an id, the
      // source gets 7 and the destination gets 8 below, with copiedId 7.
      if (!elements[s].valueId) elements[s].valueId = counter++;
      newCopied = elements[s].valueId;
    }
    newValue = m->GetSrcOperand(0);
    newOffset = m->GetSrcOffset(0);
    newSize = SrcSize(m, 0);
  }
  // A register source outside the files has no slot: the copy is not tracked.
  const uint32_t r = Kill(d);
  de.value = newValue;
  de.valueOffset = newOffset;
  de.valueSize = newSize;
  de.lastMove = m;
  de.read = s == d;
  de.valueId = counter;
  de.copiedId = newValue ? newCopied : 0;
  de.mergeUser = nullptr;
  return r;
}

// Sources are not marked read here. Later reads of the merged registers mark the slots by register
// number, so a piece that nobody reads can still be removed.
void SCRegisterTracking::VisitMerge(SCInst* merge) {
  for (uint32_t i = 0; i < merge->SrcCount(); ++i) {
    RewriteMergeSource(merge, i);
    const SCOperand* r = merge->GetSrcOperand(i);
    if (!r || !IsRegisterKind(r->kind) || !IsTrackedKind(r->kind)) continue;
    const SCInst* def = r->definer;
    // Kill can swap in an undefined value only for a piece that is the whole single result of its
    // definer. For other pieces no merge is noted, and the last step of Run restores a removed
    // move that is still named.
    if (!def || def->DstCount() != 1 || def->opcode == SCOpcode::merge) continue;
    if (merge->GetSrcOffset(i) != 0 || SrcSize(merge, i) != r->size) continue;
    const int32_t s = SlotOf(r);
    if (s >= 0) elements[s].mergeUser = merge;
  }
}

uint32_t SCRegisterTracking::VisitOther(SCInst* n) {
  uint32_t result = 0;
  if (n->IsAtomic() && n->DstCount() > 1 && !n->IsDataShare()) {
    for (uint32_t i = 0; i < n->SrcCount(); ++i) {
      const SCOperand* r = n->GetSrcOperand(i);
      if (!r || !IsTrackedKind(r->kind)) continue;
      for (uint32_t w = 0; w < Dwords(SrcSize(n, i)); ++w)
        MarkRead(SlotOf(r->kind, static_cast<int64_t>(r->number) + n->GetSrcOffset(i) / 4 + w));
    }
    for (uint32_t i = 0; i < n->DstCount(); ++i) {
      const SCOperand* r = n->GetDstOperand(i);
      if (!r || !IsTrackedKind(r->kind)) continue;
      for (uint32_t w = 0; w < Dwords(r->size); ++w) {
        const int32_t slot = SlotOf(r->kind, static_cast<int64_t>(r->number) + w);
        // Clear instead of Kill: an unread move into a destination of such an atomic stays in the
        // program, and the Kill calls below then find nothing to remove.
        if (slot >= 0) elements[slot].Clear();
      }
    }
  }
  for (uint32_t i = 0; i < n->SrcCount(); ++i) {
    const SCOperand* r = n->GetSrcOperand(i);
    if (!r || !IsRegisterKind(r->kind)) continue;
    const int32_t s = SourceSlot(n, i);
    // Only a register of the same kind is put in. Immediates and copies from the other register
    // file are still read through the move.
    if (s >= 0 && SameValue(n, i) && elements[s].value->kind == r->kind) {
      const RegTrackElement& se = elements[s];
      n->SetSrcOperandPart(i, se.value, se.valueOffset, se.valueSize, compiler);
      MarkRead(SlotOf(se.value->kind, static_cast<int64_t>(se.value->number) + se.valueOffset / 4));
      continue;
    }
    RewriteMergeSource(n, i);
    const SCOperand* now = n->GetSrcOperand(i);
    if (!now || !IsTrackedKind(now->kind)) continue;
    for (uint32_t w = 0; w < Dwords(SrcSize(n, i)); ++w)
      MarkRead(SlotOf(now->kind, static_cast<int64_t>(now->number) + n->GetSrcOffset(i) / 4 + w));
  }
  // Destinations come after the sources, so an instruction that reads and writes the same register
  // keeps the move that feeds it.
  for (uint32_t i = 0; i < n->DstCount(); ++i) {
    const SCOperand* r = n->GetDstOperand(i);
    if (!r) continue;
    // Vector moves write only the lanes active at the time, so copies recorded under the old mask
    // may not hold under the new one. Unread moves are kept.
    if (r->kind == SCOperandKind::Exec) {
      ClearAll();
      break;
    }
    if (!IsTrackedKind(r->kind)) continue;
    for (uint32_t w = 0; w < Dwords(r->size); ++w) {
      const int32_t slot = SlotOf(r->kind, static_cast<int64_t>(r->number) + w);
      if (slot < 0) continue;
      result += Kill(slot);
    }
  }
  return result;
}

// Returns the number of moves destroyed.
uint32_t SCRegisterTracking::Run() {
  uint32_t result = 0;
  ClearAll();
  const SCBlock* prev = nullptr;
  for (DListNode* node = cfg->blocks.head.next; node != cfg->blocks.End(); node = node->next) {
    auto* b = static_cast<SCBlock*>(node);
    // Slots carry over only along a sole edge between neighbouring blocks, with no wave edges and
    // no function entry. At other boundaries they are cleared without removing moves, since
    // another block may read them.
    const bool fallsIn = prev && prev->SuccCount() == 1 && SCBlockSuccessor(prev, 0) == b && !prev->waveSuccs.size &&
                         b->PredCount() == 1 && SCBlockPredecessor(b, 0) == prev && !b->wavePreds.size &&
                         !SCBlockIsFunctionEntry(b);
    if (!fallsIn) ClearAll();
    prev = b;
    for (SCInst* n = b->FirstInst(); n; n = SCBlock::Next(n)) {
      if (IsRemoved(n)) continue;
      ++counter;
      if (IsMove(n)) {
        result += VisitMove(n);
      } else if (n->opcode == SCOpcode::merge) {
        VisitMerge(n);
      } else if (n->opcode == SCOpcode::call || n->opcode == SCOpcode::callrtn) {
        // The callee may read or write registers, so nothing known before the call is used after
        // it.
        ClearAll();
      } else {
        result += VisitOther(n);
      }
    }
  }
  // A removed move still named by a reader stays, and so, in turn, do the
  // removed moves it reads.
  std::vector<const SCOperand*> work;
  for (DListNode* node = cfg->blocks.head.next; node != cfg->blocks.End(); node = node->next) {
    for (SCInst* n = static_cast<SCBlock*>(node)->FirstInst(); n; n = SCBlock::Next(n)) {
      if (IsRemoved(n)) continue;
      for (uint32_t i = 0; i < n->SrcCount(); ++i) {
        const SCOperand* r = n->GetSrcOperand(i);
        if (r && IsRemoved(r->definer)) work.push_back(r);
      }
    }
  }
  while (!work.empty()) {
    const SCOperand* r = work.back();
    work.pop_back();
    SCInst* m = r->definer;
    // An operand can be queued more than once. Skipping restored moves keeps result from being
    // lowered twice for the same one.
    if (!IsRemoved(m)) continue;
    m->flags &= ~kSCInstRemoved;
    --result;
    for (uint32_t i = 0; i < m->SrcCount(); ++i) {
      const SCOperand* src = m->GetSrcOperand(i);
      if (src && IsRemoved(src->definer)) work.push_back(src);
    }
  }
  for (SCInst* m : removed) {
    if (IsRemoved(m)) m->Destroy();
  }
  removed.clear();
  followed.clear();
  return result;
}

}  // namespace orv::sc
