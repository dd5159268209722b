#include "sc/core/arena.h"

#include <cstring>

#include "sc/core/failure.h"

namespace orv::sc {

namespace {

// Largest request that still rounds and gets a header without wrapping.
constexpr std::size_t kMaxRequest = SIZE_MAX / 2;

std::size_t RoundToGrain(std::size_t size) {
  if (size > kMaxRequest) RaiseOutOfMemory();
  return (size + kArenaGrain - 1) & ~(kArenaGrain - 1);
}

}  // namespace

void ArenaInit(Arena* arena, ClientMemory* owner) {
  *arena = Arena{};
  arena->owner = owner;
}

void ArenaNewBlock(Arena* arena, std::size_t size) {
  size = RoundToGrain(size);
  if (size < kArenaMinBlockBytes) size = kArenaMinBlockBytes;
  const std::size_t total = size + kArenaBlockHeader;
  ClientMemory* owner = arena->owner;
  void* raw = (owner && owner->alloc) ? owner->alloc(owner->userData, total) : nullptr;
  if (!raw) RaiseOutOfMemory();
  if (!owner->blocksArriveZeroed) std::memset(raw, 0, total);
  auto* header = static_cast<ArenaBlockHeader*>(raw);
  header->previous = arena->currentBlock;
  header->totalSize = total;
  arena->currentBlock = header;
  char* first = static_cast<char*>(raw) + kArenaBlockHeader;
  arena->nextFree = first;
  arena->lastAllocation = first;
  arena->blockEnd = static_cast<char*>(raw) + total;
}

void* ArenaAlloc(Arena* arena, std::size_t size) {
  size = RoundToGrain(size);
  // An arena without a block needs one even for an empty request: otherwise
  // a zero-byte allocation would hand out a null pointer.
  if (!arena->currentBlock ||
      size > static_cast<std::size_t>(arena->blockEnd - arena->nextFree)) {
    ArenaNewBlock(arena, size);
  }
  arena->lastAllocation = arena->nextFree;
  arena->nextFree += size;
  return arena->lastAllocation;
}

void* ArenaCalloc(Arena* arena, std::size_t count, std::size_t size) {
  if (size != 0 && count > kMaxRequest / size) RaiseOutOfMemory();
  // Free arena memory is always zero: blocks are cleared when they arrive
  // and ArenaFreeLast clears what it takes back.
  return ArenaAlloc(arena, count * size);
}

void ArenaFreeLast(Arena* arena, void* pointer) {
  if (!arena->releaseAllowed || pointer == nullptr || pointer != arena->lastAllocation) return;
  char* p = static_cast<char*>(pointer);
  std::memset(p, 0, static_cast<std::size_t>(arena->nextFree - p));
  arena->nextFree = p;
}

void ArenaReleaseAll(Arena* arena) {
  ArenaBlockHeader* block = arena->currentBlock;
  while (block) {
    ArenaBlockHeader* previous = block->previous;
    arena->owner->release(arena->owner->userData, block);
    block = previous;
  }
  arena->currentBlock = nullptr;
  arena->lastAllocation = nullptr;
  arena->blockEnd = nullptr;
  arena->nextFree = nullptr;
  arena->word = 0;
}

void* ArenaNew(Arena* arena, std::size_t size) {
  if (size > kMaxRequest) RaiseOutOfMemory();
  auto** slot = static_cast<Arena**>(ArenaAlloc(arena, size + sizeof(Arena*)));
  *slot = arena;
  return slot + 1;
}

void ArenaDelete(void* object) {
  if (!object) return;
  ArenaFreeLast(ArenaOf(object), static_cast<Arena**>(object) - 1);
}

}  // namespace orv::sc
