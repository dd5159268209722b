// Memory refinement of scratch arrays: each scratch access comes to depend on
// the writes that may touch its bytes (joined by mem_merge when there are
// several), memory phis get one phi per exactly tracked byte range, loads and
// stores of one element inside loops become register values, stores nobody
// reads go, and the stage's scratch table is emptied when no access is left.
//
// Contract:
// - Arrays are scratch memory-state chains (operand kind 23, one register
//   number per array) started by one init_opnd. An array whose chain holds
//   anything else (a mem_merge from an earlier run, a state no access
//   explains) is left as it is, as is a program with calls.
// - A web of one element is only rewritten when every value it needs comes
//   from the web itself or from a load placed in a loop pre-header.
// - Run answers whether the program changed; the driver then removes dead
//   code again.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class CFRegion;
class WhileLoop;

class SCRefineMemory {
 public:
  explicit SCRefineMemory(SCCFG* cfg);
  virtual ~SCRefineMemory();
  SCRefineMemory(const SCRefineMemory&) = delete;
  SCRefineMemory& operator=(const SCRefineMemory&) = delete;

  bool Run();

  // What the run did, for the checks and the bench.
  int32_t RewrittenSources() const { return rewritten_; }
  int32_t MergesMade() const { return merges_; }
  int32_t WebsReplaced() const { return websReplaced_; }
  int32_t StoresRemoved() const { return storesRemoved_; }

  struct Access;
  struct ArrayState;
  struct BlockData;

 private:
  struct Web;

  // Survey.
  bool Prepare();
  void Survey();
  void JoinPredecessors(SCBlock* block);
  bool PhisReplaceDistinctArrays(const SCBlock* block) const;
  ArrayState* PredState(const SCBlock* block, const SCBlock* pred, int32_t array);
  void SurveyInst(SCInst* inst, BlockData& data);
  void CompleteSplitPhis(SCBlock* header, SCBlock* from);
  void MarkExact(Access* a);
  void AddWrite(Access* a, Access* w);
  // Rewrite.
  void ResolvePhiRecords(bool splitPhis);
  Access* Canon(Access* a) const;
  SCOperand* StateOf(Access* a) const;
  void MakeRangePhis();
  void RewritePhiSources();
  void RewriteAccesses();
  SCInst* NewMerge(const std::vector<Access*>& values, const SCOperand* like);
  // Scalar replacement.
  void ReplaceScalars();
  int32_t FindWeb(Access* x, Web* web);
  SCBlock* FindPreheader(const SCBlock* inner, const SCBlock* outside) const;
  void ReplaceWeb(Web& web, int32_t mode);
  SCOperand* ValueOf(Access* w, const Web& web) const;
  // Clean-up.
  void Finish();

  Access* RecordOf(const SCInst* inst) const;
  Access* NewAccess(SCInst* inst);
  BlockData& DataOf(const SCBlock* block);
  int32_t ArrayOf(const SCOperand* state) const;

  SCCFG* cfg_;
  Compiler* c_;
  std::vector<SCBlock*> order_;
  std::deque<Access> records_;
  std::deque<BlockData> blockStore_;
  // Per array number: its root, the constant ranges it is written at, and
  // whether it is left alone.
  std::unordered_map<int32_t, Access*> roots_;
  std::unordered_map<int32_t, std::vector<uint64_t>> writeRanges_;
  // Per loop: the (array, range) pairs it writes, the arrays it writes at
  // a register address.
  struct LoopWrites {
    std::set<std::pair<int32_t, uint64_t>> ranges;
    std::set<int32_t> wholeArrays;
  };
  std::unordered_map<const CFRegion*, LoopWrites> loopWrites_;
  std::unordered_map<int32_t, bool> leftAlone_;
  std::vector<Access*> splitPhis_;
  std::vector<SCInst*> removed_;
  int32_t stamp_ = 0;
  bool hasArrayAccess_ = false;
  bool noScratchLeft_ = true;
  bool changed_ = false;
  int32_t rewritten_ = 0;
  int32_t merges_ = 0;
  int32_t websReplaced_ = 0;
  int32_t storesRemoved_ = 0;
};

}  // namespace orv::sc
