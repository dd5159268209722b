/*
 * Checks the small building blocks of the iol layer: rectangle clamping, stage codes, sets of
 * 64-bit stamps and the wait on them, scaled division, array resizing and table clearing. The
 * fence tests build their sets with Fences and hand WaitFences a callback whose user pointer
 * carries a counter or a log, so they check how often and with which stamps it is asked, not just
 * the result. The resize and table tests fill storage with known values first, so that what a call
 * keeps and what it clears can be told apart.
 */
#include <gtest/gtest.h>

#include "driver/iol/fences.h"
#include "driver/iol/records.h"

namespace orv::iol {
namespace {

TEST(ClipRectTest, ClampsToSurface) {
  struct Case {
    ClipRect in;
    std::uint32_t w, h;
    ClipRect out;
  };
  // Raising a negative origin to 0 takes the cut part off the extent: x -2 with width 6 becomes 0
  // with width 4, and x -5 with width 3 has nothing left. An origin past the edge is pinned to the
  // last column, 12 to 9 on a width of 10, with width 0.
  const Case cases[] = {
      {{-5, 0, 3, 10}, 10, 10, {0, 0, 0, 10}},
      {{8, 0, 5, 2}, 10, 10, {8, 0, 2, 2}},
      {{12, 0, 5, 2}, 10, 10, {9, 0, 0, 2}},
      {{-2, -3, 6, 5}, 10, 10, {0, 0, 4, 2}},
      {{0, 9, 4, 4}, 10, 10, {0, 9, 4, 1}},
      // An extent near the top of the range must not wrap past the edge.
      {{5, 0, 0xfffffff0u, 1}, 10, 10, {5, 0, 5, 1}},
  };
  for (const Case& c : cases) {
    ClipRect r = c.in;
    r.ClampTo(c.w, c.h);
    EXPECT_EQ(r.x, c.out.x);
    EXPECT_EQ(r.y, c.out.y);
    EXPECT_EQ(r.width, c.out.width);
    EXPECT_EQ(r.height, c.out.height);
  }
}

TEST(StageCodeTest, MapsStages) {
  // The index is the stage and the value its code. 6 is the answer for stages without a code of
  // their own, and the mapping is not one to one: stages 1 and 6 both give 1.
  const std::uint32_t expected[] = {0, 1, 6, 6, 2, 3, 1, 5, 6, 6};
  for (std::uint32_t s = 0; s < 10; ++s) EXPECT_EQ(StageCode(s), expected[s]) << s;
  EXPECT_EQ(StageCode(0xffffffffu), 6u);
}

// Fills the stamps from the front without a bound check, so a list must fit the array. A test that
// wants a larger count sets it by hand.
FenceSet Fences(std::initializer_list<std::uint64_t> stamps) {
  FenceSet f{};
  for (std::uint64_t s : stamps) f.stamps[f.count++] = s;
  return f;
}

TEST(FenceSetTest, Comparisons) {
  // With no stamps nothing contradicts either comparison, so both hold, yet the empty set is not
  // armed.
  const FenceSet empty = Fences({});
  EXPECT_TRUE(empty.AllAfter(5));
  EXPECT_TRUE(empty.AllAtOrBefore(5));
  EXPECT_EQ(empty.IsArmed(), 0u);

  // AllAfter is strict: 5 is not after 5 but is after 4.
  const FenceSet one = Fences({5});
  EXPECT_FALSE(one.AllAfter(5));
  EXPECT_TRUE(one.AllAtOrBefore(5));
  EXPECT_TRUE(one.AllAfter(4));
  EXPECT_EQ(one.IsArmed(), 1u);
  // A single zero stamp disarms the whole set, even next to 3.
  EXPECT_EQ(Fences({3, 0}).IsArmed(), 0u);

  // High words compare signed: a negative high word is below every positive one.
  const FenceSet negative = Fences({0xffffffff00000001ull});
  EXPECT_TRUE(negative.AllAtOrBefore(1));
  // The high words 1 and 0 decide before the low words, where 0 is below 0xffffffff.
  EXPECT_TRUE(Fences({0x100000000ull}).AllAfter(0xffffffffull));

  // The surplus third stamp on the right is not compared; the leading stamps decide.
  EXPECT_TRUE(Fences({1, 2}).Equals(Fences({1, 2, 3})));
  EXPECT_FALSE(Fences({1, 2}).Equals(Fences({1, 4})));
}

TEST(FenceSetTest, MoreThanEightStampsIsRefused) {
  FenceSet bad = Fences({1, 2, 3});
  // With its true count of 3 this set would pass both comparisons below and equal itself, so each
  // false can come only from the count.
  bad.count = 9;
  EXPECT_FALSE(bad.AllAfter(0));
  EXPECT_FALSE(bad.AllAtOrBefore(100));
  EXPECT_FALSE(bad.Equals(bad));
  EXPECT_EQ(bad.IsArmed(), 0u);
  std::uint64_t timeout = kNoTimeout;
  int calls = 0;
  // Reports success at each call, so a false from WaitFences with no calls counted shows that the
  // set was refused before the callback was asked.
  auto done = [](void* a, const FenceSet&, std::uint32_t) { return ++*static_cast<int*>(a), 1; };
  EXPECT_FALSE(WaitFences(FenceWindow{}, done, bad, &calls, 0, &timeout));
  EXPECT_EQ(calls, 0);
}

struct Poll {
  int calls = 0;
  int succeedAt = 1;  // the call that succeeds; 0 never
};
// Succeeds from call number succeedAt onward. The test for 0 has to come first, because calls >= 0
// would hold at once.
int PollDone(void* a, const FenceSet&, std::uint32_t) {
  auto* p = static_cast<Poll*>(a);
  ++p->calls;
  return p->succeedAt != 0 && p->calls >= p->succeedAt;
}

TEST(WaitFencesTest, TimeOuts) {
  const FenceSet f = Fences({7});
  {
    // Done at once: the time-out is not touched.
    Poll p;
    std::uint64_t timeout = 12345;
    EXPECT_TRUE(WaitFences(FenceWindow{}, PollDone, f, &p, 0, &timeout));
    EXPECT_EQ(timeout, 12345u);
    EXPECT_EQ(p.calls, 1);
  }
  {
    // No limit: waits as long as it takes and leaves the time-out alone.
    Poll p{0, 200};
    std::uint64_t timeout = kNoTimeout;
    EXPECT_TRUE(WaitFences(FenceWindow{}, PollDone, f, &p, 0, &timeout));
    EXPECT_EQ(timeout, kNoTimeout);
    EXPECT_EQ(p.calls, 200);
  }
  {
    // A time-out of 0 fails after the first failed test and stays 0.
    Poll p{0, 0};
    std::uint64_t timeout = 0;
    EXPECT_FALSE(WaitFences(FenceWindow{}, PollDone, f, &p, 0, &timeout));
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(p.calls, 1);
  }
  {
    // A short limit runs out and the remainder becomes 0.
    Poll p{0, 0};
    // The number of calls is not checked here, as it depends on how fast the machine polls.
    std::uint64_t timeout = 3'000'000;  // 3 ms
    EXPECT_FALSE(WaitFences(FenceWindow{}, PollDone, f, &p, 0, &timeout));
    EXPECT_EQ(timeout, 0u);
  }
}

TEST(WaitFencesTest, WrapWindowWaitsForLoweredStampsFirst) {
  // Stamps beyond the window first wait on the stamps lowered by it.
  FenceWindow window;
  window.wrapWindow = 100;
  window.lastRetired = Fences({150});
  struct Seen {
    std::vector<std::uint64_t> stamps;
  } seen;
  // Logs the first stamp of the set it is asked about, fails the first call and succeeds from the
  // second on.
  auto done = [](void* a, const FenceSet& f, std::uint32_t) {
    auto* s = static_cast<Seen*>(a);
    s->stamps.push_back(f.stamps[0]);
    return s->stamps.size() >= 2 ? 1 : 0;
  };
  std::uint64_t timeout = kNoTimeout;
  EXPECT_TRUE(WaitFences(window, done, Fences({120}), &seen, 0, &timeout));
  // 120 fails, the lowered stamp 120 - 100 = 20 succeeds, and only then is 120 tried again.
  EXPECT_EQ(seen.stamps, (std::vector<std::uint64_t>{120, 20, 120}));
}

TEST(MulDiv64Test, NoIntermediateOverflow) {
  const std::uint64_t max63 = (1ull << 63) - 1;
  // The product needs more than 64 bits although the quotient fits.
  EXPECT_EQ(MulDiv64(max63, 1000000000u, 1000000000u), max63);
  EXPECT_EQ(MulDiv64(10, 3, 4), 7u);
  EXPECT_EQ(MulDiv64(~0ull, 1000, 1), ~0ull);  // saturates
  // A zero divisor gives the saturated value instead of a trap.
  EXPECT_EQ(MulDiv64(5, 5, 0), ~0ull);
  EXPECT_EQ(MulDiv64(1ull << 40, 1000, 1000000000u), (1ull << 40) / 1000000);
}

TEST(ArrayResizeTest, WordBufferIsExact) {
  WordBuffer b;
  ASSERT_TRUE(ResizeWordBuffer(b, 3));
  b[0] = 1, b[1] = 2, b[2] = 3;
  const std::uint32_t* before = b.Data();
  ASSERT_TRUE(ResizeWordBuffer(b, 3));
  EXPECT_EQ(b.Data(), before);
  // Shrinking trims the capacity as well, so pointers taken earlier must not be used after this.
  ASSERT_TRUE(ResizeWordBuffer(b, 2));
  EXPECT_EQ(b.Count(), 2u);
  EXPECT_EQ(b.Capacity(), 2u);
  EXPECT_EQ(b[1], 2u);
  // Growth keeps the old words and zeroes the new ones.
  ASSERT_TRUE(ResizeWordBuffer(b, 5));
  EXPECT_EQ(b.Capacity(), 5u);
  EXPECT_EQ(b[0], 1u);
  EXPECT_EQ(b[4], 0u);
  ASSERT_TRUE(ResizeWordBuffer(b, 0));
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Count(), 0u);

  Elem5Array e;
  ASSERT_TRUE(ResizeElem5Array(e, 2));
  e[1] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(ResizeElem5Array(e, 4));
  EXPECT_EQ(e[1][4], 5u);
  EXPECT_EQ(e.Capacity(), 4u);
}

TEST(ArrayResizeTest, IntArrayDoublesWhenGrowing) {
  IntArray a;
  ASSERT_TRUE(ResizeIntArray(a, 4));
  EXPECT_EQ(a.Capacity(), 4u);
  ASSERT_TRUE(ResizeIntArray(a, 5));
  // Growth takes the larger of twice the old capacity and the request: 2 * 4 = 8 beats 5, while
  // below 20 beats 2 * 8 = 16.
  EXPECT_EQ(a.Capacity(), 8u);
  ASSERT_TRUE(ResizeIntArray(a, 20));
  EXPECT_EQ(a.Capacity(), 20u);
  a[2] = 42;
  ASSERT_TRUE(ResizeIntArray(a, 3));
  // Shrinking does not follow the doubling rule: the capacity drops to the exact count.
  EXPECT_EQ(a.Capacity(), 3u);
  EXPECT_EQ(a[2], 42);
}

TEST(RecordTablesTest, InitClearsTheirWords) {
  StreamTargetTable t;
  // A non-zero pattern shows which words Init leaves alone as well as which it clears.
  for (auto& e : t.entries) e.fill(0xaa);
  t.Init();
  for (const auto& e : t.entries) {
    for (std::uint32_t w = 0; w < 16; ++w) {
      const bool cleared = w == 2 || (w >= 4 && w <= 10);
      EXPECT_EQ(e[w], cleared ? 0u : 0xaau) << w;
    }
  }
  StageSlotTable s;
  // Filled with ones, so the zeros counted below are the words Init cleared.
  for (auto& e : s.wide) e.fill(1);
  for (auto& e : s.narrow) e.fill(1);
  s.Init();
  for (const auto& e : s.wide) EXPECT_EQ(std::count(e.begin(), e.end(), 0), 72);
  for (const auto& e : s.narrow) EXPECT_EQ(std::count(e.begin(), e.end(), 0), 56);
}

}  // namespace
}  // namespace orv::iol
