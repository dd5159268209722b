/*
 * Creates, links, edits, clones and removes IR instructions while keeping the record of who uses
 * each definition. Operands 0 to 5 sit inside the instruction and later ones in an arena-backed
 * extension; operand 0 is the result. A tracked link appends the reader to the definition's use
 * list and raises its useCounter, and a tracked relink first takes back the old one. Counters are
 * read relative to the CFG's useCountBase. In linked mode sources point at defining instructions,
 * otherwise operands go by register. RecountUses rebuilds counts, and lists on request, from the
 * operands alone.
 */
#include "sc/core/ir_inst.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/use_list.h"
#include "sc/core/value_numbering.h"

namespace orv::sc {

namespace {

// RemoveFromDeclList leaves definitions of this kind and of the encoded-literal kind in their
// list.
constexpr uint32_t kKindConstant = 2;
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindEncodedLiteral = 55;
// Constant loads of this kind are removed like any other instruction.
constexpr uint32_t kKindPlainConstDef = 64;
constexpr uint32_t kKindUav = 96;
constexpr uint32_t kKindScratchBuffer = 63;

CFG* CfgOf(const Compiler* compiler) { return compiler ? compiler->cfg : nullptr; }
bool UseListsOn(const Compiler* compiler) {
  const CFG* cfg = CfgOf(compiler);
  return cfg && cfg->KeepsUseLists();
}
bool Linked(const Compiler* compiler) {
  const CFG* cfg = CfgOf(compiler);
  return cfg && cfg->LinkedMode();
}
// Counters at or below this base mean no uses; without a CFG the base is 0.
int32_t UseBase(const CFG* cfg) { return cfg ? cfg->useCountBase : 0; }

void ClearOperand(IROperand& op, uint32_t kind, uint32_t swizzle) {
  op = IROperand{nullptr, nullptr, -1, kind, swizzle, 0};
}

// Changes the list only. Callers lower useCounter themselves, because some removals have to keep
// the count.
void DropUse(IRInst* inst, IRInst* user) { RemoveFirstUse(inst, user); }

ArenaVector* NewUseList(Compiler* compiler) {
  // The list lives as long as the instruction: the per-shader arena.
  compiler->EnsureArena(1);
  return ArenaVectorNew(compiler->arenas[1]);
}

// The list entry and the count go up together, once per reading operand, so an instruction that
// reads the same definition twice is entered twice.
void AddUse(IRInst* inst, IRInst* user, const CFG* cfg) {
  // An instruction made before use lists were switched on gets its list
  // with its first tracked user.
  if (!inst->useList && cfg && cfg->compiler) inst->useList = NewUseList(cfg->compiler);
  if (inst->useList) AppendUse(inst, user);
  inst->IncUseCount(UseBase(cfg));
}

}  // namespace

// Only the low two modifier bits are taken over; the higher ones belong to the receiving operand.
// With modifiers 6 here and 1 in the other record the result is 5.
void IROperand::CopyFrom(const IROperand& other) {
  reg = other.reg;
  source = other.source;
  number = other.number;
  kind = other.kind;
  swizzle = other.swizzle;
  modifiers = (modifiers & ~3u) | (other.modifiers & 3u);
}

// Carries the swizzle along with the two modifier bits, but leaves register, source, number and
// kind alone.
void IROperand::CopyModifiers(const IROperand& other) {
  modifiers = (modifiers & ~3u) | (other.modifiers & 3u);
  swizzle = other.swizzle;
}

IRInst::IRInst(uint32_t opcode, Compiler* compiler)
    : flags{kInstInBlock, 0},
      id(compiler->nextInstId++),
      info(const_cast<OpcodeInfo*>(compiler->GetOpcodeInfo(opcode))) {
  // The defaults must come before InitInst, which sets up the opcode's own operands on top of
  // them. The use list follows because InitFields clears that pointer.
  InitFields(compiler);
  if (info) info->InitInst(this, compiler);
  CFG* cfg = CfgOf(compiler);
  if (!cfg) return;
  if (cfg->KeepsUseLists()) useList = NewUseList(compiler);
  if (!info) return;
  if ((info->FlagByte(16) & 0x1) || opcode == IrOp::IrCbLoad) {
    // Set when such an instruction is created; removing the instruction doesn't clear it again.
    cfg->flags[0] |= kCfgHasFetch;
  } else if ((info->FlagByte(19) & 0xa) || opcode == IrOp::IrImmedConstBuffer) {
    cfg->flags[0] |= kCfgHasScratchOrCb;
  }
}

// Leaves id, info, flags and useCounter alone. The info pointer must already be set, as the
// capability query below is asked about this instruction.
void IRInst::InitFields(Compiler* compiler) {
  extensionCount = 0;
  extension = nullptr;
  resultCount = 0;
  sourceCount = 0;
  useList = nullptr;
  useIndex = nullptr;
  ilPosition = -1;
  marks = 0;
  ClearOperand(ops[0], kRegKindUnset, 0);
  channelMap = kIdentitySwizzle;
  // ResetOperand picks the kind of an emptied source by the same mode test, so a reset source
  // looks like a new one.
  const uint32_t sourceKind = Linked(compiler) ? kRegKindUnset : kRegKindEmptyExtension;
  const bool capBit2 = InstCapBit2(compiler, this);
  for (uint32_t i = 1; i < 6; ++i) {
    const uint32_t swizzle = !capBit2 ? kIdentitySwizzle : (i == 1 ? 0x03030303u : 0u);
    ClearOperand(ops[i], sourceKind, swizzle);
  }
  sideLinks[0] = sideLinks[1] = 0;
  knownBits = 0;
  std::fill(std::begin(opWords), std::end(opWords), 0u);
  sampler = nullptr;
}

// Makes operand i exist without raising sourceCount. Operand 6 is extension entry 0, so asking for
// operand 8 fills the extension up to three records, for 6, 7 and 8. Each record is an allocation
// of its own and the vector holds only pointers, so operand pointers taken earlier stay valid when
// it grows.
IROperand* IRInst::GrowOperand(uint32_t i, Compiler* compiler) {
  if (i < 6) return &ops[i];
  compiler->EnsureArena(1);
  Arena* arena = compiler->arenas[1];
  if (!extension) {
    extension = ArenaVectorNew(arena);
  }
  while (extension->size < i - 5) {
    auto* record = static_cast<IROperand*>(ArenaNew(arena, sizeof(IROperand)));
    ClearOperand(*record, kRegKindEmptyExtension, kIdentitySwizzle);
    ArenaVectorPush(extension, reinterpret_cast<Slot>(record));
  }
  extensionCount = static_cast<int32_t>(extension->size);
  return GetOperand(i);
}

int32_t IRInst::GetOperandNum(uint32_t i) const {
  const IROperand* op = GetOperand(i);
  return op ? op->number : -1;
}

// Sets the bare link with no use bookkeeping; SetSource is the tracked way.
void IRInst::SetOperandSource(uint32_t i, IRInst* inst, Compiler* compiler) {
  GrowOperand(i, compiler)->source = inst;
}

void IRInst::SetOperandFrom(uint32_t i, const IROperand& record, Compiler* compiler) {
  const IROperand copy = record;  // the record may live in this instruction's extension
  GrowOperand(i, compiler)->CopyFrom(copy);
}

void IRInst::SetOperandNumKind(uint32_t i, int32_t number, uint32_t kind, Compiler* compiler) {
  IROperand* op = GrowOperand(i, compiler);
  op->number = number;
  op->kind = kind;
}

// Has no compiler to allocate with, so an operand that doesn't exist yet is ignored instead of
// grown.
void IRInst::SetOperandNumKindRaw(uint32_t i, int32_t number, uint32_t kind) {
  if (IROperand* op = GetOperand(i)) {
    op->number = number;
    op->kind = kind;
  }
}

// A null register clears only the pointer and keeps the operand's number and kind. For the result
// operand the register information word is refreshed as well, so that it matches the new register.
void IRInst::SetOperandReg(uint32_t i, VRegInfo* reg, Compiler* compiler) {
  IROperand* op = GrowOperand(i, compiler);
  op->reg = reg;
  if (!reg) return;
  op->number = reg->Number();
  op->kind = reg->kind;
  if (i == 0) regInfoWord = RegisterInfoWord(reg);
}

void IRInst::CopyOperand(uint32_t i, const IRInst& other, uint32_t j, Compiler* compiler) {
  if (const IROperand* from = other.GetOperand(j)) SetOperandFrom(i, *from, compiler);
}

// With tracking, the old definition loses its use before the new one gains it, so relinking to the
// same definition leaves its count unchanged. Without tracking neither count nor list moves, and
// the caller has to account for both. Operand i is created when missing.
void IRInst::SetSource(uint32_t i, IRInst* inst, bool track, Compiler* compiler) {
  IROperand* op = GrowOperand(i, compiler);
  if (track && op->source) {
    DropUse(op->source, this);
    --op->source->useCounter;
  }
  op->source = inst;
  if (track && inst) AddUse(inst, this, CfgOf(compiler));
}

// Gives many operands the same new source, filtering each old source's use list once instead of
// removing entries slot by slot. It works in three steps: count what leaves each old source,
// filter the lists, then write the links and add the new uses in slot order.
void RetargetSources(const SourceSlot* slots, size_t count, IRInst* to, bool track, Compiler* compiler) {
  // A slot named twice, or one already reading `to`, takes the plain path:
  // its order of removals and additions is not the batch's.
  bool plain = !track;
  std::set<std::pair<const IRInst*, uint32_t>> seen;
  for (size_t k = 0; k < count && !plain; ++k) {
    const IROperand* op = slots[k].user->GetOperand(slots[k].operand);
    if ((op && op->source == to) || !seen.insert({slots[k].user, slots[k].operand}).second) plain = true;
  }
  if (plain) {
    for (size_t k = 0; k < count; ++k) slots[k].user->SetSource(slots[k].operand, to, track, compiler);
    return;
  }
  // How many first occurrences of each user leave each old source's list.
  std::vector<std::pair<IRInst*, std::unordered_map<IRInst*, uint32_t>>> drops;
  for (size_t k = 0; k < count; ++k) {
    IRInst* user = slots[k].user;
    IROperand* op = user->GrowOperand(slots[k].operand, compiler);
    IRInst* old = op->source;
    if (!old) continue;
    --old->useCounter;
    auto at = std::find_if(drops.begin(), drops.end(), [old](const auto& d) { return d.first == old; });
    if (at == drops.end()) at = drops.insert(drops.end(), {old, {}});
    // Counted per user because one user can read the old source through several operands. If two
    // of its three reading operands are retargeted, two entries go and the third stays.
    ++at->second[user];
  }
  for (auto& [old, users] : drops) {
    CompactUses(old);
    ArenaVector* list = old->useList;
    if (!list) continue;
    // Compacts in place and keeps the order of the remaining users: dropping one A from A, B, A, C
    // leaves B, A, C.
    uint32_t kept = 0;
    for (uint32_t k = 0; k < list->size; ++k) {
      auto* u = reinterpret_cast<IRInst*>(list->data[k]);
      const auto left = users.find(u);
      if (left != users.end() && left->second > 0) {
        --left->second;
        continue;
      }
      list->data[kept++] = list->data[k];
    }
    // Vacated slots go back to zero, as ClearUseListReserved relies on when it clears only the
    // slots in use.
    for (uint32_t k = kept; k < list->size; ++k) list->data[k] = 0;
    list->size = kept;
  }
  for (size_t k = 0; k < count; ++k) {
    // `to` can't be one of the lists filtered above, since a slot already reading it took the
    // plain path.
    slots[k].user->GetOperand(slots[k].operand)->source = to;
    if (to) AddUse(to, slots[k].user, CfgOf(compiler));
  }
}

// Opcodes with this flag bit have their first source in operand 2 instead of operand 1.
void IRInst::SetFirstSource(IRInst* inst, bool track, Compiler* compiler) {
  const bool second = info && (info->FlagByte(21) & 0x80);
  SetSource(second ? 2 : 1, inst, track, compiler);
}

void IRInst::SetThirdSource(IRInst* inst, bool track, Compiler* compiler) { SetSource(3, inst, track, compiler); }

// The use is given back only for an instruction in a block while use lists are kept. The swizzle
// and the higher modifier bits survive the reset.
void IRInst::ResetOperand(uint32_t i, Compiler* compiler) {
  IROperand* op = GetOperand(i);
  if (!op) return;
  if (block && UseListsOn(compiler) && op->source) {
    DropUse(op->source, this);
    --op->source->useCounter;
  }
  op->reg = nullptr;
  op->source = nullptr;
  op->number = -1;
  op->kind = (i == 0 || Linked(compiler)) ? kRegKindUnset : kRegKindEmptyExtension;
  op->modifiers &= ~3u;
}

// In linked mode the operand points at the definition itself. Otherwise it reads the register of
// the definition's result, and the instruction's registers are bound again. A null instruction
// gives an empty source or a null register.
void IRInst::LinkOperandTo(uint32_t i, IRInst* inst, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  if (cfg->LinkedMode()) {
    // One raise per link: a tracked link already counts through its use list.
    const bool track = cfg->KeepsUseLists();
    SetSource(i, inst, track, compiler);
    if (!track && inst) inst->IncUseCount(cfg->useCountBase);
    return;
  }
  SetOperandReg(i, inst ? inst->GetOperandReg(0) : nullptr, compiler);
  BindOperandRegisters(cfg, this);
}

// The former definition may leave its block here if this was its last use. The count is lowered
// even when no use lists are kept.
void IRInst::UnlinkOperand(uint32_t i, Compiler* compiler) {
  IROperand* op = GetOperand(i);
  if (!op || !op->source) return;
  IRInst* former = op->source;
  if (UseListsOn(compiler)) DropUse(former, this);
  --former->useCounter;
  former->RemoveIfDead(compiler, false);
  op->source = nullptr;
}

// Gives back the use but leaves the operand as it is: the definition's count in linked mode, the
// register's use record otherwise. The definition's use list isn't touched.
void IRInst::ReleaseOperandUse(uint32_t i, CFG* cfg) {
  IROperand* op = GetOperand(i);
  if (!op) return;
  if (cfg && cfg->LinkedMode()) {
    if (op->source) --op->source->useCounter;
  } else if (op->reg) {
    op->reg->RemoveUse(this);
  }
}

// With two sources of which the second is the predicate, the count becomes 3, the predicate moves
// to operand 3 and the register goes into operand 2. Phis are left unchanged.
void IRInst::AppendSourceReg(VRegInfo* reg, Compiler* compiler) {
  if (Opcode() == IrOp::IrPhi) return;
  const auto last = static_cast<uint32_t>(++sourceCount);
  IROperand* added = GrowOperand(last, compiler);
  uint32_t freed = last;
  if (flags[0] & kInstPredicateLast) {
    // The predicate keeps the last position.
    freed = last - 1;
    IROperand* old = GetOperand(freed);
    *added = *old;
    // Clears the predicate's source link and modifiers, which SetOperandReg would leave in the
    // freed slot.
    ClearOperand(*old, Linked(compiler) ? kRegKindUnset : kRegKindEmptyExtension, kIdentitySwizzle);
  }
  SetOperandReg(freed, reg, compiler);
  GetOperand(freed)->swizzle = kIdentitySwizzle;
}

void IRInst::AppendSourceKeepResult(VRegInfo* reg, Compiler* compiler) {
  const auto last = static_cast<uint32_t>(++sourceCount);
  SetOperandReg(last, reg, compiler);
  IROperand* op = GetOperand(last);
  op->swizzle = kIdentitySwizzle;
  const int32_t fixed = info ? info->NumSources(this) : -1;
  // An appended source that is the result's own register and lies past the opcode's fixed sources
  // counts as the predicate position. With two fixed sources, appending as source 3 sets the flag;
  // appending as source 2 doesn't.
  if (reg && reg == ops[0].reg && fixed >= 0 && sourceCount > fixed) flags[0] |= kInstPredicateLast;
}

void IRInst::AddToSourceUseLists(Compiler* compiler) {
  if (!UseListsOn(compiler)) return;
  for (int32_t i = 1; i <= sourceCount; ++i)
    if (IRInst* src = GetSourceInst(static_cast<uint32_t>(i))) AddUse(src, this, CfgOf(compiler));
}

// Takes list entries only, while AddToSourceUseLists raises list and count together. DetachSources
// is its full inverse, since it also lowers the counts.
void IRInst::RemoveFromSourceUseLists(Compiler* compiler) {
  if (!UseListsOn(compiler)) return;
  for (int32_t i = 1; i <= sourceCount; ++i)
    if (IRInst* src = GetSourceInst(static_cast<uint32_t>(i))) DropUse(src, this);
}

void IRInst::DecSourceUseCounts(Compiler* compiler) {
  if (!UseListsOn(compiler)) return;
  for (int32_t i = 1; i <= sourceCount; ++i)
    if (IRInst* src = GetSourceInst(static_cast<uint32_t>(i))) --src->useCounter;
}

void IRInst::DetachSources(Compiler* compiler) {
  RemoveFromSourceUseLists(compiler);
  DecSourceUseCounts(compiler);
}

// The predicate is always the last source. The first call opens a new last position for it and
// sets the flag; later calls replace the source there and keep its swizzle. A tracked replacement
// gives back the old predicate's use first.
void IRInst::SetPredicate(IRInst* inst, bool track, Compiler* compiler) {
  IROperand* op;
  if (flags[0] & kInstPredicateLast) {
    op = GetOperand(static_cast<uint32_t>(sourceCount));
    if (track && op && op->source) {
      DropUse(op->source, this);
      --op->source->useCounter;
    }
  } else {
    ++sourceCount;
    flags[0] |= kInstPredicateLast;
    op = GrowOperand(static_cast<uint32_t>(sourceCount), compiler);
    op->swizzle = kNoChannelSwizzle;
  }
  if (!op) return;
  op->source = inst;
  if (track && inst) AddUse(inst, this, CfgOf(compiler));
}

void IRInst::SetPredicateFrom(const IROperand& record, bool track, Compiler* compiler) {
  // Read first, because SetPredicate writes the swizzle of a newly opened last operand, and the
  // record could be that operand.
  const uint32_t swizzle = record.swizzle;
  SetPredicate(record.source, track, compiler);
  if (IROperand* op = GetOperand(static_cast<uint32_t>(sourceCount))) op->swizzle = swizzle;
}

void IRInst::AppendSourceCopy(IRInst* inst, Compiler* compiler) {
  if (Opcode() == IrOp::IrPhi) return;
  const bool track = UseListsOn(compiler);
  const auto last = static_cast<uint32_t>(++sourceCount);
  IROperand* added = GrowOperand(last, compiler);
  uint32_t freed = last;
  if (flags[0] & kInstPredicateLast) {
    // The predicate moves to the new last position; its use moves with it.
    freed = last - 1;
    IROperand* old = GetOperand(freed);
    added->source = old->source;
    added->swizzle = old->swizzle;
    // Must be cleared before SetSource runs on this slot. A tracked SetSource would otherwise drop
    // the use of the predicate, which this instruction still reads from its new position.
    old->source = nullptr;
  }
  IROperand* slot = GetOperand(freed);
  slot->swizzle = kIdentitySwizzle;
  SetSource(freed, inst, track, compiler);
}

// When the fixed array is full it answers false and changes nothing, so the caller must check the
// result before giving up the original source.
bool IRInst::AppendMergedSource(uint32_t componentKind, int32_t offset) {
  if (mergedSourceCount >= kMaxMergedSources) return false;
  mergedSources[mergedSourceCount++] = MergedSource{componentKind, offset};
  return true;
}

// Closes the gap by shifting: removing 2 of 4 sources moves 3 to 2 and 4 to 3, clears 4 and leaves
// a count of 3. Use lists and counts aren't touched, so the caller gives the use back beforehand,
// as RemoveSourceInst does. The result operand can't be removed.
void IRInst::RemoveOperand(uint32_t i) {
  const auto last = static_cast<uint32_t>(std::max(sourceCount, 0));
  if (i == 0 || i > last) return;
  for (uint32_t j = i; j < last; ++j) {
    IROperand* to = GetOperand(j);
    const IROperand* from = GetOperand(j + 1);
    if (to && from) *to = *from;
  }
  if (IROperand* op = GetOperand(last)) ClearOperand(*op, kRegKindEmptyExtension, kIdentitySwizzle);
  --sourceCount;
}

// Searches only the variable sources, past the fixed ones and before the predicate. With two fixed
// sources, a count of 5 and a predicate, operands 3 and 4 are tried. Only the first match goes, so
// a definition appended twice needs two calls.
bool IRInst::RemoveSourceInst(IRInst* inst, Compiler* compiler) {
  const int32_t fixed = std::max(NumSources(), 0);
  const int32_t end = sourceCount - ((flags[0] & kInstPredicateLast) ? 1 : 0);
  for (int32_t i = fixed + 1; i <= end; ++i) {
    if (GetSourceInst(static_cast<uint32_t>(i)) == inst) {
      if (UseListsOn(compiler) && inst) {
        DropUse(inst, this);
        --inst->useCounter;
      }
      RemoveOperand(static_cast<uint32_t>(i));
      return true;
    }
  }
  return false;
}


// With no sources the last operand is operand 0, the result. Only source and swizzle of `out` are
// written.
void IRInst::GetLastOperandLink(IROperand* out) const {
  const IROperand* op = GetOperand(static_cast<uint32_t>(std::max(sourceCount, 0)));
  out->source = op ? op->source : nullptr;
  out->swizzle = op ? op->swizzle : 0;
}

void IRInst::SetResourceId(int32_t index) {
  if (!info) return;
  if (info->Has(OpProp::IsUavLoad) || info->Has(OpProp::IsUavStore) || info->Has(OpProp::IsRbufLoad)) {
    uint32_t& w = OpWord(kWordTextureResource);
    // Replaces the low 16 bits and keeps the upper half: index 7 turns 0x00050003 into 0x00050007.
    w = (w & ~0xffffu) | (static_cast<uint32_t>(index) & 0xffffu);
  } else if (info->Has(OpProp::IsTextureInst)) {
    OpWord(kWordTextureResource) = static_cast<uint32_t>(index);
    SetTextureValidByte(1);
  } else if (info->Has(OpProp::IsVertexFetch)) {
    // The second-resource store clears the valid byte; this one sets it again.
    SetSecondResourceId(index);
    SetFetchValidByte(1);
  }
}

void IRInst::SetSecondResourceId(int32_t index) {
  OpWord(kWordFetchResource) = static_cast<uint32_t>(index);
  if (info && info->Has(OpProp::IsTextureInst)) SetTextureValidByte(0);
  else SetFetchValidByte(0);
}

// An instruction holds two value lists, one for phase 0 and one for any other phase. The slot used
// is returned, and GetCurrentValueList chooses by the same test.
uint8_t IRInst::SetCurrentValueList(ArenaVector* list, const Compiler* compiler) {
  const uint8_t phase = compiler->GetVnPhase() ? 1 : 0;
  valueLists[phase] = list;
  return phase;
}

ArenaVector* IRInst::GetCurrentValueList(const Compiler* compiler) const {
  return valueLists[compiler->GetVnPhase() ? 1 : 0];
}

ArenaVector* IRInst::GetOrCreateValueList(Compiler* compiler) {
  if (ArenaVector* list = GetCurrentValueList(compiler)) return list;
  // Value lists come from arena 2, unlike the instructions and their use lists in arena 1.
  compiler->EnsureArena(2);
  ArenaVector* list = ArenaVectorNew(compiler->arenas[2]);
  // Outside linked mode entry 0 starts as the instruction's own record. In linked mode the list
  // starts empty, and an installed value numbering is told about it.
  if (!Linked(compiler)) {
    CurrentValue* own = InstalledValueNumbering(compiler).MakeShortRecord(this, kIdentitySwizzle, compiler);
    ArenaVectorPush(list, reinterpret_cast<Slot>(own));
  } else if (compiler->valueNumbering) {
    compiler->valueNumbering->ListMadeWithoutRecord(this);
  }
  SetCurrentValueList(list, compiler);
  return list;
}

// The answer matters only in linked mode and is false otherwise. There, a missing or null old
// entry counts as a change, the same pointer doesn't, and two different records are compared by
// their results. The old entry is read before the slot is overwritten.
bool IRInst::StoreCurrentValue(uint32_t i, CurrentValue* v, Compiler* compiler) {
  ArenaVector* list = GetOrCreateValueList(compiler);
  bool changed = false;
  if (Linked(compiler)) {
    const auto* old = i < list->size ? reinterpret_cast<const CurrentValue*>(list->data[i]) : nullptr;
    changed = !old || (old != v && (!v || InstalledValueNumbering(compiler).ResultsDiffer(*old, *v)));
  }
  *VectorSlotAt(list, i) = reinterpret_cast<Slot>(v);
  return changed;
}

CurrentValue* IRInst::GetCurrentValue(uint32_t i, const Compiler* compiler) const {
  const ArenaVector* list = GetCurrentValueList(compiler);
  if (!list || i >= list->size) return nullptr;
  return reinterpret_cast<CurrentValue*>(list->data[i]);
}

// Keeps the sources past the opcode's fixed ones, such as a predicate, and moves them behind the
// new fixed count. With equal fixed counts only the opcode entry changes.
void IRInst::ChangeOpcode(uint32_t opcode, Compiler* compiler) {
  const int32_t oldFixed = NumSources();
  info = const_cast<OpcodeInfo*>(compiler->GetOpcodeInfo(opcode));
  const int32_t newFixed = NumSources();
  if (oldFixed == newFixed) return;
  const int32_t extras = std::max(sourceCount - oldFixed, 0);
  // Copy the extra sources out, clear the span, then place them after the new fixed count.
  IROperand saved[16];
  IROperand* heap = nullptr;
  IROperand* keep = saved;
  // Up to 16 extra sources fit on the stack; more go to a temporary block in arena 2.
  if (extras > 16) {
    compiler->EnsureArena(2);
    heap = static_cast<IROperand*>(ArenaAlloc(compiler->arenas[2], sizeof(IROperand) * extras));
    keep = heap;
  }
  for (int32_t k = 0; k < extras; ++k) keep[k] = *GetOperand(static_cast<uint32_t>(oldFixed + 1 + k));
  // Going from 2 to 3 fixed sources with 4 in all saves operands 3 and 4, clears 3 to 5 and puts
  // the saved ones into 4 and 5. Operand 3 stays empty for the caller to fill, and the count
  // becomes 5.
  const int32_t first = std::min(oldFixed, newFixed) + 1;
  const int32_t end = std::max(sourceCount, newFixed + extras);
  for (int32_t p = first; p <= end; ++p)
    ClearOperand(*GrowOperand(static_cast<uint32_t>(p), compiler), kRegKindEmptyExtension, kIdentitySwizzle);
  for (int32_t k = 0; k < extras; ++k) *GetOperand(static_cast<uint32_t>(newFixed + 1 + k)) = keep[k];
  sourceCount += newFixed - oldFixed;
  // GrowOperand allocates from arena 1, so this block is still the latest one in arena 2 and can
  // be given back.
  if (heap) ArenaFreeLast(compiler->arenas[2], heap);
}

// Drops what ChangeOpcode would carry over: sources past the new fixed count are reset. The
// predicate flag goes too, because no last operand may be taken for a predicate afterwards.
void IRInst::ChangeOpcodeTruncate(uint32_t opcode, Compiler* compiler) {
  info = const_cast<OpcodeInfo*>(compiler->GetOpcodeInfo(opcode));
  const int32_t fixed = NumSources();
  for (int32_t p = fixed + 1; p <= sourceCount; ++p) ResetOperand(static_cast<uint32_t>(p), compiler);
  if (fixed >= 0 && fixed < sourceCount) sourceCount = fixed;
  flags[0] &= ~kInstPredicateLast;
}

// Swaps the opcode entry alone. Operands, source count and flags stay, so the caller must make
// them fit the new opcode.
void IRInst::SetOpcodeInfo(uint32_t opcode, Compiler* compiler) {
  info = const_cast<OpcodeInfo*>(compiler->GetOpcodeInfo(opcode));
}

void IRInst::SetOperandNeg(uint32_t i, bool on) {
  if (IROperand* op = GetOperand(i)) op->SetModifier(kModNegate, on);
}
void IRInst::SetOperandAbs(uint32_t i, bool on) {
  if (IROperand* op = GetOperand(i)) op->SetModifier(kModAbs, on);
}
// Phi operands report no modifiers, whatever their bits hold.
bool IRInst::GetOperandNeg(uint32_t i) const {
  const IROperand* op = GetOperand(i);
  return Opcode() != IrOp::IrPhi && op && (op->modifiers & kModNegate);
}
bool IRInst::GetOperandAbs(uint32_t i) const {
  const IROperand* op = GetOperand(i);
  return Opcode() != IrOp::IrPhi && op && (op->modifiers & kModAbs);
}
bool IRInst::HasOperandModifier(uint32_t i) const { return GetOperandNeg(i) || GetOperandAbs(i); }


// A counter left below the base is first lifted to it: with base 100 and counter 37 the result is
// 101, one use. Raising the base therefore makes old counts read as zero without visiting the
// instructions.
void IRInst::IncUseCount(int32_t base) { useCounter = std::max(useCounter, base) + 1; }
bool IRInst::HasSingleUse(const CFG* cfg) const { return useCounter == UseBase(cfg) + 1; }
bool IRInst::HasSingleUseChecked(const CFG* cfg) const {
  return !(flags[0] & kInstNoSingleUse) && HasSingleUse(cfg);
}
// Tests for at most zero, because a counter not raised since the base moved lies below it.
bool IRInst::HasNoUses(const CFG* cfg) const { return useCounter - UseBase(cfg) <= 0; }
int32_t IRInst::UseCount(const CFG* cfg) const { return std::max(useCounter - UseBase(cfg), 0); }

// Bit 0 of the mask selects the use counter and bit 1 the id. Unselected fields are stored as 0,
// and RestoreCounters leaves their members alone.
void IRInst::SaveCounters(uint32_t mask, IRCounterRecord* out) const {
  out->mask = mask;
  out->useCounter = (mask & 1) ? useCounter : 0;
  out->id = (mask & 2) ? id : 0;
}

void IRInst::RestoreCounters(IRCounterRecord* record) {
  if (record->mask & 1) useCounter = record->useCounter;
  if (record->mask & 2) id = record->id;
  *record = IRCounterRecord{};
}

void IRInst::Unlink() {
  DListNode::Unlink();
  flags[0] &= ~kInstInBlock;
}

// Takes the instruction out of its block. With `useLists` it leaves the use lists of its sources,
// and `full` also lowers their counts. Declarations marked by the first flag test go through
// RemoveFromDeclList instead, which touches no source uses.
void IRInst::Remove(bool useLists, Compiler* compiler, bool full) {
  if (info && (info->FlagByte(18) & 0x8) && ops[0].kind != kKindPlainConstDef) {
    RemoveFromDeclList(compiler);
    return;
  }
  if (Opcode() == IrOp::IrMemInit && ops[0].kind == kKindScratchBuffer) {
    if (CFG* cfg = CfgOf(compiler)) cfg->ReleaseScratchBuffer(ops[0].number);
  }
  if (Linked(compiler) && WritesRbuf(this)) {
    // The UAV access behind a read-buffer projection no longer feeds it.
    IRInst* access = GetSourceInst(1);
    if (access && ResultKind(access) == kKindUav) {
      const uint32_t op = access->Opcode();
      if (op == IrOp::IrUavReadNop) {
        if (!(access->flags[0] & kInstTracked)) access->RemoveIfDead(compiler, false);
      } else if (op != IrOp::IrUavReadXchg) {
        access->OpWord(kWordFormat) &= ~1u;
      }
    }
  }
  if (useLists) {
    for (int32_t i = 1; i <= sourceCount; ++i) {
      IRInst* src = GetSourceInst(static_cast<uint32_t>(i));
      if (!src) continue;
      DropUse(src, this);
      if (full) --src->useCounter;
    }
  }
  const bool declaration =
      info && ((info->FlagByte(18) & 0x58) || (info->FlagByte(17) & 0x80) || (info->FlagByte(20) & 0x1));
  LeaveList(compiler, declaration);
}

void IRInst::RemoveFromDeclList(Compiler* compiler) {
  const uint32_t kind = ops[0].kind;
  CFG* cfg = CfgOf(compiler);
  // The literal table has to forget the definition before it leaves the list, or a later lookup
  // could still find the removed instruction.
  if (kind == kKindLiteral && cfg && cfg->regTable) UnregisterLiteral(cfg->regTable, this);
  if (kind == kKindConstant || kind == kKindEncodedLiteral) return;
  LeaveList(compiler, true);
}

void IRInst::LeaveList(Compiler* compiler, bool movesDeclPoint) {
  // A removed instruction keeps stale links; unlinking it again would splice
  // its former neighbours.
  const bool inList = previous && previous->next == this;
  // A list's head sentinel is the only node without a previous link.
  IRInst* before = (inList && previous->previous) ? static_cast<IRInst*>(previous) : nullptr;
  CFG* cfg = CfgOf(compiler);
  // New declarations go in relative to this instruction, so the point falls back to its
  // predecessor, or to null when it was first in the list.
  if (movesDeclPoint && cfg && cfg->declInsertPoint == this) cfg->declInsertPoint = before;
  // The predecessor's pairing with its next instruction ends when that one leaves. The mark stays
  // if the leaving instruction is itself paired with its next.
  if (!(flags[0] & kInstPairedNext) && before && (before->flags[0] & kInstPairedNext))
    before->flags[0] &= ~kInstPairedNext;
  if (inList) {
    Unlink();
  } else {
    flags[0] &= ~kInstInBlock;
  }
}

void IRInst::RemoveWithUses(Compiler* compiler) { Remove(UseListsOn(compiler), compiler, true); }

void IRInst::RemoveKeepUses(Compiler* compiler) { Remove(UseListsOn(compiler), compiler, false); }

// Answers whether the instruction was removed. A tracked instruction stays even with no uses left.
bool IRInst::RemoveIfDead(Compiler* compiler, bool keepSourceCounts) {
  if (!HasNoUses(CfgOf(compiler)) || (flags[0] & kInstTracked)) return false;
  if (!keepSourceCounts)
    for (int32_t i = 1; i <= sourceCount; ++i)
      if (IRInst* src = GetSourceInst(static_cast<uint32_t>(i))) --src->useCounter;
  RemoveWithUses(compiler);
  return true;
}

// Lowers only the counter; the reader's entry in the use list is left to the caller.
bool IRInst::DropUseAndRemoveIfDead(Compiler* compiler) {
  --useCounter;
  return RemoveIfDead(compiler, false);
}

// Across blocks this asks for dominance, not layout order, so for two blocks where neither
// dominates the other it is false both ways. Within a block the walk starts at the neighbours of
// `other`, so an instruction is not before itself.
bool IRInst::IsBefore(const IRInst* other) const {
  if (!other) return false;
  if (block != other->block) return block && other->block && block->Dominates(other->block);
  // Both ways at once: the cost is the distance, not the position.
  const DListNode* back = other->previous;
  const DListNode* ahead = other->next;
  while (back || ahead) {
    if (back == this) return true;
    if (ahead == this) return false;
    if (back) back = back->previous;
    if (ahead) ahead = ahead->next;
  }
  return false;
}

void IRInst::MakeFixedDest(CFG* cfg, int32_t number, uint32_t kind) {
  ops[0].number = number;
  ops[0].kind = kind;
  flags[0] |= 0x42;
  resultCount = 0;
  // The flag guards the append, so fixing the destination again doesn't enter the instruction into
  // the vector twice.
  if (!(flags[0] & kInstTracked)) {
    flags[0] |= kInstTracked;
    if (cfg) cfg->AppendToSecondVector(this);
  }
}

// Source links are copied without adding uses. If the copy is to count as a reader, the caller has
// to register it, for example through AddToSourceUseLists.
void IRInst::CloneFrom(const IRInst& other, Compiler* compiler) {
  if (&other == this) return;
  // Links, block membership and the use list stay this instruction's own:
  // sharing them would tie two instructions to one list.
  const int32_t keepId = id;
  const int32_t keepCounter = useCounter;
  marks = other.marks;
  knownBits = other.knownBits;
  std::copy(std::begin(other.opWords), std::end(other.opWords), opWords);
  flags[0] = other.flags[0];
  flags[1] = other.flags[1];
  resultCount = other.resultCount;
  sourceCount = other.sourceCount;
  info = other.info;
  std::copy(std::begin(other.ops), std::end(other.ops), ops);
  fetchWords[0] = other.fetchWords[0];
  fetchWords[1] = other.fetchWords[1];
  clamp = other.clamp;
  outputShift = other.outputShift;
  roundMode = other.roundMode;
  flushMode = other.flushMode;
  ldsElementMode = other.ldsElementMode;
  ldsNeighbourExchange = other.ldsNeighbourExchange;
  wideSource = other.wideSource;
  mergedRegisters = other.mergedRegisters;
  mergedSourceCount = other.mergedSourceCount;
  std::copy(std::begin(other.mergedSources), std::end(other.mergedSources), mergedSources);
  regInfoWord = other.regInfoWord;
  visitMark = other.visitMark;
  channelMap = other.channelMap;
  sideLinks[0] = other.sideLinks[0];
  sideLinks[1] = other.sideLinks[1];
  writeChannels = other.writeChannels;
  ilPosition = other.ilPosition;
  sampler = other.sampler;
  // Value records describe their own instruction: the copy is numbered anew.
  valueLists[0] = valueLists[1] = nullptr;
  // Starting from null makes GrowOperand build new records, so the two instructions never share
  // operand storage. Extension entry k is operand 6 + k.
  extension = nullptr;
  extensionCount = 0;
  if (other.extension) {
    for (uint32_t k = 0; k < other.extension->size; ++k) {
      const auto* from = reinterpret_cast<const IROperand*>(other.extension->data[k]);
      *GrowOperand(6 + k, compiler) = *from;
    }
  }
  id = keepId;
  useCounter = keepCounter;
}

namespace {

// A use list with room for `capacity` users before it grows.
ArenaVector* NewUseListReserved(Arena* arena, uint32_t capacity) {
  ArenaVector* v = ArenaMake<ArenaVector>(arena);
  // At least two slots, so an unread definition can still take a first user without growing.
  v->capacity = capacity < 2 ? 2 : capacity;
  v->size = 0;
  v->arena = arena;
  v->data = static_cast<Slot*>(ArenaCalloc(arena, v->capacity, sizeof(Slot)));
  return v;
}

// Empties a use list (its slots read as zero again) with room for
// `capacity` users.
void ClearUseListReserved(ArenaVector* v, uint32_t capacity) {
  if (capacity > v->capacity) {
    ArenaFreeLast(v->arena, v->data);
    v->data = static_cast<Slot*>(ArenaCalloc(v->arena, capacity, sizeof(Slot)));
    v->capacity = capacity;
  } else if (v->size) {
    // Only the slots in use need clearing; those past the size are zero already.
    std::memset(v->data, 0, v->size * sizeof(Slot));
  }
  v->size = 0;
}

// The instruction after x in its block (whose exit marker is `end`), as
// Block::NextInst answers it, without a call per step.
IRInst* NextInBlock(const IRInst* x, const DListNode* end) {
  DListNode* n = x->next;
  return (n == end || n == nullptr) ? nullptr : static_cast<IRInst*>(n);
}

}  // namespace

// Rebuilds the counts, and with `withLists` the use lists, from the operands of the instructions
// in the blocks, whatever the old values were. The first walk counts. The second sizes each list
// by that count and fills it, so users stand in block order.
void RecountUses(CFG* cfg, bool withLists) {
  if (!cfg || !cfg->compiler) return;
  Compiler* compiler = cfg->compiler;
  const int32_t base = cfg->useCountBase;
  auto live = [](const IRInst* x) { return (x->flags[0] & kInstInBlock) != 0; };
  // Each walk takes an instruction's own part the first time it meets it,
  // as its reader's source or in its place: two walks over the records
  // instead of one per step. Stamps by id; ids past the counter grow them.
  // Their address and size stay in locals: the byte stores could alias them.
  std::vector<uint8_t> seen(static_cast<size_t>(std::max(compiler->nextInstId, 0)) + 1, 0);
  uint8_t* stamp = seen.data();
  size_t stamps = seen.size();
  auto first = [&](const IRInst* x, uint8_t walk) {
    const size_t id = static_cast<size_t>(std::max(x->id, 0));
    if (id >= stamps) {
      seen.resize(id + 1, 0);
      stamp = seen.data();
      stamps = seen.size();
    }
    // The walk number is the stamp, so one array serves both walks without being cleared in
    // between.
    if (stamp[id] == walk) return false;
    stamp[id] = walk;
    return true;
  };
  // A removed instruction a live one still reads is in no block: it is
  // met only as a source, and counted (and listed) anew too, or every
  // recount would add its readers again. Such links are rare: they are
  // kept apart from the stamps by id.
  std::unordered_set<const IRInst*> removedMet[2];
  auto firstMet = [&](const IRInst* def, uint8_t walk) {
    return live(def) ? first(def, walk) : removedMet[walk - 1].insert(def).second;
  };
  // Counts: an instruction starts again from the base.
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    const DListNode* end = b->exitMarker;
    for (IRInst* x = b->FirstInst(); x; x = NextInBlock(x, end)) {
      if (!live(x)) continue;
      for (int32_t i = 1; i <= x->sourceCount; ++i) {
        IRInst* def = x->GetSourceInst(static_cast<uint32_t>(i));
        if (!def) continue;
        // A definition can be met as a source before its own place, as with a phi fed from a later
        // block. Its stale counter is overwritten here: with base 10 the first reader makes it 11
        // and a second 12.
        if (firstMet(def, 1))
          def->useCounter = base + 1;
        else
          def->IncUseCount(base);
      }
      // Resets only an instruction no reader has met so far; otherwise the uses already counted
      // would be lost.
      if (first(x, 1)) x->useCounter = base;
    }
  }
  if (!withLists) return;
  // Lists sized by the counts just made, so filling them never grows; a
  // list of the shader's own arena is emptied and reused.
  compiler->EnsureArena(1);
  Arena* arena = compiler->arenas[1];
  // Must run before the first push to a list, since it empties it. A list from another arena is
  // replaced instead of reused.
  auto prepare = [&](IRInst* x) {
    const auto count = static_cast<uint32_t>(x->UseCount(cfg));
    x->useIndex = nullptr;
    if (x->useList && x->useList->arena == arena)
      ClearUseListReserved(x->useList, count);
    else
      x->useList = NewUseListReserved(arena, count);
  };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    const DListNode* end = b->exitMarker;
    for (IRInst* x = b->FirstInst(); x; x = NextInBlock(x, end)) {
      if (!live(x)) continue;
      for (int32_t i = 1; i <= x->sourceCount; ++i) {
        IRInst* def = x->GetSourceInst(static_cast<uint32_t>(i));
        if (!def) continue;
        if (firstMet(def, 2)) prepare(def);
        ArenaVector* list = def->useList;
        if (!list) list = def->useList = NewUseList(compiler);
        // With room left a push is one store; a list not made again here
        // (a dropped instruction's, or one sharing an id) may have to grow.
        if (list->size < list->capacity)
          list->data[list->size++] = reinterpret_cast<Slot>(x);
        else
          ArenaVectorPush(list, reinterpret_cast<Slot>(x));
      }
      // An instruction nobody has read yet still gets an empty list, so no stale users remain.
      if (first(x, 2)) prepare(x);
    }
  }
}

// Freed instructions are chained through `next`, which is read before the destructor runs. Reused
// storage is constructed afresh and takes a new id like any other.
IRInst* NewIRInst(uint32_t opcode, Compiler* compiler) {
  void* storage;
  if (IRInst* reused = compiler->freeList) {
    compiler->freeList = static_cast<IRInst*>(reused->next);
    reused->~IRInst();
    storage = reused;
  } else {
    compiler->EnsureArena(1);
    storage = ArenaNew(compiler->arenas[1], sizeof(IRInst));
  }
  return new (storage) IRInst(opcode, compiler);
}

// Fills registers and swizzles only. The instruction is in no block and has no source links, so no
// uses are counted.
IRInst* NewIRInst1(uint32_t opcode, Compiler* compiler, VRegInfo* result, uint32_t writeMask, VRegInfo* s1,
                   uint32_t swizzle1) {
  IRInst* inst = NewIRInst(opcode, compiler);
  inst->SetOperandReg(0, result, compiler);
  inst->ops[0].swizzle = writeMask;
  inst->SetOperandReg(1, s1, compiler);
  inst->ops[1].swizzle = swizzle1;
  return inst;
}

IRInst* NewIRInst2(uint32_t opcode, Compiler* compiler, VRegInfo* result, uint32_t writeMask, VRegInfo* s1,
                   uint32_t swizzle1, VRegInfo* s2, uint32_t swizzle2) {
  IRInst* inst = NewIRInst1(opcode, compiler, result, writeMask, s1, swizzle1);
  inst->SetOperandReg(2, s2, compiler);
  inst->ops[2].swizzle = swizzle2;
  return inst;
}

IRInst* NewIRInst3(uint32_t opcode, Compiler* compiler, VRegInfo* result, uint32_t writeMask, VRegInfo* s1,
                   uint32_t swizzle1, VRegInfo* s2, uint32_t swizzle2, VRegInfo* s3, uint32_t swizzle3) {
  IRInst* inst = NewIRInst2(opcode, compiler, result, writeMask, s1, swizzle1, s2, swizzle2);
  inst->SetOperandReg(3, s3, compiler);
  inst->ops[3].swizzle = swizzle3;
  return inst;
}

// The copy is in no block and has no list neighbours, so the caller places it.
IRInst* CloneDetached(const IRInst& other, Compiler* compiler, bool giveBackId) {
  IRInst* copy = NewIRInst(other.Opcode(), compiler);
  copy->CloneFrom(other, compiler);
  copy->previous = nullptr;
  copy->next = nullptr;
  copy->block = nullptr;
  // The copy keeps its number, and the next new instruction gets the same one: a copy with id 40
  // puts the counter back from 41 to 40. Two instructions may then share an id, which matters
  // wherever ids index a table, as the stamps in RecountUses do.
  if (giveBackId) --compiler->nextInstId;
  return copy;
}

}  // namespace orv::sc
