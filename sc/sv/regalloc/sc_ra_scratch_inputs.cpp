// The scratch inputs (the scratch descriptor and the wave's scratch offset)
// under spilling. Vector spill code is made after the scalar class has its
// registers, so it cannot read the inputs' own registers: those may hold
// other values by then. A merge right after the inputs copies them into
// registers no scalar value ever takes (the reserve at the scalar top), and
// the spill code reads the merge. Without a vector spill the merge goes,
// and so do inputs the program itself never reads.
#include <algorithm>

#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

bool IsScalarRegisterKind(SCOperandKind k) {
  return k == SCOperandKind::Sgpr || k == SCOperandKind::VirtualScalar || k == SCOperandKind::VirtualLaneMask;
}

}  // namespace

// Spill code does not count: it is made after this.
void SCRegisterAllocator::NoteScratchInputReads(const SCInst* inst) {
  SCInst* const inputs[2] = {cfg_->firstSpecialInput, cfg_->secondSpecialInput};
  if (inst == inputs[0]) return;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s || !s->definer || !IsScalarRegisterKind(s->kind)) continue;
    if (s->definer == inputs[0] || s->definer == inputs[1]) readsScratchInputs_ = true;
    if (scratchSource_ && s == scratchSource_) readsScratchSource_ = true;
  }
}

void SCRegisterAllocator::MakeScratchInputMerge() {
  SCInst* inputs[2] = {cfg_->firstSpecialInput, cfg_->secondSpecialInput};
  // Only inputs still in the program (each has a record).
  for (SCInst*& input : inputs) {
    if (input && (!input->block || (input->flags & kSCInstRemoved) || !Rec(input))) input = nullptr;
  }
  // After whichever input comes last; an input in another block must
  // dominate the other's.
  SCInst* last = nullptr;
  for (SCInst* input : inputs) {
    if (!input || !input->DstCount() || !input->GetDstOperand(0)) continue;
    if (!last) {
      last = input;
    } else if (input->block == last->block) {
      for (SCInst* i = SCBlock::Next(last); i; i = SCBlock::Next(i)) {
        if (i == input) last = input;
      }
    } else if (SCBlockDominates(last->block, input->block)) {
      last = input;
    } else if (!SCBlockDominates(input->block, last->block)) {
      return;
    }
  }
  if (!last) return;
  SCInst* merge = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::merge);
  merge->flags |= kSCInstCopy;
  uint32_t k = 0;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    SCInst* input = inputs[slot];
    if (!input || !input->DstCount() || !input->GetDstOperand(0)) continue;
    SCOperand* value = input->GetDstOperand(0);
    merge->SetSrcOperand(k, value, compiler_);
    merge->SetDstReg(compiler_, k, SCOperandKind::VirtualScalar, NextVirtualRegister(compiler_, SCOperandKind::VirtualScalar),
                     value->size);
    scratchValue_[slot] = merge->GetDstOperand(k);
    Rec(input)->flags |= kSCRAReservedWrite | kSCRANeverDead;
    ++k;
  }
  SCBlockInsertAfter(last->block, last, merge);
  // Its registers come after the colouring, from what no value took.
  NewRecord(merge)->flags |= kSCRANotAllocated;
  Rec(last->block)->merges.push_back(merge);
  scratchMerge_ = merge;
  // Vector values made in front of it are stored only behind it.
  for (SCInst* i = last->block->FirstInst(); i && i != merge; i = SCBlock::Next(i)) {
    inFrontOfScratchMerge_.insert(i);
    if (Rec(i)->flags & kSCRAHasVector) Rec(i)->flags |= kSCRAEntryVectorBeforeMerge;
  }
}

bool SCRegisterAllocator::InFrontOfScratchMerge(const SCInst* inst) const {
  return scratchMerge_ && inFrontOfScratchMerge_.count(inst);
}

// Sources `first` and `first` + 1 of a spill store or load: the two inputs'
// values as the merge holds them (the immediate 0 for a missing one).
void SCRegisterAllocator::SetScratchInputSources(SCInst* access, uint32_t first) {
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if (scratchValue_[slot]) {
      access->SetSrcOperand(first + slot, scratchValue_[slot], compiler_);
    } else {
      access->SetSrcImmed(first + slot, 0, compiler_);
    }
  }
}

// No vector spill: nothing reads the merge. Inputs the program never reads
// go too (with the first input's source when only it read that).
void SCRegisterAllocator::RemoveScratchInputs() {
  if (scratchMerge_) {
    SCBlockUnlink(scratchMerge_);
    scratchMerge_->flags |= kSCInstRemoved;
    removed_.push_back(scratchMerge_);
    scratchMerge_ = nullptr;
    scratchValue_[0] = scratchValue_[1] = nullptr;
  }
  if (readsScratchInputs_) return;
  SCInst* source = readsScratchSource_ || !scratchSource_ ? nullptr : scratchSource_->definer;
  for (SCInst** input : {&cfg_->firstSpecialInput, &cfg_->secondSpecialInput}) {
    if (!*input) continue;
    if ((*input)->block && !((*input)->flags & kSCInstRemoved)) {
      cfg_->Unpin(*input);
      SCBlockUnlink(*input);
      removed_.push_back(*input);
    }
    *input = nullptr;
  }
  auto remove = [&](SCInst* inst) {
    if (!inst || !inst->block || (inst->flags & kSCInstRemoved)) return;
    cfg_->Unpin(inst);
    SCBlockUnlink(inst);
    removed_.push_back(inst);
  };
  // The preparation's copy of an input stands between: it goes with the
  // input it copies.
  if (source && source->opcode == SCOpcode::merge && source->SrcCount() == 1 && source->GetSrcOperand(0)) {
    SCInst* copied = source->GetSrcOperand(0)->definer;
    remove(source);
    source = copied;
  }
  remove(source);
  scratchSource_ = nullptr;
}

// After the rewrite: the merge's destinations take registers no value of
// the program uses; its moves run right after the inputs.
void SCRegisterAllocator::ReserveScratchInputs() {
  if (!scratchMerge_ || !scratchMerge_->block) return;
  SCRegisterAllocatorPhaseData* rec = Rec(scratchMerge_);
  rec->flags &= ~kSCRANotAllocated;
  std::fill(rec->dstDead.begin(), rec->dstDead.end(), 0);
  for (uint32_t k = 0; k < scratchMerge_->DstCount(); ++k) {
    SCOperand* d = scratchMerge_->GetDstOperand(k);
    if (!d || d->kind != SCOperandKind::VirtualScalar) continue;
    const int32_t n = static_cast<int32_t>(Dwords(d->size));
    const int32_t reg = used_[0].FindFreeRun(n, static_cast<int32_t>(rec->dstWord[k] & kSCRAAlignMask), budget_[0]);
    if (reg < 0) compiler_->Fail(kSCStatusOutOfRegisters, 0xffffffffu);
    for (int32_t w = 0; w < n; ++w) used_[0].Set(reg + w);
    d->kind = SCOperandKind::Sgpr;
    d->number = reg;
  }
}

}  // namespace orv::sc
