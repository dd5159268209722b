// Channel-level passes of the optimiser: per-channel splitting of writes,
// narrowing to the channels the roots need, marking what the outputs of
// vertex-type shaders depend on, and marking ordered split-write pairs
// after allocation.
//
// Contract:
// - Every pass takes the CFG only (the split flags for ScalarizeChannels)
//   and matches the compile driver's slots: bind `ScalarizeChannels` to
//   `scalarizeChannels`, `RemoveUnusedChannels` to `removeUnusedChannels`,
//   `MarkRequiredInstructions` to `markRequiredInstructions`.
// - Only IR reaches these passes; every walk is bounded by the instructions
//   and blocks it stamps, and nothing here fails the compile.
// - Chip questions go through the chip model (`HwLimits`).
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

// The per-channel phis made from one phi are chained through payload word 0
// (opcode word 9): it holds the next phi's instruction id plus one, 0 at the
// end of the chain (ids start at 0, and the word is 32 bits on every host).
inline constexpr uint32_t kWordPhiSplitNext = 9;
IRInst* NextSplitPhi(const IRInst* phi, const std::vector<IRInst*>& byId);

// Splits phis always, and ALU writes per channel (`splitAll`) or w apart
// from x, y, z (`splitW`).
void ScalarizeChannels(CFG* cfg, bool splitAll, bool splitW);

// Narrows every instruction to the channels some root needs; leaves use
// lists kept (CFG flag bits 6 and 15).
void RemoveUnusedChannels(CFG* cfg);

// Instruction flag bit 13 on everything the next stage's inputs depend on,
// through data and control; block flag 0x10000 on the control path.
void MarkRequiredInstructions(CFG* cfg);

// Moves every movable single-channel value, with the instructions that
// build or copy it, to the channel least used at that point of its block,
// and its readers with it (the driver's `packChannels` slot, option 87).
// Fetches, and values read by memory, ring and export instructions, keep
// their channels.
void BalanceScalarChannels(CFG* cfg);

// Work lists of PropagateMark; both are empty when it returns.
struct MarkStacks {
  std::vector<IRInst*> insts;
  std::vector<Block*> blocks;
};
// Marks, from the pushed instructions and blocks, every definition they read
// (instruction flag bit `bit`) and every block deciding whether they run
// (block flag `blockFlag`), with the conditions of those blocks.
void PropagateMark(CFG* cfg, MarkStacks* stacks, uint32_t bit, uint32_t blockFlag);

// -1 when every channel a writes lies below every channel b writes, 1 for
// the reverse, else 0; a mask writing nothing counts as channel 0.
int32_t WriteMaskOrder(uint32_t a, uint32_t b);

// After allocation: on chips with flag-word bit 29, a split write followed
// by one of higher channels gets instruction flag 0x04; then the chip's
// ShrinkSingleBlockLoops.
void OrderPartialWrites(CFG* cfg);

// Root of k in a union-find forest, halving the path on the way.
inline int32_t FindRoot(std::vector<int32_t>& parent, int32_t k) {
  while (parent[static_cast<size_t>(k)] != k) {
    parent[static_cast<size_t>(k)] = parent[static_cast<size_t>(parent[static_cast<size_t>(k)])];
    k = parent[static_cast<size_t>(k)];
  }
  return k;
}

}  // namespace orv::sc
