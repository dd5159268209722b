#include "gl/program/worker_threads.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include "gl/backend/backend_object.h"

namespace orv::SCL {

namespace {

thread_local const SCLThread* t_worker = nullptr;
std::atomic<int> g_failStarts{0};
std::atomic<int> g_starts{0};

bool TakeInjectedFailure() {
  int left = g_failStarts.load();
  while (left > 0)
    if (g_failStarts.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

}  // namespace

bool OnWorkerThread() { return t_worker != nullptr; }

void FailWorkerStartsForTesting(int count) { g_failStarts.store(count); }

int WorkerStartsForTesting() { return g_starts.load(); }

SCLThread::~SCLThread() {
  // A derived worker stops itself first (its Run must not outlive it); this
  // catches the base's own paths.
  Stop();
}

void SCLThread::SetState(State state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  }
  changed_.notify_all();
}

SCLThread::State SCLThread::CurrentState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool SCLThread::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ >= State::kStarting && state_ <= State::kDone;
}

void SCLThread::ThreadMain() {
  t_worker = this;
  SetState(State::kStarting);
  ThreadInit();
  SetState(State::kStarted);
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) break;
    state_ = State::kWaiting;
    changed_.notify_all();
    changed_.wait(lock, [&] { return work_; });
    work_ = false;
    state_ = State::kWoken;
    const bool stopping = stop_;
    lock.unlock();
    if (!stopping) Run();
    lock.lock();
    state_ = State::kDone;
    done_ = true;
    changed_.notify_all();
  }
  ThreadExit();
  SetState(State::kFinished);
}

bool SCLThread::Start() {
  std::lock_guard<std::mutex> control(control_);
  if (started_) return true;
  if (TakeInjectedFailure()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = work_ = done_ = false;
    state_ = State::kNotStarted;
  }
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    return false;
  }
  ++g_starts;
  std::unique_lock<std::mutex> lock(mutex_);
  started_ = true;
  changed_.wait(lock, [&] { return state_ >= State::kStarted; });
  return true;
}

bool SCLThread::Stop() {
  if (t_worker == this) return false;
  std::lock_guard<std::mutex> control(control_);
  if (!started_) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kFinished;
    return true;
  }
  {
    // A worker busy with a job, or given one it has not woken for yet,
    // finishes it first; its done signal is the job's, whoever waits for it.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_ == State::kWaiting && !work_; });
    stop_ = true;
    work_ = true;
    done_ = false;
  }
  changed_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = false;
  started_ = false;
  return true;
}

void SCLThread::SignalWork() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    work_ = true;
  }
  changed_.notify_all();
}

bool SCLThread::WaitDone(int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) return true;
  auto signalled = [&] { return done_; };
  if (milliseconds == kWaitForever) {
    changed_.wait(lock, signalled);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)) {
    return false;
  }
  done_ = false;
  return true;
}

void SCLBECThread::Run() {
  if (object == nullptr || helper == nullptr) return;
  if (!object->HasCompiledResult()) {
    try {
      object->CompileProgram(*helper);
    } catch (...) {
      object->MarkUnexpectedError();
    }
  }
  // A skipped stage still lets the next one of its set describe.
  if (helper->chain) helper->chain->Pass(*helper);
}

int StageThreadSlot(int32_t sourceKind) {
  struct Entry {
    int32_t kind;
    int slot;
  };
  // Compute has its own worker: two link threads may run a vertex and a
  // compute stage of one context at once.
  static constexpr Entry kSlots[] = {{3, 1}, {1, 2}, {4, 2}, {9, 2}, {11, 2}, {5, 3}, {6, 4}, {7, 5}};
  for (const Entry& e : kSlots)
    if (e.kind == sourceKind) return e.slot;
  return 0;
}

void BackEndWorkers::StopAll() {
  std::lock_guard<std::mutex> lock(lock_);
  for (SCLBECThread& worker : workers_) worker.Stop();
}

}  // namespace orv::SCL
