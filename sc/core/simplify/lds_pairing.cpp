#include "sc/core/simplify/lds_pairing.h"

#include <cstdlib>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

constexpr uint32_t kSmiKind = 64;
constexpr uint32_t kChainOperand = 3;
// Relative writes reach at most this many bytes past their address.
constexpr int32_t kRelativeReach = 256;
// Address walks follow moves and adds; a cycle of them (through loop phis)
// must not hang the walk.
constexpr int kWalkLimit = 1024;

bool IsMoveOpcode(const IRInst* inst) { return inst->info && (inst->info->FlagByte(19) & 0x20); }
bool ReadsLds(const IRInst* inst) { return inst->info && (inst->info->FlagByte(21) & 0x80); }

uint32_t SelectorAt(const IRInst* inst, uint32_t i, uint32_t c) { return inst->GetOperandSwizzleByte(i, c); }

// Whether operand i of inst reads a known literal (not SMI) in channel c;
// literal operands are of a register kind with flag bit 7.
bool LiteralAt(const IRInst* inst, uint32_t i, uint32_t c, uint32_t* value) {
  const IRInst* def = inst->GetSourceInst(i);
  const uint32_t sel = SelectorAt(inst, i, c);
  if (!def || sel > 3 || !RegKindFlagBit7(ResultKind(def)) || !HasConstComponent(def, sel)) return false;
  *value = GetConstComponent(def, sel);
  return true;
}

uint32_t WrittenChannelCount(const IRInst* inst) {
  uint32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += inst->GetWriteMaskByte(c) == kMaskWrite;
  return n;
}

uint32_t ReadChannelCount(const IRInst* inst, uint32_t i) {
  uint32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += SelectorAt(inst, i, c) < 4;
  return n;
}

// The address operand and its channel-x selector; false without one.
bool AddressOperand(const IRInst* inst, uint32_t* index) {
  const int32_t i = AddressOperandIndex(inst);
  if (i <= 0 || i > inst->sourceCount) return false;
  *index = static_cast<uint32_t>(i);
  return true;
}

struct Walk {
  const IRInst* b;
  uint32_t d;
  int64_t offset = 0;
  const IRInst* g = nullptr;
  uint32_t f = 4;
};

// Moves the walk through operand i of b; a modifier on it ends the walk at b
// instead (answering true with the walk unchanged).
bool Follow(Walk& w, uint32_t i, int64_t add, bool* ended) {
  // Nothing linked to follow (a register operand) ends the walk here too.
  if (w.b->HasOperandModifier(i) || !w.b->GetSourceInst(i)) {
    *ended = true;
    return true;
  }
  const uint32_t sel = SelectorAt(w.b, i, w.d);
  if (sel > 3) return false;
  w.offset += add;
  w.d = sel;
  w.b = w.b->GetSourceInst(i);
  return true;
}

// One step of the split; false fails, *ended stops the walk.
bool SplitStep(Walk& w, bool* ended) {
  const IRInst* b = w.b;
  if (b->GetWriteMaskByte(w.d) != kMaskWrite) {
    const IRInst* previous = b->GetPredicateSource();
    if (!previous) return false;
    const uint32_t sel = SelectorAt(b, static_cast<uint32_t>(b->sourceCount), w.d);
    if (sel > 3) return false;
    w.b = previous;
    w.d = sel;
    return true;
  }
  if (HasSideLinks(b)) return false;
  const uint32_t opcode = b->Opcode();
  uint32_t k = 0;
  if (IsMoveOpcode(b)) {
    if (!b->HasOperandModifier(1) && LiteralAt(b, 1, w.d, &k)) {
      // Added to what the walk collected so far, which replacing it would lose.
      w.offset += static_cast<int32_t>(k);
      w.b = nullptr;
      w.d = 4;
      *ended = true;
      return true;
    }
    return Follow(w, 1, 0, ended);
  }
  if (opcode == IrOp::IrAddInt) {
    for (uint32_t i = 1; i <= 2; ++i) {
      const IRInst* s = b->GetSourceInst(i);
      if (!s || s->Opcode() != IrOp::IrLdBuffer) continue;
      // The split holds one buffer base: a second one would replace the first.
      if (w.g) return false;
      const uint32_t other = 3 - i;
      w.g = s;
      w.f = SelectorAt(b, i, w.d);
      if (LiteralAt(b, other, w.d, &k)) {
        w.offset += static_cast<int32_t>(k);
        w.b = nullptr;
        w.d = 0;
        *ended = true;
        return true;
      }
      return Follow(w, other, 0, ended);
    }
    for (uint32_t i = 1; i <= 2; ++i)
      if (LiteralAt(b, i, w.d, &k)) return Follow(w, 3 - i, static_cast<int32_t>(k), ended);
    *ended = true;
    return true;
  }
  if (opcode == IrOp::IrLdBuffer) {
    if (w.g) return false;
    w.g = b;
    w.f = w.d;
    w.b = nullptr;
    w.d = 0;
  }
  *ended = true;
  return true;
}

}  // namespace

int32_t AddressOperandIndex(const IRInst* inst) {
  switch (inst->Opcode()) {
    case IrOp::IrScratchLoad:
    case IrOp::IrScratchStore:
    case IrOp::IrUavLoad:
    case IrOp::IrUavStore:
      return 2;
    case IrOp::IrLDSWrite:
      return 1;
    default:
      return -1;
  }
}

bool HasConstantAddress(const IRInst* inst) {
  uint32_t i = 0;
  if (!AddressOperand(inst, &i) || ReadChannelCount(inst, i) == 0) return false;
  return HasConstComponent(inst->GetSourceInst(i), SelectorAt(inst, i, 0));
}

bool TraceConstantAddress(const IRInst* inst, uint32_t* value) {
  uint32_t i = 0;
  if (!AddressOperand(inst, &i)) return false;
  const IRInst* user = inst;
  uint32_t ch = 0;
  for (int step = 0; step < kWalkLimit; ++step) {
    const IRInst* d = user->GetSourceInst(i);
    const uint32_t k = SelectorAt(user, i, ch);
    if (!d || HasSideLinks(d)) return false;
    if (RegKindFlagBit7(ResultKind(d)) && IsConstDef(d) && ResultKind(d) != kSmiKind && HasConstComponent(d, k)) {
      *value = GetConstComponent(d, k);
      return true;
    }
    if (!IsMoveOpcode(d) || k > 3 || d->GetWriteMaskByte(k) != kMaskWrite) return false;
    if (d->Opcode() != IrOp::IrPhi && d->HasOperandModifier(1)) return false;
    user = d;
    i = 1;
    ch = k;
  }
  return false;
}

bool MatchAddressBase(const IRInst* inst, AddressSplit* reference, int32_t* offset) {
  uint32_t i = 0;
  if (!AddressOperand(inst, &i)) return false;
  Walk w{inst->GetSourceInst(i), SelectorAt(inst, i, 0)};
  if (w.d > 3) return false;
  bool ended = false;
  for (int step = 0; !ended; ++step) {
    if (step == kWalkLimit || !w.b || !SplitStep(w, &ended)) return false;
  }
  if (w.offset < INT32_MIN || w.offset > INT32_MAX) return false;
  *offset = static_cast<int32_t>(w.offset);
  if (!reference->inst && !reference->base) {
    *reference = AddressSplit{w.b, w.d, w.g, w.f};
    return true;
  }
  return w.b == reference->inst && (reference->channel == 4 || w.d == reference->channel) && w.g == reference->base &&
         (reference->baseChannel == 4 || w.f == reference->baseChannel);
}

int32_t LdsConstantAddress(const IRInst* inst) {
  uint32_t value = 0;
  if (TraceConstantAddress(inst, &value)) return static_cast<int32_t>(value);
  AddressSplit any;
  int32_t offset = 0;
  return MatchAddressBase(inst, &any, &offset) ? offset : -1;
}

bool AddressBaseOf(const IRInst* inst, AddressSplit* base) {
  uint32_t i = 0;
  if (!AddressOperand(inst, &i)) return false;
  const IRInst* def = inst->GetSourceInst(i);
  const uint32_t d = SelectorAt(inst, i, 0);
  if (!def || d > 3 || WrittenChannelCount(def) != 1) return false;
  AddressSplit found{nullptr, 4, def, d};
  uint32_t k = 0;
  if (def->Opcode() == IrOp::IrAddInt && LiteralAt(def, 2, d, &k)) {
    found.base = def->GetSourceInst(1);
    found.baseChannel = SelectorAt(def, 1, d);
    if (!found.base) return false;
  }
  if (!base->base) {
    *base = found;
    return true;
  }
  // The channel matters as much as the instruction: x + 4 and y + 8 of one
  // vector are not 4 bytes apart.
  return base->base == found.base && base->baseChannel == found.baseChannel;
}

bool PairLdsWrites(IRInst* inst, Compiler* compiler) {
  if (inst->Opcode() != IrOp::IrLDSWrite || !inst->block || !inst->block->entryMarker) return false;
  IRInst* p = GetChainSourceInst(inst);
  const CFG* cfg = RuleCfg(compiler);
  if (!p || p == inst || p->Opcode() != IrOp::IrLDSWrite || p->block != inst->block || !p->HasSingleUseChecked(cfg))
    return false;
  // No LDS read may see the first write's value between the two.
  const DListNode* n = inst->previous;
  for (; n && n != p; n = n->previous) {
    if (n == inst->block->entryMarker) return false;
    if (ReadsLds(static_cast<const IRInst*>(n))) return false;
  }
  if (!n || ReadsLds(p)) return false;

  const int32_t a = LdsConstantAddress(inst), b = LdsConstantAddress(p);
  // -1 is the analysis giving up, never an offset.
  if (a < 0 || b < 0 || std::abs(static_cast<int64_t>(a) - b) >= kRelativeReach || a == b) return false;
  // The distance is stored in words: one that is not whole would move the
  // second value onto another address.
  if ((static_cast<int64_t>(a) - b) % 4 != 0) return false;
  bool qualifies = HasConstantAddress(inst) && HasConstantAddress(p);
  if (!qualifies) {
    AddressSplit base;
    qualifies = AddressBaseOf(inst, &base) && AddressBaseOf(p, &base);
  }
  if (!qualifies && p->GetSourceInst(1)) {
    AddressSplit pAddress{nullptr, 4, p->GetSourceInst(1), SelectorAt(p, 1, 0)};
    qualifies = AddressBaseOf(inst, &pAddress) && a < kRelativeReach;
  }
  if (!qualifies) return false;

  // Operands from 3 on (the chain link and what follows it) move up one
  // place for the second value.
  uint32_t last = kChainOperand;
  for (uint32_t k = last + 1; const IROperand* o = inst->GetOperand(k); ++k)
    if (o->source || o->reg) last = k;
  inst->GrowOperand(last + 1, compiler);
  for (uint32_t k = last; k >= kChainOperand; --k) *inst->GetOperand(k + 1) = *inst->GetOperand(k);
  inst->GetOperand(kChainOperand)->source = nullptr;
  inst->GetOperand(kChainOperand)->reg = nullptr;
  ++inst->sourceCount;
  inst->SetOpcodeInfo(IrOp::IrLDSWriteRel, compiler);
  int32_t distance = 0;
  if (b < a) {
    const IROperand ownData = *inst->GetOperand(2);
    CopyOperandRecord(inst, 3, ownData, compiler);
    CopyOperandRecord(inst, 1, *p->GetOperand(1), compiler);
    CopyOperandRecord(inst, 2, *p->GetOperand(2), compiler);
    distance = a - b;
  } else {
    CopyOperandRecord(inst, 3, *p->GetOperand(2), compiler);
    distance = b - a;
  }
  inst->OpWord(13) = static_cast<uint32_t>(distance / 4);
  inst->SetSource(kChainOperand + 1, GetChainSourceInst(p), true, compiler);
  // The chain link lies past the fixed sources, which removal releases.
  p->SetSource(kChainOperand, nullptr, true, compiler);
  p->RemoveWithUses(compiler);
  return true;
}

uint32_t RewriteLdsWrite(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (compiler->IsOption(Option::PairLdsWrites)) PairLdsWrites(inst, compiler);
  return 0;
}

}  // namespace orv::sc
