// Fence sets of the driver object layer: up to eight 64-bit stamps (one per
// GPU), their comparisons, and the time-limited wait that polls a done test.
// A set whose count exceeds kMaxFenceStamps is malformed: every comparison
// answers false and the wait refuses it at once, so no stamp past the eighth
// is ever read.
#pragma once

#include <cstdint>

#include "analysis/os/handle.h"

namespace orv::iol {

inline constexpr std::uint32_t kMaxFenceStamps = 8;
// The time-out value that means "no limit".
inline constexpr std::uint64_t kNoTimeout = ~std::uint64_t{0};

// 22 words, copied as a whole.
struct FenceSet {
  std::uint64_t stamps[kMaxFenceStamps];
  std::uint32_t count;
  std::uint32_t reserved;
  os::Handle event;        // waited on by the idle wait in event mode
  std::uint32_t firstGpu;  // first GPU of the set in the 32-bit fence mode
  std::uint32_t reserved2;

  bool Valid() const { return count <= kMaxFenceStamps; }
  // The first count stamps equal the other's (its count is not compared).
  bool Equals(const FenceSet& other) const;
  // Every valid stamp is greater than value; true for an empty set.
  bool AllAfter(std::uint64_t value) const;
  // No valid stamp is greater than value; true for an empty set.
  bool AllAtOrBefore(std::uint64_t value) const;
  // 1 when there is a stamp and none is 0.
  std::uint32_t IsArmed() const;
};
static_assert(sizeof(FenceSet) == 22 * 4);

// Stamp order: high words signed, low words unsigned.
bool StampGreater(std::uint64_t a, std::uint64_t b);

// floor(a * b / c) without intermediate overflow; saturates at all ones
// (also for c = 0).
std::uint64_t MulDiv64(std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Elapsed nanoseconds since start (timer ticks); the remaining time-out
// shrinks by them, to 0 when they are not smaller. Returns them.
std::uint64_t UpdateRemainingTimeout(std::uint64_t* remaining, std::uint64_t start);

// What a wait needs of its connection: the set it last saw retired and the
// wrap window of its fence counters (0: no wrapping).
struct FenceWindow {
  FenceSet lastRetired{};
  std::uint32_t wrapWindow = 0;
};

// done(a, fences, b): non-zero once the set has been reached.
using FenceDoneTest = int (*)(void* a, const FenceSet& fences, std::uint32_t b);

// Polls done until it holds or the time-out (nanoseconds, kNoTimeout for no
// limit) runs out; the remaining time-out is updated unless done held on the
// first test. A malformed set fails at once.
bool WaitFences(const FenceWindow& connection, FenceDoneTest done, const FenceSet& fences, void* a,
                std::uint32_t b, std::uint64_t* timeout);

}  // namespace orv::iol
