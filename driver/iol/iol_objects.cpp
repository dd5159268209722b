#include "driver/iol/iol_objects.h"

namespace orv::iol {

Nexl::Nexl() {
  // Built while the library loads: a lock that cannot be had stays null
  // rather than failing the load.
  try {
    lock = os::LockCreate(nullptr);
  } catch (...) {
    lock = nullptr;
  }
  for (Slot& slot : slots) slot.id = -1;
}

Nexl::~Nexl() {
  if (lock != nullptr) os::LockDestroy(lock);
}

}  // namespace orv::iol
