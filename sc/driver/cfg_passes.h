// Passes over the finished IR of the compile loop: the allocation
// instructions of the exports, the synchronisation barrier, and block depths
// with the order of blocks by depth.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

// The chip model's input passes of the stage: vertex inputs placed (loads,
// then the stage pass), pixel inputs given their registers, domain inputs.
void RunStageInputPasses(CFG* cfg);
// The stage input passes, then colour/interpolator and position allocation
// instructions in the exit block; every export reads the one of its group.
void CreateAllocationInstructions(CFG* cfg);
// Records with the chip model every texture opcode whose result reaches the
// alpha channel of a colour export.
void TraceAlphaSources(CFG* cfg);
// Pixel shaders: users of a multiply of an interpolant by a constant load,
// or of a move with side links from an interpolant, read the interpolant.
void ForwardInterpolants(CFG* cfg);
// A barrier block after the last block that needs the recorded barrier.
void PlaceSyncBarrier(CFG* cfg);
// Depths from 4 at the entry, at most 24; linear in the edges.
void ComputeBlockDepths(CFG* cfg);
// Blocks by depth, deepest first, each depth from its last block to its
// first; 1-based, cached as the CFG's depth order. Answers the count.
int32_t DepthOrder(CFG* cfg);

// Per block: reads of the same special input (BARY_HOS, PRIM, QUAD or kind
// 34) and swizzle share one fetch, the first, whose result a projection
// hands on; the others follow the projection and read the shared register.
void GroupSpecialInputReads(CFG* cfg);

// Value numbering's answer for SimplifyMemoryAddresses: a simpler
// instruction defining source i's address for the channels of `channels`
// (bit c), or null.
using SimplerAddressQuery = IRInst* (*)(CFG* cfg, IRInst* inst, uint32_t i, uint32_t channels, bool uav);
// UAV loads and stores (source 2) and single LDS reads (source 1) read the
// simpler address definitions the query names.
void SimplifyMemoryAddresses(CFG* cfg, SimplerAddressQuery query);

// An input instruction's channel values, in channel order.
struct InputChannelSet {
  explicit InputChannelSet(IRInst* inst);
  // Appends values[i] for each channel i the instruction writes.
  void Collect(const uint32_t values[4]);
  IRInst* inst;
  int32_t count = 0;
  uint32_t values[4] = {};
  int32_t cls = 0;  // 3 INFOG, 1 INTEX, 2 INC0, else 0
  uint32_t words[4] = {};
};

inline constexpr int32_t kMaxBlockDepth = 24;
inline constexpr int32_t kEntryBlockDepth = 4;

}  // namespace orv::sc
