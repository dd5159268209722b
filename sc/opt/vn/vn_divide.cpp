#include "sc/opt/vn/vn_divide.h"

#include <bit>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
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
  // One instruction does it only without shifts on either side; longer
  // sequences are left to the expansion.
  if (plan.form == DivisionForm::kMultiplyHigh && plan.preShift == 0 && plan.post == 0)
    return vnrule::BinaryWithLiteral(v, IrOp::IrMulHiUInt, kDividend, plan.multiplier);
  return false;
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
