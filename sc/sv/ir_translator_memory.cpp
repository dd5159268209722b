// IRTranslator: constant-buffer loads, memory initialisation and memory
// states.
//
// A load from an ordinary constant buffer at a known index is one
// `s_buffer_load_dword` of the written channels from the buffer's
// descriptor; a load from the sampler table (buffer 4097) is the sampler
// descriptor itself. Run-time addresses, the resource table and the driver
// buffers fail with 13 until their translation is built.
//
// Memories (LDS, GDS, UAVs, scratch, ...) are ordered by memory states: an
// `IrMemInit` of one starts its chain with an `init_opnd` defining the
// state, every write defines a new one and every access reads the one it
// follows, so later passes see the order as def-use links.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

constexpr uint32_t kIrKindConstantBuffer = 65;
constexpr int64_t kResourceBuffer = 4096;
constexpr int64_t kSamplerBuffer = 4097;
constexpr int64_t kDriverBufferA = 4098;
constexpr int64_t kDriverBufferB = 4099;
constexpr uint64_t kConstantBytes = 16;
constexpr uint64_t kDwordBytes = 4;
constexpr uint16_t kStateBytes = 4;
constexpr uint32_t kAddressSource = 2;
constexpr uint32_t kNoValue = 0xffffffffu;

struct MemoryKindRow {
  uint32_t irKind;
  SCOperandKind scKind;
};
constexpr MemoryKindRow kMemoryKinds[] = {
    {5, SCOperandKind::MemGeneral},   {49, SCOperandKind::MemGeneral}, {63, SCOperandKind::MemScratch},
    {80, SCOperandKind::MemG},        {90, SCOperandKind::MemLds},     {91, SCOperandKind::MemGds},
    {92, SCOperandKind::MemTessFactor}, {96, SCOperandKind::MemUav},   {121, SCOperandKind::MemWaveSync},
};

}  // namespace

SCOperandKind MemoryStateKind(uint32_t irKind) {
  for (const MemoryKindRow& row : kMemoryKinds)
    if (row.irKind == irKind) return row.scKind;
  return SCOperandKind::None;
}

void IRTranslator::BindWhole(IRInst* inst, SCOperand* operand) { bindings[inst].whole = operand; }

void IRTranslator::TranslateMemInit(IRInst* inst) {
  Compiler* c = compiler;
  // A constant buffer is read through its descriptor: nothing to make.
  if (inst->ops[0].kind == kIrKindConstantBuffer) return;
  const SCOperandKind kind = MemoryStateKind(inst->ops[0].kind);
  if (kind == SCOperandKind::None) NotBuilt(inst);
  SCBlock* entry = scCfg->GetMainEntryBlock();
  if (!entry) c->Fail(kStatusInternal, inst->Opcode());
  // The chain's first state.
  SCInst* init = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd);
  init->SetDstReg(c, 0, kind, inst->ops[0].number, kStateBytes);
  SCBlockAppend(entry, init);
  BindWhole(inst, init->GetDstOperand(0));
}

SCOperand* IRTranslator::MemoryRoot(SCOperandKind kind, int32_t number) {
  Compiler* c = compiler;
  const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 32 | static_cast<uint32_t>(number);
  if (const auto it = memoryRoots.find(key); it != memoryRoots.end()) return it->second;
  SCBlock* entry = scCfg->GetMainEntryBlock();
  if (!entry) c->Fail(kStatusInternal, kNoValue);
  SCInst* init = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd);
  init->SetDstReg(c, 0, kind, number, kStateBytes);
  SCBlockPrepend(entry, init);
  memoryRoots.emplace(key, init->GetDstOperand(0));
  return init->GetDstOperand(0);
}

void IRTranslator::BindMemorySource(IRInst* inst, uint32_t irSrc, SCInst* sc, uint32_t scSrc) {
  Compiler* c = compiler;
  IRInst* def = inst->GetSourceInst(irSrc);
  const IROperand* operand = inst->GetOperand(irSrc);
  const uint32_t irKind = def ? def->ops[0].kind : operand ? operand->kind : 0;
  const SCOperandKind kind = MemoryStateKind(irKind);
  if (kind == SCOperandKind::None) NotBuilt(inst);
  if (!def) {
    sc->SetSrcOperand(scSrc, MemoryRoot(kind, operand ? operand->number : 0), c);
    return;
  }
  SCOperand* bound = BoundOperand(def, 0);
  if (!bound) {
    // A loop's memory phi reads the state its body leaves: bound at the end.
    deferred.push_back({inst, sc, irSrc, scSrc, 0});
    return;
  }
  sc->SetSrcOperand(scSrc, bound, c);
}

int32_t IRTranslator::EmitCbLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  const int64_t buffer = LoadedBuffer(inst);
  const int64_t index = KnownBufferIndex(inst);
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  if (buffer < 0 || first < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  if (index < 0) return EmitCbLoadAtRunTimeAddress(inst, buffer);
  // The sampler and resource tables seen as buffers: the read is the
  // descriptor itself.
  if (buffer == kSamplerBuffer || buffer == kResourceBuffer) {
    BindWhole(inst, LoadDescriptor(buffer == kSamplerBuffer ? kIfSampler : kIfResource, static_cast<int32_t>(index)));
    return 0;
  }
  if (buffer == kDriverBufferA || buffer == kDriverBufferB) NotBuilt(inst);
  const auto id = static_cast<int32_t>(buffer);
  if (const SCInterfaceKindDescriptor* kind = interfaceLayout->FindInterfaceKind(kIfConstantBuffer)) {
    const SCInterfaceIdDescriptor* single = kind->FindId(id);
    if (single && single->value == kIfModeSingleConstant) {
      // The one constant the program reads arrived in a register.
      const SCInterfaceOffsetDescriptor* constant = single->OffsetAt(0);
      if (first != last || !constant || !constant->init ||
          static_cast<int64_t>(constant->key) != static_cast<int64_t>(kDwordBytes) * index + first)
        NotBuilt(inst);
      BindWhole(inst, constant->init->GetDstOperand(0));
      return 0;
    }
  }
  const uint64_t offset = kConstantBytes * static_cast<uint64_t>(index) + kDwordBytes * static_cast<uint32_t>(first);
  if (offset > UINT32_MAX) c->Fail(kStatusInternal, inst->Opcode());
  SCOperand* descriptor = LoadDescriptor(kIfConstantBuffer, id);
  SCInst* load = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_buffer_load_dword);
  CopyIRFlags(inst, load);
  load->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar),
                  static_cast<uint16_t>(kDwordBytes * static_cast<uint32_t>(last - first + 1)));
  load->SetSrcOperand(0, descriptor, c);
  load->SetSrcImmed(1, static_cast<uint32_t>(offset), c);
  Place(load);
  BindWhole(inst, load->GetDstOperand(0));
  return 0;
}

// A run-time address: the tables give the descriptor the address selects;
// an ordinary buffer is read as a typed buffer of four-dword elements.
int32_t IRTranslator::EmitCbLoadAtRunTimeAddress(IRInst* inst, int64_t buffer) {
  Compiler* c = compiler;
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  const uint32_t count = WrittenCount(inst);
  if (buffer == kSamplerBuffer || buffer == kResourceBuffer) {
    IRInst* def = DefinitionOf(inst->GetSourceInst(kAddressSource), inst->GetOperandSwizzleByte(kAddressSource, 0));
    SCOperand* address = def ? BoundOperand(def, inst->GetOperandSwizzleByte(kAddressSource, 0)) : nullptr;
    if (!address) NotBuilt(inst);
    const auto offset = static_cast<uint16_t>(
        ChannelOffset(def, address, inst->GetOperandSwizzleByte(kAddressSource, 0)) * kDwordBytes);
    BindWhole(inst, LoadDescriptorDynamic(buffer == kSamplerBuffer ? kIfSampler : kIfResource, address, offset, 0, 0,
                                          0, 0, nullptr));
    return 0;
  }
  // The driver buffers' offsets are the chip's; a typed buffer load fills
  // its channels side by side.
  if (buffer == kDriverBufferA || buffer == kDriverBufferB || count != static_cast<uint32_t>(last - first + 1))
    NotBuilt(inst);
  static constexpr SCOpcode kLoads[] = {SCOpcode::buffer_load_format_x, SCOpcode::buffer_load_format_xy,
                                        SCOpcode::buffer_load_format_xyz, SCOpcode::buffer_load_format_xyzw};
  SCInst* load = SCOpcodeTableOf(c)->NewInst(c, kLoads[count - 1]);
  auto* fields = dynamic_cast<SCInstMemBuf*>(load);
  if (!fields) NotBuilt(inst);
  fields->idxen = 1;
  fields->offen = 0;
  fields->offset = static_cast<int32_t>(kDwordBytes * static_cast<uint32_t>(first));
  fields->fetchBytes = static_cast<int32_t>(kConstantBytes);
  CopyIRFlags(inst, load);
  load->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                  static_cast<uint16_t>(kDwordBytes * count));
  BindSourceChannel(inst, kAddressSource, load, 0, 0);
  load->SetSrcOperandPart(1, LoadDescriptor(kIfConstantBuffer, static_cast<int32_t>(buffer)), 0,
                          static_cast<uint16_t>(kConstantBytes), c);
  load->SetSrcImmed(2, 0, c);
  Place(load);
  BindWhole(inst, load->GetDstOperand(0));
  return 0;
}

}  // namespace orv::sc
