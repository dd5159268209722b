// Small records the driver object layer shares: the rectangle clamp, the
// stage code map, exact-size and doubling resizes of the growable arrays,
// and the cleared slot tables. Resizes that cannot allocate leave the array
// as it was.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/util/grow_array.h"

namespace orv::iol {

struct ClipRect {
  std::int32_t x;
  std::int32_t y;
  std::uint32_t width;
  std::uint32_t height;

  // Clips to a surface of width x height: a negative origin shortens the
  // extent, an extent past the surface edge is cut; an origin outside the
  // surface lands on its last column or row with an empty extent.
  void ClampTo(std::uint32_t surfaceWidth, std::uint32_t surfaceHeight);
};

// Hardware stage code of a driver stage number (6 for none).
std::uint32_t StageCode(std::uint32_t stage);

// {items, count} of 32-bit words, always exactly count items.
using WordBuffer = UIntArray;
// {items, count} of five-word items, allocated exactly.
using Elem5Array = GrowArray<WordRecord<5>>;
// Element-wise copies; assignment reallocates exactly when counts differ.
using WordArray = UIntArray;
using QuadArray = GrowArray<WordRecord<4>>;

// Storage of exactly n items keeping the common prefix; 0 frees it. False
// (array unchanged) when the storage cannot be had.
template <typename T, typename Init>
bool ResizeExact(GrowArray<T, Init>& array, std::uint32_t n) {
  if (n == array.Count() && n == array.Capacity()) return true;
  if (n == 0) {
    array.Free();
    return true;
  }
  try {
    GrowArray<T, Init> fresh;
    fresh.Reserve(n);
    fresh.Resize(n);
    const std::uint32_t keep = n < array.Count() ? n : array.Count();
    for (std::uint32_t i = 0; i < keep; ++i) fresh[i] = array[i];
    array = std::move(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

inline bool ResizeWordBuffer(WordBuffer& buffer, std::uint32_t n) { return ResizeExact(buffer, n); }
inline bool ResizeElem5Array(Elem5Array& array, std::uint32_t n) { return ResizeExact(array, n); }

// Shrinking is exact; growing past the capacity reserves max(2 x capacity, n).
bool ResizeIntArray(IntArray& array, std::uint32_t n);

// Sixteen 72-byte and sixteen 56-byte entries, all cleared by Init.
struct StageSlotTable {
  std::array<std::array<std::uint8_t, 72>, 16> wide;
  std::array<std::array<std::uint8_t, 56>, 16> narrow;
  void Init();
};

// 32 sixteen-word stream-output target entries.
struct StreamTargetTable {
  std::array<std::array<std::uint32_t, 16>, 32> entries;
  // Clears words 2 and 4 to 10 of each entry; the rest is kept.
  void Init();
};

}  // namespace orv::iol
