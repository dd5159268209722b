/*
 * Holds independent helpers for the driver's records: clamping a clip rectangle to a surface one
 * axis at a time, mapping stages to codes, resizing integer arrays and clearing slot and target
 * tables.
 */
#include "driver/iol/records.h"

#include <algorithm>
#include <cstring>

namespace orv::iol {

namespace {

// One axis of ClampTo, in 64 bits so origin + extent cannot wrap.
void ClampAxis(std::int32_t& origin, std::uint32_t& extent, std::uint32_t limit) {
  // Origin -10 with extent 50 becomes 0 and 40; an extent of 10 or less becomes 0.
  if (origin < 0) {
    const std::uint64_t cut = -static_cast<std::int64_t>(origin);
    extent = cut >= extent ? 0 : extent - static_cast<std::uint32_t>(cut);
    origin = 0;
  }
  const auto start = static_cast<std::uint32_t>(origin);
  if (static_cast<std::uint64_t>(start) + extent > limit) {
    if (start < limit) {
      extent = limit - start;
    } else {
      extent = 0;
      origin = static_cast<std::int32_t>(limit - 1);
    }
  }
}

constexpr std::array<std::uint8_t, 8> kStageCodes = {0, 1, 6, 6, 2, 3, 1, 5};
constexpr std::uint32_t kNoStageCode = 6;

}  // namespace

void ClipRect::ClampTo(std::uint32_t surfaceWidth, std::uint32_t surfaceHeight) {
  ClampAxis(x, width, surfaceWidth);
  ClampAxis(y, height, surfaceHeight);
}

std::uint32_t StageCode(std::uint32_t stage) {
  // A stage past the table gets 6, the code that stages 2 and 3 also have.
  return stage < kStageCodes.size() ? kStageCodes[stage] : kNoStageCode;
}

bool ResizeIntArray(IntArray& array, std::uint32_t n) {
  if (n < array.Count()) return ResizeExact(array, n);
  try {
    // Doubling keeps repeated growth cheap: from capacity 8, n = 9 reserves 16 and n = 40 reserves
    // 40.
    if (n > array.Capacity()) array.Reserve(std::max(2 * array.Capacity(), n));
    array.Resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void StageSlotTable::Init() {
  for (auto& entry : wide) entry.fill(0);
  for (auto& entry : narrow) entry.fill(0);
}

void StreamTargetTable::Init() {
  for (auto& entry : entries) {
    // Only words 2 and 4 to 10 are cleared; words 0, 1 and 3 keep their values.
    entry[2] = 0;
    std::fill(entry.begin() + 4, entry.begin() + 11, 0u);
  }
}

}  // namespace orv::iol
