// Storage of GL symbols. A compile makes one symbol per temporary and literal
// (tens of thousands for an unrolled loop) and drops them together when the
// compiler is released, usually on another thread than the one that made
// them. Each thread carves symbols out of blocks of its own; a block goes
// back to the heap once every symbol carved from it is gone and its thread
// has moved on to another block (or ended). A symbol's slot is not reused
// before its whole block is released.
//
// Under the address sanitizer every symbol is a heap allocation of its own,
// so that use after release is still caught.
#pragma once

#include <cstddef>

namespace orv::SCL {

// Room for `size` bytes aligned for any symbol class; null when memory runs
// out.
void* AllocateSymbolStorage(size_t size) noexcept;
// Gives back storage AllocateSymbolStorage handed out; null is ignored.
void ReleaseSymbolStorage(void* p) noexcept;
// True when every symbol is a heap allocation of its own (the address
// sanitizer): records given back are then released, never reused, so a
// stale pointer to one is caught.
bool SymbolStorageChecksEachSymbol() noexcept;

}  // namespace orv::SCL
