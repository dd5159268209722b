/*
 * Orders 64-bit stamps, applies that order to whole sets, and polls a caller's done test until a
 * set is reached or time runs out. WaitFences ties these together: it tests once, starts a
 * WaitClock in timer ticks, then compares the distance to the last retired set with the wrap
 * window to choose between a tight poll and one that yields first. MulDiv64 converts between ticks
 * and nanoseconds, and a limited wait that had to poll writes its remaining time back.
 */
#include "driver/iol/fences.h"

#include "analysis/os/system.h"

namespace orv::iol {

// A high word with its top bit set is negative: 0xffffffff00000005 ranks below 0, while 0x80000000
// ranks above 1.
bool StampGreater(std::uint64_t a, std::uint64_t b) {
  const auto ah = static_cast<std::int32_t>(a >> 32);
  const auto bh = static_cast<std::int32_t>(b >> 32);
  if (ah != bh) return ah > bh;
  return static_cast<std::uint32_t>(a) > static_cast<std::uint32_t>(b);
}

bool FenceSet::Equals(const FenceSet& other) const {
  if (!Valid()) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (stamps[i] != other.stamps[i]) return false;
  }
  return true;
}

bool FenceSet::AllAfter(std::uint64_t value) const {
  if (!Valid()) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!StampGreater(stamps[i], value)) return false;
  }
  return true;
}

bool FenceSet::AllAtOrBefore(std::uint64_t value) const {
  if (!Valid()) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (StampGreater(stamps[i], value)) return false;
  }
  return true;
}

std::uint32_t FenceSet::IsArmed() const {
  if (count == 0 || !Valid()) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (stamps[i] == 0) return 0;
  }
  return 1;
}

std::uint64_t MulDiv64(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return ~std::uint64_t{0};
  // The product of two 64-bit values fits in 128 bits, so only the quotient can need saturating.
  const unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  return q > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(q);
}

std::uint64_t UpdateRemainingTimeout(std::uint64_t* remaining, std::uint64_t start) {
  const std::uint64_t elapsed = MulDiv64(os::TimerNow() - start, 1000000000u, os::TimerFrequency());
  *remaining = elapsed < *remaining ? *remaining - elapsed : 0;
  return elapsed;
}

namespace {

struct WaitClock {
  std::uint64_t start = os::TimerNow();
  bool limited = false;
  std::uint64_t limit = 0;  // timer ticks

  bool Expired() const { return limited && os::TimerNow() - start >= limit; }
};

}  // namespace

bool WaitFences(const FenceWindow& connection, FenceDoneTest done, const FenceSet& fences, void* a,
                std::uint32_t b, std::uint64_t* timeout) {
  if (!fences.Valid() || done == nullptr) return false;
  if (done(a, fences, b) != 0) return true;

  WaitClock clock;
  clock.limited = *timeout != kNoTimeout;
  if (clock.limited) clock.limit = MulDiv64(*timeout, os::TimerFrequency(), 1000000000u);
  auto fail = [&] {
    UpdateRemainingTimeout(timeout, clock.start);
    return false;
  };

  FenceSet distance = connection.lastRetired;
  const std::uint32_t shared = distance.count < kMaxFenceStamps ? distance.count : kMaxFenceStamps;
  // Unsigned subtraction wraps: a fence 3 ahead of the retired stamp gives -3, whose high word is
  // negative, so it still counts as at or before the window.
  for (std::uint32_t i = 0; i < shared; ++i) distance.stamps[i] -= fences.stamps[i];
  distance.count = shared;
  const std::uint64_t window = connection.wrapWindow;

  if (window != 0 && distance.AllAtOrBefore(window)) {
    if (fences.AllAfter(window)) {
      // Wait for the counters to come back below the window first.
      FenceSet lowered = fences;
      // AllAfter held, so no stamp drops below 1: stamp 130 with window 100 first waits for 30.
      for (std::uint32_t i = 0; i < lowered.count; ++i) lowered.stamps[i] -= window;
      while (done(a, lowered, b) == 0) {
        os::ThreadSleep(0);
        if (clock.Expired()) return fail();
      }
    }
    while (done(a, fences, b) == 0) {
      if (clock.Expired()) return fail();
    }
  } else {
    for (;;) {
      os::ThreadSleep(0);
      if (clock.Expired()) return fail();
      if (done(a, fences, b) != 0) break;
    }
  }
  // An unlimited wait keeps its kNoTimeout marker.
  if (clock.limited) UpdateRemainingTimeout(timeout, clock.start);
  return true;
}

}  // namespace orv::iol
