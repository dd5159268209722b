// SCUnroller: copies the blocks of a structured loop, with their instructions,
// edges, dominator links and regions, and rewires the copies so the program
// computes the same values. The induction-variable pass decides what to
// unroll and by how much; this is the replication alone.
//
// Contract:
// - Clone maps live in the blocks' and operands' phase-data slots and count
//   only for the current epoch; the unroller owns those slots while it lives
//   (its constructor clears them).
// - Unroll changes nothing and answers false when the loop lacks what the
//   replication rewires: trip information naming a compare whose source 0 is
//   defined by an increment I, I's sources defined (P, K), a footer, an exit,
//   and (for a loop without a header-to-exit edge) a predecessor of the exit;
//   and when a block inside the loop other than that exit path leaves for
//   the exit (a break), which the copies could not keep.
// - The loop shape it serves: the header's increment I = P + K and exit test
//   C(I) end the header, P is a header phi read only by I, and the step K
//   (source 1 becomes the factor) lies before the loop, where it reaches I
//   on the first trip and keeps its place; a K inside the loop moves to the
//   end of the last footer copy.
// - Copies are inserted after the loop footer; the first successor of the
//   block they follow moves behind the copies in the dominator tree only when
//   that block dominated it immediately.
#pragma once

#include <cstdint>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_operand.h"

namespace orv::sc {

class CFRegion;
class WhileLoop;

// What the induction-variable pass attaches to a loop (its pass data).
struct LoopTripInfo {
  SCInst* compare = nullptr;
  int32_t tripCount = -1;  // -1: no constant trip count
  int32_t bodySize = 0;
};

class SCUnroller {
 public:
  SCUnroller(Compiler* compiler, SCCFG* cfg);
  virtual ~SCUnroller() = default;

  // Adds `copies` copies of the body; `full` removes the loop as well.
  bool Unroll(WhileLoop* loop, int32_t copies, bool full);
  // Turns the early exit of `loop` that leaves from `branch` through the
  // path ending at `pathEnd` into a fall-through: the exit's phis move to
  // the block after the exit, the path's blocks go away; `peel` first copies
  // the loop's blocks from the header's first successor to the branch's
  // first predecessor after the exit. False, with nothing changed, when the
  // blocks it names are missing or the path does not lead back to `branch`.
  bool RemoveExitPath(WhileLoop* loop, SCBlock* branch, SCBlock* pathEnd, bool peel);
  // Copies first..last (list order) after `insertAfter`; `stop` is not wired.
  void CloneBlocks(SCBlock* insertAfter, SCBlock* first, SCBlock* last, SCBlock* stop);
  // A region of the same kind over the clones of its blocks; null for a function.
  CFRegion* CloneRegion(const CFRegion* region);
  SCBlock* GetClone(const SCBlock* block) const;
  void MapOperand(SCOperand* copied, SCOperand* clone);
  void RemapSources(SCInst* inst);
  void RetargetHeaderPhiUses(SCBlock* block);
  void FixHeaderPhis(bool mapped);

  int32_t Epoch() const { return epoch; }

 private:
  struct BlockRecord : SCBlockPhaseData {
    int32_t epoch = -1;
    SCBlock* clone = nullptr;
  };
  struct OperandRecord : SCOpndPhaseData {
    SCOperand* previous = nullptr;
    SCOperand* current = nullptr;
  };

  BlockRecord* RecordOf(SCBlock* block);
  bool ClonedNow(const SCBlock* block) const;
  // The operand's clone in the current epoch, or null.
  SCOperand* CurrentClone(const SCOperand* operand) const;
  bool DefinedInClonedBlock(const SCOperand* operand) const;

  Compiler* compiler;
  SCCFG* cfg;
  SCBlock* header = nullptr;
  int32_t epoch = 0;
};

}  // namespace orv::sc
