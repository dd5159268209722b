// The drawable set through which rendering is resolved and synchronised:
// four drawables, the enabled and pending masks, and the device entries the
// resolves call (no body in the system; a client supplies them).
#pragma once

#include <array>
#include <cstdint>

#include "driver/iol/fences.h"
#include "driver/iol/surfaces.h"

namespace orv::gsl {

struct Drawable {
  iol::IolContext* connection = nullptr;
  std::uint32_t deviceHandle = 0;
  iol::FenceSet stored{};   // the set last waited for
  iol::FenceSet current{};  // the set of the work last sent to it
  std::uint32_t swapWords[2] = {};
};

enum DrawableIndex : std::uint32_t { kPrimaryDrawable, kSecondDrawable, kThirdDrawable, kFourthDrawable };
inline constexpr std::uint32_t kDrawableCount = 4;

// Resolve selectors.
inline constexpr std::uint32_t kResolveDefault = 59;  // bits 0, 1, 3, 4, 5
inline constexpr std::uint32_t kCopyForwardMask = 0x8000;
inline constexpr std::uint32_t kCopyReverseCode = 0x20000;

inline constexpr std::uint32_t kMaxPendingFenceSets = 8;

class DrawableSet;

class DrawableDevice {
 public:
  virtual ~DrawableDevice() = default;
  // The set's resolve operation for the drawable a pending bit names; it
  // clears the bits it has served.
  virtual void ResolveDrawable(DrawableSet& set, std::uint32_t a, std::uint32_t bit, Drawable& drawable) = 0;
  // The surface layer's fence wait on the drawable's connection; true once
  // the set is reached.
  virtual bool WaitFences(Drawable& drawable, const iol::FenceSet& fences, std::uint64_t* timeout) = 0;
  virtual void Flush(Drawable& drawable) = 0;
  // The state copies between two drawables' connections.
  virtual void CopyStateForward(Drawable& from, Drawable& to, std::uint32_t value) = 0;
  virtual void CopyStateBackward(Drawable& from, Drawable& to, std::uint32_t value) = 0;
  // The device's "copy" entry.
  virtual void Copy(std::uint32_t code, std::uint32_t firstHandle, std::uint32_t secondHandle) = 0;

  std::array<iol::FenceSet, kMaxPendingFenceSets> pendingFences{};
  std::uint32_t pendingCount = 0;  // sets above kMaxPendingFenceSets are not read
  bool holdPending = false;
  // Configuration words 47 and 48: fence waits of attachments are off.
  std::uint32_t fenceWaitOff[2] = {};
};

class DrawableSet {
 public:
  // The drawable a one-bit selector names; null for none.
  Drawable* ForMask(std::uint32_t bit) const;
  // Resolves every enabled drawable mask names, each at most once, then
  // waits for or flushes the device's pending work (see the source).
  void Resolve(std::uint32_t a, std::uint32_t mask);

  DrawableDevice* device = nullptr;
  std::array<Drawable*, kDrawableCount> drawables{};
  std::uint32_t enabledMask = 0;
  std::uint32_t pendingMask = 0;
};

// 1 when the drawable needs no wait for fences or the wait succeeded (the set
// is then stored in the drawable), else 0.
std::uint32_t UpdateAttachmentFence(DrawableDevice& device, Drawable& drawable, const iol::FenceSet& fences,
                                    std::uint64_t timeout);

void ResolveDrawables(DrawableSet& set, Drawable& primary, Drawable& second, std::uint32_t mask, bool flag);
void ResolveAll(DrawableSet& set);

}  // namespace orv::gsl
