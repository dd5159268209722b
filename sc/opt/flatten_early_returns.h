// Early exits turned into flags: a return from an inlined function or a
// subroutine (`IrDynamicReturn`) or a break out of a switch case
// (`IrDynamicReturnSwitch`) leaves several structured constructs at once,
// which the back end cannot express. Each exit instead sets a flag register
// that is cleared before the outermost construct it leaves, and the code
// after it up to the end of the function (or case) runs under ifs on that
// flag; a loop left this way is broken out of at the top of its body.
//
// Contract:
// - The exits are the CFG's early-exit list, taken from its end; the list is
//   empty afterwards. Every exit gets its own flag register.
// - The CFG is in translation form (operands bound to registers, no links).
// - The result keeps the structured nesting: every new if has its footer,
//   every new break its loop; the block range is normalised afterwards.
#pragma once

#include <cstdint>
#include <memory>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

// Flattens every early exit of the CFG's list.
void FlattenEarlyReturns(CFG* cfg);

// The nearest if header, loop header, entry block or subroutine entry met
// walking back from b (from b's first predecessor when b is a header itself),
// stepping back over nested constructs. Null past the block count.
Block* EnclosingConstructHeaderOf(CFG* cfg, Block* b);

// The compare the guards test a flag with: true while the flag is clear.
// `reference` (optional) is the compare of the if whose footer the region
// follows.
IRInst* MakeFlagCompare(CFG* cfg, int32_t flag, IRInst* reference);

// Wraps the code after a flagged exit into ifs on `flag`: from `start`
// outward, region by region (each up to the end of its construct), until
// `stop`. A region reaching a loop's end makes the loop's break guard
// unless `skip`. mainFlag and function as for NextConstructEnd.
void GuardRegionsAfterBreak(CFG* cfg, Block* stop, Block* start, int32_t flag, int32_t mainFlag, int32_t function,
                            bool skip);

// GuardRegionsAfterBreak over several transfers of one pass: each loop gets
// one break guard, which tests the sum of the flags that leave it.
class LoopGuards {
 public:
  explicit LoopGuards(CFG* cfg);
  ~LoopGuards();
  void GuardRegionsAfterBreak(Block* stop, Block* start, int32_t flag, int32_t mainFlag, int32_t function,
                              bool skip);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::sc
