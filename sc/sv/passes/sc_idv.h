// Basic induction variables of the scalar/vector program and the loops they
// count: a two-source loop-header phi and one add or subtract of a constant
// form one strongly connected component of the use-def graph. A loop whose
// single break tests such a variable against a constant gets its trip count
// by simulation, becomes a loop on a scalar down-counter and, when small
// enough, a record for the unroller.
//
// Contract:
// - The dominator and its query index come from the caller (the strength
//   reduction built them) or, when none is given, are built here.
// - A loop that cannot be analysed is left as it is: a trip count beyond
//   4095, none, zero or negative, an exit test of another shape, a path to
//   the break that holds instructions.
// - An exit test of a flag set one round late (all ones before the loop, a
//   select of a comparison of the variable with 0 at each round) leaves in
//   the round after the first one whose comparison fails: its count is one
//   more than that comparison's own, never derived from the flag's test.
// - Sizes multiply in 64 bits: no body is large enough to wrap them.
// - `UnrollLoops` unrolls the recorded loops and answers how many.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "sc/opt/idv/trip_count.h"
#include "sc/opt/scc/scc_base.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_unroller.h"

namespace orv::sc {

class SCDominator;
class SCDomTreeQuery;
class WhileLoop;

// The per-loop budget of unrolled instructions.
inline constexpr int64_t kSCUnrollBudget = 0x4000;
// "No value" of the initial value, step and bound.
inline constexpr int32_t kSCIdvNoValue = 0x7ffffffe;

// Comparison kinds of the exit test.
enum class SCIdvKind : int32_t { None = 0, Eq = 1, Ne = 2, Gt = 3, Ge = 4, Lt = 5, Le = 6 };

class SCIDV : public SccBase<SCInst> {
 public:
  // Null dominator or query: the pass builds both in Init.
  SCIDV(SCCFG* cfg, SCDominator* dominator = nullptr, SCDomTreeQuery* query = nullptr);
  ~SCIDV() override;

  int32_t UnrollLoops();

  // The condition code of a comparison kind for the exit branch's feeding
  // instruction (the hook of the shared trip count).
  int32_t ConditionCode(int32_t kind) const;
  static int32_t NegateKind(int32_t kind);

  SCDominator* Dominator() const { return dominator_; }
  SCDomTreeQuery* Query() const { return query_; }
  // Loops made counted, and those with a record for the unroller.
  int32_t CountedLoops() const { return countedLoops_; }
  const std::vector<WhileLoop*>& RecordedLoops() const { return recorded_; }

 protected:
  void Init() override;
  void Drive() override;
  int32_t FirstEdge(SCInst*) override { return 0; }
  int32_t LastEdge(SCInst* inst) override { return static_cast<int32_t>(inst->SrcCount()) - 1; }
  SCInst* EdgeTarget(SCInst* inst, int32_t i) override;
  bool EdgeValid(SCInst* inst, int32_t i) override;
  void PushToSCC(SCInst* node, int32_t index, int32_t size) override;
  void ProcessSCC() override;

  // Builds the dominator and query when none was given; resets the walk.
  void PrepareWalk();
  void ClassifyMembers(SCInst* header);

  static bool IsAddSub(const SCInst* inst);
  static bool IsCopy(const SCInst* inst);
  static bool IsHeaderPhi(const SCInst* inst);
  static bool IsSelfHeaderPhi(const SCInst* inst);
  static bool IsLoopExitPhi(const SCInst* inst);
  static bool IsIfJoinPhi(const SCInst* inst);
  static bool IsPassThroughPhi(const SCInst* inst);
  static bool IsImmediateSrc(const SCInst* inst, uint32_t i);
  static SCInst* SrcDef(const SCInst* inst, uint32_t i);
  bool IsRegionConstant(SCInst* def, const SCInst* headerPhi) const;
  bool IsInductionCycle();
  bool RecordHeaderPhi(SCInst* phi);
  bool IsSubtract() const;

  SCCFG* cfg_;
  Compiler* compiler_;
  SCDominator* dominator_;
  SCDomTreeQuery* query_;
  // The class map: an instruction's induction cycle by its first member.
  std::vector<SCInst*> class_;
  SCInst* ClassOf(const SCInst* inst) const;
  void SetClass(const SCInst* inst, SCInst* header);

  SCInst* increment_ = nullptr;
  SCInst* headerPhi_ = nullptr;
  SCBlock* headerBlock_ = nullptr;

 private:
  class Trips;

  bool FindInitialValue();
  bool FindStep();
  SCInst* LaggedFlagCompare(const SCInst* outer) const;
  bool AnalyzeExitTest(bool* exitOnFalse);
  int32_t TripCount(bool exitOnFalse);
  static int64_t BodySize(const WhileLoop* loop);
  bool PrepareLoop(WhileLoop* loop, bool exitOnFalse);
  SCInst* MakeCountedLoop(WhileLoop* loop, int32_t n, int32_t condition, SCBlock* testBlock);
  bool RotateLoop(WhileLoop* loop, bool peel);
  bool Alive(const SCBlock* block) const;

  SCInst* exitBranch_ = nullptr;
  int32_t initialValue_ = kSCIdvNoValue;
  int32_t step_ = kSCIdvNoValue;
  int32_t bound_ = kSCIdvNoValue;
  InductionValueType type_ = InductionValueType::kInteger;
  bool compareAfterIncrement_ = false;
  bool testIsCompare_ = false;
  bool branchOnClearBit_ = false;
  int32_t kind_ = 0;
  BoundPosition side_ = BoundPosition::kSecond;
  SCBlock* breakBlock_ = nullptr;
  SCBlock* conditionBlock_ = nullptr;
  bool negatedTest_ = false;
  // The exit test reads a flag the round before set from a comparison of
  // the variable (the comparison is the analysed test); the outer test's
  // negation is kept apart from it.
  bool lagged_ = false;
  bool laggedOuterNegated_ = false;
  SCOperand* initialOperand_ = nullptr;
  // The instruction whose type picks the condition code.
  const SCInst* typeSource_ = nullptr;

  std::unique_ptr<SCUnroller> unroller_;
  std::vector<WhileLoop*> recorded_;
  // Blocks the rotations removed, by id: the walk's block order skips them.
  std::vector<uint8_t> removed_;
  std::unordered_set<const SCBlock*> removedBlocks_;
  bool rotated_ = false;
  int32_t countedLoops_ = 0;
  int32_t walkLimit_ = 0;
};

}  // namespace orv::sc
