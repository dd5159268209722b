/*
 * Counts rule firings in the record held by the compiler's current CFG and derives the rewrite
 * budget from two of those counters. Without a compiler or CFG, counting does nothing and counts
 * read as 0.
 */
#include "sc/core/simplify/rule_stats.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"

namespace orv::sc {

RuleStats* RuleStatsOf(CFG* cfg) { return cfg ? &cfg->ruleStats : nullptr; }

void CountRule(const Compiler* compiler, RuleCounter counter) {
  RuleStats* stats = compiler ? RuleStatsOf(compiler->cfg) : nullptr;
  if (!stats) return;
  int32_t& n = stats->counts[static_cast<uint32_t>(counter)];
  // Saturates: the budget compares against the largest value.
  if (n < INT32_MAX) ++n;
}

int32_t RuleCount(const Compiler* compiler, RuleCounter counter) {
  const RuleStats* stats = compiler ? RuleStatsOf(compiler->cfg) : nullptr;
  return stats ? stats->counts[static_cast<uint32_t>(counter)] : 0;
}

bool RewriteBudgetLeft(const Compiler* compiler) {
  // Summed in 64 bits because two saturated counters would overflow int32_t. The compiler must not
  // be null here, since its limit is read next.
  const int64_t used = static_cast<int64_t>(RuleCount(compiler, RuleCounter::BudgetSelects)) +
                       RuleCount(compiler, RuleCounter::BudgetCompares);
  return used < compiler->options.Setting(NumericSetting::RewriteBudget);
}

}  // namespace orv::sc
