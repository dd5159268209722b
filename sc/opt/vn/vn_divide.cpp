#include "sc/opt/vn/vn_divide.h"

#include <bit>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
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

void SetOperand(IRInst* to, uint32_t i, const Operand& o, const IROperand& dividend, Compiler* compiler) {
  switch (o.kind) {
    case Operand::kDividend: CopyOperandRecord(to, i, dividend, compiler); break;
    case Operand::kStep:
      to->SetSource(i, o.step, true, compiler);
      to->SetOperandSwizzle(i, kIdentitySwizzle);
      break;
    case Operand::kLiteral: {
      // Integer constants travel as float-typed literals.
      const TypedValue values[4] = {{kValueFloat, o.bits}, {kValueFloat, o.bits}, {kValueFloat, o.bits},
                                    {kValueFloat, o.bits}};
      SetSourceLiteral(to, compiler->cfg, i, values);
      break;
    }
  }
}

// The steps of a sequence go in front of the placeholder, which becomes the
// last step and so keeps its result, readers and predicate. Linked form:
// each step's result is named by its own id, and it is numbered at once
// (the walk has passed its place).
class Sequence {
 public:
  explicit Sequence(CurrentValue& v) : v_(v), dividend_(*v.inst->GetOperand(kDividend)) {}

  IRInst* Emit(uint32_t opcode, const Operand& a, const Operand& b) {
    Compiler* compiler = v_.compiler;
    IRInst* n = NewIRInst(opcode, compiler);
    n->ops[0].reg = nullptr;
    n->ops[0].number = n->id;
    n->ops[0].kind = 0;
    n->SetOperandSwizzle(0, v_.inst->GetWriteMask());
    SetOperand(n, 1, a, dividend_, compiler);
    SetOperand(n, 2, b, dividend_, compiler);
    v_.inst->block->InsertBefore(v_.inst, n);
    VnSession::Of(compiler).MakeRecord(n, compiler);
    return n;
  }

  void Finish(uint32_t opcode, const Operand& a, const Operand& b) {
    IRInst* inst = v_.inst;
    Compiler* compiler = v_.compiler;
    for (int32_t k = 1; k <= inst->NumSources(); ++k) {
      inst->SetSource(static_cast<uint32_t>(k), nullptr, true, compiler);
      inst->ResetOperand(static_cast<uint32_t>(k), compiler);
    }
    inst->ChangeOpcode(opcode, compiler);  // a predicate operand moves along
    SetOperand(inst, 1, a, dividend_, compiler);
    SetOperand(inst, 2, b, dividend_, compiler);
    v_.Reevaluate();
  }

 private:
  CurrentValue& v_;
  const IROperand dividend_;
};

// x / d as shifts, multiply-high, subtract and add in front of the
// placeholder, which becomes the last of them.
bool EmitDivision(CurrentValue& v, const DivisionPlan& plan) {
  using enum IrOp;
  Sequence seq(v);
  if (plan.form == DivisionForm::kWide) {
    const Operand t1 = Step(seq.Emit(IrMulHiUInt, Dividend(), Literal(plan.multiplier)));
    const Operand t2 = Step(seq.Emit(IrSubInt, Dividend(), t1));
    const Operand t3 = Step(seq.Emit(IrLshrInt, t2, Literal(1)));
    if (plan.post == 1) {
      seq.Finish(IrAddInt, t3, t1);
    } else {
      const Operand t4 = Step(seq.Emit(IrAddInt, t3, t1));
      seq.Finish(IrLshrInt, t4, Literal(plan.post - 1));
    }
    return true;
  }
  Operand x = Dividend();
  if (plan.preShift) x = Step(seq.Emit(IrLshrInt, x, Literal(plan.preShift)));
  if (plan.post == 0) {
    seq.Finish(IrMulHiUInt, x, Literal(plan.multiplier));
  } else {
    const Operand high = Step(seq.Emit(IrMulHiUInt, x, Literal(plan.multiplier)));
    seq.Finish(IrLshrInt, high, Literal(plan.post));
  }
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
  if (plan.form == DivisionForm::kShift) return vnrule::BinaryWithLiteral(v, IrOp::IrLshrInt, kDividend, plan.post);
  if (plan.form == DivisionForm::kMultiplyHigh && plan.preShift == 0 && plan.post == 0)
    return vnrule::BinaryWithLiteral(v, IrOp::IrMulHiUInt, kDividend, plan.multiplier);
  // Longer sequences are built in linked form, where a step's result needs
  // no register; in register form the expansion stays. A wide multiplier
  // always comes with a post-shift of at least 1 (the plans' check).
  CFG* cfg = v.compiler->cfg;
  VnSession& s = VnSession::Of(v.compiler);
  if (!cfg || !cfg->LinkedMode() || !v.inst->block || !s.RewriteAllowed() ||
      (plan.form == DivisionForm::kWide && plan.post == 0))
    return false;
  ++s.counters.rewrites;
  return EmitDivision(v, plan);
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
