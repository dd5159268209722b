// Block-level editing of the structured CFG that the optimiser's passes and
// the chip models share: merging a block into its predecessor, the plain
// blocks the structured passes expect around headers and footers, and the
// dead-block sweep of SSA form.
//
// Contract:
// - Walks are bounded by the block count and never recurse.
// - Every edit keeps successor and predecessor edges symmetric and leaves
//   the cached block orders invalidated.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace orv::sc {

class Block;
class CFG;
class Compiler;
class IfHeader;
class IRInst;
class JumpTableHeader;
class RemovalBatch;
class SubrEntryBlock;

// Merges plain block `c` into plain block `b` when b has exactly one
// successor, c exactly one predecessor and c a successor: c's instructions
// go to the end of b and c leaves the graph. False (nothing changed)
// otherwise.
bool TryMergeWithSuccessor(CFG* cfg, Block* b, Block* c);

// Takes b out from between its only neighbours, edges keeping their
// positions, the edge into the exit included.
void RemoveBlockBetween(CFG* cfg, Block* b, Block* predecessor, Block* successor);

// Removes every instruction of a block leaving the graph (untracking the
// tracked ones), so that nothing live links code outside the graph. With a
// batch, the sources' use lists are edited when the batch is flushed.
void ClearBlockInstructions(CFG* cfg, Block* b, RemovalBatch* batch = nullptr);

// The first successor of b when it is an empty plain block; otherwise a new
// plain block on that edge, placed after b in the block list.
Block* EnsureEmptySuccessor(CFG* cfg, Block* b);

// From `first` until `end` (exclusive): footers get a plain block after
// them, headers a plain block before them, chains of plain blocks are
// merged, and in SSA form blocks without a dominator (but footers) go.
void NormalizeBlockRange(CFG* cfg, Block* first, Block* end);

// Exchanges an if's then- and else-paths (blocks of the old then-path move
// to just before the footer) and inverts its condition. Refused, with
// nothing changed, when the condition has no exact inverse (float ordered
// compares are wrong on NaN once inverted; 18 compares nothing), when the
// compare cannot store a code, or when the if has no else-path.
bool SwapBranches(CFG* cfg, IfHeader* header);
// The same with the walk over the old then-path bounded by `limit` blocks
// (at least the block count) instead of a count of the list per call.
bool SwapBranches(CFG* cfg, IfHeader* header, uint32_t limit);
// The inverse condition code, or -1 when there is no exact one.
int32_t ExactInverseCondition(uint32_t code);

// The header of the construct a footer closes (null when it has none); any
// other block is returned as it is. Backward walks step over nested
// constructs with it.
Block* StepOverConstruct(Block* b);

// The nearest if header enclosing b, walking back over nested constructs
// (loop headers are passed through); *onThen tells whether the walk came in
// through its then-edge. Null at the entry, a subroutine entry, or past the
// block count.
IfHeader* EnclosingIfHeaderSide(CFG* cfg, Block* b, bool* onThen);
IfHeader* EnclosingIfHeader(CFG* cfg, Block* b);

// The switch header whose case holds b, walking back the same way (from
// b's first predecessor when b is itself a switch header); *caseIndex is
// the header's successor index the walk came in through. Null (and -1) at
// the entry, a subroutine entry, or past the block count.
JumpTableHeader* EnclosingJumpTable(CFG* cfg, Block* b, int32_t* caseIndex);

// EnclosingIfHeaderSide and EnclosingJumpTable for a pass that asks them of
// many blocks while the graph's blocks and edges stay as they are: a walk
// ends where an earlier one went on, so all blocks together cost the block
// count instead of blocks times constructs. The answers are the walks' own,
// the step bound included. Build one where the asking begins and drop it at
// the first edit of blocks or edges (moving instructions is fine).
class EnclosingConstructs {
 public:
  explicit EnclosingConstructs(CFG* cfg);
  IfHeader* IfHeaderSide(Block* b, bool* onThen);
  IfHeader* EnclosingIf(Block* b);
  JumpTableHeader* JumpTable(Block* b, int32_t* caseIndex);

 private:
  enum class Walk { kIf, kJumpTable };
  // From a block the walk passes: the header it ends at (null when it ends
  // without one), the block it came from there, and the steps to it.
  struct Found {
    Block* header = nullptr;
    Block* from = nullptr;
    uint32_t steps = 0;
  };
  Found Resolve(Walk walk, Block* at);
  Found Start(Walk walk, Block* b);

  uint32_t limit_ = 0;
  std::unordered_map<const Block*, Found> found_[2];
};

// The subroutine entry whose body holds b; null in the main program.
SubrEntryBlock* EnclosingSubrEntry(CFG* cfg, Block* b);

// A break or continue lies on the then- or else-path of h, nested ifs
// included; nested loops (which own their breaks) are stepped over.
bool ContainsBreakOrContinue(CFG* cfg, IfHeader* h);

// Rewrites a compare whose branches are being exchanged, by its condition
// kind: 0 negates source 2 and toggles source 1's negation; 5 toggles
// source 1's; 1 does what 0 does and exchanges sources 2 and 3; 2 toggles
// source 1's and exchanges sources 2 and 3; 4 only exchanges them; other
// kinds change nothing. False (nothing changed) when the compare lacks a
// source the kind touches.
bool AdjustCompareForInversion(uint32_t kind, IRInst* compare, Compiler* compiler);

// Replaces b, the only block on its path (a break or continue being undone),
// by a new plain block n leading to the enclosing if's footer: p -> n -> the
// footer, on the footer's first edge when b lies on the then-side. b leaves
// the graph; an if header p takes n as its then- or else-block. Null (nothing
// changed) when b has no predecessor or no enclosing if.
Block* RedirectToIfFooter(CFG* cfg, Block* b);

// Moves break b (p -> b -> s) after block c: c's first in-edge is joined by
// one from p, and a copy of b one level shallower goes between c and s (s
// keeps its phi slot for it); when c has no predecessor p simply leads to
// c. b leaves the graph. False (nothing changed) unless b is a break with
// exactly one predecessor and one successor.
bool MoveBreakAfter(CFG* cfg, Block* b, Block* c);

// Order numbers (the blocks' layout number) 0, 1, ... for the blocks after
// `first` up to and including `last`, in list order.
void NumberBlocks(CFG* cfg, Block* first, Block* last);

// The CFG is in SSA form with current dominators.
bool HasDominators(const CFG* cfg);

// Takes child out of parent's dominator children; a null parent is fine.
void RemoveDomChild(Block* parent, Block* child);

}  // namespace orv::sc
