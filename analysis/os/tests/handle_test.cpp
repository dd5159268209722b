/*
 * Exercises thread exit states, handle lifetime, both event kinds, timeouts and thread ids with
 * real threads. Most thread tests park workers in WaitOnGate, which blocks on an event and then
 * bumps a counter, so the test decides when they proceed and can count how many did. Waits that
 * should succeed mostly have generous time limits, so a defect tends to show as a failure and not
 * as a hang.
 */
#include "analysis/os/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "analysis/os/system.h"

namespace orv::os {
namespace {

// The exit code travels in the pointer value itself, so no storage has to outlive the call.
std::uint32_t ReturnParam(void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

TEST(ThreadTest, ExitStateFollowsExitCode) {
  struct Case {
    std::uint32_t code;
    std::uint32_t state;
  };
  // 259 is the platform's "still running" code; an ended thread returning it
  // must still read as ended.
  const Case cases[] = {{0, kThreadEndedZero}, {1, kThreadEndedNonZero}, {kStillActiveCode, kThreadEndedNonZero}};
  for (const Case& c : cases) {
    Handle t = ThreadCreate(ReturnParam, reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.code)));
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(HandleWaitTimeout(t, 10000));
    EXPECT_EQ(ThreadState(t), c.state) << c.code;
    EXPECT_EQ(ThreadExitCode(t), c.code);
    EXPECT_TRUE(HandleWait(t));  // an ended thread stays signalled
    HandleClose(t);
  }
}

struct Gate {
  Handle go;
  std::atomic<int> passed{0};
};

std::uint32_t WaitOnGate(void* p) {
  auto* gate = static_cast<Gate*>(p);
  HandleWait(gate->go);
  gate->passed.fetch_add(1);
  // A non-zero code, so that ThreadState must report kThreadEndedNonZero for a finished worker.
  return 7;
}

TEST(ThreadTest, RunningThreadReadsRunningAndMayOutliveItsHandle) {
  Gate gate;
  // Manual reset, because one EventSet has to release both workers.
  gate.go = EventCreate(true);
  Handle t = ThreadCreate(WaitOnGate, &gate);
  ASSERT_NE(t, nullptr);
  // The worker cannot end before the gate opens, so reading it as running does not depend on
  // timing.
  EXPECT_EQ(ThreadState(t), kThreadRunning);
  EXPECT_EQ(ThreadExitCode(t), kStillActiveCode);
  EXPECT_FALSE(HandleWaitTimeout(t, 20));
  Handle second = ThreadCreate(WaitOnGate, &gate);
  ASSERT_NE(second, nullptr);
  HandleClose(second);  // the thread keeps running on its own reference
  EventSet(gate.go);
  ASSERT_TRUE(HandleWaitTimeout(t, 10000));
  EXPECT_EQ(ThreadState(t), kThreadEndedNonZero);
  HandleClose(t);
  // The second worker has no handle left to wait on, so the counter is polled, for at least a
  // second before giving up. A worker counts itself only after its wait has returned, so at 2
  // neither uses the event any more and it can be closed.
  for (int i = 0; i < 1000 && gate.passed.load() < 2; ++i) ThreadSleep(1);
  EXPECT_EQ(gate.passed.load(), 2);
  HandleClose(gate.go);
}

TEST(ThreadTest, BadArguments) {
  EXPECT_EQ(ThreadCreate(nullptr, nullptr), nullptr);
  EXPECT_EQ(ThreadState(nullptr), kThreadEndedZero);
  EXPECT_FALSE(HandleWait(nullptr));
  EXPECT_FALSE(HandleWaitTimeout(nullptr, 5));
  EXPECT_FALSE(EventSet(nullptr));
  HandleClose(nullptr);
}

TEST(EventTest, AutoResetLetsOneWaiterThroughPerSet) {
  Handle e = EventCreate(false);
  EXPECT_FALSE(HandleWaitTimeout(e, 0));
  EventSet(e);
  EventSet(e);  // does not accumulate
  // Two sets left one raised flag: this wait consumes it and the next one times out.
  EXPECT_TRUE(HandleWaitTimeout(e, 0));
  EXPECT_FALSE(HandleWaitTimeout(e, 10));

  Gate gate;
  gate.go = e;
  Handle a = ThreadCreate(WaitOnGate, &gate);
  Handle b = ThreadCreate(WaitOnGate, &gate);
  // It does not matter whether the workers are already waiting, since the event stays signalled
  // until one of them consumes it.
  EventSet(e);
  for (int i = 0; i < 2000 && gate.passed.load() < 1; ++i) ThreadSleep(1);
  // The pause gives the other worker time to slip through wrongly; without it the count could read
  // 1 merely because that worker was slow.
  ThreadSleep(30);
  EXPECT_EQ(gate.passed.load(), 1);
  EventSet(e);
  EXPECT_TRUE(HandleWaitTimeout(a, 10000));
  EXPECT_TRUE(HandleWaitTimeout(b, 10000));
  EXPECT_EQ(gate.passed.load(), 2);
  HandleClose(a);
  HandleClose(b);
  HandleClose(e);
}

TEST(EventTest, ManualResetStaysSignalled) {
  Handle e = EventCreate(true);
  EXPECT_FALSE(HandleWaitTimeout(e, 0));
  EventSet(e);
  EXPECT_TRUE(HandleWaitTimeout(e, 0));
  // The untimed wait would hang here if the timed wait before it had consumed the signal.
  EXPECT_TRUE(HandleWait(e));
  EXPECT_TRUE(HandleWaitTimeout(e, 0));
  HandleClose(e);
}

TEST(EventTest, TimeoutWaitsRoughlyTheTime) {
  Handle e = EventCreate(false);
  const std::uint64_t start = TimerNow();
  EXPECT_FALSE(HandleWaitTimeout(e, 50));
  // The start is read before the deadline is computed, so the measured span covers the whole wait;
  // the bound leaves one millisecond of slack.
  EXPECT_GE(TimerNow() - start, 49u);
  HandleClose(e);
}

TEST(ThreadIdTest, DistinctPerThreadAndStable) {
  const std::uint32_t mine = CurrentThreadId();
  EXPECT_EQ(CurrentThreadId(), mine);
  std::uint32_t theirs = mine;
  // Joining before the comparison makes the other thread's write visible. As theirs starts equal
  // to mine, a write that never happened would fail the test.
  std::thread([&] { theirs = CurrentThreadId(); }).join();
  EXPECT_NE(theirs, mine);
  // Locks store owner 0 while free, so a real thread id must differ from it.
  EXPECT_NE(mine, 0u);
}

}  // namespace
}  // namespace orv::os
