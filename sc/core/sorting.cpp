/*
 * Sorts slot arrays in place with a caller's comparison function, by gap insertion or by neighbour
 * swaps. The bubble sort first keeps equal slots in order, then flips each run of them.
 */
#include "sc/core/sorting.h"

#include <algorithm>
#include <utility>

namespace orv::sc {

void ShellSortWithCallback(Slot* array, uint32_t count, SortCompareFn compare) {
  if (count < 2) return;
  uint64_t h = 1;
  while (3 * h + 1 < count) h = 3 * h + 1;
  // Integer division walks the gaps back down: a count of 20 gives 13, 4, 1, and then 0 ends the
  // loop.
  for (; h > 0; h /= 3) {
    for (uint64_t i = h; i < count; ++i) {
      const Slot v = array[i];
      uint64_t j = i;
      while (j >= h && compare(array[j - h], v) > 0) {
        array[j] = array[j - h];
        j -= h;
      }
      array[j] = v;
    }
  }
}

void BubbleSortWithCallback(Slot* array, uint32_t count, SortCompareFn compare) {
  if (count < 2) return;
  // At most count - 1 passes, so an inconsistent callback cannot loop forever.
  for (uint32_t pass = 1; pass < count; ++pass) {
    bool swapped = false;
    for (uint32_t i = 1; i <= count - pass; ++i) {
      if (compare(array[i - 1], array[i]) > 0) {
        std::swap(array[i - 1], array[i]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  // Reverse each run of mutually equal neighbours, working from the end.
  uint32_t end = count - 1;
  // With a and b equal, the sorted a, b, c becomes b, a, c.
  while (end > 0) {
    uint32_t start = end;
    while (start > 0 && compare(array[start - 1], array[start]) == 0 &&
           compare(array[start], array[start - 1]) == 0) {
      --start;
    }
    std::reverse(array + start, array + end + 1);
    if (start == 0) break;
    end = start - 1;
  }
}

}  // namespace orv::sc
