// LockObject: the re-entrant lock of the analysis layer. Its owning thread
// may take it again; it is free only after as many releases as acquisitions.
// Named locks of the same name share one lock within the process.
#pragma once

#include <cstdint>

namespace orv::os {

struct LockState;

struct LockObject {
  std::uint8_t named = 0;
  LockState* state = nullptr;
};

// A new lock; with a name, the process-wide lock of that name.
LockObject* LockCreate(const char* name);
void LockDestroy(LockObject* lock);

void LockAcquire(LockObject* lock);
// Releases one level. A release by a thread that does not hold the lock is
// refused (false) and changes nothing.
bool LockRelease(LockObject* lock);

// Recursion count and owner, for diagnostics and tests.
std::uint32_t LockCount(const LockObject* lock);
std::uint32_t LockOwner(const LockObject* lock);

class LockGuard {
 public:
  explicit LockGuard(LockObject* lock) : lock_(lock) { LockAcquire(lock_); }
  ~LockGuard() { LockRelease(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  LockObject* lock_;
};

}  // namespace orv::os
