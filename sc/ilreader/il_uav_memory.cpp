#include "sc/ilreader/il_uav_memory.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_dest_translation.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample_routines.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/ilreader/il_source_translation.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;
using il::IlOpcodeByName;

constexpr uint32_t kRegKindG = 80;   // global (scratch) memory
constexpr uint32_t kRegKindSr = 82;
constexpr uint32_t kRegKindSbi = 95;
constexpr uint32_t kIlTypeTemp = 4;
constexpr uint32_t kRegKindUav = 96;
// Typed UAV records: the dimension whose y address is its z, and the
// formats whose z address the non-array fix-up clears.
constexpr int32_t kUavDimensionYIsZ = 8;
constexpr int32_t kUavFormatNonArrayA = 1, kUavFormatNonArrayB = 2;
// IR selector of a data channel the store does not read.
constexpr uint32_t kSelectorUnused = 4;

enum class UavKind : int32_t { Raw = 1, Structured = 2, Typed = 3 };

// Opcode-token fields of the UAV forms: the arena form (bit 31); the
// extended form (bit 28, `IlHasExtendedResourceForm`) names the UAV by an
// extra source, which a plain translation would ignore.
constexpr uint32_t kTokenArena = 1u << 31;

bool IsArenaOrExtended(uint32_t opToken) { return (opToken & kTokenArena) || IlHasExtendedResourceForm(opToken); }

// What the scratch path does with an opcode.
enum class ScratchAccess : uint8_t { RawLoad, StructuredLoad, RawStore, StructuredStore };
struct ScratchRow {
  uint32_t ilOpcode;
  ScratchAccess access;
};
constexpr ScratchRow kScratchRows[] = {
    {IlOpcodeByName("uav_raw_load"), ScratchAccess::RawLoad},
    {IlOpcodeByName("uav_struct_load"), ScratchAccess::StructuredLoad},
    {IlOpcodeByName("uav_raw_store"), ScratchAccess::RawStore},
    {IlOpcodeByName("uav_struct_store"), ScratchAccess::StructuredStore},
};

// The second family's direct forms: loads, typed stores and stores of
// written channels, with their access words (size and signedness).
enum class DirectAccess : uint8_t { Load, TypedStore, Store };
constexpr uint32_t kAccessSigned = 0x100, kAccessByte = 0x3000, kAccessShort = 0x3800, kAccessDword = 0x2000;
struct DirectRow {
  uint32_t ilOpcode;
  DirectAccess access;
  uint32_t accessWord;
  UavKind addressing;
};
constexpr DirectRow kDirectRows[] = {
    {IlOpcodeByName("uav_load"), DirectAccess::Load, 0, UavKind::Typed},
    {IlOpcodeByName("uav_raw_load"), DirectAccess::Load, kAccessDword, UavKind::Raw},
    {IlOpcodeByName("uav_struct_load"), DirectAccess::Load, kAccessDword, UavKind::Structured},
    {IlOpcodeByName("uav_byte_load"), DirectAccess::Load, kAccessByte | kAccessSigned, UavKind::Raw},
    {IlOpcodeByName("uav_short_load"), DirectAccess::Load, kAccessShort | kAccessSigned, UavKind::Raw},
    {IlOpcodeByName("uav_ubyte_load"), DirectAccess::Load, kAccessByte, UavKind::Raw},
    {IlOpcodeByName("uav_ushort_load"), DirectAccess::Load, kAccessShort, UavKind::Raw},
    {IlOpcodeByName("uav_store"), DirectAccess::TypedStore, 0, UavKind::Typed},
    {IlOpcodeByName("uav_raw_store"), DirectAccess::Store, kAccessDword, UavKind::Raw},
    {IlOpcodeByName("uav_struct_store"), DirectAccess::Store, kAccessDword, UavKind::Structured},
    {IlOpcodeByName("uav_byte_store"), DirectAccess::Store, kAccessByte, UavKind::Raw},
    {IlOpcodeByName("uav_short_store"), DirectAccess::Store, kAccessShort, UavKind::Raw},
};

// Second-family atomics by the IR operation they become; the returning forms
// give the old value through a projection of the UAV register.
// Compare-and-store takes a third source, the value stored on a match.
struct AtomicRow {
  uint32_t ilOpcode;
  uint32_t irOpcode;
  bool returns;
  bool compares = false;
};
constexpr AtomicRow kAtomicRows[] = {
    {IlOpcodeByName("uav_add"), IrUavAdd, false},          {IlOpcodeByName("uav_sub"), IrUavSub, false},
    {IlOpcodeByName("uav_rsub"), IrUavRsub, false},        {IlOpcodeByName("uav_min"), IrUavMin, false},
    {IlOpcodeByName("uav_max"), IrUavMax, false},          {IlOpcodeByName("uav_umin"), IrUavUmin, false},
    {IlOpcodeByName("uav_umax"), IrUavUmax, false},        {IlOpcodeByName("uav_and"), IrUavAnd, false},
    {IlOpcodeByName("uav_or"), IrUavOr, false},            {IlOpcodeByName("uav_xor"), IrUavXor, false},
    {IlOpcodeByName("uav_uinc"), IrUavIncUint, false},     {IlOpcodeByName("uav_udec"), IrUavDecUint, false},
    {IlOpcodeByName("uav_read_add"), IrUavAdd, true},      {IlOpcodeByName("uav_read_sub"), IrUavSub, true},
    {IlOpcodeByName("uav_read_rsub"), IrUavRsub, true},    {IlOpcodeByName("uav_read_min"), IrUavMin, true},
    {IlOpcodeByName("uav_read_max"), IrUavMax, true},      {IlOpcodeByName("uav_read_umin"), IrUavUmin, true},
    {IlOpcodeByName("uav_read_umax"), IrUavUmax, true},    {IlOpcodeByName("uav_read_and"), IrUavAnd, true},
    {IlOpcodeByName("uav_read_or"), IrUavOr, true},        {IlOpcodeByName("uav_read_xor"), IrUavXor, true},
    {IlOpcodeByName("uav_read_xchg"), IrUavReadXchg, true}, {IlOpcodeByName("uav_read_uinc"), IrUavIncUint, true},
    {IlOpcodeByName("uav_read_udec"), IrUavDecUint, true},
    {IlOpcodeByName("uav_cmp"), IrUavCmpSt, false, true}, {IlOpcodeByName("uav_read_cmp_xchg"), IrUavCmpSt, true, true},
};
bool IsStore(ScratchAccess a) { return a == ScratchAccess::RawStore || a == ScratchAccess::StructuredStore; }
bool IsRaw(ScratchAccess a) { return a == ScratchAccess::RawLoad || a == ScratchAccess::RawStore; }

uint32_t WrittenChannels(const IRInst* inst) {
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->GetWriteMaskByte(c) != kMaskKeep) bits |= 1u << c;
  return bits;
}

bool WritesChannel(const IRInst* inst, uint32_t kind, int32_t number, uint32_t channel) {
  return inst->resultCount > 0 && inst->ops[0].kind == kind && inst->ops[0].number == number &&
         channel < 4 && inst->GetWriteMaskByte(channel) != kMaskKeep;
}

bool WritesRegister(const IRInst* inst, uint32_t kind, int32_t number) {
  return inst->resultCount > 0 && inst->ops[0].kind == kind && inst->ops[0].number == number &&
         WrittenChannels(inst) != 0;
}

constexpr uint32_t kAnyChannel = 4;

// Whether an instruction after `from` in its block writes the register
// (channel `channel`, or any channel). The walk starts at the
// pending store, so it covers only what came after it.
bool WrittenAfter(const IRInst* from, uint32_t kind, int32_t number, uint32_t channel) {
  // The block's tail sentinel (no next) is not an instruction.
  for (const DListNode* node = from->next; node && node->next; node = node->next) {
    const auto* n = static_cast<const IRInst*>(node);
    if (channel != kAnyChannel ? WritesChannel(n, kind, number, channel) : WritesRegister(n, kind, number)) return true;
  }
  return false;
}

uint32_t DefCount(const IRInst* inst, uint32_t i) {
  const VRegInfo* reg = inst->GetOperandReg(i);
  return reg ? reg->NumDefs() : 0;
}

// The translated operands of one UAV instruction.
struct UavOperands {
  uint32_t opToken = 0;
  uint32_t* dst = nullptr;
  uint32_t* address = nullptr;
  uint32_t* data = nullptr;
  uint32_t addressKind = 0;
  int32_t addressNumber = 0;
  uint32_t dataKind = 0;
  int32_t dataNumber = 0;
  // Compare-and-store: the value stored on a match (IL source 2).
  uint32_t* value = nullptr;
  uint32_t valueKind = 0;
  int32_t valueNumber = 0;
};

// A structured store's address: an index register channel and a literal byte offset.
struct StoreIndex {
  uint32_t kind = 0;
  int32_t number = 0;
  uint32_t selector = 0;
  int64_t offset = 0;
  const VRegInfo* reg = nullptr;
};

struct ScratchAddress {
  int32_t number;
  uint32_t kind;
  uint32_t swizzle;
};

class UavTranslation {
 public:
  explicit UavTranslation(IlTranslator& t) : t_(t), cfg_(t.cfg), c_(t.compiler) {}

  bool Run();
  bool RunSecondForm();

 private:
  ScratchAddress DirectAddress(const UavOperands& ops, const IlUavRecord& uav, UavKind addressing);
  void DirectLoad(const UavOperands& ops, ScratchAddress address, uint32_t slot, uint32_t accessWord);
  void DirectStore(const UavOperands& ops, ScratchAddress address, uint32_t slot, const DirectRow& row);
  bool Atomic(UavOperands& ops, const AtomicRow& row);
  void TranslateSources(UavOperands& ops, uint32_t count);
  ScratchAddress PrepareAddress(const UavOperands& ops, const IlUavRecord& uav, bool raw);
  void ScratchLoad(const UavOperands& ops, ScratchAddress address);
  void ScratchStore(const UavOperands& ops, ScratchAddress address, bool structured, uint32_t slot, uint32_t id);
  // Store merging: S is rebuilt to take over the pending store's channels
  // when they merge; the caller places S either way.
  void MergeStructuredStore(IRInst* s, const UavOperands& ops, uint32_t slot, uint32_t id);
  bool FindIndex(const UavOperands& ops, StoreIndex* index);
  IRInst* WriterOf(uint32_t kind, int32_t number, uint32_t channel);
  IRInst* Make(uint32_t opcode, int32_t number, uint32_t kind, uint32_t mask) const {
    return NewStepInst(c_, opcode, number, kind, mask);
  }
  void Put(IRInst* inst) { AppendInst(t_.build, inst, t_.blocks.current); }

  IlTranslator& t_;
  CFG* cfg_;
  Compiler* c_;
};

void UavTranslation::TranslateSources(UavOperands& ops, uint32_t count) {
  ILReader& reader = t_.reader;
  t_.build.currentBlock = t_.blocks.current;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t* src = reader.MutableSourceGroup(k);
    if (!src) FailTranslation(cfg_);
    const uint32_t kind = TranslateILSource(t_.build, t_.sources, ops.opToken, src, k + 1, t_.blocks.loopStack, false);
    const int32_t number = ILRegisterNumber(src[0], c_);
    if (k == 0) {
      ops.address = src;
      ops.addressKind = kind;
      ops.addressNumber = number;
    } else if (k == 1) {
      ops.data = src;
      ops.dataKind = kind;
      ops.dataNumber = number;
    } else {
      ops.value = src;
      ops.valueKind = kind;
      ops.valueNumber = number;
    }
  }
  AppendInstList(t_.build, t_.sources, t_.blocks.current);
}

// Byte addresses of the IL become dword addresses of scratch memory.
ScratchAddress UavTranslation::PrepareAddress(const UavOperands& ops, const IlUavRecord& uav, bool raw) {
  constexpr int32_t kDwordShift = 2;
  HwLimits* chip = c_->chip;
  if (c_->IsOption(Option::UavBoundsCheckInShader) && !cfg_->TestFlag(31)) {
    // The in-shader bounds check reads a driver constant this translation
    // does not load yet; an unchecked address would ignore the option.
    FailTranslation(cfg_);
  }
  if (!raw && chip->HasFeatureF() && uav.untypedMode != 1)
    return {ops.addressNumber, ops.addressKind, kIdentitySwizzle};
  const int32_t t = t_.build.NewLongLivedTemp();
  IRInst* shift = Make(IrLshrInt, t, kRegKindTemp, kWriteAll);
  ReadRegister(shift, 1, ops.addressNumber, ops.addressKind, kIdentitySwizzle);
  uint8_t identity[4] = {0, 1, 2, 3};
  ApplyILSourceModifiers(cfg_, identity, ops.address, 1, shift);
  SetSourceLiteralInt(shift, cfg_, 2, kDwordShift, kDwordShift, kDwordShift, kDwordShift);
  Put(shift);
  if (raw) return {t, kRegKindTemp, Replicate(0)};
  // Element index times the stride in dwords, plus the dword offset.
  IRInst* mul = Make(IrMulLowInt, t, kRegKindTemp, MaskOfChannels(0x1));
  ReadRegister(mul, 1, ops.addressNumber, ops.addressKind, kIdentitySwizzle);
  uint8_t xOnly[4] = {0, 0, 0, 0};
  ApplyILSourceModifiers(cfg_, xOnly, ops.address, 1, mul);
  const int32_t stride = uav.strideDwords;
  SetSourceLiteralInt(mul, cfg_, 2, stride, stride, stride, stride);
  Put(mul);
  IRInst* add = Make(IrAddInt, t, kRegKindTemp, MaskOfChannels(0x1));
  ReadRegister(add, 1, t, kRegKindTemp, Replicate(0));
  ReadRegister(add, 2, t, kRegKindTemp, Replicate(1));
  Put(add);
  return {t, kRegKindTemp, Replicate(0)};
}

void UavTranslation::ScratchLoad(const UavOperands& ops, ScratchAddress address) {
  IRInst* load = NewIRInst(IrScratchLoad, c_);
  uint32_t* dst = ops.dst;
  if ((dst[0] >> 16 & 0x3F) == kIlTypeTemp) t_.writtenTemps.insert(ILRegisterNumber(dst[0], nullptr));
  TranslateILDestination(t_.build, t_.destinations, ops.opToken, dst, t_.blocks.loopStack);
  load->SetOperandNumKindRaw(0, ILOperandRegisterNumber(dst[0], nullptr), RegKindForILType(c_, dst[0] >> 16 & 0x3F));
  const uint8_t noCallerMask[4] = {0, 0, 0, 0};
  ApplyILDestModifiers(cfg_, noCallerMask, dst, load, false);
  ReadRegister(load, 1, 0, kRegKindG, kIdentitySwizzle);
  ReadRegister(load, 2, address.number, address.kind, address.swizzle);
  Put(load);
}

void UavTranslation::ScratchStore(const UavOperands& ops, ScratchAddress address, bool structured, uint32_t slot,
                                  uint32_t id) {
  IRInst* store = Make(IrScratchStore, 0, kRegKindG, kWriteAll);
  const uint8_t noCallerMask[4] = {0, 0, 0, 0};
  ApplyILDestModifiers(cfg_, noCallerMask, ops.dst, store, false);
  ReadRegister(store, 1, ops.dataNumber, ops.dataKind, kIdentitySwizzle);
  uint8_t identity[4] = {0, 1, 2, 3};
  ApplyILSourceModifiers(cfg_, identity, ops.data, 1, store);
  ReadRegister(store, 2, address.number, address.kind, address.swizzle);
  if (structured) MergeStructuredStore(store, ops, slot, id);
  store->flags[0] |= kInstTracked;
  cfg_->TrackInstruction(store);
  Put(store);
}

// The only writer of the channel, or with several the latest one when it
// lies in the current block.
IRInst* UavTranslation::WriterOf(uint32_t kind, int32_t number, uint32_t channel) {
  if (kind != kRegKindTemp || channel > 3) return nullptr;
  const auto it = t_.build.writers.find(number);
  if (it == t_.build.writers.end()) return nullptr;
  IRInst* last = it->second.last[channel];
  // A writer taken out of its block since is no definition any more.
  if (!last || !(last->flags[0] & kInstInBlock)) return nullptr;
  if (it->second.count[channel] == 1) return last;
  return last->block == t_.blocks.current ? last : nullptr;
}

// The store's address as a literal byte offset from one index channel:
// x a plain move of the index, y a copy of a known literal channel.
bool UavTranslation::FindIndex(const UavOperands& ops, StoreIndex* index) {
  if (!t_.build.trackWriters) return false;
  const int32_t fx = ILSwizzleSelector(ops.address, 0);
  const int32_t fy = ILSwizzleSelector(ops.address, 1);
  if (fx < 0 || fx > 3 || fy < 0 || fy > 3) return false;
  IRInst* x = WriterOf(ops.addressKind, ops.addressNumber, static_cast<uint32_t>(fx));
  IRInst* y = WriterOf(ops.addressKind, ops.addressNumber, static_cast<uint32_t>(fy));
  if (!x || !y || !x->info || !(x->info->FlagByte(19) & 0x20)) return false;
  constexpr uint32_t kFlagFixedDest = 0x2, kFlagPreviousValue = 0x100;
  if (!HasNoSourceModifiers(x) || (x->flags[0] & (kFlagFixedDest | kFlagPreviousValue))) return false;
  const uint32_t xKind = x->ops[0].kind;
  uint32_t sourceKind = x->ops[1].kind;
  if (const IRInst* def = x->GetSourceInst(1)) sourceKind = def->ops[0].kind;
  if (xKind == kRegKindSr || xKind == kRegKindSbi || sourceKind == kRegKindSr || sourceKind == kRegKindSbi)
    return false;
  if (!IsPlainCopy(y)) return false;
  const VRegInfo* literal = y->GetOperandReg(1);
  const IRInst* f = literal ? literal->GetDefInst() : nullptr;
  const uint32_t ySelector = y->GetOperandSwizzleByte(1, static_cast<uint32_t>(fy));
  if (!IsConstDef(f) || ySelector > 3 || !HasConstComponent(f, ySelector)) return false;
  index->kind = x->ops[1].kind;
  index->number = x->GetOperandNum(1);
  index->selector = x->GetOperandSwizzleByte(1, static_cast<uint32_t>(fx));
  index->offset = static_cast<int32_t>(GetConstComponent(f, ySelector));
  index->reg = x->GetOperandReg(1);
  return true;
}

void UavTranslation::MergeStructuredStore(IRInst* s, const UavOperands& ops, uint32_t slot, uint32_t id) {
  PendingScratchStore& p = t_.pendingStore;
  if (c_->IsOption(Option::UavBoundsCheckInShader) && !cfg_->TestFlag(31)) p.inst = nullptr;
  const uint32_t m = WrittenChannels(s);
  if (m == 0xF) {
    p.inst = nullptr;
    return;
  }
  StoreIndex index;
  if (!FindIndex(ops, &index)) {
    p.inst = nullptr;
    return;
  }
  const int64_t h = index.offset;
  IRInst* i = p.inst;
  bool merge = i && i->block == t_.blocks.current && (i->flags[0] & kInstInBlock) && h % 4 == 0 &&
               h >= p.offset && h - p.offset <= 12 && index.kind == p.indexKind &&
               index.number == p.indexNumber && index.selector == p.indexSelector && slot == p.uavSlot && id == p.uavId;
  const uint32_t o = merge ? static_cast<uint32_t>((h - p.offset) / 4) : 0;
  if (merge) {
    const uint32_t pendingMask = WrittenChannels(i);
    for (uint32_t ch = 0; ch < 4 && merge; ++ch)
      if (m >> ch & 1) merge = ch + o <= 3 && !(pendingMask >> (ch + o) & 1);
  }
  // The index and the pending store's data must read the same values at S.
  if (merge && index.reg && index.reg->NumDefs() >= 2 && WrittenAfter(i, index.kind, index.number, index.selector))
    merge = false;
  if (merge && DefCount(i, 1) >= 2 && WrittenAfter(i, i->ops[1].kind, i->ops[1].number, kAnyChannel)) merge = false;
  if (!merge) {
    p = {s, index.kind, index.number, index.selector, h, slot, id};
    return;
  }
  // One temporary gathers the pending store's data and S's channels.
  const int32_t t = t_.build.NewLongLivedTemp();
  IRInst* first = Make(IrMovFloat, t, kRegKindTemp, kWriteAll);
  ReadRegister(first, 1, i->ops[1].number, i->ops[1].kind, i->GetOperandSwizzle(1));
  first->SetOperandNeg(1, i->GetOperandNeg(1));
  first->SetOperandAbs(1, i->GetOperandAbs(1));
  Put(first);
  uint32_t moved = 0;
  uint32_t swizzle = kIdentitySwizzle;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!(m >> ch & 1)) continue;
    moved |= 1u << (ch + o);
    const uint32_t shift = 8 * (ch + o);
    swizzle = (swizzle & ~(0xFFu << shift)) | static_cast<uint32_t>(s->GetOperandSwizzleByte(1, ch)) << shift;
  }
  IRInst* second = Make(IrMovFloat, t, kRegKindTemp, MaskOfChannels(moved));
  ReadRegister(second, 1, s->ops[1].number, s->ops[1].kind, swizzle);
  second->SetOperandNeg(1, s->GetOperandNeg(1));
  second->SetOperandAbs(1, s->GetOperandAbs(1));
  Put(second);
  const uint32_t merged = WrittenChannels(i) | moved;
  s->ops[0].swizzle = MaskOfChannels(merged);
  ReadRegister(s, 1, t, kRegKindTemp, kIdentitySwizzle);
  s->SetOperandNeg(1, false);
  s->SetOperandAbs(1, false);
  ReadRegister(s, 2, i->ops[2].number, i->ops[2].kind, i->GetOperandSwizzle(2));
  // The pending store goes: its definition and uses first.
  if (VRegInfo* r = i->GetOperandReg(0)) r->RemoveDef(i);
  for (uint32_t k = 1; k <= 2; ++k)
    if (VRegInfo* r = i->GetOperandReg(k)) r->RemoveUse(i);
  cfg_->UntrackInstruction(i);
  i->Unlink();
  p.inst = merged == 0xF ? nullptr : s;
}

// Byte addresses as the UAV memory takes them: a raw address's x, a
// structured element's byte address, a typed address's coordinates.
ScratchAddress UavTranslation::DirectAddress(const UavOperands& ops, const IlUavRecord& uav, UavKind addressing) {
  HwLimits* chip = c_->chip;
  if ((c_->IsOption(Option::UavBoundsCheckInShader) && !cfg_->TestFlag(31)) ||
      (c_->IsOption(Option::BufferUavBaseOffsetWorkaround) && chip->HasFeatureA())) {
    // The bounds check and the buffer base offset read driver words this
    // translation does not load yet; an address without them would ignore
    // the option.
    FailTranslation(cfg_);
  }
  // The IL source modifiers and swizzle go through a move into a temporary.
  const auto copy = [&](uint32_t mask) {
    const int32_t t = t_.build.NewLongLivedTemp();
    IRInst* move = Make(IrMovFloat, t, kRegKindTemp, mask);
    ReadRegister(move, 1, ops.addressNumber, ops.addressKind, kIdentitySwizzle);
    uint8_t identity[4] = {0, 1, 2, 3};
    ApplyILSourceModifiers(cfg_, identity, ops.address, 1, move);
    Put(move);
    return t;
  };
  if (addressing == UavKind::Raw) return {copy(MaskOfChannels(0x1)), kRegKindTemp, Replicate(0)};
  if (addressing == UavKind::Structured) {
    const int32_t t = copy(MaskOfChannels(0x3));
    if (chip->HasFeatureF() && uav.untypedMode != 1) return {t, kRegKindTemp, Swz(0, 1, 1, 1)};
    // Element index times the stride in bytes, plus the byte offset.
    // A declared stride whose byte count does not fit a word cannot be addressed.
    const int64_t strideBytes = int64_t{uav.strideDwords} * 4;
    if (strideBytes > INT32_MAX || strideBytes < INT32_MIN) FailTranslation(cfg_);
    const int32_t stride = static_cast<int32_t>(strideBytes);
    IRInst* mul = Make(IrMulLowInt, t, kRegKindTemp, MaskOfChannels(0x1));
    ReadRegister(mul, 1, t, kRegKindTemp, Replicate(0));
    SetSourceLiteralInt(mul, cfg_, 2, stride, stride, stride, stride);
    Put(mul);
    IRInst* add = Make(IrAddInt, t, kRegKindTemp, MaskOfChannels(0x1));
    ReadRegister(add, 1, t, kRegKindTemp, Replicate(0));
    ReadRegister(add, 2, t, kRegKindTemp, Replicate(1));
    Put(add);
    return {t, kRegKindTemp, Replicate(0)};
  }
  const int32_t t = copy(kWriteAll);
  uint32_t swizzle = kIdentitySwizzle;
  if (uav.dimension == kUavDimensionYIsZ) swizzle = Swz(0, 1, 1, 3);
  if (c_->IsOption(Option::UavNonArrayFixup) &&
      (uav.format == kUavFormatNonArrayA || uav.format == kUavFormatNonArrayB)) {
    IRInst* clear = Make(IrMovFloat, t, kRegKindTemp, MaskOfChannels(0x4));
    SetSourceLiteralInt(clear, cfg_, 1, 0, 0, 0, 0);
    Put(clear);
  }
  return {t, kRegKindTemp, swizzle};
}

void UavTranslation::DirectLoad(const UavOperands& ops, ScratchAddress address, uint32_t slot, uint32_t accessWord) {
  IRInst* load = NewIRInst(IrUavLoad, c_);
  uint32_t* dst = ops.dst;
  if ((dst[0] >> 16 & 0x3F) == kIlTypeTemp) t_.writtenTemps.insert(ILRegisterNumber(dst[0], nullptr));
  TranslateILDestination(t_.build, t_.destinations, ops.opToken, dst, t_.blocks.loopStack);
  load->SetOperandNumKindRaw(0, ILOperandRegisterNumber(dst[0], nullptr), RegKindForILType(c_, dst[0] >> 16 & 0x3F));
  const uint8_t noCallerMask[4] = {0, 0, 0, 0};
  ApplyILDestModifiers(cfg_, noCallerMask, dst, load, false);
  ReadRegister(load, 1, static_cast<int32_t>(slot), kRegKindUav, kIdentitySwizzle);
  ReadRegister(load, 2, address.number, address.kind, address.swizzle);
  load->SetResourceId(static_cast<int32_t>(slot));
  load->OpWord(kWordFormat) = accessWord;
  Put(load);
}

void UavTranslation::DirectStore(const UavOperands& ops, ScratchAddress address, uint32_t slot,
                                 const DirectRow& row) {
  IRInst* store = Make(IrUavStore, static_cast<int32_t>(slot), kRegKindUav, kWriteAll);
  const uint8_t noCallerMask[4] = {0, 0, 0, 0};
  if (row.access == DirectAccess::Store) ApplyILDestModifiers(cfg_, noCallerMask, ops.dst, store, false);
  const uint32_t written = WrittenChannels(store);
  int32_t dataNumber = ops.dataNumber;
  uint32_t dataKind = ops.dataKind;
  uint32_t swizzle = kIdentitySwizzle;
  if (row.access == DirectAccess::Store) {
    // Written channels read their own data channel, others none.
    bool identity = true;
    for (uint32_t c = 0; c < 4; ++c)
      if (written >> c & 1) identity = identity && ILSwizzleSelector(ops.data, static_cast<int>(c)) == static_cast<int32_t>(c);
    if (!identity || ILSourceHasNegate(ops.data) || ILSourceAbs(ops.data)) {
      dataNumber = t_.build.NewLongLivedTemp();
      dataKind = kRegKindTemp;
      IRInst* move = Make(IrMovFloat, dataNumber, kRegKindTemp, MaskOfChannels(written));
      ReadRegister(move, 1, ops.dataNumber, ops.dataKind, kIdentitySwizzle);
      uint8_t channels[4] = {0, 1, 2, 3};
      ApplyILSourceModifiers(cfg_, channels, ops.data, 1, move);
      Put(move);
    }
    for (uint32_t c = 0; c < 4; ++c)
      if (!(written >> c & 1)) swizzle = (swizzle & ~(0xFFu << (8 * c))) | kSelectorUnused << (8 * c);
    ReadRegister(store, 1, dataNumber, dataKind, swizzle);
  } else {
    ReadRegister(store, 1, dataNumber, dataKind, kIdentitySwizzle);
    uint8_t channels[4] = {0, 1, 2, 3};
    ApplyILSourceModifiers(cfg_, channels, ops.data, 1, store);
  }
  ReadRegister(store, 2, address.number, address.kind, address.swizzle);
  store->SetResourceId(static_cast<int32_t>(slot));
  store->OpWord(kWordFormat) = row.accessWord;
  Put(store);
}

// An atomic addresses its UAV as declared: raw, structured or typed. A
// returning one reads its data from a temporary and projects the UAV
// register it defines into the IL destination. Compare-and-store builds its
// data pair in a temporary: the compare value in x, the stored value in the
// chip's pair channel.
bool UavTranslation::Atomic(UavOperands& ops, const AtomicRow& row) {
  const UavSlot uavSlot = ResolveUavSlot(cfg_, ops.opToken);
  const int32_t id = CheckUavId(cfg_, t_.resources, static_cast<int32_t>(uavSlot.id));
  const IlUavRecord& uav = *t_.resources.Uav(id);
  if (uav.kind < static_cast<int32_t>(UavKind::Raw) || uav.kind > static_cast<int32_t>(UavKind::Typed))
    FailTranslation(cfg_);
  if (row.returns) {
    ops.dst = t_.reader.MutableDestinationGroup(0);
    if (!ops.dst) FailTranslation(cfg_);
  }
  TranslateSources(ops, row.compares ? 3 : 2);
  const ScratchAddress address = DirectAddress(ops, uav, static_cast<UavKind>(uav.kind));
  const auto slot = static_cast<int32_t>(uavSlot.slot);
  IRInst* atomic = Make(row.irOpcode, slot, kRegKindUav, kWriteAll);
  uint8_t channels[4] = {0, 1, 2, 3};
  if (row.returns || row.compares) {
    const int32_t data = t_.build.NewLongLivedTemp();
    IRInst* copy = Make(IrMovFloat, data, kRegKindTemp, kWriteAll);
    ReadRegister(copy, 1, ops.dataNumber, ops.dataKind, kIdentitySwizzle);
    ApplyILSourceModifiers(cfg_, channels, ops.data, 1, copy);
    Put(copy);
    if (row.compares) {
      const int32_t h = c_->chip->GetConstantH();
      // (A pair channel of x would overwrite the compare value.)
      if (h < 1 || h > 3) FailTranslation(cfg_);
      IRInst* value = Make(IrMovFloat, data, kRegKindTemp, MaskOfChannels(1u << h));
      ReadRegister(value, 1, ops.valueNumber, ops.valueKind, kIdentitySwizzle);
      uint8_t fromX[4] = {0, 0, 0, 0};
      ApplyILSourceModifiers(cfg_, fromX, ops.value, 1, value);
      Put(value);
    }
    ReadRegister(atomic, 1, data, kRegKindTemp, kIdentitySwizzle);
  } else {
    ReadRegister(atomic, 1, ops.dataNumber, ops.dataKind, kIdentitySwizzle);
    ApplyILSourceModifiers(cfg_, channels, ops.data, 1, atomic);
  }
  ReadRegister(atomic, 2, address.number, address.kind, address.swizzle);
  atomic->SetResourceId(slot);
  Put(atomic);
  if (!row.returns) return true;
  uint32_t* dst = ops.dst;
  IRInst* result = NewIRInst(IrProjection, c_);
  if ((dst[0] >> 16 & 0x3F) == kIlTypeTemp) t_.writtenTemps.insert(ILRegisterNumber(dst[0], nullptr));
  TranslateILDestination(t_.build, t_.destinations, ops.opToken, dst, t_.blocks.loopStack);
  result->SetOperandNumKindRaw(0, ILOperandRegisterNumber(dst[0], nullptr), RegKindForILType(c_, dst[0] >> 16 & 0x3F));
  const uint8_t noCallerMask[4] = {0, 0, 0, 0};
  ApplyILDestModifiers(cfg_, noCallerMask, dst, result, false);
  ReadRegister(result, 1, slot, kRegKindUav, kIdentitySwizzle);
  Put(result);
  return true;
}

bool UavTranslation::RunSecondForm() {
  ILReader& reader = t_.reader;
  UavOperands ops;
  ops.opToken = reader.TokenAt(0)[0];
  const uint32_t opcode = ops.opToken & 0xFFFF;
  if (const AtomicRow* atomic = std::ranges::find(kAtomicRows, opcode, &AtomicRow::ilOpcode);
      atomic != std::end(kAtomicRows) && !IsArenaOrExtended(ops.opToken))
    return Atomic(ops, *atomic);
  const DirectRow* row = std::ranges::find(kDirectRows, opcode, &DirectRow::ilOpcode);
  // The arena and extended forms are not built.
  if (row == std::end(kDirectRows) || IsArenaOrExtended(ops.opToken)) FailTranslation(cfg_);
  const UavSlot uavSlot = ResolveUavSlot(cfg_, ops.opToken);
  const int32_t id = CheckUavId(cfg_, t_.resources, static_cast<int32_t>(uavSlot.id));
  const IlUavRecord& uav = *t_.resources.Uav(id);
  const bool hasDestination = row->access != DirectAccess::TypedStore;
  if (hasDestination) {
    ops.dst = reader.MutableDestinationGroup(0);
    if (!ops.dst) FailTranslation(cfg_);
  }
  TranslateSources(ops, row->access == DirectAccess::Load ? 1 : 2);
  const ScratchAddress address = DirectAddress(ops, uav, row->addressing);
  if (row->access == DirectAccess::Load)
    DirectLoad(ops, address, uavSlot.slot, row->accessWord);
  else
    DirectStore(ops, address, uavSlot.slot, *row);
  return true;
}

bool UavTranslation::Run() {
  ILReader& reader = t_.reader;
  UavOperands ops;
  ops.opToken = reader.TokenAt(0)[0];
  const uint32_t opcode = ops.opToken & 0xFFFF;
  const uint32_t cls = IlModelRow(*c_->chip, opcode).translationClass;
  if (cls == static_cast<uint32_t>(IlTranslationClass::UavSecondForm)) return RunSecondForm();
  const ScratchRow* row = std::ranges::find(kScratchRows, opcode, &ScratchRow::ilOpcode);
  // Only the first family's raw and structured forms on scratch memory are built.
  if (cls != static_cast<uint32_t>(IlTranslationClass::UavFirstForm) || c_->chip->HasFeatureA() ||
      row == std::end(kScratchRows) || IsArenaOrExtended(ops.opToken))
    FailTranslation(cfg_);
  const UavSlot uavSlot = ResolveUavSlot(cfg_, ops.opToken);
  const int32_t id = CheckUavId(cfg_, t_.resources, static_cast<int32_t>(uavSlot.id));
  const IlUavRecord& uav = *t_.resources.Uav(id);
  const ScratchAccess access = row->access;
  ops.dst = reader.MutableDestinationGroup(0);
  if (!ops.dst) FailTranslation(cfg_);
  TranslateSources(ops, IsStore(access) ? 2 : 1);
  const bool raw = IsRaw(access);
  // A raw access names the same scratch memory as every structured one.
  if (raw || access == ScratchAccess::StructuredLoad) t_.pendingStore.inst = nullptr;
  const ScratchAddress address = PrepareAddress(ops, uav, raw);
  if (IsStore(access))
    ScratchStore(ops, address, !raw, uavSlot.slot, static_cast<uint32_t>(id));
  else
    ScratchLoad(ops, address);
  return true;
}

}  // namespace

bool TranslateUavOperation(IlTranslator& t) { return UavTranslation(t).Run(); }

}  // namespace orv::sc
