// Passes over the finished IR of the compile loop: the allocation
// instructions of the exports, the synchronisation barrier, and block depths
// with the order of blocks by depth.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;

// Colour/interpolator and position allocation instructions in the exit
// block; every export reads the one of its group.
void CreateAllocationInstructions(CFG* cfg);
// Records with the chip model every texture opcode whose result reaches the
// alpha channel of a colour export.
void TraceAlphaSources(CFG* cfg);
// A barrier block after the last block that needs the recorded barrier.
void PlaceSyncBarrier(CFG* cfg);
// Depths from 4 at the entry, at most 24; linear in the edges.
void ComputeBlockDepths(CFG* cfg);
// Blocks by depth, deepest first, each depth from its last block to its
// first; 1-based, cached as the CFG's depth order. Answers the count.
int32_t DepthOrder(CFG* cfg);

inline constexpr int32_t kMaxBlockDepth = 24;
inline constexpr int32_t kEntryBlockDepth = 4;

}  // namespace orv::sc
