// The allocator's preparation (inputs, hints, phi copies) and, once
// registers are known, merges and phi copies as sequential moves.
#include <algorithm>
#include <map>

#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// Class 0 is the scalar file and every other value counts as the vector file. The -1 that
// ClassOfKind gives for a foreign kind would therefore come out as a vector, so callers rule it
// out first.
SCOperandKind VirtualKindOf(int32_t c) { return c == 0 ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector; }
SCOperandKind PhysicalKindOf(int32_t c) { return c == 0 ? SCOperandKind::Sgpr : SCOperandKind::Vgpr; }

bool IsScalarRegister(const SCOperand* r) { return SCOperand::IsKind2Or8Or9(r); }

// A non-inline immediate that fits a signed 16-bit field.
bool IsShortLiteral(const SCOperand* r) {
  if (!r || r->kind != SCOperandKind::Immediate) return false;
  const auto v = static_cast<int32_t>(r->valueLow);
  // 255 is the encoder's answer for a value with no inline form. The signed view matters for the
  // range: 1000 qualifies, 40000 does not, and 0xffff8000 does because it reads as -32768.
  return EncodeInlineConstant(r->valueLow) == 255 && v >= -32768 && v <= 32767;
}

// One row of the preference table. The field is one-based, so a destination word whose field is
// still zero carries no preference.
struct PreferenceRule {
  SCOpcode opcode;
  uint32_t preferredField;  // 1 + the source the destination should share
  bool (*applies)(const SCInst*);
};

bool ThirdSourceIsVector(const SCInst* inst) { return SCOperand::IsKind1Or7(inst->GetSrcOperand(2)); }
// GCN's s_addk_i32 and s_mulk_i32 read and write one register and take a signed 16-bit literal.
// This tests for operands of that shape.
bool ScalarPlusShortLiteral(const SCInst* inst) {
  return IsScalarRegister(inst->GetSrcOperand(0)) && IsShortLiteral(inst->GetSrcOperand(1));
}
// GCN's s_cmovk_i32 replaces a register with a signed 16-bit literal or leaves it alone. The
// matching select has the literal in source 2 and the value to keep in source 3.
bool SelectOfShortLiteral(const SCInst* inst) {
  return IsScalarRegister(inst->GetSrcOperand(3)) && IsShortLiteral(inst->GetSrcOperand(2));
}

// The number in a row is the source index plus one: 3 means source 2 of a mad, 1 means source 0 of
// an add, and 4 means source 3 of a select. A new row needs a number that agrees with what its
// predicate tests.
constexpr PreferenceRule kPreferenceRules[] = {
    {SCOpcode::v_mad_f32, 3, &ThirdSourceIsVector},
    {SCOpcode::v_mad_legacy_f32, 3, &ThirdSourceIsVector},
    {SCOpcode::s_add_i32, 1, &ScalarPlusShortLiteral},
    {SCOpcode::s_mul_i32, 1, &ScalarPlusShortLiteral},
    {SCOpcode::s_cmpsel_i32, 4, &SelectOfShortLiteral},
    {SCOpcode::s_cmpsel_u32, 4, &SelectOfShortLiteral},
};

constexpr SCOpcode kMoves[] = {SCOpcode::s_mov_b32, SCOpcode::s_mov_b64, SCOpcode::v_mov_b32, SCOpcode::v_mov_b64};

// The two SCC branches are matched by opcode, so they count as readers even when no Scc operand is
// listed on them.
bool ReadsScc(const SCInst* inst) {
  if (inst->opcode == SCOpcode::s_cbranch_scc0 || inst->opcode == SCOpcode::s_cbranch_scc1) return true;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (s && s->kind == SCOperandKind::Scc) return true;
  }
  return false;
}

bool WritesScc(const SCInst* inst) {
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (d && d->kind == SCOperandKind::Scc) return true;
  }
  return false;
}

}  // namespace

SCInst* SCRegisterAllocator::ClosingControlFlow(SCBlock* b) const { return SCBlockLastControlFlowInst(b); }

// One dword takes a plain move and anything wider a merge, so a 12-byte value gets a merge with a
// 12-byte destination. The destination is a fresh virtual register of the same class. The copy
// comes back without a source, a place in a block or a record; the caller supplies these, the
// record last, because its arrays are sized from the operand counts.
SCInst* SCRegisterAllocator::NewCopy(SCOperandKind kind, uint32_t dwords) {
  const bool vector = ClassOfKind(kind) == 1;
  const SCOpcode op = dwords == 1 ? (vector ? SCOpcode::v_mov_b32 : SCOpcode::s_mov_b32) : SCOpcode::merge;
  SCInst* copy = SCOpcodeTableOf(compiler_)->NewInst(compiler_, op);
  copy->flags |= kSCInstCopy;
  const SCOperandKind virtualKind = VirtualKindOf(ClassOfKind(kind));
  copy->SetDstReg(compiler_, 0, virtualKind, NextVirtualRegister(compiler_, virtualKind),
                  static_cast<uint16_t>(dwords * 4));
  return copy;
}

// Runs after Setup, whose records and reserved registers it reads, and before Number, which hands
// out numbers to the values made virtual here. One walk over the blocks frees computed values from
// fixed registers, puts copies after inputs, lowers phis and notes preferences and ties.
void SCRegisterAllocator::Prepare() {
  // With spilling the scratch inputs are known (and kept for spill code).
  const bool spilling = compiler_->IsOption(Option::RegisterSpilling);
  SCInst* const inputs[2] = {spilling ? cfg_->firstSpecialInput : nullptr, spilling ? cfg_->secondSpecialInput : nullptr};
  if (inputs[0] && inputs[0]->SrcCount() > 0) scratchSource_ = inputs[0]->GetSrcOperand(0);
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* inst = b->FirstInst(); inst;) {
      // Taken before anything is inserted, so a copy placed right behind inst is not visited by
      // this walk.
      SCInst* following = SCBlock::Next(inst);
      SCRegisterAllocatorPhaseData* rec = Rec(inst);
      if (spilling && !(readsScratchInputs_ && readsScratchSource_)) NoteScratchInputReads(inst);
      // The scratch inputs keep their registers up to the merge.
      if (inputs[0] == inst || inputs[1] == inst) {
        inst = following;
        continue;
      }
      // break and continue update their mask in place: its definer keeps
      // its register (never spilled).
      if ((inst->opcode == SCOpcode::break_ || inst->opcode == SCOpcode::continue_) && inst->SrcCount() > 1) {
        const SCOperand* mask = inst->GetSrcOperand(1);
        if (mask && mask->definer && Rec(mask->definer)) Rec(mask->definer)->flags |= kSCRAReservedWrite;
      }
      // The mask step above has to come before this test, because a break or continue that defines
      // no allocatable value leaves the loop body here.
      if (!Allocated(inst) || inst->DstCount() == 0) {
        inst = following;
        continue;
      }
      if (inst->opcode == SCOpcode::phi) {
        // A return-address phi takes its value from the calls themselves.
        if (!(rec->flags & kSCRAReturnSource)) LowerPhi(inst);
        inst = following;
        continue;
      }
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        SCOperand* d = inst->GetDstOperand(i);
        if (!PhysicalInFile(d)) continue;
        const int32_t c = ClassOfKind(d->kind);
        // The source count separates a computed value from an input: an instruction without
        // sources delivers its value in a register fixed from outside.
        if (inst->SrcCount() > 0) {
          bool reserved = false;
          // One reserved dword pins the whole value. A value in s4 to s7 with only s6 reserved
          // keeps all four registers, since the instruction writes them as one run.
          for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) reserved |= reservedRegs_[c].Test(d->number + k);
          if (reserved) {
            rec->flags |= kSCRAReservedWrite;
            continue;
          }
          // A computed value needs no fixed register: its readers follow.
          d->kind = VirtualKindOf(c);
          d->number = NextVirtualRegister(compiler_, d->kind);
          // Number passes over values that carry this mark, so it has to go for the value to
          // receive a new number.
          rec->dstWord[i] &= ~kSCRANumbered;
          continue;
        }
        // An input keeps writing its register; a copy right after it takes
        // the value over for the readers.
        const int32_t reg = d->number;
        const uint16_t size = d->size;
        SCInst* copy = NewCopy(d->kind, Dwords(size));
        // Readers point at the operand d itself, so d moves to the copy and no reader needs
        // rewriting. The copy's own operand goes to the input and takes d's old kind, number and
        // size, which must be read before d turns virtual. For an input in s2, the input then
        // writes s2 through moved, and the copy reads s2 and writes d.
        SCOperand* moved = copy->GetDstOperand(0);
        copy->SetDstOperand(0, d);
        inst->SetDstOperand(i, moved);
        moved->kind = d->kind;
        moved->number = reg;
        moved->size = size;
        d->kind = VirtualKindOf(c);
        d->number = NextVirtualRegister(compiler_, d->kind);
        copy->SetSrcOperandPart(0, moved, 0, size, compiler_);
        SCBlockInsertAfter(b, inst, copy);
        NewRecord(copy);
        rec->dstWord[i] |= kSCRANumbered;
        if (copy->opcode == SCOpcode::merge) Rec(b)->merges.push_back(copy);
      }
      for (const PreferenceRule& rule : kPreferenceRules) {
        // The count is tested before the predicate runs, so the preferred source is known to exist
        // when the predicate looks at it.
        if (rule.opcode == inst->opcode && inst->SrcCount() >= rule.preferredField && rule.applies(inst)) {
          // The field is cleared before the new number goes in; a plain or would mix the bits of
          // two source numbers.
          rec->dstWord[0] = (rec->dstWord[0] & ~(kSCRAFieldMask << kSCRAPreferredShift)) |
                            rule.preferredField << kSCRAPreferredShift;
        }
      }
      if (inst->IsAtomic() && !inst->IsDataShare() && inst->DstCount() > 1) TieReturnToData(b, inst);
      if (inst->opcode == SCOpcode::merge) Rec(b)->merges.push_back(inst);
      inst = following;
    }
  }
  PrepareCallReturns();
  if (spilling) MakeScratchInputMerge();
}

// A memory atomic that returns its old value writes it over its data
// register: the data is copied in front and the value takes the copy's
// register, which nothing else reads. A compare-and-swap's data is a pair;
// the value lands on its first dword.
void SCRegisterAllocator::TieReturnToData(SCBlock* b, SCInst* atomic) {
  const SCOperand* value = atomic->GetDstOperand(0);
  const SCOperand* data = atomic->SrcCount() > 1 ? atomic->GetSrcOperand(1) : nullptr;
  // Either operand missing or outside the vector class leaves the atomic as it was, without a tie.
  if (!value || !data || ClassOfKind(value->kind) != 1 || ClassOfKind(data->kind) != 1) return;
  // A source size of zero stands for the whole operand, so the operand's own size is used then.
  const uint32_t dwords = Dwords(atomic->GetSrcSize(1) ? atomic->GetSrcSize(1) : data->size);
  // Data narrower than the returned value has no room for it. A pair of data dwords with a
  // one-dword value passes, as 2 is not below 1.
  if (dwords < Dwords(value->size)) return;
  SCInst* copy = NewCopy(data->kind, dwords);
  copy->CopySrcFrom(0, atomic, 1, compiler_);
  SCBlockInsertBefore(b, atomic, copy);
  NewRecord(copy);
  atomic->SetSrcOperand(1, copy->GetDstOperand(0), compiler_);
  uint32_t& word = Rec(atomic)->dstWord[0];
  // The tie is one-based like the preference field: 2 names source 1, the data. It goes into the
  // record of the atomic's first destination.
  word = (word & ~(kSCRAFieldMask << kSCRATiedShift)) | 2u << kSCRATiedShift;
}

// Each source of the phi becomes a copy at the end of its predecessor; the
// phi reads the copy. The copies move into the phi's register once it is
// known.
void SCRegisterAllocator::LowerPhi(SCInst* phi) {
  SCOperand* d = phi->GetDstOperand(0);
  const int32_t c = d ? ClassOfKind(d->kind) : -1;
  // LiveMask counts as scalar in ClassOfKind, so it has to be excluded by kind.
  if (c < 0 || d->kind == SCOperandKind::LiveMask) return;
  // A phi in a fixed register becomes virtual like other computed values, and loses its numbered
  // mark so that Number gives it a new number.
  if (d->kind == PhysicalKindOf(c)) {
    d->kind = VirtualKindOf(c);
    d->number = NextVirtualRegister(compiler_, d->kind);
    Rec(phi)->dstWord[0] &= ~kSCRANumbered;
  }
  SCBlock* b = phi->block;
  const uint32_t dwords = Dwords(d->size);
  // A subroutine's entry is reached from its call sites.
  const FuncRegion* fn = SCBlockIsFunctionEntry(b) ? SCBlockEnclosingFunction(b) : nullptr;
  // The main function's entry has no call sites to copy from and uses its ordinary predecessors.
  const bool viaCalls = fn && !fn->isMain;
  const uint32_t preds = viaCalls ? fn->callSites.size : b->PredCount();
  // Source i belongs to predecessor i, or to call site i for a subroutine. A source without a
  // counterpart gets no copy.
  for (uint32_t i = 0; i < phi->SrcCount() && i < preds; ++i) {
    if (!phi->GetSrcOperand(i)) continue;
    SCBlock* pred = viaCalls ? reinterpret_cast<SCBlock*>(fn->callSites.data[i]) : SCBlockPredecessor(b, static_cast<int32_t>(i));
    if (!pred) continue;
    SCInst* copy = NewCopy(d->kind, dwords);
    copy->CopySrcFrom(0, phi, i, compiler_);
    // The copy goes in front of the closing branch, since a move behind it would not run on the
    // way to the phi.
    SCBlockInsertBeforeControlFlow(pred, copy);
    SCRegisterAllocatorPhaseData* rec = NewRecord(copy);
    // The flag keeps the copy's own destination out of numbering and colouring. Its source still
    // counts as a read, so the incoming value stays live to the end of the predecessor, while
    // SourceRegister answers -1 for the phi's read of the copy.
    rec->flags |= kSCRANotAllocated;
    // Through this link ExpandMergesAndCopies and AddWaveLivePhis get from the copy back to its
    // phi.
    rec->linked = phi;
    Rec(pred)->phiCopies.push_back(copy);
    // Follows CopySrcFrom, because it overwrites the phi source that the copy was taken from.
    phi->SetSrcOperandPart(i, copy->GetDstOperand(0), 0, static_cast<uint16_t>(dwords * 4), compiler_);
  }
}

// Works on final register numbers: a merge or phi whose destination is not a physical register
// gets no moves. Merges are expanded in place, and the phi copies of a block are gathered and
// emitted together at its end.
void SCRegisterAllocator::ExpandMergesAndCopies() {
  // A register no value uses, below the reserve, is looked up per class for breaking copy cycles.
  // The answer is -1 when the budget is full, and SequentializeCopies then exchanges registers in
  // place.
  for (int32_t c = 0; c < kSCRegClassCount; ++c) spare_[c] = used_[c].FindFreeRun(1, 0, budget_[c] - reserved_[c]);
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    SCRegisterAllocatorPhaseBlockData* br = Rec(b);
    for (SCInst* merge : br->merges) {
      if ((merge->flags & kSCInstRemoved) || !Allocated(merge) || !merge->block) continue;
      if ((Rec(merge)->flags & (kSCRACallSaveRestore | kSCRACallReturnMerge)) || merge == scratchMerge_) {
        ExpandCallMerge(b, merge);
        continue;
      }
      SCOperand* d = merge->GetDstOperand(0);
      const int32_t c = d ? ClassOfKind(d->kind) : -1;
      if (c < 0 || d->kind != PhysicalKindOf(c)) continue;
      std::vector<Move> moves;
      // Counts destination dwords across all sources. Sources of two and one dwords fill d, d + 1
      // and d + 2.
      int32_t at = 0;
      for (uint32_t j = 0; j < merge->SrcCount(); ++j) {
        SCOperand* s = merge->GetSrcOperand(j);
        const uint32_t dwords = SourceDwords(merge, j);
        for (uint32_t k = 0; k < dwords; ++k, ++at) {
          // A dead dword has no reader, so no move is made for it. The mask holds 64 bits, which
          // bounds the shift.
          if (at >= 64 || (Rec(merge)->dstDead[0] >> at & 1)) continue;
          Move m{c, d->number + at, s, static_cast<uint16_t>(merge->GetSrcOffset(j) + 4 * k)};
          if (m.SameRegister(d->kind)) continue;
          moves.push_back(m);
        }
      }
      if (moves.empty()) continue;
      std::vector<std::pair<int32_t, SCOperand*>> written;
      SequentializeCopies(b, merge, moves, &written);
      // The merge now reads, dword by dword, what the moves left in place.
      std::vector<std::pair<SCOperand*, uint16_t>> parts;
      for (uint32_t j = 0; j < merge->SrcCount(); ++j) {
        for (uint32_t k = 0; k < SourceDwords(merge, j); ++k) {
          parts.emplace_back(merge->GetSrcOperand(j), static_cast<uint16_t>(merge->GetSrcOffset(j) + 4 * k));
        }
      }
      for (size_t k = 0; k < parts.size(); ++k) {
        // Dword k of the merge lives in register d->number + k, so a move that wrote this register
        // replaces the original source for that dword.
        for (const auto& [reg, record] : written) {
          if (reg == d->number + static_cast<int32_t>(k)) parts[k] = {record, 0};
        }
      }
      while (merge->SrcCount() > 0) merge->RemoveSrc(merge->SrcCount() - 1, compiler_);
      for (size_t k = 0; k < parts.size(); ++k) {
        if (parts[k].first->kind == SCOperandKind::Immediate) {
          // The byte offset picks the half of a 64-bit immediate: offset 4 shifts by 32 and yields
          // the high dword.
          const uint64_t v = parts[k].first->Value64() >> (8u * (parts[k].second % 8));
          merge->SetSrcImmed(static_cast<uint32_t>(k), static_cast<uint32_t>(v), compiler_);
        } else {
          merge->SetSrcOperandPart(static_cast<uint32_t>(k), parts[k].first, parts[k].second, 4, compiler_);
        }
      }
    }
    for (SCInst* copy : br->phiCopies) {
      SCRegisterAllocatorPhaseData* rec = Rec(copy);
      SCInst* phi = rec->linked;
      if (!phi || !copy->block) continue;
      SCOperand* d = phi->GetDstOperand(0);
      uint32_t index = 0;
      while (index < phi->SrcCount() && phi->GetSrcOperand(index) != copy->GetDstOperand(0)) ++index;
      // The search goes by operand identity, so a phi that no longer reads this copy is not
      // touched.
      if (index == phi->SrcCount()) continue;
      // The phi reads its own source again.
      phi->CopySrcFrom(index, copy, 0, compiler_);
      // The phi has taken its source back by now, so nothing is lost when the copy leaves the
      // block. Moves for a phi with a physical register are made below.
      SCBlockUnlink(copy);
      removed_.push_back(copy);
      copy->flags |= kSCInstRemoved;
      const int32_t c = d ? ClassOfKind(d->kind) : -1;
      if (c < 0 || d->kind != PhysicalKindOf(c)) continue;
      SCOperand* s = phi->GetSrcOperand(index);
      for (uint32_t k = 0; k < Dwords(d->size); ++k) {
        if (k < 64 && (Rec(phi)->dstDead[0] >> k & 1)) continue;
        Move m{c, d->number + static_cast<int32_t>(k), s, static_cast<uint16_t>(phi->GetSrcOffset(index) + 4 * k)};
        // The moves of all phis fed from this block are collected before any is emitted, because
        // they form one parallel copy. With v1 taking v2 and v2 taking v1, emitting phi by phi
        // would overwrite a value the second one still needs.
        if (!m.SameRegister(d->kind)) pendingPhiMoves_.push_back(m);
      }
    }
    if (!pendingPhiMoves_.empty()) {
      std::vector<Move> moves;
      // The swap empties the member, so the next block starts with no moves left over.
      moves.swap(pendingPhiMoves_);
      SequentializeCopies(b, nullptr, moves, nullptr);
    }
  }
}

// Emits the parallel copy as moves, each after every read of its
// destination; cycles go through the spare register, or exclusive-ors.
void SCRegisterAllocator::SequentializeCopies(SCBlock* block, SCInst* anchor, std::vector<Move> moves,
                                              std::vector<std::pair<int32_t, SCOperand*>>* written) {
  // Counts, per register, the pending moves that still read it; a move may go out once the count
  // of its destination is zero. For v1 from v2 and v2 from v3, v1 is written first, which drops
  // the count of v2 and releases the second move.
  std::map<std::pair<SCOperandKind, int32_t>, int32_t> reads;
  auto key = [](SCOperandKind k, int32_t r) { return std::make_pair(k, r); };
  for (const Move& m : moves) {
    if (m.IsRegister()) ++reads[key(m.src->kind, m.SourceRegister())];
  }
  // Moves for a merge go in front of it. Moves for phis go in front of the block's closing branch,
  // or to the block's end if it has none.
  SCInst* closing = anchor ? nullptr : ClosingControlFlow(block);
  SCInst* at = anchor ? anchor : closing;
  auto emit = [&](SCInst* inst) {
    if (at) {
      SCBlockInsertBefore(block, at, inst);
    } else {
      SCBlockAppend(block, inst);
    }
  };
  auto newInst = [&](SCOpcode op, int32_t c, int32_t reg) {
    SCInst* inst = SCOpcodeTableOf(compiler_)->NewInst(compiler_, op);
    inst->flags |= kSCInstCopy;
    inst->SetDstReg(compiler_, 0, PhysicalKindOf(c), reg, 4);
    return inst;
  };
  auto emitMove = [&](const Move& m) {
    SCInst* mov = newInst(m.c == 0 ? SCOpcode::s_mov_b32 : SCOpcode::v_mov_b32, m.c, m.dst);
    if (m.IsRegister()) {
      mov->SetSrcOperandPart(0, m.src, m.offset, 4, compiler_);
    } else {
      // The remainder keeps the shift below 64, as a wider one is undefined in C++. Dwords from
      // byte 8 on lie beyond the 64-bit immediate and become zero on the next line.
      const uint64_t v = m.src->Value64() >> (8u * m.offset % 64);
      mov->SetSrcImmed(0, static_cast<uint32_t>(m.offset >= 8 ? 0 : v), compiler_);
    }
    emit(mov);
    if (written) written->emplace_back(m.dst, mov->GetDstOperand(0));
    return mov;
  };
  while (!moves.empty()) {
    bool progress = false;
    for (size_t i = 0; i < moves.size();) {
      const Move& m = moves[i];
      auto it = reads.find(key(PhysicalKindOf(m.c), m.dst));
      if (it != reads.end() && it->second > 0) {
        ++i;
        continue;
      }
      emitMove(m);
      // m refers into the vector, so the count is lowered before the erase invalidates it. The
      // index stays put afterwards, as the next move slides into slot i.
      if (m.IsRegister()) --reads[key(m.src->kind, m.SourceRegister())];
      moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(i));
      progress = true;
    }
    if (progress || moves.empty()) continue;
    // Only cycles are left.
    Move& first = moves.front();
    const int32_t c = first.c;
    if (spare_[c] >= 0) {
      // The spare counts as used only once a cycle really needs it.
      used_[c].Set(spare_[c]);
      // Saving one source opens the cycle. With v1 from v2, v2 from v1 and spare v9, the order is
      // v9 from v2, v2 from v1, v1 from v9. The opened cycle drains before the loop can stall
      // again, so the same spare serves the next one.
      SCInst* save = emitMove(Move{c, spare_[c], first.src, first.offset});
      --reads[key(first.src->kind, first.SourceRegister())];
      first.src = save->GetDstOperand(0);
      first.offset = 0;
      ++reads[key(first.src->kind, first.SourceRegister())];
      continue;
    }
    if (c == 0) {
      // The exclusive-ors write SCC: no reader of SCC may follow before it
      // is written again.
      for (SCInst* i = at; i; i = SCBlock::Next(i)) {
        // Reading is tested before writing because an instruction that does both, such as an add
        // with carry, consumes the old SCC.
        if (ReadsScc(i)) compiler_->Fail(kSCStatusOutOfRegisters, 0xffffffffu);
        if (WritesScc(i)) break;
      }
    }
    // Exchange a and b: b ^= a, a ^= b, b ^= a.
    const SCOpcode xorOp = c == 0 ? SCOpcode::s_xor_b32 : SCOpcode::v_xor_b32;
    // With a holding 5 and b holding 3, b becomes 6, a becomes 3 and b becomes 5. The fields of
    // first are copied out here because the erase further down invalidates the reference.
    const int32_t a = first.SourceRegister();
    const int32_t bReg = first.dst;
    SCOperand* aRec = first.src;
    const uint16_t aOff = first.offset;
    // b's current content, as a pending move reads it.
    SCOperand* bRec = nullptr;
    uint16_t bOff = 0;
    for (const Move& m : moves) {
      if (m.IsRegister() && m.src->kind == PhysicalKindOf(c) && m.SourceRegister() == bReg) {
        bRec = m.src;
        bOff = m.offset;
        break;
      }
    }
    // In a stall each pending destination still has a pending reader, so a b without one breaks
    // the bookkeeping.
    if (!bRec) compiler_->Fail(kStatusInternal, static_cast<uint32_t>(bReg));
    SCInst* x1 = newInst(xorOp, c, bReg);
    x1->SetSrcOperandPart(0, bRec, bOff, 4, compiler_);
    x1->SetSrcOperandPart(1, aRec, aOff, 4, compiler_);
    emit(x1);
    SCInst* x2 = newInst(xorOp, c, a);
    x2->SetSrcOperandPart(0, x1->GetDstOperand(0), 0, 4, compiler_);
    x2->SetSrcOperandPart(1, aRec, aOff, 4, compiler_);
    emit(x2);
    SCInst* x3 = newInst(xorOp, c, bReg);
    x3->SetSrcOperandPart(0, x1->GetDstOperand(0), 0, 4, compiler_);
    x3->SetSrcOperandPart(1, x2->GetDstOperand(0), 0, 4, compiler_);
    emit(x3);
    if (written) written->emplace_back(bReg, x3->GetDstOperand(0));
    --reads[key(aRec->kind, a)];
    moves.erase(moves.begin());
    // Readers of b now find its old value in a.
    for (Move& m : moves) {
      if (m.IsRegister() && m.src->kind == PhysicalKindOf(c) && m.SourceRegister() == bReg) {
        --reads[key(m.src->kind, bReg)];
        m.src = x2->GetDstOperand(0);
        m.offset = 0;
        ++reads[key(m.src->kind, a)];
      }
    }
    // A move onto itself would block its own destination forever, so it is dropped together with
    // its read count. The predicate changes that count, which works because remove_if tests each
    // element exactly once.
    moves.erase(std::remove_if(moves.begin(), moves.end(),
                               [&](const Move& m) {
                                 const bool identity = m.IsRegister() && m.src->kind == PhysicalKindOf(m.c) &&
                                                       m.SourceRegister() == m.dst;
                                 if (identity) --reads[key(m.src->kind, m.dst)];
                                 return identity;
                               }),
                moves.end());
  }
}

// Unlinks the instructions marked as removed and flags moves whose source already sits in the
// destination register. It compares register numbers, so it belongs after they are final.
void SCRegisterAllocator::FinalSweep() {
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* inst = b->FirstInst(); inst;) {
      SCInst* following = SCBlock::Next(inst);
      // An init_opnd stays in its block even when it is marked as removed.
      if ((inst->flags & kSCInstRemoved) && inst->opcode != SCOpcode::init_opnd) {
        SCBlockUnlink(inst);
        removed_.push_back(inst);
        inst = following;
        continue;
      }
      if (std::find(std::begin(kMoves), std::end(kMoves), inst->opcode) != std::end(kMoves) && inst->SrcCount() > 0) {
        const SCOperand* d = inst->GetDstOperand(0);
        const SCOperand* s = inst->GetSrcOperand(0);
        // Negation or absolute value changes the result, so such a move is needed even within one
        // register.
        const bool modifiers = inst->IsVector() && (inst->GetSrcNeg(0) || inst->GetSrcAbs(0));
        // The source offset is in bytes: a move to s6 from an operand at s4 with offset 8 compares
        // 6 with 4 + 2 and needs no code.
        if (d && s && d->kind == s->kind && (d->kind == SCOperandKind::Sgpr || d->kind == SCOperandKind::Vgpr) &&
            d->number == s->number + inst->GetSrcOffset(0) / 4 && !modifiers) {
          inst->flags |= kSCInstNoCode;
        }
      }
      inst = following;
    }
  }
}

}  // namespace orv::sc
