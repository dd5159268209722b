/*
 * Checks how a DrawableSet maps mask bits to drawables, resolves the pending ones, and waits on
 * fences around that work. Each test builds a fresh DrawableFixture, drives the set or a free
 * function, and compares the device's text log, where the numbers are device handles, one above
 * the drawable's index. Because whole logs are compared, both the order of the device calls and
 * the absence of extra ones are part of what is checked. The recording device's switches
 * (`clearBits`, `waitSucceeds`, `onResolve`) steer the paths a real device would cause.
 */
#include <gtest/gtest.h>

#include "driver/gsl/tests/framebuffer_doubles.h"

namespace orv::gsl {
namespace {

using testing::DrawableFixture;
using testing::Fences;

using Log = std::vector<std::string>;

TEST(DrawableSetTest, ForMask) {
  DrawableFixture f;
  // An index of -1 stands for a null result. 3 is null although bits 1 and 2 both name the second
  // drawable, because a mask must hold exactly one bit; 0, 128 and 0x8000 name nothing.
  const std::pair<std::uint32_t, int> cases[] = {{1, 1},  {2, 1},  {4, 2},   {8, 0},   {16, 0}, {32, 0},
                                                  {64, 3}, {0, -1}, {3, -1}, {128, -1}, {0x8000, -1}};
  for (auto [bit, index] : cases)
    EXPECT_EQ(f.set.ForMask(bit), index < 0 ? nullptr : &f.drawable[index]) << bit;
}

TEST(DrawableSetTest, EachDrawableResolvedAtMostOnce) {
  // Bits 1 and 2 name the second drawable, 8, 16 and 32 the primary. A
  // resolve that leaves its bits pending is not served again.
  for (bool clearBits : {true, false}) {
    DrawableFixture f;
    f.device.clearBits = clearBits;
    // Resolving bit 1 clears bits 1 and 2 together, so bit 2 is no longer pending when its turn
    // comes. With `clearBits` off the same four lines are expected, which shows that served
    // drawables are tracked apart from the pending mask.
    f.set.Resolve(0, 0x7f);
    EXPECT_EQ(f.device.log, (Log{"Resolve 1 2", "Resolve 4 3", "Resolve 8 1", "Resolve 64 4"})) << clearBits;
    EXPECT_EQ(f.set.pendingMask, clearBits ? 0u : 0x7fu);
  }
  // The mask is limited to the enabled drawables.
  DrawableFixture f;
  // 0x30 holds bits 16 and 32, both naming the primary, so one resolve is expected and it carries
  // the lower bit.
  f.set.enabledMask = 0x30;
  f.set.Resolve(0, 0x7f);
  EXPECT_EQ(f.device.log, (Log{"Resolve 16 1"}));
}

TEST(DrawableSetTest, ResolveSeesBitsARerunRaises) {
  // The pending mask is re-read after each resolve: a bit raised by the
  // first resolve for a drawable not yet served is served in the same call.
  DrawableFixture f;
  // The device logs before it calls this hook, so a log size of 1 means the first resolve. Without
  // that test, bit 64 would be raised again by its own resolve and stay pending.
  f.device.onResolve = [&] {
    if (f.device.log.size() == 1) f.set.pendingMask |= 64;
  };
  f.set.Resolve(0, 2);
  EXPECT_EQ(f.device.log, (Log{"Resolve 2 2", "Resolve 64 4"}));
}

// The mask 59 is 1 + 2 + 8 + 16 + 32, the bits of the second and the primary drawable. The waits,
// the flush and the reset of the count follow only if all of 59 was asked for and nothing stayed
// pending.
TEST(DrawableSetTest, PendingWorkAfterAWholeResolve) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    bool clearBits;
    bool hold;
    std::uint32_t pendingCount;
    Log expected;
    std::uint32_t countAfter;
  };
  // Bit 1 resolves the drawable with handle 2 and bit 8 the one with handle 1; the remaining bits
  // of 59 are aliases of these two.
  const Log resolves = {"Resolve 1 2", "Resolve 8 1"};
  auto with = [&](Log tail) {
    Log all = resolves;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {"waits and flushes", 59, true, false, 2, with({"Wait 1 5 unlimited", "Wait 1 6 unlimited", "Flush 3"}), 0},
      {"held count stays", 59, true, true, 2, with({"Wait 1 5 unlimited", "Wait 1 6 unlimited", "Flush 3"}), 2},
      {"part of 59 asked", 8, true, false, 2, {"Resolve 8 1"}, 2},
      {"something stayed pending", 59, false, false, 2, resolves, 2},
      {"no pending work", 59, true, false, 0, resolves, 0},
      // More sets than the device keeps: only those are read.
      {"count past the sets", 59, true, false, 1000,
       with({"Wait 1 5 unlimited", "Wait 1 6 unlimited", "Wait 1 7 unlimited", "Wait 1 8 unlimited",
             "Wait 1 9 unlimited", "Wait 1 10 unlimited", "Wait 1 11 unlimited", "Wait 1 12 unlimited",
             "Flush 3"}),
       0},
  };
  for (const Case& c : cases) {
    DrawableFixture f;
    // Bit 4, the third drawable, is enabled but never asked for, so its flush comes from its armed
    // fence and not from a resolve.
    f.set.enabledMask = 59 | 4;
    f.device.clearBits = c.clearBits;
    f.device.holdPending = c.hold;
    f.device.pendingCount = c.pendingCount;
    // Set i holds the single stamp 5 + i, so the stamp in a "Wait" line tells which set was read:
    // sets 0 and 1 log 5 and 6.
    for (std::uint32_t i = 0; i < kMaxPendingFenceSets; ++i) f.device.pendingFences[i] = Fences({5 + i});
    f.drawable[kThirdDrawable].stored = Fences({3});      // armed
    f.drawable[kSecondDrawable].stored = Fences({3, 0});  // not armed
    f.set.Resolve(0, c.mask);
    EXPECT_EQ(f.device.log, c.expected) << c.name;
    EXPECT_EQ(f.device.pendingCount, c.countAfter) << c.name;
  }
}

// A result of 1 covers both a successful wait and a wait that was not needed; 0 means the wait
// failed or the set was malformed.
TEST(DrawableSetTest, UpdateAttachmentFence) {
  struct Case {
    const char* name;
    iol::FenceSet fences;
    std::uint32_t off47;
    std::uint32_t off48;
    bool waitSucceeds;
    std::uint32_t result;
    bool waited;
  };
  // A count of 9 with only one stamp filled in must be refused before any wait, leaving the stored
  // set alone.
  iol::FenceSet malformed = Fences({4});
  malformed.count = 9;
  const Case cases[] = {
      {"waits and stores", Fences({4, 5}), 0, 0, true, 1, true},
      {"failed wait", Fences({4, 5}), 0, 0, false, 0, true},
      {"waits off", Fences({4, 5}), 1, 2, true, 1, false},
      {"word 48 zero", Fences({4, 5}), 1, 0, true, 1, true},
      {"empty set", Fences({}), 0, 0, true, 1, false},
      {"zero stamp", Fences({4, 0}), 0, 0, true, 1, false},
      {"equals stored", Fences({7}), 0, 0, true, 1, false},
      {"malformed", malformed, 0, 0, true, 0, false},
  };
  for (const Case& c : cases) {
    DrawableFixture f;
    Drawable& d = f.drawable[0];
    d.stored = Fences({7});
    // Both words must be non-zero to turn waiting off: 1 and 2 skip the wait, while 1 and 0 still
    // wait.
    f.device.fenceWaitOff[0] = c.off47;
    f.device.fenceWaitOff[1] = c.off48;
    f.device.waitSucceeds = c.waitSucceeds;
    EXPECT_EQ(UpdateAttachmentFence(f.device, d, c.fences, 1000), c.result) << c.name;
    EXPECT_EQ(f.device.log.size(), c.waited ? 1u : 0u) << c.name;
    // The stored set is replaced only after a wait that succeeded. In every other case stamp 7
    // must survive, or a later call would take unfinished work as already waited for.
    if (c.waited && c.waitSucceeds) {
      EXPECT_TRUE(d.stored.Equals(c.fences)) << c.name;
      EXPECT_EQ(f.device.log[0], "Wait 1 4 limited");
    } else {
      EXPECT_EQ(d.stored.stamps[0], 7u) << c.name;
    }
  }
}

TEST(DrawableSetTest, ResolveDrawablesAndResolveAll) {
  {
    DrawableFixture f;
    Drawable& p = f.drawable[0];
    Drawable& s = f.drawable[1];
    // With the last argument false, both drawables are resolved first and the mask then picks the
    // direction: the forward mask (logged as 32768) copies 1 to 2, and 0x10 takes the backward
    // entry.
    ResolveDrawables(f.set, p, s, kCopyForwardMask, false);
    ResolveDrawables(f.set, p, s, 0x10, false);
    EXPECT_EQ(f.device.log, (Log{"Resolve 1 2", "Resolve 8 1", "CopyForward 1 2 32768", "Resolve 1 2", "Resolve 8 1",
                                 "CopyBackward 1 2 16"}));
  }
  {
    DrawableFixture f;
    Drawable& p = f.drawable[0];
    Drawable& s = f.drawable[1];
    // Each drawable starts with one word the other lacks. With the last argument true nothing is
    // resolved: the forward copy brings word 0 to the second drawable, the other brings word 1 to
    // the primary, and repeating a call copies again.
    p.swapWords[0] = 1;
    s.swapWords[1] = 2;
    ResolveDrawables(f.set, p, s, kCopyForwardMask, true);
    ResolveDrawables(f.set, p, s, 0x10, true);
    ResolveDrawables(f.set, p, s, 0x10, true);
    EXPECT_EQ(f.device.log, (Log{"Copy 32768 1 2", "Copy 131072 2 1", "Copy 131072 2 1"}));
    EXPECT_EQ(p.swapWords[1], 2u);
    EXPECT_EQ(s.swapWords[0], 1u);
  }
  {
    DrawableFixture f;
    f.drawable[0].current = Fences({11});
    f.drawable[1].current = Fences({12});
    // The third drawable has a fence too, but no "Wait 3 13" is expected, so only the first two
    // are waited for.
    f.drawable[2].current = Fences({13});
    ResolveAll(f.set);
    EXPECT_EQ(f.device.log, (Log{"Resolve 1 2", "Resolve 8 1", "Wait 1 11 unlimited",
                                 "Wait 2 12 unlimited"}));
  }
}

}  // namespace
}  // namespace orv::gsl
