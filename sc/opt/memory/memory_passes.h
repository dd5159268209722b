// The IR optimiser's memory passes: neighbouring single-channel UAV loads
// become one load of up to four channels, chains of UAV stores at regularly
// spaced addresses become fewer stores, scratch and LDS loads skip writes
// that cannot supply them while overwritten writes go, and definitions that
// only feed UAV accesses are narrowed to the channels those read.
//
// Contract:
// - Every pass works inside one block at a time and leaves valid linked IR:
//   use counts (and use lists while the CFG keeps them) stay exact, also
//   with use lists off.
// - UAV element addresses are worked out in 64 bits; a store whose element
//   stride in bytes is not a multiple of 4 is left as it is (two of its
//   elements would share an address).
// - An access whose address the address analysis cannot split is left as it is.
// - `RemoveOverwrittenStores` walks each chain at most `kChainWalkBudget`
//   steps; past that the access is left.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

inline constexpr int32_t kChainWalkBudget = 256;

// Runs while the current attempt's load-merging switch is on.
void MergeUavLoads(CFG* cfg);
// Runs while the current attempt's store-merging switch is on.
void MergeUavStores(CFG* cfg);
void RemoveOverwrittenStores(CFG* cfg);
void NarrowSourceDefinitions(CFG* cfg);

}  // namespace orv::sc
