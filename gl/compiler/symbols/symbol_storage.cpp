#include "gl/compiler/symbols/symbol_storage.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORV_SYMBOLS_ONE_BY_ONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_SYMBOLS_ONE_BY_ONE 1
#endif
#endif

namespace orv::SCL {

#if defined(ORV_SYMBOLS_ONE_BY_ONE)

void* AllocateSymbolStorage(size_t size) noexcept { return ::operator new(size, std::nothrow); }
void ReleaseSymbolStorage(void* p) noexcept { ::operator delete(p); }
bool SymbolStorageChecksEachSymbol() noexcept { return true; }

#else

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kBlockBytes = 32 * 1024;
// A block counts its live symbols from a large bias while its thread still
// carves from it, so it cannot reach zero before the thread retires it.
constexpr int64_t kCarvingBias = int64_t{1} << 40;

struct alignas(kAlign) Block {
  std::atomic<int64_t> live{kCarvingBias};
};

// Each symbol is preceded by its block's address.
struct alignas(kAlign) SlotHeader {
  Block* block;
};

constexpr size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

void Drop(Block* block, int64_t count) noexcept {
  if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
    block->~Block();
    std::free(block);
  }
}

struct Carver {
  Block* block = nullptr;
  size_t used = 0;
  int64_t carved = 0;

  // The block stops taking symbols; it goes once its last one is released.
  void Retire() noexcept {
    if (block != nullptr) Drop(block, kCarvingBias - carved);
    block = nullptr;
  }
  ~Carver() { Retire(); }
};

thread_local Carver tCarver;

}  // namespace

bool SymbolStorageChecksEachSymbol() noexcept { return false; }

void* AllocateSymbolStorage(size_t size) noexcept {
  const size_t need = sizeof(SlotHeader) + RoundUp(size);
  constexpr size_t kFirst = RoundUp(sizeof(Block));
  if (need > kBlockBytes - kFirst) {
    // Never the case for the symbol classes; kept whole rather than split.
    void* raw = std::malloc(need);
    if (raw == nullptr) return nullptr;
    static_cast<SlotHeader*>(raw)->block = nullptr;
    return static_cast<char*>(raw) + sizeof(SlotHeader);
  }
  Carver& c = tCarver;
  if (c.block == nullptr || c.used + need > kBlockBytes) {
    void* raw = std::malloc(kBlockBytes);
    if (raw == nullptr) return nullptr;
    c.Retire();
    c.block = new (raw) Block;
    c.used = kFirst;
    c.carved = 0;
  }
  char* at = reinterpret_cast<char*>(c.block) + c.used;
  c.used += need;
  ++c.carved;
  reinterpret_cast<SlotHeader*>(at)->block = c.block;
  return at + sizeof(SlotHeader);
}

void ReleaseSymbolStorage(void* p) noexcept {
  if (p == nullptr) return;
  SlotHeader* header = reinterpret_cast<SlotHeader*>(static_cast<char*>(p) - sizeof(SlotHeader));
  if (header->block == nullptr) {
    std::free(header);
    return;
  }
  Drop(header->block, 1);
}

#endif

}  // namespace orv::SCL
