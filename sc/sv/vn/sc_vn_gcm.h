// Global code motion over the value numbers: equal instructions merge across
// blocks and move to the least loop depth between their earliest and latest
// legal blocks.
//
// Contract:
// - Runs on a numbered program (SCRunBlockValueNumbering) with code motion
//   on; only blocks found executable are touched. Every live instruction of
//   a block the dominator tree reaches gets a sequence number in reverse
//   post-order, so definitions precede their non-phi readers.
// - Merging: a later instruction with the number of an earlier one F is
//   forwarded to F when F's early block dominates it and either F's block
//   dominates it, or it is a load. F's late block then widens to the
//   nearest common dominator of both.
// - Placement visits instructions by falling sequence number, so every
//   reader has its final block before its definer is placed. An
//   instruction moves only when its block no longer dominates every use
//   (after a merge), or when it is a load with a shallower legal block;
//   the block chosen lies on the dominator path from the uses' common
//   dominator up to the early block, of least loop depth, closest to the
//   uses on ties. Within the block it goes by sequence number, after the
//   phis and before the terminating control flow.
// - Immovable instructions (SCVNIsImmovable), stores, kills and
//   interpolations stay where they are.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class SC_SCCVN;
class SCDomTreeQuery;
class FuncRegion;

struct SC_GCMInfo {
  int32_t sequence = -1;
  SCBlock* early = nullptr;
  SCBlock* late = nullptr;
  bool moved = false;
};

class SC_SCCGCM {
 public:
  explicit SC_SCCGCM(SC_SCCVN* vn);

  // Builds the dominator tree and its index afresh.
  void BuildDominatorQuery();
  // Sequence numbers, merges and early blocks.
  void Merge();
  // Moves what may move; rewrites readers through the merges first.
  void Place();

  void SetUnrolledLoops(int32_t n) { unrolledLoops_ = n; }
  const SC_GCMInfo* Info(const SCInst* inst) const;
  int32_t Merged() const { return merged_; }
  int32_t Moved() const { return moved_; }
  SCDomTreeQuery* Query() const { return query_; }

 private:
  SC_GCMInfo& InfoOf(SCInst* inst) { return info_[inst]; }
  void ScheduleEarly(SCInst* inst, SCBlock* functionEntry);
  SCBlock* LateBlock(SCInst* inst);
  SCBlock* EarlyOrOwn(const SCInst* inst) const;
  // Loop depth as a candidate: a loop header counts with its footer.
  static int32_t CandidateDepth(const SCBlock* block);
  void InsertBySequence(SCBlock* best, SCInst* inst);

  SC_SCCVN* vn_;
  SCCFG* cfg_;
  SCDomTreeQuery* query_ = nullptr;
  int32_t unrolledLoops_ = 0;
  int32_t counter_ = 1;
  int32_t merged_ = 0;
  int32_t moved_ = 0;
  // Executable instructions in sequence order.
  std::vector<SCInst*> order_;
  std::unordered_map<const SCInst*, SC_GCMInfo> info_;
  // Readers of each result with the source index they read it through.
  std::unordered_map<const SCInst*, std::vector<std::pair<SCInst*, uint32_t>>> users_;
  // The instruction last placed by sequence into each block.
  std::unordered_map<const SCBlock*, SCInst*> cursor_;
};

bool SCVNIsLoad(const SCInst* inst);

// The code-motion row: merge and place, then leave the records to the
// finish step or the end of value numbering.
void SCRunCodeMotion(SC_SCCVN* vn, int32_t unrolledLoops = 0);

}  // namespace orv::sc
