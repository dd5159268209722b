// Statistics of the rewrite rules: one firing counter per rule for the shader
// being compiled, and the rewrite budget that bounds the rules drawing on it.
// The counters only inform, except that the budget sums two of them.
#pragma once

#include <array>
#include <cstdint>

namespace orv::sc {

class CFG;
class Compiler;

enum class RuleCounter : uint8_t {
  ChainConstants,   // chain constants folded into one literal
  ChainRegroup,     // a chain of at least the minimum length regrouped
  ConstantPull,     // (x op c1) op c2 turned into (c2 op c1) op x
  ScaledCompareSum,
  MulIntoAdd,
  IncrementToMulAdd,
  MulAddByPowerOfTwo,
  HalfSumMulAdd,
  MulAddByOne,
  MulAddToDot,
  OutputShiftPushed,   // an output shift moved onto the instructions behind an operand
  ShiftMoveBypassed,   // a multiply-add reads a plain move's source directly
  // The two counters whose sum the rewrite budget bounds.
  BudgetSelects,
  BudgetCompares,
  Count,
};

inline constexpr uint32_t kRuleCounterCount = static_cast<uint32_t>(RuleCounter::Count);
struct RuleStats {
  std::array<int32_t, kRuleCounterCount> counts{};
};

// The record of a CFG; null while the CFG carries none.
RuleStats* RuleStatsOf(CFG* cfg);
void CountRule(const Compiler* compiler, RuleCounter counter);
// 0 when the current CFG keeps no record.
int32_t RuleCount(const Compiler* compiler, RuleCounter counter);
// Whether the budgeted rules may still fire: the two budget counters together
// stay below the compiler's limit.
bool RewriteBudgetLeft(const Compiler* compiler);

}  // namespace orv::sc
