// Left shifts of sums that share one base: when (B + index) << k is made
// from a base B that several other shifts by k also start from, B << k is
// computed once and every sum becomes (B << k) + (index << k), the index's
// own constant factor or shift absorbing the k where it can.
#include "sc/core/simplify/shift_distribution.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"

namespace orv::sc {

namespace {

bool IsIntMulOpcode(uint32_t opcode) {
  return opcode == IrOp::IrMulLowInt || opcode == IrOp::IrMulLowUInt || opcode == IrOp::IrMulUint24 ||
         opcode == IrOp::IrMulInt24;
}

// A plain one-channel left shift of source 1 by a known amount (low five
// bits, as the hardware takes it), which can become a move or an add.
bool OneChannelShift(const IRInst* s, const Compiler* compiler, uint32_t* amount) {
  uint32_t v = 0;
  if (!s || s->Opcode() != IrOp::IrLshlInt || WriteMaskSingleChannel(s->GetWriteMask()) < 0 ||
      InstCapBit2(compiler, s) || HasSideLinks(s) || HasPredicateOperand(s) || s->HasOperandModifier(1) ||
      !SourceScalarConstant(s, 2, &v))
    return false;
  *amount = v & 31;
  return true;
}

// An index scaled by a known constant: a multiply by a constant factor or a
// left shift by a constant amount, used only by the sum being rewritten.
struct ScaledIndex {
  IRInst* inst = nullptr;
  uint32_t constOperand = 0;  // where the constant is now (1 or 2)
  uint32_t value = 0;
  bool shift = false;
  bool scalar = false;  // reads source 1 at its fourth selector, source 2 at its first
};

// The constant operand j of a multiply; the scalar form reads it at the one
// position that form reads.
bool MulConstant(const IRInst* v, uint32_t j, bool scalar, uint32_t* value) {
  return scalar ? SourceConstAt(v, j, j == 1 ? 3 : 0, value) : SourceScalarConstant(v, j, value);
}

bool MatchScaledIndex(IRInst* v, const Compiler* compiler, ScaledIndex* out) {
  if (!v || !v->HasSingleUse(RuleCfg(compiler)) || HasPredicateOperand(v) || HasSideLinks(v) ||
      v->HasOperandModifier(1) || v->HasOperandModifier(2))
    return false;
  ScaledIndex s;
  s.inst = v;
  s.scalar = InstCapBit2(compiler, v);
  if (v->Opcode() == IrOp::IrLshlInt) {
    if (s.scalar || !SourceScalarConstant(v, 2, &s.value)) return false;
    s.value &= 31;
    s.constOperand = 2;
    s.shift = true;
  } else if (IsIntMulOpcode(v->Opcode())) {
    s.constOperand = MulConstant(v, 2, s.scalar, &s.value) ? 2 : MulConstant(v, 1, s.scalar, &s.value) ? 1 : 0;
    if (!s.constOperand) return false;
  } else {
    return false;
  }
  *out = s;
  return true;
}

// The constant that makes the index absorb a further shift by k; false when
// the instruction cannot hold it: a shift past bit 31 is not a shift of the
// sum, and a 24-bit multiply reads only 24 bits of its factor.
bool AbsorbedConstant(const ScaledIndex& s, uint32_t k, uint32_t* value) {
  if (s.shift) {
    *value = s.value + k;
    return *value <= 31;
  }
  const uint32_t v = s.value << k;
  *value = v;
  if (s.inst->Opcode() == IrOp::IrMulUint24) return v < (1u << 24);
  if (s.inst->Opcode() == IrOp::IrMulInt24) {
    const auto signedValue = static_cast<int32_t>(v);
    return signedValue >= -(1 << 23) && signedValue < (1 << 23);
  }
  return true;
}

// The multiply's constant goes to operand 2; the scalar form's selectors
// follow the operands to the positions that form reads.
void NormaliseScaledIndex(const ScaledIndex& s) {
  if (s.constOperand != 1) return;
  IRInst* v = s.inst;
  SwapOperandRecords(v, 1, 2);
  if (s.scalar) {
    v->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, 3, ChannelByte(v->GetOperandSwizzle(1), 0)));
    v->SetOperandSwizzle(2, WithChannelByte(kSwizzleNone, 0, ChannelByte(v->GetOperandSwizzle(2), 3)));
  }
}

// One instruction that shifts B by k: a shift of B itself, or a sum with B
// whose only user shifts it.
struct Collected {
  IRInst* inst;          // the shift of B, or the sum
  IRInst* user;          // the sum's shift; null for a shift of B
  uint32_t other;        // the sum's operand that is not B
  uint32_t baseChannel;  // the channel of B the shifted result needs
};

// The sum's single user when it is a one-channel shift by k of the sum.
IRInst* ShiftOfSum(IRInst* sum, uint32_t k, const Compiler* compiler) {
  if (UseListCount(sum) != 1 || !sum->HasSingleUse(RuleCfg(compiler))) return nullptr;
  IRInst* s = FirstUser(sum);
  uint32_t amount = 0;
  if (!OneChannelShift(s, compiler, &amount) || amount != k || s->GetSourceInst(1) != sum ||
      s->GetSourceInst(2) == sum || !ReadsOnlyWrittenChannels(s, 1, sum))
    return nullptr;
  return s;
}

// The channel of B that a one-channel shift s of sum (operand b reads B) needs.
uint32_t BaseChannelThrough(const IRInst* s, const IRInst* sum, uint32_t b) {
  const auto written = static_cast<uint32_t>(WriteMaskSingleChannel(s->GetWriteMask()));
  const uint32_t sel = s->GetOperandSwizzleByte(1, written);
  return sel <= 3 ? sum->GetOperandSwizzleByte(b, sel) : 4;
}

bool PlainSum(const IRInst* sum, const Compiler* compiler) {
  return sum->Opcode() == IrOp::IrAddInt && !InstCapBit2(compiler, sum) && !HasPredicateOperand(sum) &&
         !HasSideLinks(sum) && !sum->HasOperandModifier(1) && !sum->HasOperandModifier(2);
}

IROperand ReadOf(IRInst* def, uint32_t swizzle) {
  return IROperand{nullptr, def, def->ops[0].number, def->ops[0].kind, swizzle, 0};
}

// A fresh temporary: its own id as register number, kind 0.
IRInst* NewTemporary(uint32_t opcode, uint32_t writeMask, Compiler* compiler) {
  IRInst* t = NewIRInst(opcode, compiler);
  t->ops[0].number = t->id;
  t->ops[0].kind = 0;
  t->SetOperandSwizzle(0, writeMask);
  return t;
}

// Operand 2 of a shift reads the amount k at the positions it writes.
void SetShiftAmount(IRInst* shift, uint32_t k, Compiler* compiler) {
  shift->SetOperandSwizzle(2, IdentitySwizzleForMask(shift->GetWriteMask()));
  const auto v = static_cast<int32_t>(k);
  SetSourceLiteralInt(shift, RuleCfg(compiler), 2, v, v, v, v);
}

// s = (sum) << k becomes (B << k) + (other << k), n holding B << k.
void RewriteShiftOfSum(const Collected& item, IRInst* n, uint32_t k, Compiler* compiler) {
  IRInst* s = item.user;
  IRInst* sum = item.inst;
  const auto w = static_cast<uint32_t>(WriteMaskSingleChannel(s->GetWriteMask()));
  IROperand index = *sum->GetOperand(item.other);
  index.swizzle =
      WithChannelByte(kSwizzleNone, w, ChannelByte(SwizzleCompose(index.swizzle, s->GetOperandSwizzle(1)), w));
  ScaledIndex scaled;
  uint32_t absorbed = 0;
  if (MatchScaledIndex(index.source, compiler, &scaled) && AbsorbedConstant(scaled, k, &absorbed)) {
    NormaliseScaledIndex(scaled);
    const auto v = static_cast<int32_t>(absorbed);
    SetSourceLiteralInt(scaled.inst, RuleCfg(compiler), 2, v, v, v, v);
  } else {
    IRInst* shifted = NewTemporary(IrOp::IrLshlInt, WithChannelByte(kWriteNone, w, kMaskWrite), compiler);
    CopyOperandRecord(shifted, 1, index, compiler);
    SetShiftAmount(shifted, k, compiler);
    if (s->block) s->block->InsertBefore(s, shifted);
    index = ReadOf(shifted, WithChannelByte(kSwizzleNone, w, w));
  }
  CopyOperandRecord(s, 1, ReadOf(n, WithChannelByte(kSwizzleNone, w, item.baseChannel)), compiler);
  CopyOperandRecord(s, 2, index, compiler);
  s->ChangeOpcode(IrOp::IrAddInt, compiler);
  RemoveIfDead(sum, compiler);
}

}  // namespace

bool DistributeShiftOverSharedBase(IRInst* inst, Compiler* compiler) {
  CFG* cfg = RuleCfg(compiler);
  uint32_t k = 0;
  if (!cfg || !OneChannelShift(inst, compiler, &k)) return false;
  IRInst* a = inst->GetSourceInst(1);
  if (!a || !PlainSum(a, compiler) || !a->HasSingleUse(cfg) || !ReadsOnlyWrittenChannels(inst, 1, a)) return false;
  ScaledIndex v;
  const uint32_t vi = MatchScaledIndex(a->GetSourceInst(2), compiler, &v)   ? 2
                      : MatchScaledIndex(a->GetSourceInst(1), compiler, &v) ? 1
                                                                            : 0;
  if (!vi) return false;
  const uint32_t bi = 3 - vi;
  IRInst* b = a->GetSourceInst(bi);
  const uint32_t baseSwizzle = a->GetOperandSwizzle(bi);
  if (!b || b == v.inst || b->UseCount(cfg) <= 2 || !b->useList) return false;

  std::vector<Collected> items{{a, inst, vi, BaseChannelThrough(inst, a, bi)}};
  IRInst* earliest = a;
  auto seen = [&](const IRInst* u) {
    for (const Collected& c : items)
      if (c.inst == u) return true;
    return false;
  };
  for (IRInst* u : UsersOf(b)) {
    if (!u->block || seen(u)) continue;
    Collected item{u, nullptr, 0, 4};
    uint32_t amount = 0;
    if (u->Opcode() == IrOp::IrLshlInt) {
      if (u->GetSourceInst(1) != b || u->GetOperandSwizzle(1) != baseSwizzle ||
          !OneChannelShift(u, compiler, &amount) || amount != k)
        continue;
      const auto w = static_cast<uint32_t>(WriteMaskSingleChannel(u->GetWriteMask()));
      item.baseChannel = u->GetOperandSwizzleByte(1, w);
    } else if (u->Opcode() == IrOp::IrAddInt) {
      const uint32_t ub = u->GetSourceInst(1) == b && u->GetOperandSwizzle(1) == baseSwizzle   ? 1
                          : u->GetSourceInst(2) == b && u->GetOperandSwizzle(2) == baseSwizzle ? 2
                                                                                             : 0;
      const IRInst* other = ub ? u->GetSourceInst(3 - ub) : nullptr;
      if (!ub || !PlainSum(u, compiler) || !other || !other->HasSingleUse(cfg)) continue;
      item.user = ShiftOfSum(u, k, compiler);
      if (!item.user) continue;
      item.other = 3 - ub;
      item.baseChannel = BaseChannelThrough(item.user, u, ub);
    } else {
      continue;
    }
    if (item.baseChannel > 3) continue;
    if (u->IsBefore(earliest)) {
      earliest = u;
    } else if (!earliest->IsBefore(u)) {
      return false;
    }
    items.push_back(item);
  }
  if (items.size() < 3 || items[0].baseChannel > 3 || !earliest->block) return false;

  uint32_t mask = kWriteNone;
  for (const Collected& item : items) mask = WithChannelByte(mask, item.baseChannel, kMaskWrite);
  IRInst* n = NewTemporary(IrOp::IrLshlInt, mask, compiler);
  IROperand base = *a->GetOperand(bi);
  base.swizzle = IdentitySwizzleForMask(mask);
  base.modifiers = 0;
  CopyOperandRecord(n, 1, base, compiler);
  SetShiftAmount(n, k, compiler);
  earliest->block->InsertBefore(earliest, n);

  for (const Collected& item : items) {
    if (item.user) {
      RewriteShiftOfSum(item, n, k, compiler);
      continue;
    }
    IRInst* t = item.inst;
    const auto w = static_cast<uint32_t>(WriteMaskSingleChannel(t->GetWriteMask()));
    CopyOperandRecord(t, 1, ReadOf(n, WithChannelByte(kSwizzleNone, w, item.baseChannel)), compiler);
    ConvertToMoveOfSource(t, 1, compiler);
  }
  return true;
}

}  // namespace orv::sc
