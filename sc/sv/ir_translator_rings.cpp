// IRTranslator: the geometry shader's rings and messages.
//
// Input vertices come from the ES-GS ring: channel c of input register r of
// a vertex is one dword at the vertex's offset (in dwords, scaled to bytes)
// plus 256 x (c + 4r) bytes. Output vertices go to the GS-VS ring of their
// stream: one dword per channel at the address the chip computed for the
// vertex, channel i a further 4 x max-vertices bytes on, at the wave's ring
// offset. A vertex or domain shader running as export shader writes its
// outputs to the export ring. Emits and cuts are messages carrying the wave id in M0; an emit
// reaches only the lanes of its mask.
#include <cstdint>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint16_t kDwordBytes = 4;
constexpr uint64_t kOffsetFieldLimit = 4095;
// Internal-table entries of the ring descriptors.
constexpr uint32_t kEsGsRingEntry = 48;
constexpr uint32_t kExportRingEntry = 32;
// An export shader's output slot: four dwords of the vertex's ring entry.
constexpr uint32_t kOutputSlotBytes = 16;
constexpr uint32_t kAllChannels = 0xF;
constexpr uint32_t kGsVsRingEntry = 64;
constexpr uint32_t kRingEntryStride = 16;
constexpr uint32_t kStreams = 4;
// An input register's channel c lies 256 bytes x (c + 4 x register) on.
constexpr uint64_t kInputSlotBytes = 256;
constexpr uint32_t kVertexSource = 1;
constexpr uint32_t kDataSource = 1;
constexpr uint32_t kRingAddressSource = 2;
constexpr uint32_t kMessageStateSource = 1;
constexpr uint32_t kEmitMaskSource = 2;
constexpr uint32_t kIrKindMemory = 49;
constexpr int32_t kMessageDone = 1;

struct MessageRow {
  uint32_t irOpcode;
  int32_t message;  // 2 emit, 3 cut, 4 emit and cut
  bool masked;      // an emit: only the lanes of its mask send a vertex
};
constexpr MessageRow kMessages[] = {
    {IrOp::IrEmit, 2, true},
    {IrOp::IrCut, 3, false},
    {IrOp::IrEmitThenCut, 4, true},
};
constexpr const MessageRow* MessageOf(uint32_t irOpcode) {
  for (const MessageRow& row : kMessages)
    if (row.irOpcode == irOpcode) return &row;
  return nullptr;
}

}  // namespace

bool IsRingMessage(uint32_t irOpcode) { return MessageOf(irOpcode) != nullptr; }

void IRTranslator::TranslateVertexFetch(IRInst* inst) {
  Compiler* c = compiler;
  const int32_t reg = GetResourceId(inst);
  // Vertex inputs of the other stages arrive through IrLoad.
  if (!info->IsGS() || reg < 0 || FirstWritten(inst) < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  SCOperand* ring = InternalTableEntry(kEsGsRingEntry);
  SCInst* bytes = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_lshl_b32);
  bytes->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                   kDwordBytes);
  BindSourceChannel(inst, kVertexSource, bytes, 0, 0);
  bytes->SetSrcImmed(1, 2, c);
  Place(bytes);
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    const uint64_t slot = kInputSlotBytes * (ch + uint64_t{kIrChannels} * static_cast<uint64_t>(reg));
    if (slot > UINT32_MAX) c->Fail(kStatusInternal, inst->Opcode());
    SCInst* offset = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_mov_b32);
    offset->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar),
                      kDwordBytes);
    offset->SetSrcImmed(0, static_cast<uint32_t>(slot), c);
    Place(offset);
    SCInst* load = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::buffer_load_dword);
    auto* buffer = static_cast<SCInstMemBuf*>(load);
    buffer->offen = 1;
    buffer->idxen = 0;
    buffer->glc = 1;
    buffer->slc = 1;
    CopyIRFlags(inst, load);
    BindResult(inst, load, static_cast<int32_t>(ch), 0);
    load->SetSrcOperand(0, bytes->GetDstOperand(0), c);
    load->SetSrcOperand(1, ring, c);
    load->SetSrcOperand(2, offset->GetDstOperand(0), c);
    Place(load);
  }
}

int32_t IRTranslator::EmitExportRing(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  if (info->IsVS() || info->IsDS()) {
    TranslateExportStageRing(inst);
    return 0;
  }
  if (!info->IsGS() || !gsRingOffset) NotBuilt(inst);
  const uint32_t stream = inst->OpWord(kWordOutputStream);
  const int64_t maxVertices = irCfg->outputFacts.maxOutputVertices;
  // Sources: the data, the address the chip computed, and the ring's
  // memory state last. Without an address the vertex has no place.
  const int32_t count = inst->sourceCount;
  auto isState = [&](int32_t i) {
    const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(i));
    const IROperand* operand = inst->GetOperand(static_cast<uint32_t>(i));
    const uint32_t kind = def ? def->ops[0].kind : operand ? operand->kind : 0;
    return MemoryStateKind(kind) != SCOperandKind::None;
  };
  const bool hasAddress = count >= static_cast<int32_t>(kRingAddressSource) &&
                          inst->GetOperand(kRingAddressSource) && !isState(static_cast<int32_t>(kRingAddressSource));
  const int32_t stateSource = count > static_cast<int32_t>(kRingAddressSource) && isState(count) ? count : 0;
  if (stream >= kStreams || maxVertices < 0 || !hasAddress) NotBuilt(inst);
  SCOperand* ring = InternalTableEntry(kGsVsRingEntry + kRingEntryStride * stream);
  SCInst* previous = nullptr;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch) || inst->GetOperandSwizzleByte(kDataSource, ch) >= kIrChannels) continue;
    const uint64_t offset = uint64_t{kDwordBytes} * static_cast<uint64_t>(maxVertices) * ch;
    if (offset > UINT32_MAX) c->Fail(kStatusInternal, inst->Opcode());
    SCInst* store = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::buffer_store_dword);
    auto* buffer = static_cast<SCInstMemBuf*>(store);
    buffer->offen = 1;
    buffer->idxen = 0;
    buffer->fetchFlag = 1;
    buffer->glc = 1;
    buffer->slc = 1;
    CopyIRFlags(inst, store);
    store->SetDstReg(c, 0, SCOperandKind::MemGeneral, 0, kDwordBytes);
    if (offset <= kOffsetFieldLimit) {
      buffer->offset = static_cast<int32_t>(offset);
      BindSourceChannel(inst, kRingAddressSource, store, 0, 0);
    } else {
      // Past the offset field: added to the vertex's address.
      SCInst* add = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_add_i32);
      add->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                     kDwordBytes);
      BindSourceChannel(inst, kRingAddressSource, add, 0, 0);
      add->SetSrcImmed(1, static_cast<uint32_t>(offset), c);
      Place(add);
      store->SetSrcOperand(0, add->GetDstOperand(0), c);
    }
    BindSourceChannel(inst, kDataSource, store, 1, ch);
    store->SetSrcOperand(2, ring, c);
    store->SetSrcOperand(3, gsRingOffset->GetDstOperand(0), c);
    // Each channel's write is ordered after the one before it, the first
    // after the ring's state.
    if (previous) store->SetSrcOperand(4, previous->GetDstOperand(0), c);
    else if (stateSource) BindMemorySource(inst, static_cast<uint32_t>(stateSource), store, 4);
    else store->SetSrcOperand(4, MemoryRoot(SCOperandKind::MemGeneral, 0), c);
    Place(store);
    previous = store;
  }
  if (previous) BindWhole(inst, previous->GetDstOperand(0));
  return 0;
}

// An export shader's output: recorded as an output of the stage, each
// written channel one dword of the export ring at 16 x slot + 4 x channel
// bytes from the wave's ring offset (the ring's descriptor places the
// lanes).
void IRTranslator::TranslateExportStageRing(IRInst* inst) {
  Compiler* c = compiler;
  const int32_t slot = inst->ops[0].number;
  const int32_t first = FirstWritten(inst);
  if (!exportRingOffset || slot < 0 || first < 0) NotBuilt(inst);
  // The last channel's dword must fit the offset field.
  const uint64_t slotBytes = uint64_t{kOutputSlotBytes} * static_cast<uint64_t>(slot);
  if (slotBytes + uint64_t{kDwordBytes} * (kIrChannels - 1) > kOffsetFieldLimit) NotBuilt(inst);
  const uint32_t kind = GetComponentKind(inst, static_cast<uint32_t>(first));
  info->RecordInterface(slot, MapChannelCode(kind), static_cast<int32_t>(GetComponentValue16(inst, static_cast<uint32_t>(first))),
                        0, 0, 0, 0, 0, kAllChannels, 0);
  SCOperand* ring = InternalTableEntry(kExportRingEntry);
  SCInst* previous = nullptr;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch) || inst->GetOperandSwizzleByte(kDataSource, ch) >= kIrChannels) continue;
    SCInst* store = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::buffer_store_dword);
    auto* buffer = static_cast<SCInstMemBuf*>(store);
    buffer->offen = 0;
    buffer->idxen = 0;
    buffer->fetchFlag = 1;
    buffer->glc = 1;
    buffer->slc = 1;
    buffer->offset = static_cast<int32_t>(slotBytes + uint64_t{kDwordBytes} * ch);
    CopyIRFlags(inst, store);
    store->SetDstReg(c, 0, SCOperandKind::MemGeneral, 0, kDwordBytes);
    store->SetSrcImmed(0, 0, c);
    BindSourceChannel(inst, kDataSource, store, 1, ch);
    store->SetSrcOperand(2, ring, c);
    store->SetSrcOperand(3, exportRingOffset->GetDstOperand(0), c);
    store->SetSrcOperand(4, previous ? previous->GetDstOperand(0) : MemoryRoot(SCOperandKind::MemGeneral, 0), c);
    Place(store);
    previous = store;
  }
  if (previous) BindWhole(inst, previous->GetDstOperand(0));
}

// The lanes an emit sends: all of them without a mask source (null), a
// known mask as its immediate (`*known`), else the lanes the source holds.
SCOperand* IRTranslator::EmitLaneMask(IRInst* inst, uint64_t* known) {
  Compiler* c = compiler;
  *known = ~0ull;
  // The chip appends the mask after the memory states the emit reads.
  uint32_t maskSource = 0;
  for (int32_t i = inst->sourceCount; i >= static_cast<int32_t>(kEmitMaskSource) && !maskSource; --i) {
    const IRInst* src = inst->GetSourceInst(static_cast<uint32_t>(i));
    const IROperand* operand = inst->GetOperand(static_cast<uint32_t>(i));
    const uint32_t kind = src ? src->ops[0].kind : operand ? operand->kind : 0;
    if (MemoryStateKind(kind) == SCOperandKind::None) maskSource = static_cast<uint32_t>(i);
  }
  if (!maskSource) return nullptr;
  const uint32_t selector = inst->GetOperandSwizzleByte(maskSource, 0);
  IRInst* def = DefinitionOf(inst->GetSourceInst(maskSource), selector);
  if (!def || selector >= kIrChannels) NotBuilt(inst);
  if (IsImmediateLiteral(def)) {
    if (!LiteralChannelHeld(def, selector)) NotBuilt(inst);
    *known = GetConstComponent(def, selector) != 0 ? ~0ull : 0;
    return nullptr;
  }
  SCOperand* bound = BoundOperand(def, selector);
  if (!bound) NotBuilt(inst);
  if (bound->kind == SCOperandKind::VirtualLaneMask || bound->kind == SCOperandKind::Vcc) return bound;
  // A value: the lanes where it is not 0.
  SCInst* compare = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_cmp_u32);
  compare->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualLaneMask, NextVirtualRegister(c, SCOperandKind::VirtualLaneMask));
  const uint16_t at = bound->size > kDwordBytes
                          ? static_cast<uint16_t>(kDwordBytes * ChannelOffset(def, bound, selector))
                          : 0;
  compare->SetSrcOperandPart(0, bound, at, kDwordBytes, c);
  compare->SetSrcImmed(1, 0, c);
  static_cast<SCInstVectorOpc*>(compare)->condition = static_cast<int32_t>(SCCondition::Neq);
  Place(compare);
  return compare->GetDstOperand(0);
}

void IRTranslator::TranslateMessage(IRInst* inst) {
  Compiler* c = compiler;
  const MessageRow* row = MessageOf(inst->Opcode());
  const uint32_t stream = inst->OpWord(kWordOutputStream);
  if (!row || !info->IsGS() || !gsWaveIdM0 || stream >= kStreams) NotBuilt(inst);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_sendmsg);
  auto* message = static_cast<SCInstScalarOppMisc*>(sc);
  message->messageKind = row->message;
  message->stream = static_cast<int32_t>(stream);
  CopyIRFlags(inst, sc);
  sc->SetDstReg(c, 0, SCOperandKind::MemGeneral, 0, kDwordBytes);
  sc->SetSrcOperand(0, gsWaveIdM0, c);
  if (inst->GetSourceInst(kMessageStateSource)) BindMemorySource(inst, kMessageStateSource, sc, 1);
  else sc->SetSrcOperand(1, MemoryRoot(SCOperandKind::MemGeneral, 0), c);
  if (row->masked) {
    uint64_t known = 0;
    if (SCOperand* mask = EmitLaneMask(inst, &known)) sc->SetSrcOperand(2, mask, c);
    else sc->SetSrcImmed64(2, static_cast<uint32_t>(known), static_cast<uint32_t>(known >> 32), c);
  }
  Place(sc);
  scCfg->Pin(sc);
  BindWhole(inst, sc->GetDstOperand(0));
}

// The export to memory ends the geometry shader: the done message, after
// the chain its source closes.
void IRTranslator::TranslateDoneMessage(IRInst* inst) {
  Compiler* c = compiler;
  if (!info->IsGS() || !gsWaveIdM0 || inst->ops[0].kind != kIrKindMemory) NotBuilt(inst);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_sendmsg);
  static_cast<SCInstScalarOppMisc*>(sc)->messageKind = kMessageDone;
  CopyIRFlags(inst, sc);
  sc->SetSrcOperand(0, gsWaveIdM0, c);
  BindSourceChannel(inst, kDataSource, sc, 1, 0);
  Place(sc);
  scCfg->Pin(sc);
}

}  // namespace orv::sc
