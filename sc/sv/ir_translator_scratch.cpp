// IRTranslator: scratch arrays (indexed temporaries) in the wave's scratch
// memory.
//
// Each scratch buffer of the IR gets a scratch record at BeginProgram
// (four-dword elements, laid out in buffer order), so buffer n lies at the
// record's offset c with stride d (both in dwords). An access moves one
// dword per channel: `buffer_load_dword` / `buffer_store_dword` through the
// scratch descriptor (an internal-table entry) and the wave's scratch
// offset. A literal element a gives the byte offset 4 (s + d a + c) for
// memory channel s, in the offset field up to 4095, else as an immediate
// address; a run-time element is scaled to bytes in a vector register.
// Stores chain their memory states one after the other.
#include <bit>
#include <cstdint>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint32_t kElementDwords = 4;
constexpr uint32_t kDwordBytes = 4;
constexpr uint64_t kOffsetFieldLimit = 4095;
constexpr uint32_t kComputeScratchEntry = 16;
constexpr uint32_t kScratchEntry = 0;
constexpr uint16_t kDescriptorBytes = 16;
constexpr uint32_t kMemorySource = 1;
constexpr uint32_t kDataSource = 1;
constexpr uint32_t kAddressSource = 2;
constexpr uint32_t kStoreStateSource = 3;
constexpr uint32_t kIrKindScratch = 63;

}  // namespace

void IRTranslator::AddScratchRecords() {
  const ArenaVector* sizes = irCfg->scratchBufferSizes;
  if (!sizes) return;
  // Every number keeps its index; a freed buffer takes no room.
  for (uint32_t n = 0; n < sizes->size; ++n)
    info->AddScratchArray(static_cast<uint32_t>(sizes->data[n]), kElementDwords);
}

SCOperand* IRTranslator::InternalTableEntry(uint32_t offset) {
  Compiler* c = compiler;
  const uint64_t key = static_cast<uint64_t>(kIfInternalTable) << 32 | offset;
  if (const auto it = descriptors.find(key); it != descriptors.end()) return it->second;
  SCInst* after = nullptr;
  SCOperand* base = KindBase(kIfInternalTable, &after);
  SCInst* load = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_load_dword);
  load->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar),
                  kDescriptorBytes);
  load->SetSrcOperand(0, base, c);
  load->SetSrcImmed(1, offset, c);
  SCBlockInsertAfter(after->block, after, load);
  descriptors.emplace(key, load->GetDstOperand(0));
  return load->GetDstOperand(0);
}

SCOperand* IRTranslator::ScratchDescriptor() {
  return InternalTableEntry(info->IsCS() ? kComputeScratchEntry : kScratchEntry);
}

// The buffer's place: base c and stride d in dwords. A buffer without a
// record fails: base and stride 0 would put every element at one address.
IRTranslator::ScratchPlace IRTranslator::ScratchPlaceOf(IRInst* inst, int32_t buffer) {
  const ScratchRecord* record = buffer >= 0 ? info->ScratchRecordAt(static_cast<uint32_t>(buffer)) : nullptr;
  if (!record || !scratchOffset) compiler->Fail(kStatusInternal, inst->Opcode());
  ScratchPlace place;
  place.base = record->offsetDwords;
  place.stride = record->elementDwords;
  place.descriptor = ScratchDescriptor();
  return place;
}

// Sets channel `memoryChannel`'s address on `sc` (source 0 and the offset
// fields); a run-time element's scaled value is made once per access in
// `*scaled`.
void IRTranslator::SetScratchAddress(IRInst* inst, SCInst* sc, const ScratchPlace& place, uint32_t memoryChannel,
                                     SCOperand** scaled) {
  Compiler* c = compiler;
  auto* buffer = static_cast<SCInstMemBuf*>(sc);
  buffer->idxen = 0;
  buffer->fetchFlag = 1;
  const uint32_t selector = inst->GetOperandSwizzleByte(kAddressSource, 0);
  IRInst* def = DefinitionOf(inst->GetSourceInst(kAddressSource), selector);
  const uint64_t base = uint64_t{kDwordBytes} * (uint64_t{place.base} + memoryChannel);
  const uint64_t stride = uint64_t{kDwordBytes} * place.stride;
  if (def && IsImmediateLiteral(def)) {
    if (!(def->knownBits & (1u << selector))) NotBuilt(inst);
    const uint64_t element = GetConstComponent(def, selector);
    const uint64_t offset = base + stride * element;
    // Wider than the address: the compile fails rather than wrap.
    if (offset > UINT32_MAX) c->Fail(kStatusInternal, inst->Opcode());
    if (offset <= kOffsetFieldLimit) {
      buffer->offen = 0;
      buffer->offset = static_cast<int32_t>(offset);
      sc->SetSrcImmed(0, 0, c);
    } else {
      buffer->offen = 1;
      buffer->offset = 0;
      sc->SetSrcImmed(0, static_cast<uint32_t>(offset), c);
    }
    return;
  }
  if (base > UINT32_MAX || stride > UINT32_MAX) c->Fail(kStatusInternal, inst->Opcode());
  buffer->offen = 1;
  auto vector = [&](SCOpcode opcode) {
    SCInst* v = SCOpcodeTableOf(c)->NewInst(c, opcode);
    v->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                 kDwordBytes);
    return v;
  };
  if (base > kOffsetFieldLimit) {
    // Past the offset field: element x stride + base in one multiply-add.
    SCInst* mad = vector(SCOpcode::v_mad_u32_u24);
    BindSourceChannel(inst, kAddressSource, mad, 0, 0);
    mad->SetSrcImmed(1, static_cast<uint32_t>(stride), c);
    mad->SetSrcImmed(2, static_cast<uint32_t>(base), c);
    Place(mad);
    buffer->offset = 0;
    sc->SetSrcOperand(0, mad->GetDstOperand(0), c);
    return;
  }
  if (!*scaled) {
    SCInst* scale = nullptr;
    if (stride == 0) {
      scale = vector(SCOpcode::v_mov_b32);
      scale->SetSrcImmed(0, 0, c);
    } else if (std::has_single_bit(stride)) {
      scale = vector(SCOpcode::v_lshl_b32);
      BindSourceChannel(inst, kAddressSource, scale, 0, 0);
      scale->SetSrcImmed(1, static_cast<uint32_t>(std::countr_zero(stride)), c);
    } else {
      scale = vector(SCOpcode::v_mul_u32_u24);
      BindSourceChannel(inst, kAddressSource, scale, 0, 0);
      scale->SetSrcImmed(1, static_cast<uint32_t>(stride), c);
    }
    Place(scale);
    *scaled = scale->GetDstOperand(0);
  }
  buffer->offset = static_cast<int32_t>(base);
  sc->SetSrcOperand(0, *scaled, c);
}

int32_t IRTranslator::EmitScratchLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  const IRInst* memory = inst->GetSourceInst(kMemorySource);
  const IROperand* operand = inst->GetOperand(kMemorySource);
  const uint32_t kind = memory ? memory->ops[0].kind : operand ? operand->kind : 0;
  // Off-chip (G) reads are the domain stage's; nothing else reads them.
  if (kind != kIrKindScratch || FirstWritten(inst) < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  const ScratchPlace place = ScratchPlaceOf(inst, memory ? memory->ops[0].number : operand->number);
  SCOperand* scaled = nullptr;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    // The channel of the element the IR reads into channel ch.
    const uint32_t selector = inst->GetOperandSwizzleByte(kMemorySource, ch);
    SCInst* load = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::buffer_load_dword);
    CopyIRFlags(inst, load);
    BindResult(inst, load, static_cast<int32_t>(ch), 0);
    SetScratchAddress(inst, load, place, selector < kIrChannels ? selector : ch, &scaled);
    load->SetSrcOperand(1, place.descriptor, c);
    load->SetSrcOperand(2, scratchOffset->GetDstOperand(0), c);
    BindMemorySource(inst, kMemorySource, load, 3);
    Place(load);
  }
  return 0;
}

int32_t IRTranslator::EmitScratchStore(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  // Off-chip (G) writes belong to the hull stage.
  if (inst->ops[0].kind != kIrKindScratch) NotBuilt(inst);
  const ScratchPlace place = ScratchPlaceOf(inst, inst->ops[0].number);
  SCOperand* scaled = nullptr;
  SCInst* previous = nullptr;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch) || inst->GetOperandSwizzleByte(kDataSource, ch) >= kIrChannels) continue;
    SCInst* store = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::buffer_store_dword);
    CopyIRFlags(inst, store);
    BindResult(inst, store, -1, 0);
    SetScratchAddress(inst, store, place, ch, &scaled);
    BindSourceChannel(inst, kDataSource, store, 1, ch);
    store->SetSrcOperand(2, place.descriptor, c);
    store->SetSrcOperand(3, scratchOffset->GetDstOperand(0), c);
    if (previous) store->SetSrcOperand(4, previous->GetDstOperand(0), c);
    else if (inst->GetSourceInst(kStoreStateSource)) BindMemorySource(inst, kStoreStateSource, store, 4);
    else store->SetSrcOperand(4, MemoryRoot(SCOperandKind::MemScratch, inst->ops[0].number), c);
    Place(store);
    previous = store;
  }
  // Nothing stored: the state passes through.
  if (!previous) {
    if (!inst->GetSourceInst(kStoreStateSource)) BindWhole(inst, MemoryRoot(SCOperandKind::MemScratch, inst->ops[0].number));
    else if (SCOperand* state = BoundOperand(inst->GetSourceInst(kStoreStateSource), 0)) BindWhole(inst, state);
    else NotBuilt(inst);
  }
  return 0;
}

}  // namespace orv::sc
