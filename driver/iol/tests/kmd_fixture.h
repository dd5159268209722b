// An adapter and interface for one device, wired to a KernelDouble.
#pragma once

#include <cstring>

#include "analysis/os/lock.h"
#include "driver/iol/kmd.h"
#include "driver/iol/tests/kernel_double.h"

namespace orv::iol::testing {

inline std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

struct KmdDevice {
  KmdDevice() {
    adapter.adapterHandle = 0xa1;
    adapter.deviceHandle = 0xd1;
    adapter.displaySource = 2;
    adapter.lock = os::LockCreate(nullptr);
    // Cumulative limits grow with the level; every class has plenty.
    for (std::uint32_t i = 0; i < kAllocationClassCount; ++i) adapter.limit[i] = (i < 3 ? i + 1 : 1) * (1ull << 40);
    kmd.adapter = &adapter;
    kmd.escapeContext = &escapeContext;
  }
  ~KmdDevice() { os::LockDestroy(adapter.lock); }
  KmdDevice(const KmdDevice&) = delete;
  KmdDevice& operator=(const KmdDevice&) = delete;

  std::uint32_t escapeContext = 0xc7;
  KmdAdapter adapter;
  KmdInterface kmd;
};

}  // namespace orv::iol::testing
