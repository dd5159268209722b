// The graph's memory follows units + edges: at the largest unit count the
// allocator builds a graph for, a sparse graph stays a few megabytes (a
// pair matrix would be 134 MB), and doubling the edges about doubles the
// edge memory. Heap bytes are counted by replacing the global allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sc/sv/regalloc/sc_interference_graph.h"

namespace {

std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};
constexpr std::size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

void* CountedAlloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  const int64_t live = gLiveBytes += static_cast<int64_t>(n);
  int64_t peak = gPeakBytes.load();
  while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
  }
  return p + kHeader;
}

void CountedFree(void* q) {
  if (!q) return;
  unsigned char* p = static_cast<unsigned char*>(q) - kHeader;
  gLiveBytes -= static_cast<int64_t>(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace orv::sc::testing {
namespace {

// Peak heap bytes while building (and colouring) a graph of n units with
// about `edges` pseudo-random edges.
int64_t PeakBytes(int32_t n, int64_t edges, bool colour) {
  const int64_t before = gLiveBytes.load();
  gPeakBytes = before;
  {
    SCInterferenceGraph g(n);
    uint64_t x = 88172645463325252ull;
    for (int64_t e = 0; e < edges; ++e) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const auto a = static_cast<int32_t>(x % static_cast<uint64_t>(n));
      const auto b = static_cast<int32_t>((x >> 32) % static_cast<uint64_t>(n));
      g.AddEdge(a, b);
    }
    if (colour) {
      const int32_t files[kSCGraphClassCount] = {1024, 1024};
      g.Colour(files);
    }
  }
  return gPeakBytes.load() - before;
}

TEST(SCInterferenceGraphSize, MemoryIsLinearInUnitsAndEdges) {
  constexpr int32_t kUnits = 46339;
  const int64_t sparse = PeakBytes(kUnits, 4 * kUnits, true);
  const int64_t denser = PeakBytes(kUnits, 8 * kUnits, false);
  const int64_t densest = PeakBytes(kUnits, 16 * kUnits, false);
  // Far below the 134 MB of a pair matrix, and about 100 bytes per unit and edge at most.
  EXPECT_LT(sparse, 100 * (kUnits + 4 * kUnits)) << sparse;
  // Doubling the edges about doubles what the edges add.
  EXPECT_LT(densest, 2 * denser + denser / 4) << denser << " " << densest;
}

}  // namespace
}  // namespace orv::sc::testing
