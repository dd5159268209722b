// IRTranslator: the shader interface. Each block's instructions record the
// descriptors and values the program reads (the pre-scan); after the first
// walk the layout gives them their user registers or extended-table places,
// and the descriptor loads read them from there, once per program.
#include <algorithm>
#include <bit>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/sc_interface.h"
#include "sc/core/scalar_client_words.h"
#include "sc/core/target/hw_limits.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// Walks each block's instructions to record in the interface layout which descriptors, buffer
// offsets and tables the program reads, then has the layout place them and emit their setup into
// the entry block. The descriptor loaders later look those placements up and either reuse a
// register set up there or add scalar loads through a table. Scanning must be finished before
// LayOutUserData runs, and LayOutUserData before a load, because a kind or descriptor that was not
// recorded and placed fails the compilation. The steps share the layout itself, the ring flag that
// feeds the limits, and a cache of descriptors already loaded.
constexpr uint32_t kNoValue = 0xffffffffu;
constexpr uint32_t kIrKindConstantBuffer = 65;
// These two buffer numbers do not stand for constant buffers. A load from them fetches a resource
// or sampler descriptor, and its constant index is the descriptor's slot.
constexpr int32_t kResourceBuffer = 4096;
constexpr int32_t kSamplerBuffer = 4097;
constexpr int32_t kTableAddressBytes = 8;
constexpr int32_t kDwordBytes = 4;
constexpr int32_t kLiteralIndexLimit = 255;
// A typed UAV (kind 3) of any dimension but the buffer's is an image.
constexpr int32_t kUavTypedKind = 3;
constexpr int32_t kUavBufferDimension = 7;
// CFG flag: single literal constants may arrive in user registers.
constexpr uint32_t kCfgFlagSingleLiterals = 34;
constexpr uint32_t kAddressSource = 2;
constexpr uint32_t kBufferSource = 1;
constexpr uint32_t kDefaultUserDataEntries = 16;

// Descriptor arrays and pointers to tables.
constexpr bool IsDescriptorArrayMode(int32_t mode) { return (mode >= 12 && mode <= 19) || mode == 28; }
constexpr bool IsPointerToTableMode(int32_t mode) { return mode >= 29 && mode <= 31; }

}  // namespace

// The known constant index of a constant-buffer load's address, or -1.
int64_t KnownBufferIndex(const IRInst* load) {
  // Only the first swizzle selector counts, taken from the low byte. It must name a real channel
  // whose bit is set in knownBits, so selector 2 needs bit value 4. Every other case gives -1,
  // which the pre-scan treats as an index known only at run time.
  const IRInst* address = load->GetSourceInst(kAddressSource);
  if (!IsImmediateLiteral(address)) return -1;
  const uint32_t selector = load->GetOperandSwizzle(kAddressSource) & 0xff;
  if (selector >= kIrChannels || !(address->knownBits & (1u << selector))) return -1;
  return GetConstComponent(address, selector);
}

// The buffer a constant-buffer load reads: source 1's register when an
// IrMemInit defines it, else -1.
int64_t LoadedBuffer(const IRInst* load) {
  // A buffer that cannot be traced to its IrMemInit gives -1, and the pre-scan then forces the
  // whole constant-buffer kind into a table, since no single id can be marked.
  const IRInst* def = load->GetSourceInst(kBufferSource);
  if (!def || def->Opcode() != static_cast<uint32_t>(IrOp::IrMemInit) || def->ops[0].kind != kIrKindConstantBuffer)
    return -1;
  return def->ops[0].number;
}

SCUserDataLimits IRTranslator::UserDataLimits() const {
  using W = ScalarClientWord;
  Compiler* c = compiler;
  SCUserDataLimits limits;
  limits.firstRegister = ReadScalarClientWord(c, W::kInputRegisterBase);
  // Without target info the budget is zero registers.
  limits.budget = c->scTargetInfo ? c->scTargetInfo->GetInputRegisterLimit() : 0;
  limits.flags = ReadScalarClientWord(c, W::kInterfaceFlags);
  // The driver's list holds 16 entries; a description may say otherwise.
  limits.maxEntries =
      HasScalarClientDescription(c) ? ReadScalarClientWord(c, W::kUserDataEntryLimit) : kDefaultUserDataEntries;
  // The description names no words for the extended table yet: without
  // them it is never offered.
  limits.extendedCapacity = 0;
  limits.extendedBytes = 0;
  // The internal table holds the scratch and ring descriptors.
  limits.scratch = c->IsOption(Option::RegisterSpilling) || (info && info->GetScratchSize() != 0) || readsRings;
  // The capacity is taken only together with a list, so a null list goes with a capacity of zero.
  if (const SCCompileInput* in = c->handle ? c->handle->GetInputRecord(0) : nullptr) {
    limits.entryList = in->userDataEntries;
    limits.entryListCapacity = in->userDataEntries ? in->userDataCapacity : 0;
  }
  return limits;
}

// Sizes are in dwords. Marks only accumulate: an id keeps the first size it was given, and whole
// and mustBeTable are set but not cleared here, so the result does not depend on which block sets
// them first.
void IRTranslator::PreScanInterface(Block* block) {
  SCInterfaceLayout* layout = interfaceLayout;
  for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
    if (!inst->TestFlag(0)) continue;
    const uint32_t op = inst->Opcode();
    if (op == static_cast<uint32_t>(IrOp::IrLoad) && info->IsVS()) {
      // Two dwords hold one 8-byte table address.
      layout->GetInterfaceKind(kIfVertexInput)->SetSize(2);
      layout->GetInterfaceKind(kIfVertexBufferTable)->SetSize(2);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrLoadInterp) && info->IsPS()) {
      PreScanPixelInput(inst);
      continue;
    }
    // Ring access records no id. It only raises the flag that makes UserDataLimits ask for the
    // internal table.
    if (op == static_cast<uint32_t>(IrOp::IrFetchVertex) || op == static_cast<uint32_t>(IrOp::IrExportRing)) {
      readsRings = true;
      continue;
    }
    if ((op == static_cast<uint32_t>(IrOp::IrLoopStart) || op == static_cast<uint32_t>(IrOp::IrWhileStart)) &&
        block->IsLoopHeader() && !LoopCounterKnown(block)) {
      // The counter is read from the integer-constant buffer, whole.
      const int32_t buffer = compiler->chip->GetIntConstCbId(compiler);
      // A negative id means there is no such buffer to record.
      if (buffer < 0) continue;
      SCInterfaceIdDescriptor* id = layout->GetInterfaceId(kIfConstantBuffer, buffer);
      if (!id->size) id->SetSize(4);
      id->whole = 1;
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrProjection)) {
      // An atomic whose old value is read returns it.
      const IRInst* atomic = inst->GetSourceInst(1);
      // The presence of the key is what marks the atomic; its value starts out null.
      if (atomic && atomic->info && atomic->info->Has(OpProp::IsUavStore)) atomicReturns.emplace(atomic, nullptr);
      continue;
    }
    if (inst->info && (inst->info->Has(OpProp::IsUavLoad) || inst->info->Has(OpProp::IsUavStore))) {
      // A buffer UAV's descriptor is four dwords, an image's eight: more
      // than an inline item keeps in user registers, so a program with an
      // image UAV reads its UAV descriptors from the table. Indexed UAVs are
      // refused by their translation.
      const int32_t uav = GetResourceId(inst);
      if (uav >= 0) {
        const CfgUavRecord* record = irCfg->UavRecord(uav);
        // Without a record the UAV counts as a buffer, as does kind 3 with dimension 7. Only a
        // typed UAV of another dimension forces the table.
        const bool image = record && record->kind == kUavTypedKind && record->dimension != kUavBufferDimension;
        SCInterfaceIdDescriptor* id = layout->GetInterfaceId(kIfUav, uav);
        if (!id->size) id->SetSize(4);
        if (image) {
          SCInterfaceKindDescriptor* kind = layout->GetInterfaceKind(kIfUav);
          kind->mustBeTable = 1;
          kind->SetSize(kTableAddressBytes / kDwordBytes);
        }
      }
      continue;
    }
    if (op != static_cast<uint32_t>(IrOp::IrCbLoad)) continue;
    const int64_t buffer = LoadedBuffer(inst);
    const int64_t index = KnownBufferIndex(inst);
    auto sized = [](SCInterfaceBase* item, int32_t dwords) {
      if (!item->size) item->SetSize(dwords);
    };
    // This marks the kind rather than an id, because with an unknown index any entry may be read.
    auto table = [&](int32_t kind) {
      SCInterfaceKindDescriptor* k = layout->GetInterfaceKind(kind);
      k->mustBeTable = 1;
      k->SetSize(2);
    };
    // The unknown buffer is handled first, so the comparisons below see only real buffer numbers.
    if (buffer < 0) {
      table(kIfConstantBuffer);
    } else if (buffer == kSamplerBuffer) {
      if (index >= 0) sized(layout->GetInterfaceId(kIfSampler, static_cast<int32_t>(index)), 4);
      else table(kIfSampler);
    } else if (buffer == kResourceBuffer) {
      if (index >= 0) sized(layout->GetInterfaceId(kIfResource, static_cast<int32_t>(index)), 8);
      else table(kIfResource);
    } else if (buffer == compiler->chip->GetLiteralCbId(compiler) && index >= 0 &&
               irCfg->TestFlag(kCfgFlagSingleLiterals)) {
      SCInterfaceIdDescriptor* id = layout->GetInterfaceId(kIfConstantBuffer, static_cast<int32_t>(buffer));
      sized(id, 4);
      // Offsets count dwords, four to an index: a load of index 3 that writes channels 0 and 2
      // records 12 and 14. Past index 255 no offset is recorded, though the buffer keeps its size.
      if (index <= kLiteralIndexLimit)
        for (uint32_t ch = 0; ch < kIrChannels; ++ch)
          if (WritesChannel(inst, ch)) id->FindOrAddOffset(static_cast<int32_t>(4 * index + ch));
    } else {
      SCInterfaceIdDescriptor* id = layout->GetInterfaceId(kIfConstantBuffer, static_cast<int32_t>(buffer));
      sized(id, 4);
      // The load is not tied to single offsets here, so the buffer must be available in full.
      id->whole = 1;
    }
  }
}

void IRTranslator::LayOutUserData() {
  const SCUserDataLimits limits = UserDataLimits();
  SCBlock* entry = BlockOf(irCfg->entry);
  if (!entry) compiler->Fail(kStatusInternal, kNoValue);
  // Layout decides the places that Emit turns into instructions, and userRegisters is read only
  // after both.
  interfaceLayout->Layout(limits);
  scCfg->clientEntryCount = static_cast<int32_t>(interfaceLayout->Emit(scCfg, entry, limits));
  // Further scalar inputs start after the registers the layout took.
  nextInputScalar = interfaceLayout->userRegisters;
  // The maximum keeps a larger count that was set earlier.
  info->inputRegisterCount = std::max(info->inputRegisterCount, nextInputScalar);
  info->StoreClientSettings();
}

// The kind's register-resident base: its init_opnd, or the extended table's
// for a kind in memory. `after` is the instruction loads go after.
SCOperand* IRTranslator::KindBase(int32_t k, SCInst** after) {
  SCInterfaceKindDescriptor* kind = interfaceLayout->FindInterfaceKind(k);
  // A kind that itself lives in memory fails here. The loaders reach such a kind by asking for the
  // extended table's base and loading from its place.
  if (!kind || !kind->placed || kind->inMemory || !kind->init) compiler->Fail(kStatusInternal, kNoValue);
  *after = kind->init;
  return kind->init->GetDstOperand(0);
}

SCOperand* IRTranslator::LoadDescriptor(int32_t k, int32_t index) {
  Compiler* c = compiler;
  // The kind fills the upper half and the index the lower, so kind 2 with index 5 gives
  // 0x200000005. Going through uint32_t keeps a negative index from spreading its sign bits into
  // the kind.
  const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(k)) << 32 | static_cast<uint32_t>(index);
  if (const auto it = descriptors.find(key); it != descriptors.end()) return it->second;
  SCInterfaceKindDescriptor* kind = interfaceLayout->FindInterfaceKind(k);
  if (!kind) c->Fail(kStatusInternal, kNoValue);
  SCInterfaceBase* item = kind;
  int32_t mode = kind->value;
  // In an inline mode each descriptor has its own placement and mode, so the id replaces the kind.
  // Otherwise all indices share the kind's one item, which leads to a table.
  if (IsInlineMode(mode)) {
    SCInterfaceIdDescriptor* id = kind->FindId(index);
    if (!id) c->Fail(kStatusInternal, kNoValue);
    item = id;
    mode = id->value;
  }
  if (!item->placed) c->Fail(kStatusInternal, kNoValue);
  const int32_t dwords = InterfaceKindInfo(k).dwords;
  const auto bytes = static_cast<uint16_t>(kDwordBytes * dwords);
  SCInst* after = nullptr;
  // Loads are chained behind the interface's setup, not put at the point of use, which lets one
  // cached register serve later requests. `after` must be set before the first call and moves on
  // each time, so a load follows the one that produced its base.
  auto load = [&](SCOperand* base, uint32_t offset, uint16_t size) {
    SCInst* inst = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_load_dword);
    inst->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), size);
    inst->SetSrcOperand(0, base, c);
    inst->SetSrcImmed(1, offset, c);
    SCBlockInsertAfter(after->block, after, inst);
    after = inst;
    return inst->GetDstOperand(0);
  };
  SCOperand* value = nullptr;
  if (item->inMemory) {
    // The place counts dwords, so place 6 is byte offset 24. An inline item is read whole from
    // there; other modes read only the 8-byte table address.
    SCOperand* table = KindBase(kIfExtendedTable, &after);
    value = load(table, static_cast<uint32_t>(kDwordBytes * item->place),
                 IsInlineMode(mode) ? bytes : static_cast<uint16_t>(kTableAddressBytes));
  } else {
    if (!item->init) c->Fail(kStatusInternal, kNoValue);
    after = item->init;
    value = item->init->GetDstOperand(0);
  }
  // The product is taken in 64 bits: index 3 of an 8-dword kind gives 96. For table modes a
  // negative index becomes a huge unsigned one and fails the range check below instead of
  // wrapping.
  const uint64_t offset = static_cast<uint64_t>(kDwordBytes) * dwords * static_cast<uint32_t>(index);
  // Inline descriptors skip this, as the value already is the descriptor. An array needs one load
  // at the offset; a pointer to a table first needs the table's address from offset 0.
  if (IsDescriptorArrayMode(mode) || IsPointerToTableMode(mode)) {
    if (offset > UINT32_MAX) c->Fail(kStatusInternal, kNoValue);
    if (IsPointerToTableMode(mode)) value = load(value, 0, kTableAddressBytes);
    value = load(value, static_cast<uint32_t>(offset), bytes);
  }
  descriptors.emplace(key, value);
  return value;
}

// The entry a run-time index selects. The index goes to a scalar first (its
// move's immediate when it has one); offsets are shifts, so the group size
// and the entry size must be powers of two.
SCOperand* IRTranslator::LoadDescriptorDynamic(int32_t k, SCOperand* index, uint16_t indexOffset, int32_t add,
                                               uint16_t bytes, uint32_t groupSize, uint32_t entryCount,
                                               SCInst* after) {
  // Nothing is cached here, so each call emits its own sequence.
  Compiler* c = compiler;
  SCInterfaceKindDescriptor* kind = interfaceLayout->FindInterfaceKind(k);
  if (!kind || !kind->placed || !index) c->Fail(kStatusInternal, kNoValue);
  const int32_t mode = kind->value;
  // A group size equal to the entry count means a single group, which needs no second level.
  const bool grouped = IsDescriptorArrayMode(mode) && groupSize != entryCount && groupSize != 0;
  const auto entryBytes = static_cast<uint32_t>(kDwordBytes * InterfaceKindInfo(k).dwords);
  // A shift stands for a multiply or divide only by a power of two.
  if (!std::has_single_bit(entryBytes) || (grouped && !std::has_single_bit(groupSize))) c->Fail(kStatusClientCapacity, kNoValue);
  // Only the first instruction may go through Place. From then on `after` is set and the rest
  // chain behind it in order of use.
  auto place = [&](SCInst* inst) {
    if (after) SCBlockInsertAfter(after->block, after, inst);
    else Place(inst);
    after = inst;
    return inst;
  };
  auto scalar = [&](SCOpcode opcode, SCOperand* a, uint32_t immediate, uint16_t size = kDwordBytes) {
    SCInst* inst = SCOpcodeTableOf(c)->NewInst(c, opcode);
    inst->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), size);
    inst->SetSrcOperand(0, a, c);
    inst->SetSrcImmed(1, immediate, c);
    return place(inst)->GetDstOperand(0);
  };
  // The index as a scalar.
  SCOperand* v = index;
  uint16_t vOffset = indexOffset;
  if (index->kind == SCOperandKind::VirtualVector || index->kind == SCOperandKind::Vgpr) {
    const SCInst* def = index->definer;
    const SCOperand* moved = def && def->opcode == SCOpcode::v_mov_b32 ? def->GetSrcOperand(0) : nullptr;
    SCInst* read = nullptr;
    // Rebuilding a known immediate as a scalar move avoids reading back from a vector register.
    if (moved && moved->kind == SCOperandKind::Immediate) {
      read = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_mov_b32);
      read->SetSrcImmed(0, static_cast<uint32_t>(moved->valueLow), c);
    } else {
      // This takes the value of the first active lane, so the index has to be the same in all
      // lanes for the result to fit them.
      read = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_readfirstlane_b32);
      read->SetSrcOperandPart(0, index, vOffset, kDwordBytes, c);
    }
    read->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), kDwordBytes);
    v = place(read)->GetDstOperand(0);
    // The read has already picked out the dword, so the offset must not be applied again below.
    vOffset = 0;
  }
  if (vOffset != 0) {
    SCInst* part = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_mov_b32);
    part->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), kDwordBytes);
    part->SetSrcOperandPart(0, index, vOffset, kDwordBytes, c);
    v = place(part)->GetDstOperand(0);
  }
  // The addend goes in before the index is split, so it can carry into the next group: 6 plus 3
  // with groups of 8 is group 1, entry 1.
  if (add != 0) v = scalar(SCOpcode::s_add_i32, v, static_cast<uint32_t>(add));
  // The table's address.
  SCOperand* base = nullptr;
  if (kind->inMemory) {
    // The insertion point KindBase reports is not used, because this load belongs in the call's
    // own chain.
    SCInst* table = nullptr;
    SCOperand* extended = KindBase(kIfExtendedTable, &table);
    base = scalar(SCOpcode::s_load_dword, extended, static_cast<uint32_t>(kDwordBytes * kind->place), kTableAddressBytes);
  } else {
    if (!kind->init) c->Fail(kStatusInternal, kNoValue);
    base = kind->init->GetDstOperand(0);
  }
  SCOperand* offset = nullptr;
  const auto entryShift = static_cast<uint32_t>(std::countr_zero(entryBytes));
  // The base is a table of group addresses. With index 37, groups of 16 and 32-byte entries, 37 >>
  // 4 is group 2, whose address lies at byte 16; 37 & 15 is entry 5, at byte 160 of that group.
  if (grouped) {
    SCOperand* group = scalar(SCOpcode::s_lshr_b32, v, static_cast<uint32_t>(std::countr_zero(groupSize)));
    // Shifting by 3 scales to the 8 bytes of a group's address.
    group = scalar(SCOpcode::s_lshl_b32, group, 3);
    SCInst* groupLoad = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_load_dword);
    groupLoad->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar),
                         kTableAddressBytes);
    groupLoad->SetSrcOperand(0, base, c);
    groupLoad->SetSrcOperand(1, group, c);
    base = place(groupLoad)->GetDstOperand(0);
    offset = scalar(SCOpcode::s_and_b32, v, groupSize - 1);
    offset = scalar(SCOpcode::s_lshl_b32, offset, entryShift);
  } else if (IsDescriptorArrayMode(mode)) {
    offset = scalar(SCOpcode::s_lshl_b32, v, entryShift);
  } else if (IsPointerToTableMode(mode)) {
    // The base holds only a pointer here, so the real table address is fetched before the entry
    // offset applies.
    base = scalar(SCOpcode::s_load_dword, base, 0, kTableAddressBytes);
    offset = scalar(SCOpcode::s_lshl_b32, v, entryShift);
  } else {
    return base;
  }
  SCInst* load = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_load_dword);
  // A nonzero `bytes` changes only how much is read; the stride between entries stays entryBytes.
  load->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar),
                  bytes ? bytes : static_cast<uint16_t>(entryBytes));
  load->SetSrcOperand(0, base, c);
  load->SetSrcOperand(1, offset, c);
  return place(load)->GetDstOperand(0);
}

}  // namespace orv::sc
