// Spilling: when a class does not fit its budget, values are taken out of
// registers where the pressure passes it, stored once after their
// definition and reloaded (or recomputed) in front of each reader; then the
// class is coloured again.
#include <algorithm>
#include <climits>
#include <unordered_map>

#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

SCOperandKind VirtualKindOfClass(int32_t c) { return c == 0 ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector; }

// Byte offsets from here on do not fit the buffer instructions' offset field.
constexpr uint64_t kScratchOffsetFieldEnd = 4096;
// Option 58 recomputes large loads where more than budget - 12 scalar
// dwords are live; a large load is one of 4 dwords or more.
constexpr int32_t kLargeLoadHeadroom = 12;
constexpr uint32_t kLargeLoadDwords = 4;
// The pressure target drops by these steps below the budget while the
// colouring still fails (fragmentation, alignment, phi-copy conflicts).
constexpr int32_t kSlackSteps[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};

// Never recomputed: inputs, joins and the spiller's own lane code.
constexpr SCOpcode kNeverRecomputed[] = {SCOpcode::phi, SCOpcode::init_opnd, SCOpcode::sys_input,
                                         SCOpcode::v_writelane_b32, SCOpcode::v_readlane_b32};

bool IsNeverRecomputed(SCOpcode o) {
  return std::find(std::begin(kNeverRecomputed), std::end(kNeverRecomputed), o) != std::end(kNeverRecomputed);
}

}  // namespace

void SCRABits::AssignAnd(const SCRABits& a, const SCRABits& b) {
  for (size_t w = 0; w < words_.size(); ++w) {
    words_[w] = (w < a.words_.size() ? a.words_[w] : 0) & (w < b.words_.size() ? b.words_[w] : 0);
  }
}

bool SCRegisterAllocator::Spillable(const SCInst* def, uint32_t dst, int32_t c) const {
  if (!def || !def->block || !Allocated(def)) return false;
  const SCRegisterAllocatorPhaseData* rec = Rec(def);
  if (rec->flags & (kSCRASpillCode | kSCRAReservedWrite | kSCRANeverDead | kSCRAScratchOffsetMove)) return false;
  const SCOperand* d = def->GetDstOperand(dst);
  if (spilledValues_.count(d)) return false;
  if (!d || d->kind != VirtualKindOfClass(c) || Dwords(d->size) > kSCMaxValueDwords) return false;
  // Nothing can follow a block's closing branch.
  if (def == SCBlockLastControlFlowInst(def->block)) return false;
  return true;
}

// Rematerialisable within the depth setting: one destination of the class,
// sources that are immediates, labels or values of the class recomputable
// one level deeper, no more source dwords than destination dwords.
bool SCRegisterAllocator::Rematerialisable(const SCInst* inst, int32_t c, int32_t depth) const {
  const int32_t limit = compiler_->options.Setting(NumericSetting::RematerializationDepth);
  if (!inst || depth > limit || depth > 8 || IsNeverRecomputed(inst->opcode) || inst->DstCount() != 1) return false;
  // Without sources a result can come from the machine (a time, a state):
  // not computed again; nor memory reads.
  if (inst->SrcCount() == 0 || inst->IsMemory()) return false;
  const SCOperand* d = inst->GetDstOperand(0);
  if (!d || d->kind != VirtualKindOfClass(c)) return false;
  uint32_t sourceDwords = 0;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s) return false;
    sourceDwords += SourceDwords(inst, i);
    if (s->kind == SCOperandKind::Immediate || s->kind == SCOperandKind::Label) continue;
    if (s->kind != VirtualKindOfClass(c) || !Allocated(s->definer) || !Rematerialisable(s->definer, c, depth + 1)) {
      return false;
    }
  }
  return sourceDwords <= Dwords(d->size);
}

// Spill code for a reader goes right in front of it; for a phi copy in
// front of the block's first phi copy, so that no spill code lands between
// the copies (their moves run together at the block's end).
SCInst* SCRegisterAllocator::SpillInsertionPoint(SCInst* user) const {
  if (!Rec(user)->linked) return user;
  SCInst* first = user;
  for (SCInst* p = first; p;) {
    SCInst* prev = p->previous == &p->block->insts.head ? nullptr : static_cast<SCInst*>(p->previous);
    if (!prev || !Rec(prev) || !Rec(prev)->linked) break;
    first = prev;
    p = prev;
  }
  return first;
}

SCInst* SCRegisterAllocator::CloneForUse(SCInst* def, SCBlock* block, SCInst* before, bool withSources) {
  SCInst* clone = def->CloneWithOperands(compiler_->arenas[kSCShaderArena], compiler_);
  if (withSources) {
    // Register sources are recomputed too, right in front of the clone.
    for (uint32_t i = 0; i < clone->SrcCount(); ++i) {
      SCOperand* s = clone->GetSrcOperand(i);
      if (!s || s->kind == SCOperandKind::Immediate || s->kind == SCOperandKind::Label) continue;
      SCInst* source = CloneForUse(s->definer, block, before, true);
      clone->SetSrcOperandPart(i, source->GetDstOperand(0), clone->GetSrcOffset(i), clone->GetSrcSize(i), compiler_);
    }
  }
  SCBlockInsertBefore(block, before, clone);
  NewRecord(clone)->flags |= kSCRASpillCode | kSCRARematerialisable;
  return clone;
}

// The vector spill record of the stage and the memory state its stores and
// loads chain through, made on the first vector spill.
void SCRegisterAllocator::PrepareScratch() {
  if (scratchInit_) return;
  scratchIndex_ = 0;
  scratchBase_ = 0;
  if (SCShaderInfo* info = compiler_->scShaderInfo) {
    scratchBase_ = info->GetScratchSize();
    scratchIndex_ = static_cast<int32_t>(info->AddScratchArray(1, 1));
  }
  SCBlock* entry = cfg_->GetMainEntryBlock();
  if (!entry) compiler_->Fail(kStatusInternal, 0xffffffffu);
  scratchInit_ = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::init_opnd);
  scratchInit_->SetDstReg(compiler_, 0, SCOperandKind::MemScratch, scratchIndex_, 4);
  SCBlockInsertAfterPhis(entry, scratchInit_);
  NewRecord(scratchInit_);
}

// A byte offset the offset field cannot hold goes through a move into the
// vector class's last register (the colouring places it there).
SCOperand* SCRegisterAllocator::ScratchOffset(uint64_t byteOffset, SCBlock* block, SCInst* before) {
  if (byteOffset < kScratchOffsetFieldEnd) return nullptr;
  if (byteOffset > UINT32_MAX) compiler_->Fail(kSCStatusOutOfRegisters, 0xffffffffu);
  SCInst* move = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::v_mov_b32);
  move->SetDstReg(compiler_, 0, SCOperandKind::VirtualVector, NextVirtualRegister(compiler_, SCOperandKind::VirtualVector), 4);
  move->SetSrcImmed(0, static_cast<uint32_t>(byteOffset), compiler_);
  if (before) {
    SCBlockInsertBefore(block, before, move);
  } else {
    SCBlockAppend(block, move);
  }
  NewRecord(move)->flags |= kSCRASpillCode | kSCRAScratchOffsetMove;
  return move->GetDstOperand(0);
}

// Stores the value once, right after its definition (after the leading
// phis for a phi), from its last dword to its first.
void SCRegisterAllocator::StoreSpill(int32_t c, SCInst* def, uint32_t dst, std::vector<SpillSlot>* slots) {
  SCBlock* block = def->block;
  SCOperand* value = def->GetDstOperand(dst);
  const uint32_t n = Dwords(value->size);
  SCInst* after = def;
  if (def->opcode == SCOpcode::phi) {
    while (SCInst* next = SCBlock::Next(after)) {
      if (next->opcode != SCOpcode::phi) break;
      after = next;
    }
  }
  // The store reads the scratch inputs' copies.
  if (c == 1 && (Rec(def)->flags & kSCRAEntryVectorBeforeMerge) && InFrontOfScratchMerge(def)) after = scratchMerge_;
  SCInst* const before = SCBlock::Next(after);
  auto place = [&](SCInst* inst) {
    if (before) {
      SCBlockInsertBefore(block, before, inst);
    } else {
      SCBlockAppend(block, inst);
    }
  };
  slots->assign(n, SpillSlot{nullptr, 0});
  if (c == 1) PrepareScratch();
  for (uint32_t k = n; k-- > 0;) {
    if (c == 0) {
      SCInst* write = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::v_writelane_b32);
      write->SetDstReg(compiler_, 0, SCOperandKind::VirtualVector,
                       NextVirtualRegister(compiler_, SCOperandKind::VirtualVector), 4);
      write->SetSrcOperandPart(0, value, static_cast<uint16_t>(4 * k), 4, compiler_);
      write->SetSrcImmed(1, 0, compiler_);
      place(write);
      NewRecord(write)->flags |= kSCRASpillCode | kSCRAReservedWrite;
      (*slots)[k] = SpillSlot{write->GetDstOperand(0), 0};
      continue;
    }
    const uint64_t byteOffset = (scratchBase_ + spilledDwords_++) * 4;
    auto* store = static_cast<SCInstMemBuf*>(SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::buffer_store_dword));
    store->SetDstReg(compiler_, 0, SCOperandKind::MemScratch, scratchIndex_, 4);
    place(store);
    SCOperand* offset = ScratchOffset(byteOffset, block, store);
    store->offen = offset ? 1 : 0;
    store->idxen = 0;
    store->offset = offset ? 0 : static_cast<int32_t>(byteOffset);
    if (offset) {
      store->SetSrcOperand(0, offset, compiler_);
    } else {
      store->SetSrcImmed(0, 0, compiler_);
    }
    store->SetSrcOperandPart(1, value, static_cast<uint16_t>(4 * k), 4, compiler_);
    SetScratchInputSources(store, 2);
    store->SetSrcOperand(4, scratchInit_->GetDstOperand(0), compiler_);
    NewRecord(store)->flags |= kSCRASpillCode;
    (*slots)[k] = SpillSlot{store->GetDstOperand(0), byteOffset};
  }
}

// Reloads the whole value in front of `before`; a value of several dwords
// is joined by a merge. Returns the reloaded value.
SCOperand* SCRegisterAllocator::Reload(int32_t c, const SCOperand* value, const std::vector<SpillSlot>& slots,
                                       SCInst* before) {
  SCBlock* block = before->block;
  const uint32_t n = Dwords(value->size);
  const SCOperandKind kind = VirtualKindOfClass(c);
  std::vector<SCOperand*> parts;
  for (uint32_t k = 0; k < n; ++k) {
    SCInst* load = nullptr;
    if (c == 0) {
      load = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::v_readlane_b32);
      load->SetDstReg(compiler_, 0, kind, NextVirtualRegister(compiler_, kind), 4);
      load->SetSrcOperand(0, slots[k].record, compiler_);
      load->SetSrcImmed(1, 0, compiler_);
      SCBlockInsertBefore(block, before, load);
    } else {
      auto* buffer = static_cast<SCInstMemBuf*>(SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::buffer_load_dword));
      buffer->SetDstReg(compiler_, 0, kind, NextVirtualRegister(compiler_, kind), 4);
      SCBlockInsertBefore(block, before, buffer);
      SCOperand* offset = ScratchOffset(slots[k].byteOffset, block, buffer);
      buffer->offen = offset ? 1 : 0;
      buffer->idxen = 0;
      buffer->offset = offset ? 0 : static_cast<int32_t>(slots[k].byteOffset);
      if (offset) {
        buffer->SetSrcOperand(0, offset, compiler_);
      } else {
        buffer->SetSrcImmed(0, 0, compiler_);
      }
      SetScratchInputSources(buffer, 1);
      buffer->SetSrcOperand(3, slots[k].record, compiler_);
      load = buffer;
    }
    NewRecord(load)->flags |= kSCRASpillCode;
    parts.push_back(load->GetDstOperand(0));
  }
  if (n == 1) return parts[0];
  SCInst* merge = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::merge);
  merge->flags |= kSCInstCopy;
  merge->SetDstReg(compiler_, 0, kind, NextVirtualRegister(compiler_, kind), static_cast<uint16_t>(4 * n));
  for (uint32_t k = 0; k < n; ++k) merge->SetSrcOperandPart(k, parts[k], 0, 4, compiler_);
  SCBlockInsertBefore(block, before, merge);
  NewRecord(merge)->flags |= kSCRASpillCode;
  Rec(block)->merges.push_back(merge);
  return merge->GetDstOperand(0);
}

// Backward over each block from its live-out values: where more dwords are
// live than `target`, the live value read furthest away (one not read or
// written by the instruction) is taken out, largest first on ties. A taken
// value holds a register only from its reload to its reader.
std::vector<SCRegisterAllocator::SpillChoice> SCRegisterAllocator::ChooseSpills(int32_t c, int32_t target,
                                                                                bool largeLoadsOnly) {
  const uint32_t classFlag = c == 0 ? kSCRAHasScalar : kSCRAHasVector;
  const SCOperandKind virtualKind = VirtualKindOfClass(c);
  const auto count = static_cast<size_t>(next_[c]);
  std::vector<int32_t> baseOf(count, -1);
  std::vector<SpillChoice> defOf(count, SpillChoice{nullptr, 0});
  std::vector<char> candidate(count, 0);
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    for (SCInst* inst = static_cast<SCBlock*>(n)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (!Allocated(inst)) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (!d || d->kind != virtualKind || d->number < 0 || static_cast<size_t>(d->number) >= count) continue;
        for (uint32_t k = 0; k < Dwords(d->size) && static_cast<size_t>(d->number) + k < count; ++k) {
          baseOf[static_cast<size_t>(d->number) + k] = d->number;
        }
        defOf[static_cast<size_t>(d->number)] = SpillChoice{inst, i};
        bool ok = Spillable(inst, i, c);
        if (largeLoadsOnly) {
          ok = ok && inst->opcode == SCOpcode::s_load_dword && Dwords(d->size) >= kLargeLoadDwords &&
               inst != cfg_->firstSpecialInput;
        }
        candidate[static_cast<size_t>(d->number)] = ok;
      }
    }
  }
  std::vector<char> chosen(count, 0);
  std::vector<int32_t> nextUse(count, INT_MAX);
  std::vector<SpillChoice> result;
  SCRASparseSet live;
  live.Resize(next_[c]);
  auto base = [&](int32_t v) { return v >= 0 && static_cast<size_t>(v) < count ? baseOf[static_cast<size_t>(v)] : -1; };
  auto isChosen = [&](int32_t v) { return base(v) >= 0 && chosen[static_cast<size_t>(base(v))]; };
  std::vector<int32_t> here, reloadedHere;
  for (SCBlock* b : order_[c]) {
    live.ClearAll();
    // Whether the live set may hold a candidate not looked at yet: a scan
    // that finds none is not repeated until one can have come in.
    bool fresh = true;
    Rec(b)->liveOut.ForEach([&](int32_t v) {
      if (isChosen(v)) return;
      live.Set(v);
      nextUse[static_cast<size_t>(v)] = INT_MAX;
    });
    int32_t position = INT_MAX - 1;
    for (SCInst* inst = b->LastInst(); inst; inst = inst->previous == &b->insts.head ? nullptr : static_cast<SCInst*>(inst->previous)) {
      --position;
      SCRegisterAllocatorPhaseData* rec = Rec(inst);
      if (!rec || !(rec->flags & classFlag)) continue;
      // Registers needed across the instruction: live after, plus dead
      // destinations; then live before.
      int32_t deadDefs = 0;
      here.clear();
      if (!(rec->flags & kSCRANotAllocated)) {
        for (uint32_t i = 0; i < inst->DstCount(); ++i) {
          const SCOperand* d = inst->GetDstOperand(i);
          if (!d || ClassOfKind(d->kind) != c || d->number < 0) continue;
          for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
            if (!live.Test(d->number + k)) ++deadDefs;
            live.Clear(d->number + k);
            here.push_back(base(d->number + k));
          }
        }
      }
      const int32_t after = static_cast<int32_t>(live.Members().size()) + deadDefs;
      reloadedHere.clear();
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const int32_t reg = SourceRegister(inst, i, c, false);
        if (reg < 0) continue;
        for (int32_t k = 0; k < static_cast<int32_t>(SourceDwords(inst, i)); ++k) {
          if (reg + k >= next_[c]) continue;
          if (!live.Test(reg + k) && base(reg + k) >= 0 && candidate[static_cast<size_t>(base(reg + k))]) fresh = true;
          live.Set(reg + k);
          nextUse[static_cast<size_t>(reg + k)] = position;
          here.push_back(base(reg + k));
          if (isChosen(reg + k)) reloadedHere.push_back(reg + k);
        }
      }
      int32_t pressure = std::max(after, static_cast<int32_t>(live.Members().size()));
      while (pressure > target && fresh) {
        int32_t best = -1, bestBase = -1;
        bool skippedHere = false;
        for (const int32_t v : live.Members()) {
          const int32_t bv = base(v);
          if (bv < 0 || chosen[static_cast<size_t>(bv)] || !candidate[static_cast<size_t>(bv)]) continue;
          if (std::find(here.begin(), here.end(), bv) != here.end()) {
            skippedHere = true;
            continue;
          }
          if (best < 0 || nextUse[static_cast<size_t>(v)] > nextUse[static_cast<size_t>(best)] ||
              (nextUse[static_cast<size_t>(v)] == nextUse[static_cast<size_t>(best)] &&
               Dwords(defOf[static_cast<size_t>(bv)].def->GetDstOperand(defOf[static_cast<size_t>(bv)].dst)->size) >
                   Dwords(defOf[static_cast<size_t>(bestBase)].def->GetDstOperand(defOf[static_cast<size_t>(bestBase)].dst)->size))) {
            best = v;
            bestBase = bv;
          }
        }
        if (best < 0) {
          // Only a value this instruction reads or writes may qualify above it.
          fresh = skippedHere;
          break;
        }
        const int32_t bv = bestBase;
        chosen[static_cast<size_t>(bv)] = 1;
        result.push_back(defOf[static_cast<size_t>(bv)]);
        int32_t removed = 0;
        const SCOperand* d = defOf[static_cast<size_t>(bv)].def->GetDstOperand(defOf[static_cast<size_t>(bv)].dst);
        for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
          if (live.Test(bv + k)) ++removed;
          live.Clear(bv + k);
        }
        pressure -= removed;
      }
      // A taken value's reload lives only up to its reader.
      for (const int32_t v : reloadedHere) live.Clear(v);
    }
  }
  return result;
}

// Each chosen value is recomputed in front of each reader when it can be
// (always so for option 58); otherwise stored once and reloaded there.
void SCRegisterAllocator::PlaceSpillCode(int32_t c, const std::vector<SpillChoice>& chosen, bool rematerialiseOnly) {
  // A vector phi's lanes join only at the end of its predecessors (the
  // join block may still run under one side's EXEC): each incoming value
  // is stored there, in place of its phi copy, and the phi goes.
  std::unordered_map<const SCOperand*, std::vector<SpillSlot>> phiSlots;
  for (const SpillChoice& s : chosen) {
    if (c == 1 && s.def->opcode == SCOpcode::phi) phiSlots[s.def->GetDstOperand(0)] = SpillPhi(s.def);
  }
  std::unordered_map<const SCOperand*, std::vector<std::pair<SCInst*, uint32_t>>> readers;
  for (const SpillChoice& s : chosen) readers[s.def->GetDstOperand(s.dst)];
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    for (SCInst* inst = static_cast<SCBlock*>(n)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        auto it = readers.find(inst->GetSrcOperand(i));
        if (it != readers.end()) it->second.emplace_back(inst, i);
      }
    }
  }
  for (const SpillChoice& s : chosen) {
    SCOperand* value = s.def->GetDstOperand(s.dst);
    const std::vector<std::pair<SCInst*, uint32_t>>& uses = readers[value];
    const bool recompute = rematerialiseOnly || Rematerialisable(s.def, c, 0);
    std::vector<SpillSlot> slots;
    auto phi = phiSlots.find(value);
    if (phi != phiSlots.end()) {
      slots = phi->second;
    } else if (!recompute && !uses.empty()) {
      StoreSpill(c, s.def, s.dst, &slots);
    }
    spilledValues_.insert(value);
    SCInst* lastUser = nullptr;
    SCOperand* replacement = nullptr;
    for (const auto& [user, i] : uses) {
      // Large loads are recomputed only outside their own block.
      if (rematerialiseOnly && user->block == s.def->block) continue;
      // In front of the scratch-input merge the value is not stored yet.
      if (c == 1 && !recompute && user->block == s.def->block && InFrontOfScratchMerge(user)) continue;
      if (user != lastUser) {
        SCInst* at = SpillInsertionPoint(user);
        replacement = recompute ? CloneForUse(s.def, user->block, at, !rematerialiseOnly)->GetDstOperand(0)
                                : Reload(c, value, slots, at);
        lastUser = user;
      }
      user->SetSrcOperandPart(i, replacement, user->GetSrcOffset(i), user->GetSrcSize(i), compiler_);
    }
    if (rematerialiseOnly) Rec(s.def)->flags |= kSCRARematerialisable;
  }
}

std::vector<SCRegisterAllocator::SpillSlot> SCRegisterAllocator::SpillPhi(SCInst* phi) {
  PrepareScratch();
  const uint32_t n = Dwords(phi->GetDstOperand(0)->size);
  std::vector<SpillSlot> slots;
  for (uint32_t k = 0; k < n; ++k) {
    slots.push_back(SpillSlot{scratchInit_->GetDstOperand(0), (scratchBase_ + spilledDwords_++) * 4});
  }
  for (uint32_t i = 0; i < phi->SrcCount(); ++i) {
    SCOperand* incoming = phi->GetSrcOperand(i);
    SCInst* copy = incoming ? incoming->definer : nullptr;
    if (!copy || !copy->block || !Rec(copy) || Rec(copy)->linked != phi) continue;
    SCBlock* pred = copy->block;
    SCInst* at = SpillInsertionPoint(copy);
    for (uint32_t k = 0; k < n; ++k) {
      auto* store = static_cast<SCInstMemBuf*>(SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::buffer_store_dword));
      store->SetDstReg(compiler_, 0, SCOperandKind::MemScratch, scratchIndex_, 4);
      SCBlockInsertBefore(pred, at, store);
      SCOperand* offset = ScratchOffset(slots[k].byteOffset, pred, store);
      store->offen = offset ? 1 : 0;
      store->idxen = 0;
      store->offset = offset ? 0 : static_cast<int32_t>(slots[k].byteOffset);
      if (offset) {
        store->SetSrcOperand(0, offset, compiler_);
      } else {
        store->SetSrcImmed(0, 0, compiler_);
      }
      const SCOperand* source = copy->GetSrcOperand(0);
      if (source && source->kind == SCOperandKind::Immediate) {
        store->SetSrcImmed(1, static_cast<uint32_t>(source->Value64() >> (32 * (k % 2))), compiler_);
      } else {
        store->SetSrcOperandPart(1, copy->GetSrcOperand(0), static_cast<uint16_t>(copy->GetSrcOffset(0) + 4 * k), 4,
                                 compiler_);
      }
      SetScratchInputSources(store, 2);
      store->SetSrcOperand(4, scratchInit_->GetDstOperand(0), compiler_);
      NewRecord(store)->flags |= kSCRASpillCode;
    }
    Rec(copy)->linked = nullptr;
    SCBlockUnlink(copy);
    removed_.push_back(copy);
  }
  SCBlockUnlink(phi);
  removed_.push_back(phi);
  return slots;
}

void SCRegisterAllocator::Renumber(int32_t c) {
  const SCOperandKind virtualKind = VirtualKindOfClass(c);
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    for (SCInst* inst = static_cast<SCBlock*>(n)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (!Allocated(inst)) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (d && d->kind == virtualKind) Rec(inst)->dstWord[i] &= ~kSCRANumbered;
      }
    }
  }
  next_[c] = globals_[c] = firstVirtual_[c];
  Number(c);
}

// Option 58: large scalar loads are recomputed in front of their readers
// in other blocks where the scalar pressure passes budget - 12.
void SCRegisterAllocator::RematerialiseLargeLoads() {
  const int32_t target = budget_[0] - reserved_[0] - kLargeLoadHeadroom;
  const std::vector<SpillChoice> chosen = ChooseSpills(0, target, true);
  if (chosen.empty()) return;
  PlaceSpillCode(0, chosen, true);
  Renumber(0);
  table_[0].assign(static_cast<size_t>(next_[0]), -1);
  ComputeLiveness(0);
  ScanLastUses(0);
}

void SCRegisterAllocator::SpillClass(int32_t c) {
  // Spill code is not placed around calls: a program with calls that
  // does not fit ends here.
  if (hasCalls_) compiler_->Fail(kSCStatusOutOfRegisters, 0xffffffffu);
  spilled_[c] = true;
  // The vector class keeps its last register for large scratch offsets.
  if (c == 1) reserved_[1] = 1;
  for (const int32_t slack : kSlackSteps) {
    const int32_t target = budget_[c] - reserved_[c] - slack;
    if (target < 0) break;
    const std::vector<SpillChoice> chosen = ChooseSpills(c, target, false);
    if (!chosen.empty()) {
      PlaceSpillCode(c, chosen, false);
      Renumber(c);
    }
    table_[c].assign(static_cast<size_t>(next_[c]), -1);
    ComputeLiveness(c);
    ScanLastUses(c);
    if (Colour(c)) {
      if (c == 1 && scratchIndex_ >= 0 && compiler_->scShaderInfo) {
        if (ScratchRecord* r = compiler_->scShaderInfo->ScratchRecordAt(static_cast<uint32_t>(scratchIndex_))) {
          r->elementCount = static_cast<uint32_t>(std::min<uint64_t>(spilledDwords_, UINT32_MAX));
        }
      }
      return;
    }
  }
  // Nothing left to take out of registers, and the class still does not fit.
  compiler_->Fail(kSCStatusOutOfRegisters, 0xffffffffu);
}

}  // namespace orv::sc
