/*
 * Weighs the cost of copying a loop body against the chip's budget and picks how many copies to
 * make. `ChooseUnrollFactor` settles on a candidate from an explicit request or from the loop's
 * own count, and puts it to `LoopUnrollTooLarge`. Without an explicit request, a candidate that is
 * too large can still give way to a smaller factor that divides it.
 */
#include "sc/opt/loop_helpers.h"

#include <algorithm>
#include <limits>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Partial factors, best first: the first that divides the count is taken.
constexpr int32_t kPartialFactors[] = {4, 7, 5, 3, 2};
constexpr int32_t kDefaultPartialFactor = 4;
// A single copy may not exceed this many cost units.
constexpr int64_t kLinkedBodyLimit = 256;
constexpr int64_t kPlainBodyLimit = 4096;

// 12 gives 4, 14 gives 7 and 6 gives 3. For 11, or an unknown count, the default 4 comes back
// without dividing it, so callers that need whole groups must test the remainder.
int32_t PartialFactor(int32_t n) {
  if (n > 0)
    for (int32_t f : kPartialFactors)
      if (n % f == 0) return f;
  return kDefaultPartialFactor;
}

}  // namespace

bool IsCountedLoop(const LoopHeader* loop) { return loop && !loop->isWhile && loop->HasKnownLoopConst(); }

int64_t ShaderBlockCost(CFG* cfg) {
  HwLimits* chip = cfg->compiler->chip;
  int64_t cost = 0;
  if (!chip) return cost;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) cost += chip->GetBlockCost(b);
  return cost;
}

bool LoopUnrollTooLarge(CFG* cfg, const LoopHeader* loop, int64_t unrolled, int64_t shader, int64_t body) {
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const int64_t budget = chip ? chip->instructionBudget : 0;
  // This looks at the loop's count, not at the copies asked for: a counted loop of 300 rounds is
  // refused a factor of 4 too.
  if (IsCountedLoop(loop) && chip && loop->LoopCountConst() > kLoopTripCountLimit) return true;
  // At least one unit is used, so a missing or zero budget still leaves a ceiling of 16.
  const int64_t ceiling = kUnrollCeilingBudgets * std::max<int64_t>(budget, 1);
  if (c->IsOption(Option::UnlimitedLoopUnrolling)) return unrolled > ceiling || shader > ceiling;
  const CompileSettingsRow* row = c->stats.Current();
  if (c->stats.count > 0 && row && row->chipWord < unrolled) return true;
  // With a budget of 1000, the grown shader may reach 1000 in linked form and 2000 otherwise.
  if (budget * (cfg->LinkedMode() ? 1 : 2) < shader) return true;
  return body > (cfg->LinkedMode() ? kLinkedBodyLimit : kPlainBodyLimit);
}

int32_t ChooseUnrollFactor(CFG* cfg, LoopHeader* loop, int64_t body, int64_t shaderCost, bool* full) {
  Compiler* c = cfg->compiler;
  const bool linked = cfg->LinkedMode();
  auto tooLarge = [&](int64_t copies) {
    // The shader's cost already holds one copy. With a body of 10 and a shader of 100, four copies
    // make 40 unrolled and 130 in total.
    return LoopUnrollTooLarge(cfg, loop, body * copies, shaderCost + body * (copies - 1), body);
  };
  int32_t request = loop->unrollRequest;
  // With no known trip count this leaves no positive request, and the choice below decides.
  if (request == kUnrollByTripCount) request = loop->tripCount;

  if (request > 0) {
    const int32_t n = loop->tripCount;
    // A request must divide the trip count: of 12 rounds, 4 is accepted as a partial unroll and 5
    // is refused.
    if (n <= 0 || request == 1 || n % request != 0 || tooLarge(request)) return -1;
    if (request != n) *full = false;
    return request;
  }

  const int32_t n = loop->isWhile ? loop->tripCount : loop->LoopCountConst();
  const int32_t f = PartialFactor(n);
  int32_t e = -1;
  if (loop->isWhile) {
    *full = false;
    if (linked && loop->tripCount > 0) e = loop->tripCount;
    else if (!linked && c->IsOption(Option::Unnamed65)) e = f;
    else return -1;
  } else {
    e = loop->LoopCountConst();
    if (loop->breakCount > 0) *full = false;
  }
  // A zero count is passed on as it is, telling the caller that the loop never runs.
  if (e <= 0) return e;
  if (tooLarge(e)) {
    *full = false;
    const bool shaped = IsCountedLoop(loop) || loop->isWhile;
    const bool options = c->IsOption(Option::Unnamed65) || c->IsOption(Option::ForceLoopTransforms);
    // 12 rounds can fall back to 4 copies; 4 rounds cannot, as the factor is no smaller, nor can
    // 11, which 4 does not divide.
    if (!shaped || f >= e || e % f != 0 || !options || tooLarge(f)) return -1;
    return f;
  }
  if (*full) {
    // Clamped while still 64 bits wide, so the narrowing cast below cannot wrap.
    const int64_t size = std::min<int64_t>(body * e, std::numeric_limits<int32_t>::max());
    c->stats.cfgRetryCount = std::max(c->stats.cfgRetryCount, static_cast<int32_t>(size));
  }
  return e;
}

}  // namespace orv::sc
