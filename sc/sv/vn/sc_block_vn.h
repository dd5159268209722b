// The block-level value-numbering driver: the block components of the
// program, walked along predecessor edges (a loop's exit also waits for its
// footer), handed to value numbering entry side first, and the blocks that
// can execute at all.
//
// Contract:
// - Function entries are executable from the start; a block becomes
//   executable when an executable predecessor can branch to it: a
//   predecessor with one successor or a loop header always can, a branch
//   whose outcome its known constants settle only to its taken successor
//   (a lane-mask test only when the mask is all clear or all set, a bit
//   test by the bit it names, a compare when both sides are known). Flags
//   only go from clear to set; blocks never marked are never numbered.
// - Members of a component reach value numbering in block-list order, each
//   exactly once. A one-block component with an edge to itself is numbered
//   as a loop.
// - Blocks that no function exit reaches backwards are walked last, so
//   every block is considered.
#pragma once

#include <cstdint>
#include <vector>

#include "sc/opt/scc/scc_base.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc {

class SC_SCCBLK final : public SccBase<SCBlock> {
 public:
  explicit SC_SCCBLK(SCCFG* cfg);

  SC_SCCVN* ValueNumbering() const { return vn_; }
  SCCFG* Cfg() const { return cfg_; }

  // Member i of the component being numbered; `changed` (when given) is
  // set when the block is newly marked.
  bool MarkExecutable(int32_t i, bool* changed);
  bool NumberBlock(int32_t i);
  SCBlock* Member(int32_t i) const { return CurrentSCC()[static_cast<std::size_t>(i)]; }
  // The only successor the branch can take, or -1.
  static int32_t TakenSuccessor(const SCInst* branch);
  bool IsCyclic() { return CurrentSCC().size() > 1 || (CurrentSCC().size() == 1 && HasSelfEdge(Member(0))); }

 protected:
  void ProcessSCC() override;
  bool EdgeValid(SCBlock*, int32_t) override { return true; }
  void Drive() override;
  int32_t FirstEdge(SCBlock*) override { return 0; }
  int32_t LastEdge(SCBlock* block) override;
  SCBlock* EdgeTarget(SCBlock* block, int32_t i) override;
  void Init() override;

 private:
  bool TakesEdge(SCBlock* pred, SCBlock* block) const;

  SC_SCCVN* vn_;
  SCCFG* cfg_;
  std::vector<int32_t> layout_;  // block-list position by block id
};

}  // namespace orv::sc
