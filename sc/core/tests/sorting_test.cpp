#include "sc/core/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace orv::sc {
namespace {

// Elements are key << 8 | tag; only keys are compared.
int CompareSlotKeys(Slot a, Slot b) { return (a >> 8) < (b >> 8) ? -1 : ((a >> 8) == (b >> 8) ? 0 : 1); }
int AlwaysGreater(Slot, Slot) { return 1; }

std::vector<Slot> RandomArray(std::mt19937& rng, uint32_t n, uint32_t keys) {
  std::vector<Slot> a(n);
  for (uint32_t i = 0; i < n; ++i) a[i] = (Slot{rng() % keys} << 8) | i;
  return a;
}

TEST(Sorting, ShellSortOrdersByKey) {
  std::mt19937 rng(8);
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 13u, 14u, 40u, 41u, 500u}) {
    std::vector<Slot> a = RandomArray(rng, n, 1 + n / 3);
    std::vector<Slot> want = a;
    std::sort(want.begin(), want.end());
    ShellSortWithCallback(a.data(), n, CompareSlotKeys);
    ASSERT_TRUE(std::is_sorted(a.begin(), a.end(), [](Slot x, Slot y) { return CompareSlotKeys(x, y) < 0; }));
    std::sort(a.begin(), a.end());
    ASSERT_EQ(a, want) << n;  // a permutation of the input
  }
}

TEST(Sorting, ShellSortGapSequence) {
  // With gap 4 first, (4,3,2,1,0) -> gap-4 pass swaps ends, then insertion.
  std::vector<Slot> a = {4 << 8, 3 << 8, 2 << 8, 1 << 8, 0};
  ShellSortWithCallback(a.data(), 5, CompareSlotKeys);
  EXPECT_EQ(a, (std::vector<Slot>{0, 1 << 8, 2 << 8, 3 << 8, 4 << 8}));
  // Equal keys are not kept in order once a gap above 1 moves them.
  std::vector<Slot> b = {(1 << 8) | 0, (1 << 8) | 1, (1 << 8) | 2, (1 << 8) | 3, (0 << 8) | 4};
  ShellSortWithCallback(b.data(), 5, CompareSlotKeys);
  EXPECT_EQ(b, (std::vector<Slot>{4, (1 << 8) | 1, (1 << 8) | 2, (1 << 8) | 3, (1 << 8) | 0}));
}

TEST(Sorting, BubbleSortLeavesEqualElementsReversed) {
  std::mt19937 rng(9);
  for (uint32_t n : {0u, 1u, 2u, 7u, 64u, 200u}) {
    std::vector<Slot> a = RandomArray(rng, n, 1 + n / 4);
    // Model: stable order by key, then each group of equal keys reversed.
    std::vector<Slot> want = a;
    std::stable_sort(want.begin(), want.end(), [](Slot x, Slot y) { return CompareSlotKeys(x, y) < 0; });
    for (auto it = want.begin(); it != want.end();) {
      auto end = std::find_if(it, want.end(), [&](Slot s) { return CompareSlotKeys(s, *it) != 0; });
      std::reverse(it, end);
      it = end;
    }
    BubbleSortWithCallback(a.data(), n, CompareSlotKeys);
    ASSERT_EQ(a, want) << n;
  }
}

TEST(Sorting, InconsistentCallbackStillEnds) {
  std::vector<Slot> a = {1, 2, 3, 4, 5, 6};
  BubbleSortWithCallback(a.data(), static_cast<uint32_t>(a.size()), AlwaysGreater);
  ShellSortWithCallback(a.data(), static_cast<uint32_t>(a.size()), AlwaysGreater);
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, (std::vector<Slot>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace orv::sc
