// Speed of the compiler core's arena and arena containers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/arena_bits.h"
#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"

namespace orv::sc {
namespace {

// Released blocks are kept for reuse, so the figures are the arena's own
// and not the page faults of a heap that trims itself.
struct BlockPool {
  // Each entry pairs the size asked for with the pointer handed out, which lies 16 bytes past the
  // start of its heap block.
  std::vector<std::pair<std::size_t, void*>> free;
  ~BlockPool() {
    for (auto& [size, p] : free) std::free(static_cast<char*>(p) - 16);
  }
};
BlockPool& Pool() {
  static BlockPool pool;
  return pool;
}

// Only an exact size match is reused. The last entry fills the gap, so removal moves one element
// and the list keeps no order. Clearing a reused block makes it read as zero, as a fresh one from
// calloc does.
void* HeapAlloc(void*, std::size_t size) {
  auto& free = Pool().free;
  for (std::size_t i = 0; i < free.size(); ++i) {
    if (free[i].first == size) {
      void* p = free[i].second;
      free[i] = free.back();
      free.pop_back();
      std::memset(p, 0, size);
      return p;
    }
  }
  // The size travels in front of the block so release can file it.
  auto* p = static_cast<std::size_t*>(std::calloc(1, size + 16));
  *p = size;
  // An offset of 16, not 8, keeps the alignment calloc gives: a request for 24 bytes takes 40 and
  // returns the address 16 in.
  return reinterpret_cast<char*>(p) + 16;
}
// Nothing goes back to the heap here; the pool's destructor frees the blocks at program exit.
int HeapRelease(void*, void* block) {
  const std::size_t size = *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - 16);
  Pool().free.emplace_back(size, block);
  return 0;
}

struct BenchArena {
  BenchArena() {
    memory.alloc = HeapAlloc;
    memory.release = HeapRelease;
    ArenaInit(&arena, &memory);
    arena.releaseAllowed = 1;
  }
  // Runs before the members are destroyed, so the callbacks in memory still exist during the
  // release.
  ~BenchArena() { ArenaReleaseAll(&arena); }
  ClientMemory memory;
  Arena arena;
};

void BM_ArenaAllocSmall(benchmark::State& state) {
  for (auto _ : state) {
    // A new arena per pass puts its setup and release inside the timing.
    BenchArena a;
    for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(ArenaAlloc(&a.arena, 24));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ArenaAllocSmall);

void BM_VectorPush(benchmark::State& state) {
  for (auto _ : state) {
    BenchArena a;
    ArenaVector v;
    ArenaVectorInit(&v, &a.arena);
    // No size is reserved, so the cost of growing is included.
    for (Slot i = 0; i < static_cast<Slot>(state.range(0)); ++i) ArenaVectorPush(&v, i);
    benchmark::DoNotOptimize(v.data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorPush)->Arg(1000)->Arg(100000);

void BM_HashTableInsertLookup(benchmark::State& state) {
  for (auto _ : state) {
    BenchArena a;
    HashTable t;
    t.Init(&a.arena, ComparePointers, WangHashPointer, 16);
    const Slot n = static_cast<Slot>(state.range(0));
    // Keys 16, 32, 48 and so on are spaced like aligned pointers and skip 0, which the count below
    // takes as a miss.
    for (Slot i = 1; i <= n; ++i) t.Insert(i * 16);
    Slot found = 0;
    for (Slot i = 1; i <= n; ++i) found += t.Lookup(i * 16) != 0;
    benchmark::DoNotOptimize(found);
  }
  // One item is an insert plus its lookup.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashTableInsertLookup)->Arg(1000)->Arg(100000);

void BM_BitVectorIterate(benchmark::State& state) {
  BenchArena a;
  BitVector* bv = BitVector::Create(1 << 16, &a.arena);
  for (uint32_t n = 0; n < (1u << 16); n += 7) BitVectorSet(bv, n);
  for (auto _ : state) {
    BitVectorIterator it(bv);
    int64_t sum = 0;
    // Bit 0 is set, so only a negative result may end the walk.
    for (int32_t b = it.Next(); b >= 0; b = it.Next()) sum += b;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BitVectorIterate);

}  // namespace
}  // namespace orv::sc
