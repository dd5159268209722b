// Worker threads of a front-end context. A worker's thread starts the first
// time it is given a job and then sleeps until the next one; Stop joins it.
//
// Contract:
// - Start answers true once the thread runs its loop; false when the thread
//   cannot be created (the caller then runs the job itself).
// - Stop always waits for the thread to end (no time-out: a running worker
//   is never freed); a never-started worker just ends in kFinished. A worker
//   cannot stop itself: Stop from its own thread answers false.
// - Job fields are written before SignalWork and read after WaitDone: the
//   work and done signals order them. States are changed under the worker's
//   lock; waits block, they never spin.
// - Start, Stop and destruction are serialised per worker and may come from
//   any thread that is not the worker's own.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace orv::backend {
class BeiBase;
class BeiHelper;
struct BeiStageSet;
}  // namespace orv::backend

namespace orv::SCL {

class SCLThread {
 public:
  enum class State : int32_t {
    kNotStarted = 0,
    kStarting = 1,
    kStarted = 2,
    kWaiting = 3,  // idle, waiting for work
    kWoken = 4,
    kDone = 5,  // signalled done
    kFinished = 6,
  };
  static constexpr int32_t kWaitForever = -1;

  SCLThread() = default;
  virtual ~SCLThread();
  SCLThread(const SCLThread&) = delete;
  SCLThread& operator=(const SCLThread&) = delete;

  bool Start();
  bool Stop();
  bool Running() const;
  State CurrentState() const;

  void SignalWork();
  // True when done was signalled within the time (kWaitForever: no limit);
  // true at once when the worker was never started.
  bool WaitDone(int32_t milliseconds);

 protected:
  virtual void ThreadInit() {}
  virtual void Run() = 0;
  virtual void ThreadExit() {}

 private:
  void ThreadMain();
  void SetState(State state);

  std::mutex control_;  // serialises Start and Stop
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool started_ = false;
  bool stop_ = false;
  bool work_ = false;  // auto-reset work signal
  bool done_ = false;  // auto-reset done signal
  State state_ = State::kNotStarted;
};

// True on a thread a worker started (such a thread never tears workers down).
bool OnWorkerThread();

// Workers started so far in the process (tests check a path used them).
int WorkerStartsForTesting();

// Test hook: the next `count` worker starts fail as if the thread could not
// be created.
void FailWorkerStartsForTesting(int count);

// One stage's back-end compile.
class SCLBECThread final : public SCLThread {
 public:
  ~SCLBECThread() override { Stop(); }
  backend::BeiBase* object = nullptr;
  backend::BeiHelper* helper = nullptr;

 protected:
  // Compiles the object unless it already holds a good result; an exception
  // marks the object failed instead of ending the thread.
  void Run() override;
};

// The worker index of a source kind: geometry 1; fragment (and its ARB and
// other forms) 2; hull 3; domain 4; compute its own, 5; every other kind 0.
int StageThreadSlot(int32_t sourceKind);

// The context's back-end workers, one per worker index. `Lock` serialises
// whole steps: two programs of one context never share a worker at once.
class BackEndWorkers {
 public:
  static constexpr int kCount = 6;
  SCLBECThread& At(int slot) { return workers_.at(static_cast<size_t>(slot)); }
  std::mutex& Lock() { return lock_; }
  // Stops every started worker (the caller is not a worker).
  void StopAll();

 private:
  std::mutex lock_;
  std::array<SCLBECThread, kCount> workers_;
};

}  // namespace orv::SCL
