#include "analysis/container/soft_vap_il.h"

#include "analysis/os/memory.h"

#include <algorithm>

namespace orv {

void SoftVapIl::Clear() {
  keyBytes = 0;
  count = 0;
}

void SoftVapIl::Release() {
  // A count above the table size can only come from a damaged record.
  const std::uint32_t used = std::min(count, kMaxEntries);
  for (auto& group : groups) {
    for (std::uint32_t i = 0; i < used; ++i) {
      os::MemFree(5, group[i].key);
      os::MemFree(5, group[i].code);
      group[i].key = nullptr;
      group[i].code = nullptr;
    }
  }
  count = 0;
}

}  // namespace orv
