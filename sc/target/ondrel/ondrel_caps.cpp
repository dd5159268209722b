/*
 * Builds the family's capability bitmap from a range table and hands out internal constant slots
 * from a free mask with a moving search start. The bitmap functions change only the chip model
 * passed in, while the allocator keeps its own state between calls until Reset.
 */
#include "sc/target/ondrel/ondrel_caps.h"

#include "sc/core/compiler.h"

namespace orv::sc {

namespace {

struct OptionRange {
  // Both ends are inclusive, so {81, 81} is the single option 81.
  uint16_t first;
  uint16_t last;
};

// The options the family honours; every other bit up to 215 is off.
constexpr OptionRange kOndrelOptions[] = {
    {0, 31},    {33, 79},   {81, 81},   {85, 85},   {87, 87},   {90, 90},   {94, 94},   {98, 101},
    {105, 106}, {108, 108}, {111, 115}, {118, 122}, {126, 135}, {137, 138}, {146, 147}, {155, 166},
    {171, 181}, {183, 183}, {186, 191}, {193, 194}, {197, 198}, {203, 205}, {207, 207}, {209, 213},
};

// These fall in the gap between {155, 166} and {171, 181}, so ApplyOndrelCapabilities clears them;
// turn them on after it.
constexpr uint16_t kShaderOptions[] = {167, 168, 169, 170};

// Slots 0 and 1 and 128-255 are never handed out.
constexpr uint32_t kFreeSlots[8] = {0xFFFFFFFCu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0};
constexpr int32_t kFirstFreeSlot = 2;

}  // namespace

void ApplyOndrelCapabilities(HwLimits* chip) {
  chip->ResetCapabilities();
  // The ranges below only set bits, so the gaps between them rely on this clearing.
  for (uint32_t n = 0; n <= kOndrelLastOption; ++n) chip->HwCapClear(n);
  for (const OptionRange& r : kOndrelOptions) {
    for (uint32_t n = r.first; n <= r.last; ++n) chip->HwCapSet(n);
  }
}

void TurnOnOndrelShaderOptions(HwLimits* chip) {
  for (uint16_t n : kShaderOptions) chip->HwCapSet(n);
}

void OndrelInternalConstants::Reset() {
  for (int i = 0; i < 8; ++i) freeMask[i] = kFreeSlots[i];
  next = kFirstFreeSlot;
}

int32_t OndrelInternalConstants::Allocate(int32_t kind, int32_t flag, int32_t fallback, bool noFail,
                                          Compiler* compiler) {
  const bool wanted = (kind == kInternalConstFloat && flag == 1) || kind == kInternalConstInt ||
                      kind == kInternalConstBool;
  // Returns before the search, so kind 13 with flag 0 uses up no slot.
  if (!wanted) return fallback;
  const int32_t slot = HwLimits::FindAvailableEntry(freeMask, next, 1);
  // After slot 2 the next search starts at 3.
  next = slot < 0 ? -1 : slot + 1;
  if (slot < 0 && !noFail && compiler) compiler->Fail(10, 0xFFFFFFFFu);
  return slot;
}

}  // namespace orv::sc
