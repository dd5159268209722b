// SCBlock and SCCFG: the scalar/vector program's blocks, their instruction
// lists, ordinary and wave edges, dominator-tree links, and the graph with its
// block list, top-level regions, visit epoch and pinned-instruction set.
//
// Contract:
// - Edges stand once in the source's successors and once in the target's
//   predecessors, in add order, with no null entries.
// - Dominator children form a chain from firstChild through nextSibling;
//   lastChild names its end, so appending a child costs no walk. Edit the
//   links only through the operations below.
// - Refusals change nothing: SCBlockSplitEdge of an absent edge answers null;
//   SCBlockMergeWithNext answers false unless every condition holds
//   (including: neither block has wave edges, which S's destruction would
//   leave dangling).
// - Block orders and frontiers take linear time in blocks plus edges; their
//   scratch lives in the pass arena.
#pragma once

#include <cstdint>

#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/core/dlist.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class CFRegion;
class Compiler;
class FuncRegion;
class SCCFG;
class SCInst;
struct Arena;

struct SCBlockPhaseData {};

// Block flag: the source block holds instructions besides its markers.
inline constexpr uint32_t kSCBlockHasBody = 0x1;

class SCBlock final : public DListNode {
 public:
  SCBlock(SCCFG* cfg, int32_t id);
  // Gives back the edge vectors (when last), destroys the instructions still
  // in the list.
  ~SCBlock() override;

  DList insts;
  SCCFG* cfg = nullptr;
  int32_t id = -1;
  CFRegion* region = nullptr;
  ArenaVector succs{};
  ArenaVector preds{};
  ArenaVector waveSuccs{};
  ArenaVector wavePreds{};
  FuncRegion* callTarget = nullptr;
  SCBlock* idom = nullptr;
  SCBlock* firstChild = nullptr;
  SCBlock* nextSibling = nullptr;
  SCBlock* lastChild = nullptr;
  uint32_t flags = 0;
  SCBlockPhaseData* phaseData = nullptr;
  int32_t visitMark = -1;

  uint32_t SuccCount() const { return succs.size; }
  uint32_t PredCount() const { return preds.size; }
  // Inline: every pass steps through its instructions with these.
  SCInst* FirstInst() const { return static_cast<SCInst*>(insts.First()); }
  SCInst* LastInst() const { return static_cast<SCInst*>(insts.Last()); }
  static SCInst* Next(const SCInst* inst) {
    return inst->next == inst->block->insts.End() ? nullptr : static_cast<SCInst*>(inst->next);
  }
};

// Instruction lists: insertion sets the owning block and clears removed.
void SCBlockAppend(SCBlock* block, SCInst* inst);
void SCBlockPrepend(SCBlock* block, SCInst* inst);
void SCBlockInsertAfter(SCBlock* block, SCInst* pos, SCInst* inst);
void SCBlockInsertBefore(SCBlock* block, SCInst* pos, SCInst* inst);
void SCBlockInsertAfterPhis(SCBlock* block, SCInst* inst);
void SCBlockInsertBeforeControlFlow(SCBlock* block, SCInst* inst);
// Marks removed and unlinks; the object keeps its block field and links.
void SCBlockUnlink(SCInst* inst);
SCInst* SCBlockLastControlFlowInst(const SCBlock* block);
SCInst* SCBlockFirstNonPhi(const SCBlock* block);
bool SCBlockHasInstructions(const SCBlock* block);
bool SCBlockHasOneInstruction(const SCBlock* block);

// Edges.
void SCBlockAddEdge(SCBlock* from, SCBlock* to);
void SCBlockRemoveEdge(SCBlock* from, SCBlock* to);
bool SCBlockHasEdge(const SCBlock* from, const SCBlock* to);
void SCBlockPushSuccessor(SCBlock* block, SCBlock* to);
void SCBlockReplaceSuccessor(SCBlock* block, SCBlock* oldTo, SCBlock* newTo);
void SCBlockReplacePredecessor(SCBlock* block, SCBlock* oldFrom, SCBlock* newFrom);
SCBlock* SCBlockSuccessor(const SCBlock* block, int32_t i);
SCBlock* SCBlockPredecessor(const SCBlock* block, int32_t i);
SCBlock* SCBlockWaveSuccessor(const SCBlock* block, int32_t i);
SCBlock* SCBlockWavePredecessor(const SCBlock* block, int32_t i);
int32_t SCBlockSuccessorIndex(const SCBlock* block, const SCBlock* to);
int32_t SCBlockPredecessorIndex(const SCBlock* block, const SCBlock* from);
int32_t SCBlockWavePredecessorIndex(const SCBlock* block, const SCBlock* from);
void SCBlockAddWaveEdge(SCBlock* from, SCBlock* to);
bool SCBlockHasWaveEdge(const SCBlock* from, const SCBlock* to);
// index -1 appends to the callee's call sites.
void SCBlockSetCallTarget(SCBlock* block, FuncRegion* callee, int32_t index);

// Dominator tree.
void SCBlockSetImmediateDominator(SCBlock* parent, SCBlock* block);
void SCBlockRemoveDominatorChild(SCBlock* parent, SCBlock* child);
bool SCBlockDominates(const SCBlock* a, const SCBlock* b);
bool SCBlockDominatesFunctionExit(const SCBlock* block);

// Graph edits.
SCBlock* SCBlockSplitEdge(SCBlock* from, SCBlock* to, bool placeAfterFrom);
bool SCBlockMergeWithNext(SCBlock* block);

class SCCFG {
 public:
  explicit SCCFG(Compiler* compiler);
  SCCFG(const SCCFG&) = delete;
  SCCFG& operator=(const SCCFG&) = delete;

  SCBlock* NewBlock();
  SCBlock* NewBlockAfter(SCBlock* block);
  SCBlock* GetMainEntryBlock() const;
  SCBlock* GetMainExitBlock() const;
  Arena* ShaderArena() const;
  // The arena of per-pass scratch.
  Arena* PassArena() const;

  void Pin(SCInst* inst);
  void Unpin(SCInst* inst);
  bool IsPinned(const SCInst* inst) const;

  // Per function region, last region first: a depth-first post-order of the
  // blocks reachable from its entry without passing its exit. Appends to
  // `out` (block pointers) and answers the count.
  uint32_t ComputeBlockOrder(bool useWaveEdges, ArenaVector* out);
  // frontiers[block id] = an ArenaVector* of blocks, made when first written.
  void ComputeDominanceFrontiers(bool useWaveEdges, ArenaVector* frontiers, bool includeSelf);

  // Passes over the whole program (passes/); true when they changed it.
  // Keeps only what the pinned instructions read, with copies folded into
  // their readers and phis of one value replaced by it.
  bool RemoveDeadCode();
  // Two single data-share reads or writes of one address in a block become
  // one two-address access.
  bool PairDataShareAccesses();

  Compiler* compiler;
  DList blocks;
  DList regions;
  int32_t blockCounter = 0;
  int32_t visitEpoch = 0;
  HashTable pinned{};
  int32_t lowestPinnedId = INT32_MAX;
  int32_t highestPinnedId = INT32_MIN;
  SCInst* firstSpecialInput = nullptr;
  SCInst* secondSpecialInput = nullptr;
  int32_t clientEntryCount = 0;
};

inline SCBlock* SCBlockNextInList(const SCBlock* block) {
  const SCCFG* cfg = block->cfg;
  return block->next == cfg->blocks.End() ? nullptr : static_cast<SCBlock*>(block->next);
}

}  // namespace orv::sc
