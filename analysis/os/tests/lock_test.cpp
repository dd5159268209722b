/*
 * Exercises the recursive lock: counting by its owner, refused releases, exclusion between
 * threads, sharing by name and the global lock table. The parameterised fixture runs its tests
 * once with a null name and once with a real one, on a lock created in SetUp and destroyed in
 * TearDown. Blocking is observed through an atomic flag that a second thread sets once it has the
 * lock; the main thread reads it after a short sleep and again after join.
 */
#include "analysis/os/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "analysis/os/global_locks.h"
#include "analysis/os/handle.h"

namespace orv::os {
namespace {

using namespace std::chrono_literals;

class LockTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { lock_ = LockCreate(GetParam()); }
  void TearDown() override { LockDestroy(lock_); }
  LockObject* lock_ = nullptr;
};

TEST_P(LockTest, OwnerNeedsAsManyReleasesAsAcquisitions) {
  LockAcquire(lock_);
  LockAcquire(lock_);
  LockAcquire(lock_);
  EXPECT_EQ(LockCount(lock_), 3u);
  std::atomic<bool> got{false};
  // Starts while the main thread holds three levels, so it has to block in LockAcquire until the
  // third release.
  std::thread other([&] {
    LockAcquire(lock_);
    got = true;
    LockRelease(lock_);
  });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(LockRelease(lock_));
    // Gives a waiter woken too early time to set got. On a slow machine the sleep can only hide an
    // error, not produce a false failure.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(got.load()) << "taken after " << i + 1 << " releases";
  }
  ASSERT_TRUE(LockRelease(lock_));  // the last one wakes the waiter
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(LockCount(lock_), 0u);
}

TEST_P(LockTest, UnbalancedReleaseIsRefusedAndLockStaysUsable) {
  EXPECT_FALSE(LockRelease(lock_));  // never taken
  EXPECT_EQ(LockCount(lock_), 0u);
  LockAcquire(lock_);
  std::thread foreign([&] { EXPECT_FALSE(LockRelease(lock_)); });  // not the owner
  foreign.join();
  // The refused foreign release must leave both count and owner untouched.
  EXPECT_EQ(LockCount(lock_), 1u);
  EXPECT_EQ(LockOwner(lock_), CurrentThreadId());
  EXPECT_TRUE(LockRelease(lock_));
  EXPECT_FALSE(LockRelease(lock_));
  // Another thread can still take it.
  std::thread taker([&] {
    LockAcquire(lock_);
    EXPECT_TRUE(LockRelease(lock_));
  });
  taker.join();
}

TEST_P(LockTest, MutualExclusionUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  int counter = 0;  // guarded only by the lock under test
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        LockGuard outer(lock_);
        LockGuard inner(lock_);  // re-entry
        // Read and write are separate statements so that broken exclusion shows: two threads that
        // both read 5 would both store 6, and the total would fall short of 4 * 2000 = 8000.
        const int seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(LockCount(lock_), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockTest, ::testing::Values(nullptr, "orv-test-lock"),
                         [](const auto& info) { return info.param ? std::string("Named") : std::string("Unnamed"); });

TEST(NamedLockTest, SameNameSharesTheLock) {
  LockObject* a = LockCreate("orv-shared");
  LockObject* b = LockCreate("orv-shared");
  LockObject* c = LockCreate("orv-other");
  LockAcquire(a);
  EXPECT_EQ(LockCount(b), 1u);
  EXPECT_EQ(LockCount(c), 0u);
  std::atomic<bool> got{false};
  std::thread other([&] {
    LockAcquire(b);
    got = true;
    LockRelease(b);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load());
  LockRelease(a);
  other.join();
  EXPECT_TRUE(got.load());
  // The two handles to the shared lock are destroyed separately, one LockDestroy for each
  // LockCreate.
  LockDestroy(a);
  LockDestroy(b);
  LockDestroy(c);
  LockObject* again = LockCreate("orv-shared");  // registry entry was dropped cleanly
  EXPECT_EQ(LockCount(again), 0u);
  LockDestroy(again);
}

TEST(GlobalLocksTest, CreatedOnceRecreatedAfterDestroy) {
  GlobalLocks* first = GetGlobalLocks();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetGlobalLocks(), first);
  for (LockObject* lock : first->locks) ASSERT_NE(lock, nullptr);
  LockAcquire(first->locks[1]);
  LockAcquire(first->locks[1]);
  EXPECT_TRUE(LockRelease(first->locks[1]));
  EXPECT_TRUE(LockRelease(first->locks[1]));
  DestroyGlobalLocks();
  DestroyGlobalLocks();  // harmless when none exists
  // Not compared with first, since a new table may land at the old address.
  GlobalLocks* second = GetGlobalLocks();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(LockCount(second->locks[0]), 0u);
  DestroyGlobalLocks();
}

}  // namespace
}  // namespace orv::os
