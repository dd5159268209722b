// IRTranslator: UAV loads, stores and atomics on buffer UAVs.
//
// The UAV's declared kind picks the form: raw (1) and structured (2) UAVs
// go through the typed-buffer forms by channel count, typed buffers (kind
// 3, dimension 7) through the format forms up to the last channel; byte and
// short elements (the access word's element format) through their own
// opcodes. Sources: the address (cut to the channels the kind addresses
// by), the data of a store, the UAV's descriptor, a zero scalar offset,
// and last the memory state the access follows; a store or atomic defines
// the UAV's next state. Image UAVs take the image loads, stores and
// atomics, addressed by their coordinates, with the eight-dword descriptor.
// An atomic whose old value a projection reads returns it in destination 0
// (the state moves to destination 1; the allocator ties the value to the
// data register). Compare-and-swap takes a data pair: the value stored on a
// match, then the compare value (IR data channels H and x). Cube and
// multisample images, whose address forms no table gives, and UAVs indexed
// at run time fail with 13.
#include <algorithm>
#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

using O = SCOpcode;

// The access word (IR format word) of UAV instructions.
constexpr uint32_t kAccessCoherent = 0x20;
constexpr uint32_t kAccessSigned = 0x100;
constexpr uint32_t kAccessIndexed = 0x200;
constexpr uint32_t kAccessAddress64 = 0x400;
constexpr uint32_t kElementShift = 11;
constexpr uint32_t kElementMask = 7;
constexpr uint32_t kElementByte = 6;
constexpr uint32_t kElementShort = 7;

// Declared UAV kinds and the typed dimension that is a buffer.
constexpr int32_t kUavRaw = 1;
constexpr int32_t kUavStructured = 2;
constexpr int32_t kUavTyped = 3;
constexpr int32_t kDimensionBuffer = 7;

constexpr uint16_t kRegisterBytes = 4;
constexpr uint32_t kIrKindLiveMask = 36;
constexpr uint32_t kIrKindTemp = 0;
// A buffer descriptor is four dwords, an image's eight.
constexpr uint16_t kBufferDescriptorBytes = 16;
constexpr uint16_t kImageDescriptorBytes = 32;
constexpr uint32_t kOrderingSource = 1;
constexpr uint32_t kDataSource = 1;
constexpr uint32_t kAddressSource = 2;

// Forms by dword count (1-4).
constexpr std::array<O, 4> kFormatLoads = {O::buffer_load_format_x, O::buffer_load_format_xy,
                                           O::buffer_load_format_xyz, O::buffer_load_format_xyzw};
constexpr std::array<O, 4> kTypedLoads = {O::tbuffer_load_format_x, O::tbuffer_load_format_xy,
                                          O::tbuffer_load_format_xyz, O::tbuffer_load_format_xyzw};
constexpr std::array<O, 4> kFormatStores = {O::buffer_store_format_x, O::buffer_store_format_xy,
                                            O::buffer_store_format_xyz, O::buffer_store_format_xyzw};
constexpr std::array<O, 4> kTypedStores = {O::tbuffer_store_format_x, O::tbuffer_store_format_xy,
                                           O::tbuffer_store_format_xyz, O::tbuffer_store_format_xyzw};

// Small elements: (element format, signed) -> load, and the store.
struct SmallElementRow {
  uint32_t element;
  O signedLoad;
  O unsignedLoad;
  O store;
};
constexpr SmallElementRow kSmallElements[] = {
    {kElementByte, O::buffer_load_sbyte, O::buffer_load_ubyte, O::buffer_store_byte},
    {kElementShort, O::buffer_load_sshort, O::buffer_load_ushort, O::buffer_store_short},
};

const SmallElementRow* SmallElementOf(uint32_t access) {
  const uint32_t element = access >> kElementShift & kElementMask;
  for (const SmallElementRow& row : kSmallElements)
    if (row.element == element) return &row;
  return nullptr;
}

// The UAV's declared kind; images and undeclared UAVs are not buffers.
struct UavFacts {
  int32_t type = 0;
  bool image = false;
  int32_t dimension = 0;
};

UavFacts FactsOf(const CFG* cfg, int32_t uav) {
  const CfgUavRecord* record = cfg ? cfg->UavRecord(uav) : nullptr;
  if (!record || record->kind < kUavRaw || record->kind > kUavTyped) return {};
  return {record->kind, record->kind == kUavTyped && record->dimension != kDimensionBuffer, record->dimension};
}

// Image atomics by IR opcode.
struct ImageAtomicRow {
  uint32_t irOpcode;
  O opcode;
};
constexpr ImageAtomicRow kImageAtomics[] = {
    {IrOp::IrUavAdd, O::image_atomic_add},     {IrOp::IrUavSub, O::image_atomic_sub},
    {IrOp::IrUavRsub, O::image_atomic_rsub},   {IrOp::IrUavMin, O::image_atomic_smin},
    {IrOp::IrUavMax, O::image_atomic_smax},    {IrOp::IrUavUmin, O::image_atomic_umin},
    {IrOp::IrUavUmax, O::image_atomic_umax},   {IrOp::IrUavAnd, O::image_atomic_and},
    {IrOp::IrUavOr, O::image_atomic_or},       {IrOp::IrUavXor, O::image_atomic_xor},
    {IrOp::IrUavReadXchg, O::image_atomic_swap}, {IrOp::IrUavIncUint, O::image_atomic_inc},
    {IrOp::IrUavDecUint, O::image_atomic_dec},   {IrOp::IrUavCmpSt, O::image_atomic_cmpswap},
};

// Address dwords of the image dimensions built: 1D, 2D, 3D, 1D array,
// 2D array (the slice last).
struct ImageAddressRow {
  int32_t dimension;
  uint32_t dwords;
};
constexpr ImageAddressRow kImageAddresses[] = {{1, 1}, {2, 2}, {3, 3}, {8, 2}, {9, 3}};

// How a buffer UAV's address reaches the hardware: the fields and the
// address channels.
uint32_t SetAddressing(SCInstMemBuf* buffer, int32_t type, uint32_t access) {
  if (type == kUavStructured) {
    buffer->idxen = 1;
    return 2;
  }
  if (type == kUavTyped) {
    buffer->idxen = 1;
    buffer->offen = 0;
    return 1;
  }
  if (access & kAccessAddress64) {
    buffer->addr64 = 1;
    buffer->idxen = 0;
    buffer->offen = 0;
  }
  return 1;
}

// The data channels of a store: a run from x, or -1.
int32_t DataChannelCount(const IRInst* inst) {
  int32_t count = 0;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (inst->GetOperandSwizzleByte(kDataSource, ch) >= kIrChannels) break;
    ++count;
  }
  for (uint32_t ch = static_cast<uint32_t>(count); ch < kIrChannels; ++ch)
    if (inst->GetOperandSwizzleByte(kDataSource, ch) < kIrChannels) return -1;
  return count;
}

}  // namespace

SCOperand* IRTranslator::UavDescriptor(IRInst* inst, int32_t uav) {
  // Run-time UAV indices read the index source the IR does not name yet.
  if (inst->OpWord(kWordFormat) & kAccessIndexed) NotBuilt(inst);
  return LoadDescriptor(kIfUav, uav);
}

void IRTranslator::BindUavAddress(IRInst* inst, SCInst* sc, uint32_t scSrc, uint32_t channels) {
  Compiler* c = compiler;
  if (channels == 1) {
    BindSourceChannel(inst, kAddressSource, sc, scSrc, 0);
    return;
  }
  // Index and offset side by side.
  SCInst* merge = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
  merge->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                   static_cast<uint16_t>(channels * kRegisterBytes));
  for (uint32_t ch = 0; ch < channels; ++ch) BindSourceChannel(inst, kAddressSource, merge, ch, ch);
  Place(merge);
  sc->SetSrcOperand(scSrc, merge->GetDstOperand(0), c);
}

int32_t IRTranslator::EmitUavLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  const int32_t uav = GetResourceId(inst);
  const UavFacts facts = FactsOf(irCfg, uav);
  const uint32_t access = inst->OpWord(kWordFormat);
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  if (!facts.type || first < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  if (facts.image) {
    EmitImageLoad(inst, uav, facts.dimension);
    return 0;
  }
  const SmallElementRow* small = SmallElementOf(access);
  O opcode;
  uint32_t dwords;
  if (small) {
    // One element, one channel.
    if (first != last) NotBuilt(inst);
    opcode = (access & kAccessSigned) ? small->signedLoad : small->unsignedLoad;
    dwords = 1;
  } else if (facts.type == kUavTyped) {
    dwords = static_cast<uint32_t>(last) + 1;
    opcode = kFormatLoads[dwords - 1];
  } else {
    dwords = WrittenCount(inst);
    opcode = kTypedLoads[dwords - 1];
    // The channels land side by side.
    if (dwords != static_cast<uint32_t>(last - first + 1)) NotBuilt(inst);
  }
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, opcode);
  auto* buffer = dynamic_cast<SCInstMemBuf*>(sc);
  if (!buffer) NotBuilt(inst);
  const uint32_t addressChannels = SetAddressing(buffer, facts.type, access);
  buffer->offset = static_cast<int32_t>(kRegisterBytes * static_cast<uint32_t>(first));
  if (access & kAccessCoherent) buffer->glc = 1;
  CopyIRFlags(inst, sc);
  BindResult(inst, sc, -1, 0);
  // A format load fills every channel up to its last.
  sc->GetDstOperand(0)->size = static_cast<uint16_t>(dwords * kRegisterBytes);
  BindUavAddress(inst, sc, 0, addressChannels);
  sc->SetSrcOperandPart(1, UavDescriptor(inst, uav), 0, kBufferDescriptorBytes, c);
  sc->SetSrcImmed(2, 0, c);
  if (inst->GetSourceInst(kOrderingSource)) BindMemorySource(inst, kOrderingSource, sc, 3);
  else sc->SetSrcOperand(3, MemoryRoot(SCOperandKind::MemUav, uav), c);
  Place(sc);
  return 0;
}

int32_t IRTranslator::EmitUavStore(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  const uint32_t op = inst->Opcode();
  const int32_t uav = GetResourceId(inst);
  const UavFacts facts = FactsOf(irCfg, uav);
  const uint32_t access = inst->OpWord(kWordFormat);
  const bool store = op == IrOp::IrUavStore;
  if (!facts.type || MemoryStateKind(inst->ops[0].kind) != SCOperandKind::MemUav) NotBuilt(inst);
  if (facts.image) {
    if (store) EmitImageStore(inst, uav, facts.dimension);
    else EmitImageAtomic(inst, uav, facts.dimension);
    return 0;
  }
  const SmallElementRow* small = store ? SmallElementOf(access) : nullptr;
  const int32_t dataChannels = DataChannelCount(inst);
  O opcode;
  if (!store) {
    const int32_t table = IrToScOpcode(op);
    if (table == kNoScOpcode) NotBuilt(inst);
    opcode = static_cast<O>(table);
  } else if (small) {
    if (dataChannels != 1) NotBuilt(inst);
    opcode = small->store;
  } else {
    // Stores write a run of channels from x.
    if (dataChannels <= 0) NotBuilt(inst);
    opcode = (facts.type == kUavTyped ? kFormatStores : kTypedStores)[static_cast<size_t>(dataChannels - 1)];
  }
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, opcode);
  auto* buffer = dynamic_cast<SCInstMemBuf*>(sc);
  if (!buffer) NotBuilt(inst);
  const uint32_t addressChannels = SetAddressing(buffer, facts.type, access);
  if (small && c->IsOption(Option::ByteShortWriteBug317611Workaround)) buffer->glc = 1;
  CopyIRFlags(inst, sc);
  BindResult(inst, sc, -1, store ? 0 : AddAtomicReturn(inst, sc));
  BindUavAddress(inst, sc, 0, addressChannels);
  if (store && dataChannels > 1) BindSource(inst, kDataSource, sc, 1);
  else if (opcode == O::buffer_atomic_cmpswap) BindCompareSwapData(inst, sc);
  else BindSourceChannel(inst, kDataSource, sc, 1, 0);
  sc->SetSrcOperandPart(2, UavDescriptor(inst, uav), 0, kBufferDescriptorBytes, c);
  sc->SetSrcImmed(3, 0, c);
  BindUavOrdering(inst, sc, 4, uav);
  Place(sc);
  return 0;
}

void IRTranslator::BindUavOrdering(IRInst* inst, SCInst* sc, uint32_t next, int32_t uav) {
  bool ordered = false;
  const int32_t fixed = inst->NumSources();
  for (int32_t i = std::max(fixed, 2) + 1; i <= inst->sourceCount; ++i) {
    const auto s = static_cast<uint32_t>(i);
    const IRInst* def = inst->GetSourceInst(s);
    const IROperand* operand = inst->GetOperand(s);
    const uint32_t kind = def ? def->ops[0].kind : operand ? operand->kind : 0;
    if (kind == kIrKindLiveMask || IsKillResult(def)) {
      BindSourceChannel(inst, s, sc, next++, 0);
    } else if (MemoryStateKind(kind) != SCOperandKind::None) {
      BindMemorySource(inst, s, sc, next++);
      ordered = true;
    }
  }
  // A write that names no state follows the UAV's entry state.
  if (!ordered) sc->SetSrcOperand(next, MemoryRoot(SCOperandKind::MemUav, uav), compiler);
}

uint32_t IRTranslator::AddAtomicReturn(IRInst* inst, SCInst* sc) {
  const auto it = atomicReturns.find(inst);
  if (it == atomicReturns.end()) return 0;
  Compiler* c = compiler;
  sc->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                kRegisterBytes);
  it->second = sc->GetDstOperand(0);
  return 1;
}

void IRTranslator::EmitImageAtomic(IRInst* inst, int32_t uav, int32_t dimension) {
  Compiler* c = compiler;
  const uint32_t op = inst->Opcode();
  const ImageAtomicRow* row = std::ranges::find(kImageAtomics, op, &ImageAtomicRow::irOpcode);
  if (row == std::end(kImageAtomics)) NotBuilt(inst);
  const uint32_t addressDwords = ImageAddressDwords(inst, dimension);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, row->opcode);
  auto* image = dynamic_cast<SCInstImage*>(sc);
  if (!image) NotBuilt(inst);
  const bool pair = row->opcode == O::image_atomic_cmpswap;
  image->channels[0] = 1;
  if (pair) image->channels[1] = 1;
  image->dimension = dimension;
  image->unorm = 1;
  CopyIRFlags(inst, sc);
  BindResult(inst, sc, -1, AddAtomicReturn(inst, sc));
  BindUavAddress(inst, sc, 0, addressDwords);
  if (pair) BindCompareSwapData(inst, sc);
  else BindSourceChannel(inst, kDataSource, sc, 1, 0);
  sc->SetSrcOperandPart(2, ImageDescriptor(inst, uav), 0, kImageDescriptorBytes, c);
  BindUavOrdering(inst, sc, 3, uav);
  Place(sc);
}

SCOperand* IRTranslator::ImageDescriptor(IRInst* inst, int32_t uav) {
  // The pre-scan puts image descriptors in the table; a narrower one is no image.
  SCOperand* descriptor = UavDescriptor(inst, uav);
  if (descriptor->size < kImageDescriptorBytes) NotBuilt(inst);
  return descriptor;
}

uint32_t IRTranslator::ImageAddressDwords(IRInst* inst, int32_t dimension) {
  const ImageAddressRow* address = std::ranges::find(kImageAddresses, dimension, &ImageAddressRow::dimension);
  if (address == std::end(kImageAddresses)) NotBuilt(inst);
  return address->dwords;
}

// The value stored on a match (IR data channel H), then the compare value
// (channel x), side by side.
void IRTranslator::BindCompareSwapData(IRInst* inst, SCInst* sc) {
  Compiler* c = compiler;
  const int32_t h = c->chip->GetConstantH();
  if (h < 1 || h >= static_cast<int32_t>(kIrChannels)) NotBuilt(inst);
  SCInst* merge = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
  merge->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                   2 * kRegisterBytes);
  BindSourceChannel(inst, kDataSource, merge, 0, static_cast<uint32_t>(h));
  BindSourceChannel(inst, kDataSource, merge, 1, 0);
  Place(merge);
  sc->SetSrcOperand(kDataSource, merge->GetDstOperand(0), c);
}

// image_load of the written channels only: the machine packs them into
// consecutive registers, so a load with a gap is spread back to the channel
// positions its readers expect.
void IRTranslator::EmitImageLoad(IRInst* inst, int32_t uav, int32_t dimension) {
  Compiler* c = compiler;
  const uint32_t dwords = ImageAddressDwords(inst, dimension);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, O::image_load);
  auto* image = dynamic_cast<SCInstImage*>(sc);
  if (!image) NotBuilt(inst);
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  uint32_t packed = 0;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    image->channels[ch] = 1;
    ++packed;
  }
  image->dimension = dimension;
  if (inst->OpWord(kWordFormat) & kAccessCoherent) image->glc = 1;
  CopyIRFlags(inst, sc);
  sc->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                static_cast<uint16_t>(packed * kRegisterBytes));
  BindUavAddress(inst, sc, 0, dwords);
  sc->SetSrcOperandPart(1, ImageDescriptor(inst, uav), 0, kImageDescriptorBytes, c);
  if (inst->GetSourceInst(kOrderingSource)) BindMemorySource(inst, kOrderingSource, sc, 2);
  else sc->SetSrcOperand(2, MemoryRoot(SCOperandKind::MemUav, uav), c);
  Place(sc);
  SCOperand* result = sc->GetDstOperand(0);
  if (packed == static_cast<uint32_t>(last - first + 1)) {
    BindWhole(inst, result);
    return;
  }
  SCInst* spread = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
  uint32_t dword = 0;
  for (int32_t ch = first; ch <= last; ++ch) {
    const auto part = static_cast<uint32_t>(ch - first);
    if (WritesChannel(inst, static_cast<uint32_t>(ch)))
      spread->SetSrcOperandPart(part, result, static_cast<uint16_t>(kRegisterBytes * dword++), kRegisterBytes, c);
    else
      spread->SetSrcOperandPart(part, UndefinedValue(), 0, kRegisterBytes, c);
  }
  spread->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                    static_cast<uint16_t>(kRegisterBytes * static_cast<uint32_t>(last - first + 1)));
  Place(spread);
  BindWhole(inst, spread->GetDstOperand(0));
}

// image_store of the data channels, a run from x.
void IRTranslator::EmitImageStore(IRInst* inst, int32_t uav, int32_t dimension) {
  Compiler* c = compiler;
  const uint32_t dwords = ImageAddressDwords(inst, dimension);
  const int32_t dataChannels = DataChannelCount(inst);
  if (dataChannels <= 0) NotBuilt(inst);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, O::image_store);
  auto* image = dynamic_cast<SCInstImage*>(sc);
  if (!image) NotBuilt(inst);
  for (int32_t ch = 0; ch < dataChannels; ++ch) image->channels[ch] = 1;
  image->dimension = dimension;
  image->unorm = 1;
  if (c->IsOption(Option::ByteShortWriteBug317611Workaround)) image->glc = 1;
  CopyIRFlags(inst, sc);
  BindResult(inst, sc, -1, 0);
  BindUavAddress(inst, sc, 0, dwords);
  if (dataChannels > 1) BindSource(inst, kDataSource, sc, 1);
  else BindSourceChannel(inst, kDataSource, sc, 1, 0);
  sc->SetSrcOperandPart(2, ImageDescriptor(inst, uav), 0, kImageDescriptorBytes, c);
  BindUavOrdering(inst, sc, 3, uav);
  Place(sc);
}

void IRTranslator::TranslateAtomicReturn(IRInst* inst) {
  const IRInst* atomic = inst->GetSourceInst(1);
  const auto it = atomic ? atomicReturns.find(atomic) : atomicReturns.end();
  // Other projections (indexed reads, call results) and modified ones are not built.
  if (it == atomicReturns.end() || !it->second || inst->outputShift || inst->clamp || inst->GetOperandNeg(1) ||
      inst->GetOperandAbs(1) || FirstWritten(inst) < 0 || HasConstantChannel(inst) || inst->ops[0].kind != kIrKindTemp)
    NotBuilt(inst);
  ResultBinding& binding = bindings[inst];
  for (uint32_t ch = 0; ch < kIrChannels; ++ch)
    if (WritesChannel(inst, ch)) binding.channel[ch] = it->second;
}

}  // namespace orv::sc
