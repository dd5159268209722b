// Operator strength reduction: a multiply of a basic induction variable by
// a loop-invariant value inside its loop becomes a copy of a new induction
// variable that starts at start x value and steps by step x value, updated
// beside the old one.
//
// Contract:
// - Needs the linked form; works from the use counters. Components arrive
//   as in the induction-variable walk: a variable's own component marks its
//   phi and add before the components that read them.
// - Only integer variables (an integer add) and the integer low multiplies
//   are reduced: a float add accumulates its own rounding, and an integer
//   multiply of a float variable's bits has no step to scale.
// - The multiply reads the variable's phi or add unmodified in the
//   variable's channel for every channel it writes, and the other operand
//   in one channel; a product of two induction variables is left.
// - The start and step products go at the end of the block just above the
//   loop header, which must be a simple block that the start, the step and
//   the multiplier all reach: a multiplier made inside the loop leaves the
//   multiply as it was.
// - Equal multiplies (same variable, multiplier and channel) share one new
//   variable. Answers the count of rewritten multiplies.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>

#include "sc/opt/idv/induction_variables.h"

namespace orv::sc {

class OSR : public IDV {
 public:
  explicit OSR(CFG* cfg) : IDV(cfg) {}

  int32_t Replacements() const { return replacements_; }

 protected:
  void ProcessSCC() override;

 private:
  struct Family {
    IRInst* phi;
    IRInst* increment;
  };
  struct Reduced {
    IRInst* phi;
    IRInst* increment;
  };
  bool Reduce(IRInst* x);

  std::unordered_map<const IRInst*, Family> family_;
  // (opcode, variable, its channel, multiplier, its channel) -> new variable.
  std::map<std::tuple<uint32_t, const IRInst*, uint32_t, const IRInst*, uint32_t>, Reduced> reductions_;
  int32_t replacements_ = 0;
};

// The optimiser's strength-reduction slot: the count of rewritten multiplies.
int32_t ReduceStrength(CFG* cfg);

}  // namespace orv::sc
