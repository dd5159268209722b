// Basic induction variables of the shader's loops, the analysis of the
// exit test that reads one, and the conversion of such loops into counted
// loops: a loop-header phi, one add of a loop-invariant constant and plain
// copies between them, forming one strongly connected component of the
// SSA graph. A loop whose only exit tests such a variable against a bound
// gets its trip count from the induction record.
//
// Contract:
// - Needs the linked form; works from the use counters (use lists may be
//   off). Builds its own dominator tree.
// - A variable is recognised only in a loop with two predecessors of its
//   header, one break and no continue, started by a literal-count loop
//   start (255 or 65535) or a while start.
// - The start is a known constant channel reached through plain copies;
//   the step the add's constant channel (negation and absolute value
//   applied). The compare must read the variable's own channel.
// - The exit test is a one-source branch compare (after the chip's
//   inverted-compare fold) reading a two-source compare of the variable
//   (or its increment) and a known constant bound, or the increment itself
//   against 0. Integer variables need integer compares, float variables
//   float compares; conversions on the way are refused.
// - The exit side is the if's arm that is empty and leads straight to the
//   break; the loop goes on while the test holds when that arm is the else.
// - A recognised loop's count is the evaluated trip count, one more when
//   nothing runs between the exit test and the loop's end (a bottom test);
//   a count over `kCountedLoopLimit` after that adjustment, or none, leaves
//   the loop unrecognised.
// - Converting: the loop start reads a new literal loop constant with the
//   count (a loop-start instruction of the counted kind), the exit test's
//   if becomes one that never leaves and goes with its break path, and the
//   values after the loop are those the break edge brought (a value of the
//   last round read through the header phi that carries it). A loop stays
//   as it is when a top test has anything before it in the round other
//   than its own compare, when a value after the loop is made in the round
//   without being carried, or when no internal constant is left.
#pragma once

#include <cstdint>
#include <vector>

#include "sc/opt/idv/trip_count.h"
#include "sc/opt/scc/scc_base.h"

namespace orv::sc {

class Block;
class CFG;
class IfHeader;
class IRInst;
class LoopHeader;

// The largest literal count a loop constant holds.
inline constexpr int32_t kCountedLoopLimit = 4095;

// One loop whose exit test reads a basic induction variable.
struct CountedLoop {
  LoopHeader* header = nullptr;
  IRInst* phi = nullptr;
  IRInst* increment = nullptr;
  IfHeader* exitTest = nullptr;
  Block* breakBlock = nullptr;
  InductionRecord record;
  bool continueSense = false;
  // Nothing runs between the exit test and the loop's end.
  bool bottomTest = false;
  // Body runs, bottom-test adjustment included.
  int32_t count = -1;
};

class IDV : public SccBase<IRInst>, public TripCounter {
 public:
  // With `convert` recognised loops become counted loops.
  explicit IDV(CFG* cfg, bool convert = false) : cfg_(cfg), convert_(convert) {}

  const std::vector<CountedLoop>& Loops() const { return loops_; }
  bool Changed() const { return changed_; }

 protected:
  void Init() override;
  void Drive() override;
  int32_t FirstEdge(IRInst*) override { return 1; }
  int32_t LastEdge(IRInst* inst) override { return SourceCount(inst); }
  IRInst* EdgeTarget(IRInst* inst, int32_t i) override;
  bool EdgeValid(IRInst* inst, int32_t i) override;
  void PushToSCC(IRInst* node, int32_t index, int32_t size) override;
  void ProcessSCC() override;
  bool TestIsCompare1() const override { return true; }
  // The chip's answer on an inverted loop-branch compare.
  virtual bool FoldBranchCompare(IRInst* condition);

  // The current component is a basic induction variable: its header phi
  // and its add.
  bool IsInductionVariable(IRInst** phi, IRInst** increment);

  static int32_t SourceCount(const IRInst* inst);
  bool IsHeaderPhi(const IRInst* inst) const;
  bool IsRegionConstant(IRInst* value, const IRInst* header) const;

  CFG* cfg_;

 private:
  struct Found;
  bool CheckMembers(Found& f);
  bool CheckLoop(Found& f);
  bool FindStart(Found& f);
  bool FindStep(Found& f);
  bool FindExitTest(Found& f);
  bool AnalyseExitTest(Found& f);
  bool Count(Found& f);
  bool OnlyTheTestPrecedes(const Found& f) const;
  bool Convert(Found& f);

  std::vector<CountedLoop> loops_;
  bool convert_;
  bool changed_ = false;
};

// The optimiser's induction-variable slot: converts the recognised loops
// and removes their exit tests; answers whether the CFG changed.
bool RunIDV(CFG* cfg);
// The same with an analysis made for converting. The exit tests go by the
// constant-if fold, which also folds any other if already decided by a
// constant.
bool ConvertCountedLoops(IDV& idv, CFG* cfg);

}  // namespace orv::sc
