/*
 * Implements threads and events as one reference-counted object holding a mutex, a condition
 * variable and a signalled flag. Waiting blocks on the flag; EventSet raises it for events, and
 * RunThread raises it when a thread's routine returns. A thread object starts with two references,
 * the caller's handle and the running thread's own, so either side may finish first.
 */
#include "analysis/os/handle.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace orv::os {

// Shared by a handle and, for threads, the running thread itself.
struct HandleObject {
  enum class Kind { kEvent, kThread };

  explicit HandleObject(Kind k, bool manual) : kind(k), manualReset(manual) {}

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Unref() {
    // The release half publishes this holder's writes and the acquire half lets the last holder
    // see them all before it deletes the object.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void Signal() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      signalled = true;
    }
    // A manual-reset signal satisfies all waiters, so all are woken; an auto-reset one can satisfy
    // only one, so waking more would be wasted.
    if (manualReset) {
      wake.notify_all();
    } else {
      wake.notify_one();
    }
  }

  // Waits until signalled or the deadline (none when timed is false).
  bool Wait(bool timed, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex);
    const auto ready = [this] { return signalled; };
    if (timed) {
      if (!wake.wait_until(hold, deadline, ready)) return false;
    } else {
      wake.wait(hold, ready);
    }
    // Clearing the flag under the same mutex that tested it means two waiters cannot consume one
    // signal. As the flag is a bool, two signals before a wait count as one.
    if (!manualReset) signalled = false;
    return true;
  }

  const Kind kind;
  const bool manualReset;
  std::atomic<int> refs{1};
  std::mutex mutex;
  std::condition_variable wake;
  bool signalled = false;
  // Threads only; exitCode is read after `finished` under the mutex.
  bool finished = false;
  std::uint32_t exitCode = 0;
};

namespace {

void RunThread(HandleObject* self, ThreadStartRoutine start, void* parameter) {
  const std::uint32_t code = start(parameter);
  {
    // The result is stored before Signal, so a waiter that wakes finds the final exit code and not
    // kStillActiveCode.
    std::lock_guard<std::mutex> hold(self->mutex);
    self->exitCode = code;
    self->finished = true;
  }
  self->Signal();
  self->Unref();
}

bool IsThread(Handle h) { return h != nullptr && h->kind == HandleObject::Kind::kThread; }

}  // namespace

Handle ThreadCreate(ThreadStartRoutine start, void* parameter) {
  if (start == nullptr) return nullptr;
  auto* object = new (std::nothrow) HandleObject(HandleObject::Kind::kThread, true);
  if (object == nullptr) return nullptr;
  // Taken before the thread starts: a short routine could otherwise drop the only reference and
  // delete the object before this line ran.
  object->AddRef();  // the running thread's reference
  try {
    std::thread(RunThread, object, start, parameter).detach();
  } catch (const std::exception&) {  // no thread resources or memory
    // The thread never started, so nobody else holds the object and both references are discarded
    // at once.
    object->refs.store(0);
    delete object;
    return nullptr;
  }
  return object;
}

std::uint32_t ThreadState(Handle thread) {
  if (!IsThread(thread)) return kThreadEndedZero;
  std::lock_guard<std::mutex> hold(thread->mutex);
  if (!thread->finished) return kThreadRunning;
  return thread->exitCode != 0 ? kThreadEndedNonZero : kThreadEndedZero;
}

std::uint32_t ThreadExitCode(Handle thread) {
  if (!IsThread(thread)) return 0;
  std::lock_guard<std::mutex> hold(thread->mutex);
  return thread->finished ? thread->exitCode : kStillActiveCode;
}

Handle EventCreate(bool manualReset) {
  return new (std::nothrow) HandleObject(HandleObject::Kind::kEvent, manualReset);
}

bool EventSet(Handle event) {
  if (event == nullptr || event->kind != HandleObject::Kind::kEvent) return false;
  event->Signal();
  return true;
}

bool HandleWait(Handle handle) {
  if (handle == nullptr) return false;
  return handle->Wait(false, {});
}

bool HandleWaitTimeout(Handle handle, std::uint32_t milliseconds) {
  if (handle == nullptr) return false;
  // With 0 milliseconds the wait still tests the flag before giving up, so it works as a poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return handle->Wait(true, deadline);
}

void HandleClose(Handle handle) {
  if (handle != nullptr) handle->Unref();
}

std::uint32_t CurrentThreadId() {
  // Cached per thread, so the system call is made once in each thread that asks.
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace orv::os
