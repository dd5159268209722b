// Scratch address rules. The hardware reads a scratch address from channel x
// and adds an unsigned immediate offset: the address computation is moved
// into channel x, and base + constant becomes base with an offset.
#include "sc/core/simplify/scratch_rules.h"

#include <cstdint>
#include <limits>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"

namespace orv::sc {

namespace {

constexpr uint32_t kX = 0;
// Address chains are short; the bound only keeps a malformed graph finite.
constexpr int kWalkLimit = 64;

bool IsMove(const IRInst* inst) { return inst->info && (inst->info->FlagByte(19) & 0x20); }
bool Writes(const IRInst* inst, uint32_t c) { return inst->GetWriteMaskByte(c) == kMaskWrite; }

// A move the walk may look through: it hands on its source's value unchanged
// in that channel. A move that negates, clamps or shifts is an instruction
// of its own, or skipping it would change the address.
bool TransparentMove(const IRInst* inst, uint32_t ch) {
  return IsMove(inst) && Writes(inst, ch) && !inst->HasOperandModifier(1) && !HasSideLinks(inst) &&
         inst->GetSourceInst(1) != nullptr;
}

bool PlainCopy(const IRInst* inst) {
  return IsMove(inst) && HasNoSourceModifiers(inst) && !(inst->flags[0] & (0x2u | kInstPredicateLast)) &&
         !WritesSR(inst) && !IsOperandKindSROrSBI(inst, 1);
}

bool PredicateReadsX(const IRInst* inst) {
  return HasPredicateOperand(inst) &&
         inst->GetOperandSwizzleByte(static_cast<uint32_t>(inst->sourceCount), kX) != kSelectorUnused;
}

// Every operand of user that reads x selects only `sel` or nothing.
bool ReadsOnlySelector(const IRInst* user, const IRInst* x, uint32_t sel) {
  for (int32_t i = 1; i <= user->sourceCount; ++i) {
    const IROperand* op = user->GetOperand(static_cast<uint32_t>(i));
    if (!op || op->source != x) continue;
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t b = ChannelByte(op->swizzle, p);
      if (b != sel && b != kSelectorUnused) return false;
    }
  }
  return true;
}

enum class UserMode { Selector, Other };

// Every user of x other than `came` (when that one will not outlive the
// change) takes per-channel results and does not use x as its previous value,
// or, in the selector mode, reads x only through channel x.
bool UsersReadOnlyChannel(const IRInst* x, const IRInst* came, UserMode mode, const Compiler* compiler) {
  if (!x->useList) return false;
  const bool skipCame = came && came->UseCount(RuleCfg(compiler)) < 2;
  for (const IRInst* user : UsersOf(x)) {
    if ((skipCame && user == came)) continue;
    if (InstCapBit1Not7(compiler, user) && user->GetPredicateSource() != x) continue;
    if (mode == UserMode::Selector && ReadsOnlySelector(user, x, kX)) continue;
    return false;
  }
  return true;
}

// Users read channel x where they read channel `from`.
void RemapUserSelector(IRInst* x, uint32_t from) {
  if (from == kX) return;
  for (IRInst* user : UsersOf(x)) {
    for (int32_t i = 1; i <= user->sourceCount; ++i) {
      IROperand* op = user->GetOperand(static_cast<uint32_t>(i));
      if (!op || op->source != x) continue;
      for (uint32_t p = 0; p < 4; ++p)
        if (ChannelByte(op->swizzle, p) == from) op->swizzle = WithChannelByte(op->swizzle, p, kX);
    }
  }
}

struct AddressWalk {
  IRInst* v = nullptr;     // makes the address
  IRInst* came = nullptr;  // the instruction the walk reached v through
  uint32_t ch = kX;        // v's channel that holds the address
  IRInst* d = nullptr;     // an integer add of a constant passed on the way
  IRInst* dCame = nullptr;
  uint32_t dch = kX;
  uint32_t followed = 0;  // d's operand the walk went on through
};

// Follows channel x of the address through plain moves and at most one add
// of a constant. False: keep the address.
bool WalkAddress(IRInst* address, IRInst* access, AddressWalk* w, const Compiler* compiler) {
  IRInst* x = address;
  IRInst* came = access;
  uint32_t ch = kX;
  for (int step = 0;; ++step) {
    if (step == kWalkLimit) return false;
    if (TransparentMove(x, ch)) {
      ch = x->GetOperandSwizzleByte(1, ch);
      came = x;
      x = x->GetSourceInst(1);
      if (ch > 3) return false;
      continue;
    }
    if (w->d || x->Opcode() != IrOp::IrAddInt || !Writes(x, ch)) break;
    const uint32_t k = IsConstDef(x->GetSourceInst(1)) ? 1 : IsConstDef(x->GetSourceInst(2)) ? 2 : 0;
    if (k == 0) break;
    const uint32_t other = 3 - k;
    if (Writes(x, kX) && IsIdentitySwizzle(x->GetOperandSwizzle(other))) break;
    if (x->UseCount(RuleCfg(compiler)) > 1 && !Writes(x, kX)) return false;
    IRInst* next = x->GetSourceInst(other);
    const uint32_t nextCh = x->GetOperandSwizzleByte(other, ch);
    if (!next || nextCh > 3) return false;
    w->d = x;
    w->dCame = came;
    w->dch = ch;
    w->followed = other;
    came = x;
    x = next;
    ch = nextCh;
  }
  if (!Writes(x, ch)) return false;
  w->v = x;
  w->came = came;
  w->ch = ch;
  return true;
}

// The add will write x only: its users may read nothing but its channel.
bool AddUsersPass(const AddressWalk& w, const Compiler* compiler) {
  if (!UsersReadOnlyChannel(w.d, w.dCame, UserMode::Other, compiler)) return false;
  for (const IRInst* user : UsersOf(w.d)) {
    if (!ReadsOnlySelector(user, w.d, w.dch)) return false;
  }
  return true;
}

// v writes x instead of ch; with `sources`, its sources follow.
void MoveChannelToX(IRInst* v, uint32_t ch, bool sources) {
  v->SetWriteMaskByte(kX, kMaskWrite);
  v->SetWriteMaskByte(ch, kMaskKeep);
  if (!sources) return;
  for (int32_t i = 1; i <= v->NumSources(); ++i) {
    const uint32_t s = v->GetOperandSwizzle(static_cast<uint32_t>(i));
    v->SetOperandSwizzle(static_cast<uint32_t>(i), WithChannelByte(WithChannelByte(s, kX, ChannelByte(s, ch)), ch,
                                                                   kSelectorUnused));
  }
}

void LinkTo(IRInst* inst, uint32_t i, IRInst* source, Compiler* compiler) {
  if (inst->GetSourceInst(i) != source) inst->SetSource(i, source, true, compiler);
  IROperand* op = inst->GetOperand(i);
  op->reg = source->ops[0].reg;
  op->number = source->ops[0].number;
}

// The add reads v's channel x and writes x only.
IRInst* RebuildAdd(const AddressWalk& w, Compiler* compiler) {
  IRInst* d = w.d;
  const uint32_t f = w.followed, k = 3 - f;
  LinkTo(d, f, w.v, compiler);
  uint32_t sf = WithChannelByte(d->GetOperandSwizzle(f), kX, kX);
  uint32_t sk = d->GetOperandSwizzle(k);
  sk = WithChannelByte(sk, kX, ChannelByte(sk, w.dch));
  if (w.dch != kX) {
    sf = WithChannelByte(sf, w.dch, kSelectorUnused);
    sk = WithChannelByte(sk, w.dch, kSelectorUnused);
  }
  d->SetOperandSwizzle(f, sf);
  d->SetOperandSwizzle(k, sk);
  d->SetOperandSwizzle(0, kWriteX);
  return d;
}

// The access reads its address at channel x only.
bool ReadsAddressAtX(const IRInst* access) { return ReplicatedSelector(access->GetOperandSwizzle(2)) == kX; }

// Every value the base is made of is a non-negative known constant, or an
// add, low multiply, phi or plain copy of such values.
bool AddressTermsNonNegative(IRInst* address, Compiler* compiler) {
  compiler->EnsureArena(2);
  Arena* arena = compiler->arenas[2];
  const uint32_t idBits = compiler->nextInstId > 0 ? static_cast<uint32_t>(compiler->nextInstId) : 1;
  BitVector* seen = BitVector::Create(idBits, arena);
  ArenaVector* stack = ArenaVectorNew(arena);
  auto visit = [&](IRInst* inst) {
    if (inst->id < 0 || static_cast<uint32_t>(inst->id) >= idBits) return false;
    if (!BitVectorTest(seen, static_cast<uint32_t>(inst->id))) {
      BitVectorSet(seen, static_cast<uint32_t>(inst->id));
      ArenaVectorPush(stack, reinterpret_cast<Slot>(inst));
    }
    return true;
  };
  if (!visit(address)) return false;
  while (stack->size > 0) {
    IRInst* inst = reinterpret_cast<IRInst*>(ArenaVectorPop(stack));
    if (HasPredicateOperand(inst)) return false;
    const uint32_t opcode = inst->Opcode();
    const bool phi = opcode == IrOp::IrPhi;
    if (!phi && opcode != IrOp::IrAddInt && opcode != IrOp::IrMulLowInt && !PlainCopy(inst)) return false;
    const int32_t n = phi ? inst->sourceCount : inst->NumSources();
    for (int32_t i = 1; i <= n; ++i) {
      const uint32_t u = static_cast<uint32_t>(i);
      IRInst* s = inst->GetSourceInst(u);
      // A negated term can make the sum negative.
      if (!s || (!phi && inst->HasOperandModifier(u))) return false;
      for (uint32_t p = 0; p < 4; ++p) {
        if (!Writes(inst, p)) continue;
        const uint32_t sel = inst->GetOperandSwizzleByte(u, p);
        if (sel > 3) continue;
        if (!Writes(s, sel)) return false;
        if (IsConstDef(s) &&
            (!HasConstComponent(s, sel) || static_cast<int32_t>(GetConstComponent(s, sel)) < 0))
          return false;
      }
      if (!IsConstDef(s) && !visit(s)) return false;
    }
  }
  return true;
}

}  // namespace

IRInst* ScalarizeScratchAddress(IRInst* address, IRInst* access, Compiler* compiler) {
  AddressWalk w;
  if (!address || !WalkAddress(address, access, &w, compiler)) return address;
  IRInst* v = w.v;
  const uint32_t ch = w.ch;
  const bool writesX = Writes(v, kX);
  if (InstCapBit1Not7(compiler, v)) {
    if (writesX) {
      // v's channel x must hold the same value as channel ch.
      for (int32_t i = 1; i <= v->NumSources(); ++i) {
        const uint32_t s = v->GetOperandSwizzle(static_cast<uint32_t>(i));
        if (ChannelByte(s, kX) != ChannelByte(s, ch)) return address;
      }
      if (ch == kX && !w.d) return v;
      if (ch == kX && w.dch == kX) return w.d;
    } else if (PredicateReadsX(v)) {
      return address;
    }
    if (!UsersReadOnlyChannel(v, w.came, UserMode::Selector, compiler)) return address;
    if (w.d && !AddUsersPass(w, compiler)) return address;
    RemapUserSelector(v, ch);
    if (w.d) RemapUserSelector(w.d, w.dch);
    if (ch != kX && !writesX) MoveChannelToX(v, ch, true);
    return w.d ? RebuildAdd(w, compiler) : v;
  }
  // Opcodes whose result does not depend on the channel it is written to.
  if (OpcodeCapBit(compiler, v->Opcode(), 8)) {
    if (!writesX) {
      if (PredicateReadsX(v)) return address;
      if (!UsersReadOnlyChannel(v, w.came, UserMode::Other, compiler)) return address;
      if (w.d && !AddUsersPass(w, compiler)) return address;
      RemapUserSelector(v, ch);
      if (w.d) RemapUserSelector(w.d, w.dch);
      MoveChannelToX(v, ch, false);
      return w.d ? RebuildAdd(w, compiler) : v;
    }
    if (!w.d) return v;
    // Reading v past the add would lose the constant.
    if (!AddUsersPass(w, compiler)) return address;
    RemapUserSelector(w.d, w.dch);
    return RebuildAdd(w, compiler);
  }
  return address;
}

bool FoldScratchOffset(IRInst* access, Compiler* compiler) {
  IRInst* a = access->GetSourceInst(2);
  if (!a || a->Opcode() != IrOp::IrAddInt || !ReadsAddressAtX(access) || access->HasOperandModifier(2)) return false;
  if (!Writes(a, kX) || HasSideLinks(a) || a->HasOperandModifier(1) || a->HasOperandModifier(2)) return false;
  for (uint32_t base = 1; base <= 2; ++base) {
    const uint32_t k = 3 - base;
    const IRInst* b = a->GetSourceInst(base);
    const IRInst* kd = a->GetSourceInst(k);
    const uint32_t sel = a->GetOperandSwizzleByte(k, kX);
    if (!b || !HasPlainRegisterResult(b) || !HasConstComponent(kd, sel)) continue;
    const int32_t value = static_cast<int32_t>(GetConstComponent(kd, sel));
    if (value < 0) continue;
    // An offset folded before stays part of the address.
    const int64_t before = access->OpWord(kWordAddressKind) == kLoadStoreOffsetKind
                               ? static_cast<int32_t>(access->OpWord(kWordMemoryOffset))
                               : 0;
    const int64_t offset = before + value;
    if (offset > std::numeric_limits<int32_t>::max()) return false;
    if (!AddressTermsNonNegative(a, compiler)) return false;
    TakeOperandOf(access, 2, a, base, compiler);
    access->OpWord(kWordMemoryOffset) = static_cast<uint32_t>(offset);
    access->OpWord(kWordAddressKind) = kLoadStoreOffsetKind;
    return true;
  }
  return false;
}

bool FoldScratchAddress(IRInst* inst, Compiler* compiler) {
  if (!compiler->IsOption(Option::ScratchAddressFolding) || !ReadsAddressAtX(inst)) return false;
  IRInst* a = inst->GetSourceInst(2);
  IRInst* r = ScalarizeScratchAddress(a, inst, compiler);
  if (r && r != a) LinkTo(inst, 2, r, compiler);
  return false;
}

uint32_t RewriteScratchAccess(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (!compiler->IsOption(Option::ScratchAddressFolding)) return 4;
  return FoldScratchOffset(inst, compiler) ? 1 : 0;
}

}  // namespace orv::sc
