// Compute-shader system values: thread and group ids computed from the
// hardware's wave-aligned thread index, the dispatch grid and thread-group
// size registers, and the shared value of uninitialised temporaries.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;
class Compiler;
class ThreadOrBlockInfo;
class VRegInfo;

// Fresh temporaries holding the quotient and the remainder in x.
struct DivideResult {
  VRegInfo* quotient;
  VRegInfo* remainder;
};

// The IL translation's general unsigned divide and remainder, appended to
// `block`; the CFG carries it for divisors only known at run time.
struct DivideExpansion {
  DivideResult (*udivmod)(CFG* cfg, Block* block, VRegInfo* dividend, uint32_t dividendSwizzle, VRegInfo* divisor,
                          uint32_t divisorSwizzle);
};

// The CFG's thread-id mode, fixed on first use: 1 divides the wave-aligned
// index, 2 reads the flattened ids directly, 3 reads the ids per dimension.
int32_t ThreadIdMode(CFG* cfg);

// The physical register `index` with its entry-block load.
VRegInfo* PhysicalBaseRegister(Compiler* c, int32_t index, bool asDeclaration);

// A new temporary of kind `R`.
VRegInfo* FreshTemporary(Compiler* c);

// Adds the entry-block copy of a system index from its hardware register.
void BuildSystemIndex(VRegInfo* reg, Compiler* c);

// Adds the IR that computes a thread or group id register.
void BuildThreadOrBlockInfo(ThreadOrBlockInfo* reg, Compiler* c);

}  // namespace orv::sc
