/*
 * Resolves the drawables named by a bit mask and then settles the device's pending fence sets.
 * Resolve hands each pending bit to the device, which clears bits in the set's pendingMask as it
 * serves them; once none is left, the primary drawable waits for the pending sets and the others
 * are flushed. UpdateAttachmentFence does the waiting and remembers the last set reached in the
 * drawable. The two free functions at the end run a default resolve around state copies or further
 * waits.
 */
#include "driver/gsl/drawables.h"

#include <utility>

namespace orv::gsl {

namespace {

struct SelectorRow {
  std::uint32_t bit;
  DrawableIndex drawable;
};
constexpr SelectorRow kSelectors[] = {
    {1, kSecondDrawable}, {2, kSecondDrawable}, {4, kThirdDrawable},   {8, kPrimaryDrawable},
    {16, kPrimaryDrawable}, {32, kPrimaryDrawable}, {64, kFourthDrawable},
};

}  // namespace

// Matches the whole value, so a mask of several bits finds no row and gives null. A listed bit
// also gives null when its slot is empty.
Drawable* DrawableSet::ForMask(std::uint32_t bit) const {
  for (const SelectorRow& row : kSelectors)
    if (row.bit == bit) return drawables[row.drawable];
  return nullptr;
}

void DrawableSet::Resolve(std::uint32_t a, std::uint32_t mask) {
  mask &= enabledMask;
  pendingMask = mask;
  // Several bits name the primary and the second drawable, and a resolve
  // that leaves its bit pending must not be served again: each drawable is
  // resolved at most once per call, the pending mask re-read after each.
  bool served[kDrawableCount] = {};
  for (std::uint32_t position = 0; position < 32; ++position) {
    const std::uint32_t bit = 1u << position;
    if ((pendingMask & bit) == 0) continue;
    Drawable* drawable = ForMask(bit);
    if (drawable == nullptr || device == nullptr) continue;
    // The search ends because ForMask took this non-null pointer from the same array. A drawable
    // held in two slots maps to the lower one and so counts as served for both.
    std::uint32_t index = 0;
    while (drawables[index] != drawable) ++index;
    if (served[index]) continue;
    served[index] = true;
    device->ResolveDrawable(*this, a, bit, *drawable);
  }

  // Fence work runs only if the call covered every enabled default bit and the device left nothing
  // pending. With enabledMask 9, mask 59 becomes 9 and qualifies, while mask 8 lacks bit 0 and
  // returns here.
  const std::uint32_t whole = kResolveDefault & enabledMask;
  if (device == nullptr || (mask & whole) != whole || device->pendingCount == 0 || pendingMask != 0) return;
  const std::uint32_t count =
      device->pendingCount < kMaxPendingFenceSets ? device->pendingCount : kMaxPendingFenceSets;
  for (std::uint32_t i = 0; i < kDrawableCount; ++i) {
    Drawable* drawable = drawables[i];
    if (drawable == nullptr) continue;
    if (i == kPrimaryDrawable) {
      for (std::uint32_t f = 0; f < count; ++f)
        UpdateAttachmentFence(*device, *drawable, device->pendingFences[f], iol::kNoTimeout);
    } else if (drawable->stored.IsArmed() != 0) {
      device->Flush(*drawable);
    }
  }
  if (!device->holdPending) device->pendingCount = 0;
}

std::uint32_t UpdateAttachmentFence(DrawableDevice& device, Drawable& drawable, const iol::FenceSet& fences,
                                    std::uint64_t timeout) {
  if (device.fenceWaitOff[0] == 1 && device.fenceWaitOff[1] != 0) return 1;
  if (fences.count == 0) return 1;
  if (!fences.Valid()) return 0;
  for (std::uint32_t i = 0; i < fences.count; ++i)
    if (fences.stamps[i] == 0) return 1;
  if (fences.Equals(drawable.stored)) return 1;
  // The timeout is this call's own copy, so what the wait writes to it does not reach the caller.
  // A failed wait leaves stored as it was, and the same set is waited for again next time.
  if (!device.WaitFences(drawable, fences, &timeout)) return 0;
  drawable.stored = fences;
  return 1;
}

void ResolveDrawables(DrawableSet& set, Drawable& primary, Drawable& second, std::uint32_t mask, bool flag) {
  if (set.device == nullptr) return;
  if (!flag) {
    set.Resolve(0, kResolveDefault);
    if (mask == kCopyForwardMask)
      set.device->CopyStateForward(primary, second, mask);
    else
      set.device->CopyStateBackward(primary, second, mask);
    return;
  }
  if (mask == kCopyForwardMask)
    set.device->Copy(mask, primary.deviceHandle, second.deviceHandle);
  else
    set.device->Copy(kCopyReverseCode, second.deviceHandle, primary.deviceHandle);
  // Reached only with flag set: the path without it has returned after its resolve and state copy,
  // leaving the swap words in place.
  std::swap(primary.swapWords, second.swapWords);
}

void ResolveAll(DrawableSet& set) {
  set.Resolve(0, kResolveDefault);
  if (set.device == nullptr) return;
  // Runs after the resolve, so a current set changed by the device during it is the one waited
  // for.
  for (DrawableIndex i : {kPrimaryDrawable, kSecondDrawable})
    if (Drawable* drawable = set.drawables[i]) UpdateAttachmentFence(*set.device, *drawable, drawable->current, iol::kNoTimeout);
}

}  // namespace orv::gsl
