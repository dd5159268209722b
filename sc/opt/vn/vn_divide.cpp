#include "sc/opt/vn/vn_divide.h"

#include <bit>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_rule_support.h"

namespace orv::sc {

namespace {

constexpr uint64_t kTwo32 = uint64_t{1} << 32;
constexpr uint32_t kAllOnes = 0xffffffffu;
// Source 2 of the placeholders is the divisor.
constexpr uint32_t kDivisor = 2;
constexpr uint32_t kDividend = 1;
constexpr uint32_t kTemporaryKind = 0;

bool ByConstantEnabled(const CurrentValue& v) { return v.compiler->IsOption(Option::UDivModByConstant); }

bool UniformDivisor(const CurrentValue& v, uint32_t* d) {
  return ByConstantEnabled(v) && vnrule::SourceUniformConstant(v, kDivisor, d);
}

// What an emitted operation reads: the placeholder's dividend, an earlier
// step of the sequence, or an integer literal.
struct Operand {
  enum Kind : uint8_t { kDividend, kStep, kLiteral } kind;
  IRInst* step = nullptr;
  uint32_t bits = 0;
};
Operand Dividend() { return {Operand::kDividend}; }
Operand Step(IRInst* step) { return {Operand::kStep, step}; }
Operand Literal(uint32_t bits) { return {Operand::kLiteral, nullptr, bits}; }

// The steps of a sequence go in front of the placeholder, which becomes a
// move of the last and so keeps its result, readers and predicate. Linked
// form: each step writes a fresh temporary, and it is numbered at once (the
// walk has passed its place).
//
// A step writes the placeholder's channels, each from the same channel of
// what it reads. Opcodes that read scalar operands compute one value: they
// go one channel per instruction, reading that channel replicated.
class Sequence {
 public:
  explicit Sequence(CurrentValue& v)
      : v_(v), dividend_(*v.inst->GetOperand(kDividend)),
        dividendRead_(vnrule::SelectorsRead(v.inst, kDividend, v.compiler)) {}

  // One channel per instruction: one per written channel, each after the
  // first keeping the channels before it (the previous one as its
  // predicate).
  Operand PerChannel(uint32_t opcode, const Operand& a, const Operand& b) {
    VRegInfo* temp = NewTemporary();
    IRInst* previous = nullptr;
    for (uint32_t c = 0; c < 4; ++c) {
      if (!vnrule::Written(v_, c)) continue;
      previous = EmitMasked(opcode, a, b, OnlyChannel(c), static_cast<int32_t>(c), temp, previous);
    }
    return Step(previous);
  }

  // One step over the placeholder's written channels, into a fresh
  // temporary.
  Operand Emit(uint32_t opcode, const Operand& a, const Operand& b) {
    if (vnrule::ScalarOperandOpcode(v_.compiler, opcode)) return PerChannel(opcode, a, b);
    return Step(EmitMasked(opcode, a, b, v_.inst->GetWriteMask(), -1, NewTemporary()));
  }

  void FinishMove(const Operand& a) {
    ClearPlaceholder(IrOp::IrMovFloat);
    SetOperand(v_.inst, 1, a, -1);
    v_.Reevaluate();
  }

 private:
  static constexpr uint32_t OnlyChannel(uint32_t c) { return 0x01010101u & ~(0xffu << (8 * c)); }

  // Operand i of `to` reads o in channel `channel` alone (-1: in each
  // written channel).
  void SetOperand(IRInst* to, uint32_t i, const Operand& o, int32_t channel) {
    Compiler* compiler = v_.compiler;
    vnrule::Selectors sel;
    switch (o.kind) {
      case Operand::kDividend:
        CopyOperandRecord(to, i, dividend_, compiler);
        sel = dividendRead_;
        break;
      case Operand::kStep:
        to->SetSource(i, o.step, true, compiler);
        to->SetOperandSwizzle(i, kIdentitySwizzle);
        for (uint32_t c = 0; c < 4; ++c) sel.at[c] = c;
        break;
      case Operand::kLiteral: {
        // Integer constants travel as float-typed literals.
        const TypedValue values[4] = {{kValueFloat, o.bits}, {kValueFloat, o.bits}, {kValueFloat, o.bits},
                                      {kValueFloat, o.bits}};
        SetSourceLiteral(to, compiler->cfg, i, values);
        return;
      }
    }
    if (channel >= 0) {
      // Replicated: read alike at the channel's own position and at the
      // fixed ones of a scalar-operand opcode.
      const uint32_t one = sel.at[channel];
      to->SetOperandSwizzle(i, PackChannels(one, one, one, one));
      return;
    }
    vnrule::PlaceSelectors(to, i, sel, compiler);
  }

  VRegInfo* NewTemporary() {
    // A fresh temporary: the register form after SSA names results by
    // register, so an id could meet a temporary of the program.
    return VregFindOrCreate(v_.compiler, kTemporaryKind, TakeFreshNumber(v_.compiler), 0);
  }

  void ClearPlaceholder(uint32_t opcode) {
    IRInst* inst = v_.inst;
    for (int32_t k = 1; k <= inst->NumSources(); ++k) {
      inst->SetSource(static_cast<uint32_t>(k), nullptr, true, v_.compiler);
      inst->ResetOperand(static_cast<uint32_t>(k), v_.compiler);
    }
    inst->ChangeOpcode(opcode, v_.compiler);  // a predicate operand moves along
  }

  IRInst* EmitMasked(uint32_t opcode, const Operand& a, const Operand& b, uint32_t mask, int32_t channel,
                     VRegInfo* temp, IRInst* previous = nullptr) {
    Compiler* compiler = v_.compiler;
    IRInst* n = NewIRInst(opcode, compiler);
    n->ops[0].reg = temp;
    n->ops[0].number = temp->number;
    n->ops[0].kind = kTemporaryKind;
    temp->AddDef(n, compiler);
    n->SetOperandSwizzle(0, mask);
    SetOperand(n, 1, a, channel);
    SetOperand(n, 2, b, channel);
    if (previous) {
      const IROperand kept{temp, previous, temp->number, kTemporaryKind, kIdentitySwizzle, 0};
      n->SetPredicateFrom(kept, true, compiler);
    }
    v_.inst->block->InsertBefore(v_.inst, n);
    VnSession::Of(compiler).MakeRecord(n, compiler);
    return n;
  }

  CurrentValue& v_;
  const IROperand dividend_;
  const vnrule::Selectors dividendRead_;  // what the placeholder reads of it, by channel
};

// x / d by the plan's shifts, multiply-high, subtract and add in front of
// the placeholder; the last step's operand.
Operand EmitQuotient(Sequence& seq, const DivisionPlan& plan) {
  using enum IrOp;
  if (plan.form == DivisionForm::kShift) return seq.Emit(IrLshrInt, Dividend(), Literal(plan.post));
  if (plan.form == DivisionForm::kWide) {
    // The multiplier has 33 bits: t = mulhi(x, low word); ((x - t) >> 1) + t
    // is (x * multiplier) >> 33 without overflow.
    const Operand t1 = seq.PerChannel(IrMulHiUInt, Dividend(), Literal(plan.multiplier));
    const Operand t2 = seq.Emit(IrSubInt, Dividend(), t1);
    const Operand t3 = seq.Emit(IrLshrInt, t2, Literal(1));
    const Operand q = seq.Emit(IrAddInt, t3, t1);
    return plan.post > 1 ? seq.Emit(IrLshrInt, q, Literal(plan.post - 1)) : q;
  }
  Operand x = Dividend();
  if (plan.preShift) x = seq.Emit(IrLshrInt, x, Literal(plan.preShift));
  const Operand q = seq.PerChannel(IrMulHiUInt, x, Literal(plan.multiplier));
  return plan.post ? seq.Emit(IrLshrInt, q, Literal(plan.post)) : q;
}

// Whether the sequences may go in front of the placeholder: linked form,
// where each step is numbered as it is made (in register form the
// expansion stays), within the rewrite budget.
bool SequenceAllowed(CurrentValue& v) {
  CFG* cfg = v.compiler->cfg;
  VnSession& s = VnSession::Of(v.compiler);
  if (!cfg || !cfg->LinkedMode() || !v.inst->block || !s.RewriteAllowed()) return false;
  ++s.counters.rewrites;
  return true;
}

}  // namespace

uint32_t CeilLog2(uint32_t a) {
  for (uint32_t i = 0; i < 32; ++i)
    if ((uint64_t{1} << i) >= a) return i;
  return 32;
}

DivisionMagic UnsignedDivisionMagic(uint32_t d, uint32_t precision) {
  DivisionMagic m;
  m.l = CeilLog2(d);
  // 2^l reaches 2^32 for divisors above 2^31: 64-bit throughout.
  const uint64_t power = uint64_t{1} << m.l;
  if (d == power) {
    m.exactPower = true;
    m.post = m.l;
    return m;
  }
  const uint64_t excess = (power - d) << 32;  // below 2^64: power - d < 2^32
  uint64_t low = kTwo32 + excess / d;
  uint64_t high = kTwo32 + (excess + (uint64_t{1} << (32 + m.l - precision))) / d;
  m.post = m.l;
  while (m.post > 0 && low / 2 < high / 2) {
    low /= 2;
    high /= 2;
    --m.post;
  }
  m.multiplier = high;
  return m;
}

DivisionPlan PlanUnsignedDivision(uint32_t d) {
  DivisionPlan plan;
  DivisionMagic m = UnsignedDivisionMagic(d, 32);
  if (m.exactPower) {
    plan.post = m.l;
    return plan;
  }
  if (m.multiplier >= kTwo32 && (d & 1u) == 0) {
    plan.preShift = static_cast<uint32_t>(std::countr_zero(d));
    m = UnsignedDivisionMagic(d >> plan.preShift, 32 - plan.preShift);
  }
  plan.post = m.post;
  plan.multiplier = static_cast<uint32_t>(m.multiplier);
  plan.form = m.multiplier >= kTwo32 ? DivisionForm::kWide : DivisionForm::kMultiplyHigh;
  return plan;
}

bool UDivByZeroOrOneRule(CurrentValue& v) {
  uint32_t d = 0;
  if (!UniformDivisor(v, &d) || d > 1) return false;
  return d == 0 ? vnrule::LiteralEverywhere(v, kAllOnes) : vnrule::MoveOfSource(v, kDividend);
}

bool UDivByConstantRule(CurrentValue& v) {
  uint32_t d = 0;
  if (!UniformDivisor(v, &d) || d < 2) return false;
  const DivisionPlan plan = PlanUnsignedDivision(d);
  // In place when the shift can read the dividend as the placeholder did;
  // a scalar-operand shift of a dividend read at several selectors goes
  // one channel per instruction.
  if (plan.form == DivisionForm::kShift && vnrule::BinaryWithLiteral(v, IrOp::IrLshrInt, kDividend, plan.post))
    return true;
  if (!SequenceAllowed(v)) return false;
  Sequence seq(v);
  seq.FinishMove(EmitQuotient(seq, plan));
  return true;
}

bool UModByConstantRule(CurrentValue& v) {
  uint32_t d = 0;
  if (!UniformDivisor(v, &d) || d < 2 || std::has_single_bit(d)) return false;
  const DivisionPlan plan = PlanUnsignedDivision(d);
  if (!SequenceAllowed(v)) return false;
  // x - (x / d) * d, the quotient by the same sequence: the placeholder
  // and its expansion go, none is left to expand again.
  Sequence seq(v);
  const Operand q = EmitQuotient(seq, plan);
  const Operand product = seq.PerChannel(IrOp::IrMulLowUInt, q, Literal(d));
  seq.FinishMove(seq.Emit(IrOp::IrSubInt, Dividend(), product));
  return true;
}

bool UModByZeroOrOneRule(CurrentValue& v) {
  uint32_t d = 0;
  if (!UniformDivisor(v, &d) || d > 1) return false;
  return vnrule::LiteralEverywhere(v, d == 0 ? kAllOnes : 0u);
}

bool UModByPowerOfTwoRule(CurrentValue& v) {
  uint32_t d = 0;
  if (!UniformDivisor(v, &d) || d < 2 || !std::has_single_bit(d)) return false;
  return vnrule::BinaryWithLiteral(v, IrOp::IrAndInt, kDividend, d - 1);
}

}  // namespace orv::sc
