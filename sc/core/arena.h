// Bump allocator every hardware-compiler object lives in: large zero-filled
// blocks from the client's allocation callback, handed back all at once.
// Only the most recent allocation of an arena can be given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace orv::sc {

// The client's block callbacks, filled from the compiler's client record.
struct ClientMemory {
  void* userData = nullptr;
  // A zero-filled block of `size` bytes, or null.
  void* (*alloc)(void* userData, std::size_t size) = nullptr;
  int (*release)(void* userData, void* block) = nullptr;
  // Set when alloc's blocks are known to arrive zero-filled: the arena then
  // does not clear them a second time.
  bool blocksArriveZeroed = false;
};

// Allocation grain and the block header {previous block, total size}.
inline constexpr std::size_t kArenaGrain = sizeof(void*);
inline constexpr std::size_t kArenaBlockHeader = 2 * sizeof(void*);
inline constexpr std::size_t kArenaMinBlockBytes = 12248;

struct ArenaBlockHeader {
  ArenaBlockHeader* previous;
  std::size_t totalSize;  // including this header
};

struct Arena {
  ClientMemory* owner = nullptr;
  ArenaBlockHeader* currentBlock = nullptr;
  char* nextFree = nullptr;
  uintptr_t word = 0;  // cleared with the blocks
  char* blockEnd = nullptr;
  char* lastAllocation = nullptr;
  uintptr_t unused[4] = {};
  uint8_t releaseAllowed = 0;
};

void ArenaInit(Arena* arena, ClientMemory* owner);

// Rounded up to the grain; zero-filled; never null (out of memory fails the compile).
void* ArenaAlloc(Arena* arena, std::size_t size);
void* ArenaCalloc(Arena* arena, std::size_t count, std::size_t size);
void ArenaNewBlock(Arena* arena, std::size_t size);
void ArenaFreeLast(Arena* arena, void* pointer);
void ArenaReleaseAll(Arena* arena);

// Objects that must know their arena carry it in the word before them.
void* ArenaNew(Arena* arena, std::size_t size);
inline Arena* ArenaOf(const void* object) {
  return static_cast<Arena* const*>(object)[-1];
}
// Gives an arena object back (effective only when it was the last allocation).
void ArenaDelete(void* object);

// Placement-constructs T in arena memory with the arena pointer in front.
template <class T, class... Args>
T* ArenaMake(Arena* arena, Args&&... args) {
  return new (ArenaNew(arena, sizeof(T))) T(std::forward<Args>(args)...);
}

}  // namespace orv::sc
