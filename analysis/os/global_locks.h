// The process-wide re-entrant locks: lock 0 guards the front-end context
// cache, lock 1 serialises compile and link entries; 2 and 3 are spare.
// Created on first use and kept for the life of the process: a context
// released on one thread must not destroy a lock another thread waits on.
#pragma once

#include "analysis/os/lock.h"

namespace orv::os {

struct GlobalLocks {
  static constexpr int kCount = 4;
  LockObject* locks[kCount] = {};
};

// The record, created (four unnamed locks) when none exists.
GlobalLocks* GetGlobalLocks();
// Destroys the record and its locks; the next GetGlobalLocks makes new ones.
// No other thread may hold or wait for one of them meanwhile.
void DestroyGlobalLocks();

}  // namespace orv::os
