// Per-block reordering by register need (option 98), run before the list
// scheduler builds any graph: among the instructions feeding one consumer,
// the one needing more registers is computed first. A value read by k
// instructions of its block costs 1/k register per use.
//
// Contract:
// - only live instructions between a block's markers move; markers, phis
//   and instructions whose in-block readers are not all placed keep their
//   place above the placed ones;
// - every instruction stays below the in-block definitions it reads;
// - each live instruction's scheduling-index word is left at its position
//   among the block's live instructions before the move (the scheduler
//   overwrites it).
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

// One live instruction's figures: in-block readers (distinct instructions),
// the registers its expression needs, and what holding its result costs per
// use (1/uses for a plain register result, else 0).
struct NeedLabel {
  IRInst* inst = nullptr;
  int32_t uses = 0;
  float need = 0.0f;
  float weight = 0.0f;
  float Key() const { return need - weight; }
};

// The labels of the block's live instructions in block order; numbers them
// in their scheduling-index words.
std::vector<NeedLabel> LabelRegisterNeeds(Block* block);

void ReorderBlockInstructions(CFG* cfg);
void ReorderBlock(CFG* cfg, Block* block);

}  // namespace orv::sc
