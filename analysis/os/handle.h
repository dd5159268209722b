// Threads, events and waits of the OS layer. Threads and events are both
// reached through an opaque Handle; a thread's handle becomes signalled when
// the thread ends, an event's when it is set.
#pragma once

#include <cstdint>

namespace orv::os {

struct HandleObject;
using Handle = HandleObject*;

using ThreadStartRoutine = std::uint32_t (*)(void* parameter);

// Exit state of a thread.
enum ThreadStateCode : std::uint32_t {
  kThreadEndedZero = 0,     // ended with exit code 0
  kThreadEndedNonZero = 1,  // ended with any other code
  kThreadRunning = 2,
};

// The exit code the platform reports for a thread that still runs. A thread
// may itself end with this code; ThreadState still reads it as ended.
inline constexpr std::uint32_t kStillActiveCode = 259;

// Starts a thread with the default stack size; null when it cannot start.
Handle ThreadCreate(ThreadStartRoutine start, void* parameter);
std::uint32_t ThreadState(Handle thread);
// The thread's exit code, or kStillActiveCode while it runs.
std::uint32_t ThreadExitCode(Handle thread);

// An unnamed event, initially not signalled. An auto-reset event lets one
// waiter through per EventSet; a manual-reset one stays signalled.
Handle EventCreate(bool manualReset);
bool EventSet(Handle event);

// Waits for the handle; false for a null handle.
bool HandleWait(Handle handle);
// True when the handle was signalled within the time.
bool HandleWaitTimeout(Handle handle, std::uint32_t milliseconds);
// Gives up the handle. Closing a running thread's handle leaves the thread
// running; its record goes when both are done.
void HandleClose(Handle handle);

// Identifier of the calling thread (the kernel's thread id).
std::uint32_t CurrentThreadId();

}  // namespace orv::os
