/*
 * Forwards to malloc and free, except that zero-byte requests get a marker pointer which release
 * skips; a failed malloc comes back as null.
 */
#include "analysis/os/memory.h"

#include <cstdlib>

namespace orv::os {

void* MemAllocUntagged(std::size_t size) {
  if (size == 0) return ZeroSizeMarker();
  return std::malloc(size);
}

void MemFreeUntagged(void* pointer) {
  if (pointer == nullptr || pointer == ZeroSizeMarker()) return;
  std::free(pointer);
}

void* MemAlloc(int /*tag*/, std::size_t size) { return MemAllocUntagged(size); }

void MemFree(int /*tag*/, void* pointer) { MemFreeUntagged(pointer); }

}  // namespace orv::os
