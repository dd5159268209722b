// Setup, numbering, block liveness and the last-use scan of the allocator.
#include <algorithm>
#include <unordered_map>

#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/sc_region.h"
#include "sc/core/options.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// The movreld forms add M0 to the destination's register number, so the operand alone does not
// tell which registers are written. v_movrelsd_b32 indexes both sides and therefore stands in all
// three lists.
constexpr SCOpcode kReservedDstOps[] = {SCOpcode::s_cbranch_fork, SCOpcode::s_movreld_b32, SCOpcode::s_movreld_b64,
                                        SCOpcode::v_movreld_b32, SCOpcode::v_movrelsd_b32};
constexpr SCOpcode kReservedSrc2Ops[] = {SCOpcode::s_movreld_b32, SCOpcode::s_movreld_b64, SCOpcode::v_movreld_b32,
                                         SCOpcode::v_movrelsd_b32};
constexpr SCOpcode kReservedSrc0Ops[] = {SCOpcode::s_movrels_b32, SCOpcode::s_movrels_b64, SCOpcode::v_movrelsd_b32,
                                         SCOpcode::v_movrels_b32};

template <size_t N>
constexpr bool In(const SCOpcode (&ops)[N], SCOpcode o) {
  for (SCOpcode x : ops) {
    if (x == o) return true;
  }
  return false;
}

}  // namespace

// Reports whether a bit was added, so that a fixed-point loop can tell when it is done. Sets of
// different lengths are combined over the words they share.
bool SCRABits::Or(const SCRABits& o) {
  bool grew = false;
  for (size_t w = 0; w < words_.size() && w < o.words_.size(); ++w) {
    const uint64_t v = words_[w] | o.words_[w];
    grew |= v != words_[w];
    words_[w] = v;
  }
  return grew;
}

// The transfer step of backward liveness: what is live at the end and not defined in the block is
// live at its start. With a = {3, 5} and b = {5}, only 3 is added. Bits are never cleared, so
// repeated sweeps must come to an end.
bool SCRABits::OrAndNot(const SCRABits& a, const SCRABits& b) {
  bool grew = false;
  for (size_t w = 0; w < words_.size() && w < a.words_.size() && w < b.words_.size(); ++w) {
    const uint64_t v = words_[w] | (a.words_[w] & ~b.words_[w]);
    grew |= v != words_[w];
    words_[w] = v;
  }
  return grew;
}

// First fit from register 0 in steps of the alignment; limit is exclusive. With 0, 1 and 4 taken,
// a run of two aligned to two starts at 2. The answer is -1 when nothing fits or the length is not
// positive.
int32_t SCRABits::FindFreeRun(int32_t length, int32_t alignment, int32_t limit) const {
  const int32_t step = alignment > 1 ? alignment : 1;
  if (length <= 0) return -1;
  // Keeps Test within the set when the caller's limit exceeds it.
  limit = std::min(limit, n_);
  for (int32_t start = 0; start + length <= limit; start += step) {
    int32_t k = 0;
    while (k < length && !Test(start + k)) ++k;
    if (k == length) return start;
  }
  return -1;
}

// M0, Scc and immediates give -1, and so does a VirtualLaneMask until Setup turns it into a
// scalar. LiveMask counts as scalar although NewRecord does not make it allocatable, so callers
// that need the difference test the kind as well.
int32_t SCRegisterAllocator::ClassOfKind(SCOperandKind k) {
  switch (k) {
    case SCOperandKind::Sgpr:
    case SCOperandKind::VirtualScalar:
    case SCOperandKind::LiveMask: return static_cast<int32_t>(SCRegClass::kScalar);
    case SCOperandKind::Vgpr:
    case SCOperandKind::VirtualVector: return static_cast<int32_t>(SCRegClass::kVector);
    default: return -1;
  }
}

// A register kind with a number beyond the file is not the allocator's to move. Only the first
// register is tested, not the whole span of a wide value.
bool SCRegisterAllocator::PhysicalInFile(const SCOperand* r) const {
  if (!r || r->number < 0) return false;
  if (r->kind == SCOperandKind::Sgpr) return r->number < kSCScalarFileSize;
  if (r->kind == SCOperandKind::Vgpr) return r->number < kSCVectorFileSize;
  return false;
}

// Also answers false for a null instruction or one without a record, so it can be called directly
// on an operand's definer.
bool SCRegisterAllocator::Allocated(const SCInst* inst) const {
  const SCRegisterAllocatorPhaseData* r = inst ? Rec(inst) : nullptr;
  return r && !(r->flags & kSCRANotAllocated);
}

// Matches by operand identity, not by register number. The result is -1 for an operand without a
// definer or one its definer no longer lists.
int32_t SCRegisterAllocator::DefiningDstIndex(const SCOperand* r) const {
  const SCInst* d = r ? r->definer : nullptr;
  if (!d) return -1;
  for (uint32_t k = 0; k < d->DstCount(); ++k) {
    if (d->GetDstOperand(k) == r) return static_cast<int32_t>(k);
  }
  return -1;
}

uint32_t SCRegisterAllocator::SourceDwords(const SCInst* inst, uint32_t i) const {
  const SCOperand* r = inst->GetSrcOperand(i);
  const uint16_t size = inst->GetSrcSize(i) ? inst->GetSrcSize(i) : (r ? r->size : 0);
  return Dwords(size);
}

// Gives the first register a source reads, with the byte offset folded in: an operand numbered 40
// read at offset 8 yields 42. The result is -1 for another class, a register outside the file or a
// definer that is not allocated. With requireNumbered, values Number has not handled are rejected
// too, since their numbers do not index the liveness sets yet.
int32_t SCRegisterAllocator::SourceRegister(const SCInst* inst, uint32_t i, int32_t c, bool requireNumbered) const {
  const SCOperand* r = inst->GetSrcOperand(i);
  if (!r || ClassOfKind(r->kind) != c) return -1;
  const bool physical = r->kind == SCOperandKind::Sgpr || r->kind == SCOperandKind::Vgpr;
  if (physical && !PhysicalInFile(r)) return -1;
  if (!Allocated(r->definer)) return -1;
  if (requireNumbered) {
    const int32_t k = DefiningDstIndex(r);
    if (k < 0 || !(Rec(r->definer)->dstWord[static_cast<size_t>(k)] & kSCRANumbered)) return -1;
  }
  return r->number + inst->GetSrcOffset(i) / 4;
}

// Call it once the operands are in place: the arrays are sized from the current counts, and a
// source added later would have no entry. The instruction keeps a pointer into records_, so that
// container must not move its elements as it grows.
SCRegisterAllocatorPhaseData* SCRegisterAllocator::NewRecord(SCInst* inst) {
  SCRegisterAllocatorPhaseData& rec = records_.emplace_back();
  inst->phaseData = &rec;
  rec.dstWord.assign(inst->DstCount(), 0);
  rec.dstDead.assign(inst->DstCount(), 0);
  rec.srcLastUse.assign(inst->SrcCount(), 0);
  bool allocatable = false;
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (!d) continue;
    const int32_t c = ClassOfKind(d->kind);
    if (c < 0 || d->kind == SCOperandKind::LiveMask) continue;
    const bool physical = d->kind == SCOperandKind::Sgpr || d->kind == SCOperandKind::Vgpr;
    if (physical && !PhysicalInFile(d)) continue;
    allocatable = true;
    rec.flags |= c == 0 ? kSCRAHasScalar : kSCRAHasVector;
    uint32_t word = 0;
    const uint32_t n = Dwords(d->size);
    // The low bits hold the alignment. Scalar pairs need an even register and multiples of four
    // dwords a multiple of four, so 8 bytes give 2, 16 or 32 bytes give 4, and 12 bytes give 0.
    // Vector values have no such constraint.
    if (d->kind == SCOperandKind::VirtualScalar) word |= n == 2 ? 2 : (n % 4 == 0 ? 4 : 0);
    if (physical) word |= kSCRANumbered;
    rec.dstWord[i] = word;
  }
  // Sources set the class flags too, so the liveness scans also visit an instruction that reads
  // registers without defining any.
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const int32_t c = ClassOfKind(inst->GetSrcOperand(i) ? inst->GetSrcOperand(i)->kind : SCOperandKind::None);
    if (c >= 0) rec.flags |= c == 0 ? kSCRAHasScalar : kSCRAHasVector;
  }
  // A call is excluded even when it has destinations of an allocatable kind.
  if (inst->opcode == SCOpcode::call || !allocatable) rec.flags |= kSCRANotAllocated;
  return &rec;
}

// Must come first: it creates the block and instruction records the other passes read, rewrites
// special operand kinds, and fixes the budgets, the reserve and the block orders.
void SCRegisterAllocator::Setup() {
  SCTargetInfo* target = compiler_->scTargetInfo;
  if (!target) compiler_->Fail(kStatusInternal, 0xffffffffu);
  // Client limits beyond what the files encode are capped at the files.
  budget_[0] = static_cast<int32_t>(std::min<uint32_t>(target->GetScalarRegisterLimit(), kSCScalarFileSize));
  budget_[1] = static_cast<int32_t>(std::min<uint32_t>(target->GetVectorRegisterLimit(), kSCVectorFileSize));
  hints_ = compiler_->IsOption(Option::AllocationPreferenceHints);
  const uint32_t mode = compiler_->scShaderInfo ? compiler_->scShaderInfo->GetClientWord2624() : 0;
  // Mode 2 switches the preference hints off even if the option asked for them. Without shader
  // info the mode is 0 and both settings stay as they are.
  if (mode == 2) {
    recolourMode_ = SCRecolourMode::kKeepUsed;
    hints_ = false;
  } else if (mode == 3) {
    recolourMode_ = SCRecolourMode::kWholeFile;
  }
  for (int32_t c = 0; c < kSCRegClassCount; ++c) {
    reservedRegs_[c].Resize(c == 0 ? kSCScalarFileSize : kSCVectorFileSize);
    used_[c].Resize(c == 0 ? kSCScalarFileSize : kSCVectorFileSize);
  }
  bool liveMask = false;
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    b->phaseData = &blockRecords_.emplace_back();
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        SCOperand* d = inst->GetDstOperand(i);
        if (!d) continue;
        const int32_t c = ClassOfKind(d->kind);
        // The kind changes before NewRecord runs below, so the record already sees an ordinary
        // scalar. c still holds the class of the old kind, which is why the size check further
        // down asks for the class again.
        if (d->kind == SCOperandKind::VirtualLaneMask) {
          d->kind = SCOperandKind::VirtualScalar;
          d->number = NextVirtualRegister(compiler_, SCOperandKind::VirtualScalar);
        } else if (d->kind == SCOperandKind::VirtualM0) {
          // All virtual M0 values collapse onto the one real register. The count tells whether
          // several of them now compete for it.
          d->kind = SCOperandKind::M0;
          d->number = 0;
          ++m0Definitions_;
        } else if (d->kind == SCOperandKind::LiveMask) {
          liveMask = true;
          // Comparing with the last entry is enough to list an instruction once, as its
          // destinations are visited in a row.
          if (liveMaskInsts_.empty() || liveMaskInsts_.back() != inst) liveMaskInsts_.push_back(inst);
        } else if ((d->kind == SCOperandKind::Sgpr || d->kind == SCOperandKind::Vgpr) && PhysicalInFile(d)) {
          // One past the last register of the value: a pair at s4 gives 6. Virtual numbers start
          // at the highest such end, so they cannot coincide with a fixed destination register.
          const int32_t end = std::min(d->number + static_cast<int32_t>(Dwords(d->size)),
                                       c == 0 ? kSCScalarFileSize : kSCVectorFileSize);
          firstVirtual_[c] = std::max(firstVirtual_[c], end);
        }
        // The records keep per-dword facts in 64-bit masks, so the width of a value has to stay
        // bounded.
        if (ClassOfKind(d->kind) >= 0 && Dwords(d->size) > kSCMaxValueDwords) compiler_->Fail(kSCStatusOutOfRegisters, 0xffffffffu);
      }
      // Registers addressed relatively stay out of every colouring.
      auto reserve = [&](const SCOperand* r, uint32_t bytes, uint32_t offset) {
        if (!PhysicalInFile(r)) return;
        const int32_t c = ClassOfKind(r->kind);
        // Size and offset are in bytes. Eight bytes at offset 8 of an operand at s10 reserve s12
        // and s13.
        for (uint32_t k = 0; k < Dwords(bytes); ++k) reservedRegs_[c].Set(r->number + static_cast<int32_t>(offset / 4 + k));
      };
      if (In(kReservedDstOps, inst->opcode)) {
        for (uint32_t i = 0; i < inst->DstCount(); ++i) {
          if (inst->GetDstOperand(i)) reserve(inst->GetDstOperand(i), inst->GetDstOperand(i)->size, 0);
        }
      }
      if (In(kReservedSrc2Ops, inst->opcode)) {
        for (uint32_t i = 2; i < inst->SrcCount(); ++i) reserve(inst->GetSrcOperand(i), inst->GetSrcSize(i), inst->GetSrcOffset(i));
      }
      if (In(kReservedSrc0Ops, inst->opcode) && inst->SrcCount() > 0) {
        reserve(inst->GetSrcOperand(0), inst->GetSrcSize(0), inst->GetSrcOffset(0));
      }
      if (inst->opcode == SCOpcode::call) hasCalls_ = true;
      // Comes after the loop over the destinations, because the record copies properties of their
      // final kinds.
      NewRecord(inst);
    }
    if (b->callTarget) hasCalls_ = true;
  }
  // The reserve at the scalar file's top: the scratch-input values and the
  // pixel stage's live-mask pair, rounded up to four.
  int32_t reserve = liveMask ? 2 : 0;
  if (compiler_->IsOption(Option::RegisterSpilling)) {
    for (const SCInst* input : {cfg_->firstSpecialInput, cfg_->secondSpecialInput}) {
      if (input && input->DstCount() && input->GetDstOperand(0)) reserve += static_cast<int32_t>(Dwords(input->GetDstOperand(0)->size));
    }
  }
  // Rounds up to a multiple of four: 0 stays 0, 2 becomes 4, and 2 plus two inputs of 4 and 1
  // dwords makes 7 and becomes 8.
  reserved_[0] = (reserve + 3) & ~3;
  for (int32_t c = 0; c < kSCRegClassCount; ++c) {
    order_[c] = BlockOrder(c);
    // Fixed registers keep their own numbers below this start, so fixed and virtual values share
    // one index space in the liveness sets.
    next_[c] = globals_[c] = firstVirtual_[c];
  }
  SetupCalls();
  if (m0Definitions_ > 1) RematerialiseM0();
}

std::vector<SCBlock*> SCRegisterAllocator::BlockOrder(int32_t c) {
  ArenaVector v{};
  ArenaVectorInitEmpty(&v, cfg_->PassArena());
  cfg_->ComputeBlockOrder(c == 0, &v);
  std::vector<SCBlock*> order;
  // A new epoch invalidates all earlier marks at once, with no clearing pass.
  const int32_t epoch = ++cfg_->visitEpoch;
  // Blocks no walk reaches still get registers; they go first, so the
  // reverse walk colours them last.
  for (uint32_t i = 0; i < v.size; ++i) reinterpret_cast<SCBlock*>(v.data[i])->visitMark = epoch;
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    if (b->visitMark != epoch) order.push_back(b);
  }
  // A block both walks reach (a subroutine's and the main one's) counts once.
  const int32_t taken = ++cfg_->visitEpoch;
  for (SCBlock* b : order) b->visitMark = taken;
  for (uint32_t i = 0; i < v.size; ++i) {
    auto* b = reinterpret_cast<SCBlock*>(v.data[i]);
    if (b->visitMark == taken) continue;
    b->visitMark = taken;
    order.push_back(b);
  }
  return order;
}

// Each reader of an M0 value that is no longer the register's content gets
// a clone of its definition right in front of it. A clone writes M0 too, so
// it becomes the register's content.
void SCRegisterAllocator::RematerialiseM0() {
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    // Starts empty in each block, because M0's content on entry is not tracked. The first reader
    // of a value defined elsewhere therefore gets a clone, even if the register still happens to
    // hold that value.
    const SCInst* current = nullptr;
    std::unordered_map<const SCInst*, SCInst*> clones;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        SCOperand* s = inst->GetSrcOperand(i);
        if (!s || s->kind != SCOperandKind::M0 || !s->definer || s->definer == current) continue;
        const SCInst* def = s->definer;
        const int32_t index = DefiningDstIndex(s);
        // A phi cannot be repeated in front of a reader, so its readers are left alone.
        if (index < 0 || def->opcode == SCOpcode::phi) continue;
        // A later reader of the same value reuses the clone while it holds.
        auto reuse = clones.find(def);
        // A clone is good only while nothing else has written M0. After clones for a, then b, a
        // further reader of a needs a new one, since current is now the clone of b.
        if (reuse != clones.end() && reuse->second == current) {
          inst->SetSrcOperandPart(i, reuse->second->GetDstOperand(static_cast<uint32_t>(index)), inst->GetSrcOffset(i),
                                  inst->GetSrcSize(i), compiler_);
          continue;
        }
        // The clone reads the definition's sources again at this point, which lengthens their
        // lives. Liveness must therefore be computed afterwards.
        SCInst* clone = SCOpcodeTableOf(compiler_)->NewInst(compiler_, def->opcode);
        for (uint32_t j = 0; j < def->SrcCount(); ++j) {
          if (def->GetSrcOperand(j)) clone->CopySrcFrom(j, def, j, compiler_);
        }
        clone->SetDstReg(compiler_, static_cast<uint32_t>(index), SCOperandKind::M0, 0, s->size);
        SCBlockInsertBefore(b, inst, clone);
        NewRecord(clone);
        inst->SetSrcOperandPart(i, clone->GetDstOperand(static_cast<uint32_t>(index)), inst->GetSrcOffset(i),
                                inst->GetSrcSize(i), compiler_);
        // The clone sits in front of inst, where the walk has already passed, so its effect on M0
        // is recorded by hand.
        current = clone;
        clones[def] = clone;
      }
      // Follows the sources, because an instruction that reads and writes M0 reads the old
      // content.
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (d && d->kind == SCOperandKind::M0) current = inst;
      }
    }
  }
}

// Numbers count dwords, so a value of three dwords takes three in a row. Values that cross blocks
// are numbered first, which lets the block sets cover just the range below globals_. Starting at
// 4, a crossing pair takes 4 and 5, globals_ becomes 6 and the first local value gets 6.
void SCRegisterAllocator::Number(int32_t c) {
  const auto virtualKind = c == 0 ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector;
  auto give = [&](SCOperand* d, uint32_t& word) {
    word |= kSCRANumbered;
    d->number = next_[c];
    next_[c] += static_cast<int32_t>(Dwords(d->size));
  };
  // Values read in another block than their own come first.
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        SCOperand* s = inst->GetSrcOperand(i);
        // Allocated is asked before the definer's block is looked at, since it also turns away an
        // operand without a definer.
        if (!s || s->kind != virtualKind || !Allocated(s->definer) || s->definer->block == b) continue;
        const int32_t k = DefiningDstIndex(s);
        if (k < 0) continue;
        uint32_t& word = Rec(s->definer)->dstWord[static_cast<size_t>(k)];
        // A value read in several other blocks is met once per read but numbered only the first
        // time.
        if (!(word & kSCRANumbered)) give(s, word);
      }
    }
  }
  globals_[c] = next_[c];
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      // This pass goes over definitions instead of reads, so it also reaches values that no
      // instruction reads.
      if (!Allocated(inst)) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        SCOperand* d = inst->GetDstOperand(i);
        uint32_t& word = Rec(inst)->dstWord[i];
        if (d && d->kind == virtualKind && !(word & kSCRANumbered)) give(d, word);
      }
    }
  }
}

// Backward liveness for one class over the numbers below globals_. A first pass finds each block's
// definitions and its reads of values not yet defined there; the sweeps then carry these against
// the flow. It needs Number to have run for the class.
void SCRegisterAllocator::ComputeLiveness(int32_t c) {
  const int32_t n = globals_[c];
  const uint32_t classFlag = c == 0 ? kSCRAHasScalar : kSCRAHasVector;
  for (SCBlock* b : order_[c]) {
    SCRegisterAllocatorPhaseBlockData* br = Rec(b);
    br->liveIn.Resize(n);
    br->liveOut.Resize(n);
    br->defs.Resize(n);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      SCRegisterAllocatorPhaseData* r = Rec(inst);
      if (!(r->flags & classFlag)) continue;
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const int32_t reg = SourceRegister(inst, i, c, true);
        if (reg < 0) continue;
        for (int32_t k = 0; k < static_cast<int32_t>(SourceDwords(inst, i)); ++k) {
          // Sources are handled before the instruction's own destinations, so an instruction that
          // rewrites a register it reads still makes the old value live into the block.
          if (!br->defs.Test(reg + k)) br->liveIn.Set(reg + k);
        }
      }
      // Reads of unallocated instructions have been counted by now; only their destinations are
      // left out. A lowered phi's copy depends on this.
      if (r->flags & kSCRANotAllocated) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (!d || ClassOfKind(d->kind) != c || !(r->dstWord[i] & kSCRANumbered)) continue;
        const bool input = inst->SrcCount() == 0 && (d->kind == SCOperandKind::Sgpr || d->kind == SCOperandKind::Vgpr);
        for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
          br->defs.Set(d->number + k);
          // An input's register is taken from the block's start.
          if (input) {
            // The bit stays set even though defs holds the register as well, because the sweeps
            // only add to liveIn.
            br->liveIn.Set(d->number + k);
            // A fixed input is its own colour, so its entry maps to itself.
            if (d->number + k < static_cast<int32_t>(table_[c].size())) table_[c][static_cast<size_t>(d->number + k)] = d->number + k;
          }
        }
      }
    }
  }
  // Post-order sweeps until nothing grows.
  for (bool changed = true; changed;) {
    changed = false;
    for (SCBlock* b : order_[c]) {
      SCRegisterAllocatorPhaseBlockData* br = Rec(b);
      // A subroutine's exit returns: nothing of it is live out.
      if (br->functionEntry && SCBlockIsFunctionExit(b)) {
        // Successors are not merged in here, so only what the block itself reads before defining
        // it becomes live at its start.
        changed |= br->liveIn.OrAndNot(br->liveOut, br->defs);
        continue;
      }
      // A call runs its callee first.
      if (br->callee) br->liveOut.Or(Rec(br->callee)->liveIn);
      for (uint32_t s = 0; s < b->SuccCount(); ++s) {
        if (SCBlock* t = SCBlockSuccessor(b, static_cast<int32_t>(s))) br->liveOut.Or(Rec(t)->liveIn);
      }
      // Scalar registers belong to the whole wave and EXEC does not mask writes to them, so a
      // scalar has to survive wherever the wave runs, not just along the edges its lanes take.
      if (c == 0) {
        for (uint32_t s = 0; s < b->waveSuccs.size; ++s) {
          if (SCBlock* t = SCBlockWaveSuccessor(b, static_cast<int32_t>(s))) br->liveOut.Or(Rec(t)->liveIn);
        }
      }
      // Only growth of liveIn calls for another sweep, since liveOut is derived from the liveIn of
      // other blocks.
      changed |= br->liveIn.OrAndNot(br->liveOut, br->defs);
    }
  }
  // Placed after the fixed point, because the wave sets start from the finished liveIn sets.
  if (c == 1 && spilled_[0]) ComputeWaveLiveness(n);
  if (hasCalls_) SaveAroundCalls(c);
}

// Lanes that left a loop keep their vector values while the wave runs on:
// over wave edges too, a value stays in its register for them. A lane
// register is read by lane regardless of EXEC, so it is live that way
// outright; other values only matter where a lane write, blind to EXEC,
// lands on their register (RecordLiveAcrossLaneWrites).
void SCRegisterAllocator::ComputeWaveLiveness(int32_t n) {
  SCRABits lanes;
  lanes.Resize(n);
  bool any = false;
  for (SCBlock* b : order_[1]) {
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      const SCOperand* d = inst->opcode == SCOpcode::v_writelane_b32 ? inst->GetDstOperand(0) : nullptr;
      if (!d || d->kind != SCOperandKind::VirtualVector || !Allocated(inst)) continue;
      any = true;
      // The block sets cover numbers below n, so a lane register local to its block needs no bit
      // here.
      if (d->number < n) lanes.Set(d->number);
    }
  }
  // Blocks outside the order (none reaches them) keep empty sets.
  for (DListNode* x = cfg_->blocks.head.next; x != cfg_->blocks.End(); x = x->next) {
    if (SCRegisterAllocatorPhaseBlockData* br = Rec(static_cast<SCBlock*>(x))) {
      // Done for all blocks and before the early return, so sets from a former round cannot linger
      // when there are no lane writes.
      br->waveIn.Resize(0);
      br->waveOut.Resize(0);
      br->held.Resize(0);
    }
  }
  if (!any) return;
  // Over every vector dword: a phi read in its own block only is held over
  // wave edges too.
  const int32_t all = next_[1];
  orderIndex_.clear();
  // Gives each block its slot in ahead_ and inRegion_. A block missing from the map is outside the
  // order, and the region walks do not enter it.
  for (size_t k = 0; k < order_[1].size(); ++k) orderIndex_[order_[1][k]] = k;
  for (SCBlock* b : order_[1]) {
    Rec(b)->waveIn.Resize(all);
    Rec(b)->waveOut.Resize(all);
    Rec(b)->held.Resize(all);
    // liveIn covers the cross-block numbers and waveIn all of them; Or fills the shared words and
    // the rest starts empty.
    Rec(b)->waveIn.Or(Rec(b)->liveIn);
  }
  ahead_.assign(order_[1].size(), 0);
  inRegion_.assign(order_[1].size(), 0);
  for (bool changed = true; changed;) {
    changed = false;
    for (SCBlock* b : order_[1]) {
      SCRegisterAllocatorPhaseBlockData* br = Rec(b);
      for (uint32_t s = 0; s < b->SuccCount(); ++s) {
        if (SCBlock* t = SCBlockSuccessor(b, static_cast<int32_t>(s)); t && Rec(t)) br->waveOut.Or(Rec(t)->waveIn);
      }
      for (uint32_t s = 0; s < b->waveSuccs.size; ++s) {
        if (SCBlock* t = SCBlockWaveSuccessor(b, static_cast<int32_t>(s)); t && Rec(t)) br->waveOut.Or(Rec(t)->waveIn);
      }
      changed |= br->waveIn.OrAndNot(br->waveOut, br->defs);
    }
  }
  AddWaveLivePhis();
  // Both steps add to the wave sets after the fixed point and nothing propagates them further, so
  // each has to cover its whole region by itself.
  HoldForWaitingLanes(lanes);
  SCRABits part;
  part.Resize(n);
  for (SCBlock* b : order_[1]) {
    part.AssignAnd(Rec(b)->waveIn, lanes);
    Rec(b)->liveIn.Or(part);
    part.AssignAnd(Rec(b)->waveOut, lanes);
    Rec(b)->liveOut.Or(part);
  }
}

// Collects the blocks on paths from `from` to the join: a forward walk marks what can be reached,
// and a backward walk from the join keeps the marked ones. With A leading to B and C, both leading
// to D, and C also to a dead end X, the region from A to D is B and C. The join is left out, and a
// start block is in it only if a path leads back to it.
void SCRegisterAllocator::WaitRegion(const std::vector<SCBlock*>& from, SCBlock* join) {
  // Fresh marks per call save clearing the two arrays, which matters as this runs per phi and per
  // edge.
  const int32_t epoch = ++regionEpoch_;
  regionBlocks_.clear();
  std::vector<SCBlock*> work;
  auto indexOf = [&](const SCBlock* t) -> int64_t {
    auto it = t && t != join ? orderIndex_.find(t) : orderIndex_.end();
    return it == orderIndex_.end() ? -1 : static_cast<int64_t>(it->second);
  };
  auto aheadVisit = [&](SCBlock* t) {
    const int64_t k = indexOf(t);
    // The mark ends the walk on loops, as a block is queued at most once per direction.
    if (k < 0 || ahead_[static_cast<size_t>(k)] == epoch) return;
    ahead_[static_cast<size_t>(k)] = epoch;
    work.push_back(t);
  };
  auto forward = [&](SCBlock* b) {
    for (uint32_t s = 0; s < b->SuccCount(); ++s) aheadVisit(SCBlockSuccessor(b, static_cast<int32_t>(s)));
    for (uint32_t s = 0; s < b->waveSuccs.size; ++s) aheadVisit(SCBlockWaveSuccessor(b, static_cast<int32_t>(s)));
  };
  for (SCBlock* b : from) forward(b);
  while (!work.empty()) {
    SCBlock* b = work.back();
    work.pop_back();
    forward(b);
  }
  // Back from the join: a block on a path from `from` to the join is ahead,
  // so the walk stays among those.
  auto behindVisit = [&](SCBlock* t) {
    const int64_t k = indexOf(t);
    if (k < 0 || ahead_[static_cast<size_t>(k)] != epoch || inRegion_[static_cast<size_t>(k)] == epoch) return;
    inRegion_[static_cast<size_t>(k)] = epoch;
    regionBlocks_.push_back(t);
    work.push_back(t);
  };
  auto backward = [&](SCBlock* b) {
    for (uint32_t s = 0; s < b->PredCount(); ++s) behindVisit(SCBlockPredecessor(b, static_cast<int32_t>(s)));
    for (uint32_t s = 0; s < b->wavePreds.size; ++s) behindVisit(SCBlockWavePredecessor(b, static_cast<int32_t>(s)));
  };
  // The forward walk has drained work, so the same stack serves the second walk.
  backward(join);
  while (!work.empty()) {
    SCBlock* b = work.back();
    work.pop_back();
    backward(b);
  }
}

// A phi's copies run at the end of its predecessors under their lanes'
// EXEC: lanes that took an edge keep the value in the phi's register while
// the wave runs on to the join, through copies of other lanes on the way.
// So the phi is held wherever the wave passes from one of its copies to
// its block.
void SCRegisterAllocator::AddWaveLivePhis() {
  std::vector<SCBlock*> from;
  for (SCBlock* s : order_[1]) {
    // Phis stand at the head of a block, so the first other instruction ends the search.
    for (SCInst* phi = s->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
      const SCOperand* d = phi->GetDstOperand(0);
      if (!Allocated(phi) || !d || d->kind != SCOperandKind::VirtualVector || d->number < 0) continue;
      from.clear();
      bool wave = false;
      for (uint32_t i = 0; i < phi->SrcCount(); ++i) {
        const SCOperand* src = phi->GetSrcOperand(i);
        SCInst* copy = src ? src->definer : nullptr;
        // Only a source that comes from this phi's own copy counts, and the copy must still sit in
        // a block of the order.
        if (!copy || !copy->block || !Rec(copy) || Rec(copy)->linked != phi || !orderIndex_.count(copy->block)) continue;
        from.push_back(copy->block);
        wave |= copy->block->waveSuccs.size > 0;
      }
      if (!wave) continue;
      WaitRegion(from, s);
      auto hold = [&](SCRABits* bits) {
        for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) bits->Set(d->number + k);
      };
      for (SCBlock* b : regionBlocks_) {
        hold(&Rec(b)->waveIn);
        hold(&Rec(b)->waveOut);
      }
      // In these blocks the phi's register is written at the end, so it is held from there on and
      // not at their start.
      for (SCBlock* b : from) hold(&Rec(b)->waveOut);
    }
  }
}

// Lanes that leave a block while the wave runs on (a break or continue:
// the block has wave successors) wait at its successor with every vector
// value live there. Meanwhile the wave may define such a value again (one
// of a loop's header, made each trip): for the waiting lanes that write is
// masked and ends nothing, so the value is held all through the blocks
// the wave runs before they rejoin.
void SCRegisterAllocator::HoldForWaitingLanes(const SCRABits& lanes) {
  SCRABits keep;
  keep.Resize(globals_[1]);
  for (SCBlock* p : order_[1]) {
    if (p->waveSuccs.size == 0) continue;
    for (uint32_t k = 0; k < p->SuccCount(); ++k) {
      SCBlock* s = SCBlockSuccessor(p, static_cast<int32_t>(k));
      if (!s || !orderIndex_.count(s)) continue;
      keep.ClearAll();
      bool any = false;
      Rec(s)->liveIn.ForEach([&](int32_t v) {
        // Lane registers are made live over wave edges outright by ComputeWaveLiveness, so they
        // need no holding here.
        if (lanes.Test(v)) return;
        keep.Set(v);
        any = true;
      });
      if (!any) continue;
      WaitRegion({p}, s);
      for (SCBlock* b : regionBlocks_) {
        // held is kept apart from the live sets for RecordLiveAcrossLaneWrites, where a definition
        // normally ends a value in the backward scan; a held one lives on above it.
        Rec(b)->held.Or(keep);
        Rec(b)->waveIn.Or(keep);
        Rec(b)->waveOut.Or(keep);
      }
    }
  }
}

// Stores at each lane write the vector dwords live across it over wave
// edges (lane values aside: they share registers lane by lane), and per
// dword the lane writes it crosses; the colouring keeps the two apart.
void SCRegisterAllocator::RecordLiveAcrossLaneWrites() {
  // Cleared before the early return, so entries of an earlier round do not survive when no scalar
  // is spilled.
  laneWritesAcross_.clear();
  if (!spilled_[0]) return;
  laneWritesAcross_.resize(static_cast<size_t>(next_[1]));
  auto laneWrite = [&](const SCInst* inst) -> const SCOperand* {
    const SCOperand* d = inst->opcode == SCOpcode::v_writelane_b32 ? inst->GetDstOperand(0) : nullptr;
    if (!d || d->kind != SCOperandKind::VirtualVector || !Allocated(inst) || d->number < 0 || d->number >= next_[1]) {
      return nullptr;
    }
    return d;
  };
  std::vector<char> laneValue(static_cast<size_t>(next_[1]), 0);
  std::vector<SCBlock*> blocks;
  // All lane registers have to be known before the scan below starts, because one can be live
  // across a write in a block that comes earlier than its own.
  for (SCBlock* b : order_[1]) {
    bool writes = false;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (const SCOperand* d = laneWrite(inst)) {
        laneValue[static_cast<size_t>(d->number)] = 1;
        writes = true;
      }
    }
    if (writes) blocks.push_back(b);
  }
  SCRASparseSet live;
  live.Resize(next_[1]);
  for (SCBlock* b : blocks) {
    live.ClearAll();
    // Starts from the wave set, not liveOut, so values kept only for waiting lanes are seen as
    // well.
    Rec(b)->waveOut.ForEach([&](int32_t v) { live.Set(v); });
    for (SCInst* inst = b->LastInst(); inst; inst = inst->previous == &b->insts.head ? nullptr : static_cast<SCInst*>(inst->previous)) {
      SCRegisterAllocatorPhaseData* r = Rec(inst);
      if (!r || !(r->flags & kSCRAHasVector)) continue;
      // Handled before the instruction's own operands change the set, so live holds what is needed
      // after the write. A write to 40 with 12 and 13 live stores both with the instruction and
      // adds 40 to the entries of 12 and 13, so the conflict can be looked up from either side.
      if (const SCOperand* d = laneWrite(inst)) {
        r->liveAcross.clear();
        for (const int32_t v : live.Members()) {
          if (v == d->number || laneValue[static_cast<size_t>(v)]) continue;
          r->liveAcross.push_back(v);
          laneWritesAcross_[static_cast<size_t>(v)].push_back(d->number);
        }
      }
      if (!(r->flags & kSCRANotAllocated)) {
        for (uint32_t i = 0; i < inst->DstCount(); ++i) {
          const SCOperand* d = inst->GetDstOperand(i);
          if (!d || ClassOfKind(d->kind) != 1 || d->number < 0) continue;
          if (d->kind == SCOperandKind::Vgpr && !PhysicalInFile(d)) continue;
          for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
            // A held value is not ended by its definition, since lanes masked out at that write
            // still rely on the older content.
            if (!Rec(b)->held.Test(d->number + k)) live.Clear(d->number + k);
          }
        }
      }
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const int32_t reg = SourceRegister(inst, i, 1, false);
        for (int32_t k = 0; reg >= 0 && k < static_cast<int32_t>(SourceDwords(inst, i)); ++k) live.Set(reg + k);
      }
    }
  }
}

// Walks each block backwards from liveOut and notes per dword which results are never read and
// which reads are the last. Needs the sets of ComputeLiveness for the same class. Save and restore
// instructions around calls are passed over and leave the live set alone.
void SCRegisterAllocator::ScanLastUses(int32_t c) {
  const uint32_t classFlag = c == 0 ? kSCRAHasScalar : kSCRAHasVector;
  SCRASparseSet live;
  live.Resize(next_[c]);
  for (SCBlock* b : order_[c]) {
    live.ClearAll();
    Rec(b)->liveOut.ForEach([&](int32_t v) { live.Set(v); });
    for (SCInst* inst = b->LastInst(); inst; inst = inst->previous == &b->insts.head ? nullptr : static_cast<SCInst*>(inst->previous)) {
      SCRegisterAllocatorPhaseData* r = Rec(inst);
      if (!(r->flags & classFlag) || (r->flags & kSCRACallSaveRestore)) continue;
      if (!(r->flags & kSCRANotAllocated)) {
        for (uint32_t i = 0; i < inst->DstCount(); ++i) {
          const SCOperand* d = inst->GetDstOperand(i);
          if (!d || ClassOfKind(d->kind) != c) continue;
          const bool physical = d->kind == SCOperandKind::Sgpr || d->kind == SCOperandKind::Vgpr;
          if (physical && !PhysicalInFile(d)) continue;
          // The masks are rebuilt from zero, so a repeated scan does not inherit old bits.
          r->dstDead[i] = 0;
          for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
            // Nothing below reads a dword that is not live here. A result of three dwords of which
            // only the middle one is read later gets the mask 5.
            if (!live.Test(d->number + k)) r->dstDead[i] |= 1ull << k;
            live.Clear(d->number + k);
          }
        }
      }
      // Runs from the last source to the first, so when one instruction reads a register twice,
      // the later source gets the last-use bit and the earlier one does not.
      for (uint32_t i = inst->SrcCount(); i-- > 0;) {
        const int32_t reg = SourceRegister(inst, i, c, false);
        if (reg < 0) continue;
        r->srcLastUse[i] = 0;
        for (int32_t k = 0; k < static_cast<int32_t>(SourceDwords(inst, i)); ++k) {
          // A dword not live below this point is read here for the last time. If only the high
          // dword of a pair is needed later, the mask is 1.
          if (!live.Test(reg + k)) {
            r->srcLastUse[i] |= 1ull << k;
            live.Set(reg + k);
          }
        }
      }
    }
  }
  // Waits for the vector class, as it works from the vector wave sets.
  if (c == 1) RecordLiveAcrossLaneWrites();
}

}  // namespace orv::sc
