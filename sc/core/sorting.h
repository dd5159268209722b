// The two in-place sorts the compiler uses over slot arrays; their handling of
// equal elements is part of the observable pass order.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"

namespace orv::sc {

using SortCompareFn = int (*)(Slot a, Slot b);

// Shell sort, gaps 1, 4, 13, 40, ...; not stable.
void ShellSortWithCallback(Slot* array, uint32_t count, SortCompareFn compare);
// Bubble sort after which elements that compare equal stand in the reverse
// of their initial order.
void BubbleSortWithCallback(Slot* array, uint32_t count, SortCompareFn compare);

}  // namespace orv::sc
