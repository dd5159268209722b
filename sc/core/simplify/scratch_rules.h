// Scratch-memory address rules: the address of a scratch load or store is
// moved into channel x of its defining instruction, and a constant,
// non-negative part of it becomes the access's immediate offset.
#pragma once

#include <cstdint>

#include "sc/core/ir_inst.h"

namespace orv::sc {

// Per-opcode words of memory accesses: the register kind of the immediate
// address part and the immediate offset itself (the kind/number pair that
// exports keep in the same two words).
inline constexpr uint32_t kWordAddressKind = 13;
inline constexpr uint32_t kWordMemoryOffset = 14;
// Address kind of an access whose offset word holds a folded constant.
inline constexpr uint32_t kLoadStoreOffsetKind = 110;

// The instruction the scratch access should read as its address, the
// address instruction itself when nothing could be changed. The access reads
// channel x of the address.
IRInst* ScalarizeScratchAddress(IRInst* address, IRInst* access, Compiler* compiler);
// Address = base + k with a non-negative constant k and a base proved
// non-negative: the access reads the base and carries k as its offset.
bool FoldScratchOffset(IRInst* access, Compiler* compiler);

}  // namespace orv::sc
