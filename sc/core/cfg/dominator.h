// Dominators of a shader's blocks: the numbering behind the CFG's cached
// orders, the dominator tree, dominance frontiers and constant-time
// dominance and nearest-common-dominator queries.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/dominator_base.h"

namespace orv::sc {

class CFG;

class Dominator : public DominatorBase<Block> {
 public:
  // Working memory in arena 2.
  explicit Dominator(CFG* graph);

  void Number() override;
  Block** SecondOrder() override;
  int32_t GetDfsNumber(const Block* b) const override { return b->dfsNumber; }
  void SetDfsNumber(Block* b, int32_t n) override { b->dfsNumber = n; }
  void SetIdom(Block* idom, Block* b, bool skip) override;
  Block* Root() override;
  Block* NextRoot(Block*) override { return nullptr; }
  void NewVisitEpoch() override;
  int32_t VisitEpoch() const override;
  bool IsVisited(const Block* b, int32_t epoch) const override { return b->visitStamp == epoch; }
  uint32_t NumSuccessors(const Block* b) const override { return b->NumSuccessors(); }
  uint32_t NumPredecessors(const Block* b) const override { return b->NumPredecessors(); }
  const char* Name(const Block* b) const override { return b->Name(); }
  Block* Successor(const Block* b, uint32_t i) const override { return b->Successor(i); }
  Block* Predecessor(const Block* b, uint32_t i) const override { return b->Predecessor(i); }
  Block* FirstUnvisitedSuccessor(const Block* b, int32_t epoch) const override {
    return b->FirstUnvisitedSuccessor(epoch);
  }
  void Stamp(Block* b, int32_t epoch) override { b->visitStamp = epoch; }
  virtual void AppendBlock(Block* b, Block* other) { b->AppendFrontier(other); }

  void ComputeFrontiers();
  void BuildLCAData();
  void BuildLCATable();
  bool DominatesByNumbering(const Block* a, const Block* b) const;
  Block* NearestCommonDominator(const Block* a, Block* b) const;
  uint32_t RangeMinimum(uint32_t i, uint32_t j) const;

  CFG* cfg;
  ArenaVector* preorderNumber = nullptr;  // per block id
  ArenaVector* subtreeSize = nullptr;     // per block id
  ArenaVector* tour = nullptr;            // blocks of the Euler tour
  ArenaVector* tourDepth = nullptr;       // per tour position
  ArenaVector* firstVisit = nullptr;      // per block id
  uint32_t* table = nullptr;              // tourLength rows of tableLevels positions
  uint32_t tourLength = 0;
  uint32_t tableLevels = 0;
  int32_t counter = 0;
};

// A temporary dominator in arena 2: immediate dominators, then frontiers.
void ComputeDominanceFrontiers(CFG* cfg);

}  // namespace orv::sc
