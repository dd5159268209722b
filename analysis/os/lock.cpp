#include "analysis/os/lock.h"

#include <map>
#include <mutex>
#include <string>

#include "analysis/os/handle.h"

namespace orv::os {

// The shared part of a lock: a guard over the fields and an auto-reset event
// that wakes one waiter when the lock becomes free.
struct LockState {
  std::uint32_t held = 0;  // set by every acquisition, never cleared
  std::uint32_t count = 0;
  std::uint32_t pending = 0;
  std::uint32_t waiters = 0;
  std::uint32_t owner = 0;
  std::mutex guard;
  Handle wakeEvent = nullptr;
  // Named locks: how many LockObjects share this state, and its name.
  std::uint32_t users = 0;
  std::string name;
};

namespace {

struct NamedRegistry {
  std::mutex mutex;
  std::map<std::string, LockState*> byName;
};

NamedRegistry& Registry() {
  static NamedRegistry* registry = new NamedRegistry;  // outlives static destructors
  return *registry;
}

LockState* NewState() {
  auto* state = new LockState;
  state->wakeEvent = EventCreate(false);
  return state;
}

void DeleteState(LockState* state) {
  HandleClose(state->wakeEvent);
  delete state;
}

}  // namespace

LockObject* LockCreate(const char* name) {
  auto* lock = new LockObject;
  if (name == nullptr) {
    lock->state = NewState();
    return lock;
  }
  lock->named = 1;
  NamedRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  LockState*& shared = registry.byName[name];
  if (shared == nullptr) {
    shared = NewState();
    shared->name = name;
  }
  ++shared->users;
  lock->state = shared;
  return lock;
}

void LockDestroy(LockObject* lock) {
  if (lock == nullptr) return;
  if (lock->named != 0) {
    NamedRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    if (--lock->state->users == 0) {
      registry.byName.erase(lock->state->name);
      DeleteState(lock->state);
    }
  } else {
    DeleteState(lock->state);
  }
  delete lock;
}

void LockAcquire(LockObject* lock) {
  if (lock == nullptr) return;
  LockState& s = *lock->state;
  const std::uint32_t self = CurrentThreadId();
  std::unique_lock<std::mutex> hold(s.guard);
  while (s.count != 0 && s.owner != self) {
    ++s.waiters;
    hold.unlock();
    HandleWait(s.wakeEvent);
    hold.lock();
    --s.waiters;
  }
  ++s.count;
  s.owner = self;
  s.held = 1;
}

bool LockRelease(LockObject* lock) {
  if (lock == nullptr) return false;
  LockState& s = *lock->state;
  std::lock_guard<std::mutex> hold(s.guard);
  // An unbalanced release would wrap the count and keep the lock taken for
  // good; refuse it instead.
  if (s.count == 0 || s.owner != CurrentThreadId()) return false;
  --s.count;
  if (s.count == 0) {
    s.owner = 0;
    if (s.pending != 0 || s.waiters != 0) EventSet(s.wakeEvent);
  }
  return true;
}

std::uint32_t LockCount(const LockObject* lock) {
  if (lock == nullptr) return 0;
  std::lock_guard<std::mutex> hold(lock->state->guard);
  return lock->state->count;
}

std::uint32_t LockOwner(const LockObject* lock) {
  if (lock == nullptr) return 0;
  std::lock_guard<std::mutex> hold(lock->state->guard);
  return lock->state->owner;
}

}  // namespace orv::os
