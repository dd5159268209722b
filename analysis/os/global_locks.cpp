/*
 * Builds a record of four locks under a mutex on first request and hands out that same pointer
 * until DestroyGlobalLocks deletes it, after which the next request builds a fresh record.
 */
#include "analysis/os/global_locks.h"

#include <mutex>

namespace orv::os {
namespace {

std::mutex g_recordMutex;  // makes the first creation race-free
GlobalLocks* g_record = nullptr;

}  // namespace

GlobalLocks* GetGlobalLocks() {
  std::lock_guard<std::mutex> hold(g_recordMutex);
  if (g_record == nullptr) {
    auto* record = new GlobalLocks;
    for (LockObject*& lock : record->locks) lock = LockCreate(nullptr);
    g_record = record;
  }
  return g_record;
}

void DestroyGlobalLocks() {
  std::lock_guard<std::mutex> hold(g_recordMutex);
  if (g_record == nullptr) return;
  for (LockObject* lock : g_record->locks) LockDestroy(lock);
  delete g_record;
  g_record = nullptr;
}

}  // namespace orv::os
