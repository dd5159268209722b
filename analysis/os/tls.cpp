/*
 * Presents pthread keys as 32-bit slot numbers. A failed key creation becomes kTlsOutOfSlots,
 * which the other calls reject before it can reach pthreads.
 */
#include "analysis/os/tls.h"

#include <pthread.h>

namespace orv::os {

std::uint32_t TlsAlloc() {
  pthread_key_t key;
  // No destructor is registered, so a thread's exit does not free its value.
  if (pthread_key_create(&key, nullptr) != 0) return kTlsOutOfSlots;
  return static_cast<std::uint32_t>(key);
}

bool TlsFree(std::uint32_t slot) {
  if (slot == kTlsOutOfSlots) return false;
  return pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0;
}

bool TlsSet(std::uint32_t slot, void* value) {
  if (slot == kTlsOutOfSlots) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

void* TlsGet(std::uint32_t slot) {
  if (slot == kTlsOutOfSlots) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

}  // namespace orv::os
