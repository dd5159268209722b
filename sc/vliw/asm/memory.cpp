// Scratch and scatter memory: reads and writes as buffer-form CF words. The
// program's scratch buffers share one space, each at the running offset of
// the buffers numbered below it; an element is a constant (array base) or
// channel x of an index register.
#include <algorithm>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/sc_interface.h"
#include "sc/core/simplify/scratch_rules.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kKindScratch = 63;  // SMB
constexpr uint32_t kKindScatter = 80;  // G
// Buffer-form types: plain and indexed writes, direct and indexed reads.
constexpr uint32_t kWriteDirect = 0;
constexpr uint32_t kWriteIndexed = 1;
constexpr uint32_t kReadDirect = 2;
constexpr uint32_t kReadIndexed = 3;
constexpr uint32_t kAcknowledged = 2;  // a write's type plus 2: its acknowledged form
constexpr uint32_t kElemSizeVector = 3;  // four dwords per element
// The fetch-form read word: the memory-read fetch opcode, the buffer kind
// codes, and data formats by component count (1-4).
constexpr uint32_t kFetchMemoryRead = 2;
constexpr uint32_t kMemKindScratch = 0;
constexpr uint32_t kMemKindScatter = 2;
constexpr uint32_t kFormatByComponents[5] = {35, 14, 30, 48, 35};

}  // namespace

void TovanProgramAssembler::LayOutScratchBuffers() {
  std::fill(std::begin(scratchSizes_), std::end(scratchSizes_), 0);
  std::fill(std::begin(scratchOffsets_), std::end(scratchOffsets_), 0);
  writesMemory_ = false;
  CFG* cfg = compiler()->cfg;
  // The declarations sit in the entry or, once it was folded, the block
  // after it; a buffer opened without the CFG's size table learning its
  // size still gets its room there.
  for (Block* b = cfg ? cfg->FirstBlock() : nullptr; b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (inst->Opcode() == IrOp::IrScratchStore) writesMemory_ = true;
      if (inst->Opcode() != IrOp::IrMemInit || ResultKind(inst) != kKindScratch) continue;
      const int32_t n = inst->ops[0].number;
      const auto size = static_cast<int32_t>(inst->OpWord(kWordScratchDeclaredSize));
      if (n < 0 || n >= kScratchBuffers || size <= 0) continue;
      const ArenaVector* sizes = cfg->scratchBufferSizes;
      const bool known = sizes && static_cast<uint32_t>(n) < sizes->size &&
                         static_cast<int32_t>(sizes->data[n]) >= size;
      if (known) continue;
      cfg->EnsureScratchBuffer(n);
      inst->OpWord(kWordScratchNumber) = static_cast<uint32_t>(n);
      cfg->SetScratchBufferSize(inst, static_cast<uint32_t>(size));
    }
  }
  // One layout: the CFG's (it fails past the scratch limit).
  int64_t total = 0;
  if (cfg) {
    for (int32_t n = 0; n < kScratchBuffers; ++n) scratchOffsets_[n] = cfg->ScratchBufferOffset(n);
    const ArenaVector* sizes = cfg->scratchBufferSizes;
    const uint32_t count = sizes ? sizes->size : 0;
    for (uint32_t n = 0; n < count && n < kScratchBuffers; ++n)
      scratchSizes_[n] = std::max(0, static_cast<int32_t>(sizes->data[n]));
    total = cfg->ScratchBufferOffset(static_cast<int32_t>(std::max<uint32_t>(count, kScratchBuffers)));
  }
  scratchTotal_ = static_cast<int32_t>(total);
  target()->scratchTotal = scratchTotal_;
  // The client sizes the stage's scratch space from its output record.
  if (SCCompileOutput* out = HwLimits::RequestOutputRecord(compiler()))
    out->scratchRegisters = static_cast<uint32_t>(scratchTotal_);
}

int64_t TovanProgramAssembler::FoldedOffset(const IRInst* inst) {
  // A constant part of the element the address folded into the access.
  if (inst->OpWord(kWordAddressKind) != kLoadStoreOffsetKind) return 0;
  return static_cast<int32_t>(inst->OpWord(kWordMemoryOffset));
}

int32_t TovanProgramAssembler::ScratchOffset(int32_t n) {
  // A buffer without a declared size has no place in the scratch space.
  if (n < 0 || n >= kScratchBuffers || scratchSizes_[n] <= 0)
    compiler()->Fail(kStatusAssemblerContract, static_cast<uint32_t>(n));
  return scratchOffsets_[n];
}

TovanProgramAssembler::MemoryIndex TovanProgramAssembler::MemoryIndexOf(IRInst* inst, uint32_t operand) {
  const IROperand* op = inst->GetOperand(operand);
  IRInst* def = inst->GetSourceInst(operand);
  uint32_t channel = op ? (op->swizzle & 0xffu) : 0;
  if (channel > 3) channel = 0;
  MemoryIndex index;
  if (!def) return index;  // no index: element 0
  // A spill slot's declaration names its element.
  if (def->Opcode() == IrOp::IrMemIndex) {
    index.value = def->OpWord(kWordMemIndexSlot);
    return index;
  }
  uint32_t defChannel = channel;
  if (IRInst* d = FindChannelDef(def, channel, &defChannel)) {
    def = d;
    channel = defChannel;
  }
  if (IsConstDef(def) && HasConstComponent(def, channel)) {
    index.value = GetConstComponent(def, channel);
    return index;
  }
  const int32_t reg = HasPlainRegisterResult(def) ? DestGpr(def) : -1;
  if (reg < 0 || reg > 127) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
  index.direct = false;
  index.value = static_cast<uint32_t>(reg);
  index.channel = channel;
  return index;
}

TovanProgramAssembler::MemoryIndex TovanProgramAssembler::IndexInChannelX(IRInst* inst, MemoryIndex index) {
  if (index.direct || index.channel == 0) return index;
  // The CF word reads its element from channel x of the index register:
  // an index in another channel is copied first into channel x of a
  // register no value of the program holds.
  Compiler* c = compiler();
  CFG* cfg = c->cfg;
  if (slotMask_ != 0 || !cfg) c->Fail(kStatusAssemblerContract, inst->Opcode());
  if (indexCopyRegister_ < 0) {
    // Above the pool's highest register and every register an instruction
    // was given (the pool may not be kept).
    int32_t highest = cfg->HighestUsedRegister(0);
    if (highest >= 0) highest += std::max(cfg->RegisterClassStart(0), 0);
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (HasPlainRegisterResult(i)) {
          // Clause temporaries (registers past the GPR count) live in no GPR.
          const int32_t v = cfg->AllocatedRegister(i);
          if (v < target()->gprCount) highest = std::max(highest, v);
        }
    const int32_t r = highest + 1;
    if (r >= target()->gprCount)
      c->Fail(kStatusRegisterBudget, static_cast<uint32_t>(r));
    cfg->MarkRegisterUsed(r);
    indexCopyRegister_ = r;
  }
  uint32_t w[2] = {};
  Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(HwOpcode(IrOp::IrMovFloat)));
  Enc().Set(EncField::AluSrc0Sel, w, index.value);
  Enc().Set(EncField::AluSrc0Chan, w, index.channel);
  Enc().Set(EncField::AluSrc1Sel, w, kSelInline0);
  Enc().Set(EncField::AluDstGpr, w, static_cast<uint32_t>(indexCopyRegister_));
  Enc().Set(EncField::AluDstChan, w, 0);
  Enc().Set(EncField::AluWriteMask, w, 1);
  Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
  Enc().Set(EncField::AluLast, w, 1);
  for (SlotResult& r : previous_) r = SlotResult{};
  AppendAluWord(w, AluWordKind::Instruction);
  NoteWrittenRegister(static_cast<uint32_t>(indexCopyRegister_));
  index.value = static_cast<uint32_t>(indexCopyRegister_);
  index.channel = 0;
  return index;
}

void TovanProgramAssembler::EmitMemoryRead(IRInst* inst, uint32_t bufferKind) {
  Compiler* c = compiler();
  // Reduction memory needs its buffer size, which the program does not carry.
  if (bufferKind != kKindScratch && bufferKind != kKindScatter) NotYet();
  RequireDirectOperands(inst);
  const int32_t dst = DestGpr(inst);
  if (dst < 0 || dst > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const MemoryIndex index = IndexInChannelX(inst, MemoryIndexOf(inst, 2));
  const bool scratch = bufferKind == kKindScratch;
  const int32_t hw = HwOpcode(scratch ? IrOp::IrScratchLoad : IrOp::IrScatter);
  if (hw < 0) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const int64_t o = scratch ? ScratchOffset(inst->GetOperand(1)->number) + FoldedOffset(inst) : 0;
  const int64_t base = index.direct ? o + static_cast<int32_t>(index.value) : o;
  const int64_t size = scratch ? std::max(scratchTotal_ - 1, 0) : 0;
  if (base < 0 || !Enc().FieldFits(EncField::ExpArrayBase, static_cast<uint32_t>(base)))
    c->Fail(kStatusProgramLimit, static_cast<uint32_t>(base));

  uint32_t w[2] = {};
  StartMemoryWord(w, hw, index.direct ? kReadDirect : kReadIndexed, index, base, static_cast<uint32_t>(size),
                  static_cast<uint32_t>(dst), WrittenChannels(inst));
  PushCf(w);
  NoteWrittenRegister(static_cast<uint32_t>(dst));
}

// A memory access ends the open clause and stands as a control-flow word of
// its own; the caller adds what differs between reads and writes.
void TovanProgramAssembler::StartMemoryWord(uint32_t w[2], int32_t hw, uint32_t type, const MemoryIndex& index,
                                            int64_t base, uint32_t size, uint32_t gpr, uint32_t mask) {
  for (SlotResult& r : previous_) r = SlotResult{};
  for (SlotResult& r : current_) r = SlotResult{};
  if (OpenClauseKind() != kClauseNone) CloseClause();
  Enc().Set(EncField::ExpCfInst, w, static_cast<uint32_t>(hw));
  Enc().Set(EncField::ExpBarrier, w, 1);
  Enc().Set(EncField::ExpType, w, type);
  Enc().Set(EncField::ExpIndexGpr, w, index.direct ? 0u : index.value);
  Enc().Set(EncField::ExpArrayBase, w, static_cast<uint32_t>(base));
  Enc().Set(EncField::ExpArraySize, w, size);
  Enc().Set(EncField::ExpRwGpr, w, gpr);
  Enc().Set(EncField::ExpCompMask, w, mask);
  Enc().Set(EncField::ExpElemSize, w, kElemSizeVector);
}

int32_t TovanProgramAssembler::EmitScratchStore(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  // The memory the store reaches: its chain (source 3) back to the
  // declaration, or the store's own result when it has no chain.
  const IROperand* memory = &inst->ops[0];
  for (IRInst* m = inst->GetSourceInst(3); m;) {
    memory = &m->ops[0];
    IRInst* next = m->Opcode() == IrOp::IrScratchStore ? m->GetSourceInst(3) : nullptr;
    if (next == m) break;
    m = next;
  }
  const uint32_t kind = memory->kind;
  if (kind != kKindScratch && kind != kKindScatter) {
    if (kind == 79 /* P: reduction */) NotYet();
    return 0;  // other memory produces no word
  }
  RequireDirectOperands(inst);
  IRInst* value = inst->GetSourceInst(1);
  const int32_t reg = value && HasPlainRegisterResult(value) ? DestGpr(value) : -1;
  if (reg < 0 || reg > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const bool scratch = kind == kKindScratch;
  // A run of registers goes out as one burst: the hardware writes register
  // reg + k to element base + k, so the run must be the next registers up.
  const uint32_t burst = scratch ? inst->OpWord(kWordScratchStoreBurst) : 0;
  const bool runFits = burst == 0 || static_cast<int64_t>(burst) + 3 <= inst->sourceCount;
  if (burst >= static_cast<uint32_t>(kScratchStoreRun) || !runFits) c->Fail(kStatusAssemblerContract, inst->Opcode());
  for (uint32_t k = 1; k <= burst; ++k) {
    IRInst* more = inst->GetSourceInst(3 + k);
    if (!more || !HasPlainRegisterResult(more) || DestGpr(more) != reg + static_cast<int32_t>(k))
      c->Fail(kStatusAssemblerContract, inst->Opcode());
  }
  const MemoryIndex index = IndexInChannelX(inst, MemoryIndexOf(inst, 2));
  const int32_t hw = HwOpcode(scratch ? IrOp::IrScratchStore : IrOp::IrScatter);
  if (hw < 0) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const int64_t o = scratch ? ScratchOffset(memory->number) + FoldedOffset(inst) : 0;
  const int64_t base = index.direct ? o + static_cast<int32_t>(index.value) : o;
  if (base < 0 || !Enc().FieldFits(EncField::ExpArrayBase, static_cast<uint32_t>(base)))
    c->Fail(kStatusProgramLimit, static_cast<uint32_t>(base));
  // A constant element past its buffer would write another buffer's registers.
  if (scratch && index.direct && base + burst >= ScratchOffset(memory->number) + scratchSizes_[memory->number])
    c->Fail(kStatusProgramLimit, static_cast<uint32_t>(base));

  // Where reads go through the fetch path, a write asks to be acknowledged
  // so that a read can wait for it.
  const uint32_t ack = target()->IsPlainRevision() ? 0u : kAcknowledged;
  uint32_t w[2] = {};
  StartMemoryWord(w, hw, (index.direct ? kWriteDirect : kWriteIndexed) + ack, index, base,
                  scratch ? static_cast<uint32_t>(std::max(scratchTotal_ - 1, 0)) : 0u, static_cast<uint32_t>(reg),
                  WrittenChannels(inst));
  Enc().Set(EncField::ExpBurstCnt, w, burst);
  if (Enc().HasField(EncField::ExpMark)) Enc().Set(EncField::ExpMark, w, 1);
  if (scratch)
    target()->scratchSize =
        std::max(target()->scratchSize, static_cast<int32_t>(o) + scratchSizes_[memory->number]);
  PushCf(w);
  return 0;
}

int32_t TovanProgramAssembler::EmitScratchLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const IROperand* bufferOp = inst->GetOperand(1);
  const uint32_t kind = bufferOp ? bufferOp->kind : 0;
  // Reduction memory needs its buffer size, which the program does not carry.
  if (kind != kKindScratch && kind != kKindScatter) NotYet();
  // The plain revisions' decoders take no memory-read fetch word: the read
  // goes out in its buffer form, as a CF word.
  if (target()->IsPlainRevision()) {
    EmitMemoryRead(inst, kind);
    return 0;
  }
  RequireDirectOperands(inst);
  const int32_t dst = DestGpr(inst);
  if (dst < 0 || dst > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  // The fetch word reads the element from any channel of the index register.
  const MemoryIndex index = MemoryIndexOf(inst, 2);
  const bool scratch = kind == kKindScratch;
  const int32_t buffer = bufferOp ? bufferOp->number : 0;
  const int64_t o = scratch ? ScratchOffset(buffer) + FoldedOffset(inst) : 0;
  const int64_t base = index.direct ? o + static_cast<int32_t>(index.value) : o;
  if (base < 0 || !Enc().FieldFits(EncField::MemArrayBase, static_cast<uint32_t>(base)))
    c->Fail(kStatusProgramLimit, static_cast<uint32_t>(base));
  // A constant element past its buffer would read another buffer's registers.
  if (scratch && index.direct && base >= ScratchOffset(buffer) + scratchSizes_[buffer])
    c->Fail(kStatusProgramLimit, static_cast<uint32_t>(base));

  // The fetch path does not see writes still on their way through the
  // export path: with any memory write in the program the read waits for
  // the acknowledgements first (a loop may bring a later write round).
  BeginMemoryRead(inst, writesMemory_);
  Enc().Set(EncField::MemInst, fetch_, kFetchMemoryRead);
  Enc().Set(EncField::MemElemSize, fetch_, kElemSizeVector);
  Enc().Set(EncField::MemKind, fetch_, scratch ? kMemKindScratch : kMemKindScatter);
  Enc().Set(EncField::MemD0Bit11, fetch_, 1);
  Enc().Set(EncField::MemIndexed, fetch_, index.direct ? 0u : 1u);
  Enc().Set(EncField::MemD0Bits13, fetch_, 1);
  Enc().Set(EncField::MemSrcGpr, fetch_, index.direct ? 0u : index.value);
  Enc().Set(EncField::MemSrcSelX, fetch_, index.channel);
  Enc().Set(EncField::MemArrayBase, fetch_, static_cast<uint32_t>(base));
  Enc().Set(EncField::MemArraySize, fetch_, scratch ? static_cast<uint32_t>(std::max(scratchTotal_ - 1, 0)) : 0u);
  Enc().Set(EncField::MemDstGpr, fetch_, static_cast<uint32_t>(dst));
  constexpr EncField kDstSel[4] = {EncField::MemDstSelX, EncField::MemDstSelY, EncField::MemDstSelZ,
                                   EncField::MemDstSelW};
  uint32_t sel[4];
  for (uint32_t ch = 0; ch < 4; ++ch) {
    sel[ch] = FetchDestSelect(inst, ch);
    Enc().Set(kDstSel[ch], fetch_, sel[ch]);
  }
  Enc().Set(EncField::MemDataFormat, fetch_, scratch ? kFormatByComponents[4] : kFormatByComponents[ComponentCount(sel)]);
  Enc().Set(EncField::MemMegaFetch, fetch_, 1);
  return 0;
}

}  // namespace orv::sc::vliw
