// The dominator tree of the scalar/vector blocks and its query index.
//
// Contract:
// - SCDominator numbers the blocks depth-first from every function entry
//   (the main entry first, then each subroutine's entry as a root of its
//   own) and, unless Compute is asked to keep them, appends each reached
//   block to its immediate dominator's child chain. The caller clears the
//   three tree links of every block first. Blocks no entry reaches get no
//   number and no links.
// - SCDomTreeQuery is built over the finished links: dominance by preorder
//   interval, tree depth, and nearest common dominators once the sparse
//   table is filled. A block the index did not number dominates nothing
//   and is dominated by nothing; blocks of different functions never
//   dominate one another.
// - Every walk keeps its own stack; all storage comes from the pass arena.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/dominator_base.h"
#include "sc/sv/sc_block.h"

namespace orv::sc {

class SCDominator final : public DominatorBase<SCBlock> {
 public:
  explicit SCDominator(SCCFG* cfg);

  SCBlock** SecondOrder() override { return postorder; }
  int32_t GetDfsNumber(const SCBlock* block) const override;
  void SetDfsNumber(SCBlock* block, int32_t n) override;
  void SetIdom(SCBlock* idom, SCBlock* block, bool keep) override;
  SCBlock* Root() override;
  SCBlock* NextRoot(SCBlock* root) override;
  void NewVisitEpoch() override { ++cfg_->visitEpoch; }
  int32_t VisitEpoch() const override { return cfg_->visitEpoch; }
  bool IsVisited(const SCBlock* block, int32_t epoch) const override { return block->visitMark == epoch; }
  uint32_t NumSuccessors(const SCBlock* block) const override { return block->SuccCount(); }
  uint32_t NumPredecessors(const SCBlock* block) const override { return block->PredCount(); }
  const char* Name(const SCBlock*) const override { return "Block"; }
  SCBlock* Successor(const SCBlock* block, uint32_t i) const override;
  SCBlock* Predecessor(const SCBlock* block, uint32_t i) const override;
  SCBlock* FirstUnvisitedSuccessor(const SCBlock* block, int32_t epoch) const override;
  void Stamp(SCBlock* block, int32_t epoch) override { block->visitMark = epoch; }

  SCCFG* Cfg() const { return cfg_; }

 private:
  SCCFG* cfg_;
  ArenaVector dfsNumbers_{};  // by block id; 0 = never numbered
};

// Clears every block's tree links, then computes the tree into them.
SCDominator* SCBuildDominatorTree(SCCFG* cfg);

class SCDomTreeQuery {
 public:
  explicit SCDomTreeQuery(SCCFG* cfg);

  // Numbers the tree in preorder and records its Euler tour; reuses the
  // vectors of an earlier build.
  void Build();
  // Fills the sparse table of least-depth tour positions (after Build).
  void BuildSparseTable();

  bool Dominates(const SCBlock* a, const SCBlock* b) const;
  // -1 for a block the index did not number.
  int32_t Depth(const SCBlock* block) const;
  // b when a is null or a is b; null when either is unnumbered or the
  // sparse table is missing.
  SCBlock* NearestCommonDominator(const SCBlock* a, SCBlock* b) const;
  // The least-depth position between two distinct tour positions.
  int32_t MinDepthPosition(int32_t s, int32_t e) const;

  bool IsNumbered(const SCBlock* block) const;
  int32_t Preorder(const SCBlock* block) const;
  int32_t Descendants(const SCBlock* block) const;
  int32_t FirstPosition(const SCBlock* block) const;
  uint32_t TourLength() const { return tour_ ? tour_->size : 0; }
  SCBlock* TourBlock(int32_t p) const;

 private:
  Arena* arena_;
  SCCFG* cfg_;
  ArenaVector* preorder_ = nullptr;
  ArenaVector* descendants_ = nullptr;
  ArenaVector* tour_ = nullptr;
  ArenaVector* tourDepth_ = nullptr;
  ArenaVector* first_ = nullptr;
  ArenaVector* depth_ = nullptr;
  // 1 for a block this build numbered: map entries of others read 0.
  ArenaVector* numbered_ = nullptr;
  uint32_t* table_ = nullptr;  // tour length rows of tableLevels_ positions
  uint32_t tableRows_ = 0;
  uint32_t tableLevels_ = 0;
  int32_t counter_ = 0;
};

}  // namespace orv::sc
