// Heap wrappers for the analysis layer. A request of 0 bytes answers a fixed
// marker pointer instead of a real block, and release ignores both null and
// that marker, so callers never need to special-case empty buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::os {

// The pointer value that MemAlloc hands out for 0-byte requests.
inline void* ZeroSizeMarker() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(1)); }

// The tag is accepted for call-site compatibility and ignored.
void* MemAlloc(int tag, std::size_t size);
void MemFree(int tag, void* pointer);

void* MemAllocUntagged(std::size_t size);
void MemFreeUntagged(void* pointer);

}  // namespace orv::os
