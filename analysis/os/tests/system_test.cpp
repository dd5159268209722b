/*
 * Covers the processor-list parser, thread affinity, NUMA lookup, desktop size, the millisecond
 * timer and TLS slots. The parser runs from a table of texts, while affinity, timer and TLS checks
 * use the live system. Affinity and TLS use a second thread because both are per-thread state.
 */
#include "analysis/os/system.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

#include "analysis/os/tls.h"

namespace orv::os {
namespace {

TEST(CpuListTest, Parses) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t mask;
  };
  // "0-1,4,6-7" sets bits 0, 1, 4, 6 and 7: 0x03 + 0x10 + 0xc0 = 0xd3.
  const Case cases[] = {
      {"0", true, 0x1},
      {"0-3\n", true, 0xf},
      {"0-1,4,6-7", true, 0xd3},
      {"", true, 0},
      {"62-70", true, 0xc000000000000000ull},  // processors past 63 dropped
      {"3-1", false, 0},
      {"1,", false, 0},
      {",1", false, 0},
      {"1-", false, 0},
      {"a", false, 0},
      {"1 2", false, 0},
      {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    // Preset to a non-zero pattern, so the empty list passes only if the parser really stores 0.
    std::uint64_t mask = 0xdead;
    EXPECT_EQ(ParseCpuList(c.text, &mask), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(mask, c.mask) << c.text;
    }
  }
}

TEST(AffinityTest, SetOwnAffinityOnAThread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  int first = -1;
  // The mask passed below has 64 bits, and the processor must be one this process is allowed to
  // run on.
  for (int cpu = 0; cpu < 64 && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &set)) first = cpu;
  }
  if (first < 0) GTEST_SKIP() << "no allowed processor below 64";
  // On a separate thread so the test process keeps its own mask.
  std::thread([&] {
    EXPECT_TRUE(SetThreadAffinity(std::uint64_t{1} << first));
    cpu_set_t now;
    CPU_ZERO(&now);
    ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(first, &now));
    EXPECT_FALSE(SetThreadAffinity(0));
  }).join();
}

TEST(NumaTest, MissingNodeIsReported) {
  std::uint64_t mask = 0;
  EXPECT_FALSE(GetNumaNodeMask(100000, &mask));
  EXPECT_FALSE(GetNumaNodeMask(0, nullptr));
}

TEST(DesktopTest, SizeIsUnknownHere) {
  // Non-zero presets show that the failing call still clears both outputs.
  std::uint32_t width = 7, height = 7;
  EXPECT_FALSE(DesktopSize(&width, &height));
  EXPECT_EQ(width | height, 0u);
}

TEST(TimerTest, MonotonicMilliseconds) {
  EXPECT_EQ(TimerFrequency(), 1000u);
  const std::uint64_t a = TimerNow();
  ThreadSleep(20);
  const std::uint64_t b = TimerNow();
  // One less than the 20 ms slept leaves room for rounding to whole milliseconds; the upper limit
  // is wide for loaded machines.
  EXPECT_GE(b - a, 19u);
  EXPECT_LT(b - a, 5000u);
  ThreadSleep(0);
}

TEST(TlsTest, ValuesArePerThread) {
  const std::uint32_t slot = TlsAlloc();
  ASSERT_NE(slot, kTlsOutOfSlots);
  EXPECT_EQ(TlsGet(slot), nullptr);
  int mine = 1;
  int theirs = 2;
  ASSERT_TRUE(TlsSet(slot, &mine));
  std::thread([&] {
    EXPECT_EQ(TlsGet(slot), nullptr);
    ASSERT_TRUE(TlsSet(slot, &theirs));
    EXPECT_EQ(TlsGet(slot), &theirs);
  }).join();
  EXPECT_EQ(TlsGet(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
  EXPECT_EQ(TlsGet(kTlsOutOfSlots), nullptr);
  EXPECT_FALSE(TlsSet(kTlsOutOfSlots, &mine));
}

}  // namespace
}  // namespace orv::os
