/*
 * Exercises the arena, which hands out memory by moving nextFree through a block towards blockEnd
 * and asks its client for another block when the rest is too small. The tests read the arena's own
 * fields next to the client's record of live blocks, calls and releases, so they see both what a
 * caller gets and what the owner is charged. Each test builds its own TestArena, so those counts
 * start afresh. Failures arrive as a thrown CompileFailure, and the last test makes each client
 * call of a mixed workload fail in turn to show that no block is lost.
 */
#include "sc/core/arena.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/core/dlist.h"
#include "sc/core/failure.h"
#include "sc/core/tests/test_client.h"

namespace orv::sc {
namespace {

using testing::TestArena;

bool AllZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

TEST(Arena, SmallAllocationsAreOneGrainApartAndZeroed) {
  TestArena t;
  char* a = static_cast<char*>(ArenaAlloc(t.get(), 1));
  char* b = static_cast<char*>(ArenaAlloc(t.get(), 1));
  EXPECT_EQ(b - a, static_cast<std::ptrdiff_t>(kArenaGrain));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kArenaGrain, 0u);
  // One byte over a grain takes two grains, so d lies 2 * kArenaGrain past c. With a and b at one
  // grain each, the four grains checked for zero below are exactly a, b and c, rounding bytes
  // included.
  char* c = static_cast<char*>(ArenaAlloc(t.get(), kArenaGrain + 1));
  char* d = static_cast<char*>(ArenaAlloc(t.get(), 3));
  EXPECT_EQ(d - c, static_cast<std::ptrdiff_t>(2 * kArenaGrain));
  EXPECT_TRUE(AllZero(a, 4 * kArenaGrain));
}

// The client is asked for the request rounded up to the grain, or for kArenaMinBlockBytes if that
// is larger, plus the header. So 100 bytes still cost a minimum block, while one byte over the
// minimum adds a whole grain. A fresh arena per case makes the request open a first block, hence
// the null previous.
TEST(Arena, BlockSizes) {
  struct Case {
    std::size_t request;
    std::size_t block;
  };
  const Case cases[] = {
      {20000, 20000 + kArenaBlockHeader},
      {100, kArenaMinBlockBytes + kArenaBlockHeader},
      {kArenaMinBlockBytes, kArenaMinBlockBytes + kArenaBlockHeader},
      {kArenaMinBlockBytes + 1, kArenaMinBlockBytes + kArenaGrain + kArenaBlockHeader},
  };
  for (const Case& c : cases) {
    TestArena t;
    ArenaAlloc(t.get(), c.request);
    EXPECT_EQ(t.client.lastRequest, c.block) << c.request;
    ASSERT_NE(t.arena.currentBlock, nullptr);
    EXPECT_EQ(t.arena.currentBlock->totalSize, c.block);
    EXPECT_EQ(t.arena.currentBlock->previous, nullptr);
    EXPECT_EQ(t.arena.blockEnd, reinterpret_cast<char*>(t.arena.currentBlock) + c.block);
  }
}

TEST(Arena, RequestThatDoesNotFitStartsANewBlockAndChainsIt) {
  TestArena t;
  ArenaAlloc(t.get(), 12000);
  ArenaBlockHeader* first = t.arena.currentBlock;
  char* p = static_cast<char*>(ArenaAlloc(t.get(), 1000));
  EXPECT_NE(t.arena.currentBlock, first);
  EXPECT_EQ(t.arena.currentBlock->previous, first);
  EXPECT_EQ(p, reinterpret_cast<char*>(t.arena.currentBlock) + kArenaBlockHeader);
  // The first block stays live although its unused tail is abandoned: it still holds the earlier
  // allocation, and the previous link is how it is found again.
  EXPECT_EQ(t.client.live.size(), 2u);
  // An exact fit of the rest stays in the block.
  const std::size_t rest = static_cast<std::size_t>(t.arena.blockEnd - t.arena.nextFree);
  ArenaAlloc(t.get(), rest);
  EXPECT_EQ(t.client.live.size(), 2u);
  EXPECT_EQ(t.arena.nextFree, t.arena.blockEnd);
}

// A zero-byte request still has to fetch a block so that it can return a real address, but it does
// not advance nextFree. The second call therefore returns the same pointer: zero-size results are
// not distinct from one another.
TEST(Arena, ZeroByteRequestOnAnEmptyArenaGivesMemory) {
  TestArena t;
  void* p = ArenaAlloc(t.get(), 0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(t.client.live.size(), 1u);
  void* q = ArenaAlloc(t.get(), 0);
  EXPECT_EQ(p, q);
}

TEST(Arena, FreeLastGivesBackOnlyTheMostRecentAllocation) {
  TestArena t;
  char* a = static_cast<char*>(ArenaAlloc(t.get(), 40));
  char* b = static_cast<char*>(ArenaAlloc(t.get(), 40));
  std::memset(a, 1, 40);
  std::memset(b, 2, 40);
  ArenaFreeLast(t.get(), a);  // not the last: ignored
  EXPECT_EQ(t.arena.nextFree, b + 40);
  ArenaFreeLast(t.get(), b);
  EXPECT_EQ(t.arena.nextFree, b);
  // The bytes are cleared when they are given back, before anyone asks for them again. That lets
  // the next allocation at this address be zero although b was filled with 2.
  EXPECT_TRUE(AllZero(b, 40));
  ArenaFreeLast(t.get(), b);  // again: nothing changes
  EXPECT_EQ(t.arena.nextFree, b);
  char* c = static_cast<char*>(ArenaAlloc(t.get(), 40));
  EXPECT_EQ(c, b);
  EXPECT_TRUE(AllZero(c, 40));
  EXPECT_EQ(a[0], 1);
}

// An owner whose blocks arrive zero-filled is taken at its word: the arena
// writes nothing over them (the test client's blocks are deliberately dirty,
// so the bytes show who cleared what). Given-back memory is still cleared.
TEST(Arena, BlocksTheOwnerClearsAreNotClearedAgainButFreedMemoryIs) {
  TestArena t;
  // Set before the first allocation, because that is when the arena fetches its first block; a new
  // arena holds none.
  t.client.memory.blocksArriveZeroed = true;
  auto* a = static_cast<unsigned char*>(ArenaAlloc(t.get(), 40));
  EXPECT_EQ(a[0], 0xa5);
  EXPECT_EQ(a[39], 0xa5);
  ArenaFreeLast(t.get(), a);
  EXPECT_TRUE(AllZero(ArenaAlloc(t.get(), 40), 40));
}

// With releases disallowed, giving back even the latest allocation does nothing: nextFree stays at
// a + 16 and the stored 7 is not wiped.
TEST(Arena, FreeLastIsIgnoredWhileReleaseIsNotAllowed) {
  TestArena t(false);
  char* a = static_cast<char*>(ArenaAlloc(t.get(), 16));
  a[0] = 7;
  ArenaFreeLast(t.get(), a);
  EXPECT_EQ(t.arena.nextFree, a + 16);
  EXPECT_EQ(a[0], 7);
}

TEST(Arena, CallocZeroFillsAndChecksOverflow) {
  TestArena t;
  auto* p = static_cast<uint32_t*>(ArenaCalloc(t.get(), 5, 4));
  EXPECT_TRUE(AllZero(p, 20));
  try {
    // The true product is close to twice SIZE_MAX, so it has no size_t value. The caller sees this
    // as status 2, the same as when the client runs out of memory.
    ArenaCalloc(t.get(), SIZE_MAX / 4, 8);
    FAIL() << "overflowing count x size must fail";
  } catch (const CompileFailure& f) {
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.value, 0xffffffffu);
  }
}

TEST(Arena, ReleaseAllReturnsEveryBlockAndClearsTheArena) {
  TestArena t;
  ArenaReleaseAll(t.get());  // no blocks: only clears
  EXPECT_EQ(t.client.releases, 0);
  // Two requests of 10000 bytes do not share a block, so five of them give five live blocks and
  // the release has a real chain to walk.
  for (int i = 0; i < 5; ++i) ArenaAlloc(t.get(), 10000);
  EXPECT_EQ(t.client.live.size(), 5u);
  // A nonzero value is planted so that the check for 0 after the release proves the field was
  // reset, not just never touched.
  t.arena.word = 99;
  ArenaReleaseAll(t.get());
  EXPECT_TRUE(t.client.live.empty());
  EXPECT_EQ(t.arena.currentBlock, nullptr);
  EXPECT_EQ(t.arena.nextFree, nullptr);
  EXPECT_EQ(t.arena.blockEnd, nullptr);
  EXPECT_EQ(t.arena.lastAllocation, nullptr);
  EXPECT_EQ(t.arena.word, 0u);
  EXPECT_EQ(t.arena.releaseAllowed, 1);
  EXPECT_NE(ArenaAlloc(t.get(), 8), nullptr);  // still usable
  EXPECT_EQ(t.client.live.size(), 1u);
}

TEST(Arena, ClientFailureAndHugeRequestsAreOutOfMemory) {
  // The 16-byte request fails only because the client is told to refuse its first call. SIZE_MAX
  // and SIZE_MAX - kArenaBlockHeader leave no room for header and rounding, whereas SIZE_MAX / 2 +
  // 1 can take the header without wrapping and must fail all the same. In each case currentBlock
  // stays null, so a failed request leaves no half-linked block behind.
  const std::size_t sizes[] = {16, SIZE_MAX, SIZE_MAX - kArenaBlockHeader, SIZE_MAX / 2 + 1};
  for (std::size_t size : sizes) {
    TestArena t;
    if (size == 16) t.client.failAt = 1;
    try {
      ArenaAlloc(t.get(), size);
      FAIL() << size;
    } catch (const CompileFailure& f) {
      EXPECT_EQ(f.status, kStatusOutOfMemory);
      EXPECT_EQ(f.value, 0xffffffffu);
    }
    EXPECT_EQ(t.arena.currentBlock, nullptr);
  }
}

TEST(Arena, ArenaObjectsCarryTheirArena) {
  TestArena t;
  void* a = ArenaNew(t.get(), 24);
  EXPECT_EQ(ArenaOf(a), t.get());
  EXPECT_TRUE(AllZero(a, 24));
  char* before = t.arena.nextFree;
  ArenaDelete(a);
  // The arena pointer sits directly in front of the object, which is how ArenaOf finds it.
  // Deleting the latest object gives back that prefix too, so nextFree ends sizeof(Arena*) below
  // a.
  EXPECT_EQ(t.arena.nextFree, static_cast<char*>(a) - sizeof(Arena*));
  EXPECT_NE(before, t.arena.nextFree);
}

// Builds a bit of everything; any allocation may fail.
void Workload(Arena* arena) {
  // The containers start small and are filled far past that, so growth asks for memory in the
  // middle of an operation as well as at set-up. Nothing is cleaned up by hand: whatever was built
  // when a failure strikes is left to the arena.
  ArenaVector* v = ArenaVectorNew(arena);
  for (Slot i = 0; i < 300; ++i) ArenaVectorPush(v, i);
  HashTable set;
  set.Init(arena, ComparePointers, WangHashPointer, 2);
  for (Slot i = 0; i < 200; ++i) set.Insert(i * 8);
  HashMap map;
  map.Init(arena, ComparePointers, WangHashPointer, 4);
  for (Slot i = 0; i < 200; ++i) map.Assign(i, i + 1);
  BitVector::Create(100000, arena);
  SparseSet sparse(1000, arena);
  sparse.Add(3);
  ArenaAlloc(arena, 50000);
}

TEST(Arena, FailingTheKthClientAllocationReturnsEveryBlock) {
  // A run without failures counts the client calls, and that count bounds the loop below. This
  // relies on the workload making the same calls on every run.
  long total = 0;
  {
    TestArena t;
    Workload(t.get());
    total = t.client.calls;
  }
  ASSERT_GT(total, 3);
  for (long k = 1; k <= total; ++k) {
    TestArena t;
    t.client.failAt = k;
    bool failed = false;
    try {
      Workload(t.get());
    } catch (const CompileFailure& f) {
      failed = true;
      EXPECT_EQ(f.status, 2);
    }
    EXPECT_TRUE(failed) << k;
    EXPECT_EQ(t.client.calls, k);
    ArenaReleaseAll(t.get());
    EXPECT_TRUE(t.client.live.empty()) << k;
    // Call k delivered no block, so k - 1 blocks exist and each must be released once. For k = 1
    // that means no release at all.
    EXPECT_EQ(t.client.releases, k - 1) << k;
  }
}

}  // namespace
}  // namespace orv::sc
